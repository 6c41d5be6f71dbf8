#!/usr/bin/env bash
# Runs the fuzzers longer than the test command does, for a person who wants to look for faults.
#   scripts/fuzz.sh [seconds per fuzzer] [name-pattern]
# Builds the address+undefined sanitizer build with the fuzzers in a folder of its own
# (build-fuzz/: unlike the test command's build-asan/, every comparison of the libraries is
# traced, so that libFuzzer learns the values the readers compare their input with), then runs
# each fuzzer whose name contains the pattern for the given time (default 300 s), as many at
# once as there are cores. Each fuzzer reads its seed corpus and what earlier runs found
# (build-fuzz/fuzz-long/<name>/corpus, kept between runs); crashes and the inputs that cause
# them are left in build-fuzz/fuzz-long/<name>/, and the command ends non-zero when any fuzzer
# failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-300}
pattern=${2:-}
case "$seconds" in ''|*[!0-9]*) echo "usage: $0 [seconds per fuzzer] [name-pattern]" >&2; exit 2 ;; esac
bash scripts/setup.sh
source "$top/scripts/common.sh"
configure_sanitizer build-fuzz address -DTAVRIN_FUZZ_COVERAGE=full
cmake --build build-fuzz -j"$(nproc)" --target tavrin_fuzzers

# Each fuzzer's program and seed folder, from the tests the build registered.
mapfile -t fuzzers < <(ctest --test-dir build-fuzz -L fuzz --show-only=json-v1 | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    args = dict(a[2:].split("=", 1) for a in test["command"] if a.startswith("-D") and "=" in a)
    if "FUZZER" in args:
        print(test["name"][len("fuzz."):], args["FUZZER"], args.get("CORPUS", ""), sep="\t")
')
out=$top/build-fuzz/fuzz-long
run_one() {
  local name=$1 program=$2 seeds=$3
  local work=$out/$name
  mkdir -p "$work/corpus"
  local args=("$work/corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  if "$program" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=120 -print_final_stats=1 \
      -artifact_prefix="$work/" "${args[@]}" >"$work/log.txt" 2>&1; then
    echo "ok      $name ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log.txt" | grep -o '[0-9]*$' || echo '?') runs)"
  else
    echo "FAILED  $name: see $work/log.txt and the crash-*, leak-* or timeout-* input there"
    return 1
  fi
}
export -f run_one
export out seconds
failed=0
for line in "${fuzzers[@]}"; do
  IFS=$'\t' read -r name program seeds <<<"$line"
  [ -z "$pattern" ] || [[ "$name" == *$pattern* ]] || continue
  printf '%s\0%s\0%s\0' "$name" "$program" "$seeds"
done | xargs -0 -n 3 -P "$(nproc)" bash -c 'run_one "$@"' _ || failed=1
exit $failed
