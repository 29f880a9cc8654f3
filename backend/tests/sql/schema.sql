-- The shape of the access rules themselves: every table guarded, every policy naming its role,
-- the client roles holding only the privileges the policies are written for.
set search_path = public, extensions;
begin;
select plan(15);

select is_empty($$
  select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace
  where n.nspname = 'public' and c.relkind in ('r', 'p') and not c.relrowsecurity $$,
  'every table in public has row-level security enabled');
select is_empty($$
  select schemaname || '.' || tablename || ': ' || policyname from pg_policies
  where schemaname in ('public', 'storage') and 'public' = any (roles) $$,
  'every policy names the roles it is for');
select is_empty($$
  select schemaname || '.' || tablename || ': ' || policyname from pg_policies
  where schemaname in ('public', 'storage') and cmd = 'ALL' $$,
  'every policy is for one action');
select is_empty($$
  select table_name || ': ' || privilege_type from information_schema.role_table_grants
  where table_schema = 'public' and grantee = 'anon' $$,
  'anon holds no privilege on any table in public');
select results_eq($$
  select table_name::text collate "default", string_agg(privilege_type::text, ', ' order by privilege_type::text) collate "default"
  from information_schema.role_table_grants
  where table_schema = 'public' and grantee = 'authenticated'
  group by table_name::text order by table_name::text $$,
  $$ values ('automation_versions', 'SELECT'), ('automations', 'SELECT'), ('grants', 'SELECT'),
            ('organizations', 'SELECT'), ('profiles', 'SELECT'), ('runs', 'SELECT') $$,
  'authenticated holds only select on the tables');
select results_eq($$
  select string_agg(column_name::text, ', ' order by column_name::text) collate "default" from information_schema.column_privileges
  where table_schema = 'public' and table_name = 'runs' and grantee = 'authenticated' and privilege_type = 'INSERT' $$,
  $$ values ('automation_id, duration_ms, error_type, org_id, status, trigger, user_id, version') $$,
  'authenticated inserts runs through the columns the program sends only');
select is_empty($$
  select p.oid::regprocedure::text from pg_proc p join pg_namespace n on n.oid = p.pronamespace
  where n.nspname in ('private', 'public') and p.prosecdef
    and not coalesce('search_path=""' = any (p.proconfig), false) $$,
  'every security definer function runs with an empty search path');
select is_empty($$
  select p.oid::regprocedure::text from pg_proc p join pg_namespace n on n.oid = p.pronamespace
  where n.nspname in ('private', 'public')
    and not coalesce('search_path=""' = any (p.proconfig), false) $$,
  'every function of public and private runs with an empty search path, not only the security definer ones');
select is_empty($$
  select p.oid::regprocedure::text from pg_proc p join pg_namespace n on n.oid = p.pronamespace
  where n.nspname in ('private', 'public') and has_function_privilege('anon', p.oid, 'execute') $$,
  'anon may call no function of public or private');
select results_eq($$
  select table_name::text collate "default", grantee::text collate "default",
         string_agg(privilege_type::text, ', ' order by privilege_type::text) collate "default"
  from information_schema.role_table_grants
  where table_schema = 'storage' and grantee in ('anon', 'authenticated')
  group by table_name::text, grantee::text order by 1, 2 $$,
  $$ values ('buckets', 'anon', 'DELETE, INSERT, SELECT, UPDATE'), ('buckets', 'authenticated', 'DELETE, INSERT, SELECT, UPDATE'),
            ('objects', 'anon', 'DELETE, INSERT, SELECT, UPDATE'), ('objects', 'authenticated', 'DELETE, INSERT, SELECT, UPDATE') $$,
  'the client roles hold on the storage tables only the actions the policies guard, as on the hosted platform');
select results_eq($$ select id, public from storage.buckets order by id $$,
  $$ values ('packages'::text, false), ('releases', true) $$,
  'packages is a private bucket, releases a public one');
select is(current_setting('TimeZone'), 'UTC', 'the database keeps its time in UTC');

-- The request's claims as the REST layer sets them, read back as hosted projects read them.
select is(auth.uid(), null, 'without claims there is no caller');
select set_config('request.jwt.claims', '{"sub":"00000000-0000-4000-8000-0000000000a1","role":"authenticated","email":"ana@a.test"}', true) is not null as claims_set \gset
select results_eq($$ select auth.uid()::text, auth.role(), auth.jwt() ->> 'email' $$,
  $$ values ('00000000-0000-4000-8000-0000000000a1', 'authenticated', 'ana@a.test') $$,
  'auth.uid(), auth.role() and auth.jwt() read the claims of the request');
select set_config('request.jwt.claims', '', true) is not null as claims_set \gset
select is(auth.uid(), null, 'emptied claims leave no caller');

select * from finish(true);
rollback;
