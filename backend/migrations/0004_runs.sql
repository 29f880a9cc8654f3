-- One row per finished run, sent by the program. A member inserts rows only for itself and its
-- own organisation and reads back only its own; rows are never changed by the client.
create table public.runs (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  automation_id uuid not null references public.automations (id) on delete cascade,
  version text not null,
  trigger text not null,
  status text not null,
  duration_ms bigint not null check (duration_ms >= 0),
  error_type text,
  created_at timestamptz not null default now()
);
create index runs_user_id_idx on public.runs (user_id, created_at);
create index runs_org_id_idx on public.runs (org_id, created_at);
create index runs_automation_id_idx on public.runs (automation_id);

alter table public.runs enable row level security;

revoke all on table public.runs from anon, authenticated;
-- Only the columns the program sends: the id and the time of insertion are the database's.
grant insert (org_id, user_id, automation_id, version, trigger, status, duration_ms, error_type)
  on table public.runs to authenticated;
grant select on table public.runs to authenticated;
grant all on table public.runs to service_role;

create policy "authenticated records its own runs in its own organisation" on public.runs
  for insert to authenticated
  with check (
    user_id = (select auth.uid())
    and org_id = (select private.current_org_id())
  );

create policy "authenticated reads its own runs" on public.runs
  for select to authenticated
  using (user_id = (select auth.uid()));
