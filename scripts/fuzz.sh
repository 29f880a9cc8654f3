#!/usr/bin/env bash
# Builds the libFuzzer target of the archive reader with clang and runs it.
#   scripts/fuzz.sh [seconds]     (default 600; artifacts of findings land in build/fuzz/artifacts/)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
build=build/fuzz

CC="${CC:-clang-16}" CXX="${CXX:-clang++-16}" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIRE_FUZZ=ON -DLARKSPIRE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target zip_fuzz

# Seeds: a few real archives made by Info-ZIP's zip (plain, folders, ZIP64, streamed, a link).
seeds="$build/seeds"
if [[ ! -d "$seeds" ]]; then
  mkdir -p "$seeds"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/tree/sub/deeper"
  printf 'print("hello")\n' >"$work/tree/main.py"
  printf '%s\n' {1..200} >"$work/tree/sub/numbers.txt"
  head -c 3000 /dev/urandom >"$work/tree/sub/deeper/random.bin"
  ln -s main.py "$work/tree/link"
  (cd "$work/tree" && zip -q -r -X "$OLDPWD/$seeds/plain.zip" . \
    && zip -q -r -X -fz "$OLDPWD/$seeds/zip64.zip" . \
    && zip -q -r -X -y "$OLDPWD/$seeds/link.zip" . \
    && zip -q -X -0 "$OLDPWD/$seeds/stored.zip" main.py \
    && printf 'streamed\n' | zip -q - - >"$OLDPWD/$seeds/streamed.zip")
fi

mkdir -p "$build/corpus" "$build/artifacts"
"$build/fuzz/zip_fuzz" -max_total_time="$seconds" -max_len=16384 -dict=fuzz/zip.dict \
  -artifact_prefix="$build/artifacts/" "$build/corpus" "$seeds"
