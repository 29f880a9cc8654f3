-- Row-level rules as the client roles meet them: each organisation's members see only their own
-- rows, write only runs for themselves, and read package objects only under a grant in force.
set search_path = public, extensions;
begin;
select plan(58);
\ir fixture.sql

-- Ana, member of A.
select pg_temp.sign_in('00000000-0000-4000-8000-0000000000a1');

select results_eq($$ select id::text from profiles $$,
  $$ values ('00000000-0000-4000-8000-0000000000a1') $$,
  'a member reads its own profile and no other, not even of its own organisation');
select results_eq($$ select name from organizations $$, $$ values ('Org A') $$,
  'a member reads its own organisation only');
select results_eq($$ select count(*)::int from grants where org_id <> '00000000-0000-4000-8000-00000000000a' $$,
  $$ values (0) $$, 'a member reads no grant of another organisation');
select results_eq($$ select count(*)::int from grants $$, $$ values (6) $$,
  'a member reads every grant of its organisation, paused and expired included');
select results_eq($$ select slug from automations order by slug $$,
  $$ values ('boundary'), ('expired'), ('future'), ('paused'), ('prepared'), ('report') $$,
  'a member reads the automations its organisation holds grants of, and no others');
select results_eq($$ select count(*)::int from automation_versions where package_path in ('bonly/1.0.0.zip', 'nobody/1.0.0.zip') $$,
  $$ values (0) $$, 'a member reads no version of an automation its organisation has no grant of');
select is_empty($$ select * from runs $$,
  'a member reads neither the runs of other members of its organisation nor those of others');

select results_eq($$ select name from storage.objects where bucket_id = 'packages' order by name $$,
  $$ values ('future/1.0.0.zip'), ('report/0.10.0.zip'), ('report/0.9.0.zip') $$,
  'a member reads exactly the package objects of grants in force (not paused, expired, of another organisation, ungranted or unpublished)');
select results_eq($$ select name from storage.objects where bucket_id = 'releases' $$,
  $$ values ('latest.json') $$, 'a member reads the public releases');

select lives_ok($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms, error_type)
  values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a1',
          '00000000-0000-4000-8000-000000000c01', '0.10.0', 'manual', 'error', 7, 'NoResult') $$,
  'a member records a run for itself in its own organisation');
select results_eq($$ select user_id::text, status, error_type from runs $$,
  $$ values ('00000000-0000-4000-8000-0000000000a1', 'error', 'NoResult') $$,
  'a member reads back its own run');
select results_eq($$ select created_at = now() and id is not null from runs $$, $$ values (true) $$,
  'the database sets the id and the time of insertion');
select throws_ok($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms)
  values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a2',
          '00000000-0000-4000-8000-000000000c01', '0.10.0', 'manual', 'success', 1) $$,
  '42501', null, 'a member cannot record a run for another member');
select throws_ok($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms)
  values ('00000000-0000-4000-8000-00000000000b', '00000000-0000-4000-8000-0000000000a1',
          '00000000-0000-4000-8000-000000000c01', '0.10.0', 'manual', 'success', 1) $$,
  '42501', null, 'a member cannot record a run in another organisation');
select throws_ok($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms, created_at)
  values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a1',
          '00000000-0000-4000-8000-000000000c01', '0.10.0', 'manual', 'success', 1, '2000-01-01') $$,
  '42501', null, 'a member cannot set the time of insertion');
-- A run may end after its grant stopped being in force, so any grant of the organisation will do;
-- no grant, or an automation that does not exist, is refused alike: nothing tells the two apart.
select lives_ok(format($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms)
  values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a1', %L, '1.0.0', 'manual', 'success', 1) $$,
  automation_id), 'a member records a run of an automation under a grant that is ' || state)
from (values ('00000000-0000-4000-8000-000000000c03', 'paused'),
             ('00000000-0000-4000-8000-000000000c04', 'expired'),
             ('00000000-0000-4000-8000-000000000c02', 'active, without a version')) as g (automation_id, state);
select throws_ok(format($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms)
  values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a1', %L, '1.0.0', 'manual', 'success', 1) $$,
  automation_id), '42501', null, 'a member records no run of ' || what)
from (values ('00000000-0000-4000-8000-000000000c07', 'an automation only another organisation holds'),
             ('00000000-0000-4000-8000-000000000c08', 'an automation nobody holds'),
             ('00000000-0000-4000-8000-00000000dead', 'an automation that does not exist')) as a (automation_id, what);
-- The values the program sends; anything else is refused by the table itself.
select lives_ok(format($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms)
  values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a1',
          '00000000-0000-4000-8000-000000000c01', '0.10.0', 'manual', %L, 1) $$, status),
  'a member records a run with the status ' || status)
