#!/usr/bin/env bash
# Runs the whole system on one machine: installs what is missing, builds the interface, the program
# (Release, development set-up: its content security policy admits the local backend) and the
# local backend, starts the backend (private PostgreSQL cluster under the user's data folder,
# migrations, demo data once, larkspire-backend on 127.0.0.1:54321), starts the program on the
# current display and, when the program exits, stops the backend and its database.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
source scripts/node-env.sh

bash scripts/build-ui.sh

build=build/release
settings=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BUILD_TESTS=OFF -DLARKSPIRE_DEVELOPMENT_POLICY=ON)
# Configured once with these settings; after that the build itself runs CMake again when a
# CMake file changed, so a start with nothing changed skips CMake's checks.
if [[ ! -f $build/build.ninja || "$(cat "$build/run-settings" 2>/dev/null)" != "${settings[*]}" ]]; then
  cmake -S . -B "$build" "${settings[@]}"
  echo "${settings[*]}" >"$build/run-settings"
fi
cmake --build "$build" --target larkspire larkspire-backend

port=54321
log=$(mktemp -t larkspire-local-backend.XXXXXX)
bash scripts/local-backend.sh --port "$port" --backend "$root/$build/backend/server/larkspire-backend" >"$log" 2>&1 &
backend=$!
stop_backend() {
  kill -TERM "$backend" 2>/dev/null || true
  wait "$backend" 2>/dev/null || true
  rm -f "$log"
}
trap stop_backend EXIT

for _ in $(seq 1 1200); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/auth/v1/health" 2>/dev/null && break
  if ! kill -0 "$backend" 2>/dev/null; then
    echo "the local backend did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$log"

# No uv in this machine's package sources: a stand-in prepares packages without dependencies.
if ! command -v uv >/dev/null 2>&1; then
  export PATH="$root/scripts/uv-standin:$PATH"
  echo "No uv on PATH: using the stand-in scripts/uv-standin/uv (packages without dependencies only)."
fi

echo "Sign in with demo@larkspire.test / Larkspire-Demo-1"
status=0
"$build/src/larkspire" || status=$?
exit "$status"
