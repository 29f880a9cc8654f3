-- The automation catalogue and its published versions. A member sees an automation, and its
-- versions, only while its organisation holds a grant of it (in force or not: paused and expired
-- grants still list). Publishing is administration's (service role).
create table public.automations (
  id uuid primary key default gen_random_uuid(),
  -- The program accepts only these package names; anything else could never be installed.
  slug text not null unique check (slug ~ '^[a-z0-9]([a-z0-9-]{0,78}[a-z0-9])?$'),
  name text not null,
  description text not null default '',
  icon text,
  created_at timestamptz not null default now()
);

create table public.automation_versions (
  id uuid primary key default gen_random_uuid(),
  automation_id uuid not null references public.automations (id) on delete cascade,
  version text not null check (version ~ '^[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}$'),
  -- Versions compare by their numbers (0.10.0 after 0.9.0), never as text.
  version_order integer[] generated always as (string_to_array(version, '.')::integer[]) stored,
  -- The list and the form cannot be drawn without these members, so no version goes out without them.
  manifest jsonb not null check (
    jsonb_typeof(manifest) = 'object'
    and jsonb_typeof(manifest -> 'entry') = 'string'
    and jsonb_typeof(manifest -> 'platforms') = 'array'
    and jsonb_typeof(manifest -> 'min_app_version') = 'string'
  ),
  package_path text not null unique,
  sha256 text not null check (sha256 ~ '^[0-9a-f]{64}$'),
  signature text not null,
  published_at timestamptz not null default now(),
  unique (automation_id, version)
);
create index automation_versions_latest_idx
  on public.automation_versions (automation_id, version_order desc, published_at desc, id desc);

create table public.grants (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  automation_id uuid not null references public.automations (id) on delete cascade,
  status text not null default 'active' check (status in ('active', 'paused')),
  expires_at timestamptz,
  config jsonb not null default '{}'::jsonb,
  created_at timestamptz not null default now(),
  -- One card per automation: the interface keys an automation's page by its slug.
  unique (org_id, automation_id)
);
create index grants_automation_id_idx on public.grants (automation_id);

alter table public.automations enable row level security;
alter table public.automation_versions enable row level security;
alter table public.grants enable row level security;

-- The automations the caller's organisation holds a grant of; security definer so that the
-- catalogue policies do not depend on the grant policy.
create function private.granted_automation_ids() returns setof uuid
language sql stable security definer set search_path = ''
as $$
  select g.automation_id
  from public.grants g
  join public.profiles p on p.org_id = g.org_id
  where p.id = (select auth.uid())
$$;
revoke execute on function private.granted_automation_ids() from public, anon;
grant execute on function private.granted_automation_ids() to authenticated, service_role;

-- A grant is in force while it is active, not expired on the database clock, and the member not
-- blocked. The one definition of it, used by the list and by the package download.
create function private.grant_in_force(status text, expires_at timestamptz, blocked boolean)
returns boolean
language sql stable
as $$
  select status = 'active' and (expires_at is null or expires_at > now()) and not blocked
$$;
revoke execute on function private.grant_in_force(text, timestamptz, boolean) from public, anon;
grant execute on function private.grant_in_force(text, timestamptz, boolean) to authenticated, service_role;

revoke all on table public.automations, public.automation_versions, public.grants
  from anon, authenticated;
grant select on table public.automations, public.automation_versions, public.grants to authenticated;
grant all on table public.automations, public.automation_versions, public.grants to service_role;

create policy "authenticated reads the automations its organisation holds" on public.automations
  for select to authenticated
  using (id in (select private.granted_automation_ids()));

create policy "authenticated reads versions its organisation holds"
  on public.automation_versions
  for select to authenticated
  using (automation_id in (select private.granted_automation_ids()));

create policy "authenticated reads its organisation's grants" on public.grants
  for select to authenticated
  using (org_id = (select private.current_org_id()));
