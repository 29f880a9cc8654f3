#!/usr/bin/env bash
# Usage: windows-dependencies.sh BUILD_FOLDER
# The libraries of the Windows cross build that Debian ships no mingw build of (libsodium, libcurl
# and mbedTLS, curl's TLS; cpp-httplib for the tests), made from Debian's own source packages with
# Debian's patches: fetched
# with `apt-get source` through an apt configuration of their own (deb-src lines for the mirrors
# and suites of this machine's apt sources, state and cache in the build folder, the system's
# apt untouched) and cross-built as static libraries into BUILD_FOLDER/dependencies/prefix. Done
# once per build folder; a second call finds the finished prefix and returns at once.
set -euo pipefail

build=$(realpath -m "${1:?usage: windows-dependencies.sh BUILD_FOLDER}")
project=$(realpath "$(dirname "$0")/..")
root=$build/dependencies
prefix=$root/prefix
done_mark=$prefix/complete
[[ -e $done_mark ]] && exit 0

started=$SECONDS
rm -rf "$root"
mkdir -p "$root"/apt/{lists/partial,cache/archives/partial,sources.list.d,preferences.d} "$root/sources" "$prefix"

# Source lines for what the machine's own binary lines name, so the project names no package host.
sources=$root/apt/sources.list.d/debian-sources.sources
if [[ -e /etc/apt/sources.list.d/debian.sources ]]; then
  sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$sources"
fi
if [[ -e /etc/apt/sources.list ]]; then
  sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$root/apt/sources.list.d/debian-sources.list"
fi
[[ -s $sources || -s $root/apt/sources.list.d/debian-sources.list ]] ||
  { echo "windows-dependencies: this machine's apt sources name no Debian mirror" >&2; exit 1; }

apt_options=(
  -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$root/apt/sources.list.d"
  -o "Dir::Etc::PreferencesParts=$root/apt/preferences.d"
  -o "Dir::State::Lists=$root/apt/lists" -o "Dir::Cache=$root/apt/cache"
  -o Debug::NoLocking=1 -o APT::Sandbox::User=root -q
)
apt-get "${apt_options[@]}" update >"$root/apt.log" 2>&1 ||
  { cat "$root/apt.log" >&2; echo "windows-dependencies: apt-get update failed" >&2; exit 1; }
(cd "$root/sources" && apt-get "${apt_options[@]}" source --only-source libsodium curl mbedtls cpp-httplib) >>"$root/apt.log" 2>&1 ||
  { cat "$root/apt.log" >&2; echo "windows-dependencies: apt-get source failed" >&2; exit 1; }
source_of() { find "$root/sources" -mindepth 1 -maxdepth 1 -type d -name "$1-*" -print -quit; }
sodium_source=$(source_of libsodium)
curl_source=$(source_of curl)
mbedtls_source=$(source_of mbedtls)
# The tests' HTTP servers: Debian's binary package splits cpp-httplib into a header and a Linux
# library, its source holds the one header that is the whole library.
mkdir -p "$prefix/httplib"
cp "$(source_of cpp-httplib)/httplib.h" "$prefix/httplib/"
fetched=$((SECONDS - started))

toolchain=$project/cmake/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32
jobs=$(nproc)
# Neither build type nor optimisation for the CMake builds (the quickest to compile); the tests'
# cryptography under libsodium is worth -O1.
cmake_common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix"
              -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS=-w)

build_sodium() {
  cd "$sodium_source"
  # autogen.sh would download helper scripts; autoreconf uses those installed with automake.
  autoreconf -fi
  # Not --enable-minimal: the signature tests craft their vectors with crypto_core_ed25519 and
  # crypto_scalarmult_ed25519, which the minimal build leaves out.
  ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --disable-dependency-tracking \
    CC=$host-gcc-posix CFLAGS="-O1 -w"
  make -j"$jobs" -C src/libsodium install
}

build_mbedtls() {
  cmake -S "$mbedtls_source" -B "$root/build-mbedtls" "${cmake_common[@]}" -DENABLE_PROGRAMS=OFF \
    -DENABLE_TESTING=OFF -DMBEDTLS_FATAL_WARNINGS=OFF -DUSE_SHARED_MBEDTLS_LIBRARY=OFF
  cmake --build "$root/build-mbedtls" -j"$jobs" --target install
}

build_curl() {
  # curl's own makefile for mingw (lib/Makefile.mk) with its fixed Windows configuration
  # (lib/config-win32.h): no configuration step, whose checks, one compile and link after another,
  # took most of this script's time with curl's CMake build. HTTP and HTTPS only, over mbedTLS,
  # resolving names on a thread of their own.
  local disabled=(-DHTTP_ONLY)
  for feature in ALTSVC COOKIES DOH HSTS NETRC NTLM MIME; do
    disabled+=("-DCURL_DISABLE_$feature")
  done
  mkdir -p "$curl_source/lib/$host"
  # Through the environment, so the makefile's own flags add to these rather than being replaced.
  CC=$host-gcc-posix AR=$host-ar TRIPLET=$host CFG=-mbedtls-ipv6 MBEDTLS_PATH="$mbedtls_source" \
    CFLAGS=-w CPPFLAGS="${disabled[*]}" make -C "$curl_source/lib" -f Makefile.mk -j"$jobs" libcurl.a
  mkdir -p "$prefix/include/curl" "$prefix/lib"
  cp "$curl_source"/include/curl/*.h "$prefix/include/curl/"
  cp "$curl_source/lib/libcurl.a" "$prefix/lib/"
}

# All three at once: a static libcurl needs only mbedTLS's headers, which its sources hold; the
# libraries meet when the program is linked. Each writes its own log.
run_logged() {
  local name=$1
  shift
  local begun=$SECONDS
  if ! ("$@") >"$root/$name.log" 2>&1; then
    tail -n 40 "$root/$name.log" >&2
    echo "windows-dependencies: building $name failed (log: $root/$name.log)" >&2
    return 1
  fi
  echo "windows-dependencies: $name built in $((SECONDS - begun)) s"
}
run_logged libsodium build_sodium &
sodium_job=$!
run_logged mbedtls build_mbedtls &
mbedtls_job=$!
run_logged curl build_curl &
curl_job=$!
failed=0
for job in "$sodium_job" "$mbedtls_job" "$curl_job"; do
  wait "$job" || failed=1
done
((failed == 0)) || exit 1

touch "$done_mark"
echo "windows-dependencies: sources fetched in $fetched s, all built in $((SECONDS - started)) s"
