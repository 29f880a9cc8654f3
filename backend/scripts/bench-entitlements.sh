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
select set_config('request.jwt.claims', '{"sub":"00000000-0000-4000-8000-000000000000","role":"authenticated"}', false) is not null as ready \gset
-- The server process's own CPU time (user + system, in clock ticks of 10 ms) from /proc, so the
-- figure holds also while other work loads the machine; wall times are taken per call.
create function pg_temp.cpu_ms() returns double precision
language sql
as $$
  select ((fields[12])::bigint + (fields[13])::bigint) * 10.0  -- utime, stime: fields 14, 15 of the line
  from (select regexp_split_to_array(split_part(pg_read_file('/proc/self/stat'), ') ', 2), ' ') as fields) s
$$;
create temporary table timings (statement text, ms double precision);
create temporary table cpu (statement text, ms_per_call double precision);
grant all on timings, cpu to authenticated;
do $$
declare
  statements text[] := array[
    'select count(e.*) from public.my_entitlements() e',
    'select coalesce(json_agg(e), ''[]'')::text from public.my_entitlements() e'];
  calls int := current_setting('bench.calls')::int;
  started timestamptz;
  cpu_before double precision;
  answer text;
begin
  foreach answer in array statements loop
    perform set_config('role', 'authenticated', true);
    execute answer;  -- warm-up: the plan is kept for the session, as in a pooled connection
    perform set_config('role', 'postgres', true);
  end loop;
  for s in 1 .. array_length(statements, 1) loop
    cpu_before := pg_temp.cpu_ms();
    perform set_config('role', 'authenticated', true);
    for i in 1 .. calls loop
      started := clock_timestamp();
      execute statements[s] into answer;
      insert into timings values (statements[s], extract(epoch from clock_timestamp() - started) * 1000);
    end loop;
    perform set_config('role', 'postgres', true);
    insert into cpu values (statements[s], (pg_temp.cpu_ms() - cpu_before) / calls);
  end loop;
end
$$;
set role authenticated;
select 'rows: ' || count(*) || ', usable: ' || count(*) filter (where usable) from public.my_entitlements();
reset role;
select format('%s: %s calls, wall min %s ms, median %s ms, p95 %s ms; server CPU %s ms per call', t.statement, count(*),
  round(min(ms)::numeric, 2),
  round((percentile_cont(0.5) within group (order by ms))::numeric, 2),
  round((percentile_cont(0.95) within group (order by ms))::numeric, 2),
  round(max(c.ms_per_call)::numeric, 2))
from timings t join cpu c using (statement) group by t.statement order by t.statement desc;
SQL
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