from (values ('success'), ('failed'), ('cancelled'), ('error')) as s (status);
select throws_ok(format($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms)
  values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a1',
          '00000000-0000-4000-8000-000000000c01', '0.10.0', %L, %L, 1) $$, trigger, status),
  '23514', null, 'a member records no run with ' || what)
from (values ('manual', $t$'; drop table runs;--$t$, 'a status that is an injection attempt'),
             ('manual', 'Success', 'a status in another case'),
             ('manual', '', 'an empty status'),
             ('schedule', 'success', 'a trigger other than manual'),
             ('', 'success', 'an empty trigger')) as r (trigger, status, what);
select results_eq($$ select count(*)::int from runs $$, $$ values (8) $$,
  'exactly the accepted runs were stored');
select throws_ok($$ update runs set status = 'success' $$, '42501', null, 'a member cannot change a run, not even its own');
select throws_ok($$ delete from runs $$, '42501', null, 'a member cannot delete a run, not even its own');
select throws_ok($$ update profiles set blocked = false $$, '42501', null, 'a member cannot change its profile');
select throws_ok($$ insert into grants (org_id, automation_id) values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-000000000c08') $$,
  '42501', null, 'a member cannot grant itself an automation');
select throws_ok($$ update grants set status = 'active' $$, '42501', null, 'a member cannot resume a paused grant');
select throws_ok($$ insert into storage.objects (bucket_id, name) values ('packages', 'report/9.9.9.zip') $$,
  '42501', null, 'a member cannot upload a package');
-- Row-level security does not apply to truncate: only the missing privilege stops it.
select throws_ok($$ truncate storage.objects $$, '42501', null, 'a member cannot empty the object records');

-- Ada, blocked member of A.
reset role;
select pg_temp.sign_in('00000000-0000-4000-8000-0000000000a3');
select results_eq($$ select id::text from profiles $$, $$ values ('00000000-0000-4000-8000-0000000000a3') $$,
  'a blocked member still reads its own profile');
select is_empty($$ select * from storage.objects where bucket_id = 'packages' $$,
  'a blocked member reads no package object');
select throws_ok($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms)
  values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a3',
          '00000000-0000-4000-8000-000000000c01', '0.10.0', 'manual', 'success', 1) $$,
  '42501', null, 'a blocked member records no run');

-- Bob, member of B.
reset role;
select pg_temp.sign_in('00000000-0000-4000-8000-0000000000b1');
select results_eq($$ select name from organizations $$, $$ values ('Org B') $$, 'a member of B reads only B');
select results_eq($$ select slug from automations order by slug $$, $$ values ('bonly'), ('report') $$,
  'a member of B reads only what B holds grants of');
select results_eq($$ select status from runs $$, $$ values ('failed') $$, 'a member of B reads only its own runs');
select results_eq($$ select name from storage.objects where bucket_id = 'packages' order by name $$,
  $$ values ('bonly/1.0.0.zip'), ('report/0.10.0.zip'), ('report/0.9.0.zip') $$,
  'a member of B reads the packages of its own grants only');
select is_empty($$ select * from profiles where id <> '00000000-0000-4000-8000-0000000000b1' $$,
  'a member of B reads no profile of A');

-- Nora, signed in without a profile.
reset role;
select pg_temp.sign_in('00000000-0000-4000-8000-0000000000f1');
select is_empty($$ select * from organizations $$, 'a user without profile reads no organisation');
select is_empty($$ select * from grants $$, 'a user without profile reads no grant');
select throws_ok($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms)
  values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000f1',
          '00000000-0000-4000-8000-000000000c01', '0.10.0', 'manual', 'success', 1) $$,
  '42501', null, 'a user without profile records no run');

-- Not signed in.
reset role;
select pg_temp.sign_in_as_anon();
select throws_ok($$ select * from profiles $$, '42501', null, 'anon reads no profile');
select throws_ok($$ select * from organizations $$, '42501', null, 'anon reads no organisation');
select throws_ok($$ select * from automations $$, '42501', null, 'anon reads no automation');
select throws_ok($$ select * from grants $$, '42501', null, 'anon reads no grant');
select throws_ok($$ select * from runs $$, '42501', null, 'anon reads no run');
select throws_ok($$
  insert into runs (org_id, user_id, automation_id, version, trigger, status, duration_ms)
  values ('00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-0000000000a1',
          '00000000-0000-4000-8000-000000000c01', '0.10.0', 'manual', 'success', 1) $$,
  '42501', null, 'anon records no run');
select throws_ok($$ truncate storage.buckets cascade $$, '42501', null, 'anon cannot empty the buckets');
select results_eq($$ select bucket_id || '/' || name from storage.objects $$, $$ values ('releases/latest.json') $$,
  'anon reads the public releases and no package');

-- The service role (administration) sees every row.
reset role;
set local role service_role;
select results_eq($$ select count(*)::int from runs $$, $$ values (10) $$, 'the service role reads every run');

reset role;
select * from finish(true);
rollback;
