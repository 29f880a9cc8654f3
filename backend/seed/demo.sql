-- Demo data for the local instance (development only, never for a hosted project): one
-- organisation, the demo account, a blocked second account, and one automation per state of the
-- automation list. Package versions are published afterwards by the instance's `publish`
-- command from packages.txt; "vorbereitung" stays without a version on purpose.
-- Safe to apply again: existing rows are left as they are.
begin;

insert into public.organizations (id, name)
values ('0d3e0000-0000-4000-8000-000000000001', 'Beispiel AG')
on conflict (id) do nothing;

insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_app_meta_data, raw_user_meta_data)
values
  ('0d3e0000-0000-4000-8000-0000000000a1', 'demo@larkspire.test',
   extensions.crypt('Larkspire-Demo-1', extensions.gen_salt('bf')), now(),
   '{"provider":"email","providers":["email"]}', '{}'),
  ('0d3e0000-0000-4000-8000-0000000000a2', 'gesperrt@larkspire.test',
   extensions.crypt('Larkspire-Demo-1', extensions.gen_salt('bf')), now(),
   '{"provider":"email","providers":["email"]}', '{}')
on conflict (id) do nothing;

insert into public.profiles (id, org_id, full_name, role, blocked)
values
  ('0d3e0000-0000-4000-8000-0000000000a1', '0d3e0000-0000-4000-8000-000000000001', 'Dana Demo', 'member', false),
  ('0d3e0000-0000-4000-8000-0000000000a2', '0d3e0000-0000-4000-8000-000000000001', 'Gerd Gesperrt', 'member', true)
on conflict (id) do nothing;

insert into public.automations (id, slug, name, description, icon)
values
  ('0d3e0000-0000-4000-8000-0000000000b1', 'demo-bericht', 'Demo-Bericht',
   'Schreibt einen kurzen Bericht über gewählte Dateien in Ihren Ausgabeordner. Zeigt jede Art von Eingabe.', 'file'),
  ('0d3e0000-0000-4000-8000-0000000000b2', 'quartalsabschluss', 'Quartalsabschluss',
   'Eine lange laufende Automation (eine Minute), die sich unterwegs abbrechen lässt. Freigeschaltet bis in 30 Tagen.', 'table'),
  ('0d3e0000-0000-4000-8000-0000000000b3', 'vorbereitung', 'Belege erfassen',
   'Noch ohne veröffentlichte Version: wird gerade vorbereitet.', 'folder'),
  ('0d3e0000-0000-4000-8000-0000000000b4', 'nur-macos', 'Fotos sortieren',
   'Gibt es nur für macOS.', 'bolt'),
  ('0d3e0000-0000-4000-8000-0000000000b5', 'neue-app', 'Rechnungen versenden',
   'Braucht eine neuere Version der App (ab 9.0.0).', 'mail'),
  ('0d3e0000-0000-4000-8000-0000000000b6', 'pausiert', 'Lohnlauf',
   'Die Freischaltung ist pausiert.', 'bolt'),
  ('0d3e0000-0000-4000-8000-0000000000b7', 'abgelaufen', 'Inventur',
   'Die Freischaltung ist abgelaufen.', 'table')
on conflict (id) do nothing;

insert into public.grants (id, org_id, automation_id, status, expires_at, config)
values
  ('0d3e0000-0000-4000-8000-0000000000c1', '0d3e0000-0000-4000-8000-000000000001',
   '0d3e0000-0000-4000-8000-0000000000b1', 'active', null, '{"abteilung":"Buchhaltung"}'),
  ('0d3e0000-0000-4000-8000-0000000000c2', '0d3e0000-0000-4000-8000-000000000001',
   '0d3e0000-0000-4000-8000-0000000000b2', 'active', now() + interval '30 days', '{}'),
  ('0d3e0000-0000-4000-8000-0000000000c3', '0d3e0000-0000-4000-8000-000000000001',
   '0d3e0000-0000-4000-8000-0000000000b3', 'active', null, '{}'),
  ('0d3e0000-0000-4000-8000-0000000000c4', '0d3e0000-0000-4000-8000-000000000001',
   '0d3e0000-0000-4000-8000-0000000000b4', 'active', null, '{}'),
  ('0d3e0000-0000-4000-8000-0000000000c5', '0d3e0000-0000-4000-8000-000000000001',
   '0d3e0000-0000-4000-8000-0000000000b5', 'active', null, '{}'),
  ('0d3e0000-0000-4000-8000-0000000000c6', '0d3e0000-0000-4000-8000-000000000001',
   '0d3e0000-0000-4000-8000-0000000000b6', 'paused', null, '{}'),
  ('0d3e0000-0000-4000-8000-0000000000c7', '0d3e0000-0000-4000-8000-000000000001',
   '0d3e0000-0000-4000-8000-0000000000b7', 'active', now() - interval '1 day', '{}')
on conflict (id) do nothing;

commit;
