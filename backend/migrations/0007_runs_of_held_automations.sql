-- A member records runs only of automations its organisation holds a grant of, and not while it is
-- blocked. Any grant will do, in force or not: a run that started under a grant in force may end
-- after the grant was paused or expired. The grant check also implies that the automation exists,
-- and it refuses before the foreign key is checked, so a made-up id answers as any other refused
-- row does and tells nothing about which ids exist.

-- True also for a caller without a profile: nobody unknown records anything.
create function private.current_member_blocked() returns boolean
language sql stable security definer set search_path = ''
as $$
  select coalesce((select p.blocked from public.profiles p where p.id = (select auth.uid())), true)
$$;
revoke execute on function private.current_member_blocked() from public, anon;
grant execute on function private.current_member_blocked() to authenticated, service_role;

drop policy "authenticated records its own runs in its own organisation" on public.runs;

create policy "authenticated records its own runs of automations its organisation holds" on public.runs
  for insert to authenticated
  with check (
    user_id = (select auth.uid())
    and org_id = (select private.current_org_id())
    and automation_id in (select private.granted_automation_ids())
    and not (select private.current_member_blocked())
  );
