#!/usr/bin/env bash
# Benchmark (not a test): my_entitlements for a member whose organisation holds 1,000 grants, each
# automation with three published versions, beside 20 other organisations of the same size. Times
# the call at the database, as the REST layer makes it (role authenticated, claims set, rows
# turned into one JSON array), over repeated calls on a private cluster in a temporary folder.
#   bench-entitlements.sh [CALLS]      (default 200)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cluster=$here/cluster.sh
calls=${1:-200}

dir=$(mktemp -d "${TMPDIR:-/tmp}/larkspire-bench.XXXXXX")
cleanup() {
  bash "$cluster" stop "$dir" || true
  rm -rf "$dir"
}
trap cleanup EXIT
bash "$cluster" init "$dir"
bash "$cluster" start "$dir"
bash "$cluster" migrate "$dir" >/dev/null

bash "$cluster" psql "$dir" --quiet --set ON_ERROR_STOP=1 <<'SQL'
insert into auth.users (id, email)
select ('00000000-0000-4000-8000-' || lpad(to_hex(o), 12, '0'))::uuid, 'member' || o || '@bench.test'
from generate_series(0, 20) o;
insert into public.organizations (id, name)
select ('00000000-0000-4000-9000-' || lpad(to_hex(o), 12, '0'))::uuid, 'Org ' || o from generate_series(0, 20) o;
insert into public.profiles (id, org_id, full_name)
select ('00000000-0000-4000-8000-' || lpad(to_hex(o), 12, '0'))::uuid,
       ('00000000-0000-4000-9000-' || lpad(to_hex(o), 12, '0'))::uuid, 'Member ' || o
from generate_series(0, 20) o;
insert into public.automations (slug, name, description, icon)
select 'automation-' || a, 'Automation ' || lpad(a::text, 5, '0'), 'Benchmark automation number ' || a, 'bolt'
from generate_series(1, 21000) a;
insert into public.automation_versions (automation_id, version, manifest, package_path, sha256, signature)
select a.id, '1.' || v || '.0',
       jsonb_build_object('entry', 'main.py', 'platforms', jsonb_build_array('windows', 'linux'),
         'min_app_version', '0.1.0', 'inputs', jsonb_build_array(jsonb_build_object('key', 'k', 'type', 'text', 'label', 'K'))),
       a.slug || '/1.' || v || '.0.zip', repeat('a', 64), repeat('s', 86) || '=='
from public.automations a, generate_series(8, 10) v;
-- Organisation n holds automations 1000n+1 … 1000n+1000; every tenth grant paused, every tenth expired.
insert into public.grants (org_id, automation_id, status, expires_at, config)
select ('00000000-0000-4000-9000-' || lpad(to_hex((a.n - 1) / 1000), 12, '0'))::uuid, a.id,
       case when a.n % 10 = 3 then 'paused' else 'active' end,
       case when a.n % 10 = 7 then now() - interval '1 day' when a.n % 10 = 8 then now() + interval '1 day' end,
       '{"mode":"bench"}'
from (select id, (regexp_replace(slug, '\D', '', 'g'))::int as n from public.automations) a;
analyze;
SQL

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
bash "$cluster" psql "$dir" --quiet --tuples-only --no-align --set ON_ERROR_STOP=1 --set calls="$calls" <<'SQL'
select set_config('bench.calls', :'calls', false) is not null as ready \gset
set role authenticated;
select set_config('request.jwt.claims', '{"sub":"00000000-0000-4000-8000-000000000000","role":"authenticated"}', false) is not null as ready \gset
select 'rows: ' || count(*) || ', usable: ' || count(*) filter (where usable) from public.my_entitlements();
-- One session, as a pooled connection of the instance: each statement timed on the database clock.
create temporary table timings (statement text, ms double precision);
do $$
declare
  statements text[] := array[
    'select count(e.*) from public.my_entitlements() e',
    'select coalesce(json_agg(e), ''[]'')::text from public.my_entitlements() e'];
  started timestamptz;
  answer text;
begin
  foreach answer in array statements loop
    execute answer;  -- warm-up
  end loop;
  for i in 1 .. current_setting('bench.calls')::int loop
    for s in 1 .. array_length(statements, 1) loop
      started := clock_timestamp();
      execute statements[s] into answer;
      insert into timings values (statements[s], extract(epoch from clock_timestamp() - started) * 1000);
    end loop;
  end loop;
end
$$;
select format('%s: %s calls, min %s ms, median %s ms, p95 %s ms', statement, count(*),
  round(min(ms)::numeric, 2),
  round((percentile_cont(0.5) within group (order by ms))::numeric, 2),
  round((percentile_cont(0.95) within group (order by ms))::numeric, 2))
from timings group by statement order by statement desc;
explain (analyze, buffers, timing off)
  select * from public.my_entitlements();
SQL
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
