#!/usr/bin/env bash
# Builds and runs every test.
#   scripts/test.sh             plain build (build/) and all tests
#   scripts/test.sh --sanitize  address+undefined build with clang (build-asan/) with the
#                               fuzzers run briefly, then the thread-sanitizer build
#                               (build-tsan/) for the tests labelled "threads"
#   scripts/test.sh --all       both, the plain pass last and only with what the sanitizer
#                               passes leave out (full-size cases, programs labelled optimised)
# Each stage prints its time and processor time; the run ends with the slowest test programs.
# Installs what is missing first (scripts/setup.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=${1:-plain}
bash scripts/setup.sh
jobs=$(nproc)
# Most tests wait on sped-up camera clocks and event loops rather than compute: twice as many
# run at once as there are cores.
test_jobs=$((2 * jobs))
# Each fuzzer replays its seed corpus in the sanitizer pass and then fuzzes this long
# (scripts/fuzz.sh runs them longer).
export TAVRIN_FUZZ_SECONDS=${TAVRIN_FUZZ_SECONDS:-3}
source "$top/scripts/common.sh"

# cpu_seconds: the processor time (user and system) of this shell's finished children so far.
cpu_seconds() {
  local f
  read -ra f </proc/$$/stat
  # Fields 16 and 17 (cutime, cstime), in clock ticks; the command name in field 2 has no
  # blanks here (bash).
  echo $(( (f[15] + f[16]) / $(getconf CLK_TCK) ))
}

# stage <name> <command...>: runs one stage and prints how long it took, on the clock and in
# processor time (what the stage would take on one core: half of it is its time on two).
timings=()
stage() {
  local name=$1; shift
  local start=$SECONDS cpu_start rc=0
  cpu_start=$(cpu_seconds)
  "$@" || rc=$?
  local took=$((SECONDS - start)) cpu=$(( $(cpu_seconds) - cpu_start ))
  timings+=("$(printf '%-28s %5d s  (processor %5d s)' "$name" "$took" "$cpu")")
  echo "== $name: ${took} s (processor ${cpu} s)"
  return $rc
}
summary() {
  echo "== time of each stage"
  printf '   %s\n' "${timings[@]}"
  local t
  for t in "${slowest[@]}"; do echo "$t"; done
}
trap summary EXIT

quiet() { "$@" >/dev/null; }

# run_tests <pass> <build folder> <ctest arguments...>: runs one pass's tests as a stage and
# keeps the five test programs that took longest for the summary.
slowest=()
run_tests() {
  local pass=$1 dir=$2; shift 2
  local junit="$top/$dir/Testing/junit.xml" rc=0
  rm -f "$junit"
  # CTest starts the tests that took longest in the last run first, so that no long test is
  # left to run alone at the end; a fresh build folder has no last run, and takes the times of
  # a measured one (scripts/test-costs; tests since renamed or added count as short).
  local costs="$top/$dir/Testing/Temporary/CTestCostData.txt"
  if [ ! -f "$costs" ] && [ -f "$top/scripts/test-costs/$pass.txt" ]; then
    mkdir -p "$(dirname "$costs")"
    cp "$top/scripts/test-costs/$pass.txt" "$costs"
  fi
  stage "$pass: tests" ctest --test-dir "$dir" -j"$test_jobs" --output-on-failure \
    --output-junit "$junit" "$@" || rc=$?
  slowest+=("== slowest test programs of $pass (seconds summed over their processes)")
  while IFS= read -r t; do slowest+=("$t"); done \
    < <(python3 "$top/scripts/slowest_tests.py" "$dir" "$junit" 5 || true)
  return $rc
}

# plain [after]: the optimised build (gcc) with every warning an error. Alone it builds and runs
# everything; after the sanitizer passes ("after") it builds the libraries, programs and
# benchmarks, and of the tests only what those passes leave out: the full-size cases and the
# programs labelled "optimised" (cmake/Tavrin.cmake, TAVRIN_AFTER_SANITIZERS).
plain() {
  local after=OFF
  [ "${1:-}" = after ] && after=ON
  # Unity-built and without debug information: a third of the time of the plain build.
  stage "plain: configure" quiet cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRIN_UNITY=ON -DTAVRIN_DEBUG_INFO=OFF -DTAVRIN_WERROR=ON -DTAVRIN_AFTER_SANITIZERS=$after
  stage "plain: build" cmake --build build -j"$jobs"
  run_tests plain build --no-tests=error
}

sanitize() {
  # Its fuzzers are guided by the edges they take (TAVRIN_FUZZ_COVERAGE, cmake/Tavrin.cmake);
  # scripts/fuzz.sh builds its own folder with every comparison traced.
  stage "asan: configure" configure_sanitizer build-asan address -DTAVRIN_FUZZ_COVERAGE=edges
  stage "asan: build" cmake --build build-asan -j"$jobs"
  run_tests asan build-asan -LE large --no-tests=error
  stage "tsan: configure" configure_sanitizer build-tsan thread
  # Only the programs whose tests run under the thread sanitizer.
  stage "tsan: build" cmake --build build-tsan -j"$jobs" --target tavrin_threads_tests
  run_tests tsan build-tsan -L threads -LE large --no-tests=ignore
}

case "$mode" in
  plain|"") plain ;;
  --sanitize) sanitize ;;
  --all) sanitize; plain after ;;   # plain last: its summary closes the run
  *) echo "usage: $0 [--sanitize|--all]" >&2; exit 2 ;;
esac
