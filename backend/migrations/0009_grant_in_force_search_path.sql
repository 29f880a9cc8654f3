-- Like every other function here, "in force" resolves its names in a fixed search path, whatever
-- the caller's.
alter function private.grant_in_force(text, timestamptz, boolean) set search_path = '';
