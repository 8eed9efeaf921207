#!/usr/bin/env bash
# Start-up of the desktop app beside its floor, the plainest GTK + WebKitGTK
# window loading a static page as large as the first screen's files, the two
# taking turns in one loop. Each run is timed from just before exec to the
# first frame drawn after the page loaded; memory (host and web process) is
# read a second later. Compositing as users have it, unless
# QV_BENCH_NO_COMPOSITING=1. Needs an X display:
#   xvfb-run -a dbus-run-session -- bench/startup/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target quorvane startup_floor_window >/dev/null
exec python3 bench/startup/startup.py "${1:-10}"
