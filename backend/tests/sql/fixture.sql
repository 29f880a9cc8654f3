-- Two organisations and their members, automations in every grant state, versions, stored
-- package objects and runs; loaded by each test inside its own transaction.
-- Organisation A: ana, arno, ada (blocked). Organisation B: bob. Nora has no profile.
insert into auth.users (id, email) values
  ('00000000-0000-4000-8000-0000000000a1', 'ana@a.test'),
  ('00000000-0000-4000-8000-0000000000a2', 'arno@a.test'),
  ('00000000-0000-4000-8000-0000000000a3', 'ada@a.test'),
  ('00000000-0000-4000-8000-0000000000b1', 'bob@b.test'),
  ('00000000-0000-4000-8000-0000000000f1', 'nora@nowhere.test');

insert into public.organizations (id, name) values
  ('00000000-0000-4000-8000-00000000000a', 'Org A'),
  ('00000000-0000-4000-8000-00000000000b', 'Org B');

insert into public.profiles (id, org_id, full_name, blocked) values
  ('00000000-0000-4000-8000-0000000000a1', '00000000-0000-4000-8000-00000000000a', 'Ana', false),
  ('00000000-0000-4000-8000-0000000000a2', '00000000-0000-4000-8000-00000000000a', 'Arno', false),
  ('00000000-0000-4000-8000-0000000000a3', '00000000-0000-4000-8000-00000000000a', 'Ada', true),
  ('00000000-0000-4000-8000-0000000000b1', '00000000-0000-4000-8000-00000000000b', 'Bob', false);

-- Names give the list order: Alpha … Golf.
insert into public.automations (id, slug, name, description, icon) values
  ('00000000-0000-4000-8000-000000000c01', 'report', 'Alpha report', 'Two versions', 'table'),
  ('00000000-0000-4000-8000-000000000c02', 'prepared', 'Bravo prepared', 'No version yet', null),
  ('00000000-0000-4000-8000-000000000c03', 'paused', 'Charlie paused', 'Paused grant', 'mail'),
  ('00000000-0000-4000-8000-000000000c04', 'expired', 'Delta expired', 'Expired an hour ago', 'file'),
  ('00000000-0000-4000-8000-000000000c05', 'boundary', 'Echo boundary', 'Expires right now', 'bolt'),
  ('00000000-0000-4000-8000-000000000c06', 'future', 'Foxtrot future', 'Expires tomorrow', 'folder'),
  ('00000000-0000-4000-8000-000000000c07', 'bonly', 'Golf of B', 'Granted to B only', null),
  ('00000000-0000-4000-8000-000000000c08', 'nobody', 'Hotel nobody', 'Granted to nobody', null);

-- 0.10.0 is published before 0.9.0 and sorts before it as text: only version order picks it.
insert into public.automation_versions (automation_id, version, manifest, package_path, sha256, signature, published_at)
select automation_id::uuid, version, manifest::jsonb, package_path, repeat(digit, 64), 'signature-' || package_path, published_at::timestamptz
from (values
  ('00000000-0000-4000-8000-000000000c01', '0.10.0', '{"entry":"main.py","platforms":["linux"],"min_app_version":"0.1.0","inputs":[{"key":"ten","type":"text","label":"Ten"}]}', 'report/0.10.0.zip', 'a', '2026-01-01T00:00:00Z'),
  ('00000000-0000-4000-8000-000000000c01', '0.9.0', '{"entry":"main.py","platforms":["linux"],"min_app_version":"0.1.0"}', 'report/0.9.0.zip', 'b', '2026-02-01T00:00:00Z'),
  ('00000000-0000-4000-8000-000000000c03', '1.0.0', '{"entry":"main.py","platforms":["linux"],"min_app_version":"0.1.0"}', 'paused/1.0.0.zip', 'c', '2026-01-01T00:00:00Z'),
  ('00000000-0000-4000-8000-000000000c04', '1.0.0', '{"entry":"main.py","platforms":["linux"],"min_app_version":"0.1.0"}', 'expired/1.0.0.zip', 'd', '2026-01-01T00:00:00Z'),
  ('00000000-0000-4000-8000-000000000c05', '1.0.0', '{"entry":"main.py","platforms":["linux"],"min_app_version":"0.1.0"}', 'boundary/1.0.0.zip', 'e', '2026-01-01T00:00:00Z'),
  ('00000000-0000-4000-8000-000000000c06', '1.0.0', '{"entry":"main.py","platforms":["macos"],"min_app_version":"9.0.0"}', 'future/1.0.0.zip', 'f', '2026-01-01T00:00:00Z'),
  ('00000000-0000-4000-8000-000000000c07', '1.0.0', '{"entry":"main.py","platforms":["linux"],"min_app_version":"0.1.0"}', 'bonly/1.0.0.zip', '1', '2026-01-01T00:00:00Z'),
  ('00000000-0000-4000-8000-000000000c08', '1.0.0', '{"entry":"main.py","platforms":["linux"],"min_app_version":"0.1.0"}', 'nobody/1.0.0.zip', '2', '2026-01-01T00:00:00Z')
) as v (automation_id, version, manifest, package_path, digit, published_at);

-- The boundary grant expires at the transaction's own clock reading, which my_entitlements reports.
insert into public.grants (id, org_id, automation_id, status, expires_at, config) values
  ('00000000-0000-4000-8000-000000000d01', '00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-000000000c01', 'active', null, '{"team":"a"}'),
  ('00000000-0000-4000-8000-000000000d02', '00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-000000000c02', 'active', null, '{}'),
  ('00000000-0000-4000-8000-000000000d03', '00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-000000000c03', 'paused', null, '{}'),
  ('00000000-0000-4000-8000-000000000d04', '00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-000000000c04', 'active', now() - interval '1 hour', '{}'),
  ('00000000-0000-4000-8000-000000000d05', '00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-000000000c05', 'active', now(), '{}'),
  ('00000000-0000-4000-8000-000000000d06', '00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-000000000c06', 'active', now() + interval '1 day', '[1,2]'),
  ('00000000-0000-4000-8000-000000000d07', '00000000-0000-4000-8000-00000000000b', '00000000-0000-4000-8000-000000000c07', 'active', null, '{"team":"b"}'),
  ('00000000-0000-4000-8000-000000000d08', '00000000-0000-4000-8000-00000000000b', '00000000-0000-4000-8000-000000000c01', 'active', null, '{"team":"b"}');

insert into storage.objects (bucket_id, name)
select 'packages', package_path from public.automation_versions;
insert into storage.objects (bucket_id, name) values
  ('packages', 'stray/1.0.0.zip'),
  ('releases', 'latest.json');

insert into public.runs (org_id, user_id, automation_id, version, trigger, status, duration_ms) values
  ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a2', '00000000-0000-4000-8000-000000000c01', '0.10.0', 'manual', 'success', 10),
  ('00000000-0000-4000-8000-00000000000b', '00000000-0000-4000-8000-0000000000b1', '00000000-0000-4000-8000-000000000c07', '1.0.0', 'manual', 'failed', 20);

-- Acts as a signed-in user for the rest of the transaction, as the REST layer of a hosted
-- project does; `reset role` goes back to the test's own superuser.
create function pg_temp.sign_in(user_id text) returns void
language sql
as $$
  select set_config('role', 'authenticated', true);
  select set_config('request.jwt.claims', json_build_object('sub', user_id, 'role', 'authenticated')::text, true);
$$;

create function pg_temp.sign_in_as_anon() returns void
language sql
as $$
  select set_config('role', 'anon', true);
  select set_config('request.jwt.claims', '{"role":"anon"}', true);
$$;
