#!/bin/sh
# in_private_world.sh COMMAND [ARGUMENTS...]: runs the self-update window test in a world of its own:
# a private network namespace with only loopback up (the backend's fixed port 54321 and the
# inspector's port are the test's own), a scratch home, a D-Bus session and a virtual display.
set -eu
if [ "${LARKSPIRE_PRIVATE_WORLD:-}" != inside ]; then
  export LARKSPIRE_PRIVATE_WORLD=inside
  exec unshare --net -- sh "$0" "$@"
fi
ip link set lo up
root=$(mktemp -d "${TMPDIR:-/tmp}/larkspire-world-XXXXXX")
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- xvfb-run -a "$@"
