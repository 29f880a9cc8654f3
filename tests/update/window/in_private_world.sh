#!/bin/sh
# in_private_world.sh COMMAND [ARGUMENTS...]: runs the self-update window test in a world of its own:
# a private network namespace with only loopback up (the backend's fixed port 54321 and the
# inspector's port are the test's own) at the pace of a 100 Mbit/s line, so that a download takes
# long enough for its progress to show, a scratch home, a virtual display and a D-Bus session with
# gnome-keyring unlocked as its Secret Service (the signed-in session is kept there).
set -eu
if [ "${LARKSPIRE_PRIVATE_WORLD:-}" != inside ]; then
  export LARKSPIRE_PRIVATE_WORLD=inside
  exec unshare --net -- sh "$0" "$@"
fi
ip link set lo up
tc qdisc add dev lo root tbf rate 100mbit burst 256kb latency 200ms
root=$(mktemp -d "${TMPDIR:-/tmp}/larkspire-world-XXXXXX")
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
# gnome-keyring creates and unlocks its login keyring for a non-empty password.
dbus-run-session -- sh -c '
  printf "test\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
    { echo "gnome-keyring-daemon did not start" >&2; exit 1; }
  exec xvfb-run -a "$@"' sh "$@"
