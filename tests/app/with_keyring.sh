#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring as its Secret
# Service, so credential tests never touch the user's own keyring. The keyring files go to a
# scratch data folder; gnome-keyring creates its login keyring only for a non-empty password.
set -eu
data_home=$(mktemp -d "${TMPDIR:-/tmp}/larkspire-keyring-XXXXXX")
trap 'rm -rf "$data_home"' EXIT
export XDG_DATA_HOME="$data_home"
dbus-run-session -- sh -c 'printf "test\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
