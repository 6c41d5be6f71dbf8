#!/usr/bin/env bash
# Builds the plain build and runs every benchmark program (build/bin/bench/*), one after the
# other, and ends with one table: every ratio against its goal, those that miss marked
# (scripts/bench_table.py). Machines are shared and noisy: compare the ratios, not the times;
# the table is a report, not a gate.
#   scripts/bench.sh [name-pattern]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
# Unity batches, as the test command's plain build has them: the form its tests build and pass in.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_UNITY=ON >/dev/null
# The benchmark programs and what they need (a build folder that the test command configured
# leaves them out of its default build).
cmake --build build -j"$(nproc)" --target tavrin_benchmarks
pattern=${1:-}
shopt -s nullglob
output=$(mktemp /tmp/tavrin-bench-XXXXXX)
trap 'rm -f "$output"' EXIT
for b in build/bin/bench/*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  [ -z "$pattern" ] || [[ "$name" == *$pattern* ]] || continue
  echo "== $name" | tee -a "$output"
  # A benchmark that fails is reported and the others still run.
  "$b" 2>&1 | tee -a "$output" || echo "== $name failed" | tee -a "$output"
done
/usr/bin/python3 scripts/bench_table.py "$output"
