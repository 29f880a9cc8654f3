-- Buckets: `packages` holds the signed automation archives and is private; `releases` holds the
-- update feed and the program's release files and is public.
insert into storage.buckets (id, name, public)
values ('packages', 'packages', false), ('releases', 'releases', true)
on conflict (id) do update set public = excluded.public;

-- A member may read a package archive only while its organisation holds a grant in force of the
-- automation whose published version names that path (a paused or expired grant, or a blocked
-- member, reads nothing).
create function private.can_read_package(object_name text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1
    from public.automation_versions v
    join public.grants g on g.automation_id = v.automation_id
    join public.profiles p on p.org_id = g.org_id
    where v.package_path = object_name
      and p.id = (select auth.uid())
      and private.grant_in_force(g.status, g.expires_at, p.blocked)
  )
$$;
revoke execute on function private.can_read_package(text) from public, anon;
grant execute on function private.can_read_package(text) to authenticated, service_role;

create policy "authenticated reads packages its organisation's grant allows" on storage.objects
  for select to authenticated
  using (bucket_id = 'packages' and private.can_read_package(name));

create policy "anyone reads releases" on storage.objects
  for select to anon, authenticated
  using (bucket_id = 'releases');
