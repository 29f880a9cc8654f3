#!/usr/bin/env bash
# Every test of the project, from a fresh Debian 12 machine: installs what is missing, builds the
# interface and the program (Debug, sanitizers, warnings as errors) and runs all suites.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/node-env.sh

bash scripts/build-ui.sh

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLARKSPIRE_SANITIZE=ON -DLARKSPIRE_WERROR=ON
cmake --build "$build"
export GSETTINGS_BACKEND=memory
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

bash scripts/test-windows.sh

(cd ui && npm test)
