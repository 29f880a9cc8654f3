#!/usr/bin/env bash
# The Windows platform layer and what builds on it without Brotli and WebKit
# (cmake/WindowsBuild.cmake): cross-built with mingw-w64 and tested under Wine in a throw-away
# prefix inside the build folder. libsodium, libcurl and mbedTLS are built from Debian's sources
# once per build folder, as a step of the build (scripts/windows-dependencies.sh). Ends with
# ctest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/windows
export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all
prefix_ready="$build/wine-prefix-ready"
rm -rf "$WINEPREFIX" "$prefix_ready"
mkdir -p "$WINEPREFIX"

# One persistent wine server for the whole step, and the prefix made once while the build runs,
# so no test pays for Wine's start-up and the build does not wait for it. Then a console program
# of the prefix waits on a pipe until this script ends: Wine keeps a prefix's services and desktop
# only while one of its programs runs, and started again headless, the desktop waits 10 s for a
# service (every test that makes its first window or icon would pay for it).
wineserver -p </dev/null >/dev/null 2>&1 &
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
exec {keep_prefix_up}> >(wine wineboot -i </dev/null >/dev/null 2>&1; touch "$prefix_ready"
                          exec wine cmd.exe >/dev/null 2>&1)

# No build type: neither optimised nor with debug information, the quickest to compile and link.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLARKSPIRE_WERROR=ON
cmake --build "$build"
for ((waited = 0; waited < 600; ++waited)); do
  [[ -e $prefix_ready ]] && break
  sleep 0.2
done
[[ -e $prefix_ready ]] || { echo "the Wine prefix was not made within 2 minutes" >&2; exit 1; }
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
