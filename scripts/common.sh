# Sourced by the test and fuzz commands: the compiler cache's settings and the configuration of
# the sanitizer builds. Expects $top (the checkout).
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Paths relative to the checkout, so clones in other folders (CI) share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# The sanitizer builds precompile the GoogleTest headers; these let the cache keep them.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# configure_sanitizer <build folder> address|thread [cmake arguments...]
# Warnings stop these builds as they stop the plain one (clang warns of things gcc does not).
configure_sanitizer() {
  local dir=$1 kind=$2; shift 2
  local fuzz=OFF
  [ "$kind" = address ] && fuzz=ON
  cmake -S "$top" -B "$top/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTAVRIN_SANITIZE="$kind" -DTAVRIN_FUZZ="$fuzz" -DTAVRIN_WERROR=ON "$@" >/dev/null
}

# The tests run Python models and fixture scripts with numpy (Debian's python3-numpy, for
# /usr/bin/python3); a version manager's python3 earlier on the path lacks it and may take
# seconds to start, hundreds of times a run.
if [ -x /usr/bin/python3 ]; then
  export PATH="/usr/bin:$PATH"
fi
