#!/usr/bin/env bash
# Builds the interface and the program (Release) and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/node-env.sh

if [[ -f ui/package.json ]]; then
  (cd ui && npm ci --no-audit --no-fund && npm run build)
fi

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BUILD_TESTS=OFF
cmake --build "$build" --target larkspire
exec "$build/src/larkspire"
