#!/usr/bin/env bash
# A private PostgreSQL 15 cluster under one folder, reachable only through a unix socket inside it.
#   cluster.sh init DIR     create the cluster (superuser `postgres`, time zone UTC)
#   cluster.sh start DIR    start it (waits until it accepts connections)
#   cluster.sh stop DIR     stop it (fast shutdown); nothing when it is not running
#   cluster.sh url DIR      print its libpq connection URL
#   cluster.sh migrate DIR  apply the local platform stand-in, then the migrations (idempotent)
#   cluster.sh psql DIR ... run psql against it with the remaining arguments
# Layout: DIR/pgdata (data), DIR/socket (the socket), DIR/postgresql.log. PostgreSQL refuses to
# run as root, so when the caller is root the server runs as the `postgres` user, which then owns
# DIR and those entries; the folders above DIR must let that user pass.
set -euo pipefail
# Notices such as "already exists, skipping" are expected on a second run.
export PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning"

bin=/usr/lib/postgresql/15/bin
here=$(cd "$(dirname "$0")" && pwd)
platform=$here/../platform

usage() {
  echo "usage: $0 {init|start|stop|url|migrate|psql} DIR [psql arguments...]" >&2
  exit 2
}

(($# >= 2)) || usage
command=$1
dir=$(realpath -m "$2")
shift 2
data=$dir/pgdata
socket=$dir/socket
log=$dir/postgresql.log

# Runs a server program as the cluster's owner.
as_owner() {
  if ((EUID == 0)); then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

require_binaries() {
  [[ -x $bin/initdb && -x $bin/pg_ctl ]] || {
    echo "PostgreSQL 15 is not installed ($bin/initdb missing); run scripts/install-deps.sh" >&2
    exit 1
  }
}

# Percent-encodes every byte of a path but the unreserved ones and "/", for a URL's query.
encode() {
  local LC_ALL=C text=$1 i char
  for ((i = 0; i < ${#text}; i++)); do
    char=${text:i:1}
    case $char in
      [A-Za-z0-9/._~-]) printf '%s' "$char" ;;
      *) printf '%%%02X' "'$char" ;;
    esac
  done
}

url() {
  # The socket folder is given as the host; no TCP listener exists.
  printf 'postgresql:///postgres?host=%s&user=postgres\n' "$(encode "$socket")"
}

# A unix socket's path is limited to 107 bytes; PostgreSQL would only say it cannot bind.
require_short_socket_path() {
  local path=$socket/.s.PGSQL.5432
  ((${#path} <= 107)) || {
    echo "the folder $dir is too deep for the server's unix socket ($path is over 107 bytes)" >&2
    exit 1
  }
}

init() {
  require_binaries
  require_short_socket_path
  if [[ -f $data/PG_VERSION ]]; then
    echo "cluster already initialised in $data" >&2
    return 0
  fi
  mkdir -p "$dir"
  mkdir -p "$data" "$socket"
  chmod 700 "$data" "$socket"
  : >"$log"
  if ((EUID == 0)); then
    chown postgres: "$dir" "$data" "$socket" "$log"
    runuser -u postgres -- test -x "$dir" || {
      echo "the postgres user cannot reach $dir; choose a folder outside private home folders" >&2
      exit 1
    }
  fi
  as_owner "$bin/initdb" --pgdata="$data" --username=postgres --auth=trust \
    --encoding=UTF8 --locale=C.UTF-8 --no-instructions >/dev/null
  # Only the socket in DIR, reachable by its owner alone; trust is safe behind that.
  cat >>"$data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$socket'
unix_socket_permissions = 0700
timezone = 'UTC'
log_timezone = 'UTC'
CONF
}

start() {
  require_binaries
  require_short_socket_path
  [[ -f $data/PG_VERSION ]] || {
    echo "no cluster in $data; run: $0 init $dir" >&2
    exit 1
  }
  if as_owner "$bin/pg_ctl" status --pgdata="$data" >/dev/null 2>&1; then
    return 0
  fi
  if ! as_owner "$bin/pg_ctl" start --pgdata="$data" --log="$log" --wait --timeout=60 >/dev/null; then
    echo "PostgreSQL did not start; its log ($log):" >&2
    tail -n 20 "$log" >&2 || true
    exit 1
  fi
}

stop() {
  [[ -f $data/PG_VERSION ]] || return 0
  if as_owner "$bin/pg_ctl" status --pgdata="$data" >/dev/null 2>&1; then
    as_owner "$bin/pg_ctl" stop --pgdata="$data" --mode=fast --wait >/dev/null
  fi
}

run_psql() {
  psql --no-psqlrc --dbname "$(url)" "$@"
}

migrate() {
  # The stand-in of what hosted projects already have: every file is safe to apply again.
  for file in "$platform"/[0-9]*.sql; do
    run_psql --quiet --set ON_ERROR_STOP=1 --single-transaction --file "$file" >/dev/null
  done
  # The database, not only the server, keeps UTC, so rows serialised to JSON carry UTC offsets.
  run_psql --quiet --set ON_ERROR_STOP=1 --command "alter database postgres set timezone to 'UTC'" >/dev/null
  bash "$here/apply-migrations.sh" "$(url)"
}

case $command in
  init) init ;;
  start) start ;;
  stop) stop ;;
  url) url ;;
  migrate) migrate ;;
  psql) run_psql "$@" ;;
  *) usage ;;
esac
