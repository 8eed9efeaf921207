#!/usr/bin/env bash
# A private PulseAudio server for tests and benchmarks, in the foreground
# until it is killed. Its sink "speaker" (16 kHz mono, nothing audible) is
# heard by the microphone "testmic" ("Test Microphone"): whatever is played
# to the speaker is what that microphone records, and silence when nothing
# plays, always at real-time pace. The default input is "quiet" ("Quiet
# Input"), which only ever hears silence; it is also looped into the
# speaker, so the speaker runs with a short latency even when nothing plays
# instead of in 2 s blocks.
#
# Usage: tools/test-sound-server.sh DIR
# Clients reach it with PULSE_SERVER=unix:DIR/run/pulse/native.
set -euo pipefail
dir=$(realpath "$1")
mkdir -p "$dir/run/pulse" "$dir/home"
chmod 700 "$dir/run" "$dir/run/pulse"
cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/pulse/native
load-module module-null-sink sink_name=speaker rate=16000 channels=1 norewinds=1 sink_properties="device.description='Test Speaker'"
load-module module-null-source source_name=quiet rate=16000 channels=1 description='Quiet Input'
load-module module-loopback source=quiet sink=speaker latency_msec=20 source_dont_move=true sink_dont_move=true
load-module module-remap-source master=speaker.monitor source_name=testmic source_properties="device.description='Test Microphone'"
set-default-sink speaker
set-default-source quiet
PA
export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run
# Off the session bus: a second server there would find its bus name taken
# and quit, and tests run several of these at once.
unset DISPLAY
export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/no-bus
exec pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
  --realtime=no --high-priority=no --log-level=error
