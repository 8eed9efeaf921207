#!/usr/bin/env bash
# Whole-process benchmark of the recorder `dictation` listening to a real
# (private) PulseAudio microphone while three spoken sentences with pauses
# are played to it, with a model of the base model's sizes and random
# weights (tiny_model_gen --random-base), so recognition costs what it costs
# with the real model.
#
#   latency: from the end of each sentence to its final "TEXT:" line
#            (target: within 1.5 s); floor: the plainest way to the same
#            text, the pause detection (0.6 s) then one recognition of the
#            sentence over the engine's whole 30 s window (bench_dictation_floor,
#            model already loaded, as many threads as the recorder's final pass).
#   CPU:     the recorder's own CPU time over the listening (the sentences
#            with their pauses, and until the last line is closed), in cores
#            (target: below one); floor: parec recording the same microphone
#            for as long, which only captures.
#
# Usage: bench/dictation/run.sh [build-dir]   (RUNS=5 by default; needs the
#        engines: ninja -C build qv_program_dictation bench_dictation_floor tiny_model_gen)
set -euo pipefail
build=$(realpath "${1:-build}")
root=$(cd "$(dirname "$0")/../.." && pwd)
dictation=$build/resources/brevin/dictation
floor=$build/bench/bench_dictation_floor
gen=$build/tests/tiny_model_gen
for f in "$dictation" "$floor" "$gen"; do [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }; done
for tool in paplay parec espeak-ng ffmpeg ffprobe python3 pulseaudio; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/models/base"
"$gen" --random-base "$work/models/base/ggml-base.bin"

# Three sentences, trimmed to the speech so each piece ends where its words
# end, with 2 s of silence after each; a second of silence first, while the
# sound server's playback settles to its running latency.
sentences=("the meeting starts at nine tomorrow morning" "please bring the quarterly report with you"
           "we will discuss the budget for next year")
ffmpeg -v error -y -f lavfi -t 1 -i anullsrc=r=16000:cl=mono "$work/lead.wav"
pieces=("$work/lead.wav")
for i in 0 1 2; do
  espeak-ng -w "$work/raw$i.wav" "${sentences[$i]}"
  ffmpeg -v error -y -i "$work/raw$i.wav" -af \
    "silenceremove=start_periods=1:start_threshold=-45dB,areverse,silenceremove=start_periods=1:start_threshold=-45dB,areverse" \
    -ar 16000 -ac 1 "$work/piece$i.wav"
  ffmpeg -v error -y -f lavfi -t 2 -i anullsrc=r=16000:cl=mono "$work/gap$i.wav"
  pieces+=("$work/piece$i.wav" "$work/gap$i.wav")
done
printf "file '%s'\n" "${pieces[@]}" >"$work/list.txt"
ffmpeg -v error -y -f concat -safe 0 -i "$work/list.txt" -c copy "$work/speech.wav"

bash "$root/tools/test-sound-server.sh" "$work/pulse" 2>/dev/null &
server=$!
export PULSE_SERVER=unix:$work/pulse/run/pulse/native
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

MODELS_DIR=$work/models python3 - "$dictation" "$floor" "$work" "${RUNS:-5}" <<'PY'
import json, os, signal, statistics, subprocess, sys, threading, time

dictation, floor, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
tick = os.sysconf('SC_CLK_TCK')
pause = 0.6

def seconds(path):
    out = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', path],
                         capture_output=True, text=True, check=True).stdout
    return float(out)

# Where each sentence ends in the played file.
ends, at = [], 1.0
for i in range(3):
    at += seconds(f'{work}/piece{i}.wav')
    ends.append(at)
    at += 2.0
speech_seconds = at

def cpu_seconds(pid):
    fields = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

devices = json.loads(subprocess.run([dictation, '--list-devices'], capture_output=True, text=True, check=True).stdout)
mic = next(d['id'] for d in devices if d['name'] == 'Test Microphone')

def session(n):
    wav = f'{work}/session{n}.wav'
    proc = subprocess.Popen([dictation, '--model', 'base', '--output-audio', wav, '--device', str(mic)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    lines = []
    listening = threading.Event()
    done = threading.Event()
    def read():
        for line in proc.stdout:
            lines.append((time.monotonic(), line.rstrip('\n')))
            if line.startswith('STATUS:listening'):
                listening.set()
            if sum(1 for _, l in lines if l == 'LINE_BREAK') >= len(ends):
                done.set()
    reader = threading.Thread(target=read)
    reader.start()
    listening.wait(30)
    cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
    player = subprocess.Popen(['paplay', '-d', 'speaker', f'{work}/speech.wav'])
    # Listening lasts while the sentences and their pauses play, and until
    # the last line is closed.
    done.wait(speech_seconds + 30)
    player.wait()
    cpu1, t1 = cpu_seconds(proc.pid), time.monotonic()
    proc.send_signal(signal.SIGTERM)
    proc.wait()
    reader.join()
    # The final text of a line is the TEXT line just before its LINE_BREAK.
    finals = [lines[i - 1][0] for i, (_, l) in enumerate(lines) if l == 'LINE_BREAK' and i > 0]
    latencies = [f - (t0 + e) for f, e in zip(finals, ends)]
    return latencies, (cpu1 - cpu0) / (t1 - t0)

def floor_latencies():
    # As many threads as the recorder's final pass.
    env = dict(os.environ, QV_ENGINE_THREADS='4')
    out = subprocess.run([floor, f'{work}/models/base/ggml-base.bin'] + [f'{work}/piece{i}.wav' for i in range(3)],
                         capture_output=True, text=True, check=True, env=env).stdout
    return [pause + float(line) for line in out.split()]

def floor_cpu():
    proc = subprocess.Popen(['parec', '-d', 'testmic', '--rate=16000', '--channels=1', '--format=s16le',
                             f'{work}/floor.raw'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
    subprocess.Popen(['paplay', '-d', 'speaker', f'{work}/speech.wav']).wait()
    cpu1, t1 = cpu_seconds(proc.pid), time.monotonic()
    proc.terminate()
    proc.wait()
    return (cpu1 - cpu0) / (t1 - t0)

all_latencies, cores, floors, floor_cores = [], [], [], []
for n in range(runs):
    latencies, used = session(n)
    if len(latencies) != len(ends):
        print(f'run {n}: only {len(latencies)} of {len(ends)} lines were closed', file=sys.stderr)
    all_latencies += latencies
    cores.append(used)
    print(f'run {n}: latencies {[round(x, 3) for x in latencies]}, {used:.2f} cores', file=sys.stderr)
    # The floors vary less; two rounds of them are enough.
    if n < 2:
        floors += floor_latencies()
        floor_cores.append(floor_cpu())

med = statistics.median
print(f'{"measure":<34} {"recorder":>9} {"floor":>9} {"ratio":>7}')
print(f'{"final text after the pause, s":<34} {med(all_latencies):9.3f} {med(floors):9.3f} {med(all_latencies) / med(floors):7.2f}')
print(f'{"  slowest line, s":<34} {max(all_latencies):9.3f} {max(floors):9.3f}')
print(f'{"CPU while listening, cores":<34} {med(cores):9.3f} {med(floor_cores):9.3f} {med(cores) / max(med(floor_cores), 1e-3):7.1f}')
print(f'({runs} runs, {len(all_latencies)} lines; medians)')
PY
