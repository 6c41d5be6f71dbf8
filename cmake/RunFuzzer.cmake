# Runs one libFuzzer target over its seed corpus, then fuzzes it for a short time.
#   -DFUZZER=<program> -DCORPUS=<seed folder> -DWORK=<folder for new inputs and crashes>
#   [-DSECONDS=<fuzzing time>]; TAVRIN_FUZZ_SECONDS in the environment, when set, wins.
# Every seed runs first (libFuzzer reads the whole corpus before it mutates); new inputs go to
# WORK/corpus, never into the seed folder; a crash, leak or input that runs past the per-input
# limit fails the test and is kept in WORK.
if(DEFINED ENV{TAVRIN_FUZZ_SECONDS} AND NOT "$ENV{TAVRIN_FUZZ_SECONDS}" STREQUAL "")
  set(SECONDS $ENV{TAVRIN_FUZZ_SECONDS})
endif()
if(NOT SECONDS)
  set(SECONDS 3)
endif()
# libFuzzer stops once the whole seconds since the process started exceed -max_total_time, a
# second after it: one less gives the time asked for (the seeds' replay counts in it). 0 would
# mean no limit.
set(limit ${SECONDS})
if(SECONDS GREATER 1)
  math(EXPR limit "${SECONDS} - 1")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
set(seeds)
if(EXISTS ${CORPUS})
  set(seeds ${CORPUS})
endif()
# The per-input limit guards against hangs: some seeds (a tall JPEG of a few hundred bytes)
# take seconds under the sanitizers on a loaded machine.
execute_process(
  COMMAND ${FUZZER} -max_total_time=${limit} -rss_limit_mb=2048 -timeout=120
          -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK}/corpus ${seeds}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed (${rc}); crash inputs are in ${WORK}")
endif()
