#!/usr/bin/env bash
# Usage: tinyproxy.sh start|stop FOLDER
# Debian's tinyproxy on 127.0.0.1 for the Windows tests of the system's proxy settings, which
# cannot start a Linux program themselves: `start` leaves it running, its port in FOLDER/port and
# its log in FOLDER/tinyproxy.log; `stop` ends it.
set -euo pipefail
action=${1:?usage: tinyproxy.sh start|stop FOLDER}
folder=${2:?usage: tinyproxy.sh start|stop FOLDER}

stop() {
  if [[ -s $folder/pid ]]; then
    kill "$(cat "$folder/pid")" 2>/dev/null || true
    rm -f "$folder/pid"
  fi
}

case $action in
  stop)
    stop
    ;;
  start)
    stop
    mkdir -p "$folder"
    rm -f "$folder/port" "$folder/tinyproxy.log"
    # A port that was free a moment ago; the proxy binds it right after.
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$folder/tinyproxy.conf" <<CONF
Port $port
Listen 127.0.0.1
Allow 127.0.0.1
Timeout 30
MaxClients 20
LogLevel Info
LogFile "$folder/tinyproxy.log"
DisableViaHeader Yes
CONF
    command -v tinyproxy >/dev/null || { echo "tinyproxy (Debian package tinyproxy-bin) is not installed" >&2; exit 1; }
    # In the foreground of a process of its own, with no descriptor of ctest's left open.
    setsid tinyproxy -d -c "$folder/tinyproxy.conf" </dev/null >/dev/null 2>&1 &
    echo $! >"$folder/pid"
    for ((waited = 0; waited < 100; ++waited)); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "$port" >"$folder/port"
        echo "tinyproxy listens on 127.0.0.1:$port"
        exit 0
      fi
      sleep 0.1
    done
    echo "tinyproxy did not listen on 127.0.0.1:$port within 10 s" >&2
    stop
    exit 1
    ;;
  *)
    echo "usage: tinyproxy.sh start|stop FOLDER" >&2
    exit 2
    ;;
esac
