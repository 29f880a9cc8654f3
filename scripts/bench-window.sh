#!/usr/bin/env bash
# Builds the program with its first-paint report and the bare WebKitGTK page in Release, then
# measures both under Xvfb.   scripts/bench-window.sh [RUNS]
# Needs the interface's build output in ui/dist (cd ui && npm ci && npm run build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench-window
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BENCHMARKS=ON \
  -DLARKSPIRE_BENCH_FIRST_PAINT=ON -DLARKSPIRE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target larkspire bare_first_paint
GSETTINGS_BACKEND=memory dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/window_first_paint.py \
  "$build/src/larkspire" "$build/bench/bare_first_paint" "${1:-10}"
