#!/usr/bin/env bash
# Whole-process benchmark of the speech program `main` on a 60 s file with
# the scripted tiny model: real-time factor (wall time / audio length) and
# peak resident memory, per input kind and speaker mode. The tiny model makes
# recognition nearly free, so the figures are FFmpeg decoding plus the
# program's own pipeline (mel, engine windows, speaker features, writing).
#
# Usage: bench/speech/run.sh [build-dir]   (needs a build with the engines:
#        ninja -C build qv_program_main tiny_model_gen)
set -euo pipefail
build=$(realpath "${1:-build}")
main=$build/resources/brevin/main
gen=$build/tests/tiny_model_gen
for f in "$main" "$gen" /usr/bin/time; do [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }; done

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
