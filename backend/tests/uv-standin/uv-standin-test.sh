#!/usr/bin/env bash
# The uv stand-in of scripts/run.sh with the program's exact arguments: a project without
# dependencies gets a working .venv; one with dependencies, or any other command, is refused with
# a message on standard error and no environment.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
uv=$root/scripts/uv-standin/uv
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cp -r "$root/backend/seed/automations/demo-bericht" "$scratch/ohne"
"$uv" sync --frozen --no-dev --project "$scratch/ohne" || fail "a project without dependencies was refused"
[[ $("$scratch/ohne/.venv/bin/python" -c 'import sys; print(sys.prefix)') == "$scratch/ohne/.venv" ]] ||
  fail "the environment's interpreter does not run inside .venv"

mkdir "$scratch/mit"
printf '[project]\nname = "mit"\nversion = "1.0.0"\ndependencies = ["requests>=2"]\n' >"$scratch/mit/pyproject.toml"
if "$uv" sync --frozen --no-dev --project "$scratch/mit" 2>"$scratch/error"; then fail "dependencies were accepted"; fi
grep -q 'requests>=2' "$scratch/error" || fail "the refusal does not name the dependency: $(cat "$scratch/error")"
[[ ! -e $scratch/mit/.venv ]] || fail "a refused project got an environment"

# A lock that names other packages is refused too, even when pyproject.toml lists none.
cp -r "$root/backend/seed/automations/demo-bericht" "$scratch/gesperrt"
printf '\n[[package]]\nname = "numpy"\nversion = "2.0.0"\n' >>"$scratch/gesperrt/uv.lock"
if "$uv" sync --frozen --no-dev --project "$scratch/gesperrt" 2>/dev/null; then fail "a locked dependency was accepted"; fi

for command in "pip install x" "sync --project $scratch/ohne" "sync --frozen --no-dev" "run main.py"; do
  # shellcheck disable=SC2086
  if "$uv" $command 2>"$scratch/error"; then fail "uv $command was accepted"; fi
  grep -q 'implements only' "$scratch/error" || fail "uv $command: no clear message"
done
echo "uv stand-in: all cases passed"
