#!/usr/bin/env bash
# Builds the plain build and runs every benchmark program (build/bin/bench/*), one after the
# other. Machines are shared and noisy: compare the printed ratios, not the times.
#   scripts/bench.sh [name-pattern]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
pattern=${1:-}
shopt -s nullglob
for b in build/bin/bench/*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  [ -z "$pattern" ] || [[ "$name" == *$pattern* ]] || continue
  echo "== $name"
  "$b"
done
