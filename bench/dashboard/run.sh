#!/usr/bin/env bash
# Dashboard interactive, the real app beside a static copy of its dashboard,
# with an empty library and with ITEMS items (bench/window/dashboard.mjs). The
# app finds an unlocked keyring, as on a user's desktop. Needs an X display:
#   xvfb-run -a dbus-run-session -- bench/dashboard/run.sh [ITEMS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target quorvane dashboard_floor_window >/dev/null
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
eval "$(printf '\n' | XDG_DATA_HOME=$keyring_home gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
eval "$(XDG_DATA_HOME=$keyring_home gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
for _ in $(seq 600); do
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q '/collection/' && break
  sleep 0.1
done
node bench/window/dashboard.mjs "$@"
