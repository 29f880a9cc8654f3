#!/usr/bin/env bash
# Applies backend/migrations/*.sql in order to the database at URL, each file once: a file and its
# entry in supabase_migrations.schema_migrations (the table the hosted tooling keeps) go in one
# transaction, so a failed file leaves nothing behind and a second run applies nothing.
#   apply-migrations.sh URL
# Works against the local cluster and against a hosted project's database URL alike.
set -euo pipefail
# Notices such as "already exists, skipping" are expected on a second run.
export PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning"

if (($# != 1)); then
  echo "usage: $0 DATABASE_URL" >&2
  exit 2
fi
url=$1
migrations=$(cd "$(dirname "$0")/../migrations" && pwd)
psql=(psql --no-psqlrc --quiet --set ON_ERROR_STOP=1 --dbname "$url")

"${psql[@]}" <<'SQL'
create schema if not exists supabase_migrations;
create table if not exists supabase_migrations.schema_migrations (
  version text primary key,
  statements text[],
  name text
);
SQL

applied=$("${psql[@]}" --tuples-only --no-align \
  --command 'select version from supabase_migrations.schema_migrations')

for file in "$migrations"/[0-9]*_*.sql; do
  base=$(basename "$file" .sql)
  version=${base%%_*}
  name=${base#*_}
  if grep -qxF "$version" <<<"$applied"; then
    continue
  fi
  "${psql[@]}" --single-transaction --set version="$version" --set name="$name" \
    --file "$file" --file - <<'SQL'
insert into supabase_migrations.schema_migrations (version, name) values (:'version', :'name');
SQL
  echo "applied $base"
done
