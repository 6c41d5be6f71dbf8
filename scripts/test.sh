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
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Paths relative to the checkout, so clones in other folders (CI) share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

plain() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_WERROR=ON >/dev/null
  cmake --build build -j"$jobs"
  ctest --test-dir build -j"$jobs" --output-on-failure --no-tests=error
}

sanitize() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTAVRIN_SANITIZE=address -DTAVRIN_FUZZ=ON >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -j"$jobs" --output-on-failure --no-tests=error
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTAVRIN_SANITIZE=thread >/dev/null
  cmake --build build-tsan -j"$jobs"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan -j"$jobs" -L threads --output-on-failure --no-tests=ignore
}

case "$mode" in
  plain|"") plain ;;
  --sanitize) sanitize ;;
  --all) sanitize; plain ;;   # plain last: its summary closes the run
  *) echo "usage: $0 [--sanitize|--all]" >&2; exit 2 ;;
esac
