-- Access-check helpers live in a schema the REST layer does not expose. Policies run as the
-- caller, so the client roles may use the schema and call what is granted to them, nothing else.
create schema private;
revoke all on schema private from public;
grant usage on schema private to authenticated, service_role;
alter default privileges in schema private revoke execute on functions from public;
