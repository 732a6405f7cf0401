#!/usr/bin/env bash
# Runs the benchmark programs of a build and ends with the table of ratios.
#
#   bench/run.sh BUILD_DIR [Google Benchmark arguments...]
#
# Every ratio divides two medians measured in the same run, with the benchmarks' repetitions
# interleaved at random, so that drift on a shared machine hits both sides alike. Settings:
#   REPETITIONS (default 9)  repetitions of every benchmark; the table uses their medians
#   MIN_TIME (default 0.2)   seconds each repetition runs at least
#   QT_ROWS_ONLY (default 0) 1: only the rows that compare with Qt Multimedia (4 and 5), for a
#                            second build against another Qt version
# The raw results (CSV), the table (Markdown), its judged rows (chart.tsv) and their chart
# (performance.png) are left in BUILD_DIR/bench-results/.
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
  "--benchmark_report_aggregates_only=true"
  "--benchmark_min_time=$min_time"
  "--benchmark_out_format=csv"
)

rm -f "$results"/*.csv
if [ "$qt_rows_only" = 1 ]; then
  echo "== conversions against Qt $qt_version Multimedia ($(nproc) cores, $repetitions repetitions, interleaved)"
  "$conversion" "${common[@]}" "--benchmark_out=$results/conversion.csv" \
    "--benchmark_filter=^(yuv420p|pal_16_15)/" "$@"
  touch "$results/lookups.csv" "$results/idle_memory.csv"
else
  echo "== conversions ($(nproc) cores, $repetitions repetitions, interleaved)"
  "$conversion" "${common[@]}" "--benchmark_out=$results/conversion.csv" "$@"
  echo
  echo "== lookups"
  "$lookups" "${common[@]}" "--benchmark_out=$results/lookups.csv" "$@"
  echo
  # Resident memory around 300 conversions of 4K frames on 15 threads, and 2 s after the last;
  # then 3 s after a late free of 24 1080p images.
  echo "== idle memory"
  "$idle_memory" 300 15 2 | tee "$results/idle_memory.csv"
fi
echo

# The table: one row per ratio, from the medians of both files.
awk -F, -v cores=1 -v qt="$qt_version" -v qt_only="$qt_rows_only" -v chart="$results/chart.tsv" '
function unquote(s) { gsub(/"/, "", s); return s }
function scale(unit) { return unit == "ns" ? 1e-3 : unit == "ms" ? 1e3 : unit == "s" ? 1e6 : 1 }
# The header of each file (after the context lines): columns are found by name, counters come last.
/^idle_memory,/ { idle_before = $2; idle_after = $3; idle_idle = $4; idle_seen = 1; next }
/^late_free,/ { late_before = $2; late_held = $3; late_released = $4; late_later = $5; late_seen = 1; next }
/^name,/ { delete col; for (i = 1; i <= NF; ++i) col[unquote($i)] = i; next }
/^"/ {
  name = unquote($1)
  sub(/_median$/, "", name)
  if (unquote($1) ~ /_(mean|stddev|cv)$/) next
  if (unquote($col["error_occurred"]) == "true") { failed[name] = unquote($col["error_message"]); next }
  time_us[name] = $col["real_time"] * scale(unquote($col["time_unit"]))
  # The many-thread runs use as many threads as the program saw cores.
  if (match(name, /\/threads:[0-9]+$/)) { n = substr(name, RSTART + 9) + 0; if (n > cores) cores = n }
  if ("items_per_second" in col && $col["items_per_second"] != "") ips[name] = $col["items_per_second"]
  if ("allocs_per_call" in col && $col["allocs_per_call"] != "") allocs[name] = $col["allocs_per_call"]
}
function have(n) { return n in time_us }
function t(n) { return time_us[n] }
function why(a, b) {
  if (a in failed) return "failed: " failed[a]
  if (b in failed) return "failed: " failed[b]
  return "not measured"
}
# row(what, size, ratio, goal text, comparison, bound, measured?): comparison is ">=", "<=", or "" for information.
function row(what, size, ratio, goal, cmp, bound, ok_to_print, reason,    met) {
  if (!ok_to_print) { printf "| %s | %s | %s | %s | %s |\n", what, size, "—", goal, reason; return }
  met = cmp == ">=" ? (ratio >= bound ? "yes" : "**no**") : cmp == "<=" ? (ratio <= bound ? "yes" : "**no**") : "(info)"
  printf "| %s | %s | %.3g | %s | %s |\n", what, size, ratio, goal, met
  if (cmp != "") printf "%s\t%s\t%.6g\t%s\t%g\n", what, size, ratio, cmp, bound > chart
}
# Throughput with every core against one thread; controls are shown without a goal.
function scaling(what, size, base, judged,    one, many) {
  one = base "/real_time/threads:1"
  many = base "/real_time/threads:" cores
  if ((one in ips) && (many in ips)) row(what, size, ips[many] / ips[one], judged ? ">= " 0.75 * cores : "—",
                                         judged ? ">=" : "", 0.75 * cores, 1)
  else row(what, size, 0, judged ? ">= " 0.75 * cores : "—", "", 0, 0, why(one, many))
}
function pair(what, size, num, den, goal, cmp, bound) {
  if (have(num) && have(den)) row(what, size, t(num) / t(den), goal, cmp, bound, 1)
  else row(what, size, 0, goal, cmp, bound, 0, why(num, den))
}
END {
  split("640x480 1920x1080 3840x2160", sizes, " ")
  printf "" > chart
  print "| Measurement | Size | Ratio | Goal | Met |"
  print "|---|---|---|---|---|"
  # Rows 4 and 5 name the Qt version they compare with: image() in Qt 5, toImage() in Qt 6.
  image = qt == 6 ? "toImage()" : "image()"
  if (qt_only) qt_rows()
  else all_rows()
}
function qt_rows(    i, s, bound) {
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    bound = s == "1920x1080" ? 6 : s == "3840x2160" ? 5 : 0
    pair("4 Qt " qt " YUV420P FrameToImage: speed-up over QVideoFrame::" image, s,
         "yuv420p/qvideoframe_image/" s, "yuv420p/frame_to_image/" s, bound ? ">= " bound : "—", bound ? ">=" : "", bound)
  }
  pair("5 Qt " qt " 720x576 16:15 FrameToImage: speed-up over QVideoFrame::" image "+scaled()", "720x576 → 768x576",
       "pal_16_15/qvideoframe_image_scaled/720x576", "pal_16_15/frame_to_image/720x576", ">= 3", ">=", 3)
  medians()
}
function all_rows(    i, s, bound, judged, on, off, n, name, what) {
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    pair("1 copy path: throughput vs AllocateAligned+memcpy+free", s,
         "copy_path/alloc_memcpy_free/" s, "copy_path/frame_to_image/" s, ">= 0.9", ">=", 0.9)
  }
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    is1080 = s == "1920x1080"
    pair("2 shared path: time vs memcpy of the frame", s, "shared_path/frame_to_image/" s, "memcpy/bgr0/" s,
         is1080 ? "<= 0.01" : "—", is1080 ? "<=" : "", 0.01)
  }
  for (i = 2; i <= 3; ++i) {
    s = sizes[i]
    pair("2 shared path: time vs its time at 640x480", s, "shared_path/frame_to_image/" s,
         "shared_path/frame_to_image/640x480", "<= 2 (a copy: x6.75, x27)", "<=", 2)
  }
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    pair("3 ImageToFrame RGB32: throughput vs AllocateAligned+memcpy+free", s,
         "image_to_frame/alloc_memcpy_free/" s, "image_to_frame/rgb32/" s, ">= 0.9", ">=", 0.9)
  }
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    bound = s == "1920x1080" ? 6 : s == "3840x2160" ? 5 : 0
    pair("4 Qt " qt " YUV420P FrameToImage: speed-up over QVideoFrame::" image, s,
         "yuv420p/qvideoframe_image/" s, "yuv420p/frame_to_image/" s, bound ? ">= " bound : "—", bound ? ">=" : "", bound)
  }
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    judged = s != "640x480"
    pair("4 YUV420P FrameToImage: time vs a one-thread memcpy of the image", s, "yuv420p/frame_to_image/" s,
         "memcpy/bgr0/" s, judged ? "<= 0.5" : "—", judged ? "<=" : "", 0.5)
  }
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    pair("4 YUV420P FrameToImage: speed-up of the worker pool over none", s, "yuv420p/frame_to_image_pool_off/" s,
         "yuv420p/frame_to_image/" s, "—", "", 0)
  }
  pair("5 Qt " qt " 720x576 16:15 FrameToImage: speed-up over QVideoFrame::" image "+scaled()", "720x576 → 768x576",
       "pal_16_15/qvideoframe_image_scaled/720x576", "pal_16_15/frame_to_image/720x576", ">= 3", ">=", 3)
  # Callers that each convert alone: with the pool on, one caller already uses every core.
  for (i = 1; i <= 3; ++i) scaling("6 threads: conversions/s, " cores " threads vs 1, worker pool off", sizes[i],
                                    "threads/frame_to_image_yuv420p_pool_off/" sizes[i], 1)
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    on = "threads/frame_to_image_yuv420p/" s "/real_time/threads:" cores
    off = "threads/frame_to_image_yuv420p_pool_off/" s "/real_time/threads:" cores
    judged = s == "1920x1080"
    if ((on in ips) && (off in ips)) row("6 threads: conversions/s, " cores " threads, worker pool on vs off", s,
                                         ips[on] / ips[off], judged ? ">= 0.95" : "—", judged ? ">=" : "", 0.95, 1)
    else row("6 threads: conversions/s, " cores " threads, worker pool on vs off", s, 0, judged ? ">= 0.95" : "—", "",
             0, 0, why(on, off))
  }
  for (i = 1; i <= 3; ++i) scaling("6 control: memcpy of the picture, " cores " threads vs 1", sizes[i],
                                    "threads/memcpy_bgr0/" sizes[i], 0)
  scaling("6 control: shared-nothing loop, " cores " threads vs 1", "—", "threads/compute_only", 0)
  n = split("FindPixelFormat/RGB32 FindPixelFormat/Grayscale8 FindPixelFormat/miss FindConfColorSpace/default FindConfColorSpace/SRgb FindConfColorSpace/SRgbLinear FindQTColorSpace/1_13_1 FindQTColorSpace/1_8_1", lookups, " ")
  for (i = 1; i <= n; ++i) {
    name = "lookup/" lookups[i]
    if (name in allocs) printf "| 7 %s: allocations per call (%.1f ns per call) | — | %g | 0 | %s |\n", lookups[i],
                               t(name) * 1e3, allocs[name], allocs[name] == 0 ? "yes" : "**no**"
    else printf "| 7 %s: allocations per call | — | — | 0 | %s |\n", lookups[i], why(name, name)
  }
  what = "8 idle memory: MiB resident above the start, 2 s after 300 4K conversions on 15 threads"
  if (idle_seen) row(what, "3840x2160", (idle_idle - idle_before) / 1024, "<= 48", "<=", 48, 1)
  else row(what, "3840x2160", 0, "<= 48", "", 0, 0, "not measured")
  # The pool resized while 2 threads convert 1080p frames: it waits for at most a band of theirs,
  # beside the threads it starts or stops, which it does alike with nobody converting.
  pair("9 SetWorkerThreads: time with 2 threads converting vs with none", "1920x1080",
       "pool/set_worker_threads/callers:2/real_time", "pool/set_worker_threads/callers:0/real_time", "<= 2", "<=", 2)
  pair("11 BT.709 H.264 frame: WrapFrame+ForDisplay+FrameToImage vs the same frame made by hand", "1920x1080",
       "av/wrap_display_image/1920x1080", "av/by_hand_image/1920x1080", "<= 1.1", "<=", 1.1)
  medians()
  what = "10 late free: MiB resident above the start, 3 s after releasing 24 1080p images kept past the idle trim"
  if (late_seen) row(what, "1920x1080", (late_later - late_before) / 1024, "<= 16", "<=", 16, 1)
  else row(what, "1920x1080", 0, "<= 16", "", 0, 0, "not measured")
  a = "pool/set_worker_threads/callers:2/real_time"
  if (have(a)) printf "SetWorkerThreads (cores and half of them in turn) while 2 threads convert 1080p: %.4g µs\n", t(a)
  if (idle_seen) printf "Resident memory: %.1f MiB before the 4K conversions, %.1f MiB right after, %.1f MiB 2 s later\n",
                        idle_before / 1024, idle_after / 1024, idle_idle / 1024
  if (late_seen) printf "Late free: %.1f MiB before, %.1f MiB with 24 1080p images kept 1.5 s, %.1f MiB right after releasing them, %.1f MiB 3 s later\n",
                        late_before / 1024, late_held / 1024, late_released / 1024, late_later / 1024
}
# A few absolute medians for orientation; they drift with the machine, the ratios above do not.
function medians(    n, k, i, line, a, b, measured) {
  print ""
  print "| Median time | 640x480 | 1920x1080 | 3840x2160 |"
  print "|---|---|---|---|"
  n = split("yuv420p/frame_to_image yuv420p/frame_to_image_pool_off yuv420p/qvideoframe_image copy_path/frame_to_image shared_path/frame_to_image image_to_frame/rgb32 memcpy/bgr0", kinds, " ")
  for (k = 1; k <= n; ++k) {
    line = "| " kinds[k]
    measured = 0
    for (i = 1; i <= 3; ++i) {
      measured += have(kinds[k] "/" sizes[i])
      line = line " | " (have(kinds[k] "/" sizes[i]) ? sprintf("%.4g µs", t(kinds[k] "/" sizes[i])) : "—")
    }
    if (measured) print line " |"
  }
  a = "pal_16_15/frame_to_image/720x576"
  b = "pal_16_15/qvideoframe_image_scaled/720x576"
  printf "\n720x576 at 16:15 to 768x576: FrameToImage %s, Qt %s QVideoFrame::%s + scaled() %s\n",
         have(a) ? sprintf("%.4g µs", t(a)) : "—", qt, image, have(b) ? sprintf("%.4g µs", t(b)) : "—"
}' "$results/conversion.csv" "$results/lookups.csv" "$results/idle_memory.csv" | tee "$results/table.md"
echo
"$chart" "$results/performance.png" <"$results/chart.tsv"

# The video layer's HDR tone mapping against FFmpeg's own chain on the same frame, in one run.
if [ "$qt_rows_only" != 1 ] && [ -x "$tonemap" ]; then
  echo
  echo "== HDR tone mapping: a 1080p PQ frame, ForDisplay against FFmpeg's zscale + tonemap chain"
  "$tonemap" "${common[@]}" "--benchmark_out=$results/tonemap.csv" "$@" >/dev/null
  awk -F, '
  function unquote(s) { gsub(/"/, "", s); return s }
  /^name,/ { for (i = 1; i <= NF; ++i) col[unquote($i)] = i; next }
  /_median"/ { name = unquote($1); sub(/_median$/, "", name); sub(/\/real_time$/, "", name); ms[name] = $col["real_time"] / 1e6 }
  END {
    print "| ForDisplay vs zscale+tonemap, 1080p PQ | ForDisplay | FFmpeg | ratio | goal | met |"
    print "|---|---|---|---|---|---|"
    for (threads = 0; threads <= 1; ++threads) {
      a = ms["tonemap_pq_1080p/fordisplay/threads:" threads]
      b = ms["tonemap_pq_1080p/ffmpeg_zscale_tonemap/threads:" threads]
      if (a > 0 && b > 0)
        printf "| %s | %.2f ms | %.2f ms | %.2f | <= 1 | %s |\n", threads ? "one thread" : "all cores", a, b, a / b, a <= b ? "yes" : "**no**"
    }
  }' "$results/tonemap.csv" | tee "$results/tonemap.md"
fi
echo "(table also in $results/table.md, as a chart in $results/performance.png; raw medians in $results/*.csv)"
