#!/usr/bin/env bash
# Whole-process benchmark of the speech program `main` on a 60 s file with
# the scripted tiny model: real-time factor (wall time / audio length) and
# peak resident memory, per input kind and speaker mode. The tiny model makes
# recognition nearly free, so the figures are FFmpeg decoding plus the
# program's own pipeline (mel, engine windows, speaker features, writing).
#
# The first row sets `main` on the WAV file beside its floor, whisper.cpp's
# own command-line tool (built from the package's example sources) on the
# same file, model, thread count and greedy decoding, run alternately; it
# prints their ratio.
#
# `main` reads a PCM WAV in its own process (FFmpeg's resampler, no FFmpeg
# child); the second line shows what the FFmpeg child it used to start cost
# on its own. QV_BENCH_BASELINE=<an older main binary> runs that binary in
# the same loop too, for an A/B.
#
# Usage: bench/speech/run.sh [build-dir]   (needs a build with the engines:
#        ninja -C build qv_program_main tiny_model_gen whisper_cli_floor)
set -euo pipefail
build=$(realpath "${1:-build}")
main=$build/resources/brevin/main
gen=$build/tests/tiny_model_gen
cli=$build/bench/whisper_cli_floor
for f in "$main" "$gen" "$cli" /usr/bin/time; do [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/models/base"

# Ten 3 s segments fill each 30 s window, so a 60 s file runs two full windows.
python3 - "$work/script.json" <<'PY'
import json, sys
segs = [{"start": 3.0 * i, "end": 3.0 * i + 3.0,
         "words": [[" word%d" % (2 * i), 3.0 * i], [" word%d." % (2 * i + 1), 3.0 * i + 1.5]]} for i in range(10)]
json.dump({"language": "en", "segments": segs}, open(sys.argv[1], "w"))
PY
"$gen" "$work/models/base/ggml-base.bin" "$work/script.json"

ffmpeg -v error -f lavfi -i "sine=frequency=220:sample_rate=44100:duration=60" -ac 2 "$work/tone60.wav"
ffmpeg -v error -f lavfi -i "testsrc=size=320x240:rate=25:duration=60" -f lavfi -i "sine=frequency=220:duration=60" \
  -shortest -c:v libx264 -preset ultrafast -c:a aac "$work/clip60.mp4"

runs=${RUNS:-3}
threads=$(nproc)
[ "$threads" -gt 8 ] && threads=8
export QV_ENGINE_THREADS=$threads
# main and the floor in turn, so both see the same machine load.
python3 - "$main" "$cli" "$work" "$threads" "$(( runs * 3 ))" "${QV_BENCH_BASELINE:-}" <<'PY'
import statistics, subprocess, sys, time, os
main, cli, work, threads, runs, baseline = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]
env = dict(os.environ, MODELS_DIR=work + "/models")
def timed(argv):
    t = time.perf_counter()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
# What an FFmpeg decoding child costs on its own (main still starts one for
# other inputs): FFmpeg turning the file into 16 kHz mono samples as main
# would ask, and FFmpeg only starting (loading its libraries) and printing
# its version.
decode = ["ffmpeg", "-nostdin", "-v", "error", "-filter_threads", "1", "-i", "file:" + work + "/tone60.wav",
          "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", "-"]
ours, floor, decoding, starting, older = [], [], [], [], []
for _ in range(runs):
    ours.append(timed([main, work + "/tone60.wav", work + "/out", "--no-diarization"]))
    if baseline:
        older.append(timed([baseline, work + "/tone60.wav", work + "/out", "--no-diarization"]))
    floor.append(timed([cli, "-m", work + "/models/base/ggml-base.bin", "-f", work + "/tone60.wav", "-t", threads, "-np", "-bs", "1"]))
    decoding.append(timed(decode))
    starting.append(timed(["ffmpeg", "-version"]))
m, f = statistics.median(ours), statistics.median(floor)
print(f"main on tone60.wav (read in-process) {m:.3f} s, whisper.cpp's own tool {f:.3f} s, ratio {m / f:.2f} (median of {runs}, {threads} threads)")
print(f"  FFmpeg decoding tone60.wav alone {statistics.median(decoding):.3f} s, of which starting FFmpeg "
      f"{statistics.median(starting):.3f} s; load average {os.getloadavg()[0]:.1f}")
if baseline:
    b = statistics.median(older)
    print(f"  baseline {baseline} {b:.3f} s, ratio {b / f:.2f}; main / baseline {m / b:.2f}")
PY
printf '%-10s %-22s %8s %8s %10s\n' input mode wall_s rtf peak_rss_MB
bench() {
  local input=$1 label=$2; shift 2
  local best=""
  local rss=0
  for _ in $(seq "$runs"); do
    MODELS_DIR=$work/models /usr/bin/time -f '%e %M' -o "$work/time.txt" \
      "$main" "$work/$input" "$work/out" "$@" >/dev/null
    read -r wall kb <"$work/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; fi
    [ "$kb" -gt "$rss" ] && rss=$kb
  done
  printf '%-10s %-22s %8.2f %8.4f %10.1f\n' "$input" "$label" "$best" "$(awk "BEGIN{print $best/60}")" \
    "$(awk "BEGIN{print $rss/1024}")"
}
bench tone60.wav "no speakers" --no-diarization
bench tone60.wav "speakers (fast)" --diarization-mode fast
bench tone60.wav "speakers (accurate)" --diarization-mode accurate
bench clip60.mp4 "no speakers" --no-diarization
bench clip60.mp4 "subtitles" --subtitle-mode --no-diarization
