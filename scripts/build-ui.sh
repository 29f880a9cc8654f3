#!/usr/bin/env bash
# Installs the interface's packages (npm ci) and builds it into ui/dist, each step only when its
# inputs changed since it last succeeded here: the lock file (and Node.js) for npm ci; the
# interface's sources, its build configuration and the installed packages for the build.
# Run from anywhere, after scripts/node-env.sh is sourced. Stamps live in build/stamps/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ui=$root/ui
stamps=$root/build/stamps
mkdir -p "$stamps"

# One digest over the named files and folders (names and contents) and the extra text given.
digest_of() {
  local extra=$1
  shift
  local present=() name
  for name in "$@"; do
    if [[ -e $ui/$name ]]; then present+=("$name"); fi
  done
  {
    printf '%s\n' "$extra"
    (cd "$ui" && find "${present[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
  } | sha256sum | cut -d' ' -f1
}

node_version=$(node --version)

packages_digest=$(digest_of "node $node_version" package.json package-lock.json)
if [[ -d $ui/node_modules && "$(cat "$stamps/ui-packages" 2>/dev/null)" == "$packages_digest" ]]; then
  echo "interface packages: unchanged since the last npm ci"
else
  rm -f "$stamps/ui-packages" "$stamps/ui-build"
  (cd "$ui" && npm ci --no-audit --no-fund)
  echo "$packages_digest" >"$stamps/ui-packages"
fi

# The build also reads the VITE_ variables of the environment.
build_digest=$(digest_of "$packages_digest $(env | grep '^VITE_' | LC_ALL=C sort || true)" \
  src public index.html vite.config.ts tsconfig.json)
if [[ -f $ui/dist/index.html && "$(cat "$stamps/ui-build" 2>/dev/null)" == "$build_digest" ]]; then
  echo "interface build: unchanged since the last build"
else
  rm -f "$stamps/ui-build"
  (cd "$ui" && npm run build)
  echo "$build_digest" >"$stamps/ui-build"
fi
