-- Organisations and one profile per user. A user reads its own profile and its own organisation;
-- both are maintained by administration (service role), never by the client.
create table public.organizations (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  created_at timestamptz not null default now()
);

create table public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  org_id uuid references public.organizations (id) on delete restrict,
  full_name text,
  role text not null default 'member',
  blocked boolean not null default false,
  created_at timestamptz not null default now()
);
create index profiles_org_id_idx on public.profiles (org_id);

alter table public.organizations enable row level security;
alter table public.profiles enable row level security;

-- Security definer: it reads the caller's profile row without going through the profile policy.
create function private.current_org_id() returns uuid
language sql stable security definer set search_path = ''
as $$
  select p.org_id from public.profiles p where p.id = (select auth.uid())
$$;
revoke execute on function private.current_org_id() from public, anon;
grant execute on function private.current_org_id() to authenticated, service_role;

revoke all on table public.organizations, public.profiles from anon, authenticated;
grant select on table public.organizations, public.profiles to authenticated;
grant all on table public.organizations, public.profiles to service_role;

create policy "authenticated reads its own organisation" on public.organizations
  for select to authenticated
  using (id = (select private.current_org_id()));

create policy "authenticated reads its own profile" on public.profiles
  for select to authenticated
  using (id = (select auth.uid()));
