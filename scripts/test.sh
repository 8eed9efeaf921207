#!/usr/bin/env bash
# Setup, build, then every test suite inside a private X server and D-Bus
# session with an unlocked keyring. Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh || { echo "0 passed, 1 failed"; exit 1; }
rm -rf build/test-results && mkdir -p build/test-results
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash scripts/test-suites.sh
status=$?
python3 scripts/test-summary.py build/test-results || status=1
exit $status
