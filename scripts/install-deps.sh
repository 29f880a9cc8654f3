#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine (as root).
set -euo pipefail
# The project's own Node.js, when an earlier run installed one, comes first on PATH.
source "$(dirname "$0")/node-env.sh"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang clang-format libclang-rt-14-dev libfuzzer-14-dev
  clang-16 libclang-rt-16-dev libfuzzer-16-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev libcurl4-openssl-dev zlib1g-dev libbrotli-dev brotli
  nlohmann-json3-dev libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-bin
  xvfb xauth imagemagick
  python3 unzip zip
  chromium
  # self-update: test signatures of releases, and the release archive reader
  minisign
  libarchive-dev
  # The backend's database: a private PostgreSQL cluster per test, schema tests in pgTAP.
  postgresql-15 postgresql-client-15 postgresql-15-pgtap
  # The local backend instance (libpq, libzip for package archives) and its start script (curl, flock).
  libpq-dev libzip-dev curl util-linux
  tinyproxy-bin openssl  # a real proxy and a throw-away certificate authority for the download tests
  mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine  # the Windows build under Wine
  # libsodium, libcurl and mbedTLS for it, built from Debian's source packages (scripts/windows-dependencies.sh)
  dpkg-dev autoconf automake libtool make xz-utils
  # The end-to-end roads and the self-update window test: each in a private network namespace
  # (ip, unshare; tc paces its loopback); the native file dialog answered with the keyboard (xdotool).
  iproute2 xdotool
)
# The machine image may carry its own Node.js (with npm); Debian's would conflict with it. Debian's
# is too old for the interface but can fetch a newer one (larkspire_node_install below).
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

# One question to dpkg for all of them: a second run with everything installed takes no time.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [[ $status == "install ok installed" ]] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [[ -n ${installed[$package]:-} ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A Node.js that the interface's lock file accepts (scripts/node-env.sh).
larkspire_node_install
