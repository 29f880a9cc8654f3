-- A run record holds only what the program sends: a run's outcome and the one way it starts.
-- The hosted table may already hold rows from before these checks; they are left as they are (not
-- valid), every new row is checked, and each check is validated where no old row breaks it.
alter table public.runs
  add constraint runs_status_check check (status in ('success', 'failed', 'cancelled', 'error')) not valid,
  add constraint runs_trigger_check check (trigger = 'manual') not valid;

do $$
declare
  name text;
begin
  foreach name in array array['runs_status_check', 'runs_trigger_check'] loop
    begin
      execute format('alter table public.runs validate constraint %I', name);
    exception when check_violation then
      raise warning '%: public.runs holds older rows that break it; new rows are checked, and after removing those rows: alter table public.runs validate constraint %', name, name;
    end;
  end loop;
end
$$;
