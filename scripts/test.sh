#!/usr/bin/env bash
# Builds and runs every test.
#   scripts/test.sh             plain build (build/) and all tests
#   scripts/test.sh --sanitize  address+undefined build with clang (build-asan/) with the
#                               fuzzers run briefly, then the thread-sanitizer build
#                               (build-tsan/) for the tests labelled "threads"
#   scripts/test.sh --all       both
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
# Each fuzzer runs this long over its seed corpus in the sanitizer pass.
export TAVRIN_FUZZ_SECONDS=${TAVRIN_FUZZ_SECONDS:-10}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Paths relative to the checkout, so clones in other folders (CI) share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# The sanitizer builds precompile the GoogleTest headers; these let the cache keep them.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}

# stage <name> <command...>: runs one stage and prints how long it took.
timings=()
stage() {
  local name=$1; shift
  local start=$SECONDS
  "$@"
  local took=$((SECONDS - start))
  timings+=("$(printf '%-28s %4d s' "$name" "$took")")
  echo "== $name: ${took} s"
}
summary() {
  echo "== time of each stage"
  printf '   %s\n' "${timings[@]}"
}
trap summary EXIT

plain() {
  # Unity-built and without debug information: a third of the time of the plain build.
  stage "plain: configure" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRIN_UNITY=ON -DTAVRIN_DEBUG_INFO=OFF \
    -DTAVRIN_WERROR=ON >/dev/null
  stage "plain: build" cmake --build build -j"$jobs"
  stage "plain: tests" ctest --test-dir build -j"$test_jobs" --output-on-failure --no-tests=error
}

sanitize() {
  stage "asan: configure" cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTAVRIN_SANITIZE=address -DTAVRIN_FUZZ=ON >/dev/null
  stage "asan: build" cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    stage "asan: tests and fuzzers" ctest --test-dir build-asan -j"$test_jobs" --output-on-failure --no-tests=error
  stage "tsan: configure" cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTAVRIN_SANITIZE=thread >/dev/null
  # Only the programs whose tests run under the thread sanitizer.
  stage "tsan: build" cmake --build build-tsan -j"$jobs" --target tavrin_threads_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    stage "tsan: tests" ctest --test-dir build-tsan -j"$test_jobs" -L threads --output-on-failure --no-tests=ignore
}

case "$mode" in
  plain|"") plain ;;
  --sanitize) sanitize ;;
  --all) sanitize; plain ;;   # plain last: its summary closes the run
  *) echo "usage: $0 [--sanitize|--all]" >&2; exit 2 ;;
esac
