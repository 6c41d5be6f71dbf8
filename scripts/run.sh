#!/usr/bin/env bash
# Builds and starts the application with one simulated camera body attached.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ ! -x build/bin/Tavrin ]; then
  echo "The application itself is not built yet: the camera plug-in, the camera access layer"
  echo "and the simulated body are; run scripts/test.sh to exercise them."
  exit 0
fi
exec build/bin/Tavrin "$@"
