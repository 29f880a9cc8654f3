#!/bin/sh
# Runs one test (an end-to-end road, the self-update window test) in a world of its own, so such
# tests run side by side and never touch the machine's own state:
#   in_private_world.sh NAME COMMAND [ARGUMENTS...]
# - a private network namespace with only loopback up: the backend's fixed port 54321 and the
#   driver's or inspector's port are private to the test;
# - a private process namespace, whose first process is this script: when it ends, or the process
#   that started it is killed, every process of the world ends with it, PostgreSQL included (which
#   would otherwise leave its parent and outlive a killed test);
# - fresh home and XDG folders in a scratch folder (removed afterwards);
# - a virtual display of its own (its sockets in a private /tmp/.X11-unix, no lock file);
# - a private D-Bus session with gnome-keyring unlocked as its Secret Service.
# A part that cannot start fails the test with its name; nothing here is ever skipped.
set -eu
name=$1
shift

fail() {
  echo "$name: step \"$1\" failed: $2" >&2
  exit 1
}

if [ "${LARKSPIRE_PRIVATE_WORLD:-}" != "inside" ]; then
  export LARKSPIRE_PRIVATE_WORLD=inside
  world="--net --pid --fork --kill-child --mount-proc"
  if [ "$(id -u)" = 0 ]; then
    exec unshare $world -- sh "$0" "$name" "$@" || fail "private world" "unshare $world is not possible here"
  fi
  exec unshare --user --map-current-user $world -- sh "$0" "$name" "$@" ||
    fail "private world" "unshare $world is not possible here"
fi

ip link set lo up || fail "private network" "the loopback interface cannot be brought up"

# The display's sockets and lock file are the world's own. Shared with other worlds, an X server
# takes another world's lock for a stale one (its process number means nothing in this process
# namespace) and replaces that world's socket.
mkdir -p -m 1777 /tmp/.X11-unix 2>/dev/null || true
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix || fail "private display" "a private /tmp/.X11-unix cannot be mounted"

root=$(mktemp -d "${TMPDIR:-/tmp}/larkspire-world-XXXXXX")
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    # A display that ended before its world did explains the failures that follow.
    kill -0 "$xvfb_pid" 2>/dev/null || echo "$name: the virtual display had ended early: $(cat "$root/xvfb.log")" >&2
    kill "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

export LARKSPIRE_WORLD_ROOT="$root"
export HOME="$root/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$root/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$HOME/Documents"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK LC_ALL LANGUAGE
# One clock and one locale on every machine: dates show and are typed the same everywhere.
export TZ=UTC LANG=C.UTF-8

# The desktop's settings as a person has them; the file chooser opens in the current folder
# instead of the (empty) recent files.
export GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n" >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"

# Several displays starting at once may fail to compile their keymap; such a start is tried again.
for _ in 1 2 3; do
  exec 3>"$root/display"
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -nolock >"$root/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do
    [ -s "$root/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$root/display" ] && break
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
  sleep 0.5
done
[ -s "$root/display" ] || fail "virtual display" "Xvfb did not start: $(cat "$root/xvfb.log")"
DISPLAY=":$(cat "$root/display")"
export DISPLAY

command -v dbus-run-session >/dev/null || fail "D-Bus session" "dbus-run-session is not installed"
command -v gnome-keyring-daemon >/dev/null || fail "keyring" "gnome-keyring-daemon is not installed"
# gnome-keyring creates and unlocks its login keyring for a non-empty password.
dbus-run-session -- sh -c '
  printf "test\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
    { echo "$0: step \"keyring\" failed: gnome-keyring-daemon did not start" >&2; exit 1; }
  exec "$@"' "$name" "$@"
