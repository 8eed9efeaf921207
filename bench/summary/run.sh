#!/usr/bin/env bash
# Whole-process benchmark of the summary program `summarize` on a one-hour
# transcript (about 9,000 words) with a random model of Qwen2.5-1.5B-Instruct's
# tensor shapes in its Q4_K_M mix: wall time, prompt and generated tokens per
# second. The floor replays the very same decode steps (the run's trace)
# through a bare loop over the llama library; the ratio is summarize's wall
# time over the floor's. A random model writes every section to its token
# limit, so the figures are an upper bound for the real model's output.
#
# Usage: bench/summary/run.sh [build-dir]   (needs a build with the engines:
#        ninja -C build qv_program_summarize tiny_llm_gen bench_summary_floor)
# RUNS (default 3) runs each; THREADS (default: the program's own choice);
# WORDS (default 9000) the transcript's length.
set -euo pipefail
build=$(realpath "${1:-build}")
summarize=$build/resources/brevin/summarize
gen=$build/tests/tiny_llm_gen
floor=$build/bench/bench_summary_floor
for f in "$summarize" "$gen" "$floor" /usr/bin/time; do [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A vocabulary of made-up words and a meeting of 9,000 of them in speaker
# turns over an hour, the same every time.
python3 - "$work/words.txt" "$work/transcript.txt" "${WORDS:-9000}" <<'PY'
import random, sys
rng = random.Random(7)
syllables = [c + v for c in "bcdfghklmnprstvwz" for v in "aeiou"] + ["str", "pl", "tr", "ch", "sh"]
words = set()
while len(words) < 1500:
    words.add("".join(rng.choice(syllables) for _ in range(rng.choice([1, 2, 2, 3]))))
words = sorted(words)
open(sys.argv[1], "w").write("\n".join(words + ["speaker"]) + "\n")
lines = ["Audio File: planning-meeting.wav", "Language: en", "Duration: 01:00:00", "Segments: 600",
         "Speaker Detection: Enabled (3 speakers)", "=" * 60, ""]
count, second = 0, 0
while count < int(sys.argv[3]):
    n = rng.randint(8, 22)
    sentence = " ".join(rng.choice(words) for _ in range(n))
    count += n
    lines.append("SPEAKER_%d [%02d:%02d:%02d]: %s." % (rng.randint(1, 3), second // 3600, second // 60 % 60,
                                                       second % 60, sentence.capitalize()))
    lines.append("")
    second = min(3599, second + 6)
open(sys.argv[2], "w").write("\n".join(lines))
PY

# The 1.1 GB model takes a while to make: kept between runs of this script.
cache=$build/bench/cache
mkdir -p "$cache"
model=$cache/summary-qwen-1.5b-shape-$(sha1sum "$work/words.txt" | cut -c1-12).gguf
[ -f "$model" ] || "$gen" "$model" --real-shape --words "$work/words.txt"
echo "model: $model ($(du -h "$model" | cut -f1)), transcript: $(wc -w <"$work/transcript.txt") words"

threads=()
[ -n "${THREADS:-}" ] && threads=(--threads "$THREADS")
runs=${RUNS:-3}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
: >"$work/program.txt"; : >"$work/floor.txt"
for i in $(seq "$runs"); do
  QUORVANE_SUMMARY_TRACE=$work/trace.jsonl /usr/bin/time -f '%e %M' -o "$work/time.txt" \
    "$summarize" "$work/transcript.txt" --output "$work/summary.txt" --qwen-small --detailed \
    --model "$model" "${threads[@]}" 2>"$work/err.txt"
  done_line=$(grep '^Done in' "$work/err.txt")
  read -r wall kb <"$work/time.txt"
  echo "summarize run $i: wall ${wall} s, peak ${kb} KB; $done_line; $(grep -c 'Processing chunk' "$work/err.txt") chunks"
  echo "$wall $(sed -E 's/.*prompt [0-9]+ tokens at ([0-9.]+).*generated [0-9]+ tokens at ([0-9.]+).*/\1 \2/' <<<"$done_line")" \
    >>"$work/program.txt"
  /usr/bin/time -f '%e' -o "$work/time.txt" "$floor" "$work/trace.jsonl" >"$work/floor-out.txt"
  echo "floor     run $i: wall $(cat "$work/time.txt") s; $(cat "$work/floor-out.txt")"
  echo "$(cat "$work/time.txt") $(sed -E 's/.*prompt [0-9]+ tokens at ([0-9.]+).*generated [0-9]+ tokens at ([0-9.]+).*/\1 \2/' "$work/floor-out.txt")" \
    >>"$work/floor.txt"
done

p_wall=$(cut -d' ' -f1 "$work/program.txt" | median); f_wall=$(cut -d' ' -f1 "$work/floor.txt" | median)
printf '\n%-10s %10s %16s %16s\n' "" wall_s prompt_tok_s generated_tok_s
printf '%-10s %10s %16s %16s\n' summarize "$p_wall" "$(cut -d' ' -f2 "$work/program.txt" | median)" \
  "$(cut -d' ' -f3 "$work/program.txt" | median)"
printf '%-10s %10s %16s %16s\n' floor "$f_wall" "$(cut -d' ' -f2 "$work/floor.txt" | median)" \
  "$(cut -d' ' -f3 "$work/floor.txt" | median)"
echo "ratio (median wall, summarize / floor): $(awk "BEGIN{printf \"%.3f\", $p_wall/$f_wall}")"
