#!/usr/bin/env bash
# Builds the fuzz targets with clang (sanitizers on) under build/fuzz and runs
# each on its corpus for a bounded time, all at once. Writes a JUnit report
# (one case per target) into the folder given, default build/test-results; a
# target that finds a crash, a leak, a hang or undefined behaviour fails.
#   fuzz/run.sh [RESULTS_DIR]      QV_FUZZ_SECONDS=30 by default
set -uo pipefail
cd "$(dirname "$0")/.."
results=$(realpath -m "${1:-build/test-results}")
seconds=${QV_FUZZ_SECONDS:-30}
build=build/fuzz
targets=(json_reader rfc3339 settings url_policy segments output_markers)
mkdir -p "$results" "$build/artifacts" "$build/logs"

report_all_failed() {
  {
    echo "<testsuites><testsuite name=\"fuzz\" tests=\"${#targets[@]}\" failures=\"${#targets[@]}\">"
    for t in "${targets[@]}"; do
      echo "<testcase classname=\"fuzz\" name=\"$t\"><failure message=\"$1\"/></testcase>"
    done
    echo "</testsuite></testsuites>"
  } >"$results/fuzz.xml"
  echo "fuzz: $1"
  exit 1
}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DQV_FUZZ=ON -DQV_BUILD_WEB=OFF -DQV_BUILD_ENGINES=OFF >"$build/logs/configure.log" 2>&1 \
  || report_all_failed "configure failed (see $build/logs/configure.log)"
cmake --build "$build" --target fuzz_targets -j "$(nproc)" >"$build/logs/build.log" 2>&1 \
  || report_all_failed "build failed (see $build/logs/build.log)"

declare -A pids
for t in "${targets[@]}"; do
  # New inputs go to a scratch folder; the kept corpus is only read.
  scratch="$build/corpus/$t"
  mkdir -p "$scratch"
  "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$scratch" "fuzz/corpus/$t" \
    >"$build/logs/$t.log" 2>&1 &
  pids[$t]=$!
done

failures=0
cases=""
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$')
    echo "fuzz $t: ${runs:-?} runs, nothing found"
    cases+="<testcase classname=\"fuzz\" name=\"$t\"/>"
  else
    failures=$((failures + 1))
    echo "fuzz $t: FAILED (log $build/logs/$t.log, inputs $build/artifacts/$t-*)"
    tail -n 40 "$build/logs/$t.log"
    detail=$(grep -m1 -E 'ERROR|runtime error|deadly signal|timeout' "$build/logs/$t.log" | sed 's/[<>&"]/ /g')
    cases+="<testcase classname=\"fuzz\" name=\"$t\"><failure message=\"${detail:-failed}\"/></testcase>"
  fi
done
echo "<testsuites><testsuite name=\"fuzz\" tests=\"${#targets[@]}\" failures=\"$failures\">$cases</testsuite></testsuites>" \
  >"$results/fuzz.xml"
[ "$failures" -eq 0 ]
