#!/usr/bin/env bash
# Start-up figures of the desktop app: time from exec to the first frame the
# window draws after the front end has loaded, and peak memory, over RUNS runs.
# Needs an X display (run under xvfb-run -a dbus-run-session).
#   bench/startup/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-10}
app=build/quorvane
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export APP_DATA_DIR=$tmp/data WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 QV_BENCH_FIRST_PAINT=1
"$app" 2>/dev/null || true  # warm-up: creates the web-view data folders and fills caches
for i in $(seq "$runs"); do
  /usr/bin/time -f "rss-kb %M" "$app" 2>&1 | grep -E '^(first-paint-ms|rss-kb) ' | tr '\n' ' '
  echo
done | python3 -c '
import statistics, sys
values = {}
for line in sys.stdin:
    words = line.split()
    for key, value in zip(words[::2], words[1::2]):
        values.setdefault(key, []).append(float(value))
for key, v in sorted(values.items()):
    print(f"{key:15} median {statistics.median(v):9.1f}  min {min(v):9.1f}  max {max(v):9.1f}  (n={len(v)})")
'
echo "rss-kb is the largest single process of the run (the host or its web process)."
