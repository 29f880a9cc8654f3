#!/usr/bin/env bash
# Seeds a migrated local database with the demo data and publishes the demo packages, signed with
# the given package-signing key (development: tests/fixtures/package-signing-test-key.pem).
#   seed.sh --backend BIN --database URL --storage DIR --key KEY_FILE
# BIN is the built larkspire-backend; its `publish` command zips, signs, uploads and inserts each
# version of packages.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

while (($#)); do
  case $1 in
    --backend) backend=$2 ;;
    --database) database=$2 ;;
    --storage) storage=$2 ;;
    --key) key=$2 ;;
    *) echo "usage: $0 --backend BIN --database URL --storage DIR --key KEY_FILE" >&2; exit 2 ;;
  esac
  shift 2
done
: "${backend:?--backend missing}" "${database:?--database missing}" "${storage:?--storage missing}" "${key:?--key missing}"

psql --no-psqlrc --quiet --set ON_ERROR_STOP=1 --dbname "$database" --file "$here/demo.sql"

grep -v '^[[:space:]]*\(#\|$\)' "$here/packages.txt" | while read -r slug version folder manifest; do
  "$backend" admin --database "$database" --storage "$storage" \
    publish --key "$key" --manifest "$here/manifests/$manifest" "$slug" "$version" "$here/automations/$folder"
done
