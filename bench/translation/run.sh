#!/usr/bin/env bash
# Whole-process benchmark of transcript translation: a 10-hour transcript
# (20,000 segment lines, two speakers, a header) through the host command
# translate_transcript (the translate program over apertium, filed and
# recorded like in the app) against its floor, one plain `apertium eng-spa`
# run over the same segment texts. Prints the median wall time of each and
# their ratio.
#
# Usage: bench/translation/run.sh [build-dir]   (needs apertium-eng-spa and
#        a build: ninja -C build qv-invoke qv_program_translate)
#        LINES=20000 RUNS=3 by default.
set -euo pipefail
build=$(realpath "${1:-build}")
invoke=$build/qv-invoke
for f in "$invoke" "$build/resources/brevin/translate" /usr/bin/time /usr/bin/apertium \
  /usr/share/apertium/modes/eng-spa.mode; do
  [ -e "$f" ] || { echo "missing $f" >&2; exit 1; }
done
lines=${LINES:-20000}
runs=${RUNS:-3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
item=$work/appdata/transcripts/bench/personal/Transcriptions/1700000000000
mkdir -p "$item"
echo '{"transcription_id":"1700000000000"}' >"$item/metadata.json"

# One segment every 1.8 s makes ten hours; the sentences vary so apertium
# sees ordinary running text rather than one line repeated.
python3 - "$lines" "$item/transcript.txt" "$work/plain.txt" <<'PY'
import random, sys
count, transcript, plain = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rng = random.Random(7)
subjects = ["The cat", "My brother", "The new manager", "Our team", "She", "The small dog", "Everyone here", "The city"]
verbs = ["is looking at", "wants to buy", "has finished", "will visit", "talks about", "remembers", "needs", "likes"]
objects = ["the red house", "a long report", "the old bridge", "two tickets", "the next meeting", "his friends",
           "the quiet garden", "a better plan"]
tails = [".", " before Monday.", " every morning.", " with great care.", " again.", " in the summer."]
def sentence():
    return f"{rng.choice(subjects)} {rng.choice(verbs)} {rng.choice(objects)}{rng.choice(tails)}"
with open(transcript, "w") as t, open(plain, "w") as p:
    t.write("Audio File: meeting.wav\nLanguage: en\nDuration: 10:00:00\n")
    t.write(f"Segments: {count}\nSpeaker Detection: Enabled (2 speakers)\n" + "=" * 60 + "\n\n")
    for i in range(count):
        text = " ".join(sentence() for _ in range(rng.randint(1, 3)))
        s = int(i * 1.8)
        t.write(f"SPEAKER_{i % 2 + 1} [{s // 3600:02}:{s // 60 % 60:02}:{s % 60:02}]: {text}\n\n")
        p.write(text + "\n\n")
PY

args=$(printf '{"transcriptPath":"%s","transcriptionId":"1700000000000","fromCode":"en","toCode":"es","toName":"Spanish"}' \
  "$item/transcript.txt")

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
# One timed run of a command, its wall time appended to a file.
timed() {
  local out=$1; shift
  /usr/bin/time -f '%e' -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" ||
    { cat "$work/stderr.txt" >&2; exit 1; }
  cat "$work/time.txt" >>"$out"
}

# The two alternate, so a machine that gets busier or quieter meanwhile
# weighs on both alike.
: >"$work/command.txt"
: >"$work/floor.txt"
for _ in $(seq "$runs"); do
  timed "$work/command.txt" env APP_DATA_DIR="$work/appdata" "$invoke" --user bench translate_transcript "$args"
  grep -q '"success":true' "$work/stdout.txt" || { cat "$work/stdout.txt" >&2; exit 1; }
  timed "$work/floor.txt" apertium eng-spa "$work/plain.txt" "$work/plain-es.txt"
done

command=$(median <"$work/command.txt")
floor=$(median <"$work/floor.txt")
printf '%-34s %10s\n' "case ($lines segment lines)" "median_s"
printf '%-34s %10.2f\n' "translate_transcript" "$command"
printf '%-34s %10.2f\n' "floor: apertium eng-spa" "$floor"
printf '%-34s %10.3f\n' "ratio" "$(awk "BEGIN{print $command / $floor}")"
printf '%-34s %10.3f\n' "ratio, median of paired runs" \
  "$(paste "$work/command.txt" "$work/floor.txt" | awk '{print $1 / $2}' | median)"
