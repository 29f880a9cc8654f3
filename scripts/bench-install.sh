#!/usr/bin/env bash
# Builds the benchmarks in Release and runs the installation pipeline beside sha256sum + unzip.
#   scripts/bench-install.sh [extra Google Benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BENCHMARKS=ON -DLARKSPIRE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target install_pipeline_bench
"$build/bench/install_pipeline_bench" "$@"
