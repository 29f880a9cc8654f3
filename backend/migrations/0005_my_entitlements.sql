-- The caller's automation list: one row per grant of its organisation, with the latest published
-- version (by version numbers) or nulls while none is published. Whether a grant is in force is
-- judged here on the database clock, and the clock reading goes out with the rows.
-- Security definer so that one plan joins the tables by their indexes instead of checking each
-- row's policies (an organisation may hold a thousand grants); its own filter is the access rule:
-- the caller's profile, that profile's organisation, nothing else. PL/pgSQL keeps the plan for
-- the session; an SQL function would be planned anew on every call.
create function public.my_entitlements()
returns table (
  grant_id uuid,
  automation_id uuid,
  slug text,
  name text,
  description text,
  icon text,
  version text,
  manifest jsonb,
  package_path text,
  sha256 text,
  signature text,
  config jsonb,
  usable boolean,
  status text,
  expires_at timestamptz,
  server_now timestamptz
)
language plpgsql stable security definer set search_path = ''
as $$
#variable_conflict use_column
begin
  return query
  select
    g.id,
    a.id,
    a.slug,
    a.name,
    a.description,
    a.icon,
    v.version,
    v.manifest,
    v.package_path,
    v.sha256,
    v.signature,
    g.config,
    private.grant_in_force(g.status, g.expires_at, p.blocked),
    g.status,
    g.expires_at,
    now()
  from public.profiles p
  join public.grants g on g.org_id = p.org_id
  join public.automations a on a.id = g.automation_id
  left join lateral (
    select av.version, av.manifest, av.package_path, av.sha256, av.signature
    from public.automation_versions av
    where av.automation_id = a.id
    order by av.version_order desc, av.published_at desc, av.id desc
    limit 1
  ) v on true
  where p.id = (select auth.uid())
  order by a.name, g.id;
end
$$;
revoke execute on function public.my_entitlements() from public, anon;
grant execute on function public.my_entitlements() to authenticated;
