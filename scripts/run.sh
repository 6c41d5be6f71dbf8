#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavrin with one simulated camera body attached.
#
# TAVRIN_SIM_BODIES names the simulated bodies present at start as "model:number" pairs,
# e.g. TAVRIN_SIM_BODIES="Z63R:7,Z41R:0" (number 0: a body without a body number yet);
# unset, one Z63R without a number is attached. Arguments are handed to Tavrin.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
# Unity batches, as the test command's plain build has them: the form its tests build and pass in.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_UNITY=ON >/dev/null
# Only the program and its plug-in: the test programs and fuzzers are built by the test command.
cmake --build build -j4 --target Tavrin Dravik
export TAVRIN_SIM_BODIES=${TAVRIN_SIM_BODIES:-Z63R:0}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec build/bin/Tavrin "$@"
fi
if command -v xvfb-run >/dev/null 2>&1; then
  echo "No display: running Tavrin under Xvfb (xvfb-run); stop it with Ctrl-C."
  exec xvfb-run -a build/bin/Tavrin "$@"
fi
cat <<'TEXT'
There is no display ($DISPLAY and $WAYLAND_DISPLAY are unset). Tavrin is built in
build/bin/Tavrin; to run it without a screen, install Xvfb and run it there:

    apt-get install xvfb
    xvfb-run -a build/bin/Tavrin

or run it on Qt's offscreen platform (nothing is shown):

    QT_QPA_PLATFORM=offscreen build/bin/Tavrin
TEXT
exit 1
