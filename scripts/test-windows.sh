#!/usr/bin/env bash
# The Windows platform layer and what builds on it without libcurl, libsodium, Brotli and WebKit
# (cmake/WindowsBuild.cmake): cross-built with mingw-w64 and tested under Wine in a throw-away
# prefix inside the build folder. Ends with ctest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/windows
export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

# One persistent wine server for the whole step and the prefix made once before any test, so no
# test pays for Wine's start-up.
wineserver -p </dev/null >/dev/null 2>&1 &
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine wineboot -i </dev/null >/dev/null 2>&1

# No build type: neither optimised nor with debug information, the quickest to compile and link.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLARKSPIRE_WERROR=ON
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
