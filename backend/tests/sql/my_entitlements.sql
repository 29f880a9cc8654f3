-- my_entitlements for every state a grant can be in, as the member, a blocked member, another
-- organisation's member and anon call it.
set search_path = public, extensions;
begin;
select plan(17);
\ir fixture.sql

select pg_temp.sign_in('00000000-0000-4000-8000-0000000000a1');
create temporary table listed on commit drop as select * from my_entitlements();
-- Ordered by name; the remaining checks read from this one call.
select results_eq($$ select slug from my_entitlements() $$,
  $$ values ('report'), ('prepared'), ('paused'), ('expired'), ('boundary'), ('future') $$,
  'one row per grant of the organisation, ordered by automation name');

select results_eq(
  $$ select grant_id::text, automation_id::text, name, description, icon, version, manifest, package_path, sha256, signature, config, usable, status, expires_at
     from listed where slug = 'report' $$,
  $$ values ('00000000-0000-4000-8000-000000000d01', '00000000-0000-4000-8000-000000000c01', 'Alpha report', 'Two versions', 'table'::text,
            '0.10.0'::text, '{"entry":"main.py","platforms":["linux"],"min_app_version":"0.1.0","inputs":[{"key":"ten","type":"text","label":"Ten"}]}'::jsonb,
            'report/0.10.0.zip'::text, repeat('a', 64), 'signature-report/0.10.0.zip'::text, '{"team":"a"}'::jsonb, true, 'active'::text, null::timestamptz) $$,
  'the latest version by version numbers (0.10.0 after 0.9.0, though published earlier) with its manifest, path, digest and signature');
select results_eq(
  $$ select version, manifest, package_path, sha256, signature, usable, status from listed where slug = 'prepared' $$,
  $$ values (null::text, null::jsonb, null::text, null::text, null::text, true, 'active'::text) $$,
  'an automation without a published version lists with nulls and stays usable');
select results_eq(
  $$ select version, usable, status, expires_at from listed where slug = 'paused' $$,
  $$ values ('1.0.0'::text, false, 'paused'::text, null::timestamptz) $$,
  'a paused grant lists, unusable, with status paused');
select results_eq(
  $$ select usable, status, expires_at < server_now from listed where slug = 'expired' $$,
  $$ values (false, 'active'::text, true) $$,
  'an expired grant lists, unusable, with its expiry before the server time');
select results_eq(
  $$ select usable, expires_at = server_now from listed where slug = 'boundary' $$,
  $$ values (false, true) $$,
  'a grant expiring exactly at the server time is no longer usable');
select results_eq(
  $$ select usable, expires_at > server_now, config, manifest -> 'platforms', manifest ->> 'min_app_version' from listed where slug = 'future' $$,
  $$ values (true, true, '[1,2]'::jsonb, '["macos"]'::jsonb, '9.0.0'::text) $$,
  'a grant expiring later is usable; config and manifest come through unchanged');
select results_eq($$ select count(distinct server_now)::int, bool_and(server_now = now()) from listed $$,
  $$ values (1, true) $$, 'every row carries the same server time, the database clock of the call');
select ok((select bool_and(to_json(l) ->> 'server_now' ~ '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$') from listed l),
  'server time goes out as ISO 8601 text in UTC');
select ok((select to_json(l) ->> 'expires_at' ~ '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$' from listed l where slug = 'future'),
  'expiry goes out as ISO 8601 text in UTC');
select results_eq($$ select json_typeof(to_json(l) -> 'expires_at') from listed l where slug = 'report' $$,
  $$ values ('null') $$, 'a grant without expiry goes out with expires_at null');

reset role;
select pg_temp.sign_in('00000000-0000-4000-8000-0000000000a3');
select results_eq($$ select count(*)::int, bool_or(usable) from my_entitlements() $$,
  $$ values (6, false) $$, 'a blocked member sees every grant of its organisation, none usable');

reset role;
select pg_temp.sign_in('00000000-0000-4000-8000-0000000000b1');
select results_eq($$ select slug, config from my_entitlements() $$,
  $$ values ('report'::text, '{"team":"b"}'::jsonb), ('bonly', '{"team":"b"}') $$,
  'a member of B sees B''s grants with B''s configuration only');

reset role;
select pg_temp.sign_in('00000000-0000-4000-8000-0000000000f1');
select is_empty($$ select * from my_entitlements() $$, 'a user without profile has no entitlements');

reset role;
select pg_temp.sign_in_as_anon();
select throws_ok($$ select * from my_entitlements() $$, '42501', null, 'anon may not call my_entitlements');

reset role;
select ok(not has_function_privilege('public', 'public.my_entitlements()', 'execute'),
  'my_entitlements is not executable by every role');
select ok(has_function_privilege('authenticated', 'public.my_entitlements()', 'execute'),
  'my_entitlements is executable by authenticated');

select * from finish(true);
rollback;
