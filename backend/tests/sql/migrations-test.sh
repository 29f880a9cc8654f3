#!/usr/bin/env bash
# The migrations on a fresh cluster: they apply to an empty database, a second run applies nothing
# and changes nothing, a failing file leaves no trace, and they use nothing of the auth and storage
# schemas that only the local stand-in has.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cluster=$here/../../scripts/cluster.sh
apply=$here/../../scripts/apply-migrations.sh
migrations=$here/../../migrations

dir=$(mktemp -d "${TMPDIR:-/tmp}/larkspire-sql-test.XXXXXX")
cleanup() {
  bash "$cluster" stop "$dir" || true
  rm -rf "$dir"
}
trap cleanup EXIT

failures=0
check() {
  if eval "$2"; then echo "ok - $1"; else echo "not ok - $1"; failures=$((failures + 1)); fi
}

bash "$cluster" init "$dir"
bash "$cluster" start "$dir"
url=$(bash "$cluster" url "$dir")
# pg_dump marks each dump with a random \restrict key; the rest must be equal.
dump() { pg_dump --schema-only --no-owner --dbname "$url" --exclude-schema=supabase_migrations | grep -vE '^\\(un)?restrict '; }

first=$(bash "$cluster" migrate "$dir")
files=$(find "$migrations" -name '[0-9]*_*.sql' | wc -l)
check "every migration applies to an empty database" '[[ $(grep -c "^applied " <<<"$first") -eq $files ]]'
check "each applied migration is recorded" \
  '[[ $(bash "$cluster" psql "$dir" -tAc "select count(*) from supabase_migrations.schema_migrations") -eq $files ]]'
dump >"$dir/first.sql"

second=$(bash "$cluster" migrate "$dir")
check "a second run applies nothing" '[[ -z $second ]]'
dump >"$dir/second.sql"
check "a second run changes nothing" 'diff -u "$dir/first.sql" "$dir/second.sql"'

# A failing migration: its statements and its record both stay out.
copy=$dir/copy
mkdir -p "$copy/scripts" "$copy/migrations"
cp "$apply" "$copy/scripts/"
cp "$migrations"/*.sql "$copy/migrations/"
printf 'create table public.half_done (id int);\nselect 1/0;\n' >"$copy/migrations/9999_broken.sql"
check "a failing migration makes the run fail" '! bash "$copy/scripts/apply-migrations.sh" "$url" >/dev/null 2>&1'
check "a failing migration leaves neither its changes nor its record" \
  '[[ $(bash "$cluster" psql "$dir" -tAc "select (to_regclass('"'"'public.half_done'"'"') is null) and not exists (select from supabase_migrations.schema_migrations where version = '"'"'9999'"'"')") == t ]]'

# Hosted projects have these objects of their own schemas; anything else exists only locally.
hosted='auth\.(users|uid|role|jwt)|storage\.(buckets|objects|foldername|filename|extension)'
used=$(sed 's/--.*//' "$migrations"/*.sql | grep -oE '\b(auth|storage)\.[a-z_]+' | sort -u)
check "the migrations use only what hosted projects have of auth and storage" \
  '! grep -vxE "$hosted" <<<"$used"'
check "the migrations leave the hosted platform's tables alone" \
  '! sed "s/--.*//" "$migrations"/*.sql | grep -qiE "(alter|drop|create) +(table|function)( +if +(not +)?exists)? +(auth|storage)\."'

if ((failures)); then
  echo "FAILED: $failures check(s) of the migrations" >&2
  exit 1
fi
