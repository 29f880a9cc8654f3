#!/usr/bin/env bash
# Packages one Linux release: the archive, its minisign signature and the feed `latest.json`.
#
#   bash scripts/package.sh --build DIR --out DIR --secret-key FILE --base-url URL
#                           [--program FILE] [--uv FILE] [--notes TEXT]
#
# --build       a configured and built build folder; the version is the one it was configured with
# --out         where the three files go (made if missing)
# --secret-key  the minisign secret key that signs updates (its public key is the build's
#               LARKSPIRE_UPDATE_PUBLIC_KEY); minisign asks for its password when it has one
# --base-url    the address under which the archive will be published (the feed names
#               BASE-URL/ARCHIVE-NAME)
# --program     the program to ship (default: BUILD/src/larkspire); the supervisor of the processes
#               it starts, `larkspire-supervisor`, and the web process's channel extension,
#               `larkspire-web-extension/`, are taken from beside it
# --uv          the `uv` executable to ship beside the program (default: binaries/uv when present)
# --notes       the release notes of the feed
#
# docs/updates.md tells the whole release procedure and the feed's fields.
set -euo pipefail
cd "$(dirname "$0")/.."

build="" out="" secret_key="" base_url="" program="" uv="" notes=""
while (($#)); do
  case "$1" in
    --build) build="$2" ;;
    --out) out="$2" ;;
    --secret-key) secret_key="$2" ;;
    --base-url) base_url="${2%/}" ;;
    --program) program="$2" ;;
    --uv) uv="$2" ;;
    --notes) notes="$2" ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
for required in build out secret_key base_url; do
  [[ -n "${!required}" ]] || { echo "package.sh: --${required//_/-} is required" >&2; exit 2; }
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package.sh: no version in $build/CMakeCache.txt" >&2; exit 1; }
program="${program:-$build/src/larkspire}"
[[ -x "$program" ]] || { echo "package.sh: no program at $program" >&2; exit 1; }
supervisor="$(dirname "$program")/larkspire-supervisor"
[[ -x "$supervisor" ]] || { echo "package.sh: no larkspire-supervisor beside $program" >&2; exit 1; }
extension="$(dirname "$program")/larkspire-web-extension/larkspire-channel-feed.so"
[[ -f "$extension" ]] || { echo "package.sh: no larkspire-web-extension beside $program" >&2; exit 1; }
if [[ -z "$uv" && -x binaries/uv ]]; then uv=binaries/uv; fi

platform=linux-x86_64
name="larkspire-$version-$platform.tar.gz"
mkdir -p "$out"
out=$(cd "$out" && pwd)
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

# One top folder "larkspire": unpacked into ~/.local/opt it is the installation an update replaces.
top="$staging/larkspire"
mkdir -p "$top/icons" "$top/larkspire-web-extension"
install -m 0755 "$program" "$top/larkspire"
install -m 0755 "$supervisor" "$top/larkspire-supervisor"
# Its folder holds this one library: the web process loads every library it finds there.
install -m 0644 "$extension" "$top/larkspire-web-extension/larkspire-channel-feed.so"
[[ -z "$uv" ]] || install -m 0755 "$uv" "$top/uv"
install -m 0644 configuration/icons/window-icon.png "$top/icons/larkspire.png"
# The release marker: the self-update service replaces only a folder that has one.
printf '%s\n' "$version" >"$top/release"
cat >"$top/larkspire.desktop" <<'DESKTOP'
[Desktop Entry]
Type=Application
Name=Larkspire
Comment=Larkspire von Ostrel Forge
Exec=larkspire
Icon=larkspire
Categories=Utility;
Terminal=false
DESKTOP
cat >"$top/register-desktop-entry.sh" <<'REGISTER'
#!/bin/sh
# Adds Larkspire to this user's application menu, pointing at this folder (no root needed).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
sed -e "s|^Exec=.*|Exec=$here/larkspire|" -e "s|^Icon=.*|Icon=$here/icons/larkspire.png|" \
  "$here/larkspire.desktop" >"$applications/larkspire.desktop"
REGISTER
chmod 0755 "$top/register-desktop-entry.sh"

tar --owner=0 --group=0 --numeric-owner -czf "$out/$name" -C "$staging" larkspire
rm -f "$out/$name.minisig"
minisign -S -s "$secret_key" -m "$out/$name" -x "$out/$name.minisig" -t "larkspire $version $platform"

python3 - "$out/latest.json" "$version" "$notes" "$platform" "$base_url/$name" "$out/$name.minisig" <<'FEED'
import base64, datetime, json, sys
path, version, notes, platform, url, signature_file = sys.argv[1:]
feed = {
    "version": version,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "notes": notes,
    "platforms": {
        platform: {"url": url, "signature": base64.b64encode(open(signature_file, "rb").read()).decode()},
    },
}
with open(path, "w") as out:
    json.dump(feed, out, indent=2)
    out.write("\n")
FEED
echo "$out/$name"
echo "$out/$name.minisig"
echo "$out/latest.json"
