# Shared build settings and helpers for every folder's CMakeLists.txt.

add_library(tavrin_warnings INTERFACE)
target_compile_options(tavrin_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers -Woverloaded-virtual>)
# TAVRIN_WERROR: every warning stops the build (every build of scripts/test.sh).
option(TAVRIN_WERROR "Treat compiler warnings as errors" OFF)
if(TAVRIN_WERROR)
  target_compile_options(tavrin_warnings INTERFACE -Werror)
endif()

if(TAVRIN_SANITIZE STREQUAL "address")
  set(TAVRIN_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(TAVRIN_SANITIZE STREQUAL "thread")
  set(TAVRIN_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TAVRIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVRIN_SANITIZE must be empty, address or thread")
endif()
if(TAVRIN_SAN_FLAGS)
  add_compile_options(${TAVRIN_SAN_FLAGS})
  add_link_options(${TAVRIN_SAN_FLAGS})
endif()

# Build time (CI runs three builds on as few as two cores):
# - the linker lld where present (Debian lld): links of the large test programs in seconds;
# - unity builds (TAVRIN_UNITY): each library and each test program compiles its files in
#   batches of eight, so headers are parsed and inline code is compiled once a batch. On by
#   default in the sanitizer builds; the test command also turns it on for its plain build.
#   File-local names (anonymous namespaces, static functions) must differ between the files
#   of one folder;
# - in the sanitizer builds, line tables as the only debug information (enough for the
#   sanitizers' stack traces, a fraction of the object size) and a precompiled GoogleTest
#   header for the test programs;
# - TAVRIN_DEBUG_INFO=OFF: no debug information at all (the test command's plain build).
find_program(TAVRIN_LLD NAMES ld.lld)
if(TAVRIN_LLD)
  add_link_options(-fuse-ld=lld)
endif()
set(tavrin_unity_default OFF)
if(TAVRIN_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  string(REGEX REPLACE "(^| )-g( |$)" " " CMAKE_C_FLAGS_DEBUG "${CMAKE_C_FLAGS_DEBUG}")
  string(REGEX REPLACE "(^| )-g( |$)" " " CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
  add_compile_options(-gline-tables-only)
  # Precompiled headers that the compiler cache can keep.
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  # The three builds of the test command share one disk, and the sanitizer-built programs
  # are large: each function and object has a section of its own, so that the linker drops
  # those no program reaches; the line tables are compressed; the address-sanitizer build
  # links its programs at a fixed address, without the relocations of a position-independent
  # one. Together about two fifths of that build's size.
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections -Wl,--compress-debug-sections=zlib)
  if(TAVRIN_SANITIZE STREQUAL "address")
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  endif()
  # The address-sanitizer build, which also builds the fuzzers, is optimised at the lowest
  # level and still fully instrumented: unoptimised, every value of a vector kernel or a
  # per-pixel loop goes through the stack and its checks, tens of times slower, and the
  # fuzzers spent most of their time there rather than in finding inputs.
  if(TAVRIN_SANITIZE STREQUAL "address")
    add_compile_options(-O1)
  endif()
  set(TAVRIN_FAST_SANITIZER_BUILD ON)
  set(tavrin_unity_default ON)
endif()
option(TAVRIN_UNITY "Unity builds of the libraries and test programs" ${tavrin_unity_default})
if(TAVRIN_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC takes a type from an anonymous namespace of an included file for one that another
  # file could see (a fixture, a pimpl's member), which unity builds include.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
option(TAVRIN_DEBUG_INFO "Debug information in the plain build types" ON)
if(NOT TAVRIN_DEBUG_INFO)
  add_compile_options(-g0)
endif()
# Coverage for every library, not just the fuzzers' entry files, so the fuzzers are guided
# through the readers they test. TAVRIN_FUZZ_COVERAGE "full" (scripts/fuzz.sh) also traces
# every comparison, so that libFuzzer learns the values a reader compares its input with;
# "edges" (the test command's sanitizer build, whose test programs run the same libraries)
# counts the edges taken only: the comparison hooks, a call at each comparison of every
# library, cost the test programs most where they do the most, in the pixel loops.
set(TAVRIN_FUZZ_COVERAGE "full" CACHE STRING "Fuzzing coverage of the libraries: full or edges")
# The pixel libraries of the fully traced build count their edges without tracing their
# comparisons: their loops compare pixel values, which teach libFuzzer nothing about a file's
# structure. The comparison hooks took close to a third of a develop-per-input fuzzer's time,
# the HQ demosaic's loops the largest share; the readers, whose comparisons matter, stay traced.
# The colour stages are pixel code as well (the demosaic library is not: it also reads the
# BV2 developer's knowledge and scan-result files).
# Both lists are the project's own, not cache entries: a fuzzing build configured before a
# list changed takes the new list at its next configure.
set(TAVRIN_FUZZ_UNTRACED_LIBRARIES tavrin_veke_demosaic_hq tavrin_veke_detailfilters tavrin_veke_rawdevelop
    tavrin_veke_colorfilters)
# The same for single files of libraries that also read file structure (paths from the top of
# the tree): the servers' line buffer, pixel format conversion, colour front and back ends and
# the line loops of the filter stages, the profile's pixel conversions and conversion tables (the
# profile's own reading stays traced), the uniform colour space's conversions, the splines and
# the polyline curve's lookup (the curve's reading from text and settings files stays traced),
# the drawing stand-in's drawing, regions, ports and text drawing (its picture reader stays
# traced), and the JPEG codec's Huffman look-up tables, made from a table its reader checked.
# CMake compiles a file with options of its own outside its library's unity batches (said below
# as well), so the options apply to that file alone. A template or inline function that several
# files compile may be linked from any of them: the profile's pixel conversions are compiled in
# their own file alone (extern template), so that the untraced copy is the one linked.
set(TAVRIN_FUZZ_UNTRACED_SOURCES
  VekE/VEKE_Libraries/servers/VekEImageServerFilterBuffer.cpp
  VekE/VEKE_Libraries/servers/VekEPixelConvert.cpp
  VekE/VEKE_Libraries/servers/VekEImageServerFilterBackEnd.cpp
  VekE/VEKE_Libraries/servers/VekEImageServerFilterFrontEnd.cpp
  VekE/VEKE_Libraries/servers/VekEImageServerFilter.cpp
  VekE/VEKE_Libraries/servers/VekEISFilterNxNBase.cpp
  VekZ/color/VekZColorProfileConvert.cpp
  VekZ/color/VekZColorProfileCache.cpp
  VekZ/color/VekZColorUCS.cpp
  VekZ/color/VekZSpline.cpp
  VekZ/color/VekZCnvPolyLineConvert.cpp
  sys/quickdraw/QDDraw.cpp
  sys/quickdraw/QDRegion.cpp
  sys/quickdraw/QDPort.cpp
  sys/fonts/FontService.cpp
  VekBH_Mac/VekBHJHuffmanBuild.cpp)
# The fully traced build is scripts/fuzz.sh's own folder, which the test command never builds:
# it is optimised one level higher than the test command's sanitizer build (-O2 after that
# build's -O1), trading a longer compile, paid once per long fuzzing session, for the inputs
# run in it (maker_read_fuzz, a develop an input: about a third more inputs a second).
if(TAVRIN_FUZZ)
  if(TAVRIN_FUZZ_COVERAGE STREQUAL "full")
    add_compile_options(-fsanitize=fuzzer-no-link -O2)
  elseif(TAVRIN_FUZZ_COVERAGE STREQUAL "edges")
    add_compile_options(-fsanitize-coverage=inline-8bit-counters,pc-table)
  else()
    message(FATAL_ERROR "TAVRIN_FUZZ_COVERAGE must be full or edges")
  endif()
endif()

# tavrin_library(<target> [SHARED] [SUBDIRS <folders...>] [DEPS <targets...>])
# Builds every .cpp/.c of the calling folder (not its tests/, fuzz/ or bench/) into <target>,
# or, with SUBDIRS, of each named subfolder. The folder (each subfolder) is a public include
# directory: headers are included by bare name.
function(tavrin_library target)
  cmake_parse_arguments(A "SHARED" "" "DEPS;SUBDIRS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_SUBDIRS)
    list(TRANSFORM A_SUBDIRS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE dirs)
  endif()
  set(srcs)
  foreach(dir ${dirs})
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  if(NOT srcs)
    # Headers only, so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${dirs})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
    set_property(GLOBAL APPEND PROPERTY TAVRIN_LIBRARIES ${target})
    set_target_properties(${target} PROPERTIES TAVRIN_RANK "${TAVRIN_RANK}")
    return()
  elseif(A_SHARED)
    add_library(${target} SHARED ${srcs})
  else()
    add_library(${target} STATIC ${srcs})
  endif()
  target_include_directories(${target} PUBLIC ${dirs})
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE tavrin_warnings)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_LIBRARIES ${target})
  set_target_properties(${target} PROPERTIES TAVRIN_RANK "${TAVRIN_RANK}")
  if(TAVRIN_FUZZ AND TAVRIN_FUZZ_COVERAGE STREQUAL "full" AND target IN_LIST TAVRIN_FUZZ_UNTRACED_LIBRARIES)
    target_compile_options(${target} PRIVATE -fno-sanitize-coverage=trace-cmp)
  elseif(TAVRIN_FUZZ AND TAVRIN_FUZZ_COVERAGE STREQUAL "full")
    foreach(src ${srcs})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      if(rel IN_LIST TAVRIN_FUZZ_UNTRACED_SOURCES)
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp
                                                      SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  if(TAVRIN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# Fails the configuration when a library links a library of a folder that comes later in the
# top-level folder list (the layers run one way, bottom to top). Libraries of one folder may
# link each other; targets that are not ours (Qt, zlib, Threads) are not checked. Also fails it
# when a test program, fuzzer or benchmark has another folder's tests/ or bench/ on its include
# path.
function(tavrin_check_layers)
  get_property(libs GLOBAL PROPERTY TAVRIN_LIBRARIES)
  set(faults)
  foreach(t ${libs})
    get_target_property(rank ${t} TAVRIN_RANK)
    get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(private_deps ${t} LINK_LIBRARIES)
      list(APPEND deps ${private_deps})
    endif()
    list(REMOVE_DUPLICATES deps)
    foreach(d ${deps})
      if(NOT TARGET ${d})
        continue()
      endif()
      get_target_property(real ${d} ALIASED_TARGET)
      if(real)
        set(d ${real})
      endif()
      get_target_property(drank ${d} TAVRIN_RANK)
      if(drank AND drank GREATER rank)
        list(APPEND faults "${t} links ${d}, which lies above it")
      endif()
    endforeach()
  endforeach()
  # No test program, fuzzer or benchmark reaches into another folder's tests/ or bench/ through
  # its include path: what several folders share lives in tools/testing (tavrin_testing).
  get_property(programs GLOBAL PROPERTY TAVRIN_TEST_PROGRAMS)
  foreach(p ${programs})
    get_target_property(own ${p} SOURCE_DIR)
    get_target_property(dirs ${p} INCLUDE_DIRECTORIES)
    if(NOT dirs)
      continue()
    endif()
    foreach(d ${dirs})
      cmake_path(SET d NORMALIZE "${d}")
      string(FIND "${d}/" "${own}/" at)
      if(d MATCHES "/(tests|bench)(/|$)" AND NOT at EQUAL 0)
        list(APPEND faults "${p} includes ${d}, the tests or benchmarks of another folder")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Layer check failed:\n  ${text}")
  endif()

  # The same check on what the built objects need (a method defined in a folder above its
  # class links nowhere, so only the symbols show it): test layer_symbols in the plain build,
  # which builds every library.
  set(lines)
  foreach(t ${libs})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
      get_target_property(rank ${t} TAVRIN_RANK)
      string(APPEND lines "${t}\t${rank}\t$<TARGET_FILE:${t}>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tavrin_layers.txt CONTENT "${lines}")
  if(NOT TAVRIN_SANITIZE)
    add_test(NAME layer_symbols COMMAND python3
      ${PROJECT_SOURCE_DIR}/scripts/check_layer_symbols.py ${CMAKE_BINARY_DIR}/tavrin_layers.txt)
    add_test(NAME layer_symbols.self_test COMMAND python3
      ${PROJECT_SOURCE_DIR}/scripts/check_layer_symbols.py --self-test)
  endif()
endfunction()

# tavrin_tests(<target> [ISOLATED | SUITE_PROCESSES [ALONE <filters...>]] [SHARD_SIZE <cases>]
#              [DEPS <targets...>] [LABELS <labels...>] [DIRS <folders...>]
#              [THREADS_FILTER <filter>])
# One test program per folder from tests/*.cpp (or the *.cpp of the DIRS named), registered
# with CTest as <target>.0, <target>.1, ... (shards of about SHARD_SIZE cases, 25 unless a
# program of few long cases asks for fewer); or each case in a process
# of its own (ctest -R <Suite.Case>) with ISOLATED or TAVRIN_CTEST_PER_CASE=ON; or, with
# SUITE_PROCESSES, each suite in processes of its own (<target>.<Suite>, or <target>.<Suite>.<i>
# for the shards of a suite of more than SHARD_SIZE cases) and each case that an ALONE filter
# (GoogleTest's form: Suite.Case, wildcards) names in one of its own (<target>.<Suite.Case>).
# Processes of their own are for state that outlives a case: an application object, work
# posted to its loop, modal runs; one that ends the application is ALONE. A suite's cases run
# in their order within its process (GoogleTest's own fixtures start and end each case), which
# a process per case would make pay the program's start, under the sanitizers most of its
# time, hundreds of times.
# Tests labelled "threads" also run in the thread-sanitizer pass of the test command; with
# THREADS_FILTER <GoogleTest filter> that pass runs only the cases the filter names (the
# suites whose cases start threads, directly or through the code they drive: most cases of a
# large program never start a second thread, and the sanitizer multiplies their time). Every
# pattern must name a case read from the sources; other builds run every case.
# Cases of a suite whose name ends in "FullSize" (JpegDecodeFullSize, ...) work on full-size
# images: they run apart, as <target>.fullsize labelled "large", which the sanitizer passes
# leave out (the same code paths run there on small images). A program labelled "optimised"
# has faults that may show only in optimised code (bit and pixel kernels that gcc's
# optimiser, strict aliasing and vector code may treat otherwise than the sanitizer builds).
# TAVRIN_AFTER_SANITIZERS (the plain pass of `scripts/test.sh --all`, which runs after the
# sanitizer passes): only the "large" tests and the programs labelled "optimised" are
# registered and built with the rest; the other test programs and the fuzzers, which the
# sanitizer passes ran, are left out of the build.
option(TAVRIN_CTEST_PER_CASE "Register every test case with CTest on its own" OFF)
option(TAVRIN_AFTER_SANITIZERS "Plain build after the sanitizer passes: only what they leave" OFF)
# The shared test files (camera raws, spectral data). A test whose file is missing is skipped
# with its name outside CI and fails under CI (tools/testing/TestSkip.h); TAVRIN_TESTDATA_DIR
# in a test's environment overrides this.
set(TAVRIN_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata" CACHE PATH
  "The folder of the shared test files")
set(tavrin_test_definitions
  TAVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}"
  TAVRIN_TESTDATA_DIR="${TAVRIN_TESTDATA_DIR}")
# A test program needs no coverage of its own code: the fuzzers are guided by the libraries'
# coverage, and the counters cost the sanitizer build a fifth of its test programs' compile.
function(tavrin_no_fuzz_coverage target)
  if(TAVRIN_FUZZ AND TAVRIN_FUZZ_COVERAGE STREQUAL "edges")
    target_compile_options(${target} PRIVATE -fno-sanitize-coverage=inline-8bit-counters,pc-table)
  elseif(TAVRIN_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()
# The address-sanitizer build compiles the test programs unoptimised (the libraries they test
# stay at -O1, see above): the optimiser took two thirds of the compile of their GoogleTest
# expansions, the largest part of that build, and their own loops are small.
# The plain build after the sanitizer passes compiles the test programs it builds (those with
# full-size cases or labelled "optimised") at -O1: what those cases test is the libraries'
# optimised code, which stays at the build type's level, and -O2 cost a third more of the
# compile of their GoogleTest expansions.
function(tavrin_test_program_optimisation target)
  if(TAVRIN_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -O0)
  elseif(TAVRIN_AFTER_SANITIZERS AND NOT TAVRIN_SANITIZE)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()
# tavrin_glob_regex(<pattern> <var>): a regular expression for a GoogleTest filter pattern of
# suite and case names (* any run of characters, ? one).
function(tavrin_glob_regex glob var)
  string(REPLACE "." "\\." re "${glob}")
  string(REPLACE "*" ".*" re "${re}")
  string(REPLACE "?" "." re "${re}")
  set(${var} "^${re}$" PARENT_SCOPE)
endfunction()
function(tavrin_tests target)
  cmake_parse_arguments(A "ISOLATED;SUITE_PROCESSES" "SHARD_SIZE;THREADS_FILTER" "DEPS;LABELS;DIRS;ALONE" ${ARGN})
  if(NOT A_SHARD_SIZE)
    set(A_SHARD_SIZE 25)
  endif()
  if(NOT A_DIRS)
    set(A_DIRS tests)
  endif()
  set(srcs)
  foreach(dir ${A_DIRS})
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  set(cases 0)
  set(large_cases 0)
  set(large_srcs)
  set(helper_srcs)
  set(suites)
  # Each case's name as GoogleTest reports it, with an instantiation's prefix and a parameter's
  # or type's index as "P" and "0" (for THREADS_FILTER).
  set(case_names)
  foreach(src ${srcs})
    file(STRINGS ${src} heads REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
    list(LENGTH heads n)
    math(EXPR cases "${cases} + ${n}")
    foreach(head ${heads})
      string(REGEX REPLACE "^[^(]*\\([ \t]*([A-Za-z0-9_]+).*$" "\\1" suite "${head}")
      list(APPEND suites ${suite})
      string(REGEX REPLACE "^[ \t]*([A-Z_]+)[ \t]*\\([ \t]*[A-Za-z0-9_]+[ \t]*,[ \t]*([A-Za-z0-9_]+).*$"
        "\\1;\\2" kind_case "${head}")
      list(GET kind_case 0 kind)
      list(GET kind_case 1 case)
      if(kind STREQUAL "TEST_P")
        list(APPEND case_names "P/${suite}.${case}/0")
      elseif(kind STREQUAL "TYPED_TEST")
        list(APPEND case_names "${suite}/0.${case}")
      elseif(kind STREQUAL "TYPED_TEST_P")
        list(APPEND case_names "P/${suite}/0.${case}")
      else()
        list(APPEND case_names "${suite}.${case}")
      endif()
      # Cases per suite, for the shards of SUITE_PROCESSES.
      if(NOT DEFINED suite_cases_${suite})
        set(suite_cases_${suite} 0)
      endif()
      math(EXPR suite_cases_${suite} "${suite_cases_${suite}} + 1")
      set(suite_all_cases_${suite} ${suite_cases_${suite}})
    endforeach()
    file(STRINGS ${src} environments REGEX "AddGlobalTestEnvironment")
    if(NOT heads OR environments)
      # Fixtures and helpers shared by the program's test files, and what every case starts with.
      list(APPEND helper_srcs ${src})
    endif()
    list(FILTER heads INCLUDE REGEX "\\([ \t]*[A-Za-z0-9_]*FullSize[ \t]*,")
    list(LENGTH heads n)
    math(EXPR large_cases "${large_cases} + ${n}")
    if(n GREATER 0)
      list(APPEND large_srcs ${src})
    endif()
  endforeach()
  math(EXPR cases "${cases} - ${large_cases}")
  # THREADS_FILTER: in the thread-sanitizer build only the cases it names run. Each of its
  # patterns P also names an instantiation's cases (*/P, */P/*), as GoogleTest names them.
  set(threads_filter)
  if(A_THREADS_FILTER AND TAVRIN_SANITIZE STREQUAL "thread")
    if(NOT A_THREADS_FILTER MATCHES "^[A-Za-z0-9_.*?/:]+(-[A-Za-z0-9_.*?/:]+)?$")
      message(FATAL_ERROR "${target}: THREADS_FILTER \"${A_THREADS_FILTER}\" is not a GoogleTest filter of suite and case names")
    endif()
    string(FIND "${A_THREADS_FILTER}" "-" dash)
    if(dash EQUAL -1)
      set(positive "${A_THREADS_FILTER}")
      set(negative)
    else()
      string(SUBSTRING "${A_THREADS_FILTER}" 0 ${dash} positive)
      math(EXPR dash "${dash} + 1")
      string(SUBSTRING "${A_THREADS_FILTER}" ${dash} -1 negative)
    endif()
    string(REPLACE ":" ";" positive "${positive}")
    string(REPLACE ":" ";" negative "${negative}")
    set(positive_run)
    foreach(p ${positive})
      list(APPEND positive_run "${p}" "*/${p}" "*/${p}/*")
    endforeach()
    set(negative_res)
    foreach(p ${negative})
      tavrin_glob_regex("${p}" re)
      list(APPEND negative_res "${re}")
    endforeach()
    # The cases the filter names, outside the full-size suites (which the sanitizer passes
    # leave out); a pattern that names none is a mistake (a suite renamed or moved).
    set(threads_cases)
    set(used_patterns)
    foreach(name ${case_names})
      set(named OFF)
      foreach(p ${positive})
        foreach(form "${p}" "*/${p}" "*/${p}/*")
          tavrin_glob_regex("${form}" re)
          if(name MATCHES "${re}")
            set(named ON)
            list(APPEND used_patterns "${p}")
          endif()
        endforeach()
      endforeach()
      foreach(re ${negative_res})
        if(name MATCHES "${re}")
          set(named OFF)
        endif()
      endforeach()
      if(named AND NOT name MATCHES "FullSize[./]")
        list(APPEND threads_cases "${name}")
      endif()
    endforeach()
    foreach(p ${positive})
      if(NOT p IN_LIST used_patterns)
        message(FATAL_ERROR "${target}: THREADS_FILTER pattern \"${p}\" names no case")
      endif()
    endforeach()
    list(JOIN positive_run ":" threads_filter)
    if(negative)
      list(JOIN negative ":" negative)
      string(APPEND threads_filter "-${negative}")
    endif()
    list(LENGTH threads_cases cases)
  endif()
  if(TAVRIN_AFTER_SANITIZERS AND NOT TAVRIN_SANITIZE AND NOT "optimised" IN_LIST A_LABELS
     AND large_cases GREATER 0)
    # Only its full-size cases run here: only their files (and the files without cases, which
    # hold what the test files share) are compiled.
    set(srcs ${large_srcs} ${helper_srcs})
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main
    Threads::Threads tavrin_testing tavrin_warnings)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_TEST_PROGRAMS ${target})
  target_compile_definitions(${target} PRIVATE ${tavrin_test_definitions})
  tavrin_no_fuzz_coverage(${target})
  tavrin_test_program_optimisation(${target})
  if(TAVRIN_AFTER_SANITIZERS AND NOT "optimised" IN_LIST A_LABELS)
    if(large_cases EQUAL 0)
      # The sanitizer passes ran all of it.
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    # Only its full-size cases.
    set(cases 0)
  endif()
  if(TAVRIN_FAST_SANITIZER_BUILD)
    # One precompiled GoogleTest header for every test program, built once, by a program of
    # its own so that it is compiled as the test programs are (position-independent
    # executable code; a header precompiled for a library would not fit them).
    if(NOT TARGET tavrin_test_pch)
      add_executable(tavrin_test_pch ${PROJECT_SOURCE_DIR}/cmake/TestPch.cpp)
      target_link_libraries(tavrin_test_pch PRIVATE GTest::gmock GTest::gtest_main tavrin_testing
        tavrin_warnings)
      target_compile_definitions(tavrin_test_pch PRIVATE ${tavrin_test_definitions})
      tavrin_no_fuzz_coverage(tavrin_test_pch)
      tavrin_test_program_optimisation(tavrin_test_pch)
      target_precompile_headers(tavrin_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    endif()
    target_precompile_headers(${target} REUSE_FROM tavrin_test_pch)
  endif()
  if(TAVRIN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if("threads" IN_LIST A_LABELS)
    # The thread-sanitizer build builds only these programs (target tavrin_threads_tests).
    set_property(GLOBAL APPEND PROPERTY TAVRIN_THREAD_TEST_PROGRAMS ${target})
  endif()
  if((A_ISOLATED OR A_SUITE_PROCESSES) AND large_cases GREATER 0)
    message(FATAL_ERROR "${target}: a program whose cases run in processes of their own has no FullSize suites")
  endif()
  if(A_ALONE AND NOT A_SUITE_PROCESSES)
    message(FATAL_ERROR "${target}: ALONE cases run in processes of their own only with SUITE_PROCESSES")
  endif()
  if(A_SUITE_PROCESSES AND NOT TAVRIN_CTEST_PER_CASE)
    # The suites are read from the sources: a suite added to a file registers at the next build.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${srcs})
    list(REMOVE_DUPLICATES suites)
    # A parameterised or typed suite's name carries its instantiation's prefix (Prefix/Suite).
    set(alone_filter)
    if(A_ALONE)
      list(JOIN A_ALONE ":" alone_filter)
      foreach(case ${A_ALONE})
        if(threads_filter)
          # Only if the filter names it.
          tavrin_glob_regex("${case}" re)
          set(named OFF)
          foreach(name ${threads_cases})
            if(name MATCHES "${re}")
              set(named ON)
            endif()
          endforeach()
          if(NOT named)
            continue()
          endif()
        endif()
        add_test(NAME ${target}.${case} COMMAND ${target} --gtest_brief=1 --gtest_filter=${case}
          WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${target}.${case} PROPERTIES LABELS "${target};${A_LABELS}" TIMEOUT 300)
      endforeach()
      set(alone_filter "-${alone_filter}")
    endif()
    foreach(suite ${suites})
      set(suite_filter "${suite}.*:*/${suite}.*")
      if(threads_filter)
        # The suite's cases that the filter names: none, all of them or a list of them.
        set(named)
        foreach(name ${threads_cases})
          if(name MATCHES "^(P/)?${suite}[./]")
            string(REGEX REPLACE "^P/" "*/" name "${name}")
            string(REGEX REPLACE "/0(\\.|$)" "/*\\1" name "${name}")
            list(APPEND named "${name}")
          endif()
        endforeach()
        list(LENGTH named suite_cases_${suite})
        if(suite_cases_${suite} EQUAL 0)
          continue()
        endif()
        if(suite_cases_${suite} LESS suite_all_cases_${suite})
          list(JOIN named ":" suite_filter)
        endif()
      endif()
      math(EXPR shards "(${suite_cases_${suite}} + ${A_SHARD_SIZE} - 1) / ${A_SHARD_SIZE}")
      set(filter "--gtest_filter=${suite_filter}${alone_filter}")
      if(shards EQUAL 1)
        add_test(NAME ${target}.${suite} COMMAND ${target} --gtest_brief=1 ${filter}
          WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${target}.${suite} PROPERTIES
          LABELS "${target};${A_LABELS}" TIMEOUT 900)
        continue()
      endif()
      math(EXPR last "${shards} - 1")
      foreach(i RANGE ${last})
        add_test(NAME ${target}.${suite}.${i} COMMAND ${target} --gtest_brief=1 ${filter}
          WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${target}.${suite}.${i} PROPERTIES
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}"
          LABELS "${target};${A_LABELS}" TIMEOUT 900)
      endforeach()
    endforeach()
    return()
  endif()
  if(TAVRIN_CTEST_PER_CASE OR A_ISOLATED OR A_SUITE_PROCESSES)
    set(discover_filter)
    if(threads_filter)
      set(discover_filter TEST_FILTER "${threads_filter}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${discover_filter}
      PROPERTIES LABELS "${target}" TIMEOUT 300)
    if(A_LABELS)
      # A list cannot pass through gtest_discover_tests' PROPERTIES (it is split into words),
      # so the further labels are set on the discovered tests by a script that CTest runs
      # after the discovery script.
      set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
      file(WRITE ${labels_script}
        "if(${target}_TESTS)\n"
        "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${target};${A_LABELS}\")\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
    endif()
    return()
  endif()
  # One CTest test for each shard of about 25 test cases: every process start of a
  # sanitizer-built program costs a few tenths of a second, which a process per case paid
  # some two thousand times per pass. GoogleTest's own sharding splits the cases.
  set(small_filter)
  if(threads_filter)
    set(small_filter "--gtest_filter=${threads_filter}")
  endif()
  if(large_cases GREATER 0)
    if(NOT threads_filter)
      set(small_filter --gtest_filter=-*FullSize.*:*FullSize/*)
    elseif(threads_filter MATCHES "-")
      string(APPEND small_filter ":*FullSize.*:*FullSize/*")
    else()
      string(APPEND small_filter "-*FullSize.*:*FullSize/*")
    endif()
    # The full-size cases take the longest of the pass: up to three processes a program, so
    # that they share the processors, started before the rest (a high cost).
    set(large_shards ${large_cases})
    if(large_shards GREATER 3)
      set(large_shards 3)
    endif()
    math(EXPR last "${large_shards} - 1")
    foreach(i RANGE ${last})
      set(name ${target}.fullsize)
      if(large_shards GREATER 1)
        set(name ${target}.fullsize.${i})
      endif()
      add_test(NAME ${name} COMMAND ${target} --gtest_brief=1
        --gtest_filter=*FullSize.*:*FullSize/*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${large_shards};GTEST_SHARD_INDEX=${i}"
        LABELS "${target};${A_LABELS};large" TIMEOUT 900 COST 1000)
    endforeach()
  endif()
  if(cases EQUAL 0)
    return()
  endif()
  math(EXPR shards "(${cases} + ${A_SHARD_SIZE} - 1) / ${A_SHARD_SIZE}")
  if(shards GREATER 16)
    set(shards 16)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${target}.${i} COMMAND ${target} --gtest_brief=1 ${small_filter}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${target}.${i} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}"
      LABELS "${target};${A_LABELS}" TIMEOUT 900)
  endforeach()
endfunction()

# tavrin_fuzzer(<name> SOURCE <file> DEPS <targets...> [CORPUS <dir>] [DEFINES <NAME[=value]...>]
#               [INCLUDES <dirs...>])
# A libFuzzer entry point (LLVMFuzzerTestOneInput). With TAVRIN_FUZZ (clang sanitizer
# mode) it is a real fuzzer and CTest runs its seed corpus and fuzzes it briefly (a few
# seconds, TAVRIN_FUZZ_SECONDS at test time; scripts/fuzz.sh for longer); otherwise it
# is linked with a plain main that replays the seed corpus, so CTest still runs it.
# DEFINES and INCLUDES are the fuzzer's own (one source built several ways).
# In the fuzzing build a fuzzer's entry points are renamed after it, and one program links
# every fuzzer (tavrin_fuzzers, see tavrin_add_fuzzers_program): bin/<name> is a link to that
# program, whose name chooses the fuzzer. One link of the sanitizer-built libraries instead
# of one for each fuzzer: those links were about a twelfth of that build's processor time.
# The entry files of a folder are compiled together in batches (tavrin_fuzz_entry_batches),
# so that the headers are parsed once a batch; <name> is then a target that builds the
# program.
function(tavrin_fuzzer name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "DEPS;DEFINES;INCLUDES" ${ARGN})
  if(NOT A_CORPUS)
    set(A_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  if(TAVRIN_FUZZ)
    cmake_path(ABSOLUTE_PATH A_SOURCE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    list(TRANSFORM A_INCLUDES REPLACE "^([^/])" "${CMAKE_CURRENT_SOURCE_DIR}/\\1")
    get_directory_property(entries TAVRIN_FUZZ_ENTRIES)
    if(NOT entries)
      cmake_language(DEFER CALL tavrin_fuzz_entry_batches)
    endif()
    set_property(DIRECTORY APPEND PROPERTY TAVRIN_FUZZ_ENTRIES ${name})
    set_property(GLOBAL PROPERTY TAVRIN_FUZZ_SOURCE_${name} ${A_SOURCE})
    set_property(GLOBAL PROPERTY TAVRIN_FUZZ_DEPS_${name} ${A_DEPS})
    set_property(GLOBAL PROPERTY TAVRIN_FUZZ_DEFINES_${name} ${A_DEFINES})
    set_property(GLOBAL PROPERTY TAVRIN_FUZZ_INCLUDES_${name} ${A_INCLUDES})
    add_custom_target(${name})
    add_dependencies(${name} tavrin_fuzzers)
    set_property(GLOBAL APPEND PROPERTY TAVRIN_FUZZERS ${name})
    set_property(GLOBAL APPEND PROPERTY TAVRIN_FUZZER_DEPS ${A_DEPS})
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env ${CMAKE_COMMAND} -DFUZZER=${CMAKE_BINARY_DIR}/bin/${name}
              -DCORPUS=${A_CORPUS} -DWORK=${work}
              -P ${PROJECT_SOURCE_DIR}/cmake/RunFuzzer.cmake)
    set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
    return()
  endif()
  add_executable(${name} ${A_SOURCE})
  target_link_libraries(${name} PRIVATE ${A_DEPS} tavrin_testing tavrin_warnings tavrin_fuzz_main)
  target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  target_include_directories(${name} PRIVATE ${A_INCLUDES})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_TEST_PROGRAMS ${name})
  if(TAVRIN_AFTER_SANITIZERS)
    # The address-sanitizer pass ran its corpus and fuzzed it.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  add_test(NAME fuzz.${name} COMMAND ${name} ${A_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz" TIMEOUT 300)
endfunction()

# tavrin_bucket_of(<keys> <key> <prefix> <index>): the place of <key> in the list <keys> in
# <index>; a new key is appended and its bucket, the list <prefix>_<index>, starts empty.
macro(tavrin_bucket_of keys key prefix index)
  list(FIND ${keys} "${key}" ${index})
  if(${index} LESS 0)
    list(LENGTH ${keys} ${index})
    list(APPEND ${keys} "${key}")
    set(${prefix}_${${index}})
  endif()
endmacro()

# tavrin_fuzz_entry_batches: the fuzzing build's entry files of one folder (called at the end
# of the folder's CMakeLists.txt). Each fuzzer gets a generated file that renames its entry
# points after it, defines its own macros and includes its entry file; the files of one folder
# are one object library (one a set of own include folders), compiled in batches of at most
# eight (unity groups). The variants of one source never share a batch; the file-local names of
# a folder's entry files must differ, as in the libraries' unity builds. A fuzzer's parse of the
# headers was well over half its compile.
function(tavrin_fuzz_entry_batches)
  get_directory_property(names TAVRIN_FUZZ_ENTRIES)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(MAKE_C_IDENTIFIER "${rel}" id)
  # One object library for each set of own include folders.
  set(keys)
  foreach(n ${names})
    get_property(inc GLOBAL PROPERTY TAVRIN_FUZZ_INCLUDES_${n})
    string(REPLACE ";" "|" key "k:${inc}")
    tavrin_bucket_of(keys "${key}" members k)
    list(APPEND members_${k} ${n})
  endforeach()
  list(LENGTH keys key_count)
  math(EXPR last_key "${key_count} - 1")
  foreach(k RANGE ${last_key})
    set(lib tavrin_fuzz_entries_${id})
    if(k GREATER 0)
      string(APPEND lib _${k})
    endif()
    # The fuzzers by source, variants of one source side by side, so that dealing them out
    # in turn over as many batches as the most variants of a source (at least one batch per
    # eight files) never puts two variants in one batch.
    set(sources)
    set(deps)
    foreach(n ${members_${k}})
      get_property(src GLOBAL PROPERTY TAVRIN_FUZZ_SOURCE_${n})
      get_property(d GLOBAL PROPERTY TAVRIN_FUZZ_DEPS_${n})
      list(APPEND deps ${d})
      tavrin_bucket_of(sources "${src}" by_source s)
      list(APPEND by_source_${s} ${n})
    endforeach()
    list(REMOVE_DUPLICATES deps)
    set(ordered)
    set(most 1)
    list(LENGTH sources source_count)
    math(EXPR last_source "${source_count} - 1")
    foreach(s RANGE ${last_source})
      list(APPEND ordered ${by_source_${s}})
      list(LENGTH by_source_${s} c)
      if(c GREATER most)
        set(most ${c})
      endif()
    endforeach()
    list(LENGTH ordered count)
    math(EXPR batches "(${count} + 7) / 8")
    if(most GREATER batches)
      set(batches ${most})
    endif()
    set(files)
    set(i 0)
    foreach(n ${ordered})
      get_property(src GLOBAL PROPERTY TAVRIN_FUZZ_SOURCE_${n})
      get_property(defines GLOBAL PROPERTY TAVRIN_FUZZ_DEFINES_${n})
      set(define_lines "")
      set(undef_lines "")
      foreach(def ${defines})
        if(def MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
          string(APPEND define_lines "#define ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
          string(PREPEND undef_lines "#undef ${CMAKE_MATCH_1}\n")
        elseif(def MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
          string(APPEND define_lines "#define ${def} 1\n")
          string(PREPEND undef_lines "#undef ${def}\n")
        else()
          message(FATAL_ERROR "tavrin_fuzzer(${n}): DEFINES takes NAME or NAME=value, not \"${def}\"")
        endif()
      endforeach()
      set(file ${CMAKE_CURRENT_BINARY_DIR}/fuzz-entries/${n}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT
"// Generated by the build (tavrin_fuzz_entry_batches): the entry file of ${n}.
#define LLVMFuzzerTestOneInput tavrin_fuzz_entry_${n}
#define LLVMFuzzerInitialize tavrin_fuzz_init_${n}
${define_lines}#include \"${src}\"
${undef_lines}#undef LLVMFuzzerInitialize
#undef LLVMFuzzerTestOneInput
" @ONLY)
      math(EXPR batch "${i} % ${batches}")
      set_source_files_properties(${file} PROPERTIES UNITY_GROUP ${lib}_${batch})
      list(APPEND files ${file})
      math(EXPR i "${i} + 1")
    endforeach()
    add_library(${lib} OBJECT ${files})
    target_link_libraries(${lib} PRIVATE ${deps} tavrin_testing tavrin_warnings)
    # What it needs to compile; the program of every fuzzer links the libraries.
    set_property(TARGET ${lib} PROPERTY INTERFACE_LINK_LIBRARIES "")
    list(GET members_${k} 0 first)
    get_property(inc GLOBAL PROPERTY TAVRIN_FUZZ_INCLUDES_${first})
    target_include_directories(${lib} PRIVATE ${inc})
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer)
    if(TAVRIN_UNITY)
      set_target_properties(${lib} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    endif()
    set_property(GLOBAL APPEND PROPERTY TAVRIN_TEST_PROGRAMS ${lib})
    set_property(GLOBAL APPEND PROPERTY TAVRIN_FUZZ_ENTRY_LIBRARIES ${lib})
  endforeach()
endfunction()

# tavrin_add_fuzzers_program: the fuzzing build's one program of every fuzzer (tavrin_fuzzers)
# with a link bin/<name> to it for each. A table generated here names each fuzzer's entry
# points; tools/fuzz/FuzzerChoice.cpp picks the fuzzer by the name the program was started
# by. Called once, after every folder.
function(tavrin_add_fuzzers_program)
  get_property(fuzzers GLOBAL PROPERTY TAVRIN_FUZZERS)
  if(NOT TAVRIN_FUZZ OR NOT fuzzers)
    return()
  endif()
  get_property(deps GLOBAL PROPERTY TAVRIN_FUZZER_DEPS)
  list(REMOVE_DUPLICATES deps)
  set(declarations "")
  set(rows "")
  foreach(f ${fuzzers})
    # An entry file that defines an initialiser must have it in the program (its rename
    # failed otherwise, and the fuzzer would run uninitialised): a weak reference only for
    # the others.
    get_property(src GLOBAL PROPERTY TAVRIN_FUZZ_SOURCE_${f})
    file(READ ${src} text)
    set(weak " __attribute__((weak))")
    if(text MATCHES "extern \"C\" int LLVMFuzzerInitialize\\(")
      set(weak "")
    endif()
    string(APPEND declarations
      "extern \"C\" int tavrin_fuzz_entry_${f}(const uint8_t*, size_t);\n"
      "extern \"C\" int tavrin_fuzz_init_${f}(int*, char***)${weak};\n")
    string(APPEND rows "    {\"${f}\", tavrin_fuzz_entry_${f}, tavrin_fuzz_init_${f}},\n")
  endforeach()
  list(LENGTH fuzzers count)
  set(table ${CMAKE_BINARY_DIR}/fuzz/FuzzerTable.cpp)
  file(CONFIGURE OUTPUT ${table} CONTENT
"// Generated by the build (tavrin_add_fuzzers_program): every fuzzer of this build.
#include \"FuzzerChoice.h\"

${declarations}
const tavrinfuzz::Fuzzer tavrinfuzz::kFuzzers[] = {
${rows}};
const size_t tavrinfuzz::kFuzzerCount = ${count};
" @ONLY)
  add_executable(tavrin_fuzzers ${PROJECT_SOURCE_DIR}/tools/fuzz/FuzzerChoice.cpp ${table})
  target_include_directories(tavrin_fuzzers PRIVATE ${PROJECT_SOURCE_DIR}/tools/fuzz)
  # The maker's library takes the spectral library whole (its start-up registers from a static
  # initialiser); a link names a library one way only, so the program takes it whole too.
  if(tavrin_vekz_spectral IN_LIST deps)
    list(REMOVE_ITEM deps tavrin_vekz_spectral)
    if(NOT tavrin_maker IN_LIST deps)
      list(APPEND deps "$<LINK_LIBRARY:WHOLE_ARCHIVE,tavrin_vekz_spectral>")
    endif()
  endif()
  get_property(entries GLOBAL PROPERTY TAVRIN_FUZZ_ENTRY_LIBRARIES)
  target_link_libraries(tavrin_fuzzers PRIVATE ${entries} ${deps} tavrin_testing tavrin_warnings)
  target_compile_options(tavrin_fuzzers PRIVATE -fsanitize=fuzzer)
  target_link_options(tavrin_fuzzers PRIVATE -fsanitize=fuzzer)
  set(bin $<TARGET_FILE_DIR:tavrin_fuzzers>)
  add_custom_command(TARGET tavrin_fuzzers POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=tavrin_fuzzers -DFOLDER=${bin} "-DNAMES=${fuzzers}"
            -P ${PROJECT_SOURCE_DIR}/cmake/LinkFuzzers.cmake
    VERBATIM)
endfunction()

# tavrin_bench(<name> SOURCE <file> [DEPS <targets...>])
# A benchmark program (bench/ beside the code it measures). Built by the plain build only,
# into bin/bench/, and run all together by scripts/bench.sh, never by CTest: it prints its
# throughput and its ratio to its anchor measured in the same run. Target tavrin_benchmarks
# builds them all; the plain build after the sanitizer passes (TAVRIN_AFTER_SANITIZERS), which
# runs no benchmark, leaves them out of its default build (a sixth of its compile).
function(tavrin_bench name)
  cmake_parse_arguments(A "" "SOURCE" "DEPS" ${ARGN})
  if(TAVRIN_SANITIZE OR TAVRIN_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCE})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads tavrin_testing tavrin_warnings)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_TEST_PROGRAMS ${name})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_BENCH_PROGRAMS ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/bench)
  if(TAVRIN_AFTER_SANITIZERS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# tavrin_threads_tests: every test program labelled "threads", with what it needs (the
# thread-sanitizer pass of the test command builds only this), and tavrin_benchmarks. Called
# once, after every folder.
function(tavrin_add_threads_target)
  get_property(programs GLOBAL PROPERTY TAVRIN_THREAD_TEST_PROGRAMS)
  add_custom_target(tavrin_threads_tests)
  if(programs)
    add_dependencies(tavrin_threads_tests ${programs})
  endif()
  # tavrin_benchmarks: every benchmark program (scripts/bench.sh builds this).
  get_property(benches GLOBAL PROPERTY TAVRIN_BENCH_PROGRAMS)
  add_custom_target(tavrin_benchmarks)
  if(benches)
    add_dependencies(tavrin_benchmarks ${benches})
  endif()
endfunction()
