#!/usr/bin/env bash
# Each check below is a condition in single quotes that check() evaluates, so it reads as written.
# shellcheck disable=SC2016,SC2034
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

# A hosted project that took the first migrations and was then sent run rows the later checks
# refuse: the rest still applies, those rows stay, and new rows are checked.
held_url=${url/:\/\/\/postgres\?/:\/\/\/held?}
bash "$cluster" psql "$dir" --quiet -c 'create database held' >/dev/null
for file in "$here"/../../platform/[0-9]*.sql; do
  psql --no-psqlrc --quiet --set ON_ERROR_STOP=1 --single-transaction --dbname "$held_url" --file "$file" >/dev/null
done
early=$dir/early
mkdir -p "$early/scripts" "$early/migrations"
cp "$apply" "$early/scripts/"
cp "$migrations"/000[1-6]_*.sql "$early/migrations/"
bash "$early/scripts/apply-migrations.sh" "$held_url" >/dev/null
held() { psql --no-psqlrc --quiet --tuples-only --no-align --set ON_ERROR_STOP=1 --dbname "$held_url" "$@"; }
held >/dev/null <<'SQL'
insert into auth.users (id) values ('00000000-0000-4000-8000-0000000000a1');
insert into public.organizations (id, name) values ('00000000-0000-4000-8000-00000000000a', 'Org A');
insert into public.automations (id, slug, name) values ('00000000-0000-4000-8000-000000000c01', 'report', 'Report');
insert into public.runs (org_id, user_id, automation_id, version, trigger, status, duration_ms)
values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a1',
        '00000000-0000-4000-8000-000000000c01', '1.0.0', 'manual', $$'; drop table runs;--$$, 1);
SQL
check "the later migrations apply over run rows that their checks refuse" \
  'bash "$apply" "$held_url" >"$dir/held.log" 2>&1 && grep -q "^applied 0008_" "$dir/held.log"'
check "those rows stay, and the check on the trigger, which none breaks, is validated" \
  '[[ $(held -c "select count(*), string_agg(conname || '"'"':'"'"' || convalidated, '"'"','"'"' order by conname) from pg_constraint where conname in ('"'"'runs_status_check'"'"', '"'"'runs_trigger_check'"'"') group by () having (select count(*) from public.runs) = 1") == "2|runs_status_check:false,runs_trigger_check:true" ]]'
check "a new row with such a status is refused" \
  '! held -c "insert into public.runs (org_id, user_id, automation_id, version, trigger, status, duration_ms) select org_id, user_id, automation_id, version, trigger, status, duration_ms from public.runs" 2>/dev/null'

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
