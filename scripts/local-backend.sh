#!/usr/bin/env bash
# The local backend in the foreground: a private PostgreSQL cluster, the migrations, the demo data
# (seeded once per data folder) and the instance larkspire-backend on 127.0.0.1:PORT, until
# SIGTERM or Ctrl-C, when it stops both.
#   bash scripts/local-backend.sh [--data DIR] [--port N] [--backend BIN]
# DIR defaults to ${XDG_DATA_HOME:-$HOME/.local/share}/larkspire-backend, N to 54321; BIN is a
# built larkspire-backend (default: built here into build/release when missing).
# Ready when GET http://127.0.0.1:N/auth/v1/health answers 200. Mail goes to DIR/mailbox/ and
# DIR/mailbox.log, stored objects to DIR/storage/<bucket>/<name>, the database to DIR/db.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

data="${XDG_DATA_HOME:-$HOME/.local/share}/larkspire-backend"
port=54321
backend=""
while (($#)); do
  case $1 in
    --data) data=$2 ;;
    --port) port=$2 ;;
    --backend) backend=$2 ;;
    *) echo "usage: $0 [--data DIR] [--port N] [--backend BIN]" >&2; exit 2 ;;
  esac
  shift 2
done

# Codes, secrets and private packages live here: nothing in it is for other users.
umask 077
mkdir -p "$data"
data=$(cd "$data" && pwd)
# As root, the cluster's owner `postgres` must pass through the folder (but not list it).
if ((EUID == 0)); then chmod 711 "$data"; else chmod 700 "$data"; fi
exec 9>"$data/.lock"
flock -n 9 || { echo "another local backend is using $data" >&2; exit 1; }

if [[ -z $backend ]]; then
  backend=$root/build/release/backend/server/larkspire-backend
  if [[ ! -x $backend ]]; then
    echo "building larkspire-backend (Release) ..." >&2
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BUILD_TESTS=OFF >/dev/null
    cmake --build "$root/build/release" --target larkspire-backend >/dev/null
  fi
fi

# PostgreSQL refuses to run as root: cluster.sh then runs it as `postgres`, which must reach the
# cluster folder. A root-owned home is closed to it, so root's cluster lives in /var/tmp instead.
cluster=$data/db
if ((EUID == 0)) && ! runuser -u postgres -- test -x "$data"; then
  cluster=/var/tmp/larkspire-backend-$(printf '%s' "$data" | sha256sum | cut -c1-16)
  echo "the database of $data lives in $cluster (the postgres user cannot reach $data)" >&2
fi
cluster_sh=$root/backend/scripts/cluster.sh

instance=""
stop_all() {
  trap - TERM INT EXIT
  if [[ -n $instance ]]; then
    kill -TERM "$instance" 2>/dev/null || true
    wait "$instance" 2>/dev/null || true
  fi
  bash "$cluster_sh" stop "$cluster" || true
}
trap stop_all EXIT
trap 'exit 0' TERM INT

bash "$cluster_sh" init "$cluster" 2>/dev/null
bash "$cluster_sh" start "$cluster"
bash "$cluster_sh" migrate "$cluster"
url=$(bash "$cluster_sh" url "$cluster")

if [[ ! -f $data/seeded ]]; then
  echo "seeding the demo data ..." >&2
  bash "$root/backend/seed/seed.sh" --backend "$backend" --database "$url" --storage "$data/storage" \
    --key "$root/tests/fixtures/package-signing-test-key.pem" >/dev/null
  touch "$data/seeded"
fi

"$backend" serve --database "$url" --data "$data" --port "$port" 2>>"$data/instance.log" &
instance=$!

for _ in $(seq 1 100); do
  if curl -fsS -o /dev/null "http://127.0.0.1:$port/auth/v1/health" 2>/dev/null; then
    cat <<EOF
Local backend ready at http://127.0.0.1:$port (data: $data)
Demo sign-in: demo@larkspire.test / Larkspire-Demo-1
Mail (invitation and recovery codes): $data/mailbox/ and $data/mailbox.log
Stop with Ctrl-C.
EOF
    wait "$instance" || { echo "the instance ended; its log: $data/instance.log" >&2; exit 1; }
    instance=""
    exit 0
  fi
  kill -0 "$instance" 2>/dev/null || break
  sleep 0.1
done
echo "the instance did not start; its log ($data/instance.log):" >&2
tail -n 20 "$data/instance.log" >&2 || true
exit 1
