#!/usr/bin/env bash
# Benchmark of the local instance (not a test): 200 concurrent sign-ins and 2,000 signed downloads
# of a 10 MiB package, with the instance's resident memory (VmRSS, peak VmHWM) read from /proc
# before, during and after. Figures: docs/performance.md.
#   bash backend/scripts/bench-instance.sh [--backend BIN] [--sign-ins N] [--downloads M] [--in-flight K]
# BIN defaults to the Release build (build/release/backend/server/larkspire-backend, built when
# missing); the backend runs from scripts/local-backend.sh in a temporary data folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
backend=$root/build/release/backend/server/larkspire-backend
sign_ins=200
downloads=2000
in_flight=16
while (($#)); do
  case $1 in
    --backend) backend=$2 ;;
    --sign-ins) sign_ins=$2 ;;
    --downloads) downloads=$2 ;;
    --in-flight) in_flight=$2 ;;
    *) echo "usage: $0 [--backend BIN] [--sign-ins N] [--downloads M] [--in-flight K]" >&2; exit 2 ;;
  esac
  shift 2
done
if [[ ! -x $backend ]]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build/release" --target larkspire-backend >/dev/null
fi

scratch=$(mktemp -d)
chmod 711 "$scratch"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
bash "$root/scripts/local-backend.sh" --data "$scratch/data" --port "$port" --backend "$backend" >"$scratch/out" 2>&1 &
script=$!
trap 'kill -TERM $script 2>/dev/null; wait $script 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 1 1200); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/auth/v1/health" 2>/dev/null && break
  kill -0 "$script" 2>/dev/null || { cat "$scratch/out" >&2; exit 1; }
  sleep 0.1
done

# A 10 MiB package (random bytes do not compress), granted to the demo organisation.
url=$(bash "$root/backend/scripts/cluster.sh" url "$scratch/data/db")
admin=("$backend" admin --database "$url" --storage "$scratch/data/storage")
mkdir -p "$scratch/package"
head -c 10485760 /dev/urandom >"$scratch/package/ballast.bin"
echo '{"entry":"main.py","platforms":["linux"],"min_app_version":"0.1.0","inputs":[]}' >"$scratch/package/manifest.json"
echo 'print(1)' >"$scratch/package/main.py"
"${admin[@]}" create-automation last --name Last >/dev/null
"${admin[@]}" grant --org 0d3e0000-0000-4000-8000-000000000001 --automation last >/dev/null
published=$("${admin[@]}" publish --key "$root/tests/fixtures/package-signing-test-key.pem" last 1.0.0 "$scratch/package")
sha256=$(awk '/^sha256 /{print $2}' <<<"$published")
size=$(stat -c %s "$scratch/data/storage/packages/last/1.0.0.zip")

pid=$(pgrep -f "larkspire-backend serve .*--port $port" | head -1)
rss() { awk -v field="$1" '$1 == field":" {print $2}' "/proc/$pid/status"; }
before=$(rss VmRSS)
peak_sampled=0
(while kill -0 "$pid" 2>/dev/null; do rss VmRSS; sleep 0.05; done) >"$scratch/samples" 2>/dev/null &
sampler=$!
figures=$(node "$root/backend/scripts/bench-instance.mjs" "http://127.0.0.1:$port" "$sign_ins" "$downloads" "$in_flight" \
  last/1.0.0.zip "$size" "$sha256")
kill "$sampler" 2>/dev/null || true
peak_sampled=$(sort -n "$scratch/samples" | tail -1)
after=$(rss VmRSS)
echo "$figures"
echo "{\"package_bytes\":$size,\"in_flight\":$in_flight,\"rss_kib_before\":$before,\"rss_kib_peak_sampled\":$peak_sampled,\"rss_kib_peak_vmhwm\":$(rss VmHWM),\"rss_kib_after\":$after}"
