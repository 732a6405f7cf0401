#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmark programs of a build and ends with the table of ratios.
#
#   bench/run.sh BUILD_DIR [Google Benchmark arguments...]
#
# Every ratio divides two medians measured in the same run, with the benchmarks' repetitions
# interleaved at random, so that drift on a shared machine hits both sides alike; its spread is the
# lowest and highest ratio of one repetition of each side. Each table gives the load average at
# the start and the end of its measurements: pass marks on a loaded machine mean little. Settings:
#   REPETITIONS (default 9)  repetitions of every benchmark; the table uses their medians
#   MIN_TIME (default 0.2)   seconds each repetition runs at least
#   PACE_ROUNDS (default 7)  rounds of the pool's pace table (mediautil-bench-pace)
#   QT_ROWS_ONLY (default 0) 1: only the rows that compare with Qt Multimedia (4 and 5), for a
#                            second build against another Qt version
# The raw results (Google Benchmark's own lines in *.txt, every repetition in *.csv), the table
# (Markdown), its judged rows (chart.tsv) and their chart (performance.png) are left in
# BUILD_DIR/bench-results/; the terminal shows the tables and the chart.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [benchmark arguments...]" >&2
  exit 2
fi
build_dir=$1
shift

conversion="$build_dir/bench/mediautil-bench"
lookups="$build_dir/bench/mediautil-bench-lookups"
idle_memory="$build_dir/bench/mediautil-bench-idle-memory"
chart="$build_dir/bench/mediautil-bench-chart"
tonemap="$build_dir/bench/mediautil-bench-tonemap"
qt_rows_only=${QT_ROWS_ONLY:-0}
qt_version=$(sed -n 's/^MEDIAUTIL_QT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
for program in "$conversion" "$lookups" "$idle_memory" "$chart"; do
  if [ ! -x "$program" ]; then
    echo "$0: $program is missing: build $build_dir first (./build.sh bench does)" >&2
    exit 2
  fi
done

results="$build_dir/bench-results"
mkdir -p "$results"
repetitions=${REPETITIONS:-9}
min_time=${MIN_TIME:-0.2}
common=(
  "--benchmark_repetitions=$repetitions"
  "--benchmark_enable_random_interleaving=true"
  "--benchmark_min_time=$min_time"
  "--benchmark_out_format=csv"
)

# The 1, 5 and 15 minute load averages.
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_start=$(load)
# measure NAME PROGRAM ARGS...: Google Benchmark's lines to NAME.txt, every repetition to NAME.csv.
measure() {
  local name=$1 program=$2
  shift 2
  local started
  started=$(load)
  if ! "$program" "${common[@]}" "--benchmark_out=$results/$name.csv" "$@" >"$results/$name.txt" 2>"$results/$name.log"; then
    echo "$0: $program failed; see $results/$name.log" >&2
    tail -n 5 "$results/$name.log" >&2
    exit 1
  fi
  echo "   $name: load average $started at the start, $(load) at the end"
}

rm -f "$results"/*.csv "$results"/*.txt
if [ "$qt_rows_only" = 1 ]; then
  echo "== conversions against Qt $qt_version Multimedia ($(nproc) cores, $repetitions repetitions, interleaved)"
  measure conversion "$conversion" "--benchmark_filter=^(yuv420p|pal_16_15)/" "$@"
  touch "$results/lookups.csv" "$results/idle_memory.csv"
else
  echo "== conversions, sws_scale peers, lookups, idle memory ($(nproc) cores, $repetitions repetitions, interleaved)"
  measure conversion "$conversion" "$@"
  measure lookups "$lookups" "$@"
  # Resident memory around 300 conversions of 4K frames on 15 threads, and 2 s after the last;
  # then 2 s and 10 s after a late free of 24 1080p images.
  "$idle_memory" 300 15 2 >"$results/idle_memory.csv"
fi
load_end=$(load)
echo

# The table: one row per ratio, from the medians and the repetitions of the files.
awk -F, -v qt="$qt_version" -v qt_only="$qt_rows_only" -v chart="$results/chart.tsv" \
  -v load_start="$load_start" -v load_end="$load_end" -f "$(dirname "$0")/Table.awk" \
  "$results/conversion.csv" "$results/lookups.csv" "$results/idle_memory.csv" | tee "$results/table.md"
echo
"$chart" "$results/performance.png" <"$results/chart.tsv"

# The video layer's HDR tone mapping against FFmpeg's own chain on the same frame, in one run.
if [ "$qt_rows_only" != 1 ] && [ -x "$tonemap" ]; then
  echo
  echo "== HDR tone mapping: 1080p and 2160p PQ and HLG frames, ForDisplay (its table and the exact road) against FFmpeg's zscale + tonemap chain and libplacebo ($repetitions repetitions, interleaved)"
  tonemap_start=$(load)
  measure tonemap "$tonemap" "$@"
  echo
  awk -F, -v table=tonemap -v machine_cores="$(nproc)" -v load_start="$tonemap_start" -v load_end="$(load)" \
    -f "$(dirname "$0")/Table.awk" "$results/tonemap.csv" | tee "$results/tonemap.md"
fi
# The pool at the pace frames really come, on new frames, and on a machine whose every core is
# taken: its own table.
pace="$build_dir/bench/mediautil-bench-pace"
if [ "$qt_rows_only" != 1 ] && [ -x "$pace" ]; then
  echo
  "$pace" "${PACE_ROUNDS:-7}" | tee "$results/pace.md"
fi
echo "(tables also in $results/table.md and tonemap.md, as a chart in $results/performance.png; Google Benchmark's lines in $results/*.txt, every repetition in $results/*.csv)"
