#!/usr/bin/env bash
# Runs inside xvfb-run + dbus-run-session (see test.sh). Each suite writes a
# JUnit report into build/test-results; one failing suite does not stop the rest.
set -uo pipefail
cd "$(dirname "$0")/.."
results=$PWD/build/test-results
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export NO_AT_BRIDGE=1

# An unlocked login keyring for the Secret Service tests.
export XDG_DATA_HOME=$(mktemp -d) XDG_STATE_HOME=$(mktemp -d) XDG_CONFIG_HOME=$(mktemp -d)
eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL

# The daemon answers before it owns its bus name when the machine is busy. A client
# that asks sooner makes D-Bus start another daemon over the real home's keyrings,
# which has no login collection: its first store waits on a prompt nobody answers.
# Ready means our daemon owns the name and the default collection exists.
keyring_ready() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1 &&
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q '/collection/'
}

status=0
deadline=$((SECONDS + 60))
until keyring_ready; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "the keyring did not come up on the session bus within 60 s" >&2
    status=1
    break
  fi
  sleep 0.1
done

run_suite() {
  local name=$1; shift
  echo "== $name"
  "$@" || status=1
}

run_suite "C++ suites" ctest --test-dir build --output-on-failure --output-junit "$results/ctest.xml" -j "$(nproc)" --timeout 300
run_suite "fuzz targets (bounded runs)" fuzz/run.sh "$results"
run_suite "front-end suites" bash -c "cd web && npx vitest run --reporter=default --reporter=junit --outputFile.junit='$results/vitest.xml'"
if [ -d tests/e2e ] && ls tests/e2e/*.test.mjs >/dev/null 2>&1; then
  run_suite "end-to-end suites" node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$results/e2e.xml" tests/e2e/*.test.mjs
fi
exit $status
