#!/usr/bin/env bash
# Runs one pgTAP file against a fresh private cluster with the platform stand-in and the
# migrations applied. Fails (never skips) when PostgreSQL or pgTAP is missing or does not start.
#   run-pgtap.sh TEST.sql
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cluster=$here/../../scripts/cluster.sh
test_file=$(realpath "$1")

[[ -f /usr/share/postgresql/15/extension/pgtap.control ]] || {
  echo "pgTAP for PostgreSQL 15 is not installed (postgresql-15-pgtap); run scripts/install-deps.sh" >&2
  exit 1
}

dir=$(mktemp -d "${TMPDIR:-/tmp}/larkspire-sql-test.XXXXXX")
cleanup() {
  bash "$cluster" stop "$dir" || true
  rm -rf "$dir"
}
trap cleanup EXIT

bash "$cluster" init "$dir"
bash "$cluster" start "$dir"
bash "$cluster" migrate "$dir" >/dev/null
bash "$cluster" psql "$dir" --quiet --set ON_ERROR_STOP=1 \
  --command 'create extension if not exists pgtap with schema extensions' >/dev/null

# finish(true) raises when a test failed; a plan that was not met only shows in the output, so
# the count of passed tests is checked here as well.
cd "$(dirname "$test_file")"
output=$dir/output.tap
status=0
PGOPTIONS='-c client_min_messages=warning' bash "$cluster" psql "$dir" --quiet --tuples-only \
  --no-align --set ON_ERROR_STOP=1 --file "$test_file" >"$output" 2>&1 || status=$?
grep -v '^$' "$output" || true
planned=$(sed -n 's/^1\.\.\([0-9]\+\)$/\1/p' "$output" | head -n 1)
passed=$(grep -c '^ok ' "$output" || true)
if ((status != 0)) || [[ -z $planned ]] || ((passed != planned)) || grep -q '^not ok' "$output"; then
  echo "FAILED: $(basename "$test_file"): ${passed} of ${planned:-?} planned tests passed (psql status $status)" >&2
  exit 1
fi
