# SPDX-License-Identifier: MIT
# The table of ratios from the benchmarks' CSV files (every repetition and the aggregates) and the
# idle-memory lines; run.sh runs it. Variables: qt (5 or 6), qt_only (1: the Qt Multimedia rows
# only), chart (where the judged rows go, one per line, for the chart), load_start, load_end;
# table=tonemap for the tone-mapping table instead, from its own CSV file, with machine_cores.
#
# Each ratio divides the medians of its two sides; its spread is the lowest and the highest ratio
# of the two sides' repetitions taken in the order they ran (random interleaving puts the k-th
# repetition of every benchmark in the k-th round).
function unquote(s) { gsub(/"/, "", s); return s }
function scale(unit) { return unit == "ns" ? 1e-3 : unit == "ms" ? 1e3 : unit == "s" ? 1e6 : 1 }
BEGIN { cores = 1 }
/^idle_memory,/ { idle_before = $2; idle_after = $3; idle_idle = $4; idle_seen = 1; next }
/^late_free,/ { late_before = $2; late_held = $3; late_released = $4; late_soon = $5; late_later = $6; late_seen = 1; next }
# The header of each file (after the context lines): columns are found by name, counters come last.
/^name,/ { delete col; for (i = 1; i <= NF; ++i) col[unquote($i)] = i; next }
/^"/ {
  # A label may hold commas inside its quotes: keep them from splitting the columns.
  if (index($0, "\",") != index($0, ",")) unquote_commas()
  full = unquote($1)
  name = full
  if (name ~ /_(mean|stddev|cv)$/) next
  aggregate = sub(/_median$/, "", name)
  # The thumbnail rows give the peak resident memory of their processes in the label.
  mib = ""
  if (match($0, /peak [0-9.]+ MiB/)) {
    mib = substr($0, RSTART + 5, RLENGTH - 9) + 0
    if (!(name in peak_mib) || mib > peak_mib[name]) peak_mib[name] = mib
  }
  # The batch's memory row: its resident memory in the first tenth of the run and in the last.
  if (match($0, /rss [0-9.]+ then [0-9.]+ MiB/)) {
    split(substr($0, RSTART + 4, RLENGTH - 8), rss, " then ")
    rss_first[name] = rss[1] + 0; rss_last[name] = rss[2] + 0
  }
  if (unquote($col["error_occurred"]) == "true") { failed[name] = unquote($col["error_message"]); next }
  us = $col["real_time"] * scale(unquote($col["time_unit"]))
  per = ("items_per_second" in col) ? $col["items_per_second"] : ""
  if (!aggregate) {
    k = ++reps[name]
    rep_us[name, k] = us
    if (mib != "") rep_peak[name, k] = mib
    if (per != "") rep_ips[name, k] = per
    next
  }
  time_us[name] = us
  # The many-thread runs use as many threads as the program saw cores.
  if (match(name, /\/threads:[0-9]+$/)) { n = substr(name, RSTART + 9) + 0; if (n > cores) cores = n }
  if (per != "") ips[name] = per
  if ("allocs_per_call" in col && $col["allocs_per_call"] != "") allocs[name] = $col["allocs_per_call"]
}
function unquote_commas(    i, c, quoted, out) {
  out = ""
  for (i = 1; i <= length($0); ++i) {
    c = substr($0, i, 1)
    if (c == "\"") quoted = !quoted
    else if (c == "," && quoted) c = ";"
    out = out c
  }
  $0 = out
}
function have(n) { return n in time_us }
function t(n) { return time_us[n] }
function why(a, b) {
  if (a in failed) return "failed: " failed[a]
  if (b in failed) return "failed: " failed[b]
  return "not measured"
}
# The lowest and highest ratio of one repetition each; by_rate: of items per second, else of times.
function spread(num, den, by_rate,    k, n, r, lo, hi) {
  n = reps[num] < reps[den] ? reps[num] : reps[den]
  if (n < 2) return "—"
  for (k = 1; k <= n; ++k) {
    if (by_rate ? !(rep_ips[den, k] > 0) : !(rep_us[den, k] > 0)) return "—"
    r = by_rate ? rep_ips[num, k] / rep_ips[den, k] : rep_us[num, k] / rep_us[den, k]
    if (k == 1 || r < lo) lo = r
    if (k == 1 || r > hi) hi = r
  }
  return sprintf("%.3g–%.3g", lo, hi)
}
# row(what, size, ratio, spread, goal text, comparison, bound, measured?, reason): comparison is
# ">=", "<=", or "" for information. A judged row that could not be measured goes to the chart as
# failed.
function row(what, size, ratio, range, goal, cmp, bound, ok_to_print, reason,    met) {
  if (!ok_to_print) {
    printf "| %s | %s | %s | %s | %s | %s |\n", what, size, "—", "—", goal, reason
    if (cmp != "") printf "%s\t%s\tfailed\t%s\t%g\t%s\n", what, size, cmp, bound, reason > chart
    return
  }
  met = cmp == ">=" ? (ratio >= bound ? "yes" : "**no**") : cmp == "<=" ? (ratio <= bound ? "yes" : "**no**") : "(info)"
  printf "| %s | %s | %.3g | %s | %s | %s |\n", what, size, ratio, range, goal, met
  if (cmp != "") printf "%s\t%s\t%.6g\t%s\t%g\n", what, size, ratio, cmp, bound > chart
}
# Throughput of `many` over `one` (items per second).
function rates(what, size, many, one, goal, cmp, bound) {
  if ((one in ips) && (many in ips)) row(what, size, ips[many] / ips[one], spread(many, one, 1), goal, cmp, bound, 1)
  else row(what, size, 0, "", goal, cmp, bound, 0, why(many, one))
}
# Throughput with every core against one thread; controls are shown without a goal.
function scaling(what, size, base, judged) {
  rates(what, size, base "/real_time/threads:" cores, base "/real_time/threads:1", judged ? ">= " 0.75 * cores : "—",
        judged ? ">=" : "", 0.75 * cores)
}
function pair(what, size, num, den, goal, cmp, bound) {
  if (have(num) && have(den)) row(what, size, t(num) / t(den), spread(num, den, 0), goal, cmp, bound, 1)
  else row(what, size, 0, "", goal, cmp, bound, 0, why(num, den))
}
# pair() at each of the three sizes, with one goal for all.
function each_size(what, num, den, goal, cmp, bound,    i) {
  for (i = 1; i <= 3; ++i) pair(what, sizes[i], num sizes[i], den sizes[i], goal, cmp, bound)
}
function header() {
  print "| Measurement | Size | Ratio | Spread | Goal | Met |"
  print "|---|---|---|---|---|---|"
}
END {
  if (table == "tonemap") {
    tonemap_rows()
    exit
  }
  split("640x480 1920x1080 3840x2160", sizes, " ")
  split("640x480 1280x720 1920x1080 2560x1440 3840x2160 7680x4320", sweep, " ")
  printf "" > chart
  printf "Load average (1, 5, 15 min): %s at the start, %s at the end; %d cores\n\n", load_start, load_end, cores
  # Rows 4 and 5 name the Qt version they compare with: image() in Qt 5, toImage() in Qt 6.
  image = qt == 6 ? "toImage()" : "image()"
  header()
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
       "pal_16_15/qvideoframe_image_scaled/720x576", "pal_16_15/frame_to_image/720x576", ">= 4", ">=", 4)
  medians()
}
function all_rows(    i, s, bound, judged, n, name, what, c, sws, deep) {
  each_size("1 copy path: throughput vs AllocateAligned+memcpy+free", "copy_path/alloc_memcpy_free/",
            "copy_path/frame_to_image/", ">= 0.9", ">=", 0.9)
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
  pair("2 a frame made for display, handed over: time vs kept by the caller (copied)", "1920x1080",
       "display_frame/hand_over/1920x1080", "display_frame/keep/1920x1080", "—", "", 0)
  each_size("3 ImageToFrame RGB32: throughput vs AllocateAligned+memcpy+free", "image_to_frame/alloc_memcpy_free/",
            "image_to_frame/rgb32/", ">= 0.9", ">=", 0.9)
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
  # The sweep: where the pool decides whether bands pay, it must never lose to one thread.
  for (i = 1; i <= 6; ++i) {
    s = sweep[i]
    pair("4 YUV420P FrameToImage: time with the worker pool vs one thread", s, "yuv420p/frame_to_image/" s,
         "yuv420p/frame_to_image_pool_off/" s, "<= 1", "<=", 1)
  }
  # Against FFmpeg: one thread against one thread, the pool against sws_scale on every core.
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    pair("12 YUV420P one thread: time vs sws_scale on one thread", s, "yuv420p/frame_to_image_pool_off/" s,
         "peer/sws_scale/yuv420p/" s "/one_thread/real_time", "<= 1", "<=", 1)
  }
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    pair("12 YUV420P worker pool: time vs sws_scale on every core", s, "yuv420p/frame_to_image/" s,
         "peer/sws_scale/yuv420p/" s "/cores/real_time", "—", "", 0)
  }
  n = split("yuv420p10le p010le", deep, " ")
  for (i = 1; i <= n; ++i) {
    pair("13 " deep[i] " one thread: time vs sws_scale on one thread", "1920x1080",
         deep[i] "/frame_to_image_pool_off/1920x1080", "peer/sws_scale/" deep[i] "/1920x1080/one_thread/real_time",
         "<= 1", "<=", 1)
    pair("13 " deep[i] " worker pool: time vs sws_scale on every core", "1920x1080",
         deep[i] "/frame_to_image/1920x1080", "peer/sws_scale/" deep[i] "/1920x1080/cores/real_time", "—", "", 0)
  }
  pair("14 BGR0 copy path, worker pool: time vs sws_scale BGRA to BGRA on 4 threads", "3840x2160",
       "copy_path/frame_to_image/3840x2160", "peer/sws_scale/bgra/3840x2160/4_threads/real_time", "<= 1", "<=", 1)
  pair("5 Qt " qt " 720x576 16:15 FrameToImage: speed-up over QVideoFrame::" image "+scaled()", "720x576 → 768x576",
       "pal_16_15/qvideoframe_image_scaled/720x576", "pal_16_15/frame_to_image/720x576", ">= 4", ">=", 4)
  # Callers that each convert alone: with the pool on, one caller already uses every core.
  for (i = 1; i <= 3; ++i) scaling("6 threads: conversions/s, " cores " threads vs 1, worker pool off", sizes[i],
                                    "threads/frame_to_image_yuv420p_pool_off/" sizes[i], 1)
  for (i = 1; i <= 3; ++i) {
    s = sizes[i]
    judged = s == "1920x1080"
    rates("6 threads: conversions/s, " cores " threads, worker pool on vs off", s,
          "threads/frame_to_image_yuv420p/" s "/real_time/threads:" cores,
          "threads/frame_to_image_yuv420p_pool_off/" s "/real_time/threads:" cores,
          judged ? ">= 0.95" : "—", judged ? ">=" : "", 0.95)
  }
  n = split("1 2 4 8", counts, " ")
  for (i = 1; i <= n; ++i) {
    c = counts[i]
    if (c >= cores) continue
    rates("6 callers: conversions/s, " c " threads, worker pool on vs off", "1920x1080",
          "threads/frame_to_image_yuv420p/1920x1080/real_time/threads:" c,
          "threads/frame_to_image_yuv420p_pool_off/1920x1080/real_time/threads:" c, "—", "", 0)
  }
  for (i = 1; i <= 3; ++i) scaling("6 control: memcpy of the picture, " cores " threads vs 1", sizes[i],
                                    "threads/memcpy_bgr0/" sizes[i], 0)
  scaling("6 control: shared-nothing loop, " cores " threads vs 1", "—", "threads/compute_only", 0)
  n = split("FindPixelFormat/RGB32 FindPixelFormat/Grayscale8 FindPixelFormat/miss FindConfColorSpace/default FindConfColorSpace/SRgb FindConfColorSpace/SRgbLinear FindQTColorSpace/1_13_1 FindQTColorSpace/1_8_1", lookups, " ")
  for (i = 1; i <= n; ++i) {
    name = "lookup/" lookups[i]
    if (name in allocs) printf "| 7 %s: allocations per call (%.1f ns per call) | — | %g | — | 0 | %s |\n", lookups[i],
                               t(name) * 1e3, allocs[name], allocs[name] == 0 ? "yes" : "**no**"
    else printf "| 7 %s: allocations per call | — | — | — | 0 | %s |\n", lookups[i], why(name, name)
  }
  what = "8 idle memory: MiB resident above the start, 2 s after 300 4K conversions on 15 threads"
  if (idle_seen) row(what, "3840x2160", (idle_idle - idle_before) / 1024, "—", "<= 48", "<=", 48, 1)
  else row(what, "3840x2160", 0, "", "<= 48", "<=", 48, 0, "not measured")
  # The pool resized while 2 threads convert 1080p frames: it waits for at most a band of theirs,
  # beside the threads it starts or stops, which it does alike with nobody converting.
  pair("9 SetWorkerThreads: time with 2 threads converting vs with none", "1920x1080",
       "pool/set_worker_threads/callers:2/real_time", "pool/set_worker_threads/callers:0/real_time", "<= 2", "<=", 2)
  what = "10 late free: MiB resident above the start, 2 s after releasing 24 1080p images kept past the idle trim"
  if (late_seen) row(what, "1920x1080", (late_soon - late_before) / 1024, "—", "<= 16", "<=", 16, 1)
  else row(what, "1920x1080", 0, "", "<= 16", "<=", 16, 0, "not measured")
  what = "10 late free: the same, 10 s after"
  if (late_seen) row(what, "1920x1080", (late_later - late_before) / 1024, "—", "<= 16", "<=", 16, 1)
  else row(what, "1920x1080", 0, "", "<= 16", "<=", 16, 0, "not measured")
  pair("11 BT.709 H.264 frame: WrapFrame+ForDisplay+FrameToImage vs the same frame made by hand", "1920x1080",
       "av/wrap_display_image/1920x1080", "av/by_hand_image/1920x1080", "<= 1.1", "<=", 1.1)
  thumbnail_rows()
  batch_rows()
  medians()
  a = "pool/set_worker_threads/callers:2/real_time"
  if (have(a)) printf "SetWorkerThreads (cores and half of them in turn) while 2 threads convert 1080p: %.4g µs\n", t(a)
  if (idle_seen) printf "Resident memory: %.1f MiB before the 4K conversions, %.1f MiB right after, %.1f MiB 2 s later\n",
                        idle_before / 1024, idle_after / 1024, idle_idle / 1024
  if (late_seen) printf "Late free: %.1f MiB before, %.1f MiB with 24 1080p images kept 1.5 s, %.1f MiB right after releasing them, %.1f MiB 2 s later, %.1f MiB 10 s later\n",
                        late_before / 1024, late_held / 1024, late_released / 1024, late_soon / 1024, late_later / 1024
}
# The lowest and highest ratio of the peaks of one repetition each, taken in the order they ran.
function peak_spread(num, den,    k, n, r, lo, hi) {
  n = reps[num] < reps[den] ? reps[num] : reps[den]
  if (n < 2) return "—"
  for (k = 1; k <= n; ++k) {
    if (!((num, k) in rep_peak) || !(rep_peak[den, k] > 0)) return "—"
    r = rep_peak[num, k] / rep_peak[den, k]
    if (k == 1 || r < lo) lo = r
    if (k == 1 || r > hi) hi = r
  }
  return sprintf("%.3g–%.3g", lo, hi)
}
# Whole thumbnailer processes, ours against ffmpegthumbnailer on the same file: wall time, and the
# highest peak resident memory any of the repetitions reached (the spread: of each repetition's).
function thumbnail_rows(    n, i, c, a, b) {
  n = split("1080p_h264 576i_mpeg2_ts 4k_hevc_pq 1080p_av1", clips, " ")
  for (i = 1; i <= n; ++i) {
    c = clips[i]
    a = "av/thumbnail_256/" c "/mediautil/manual_time"
    b = "av/thumbnail_256/" c "/ffmpegthumbnailer/manual_time"
    pair("15 256-pixel thumbnail: time vs ffmpegthumbnailer -s 256", c, a, b, "<= 1", "<=", 1)
    if ((a in peak_mib) && (b in peak_mib) && peak_mib[b] > 0)
      row("15 256-pixel thumbnail: peak resident memory vs ffmpegthumbnailer's",
          c sprintf(" (%.1f vs %.1f MiB)", peak_mib[a], peak_mib[b]), peak_mib[a] / peak_mib[b], peak_spread(a, b),
          "<= 0.8", "<=", 0.8, 1)
    else row("15 256-pixel thumbnail: peak resident memory vs ffmpegthumbnailer's", c, 0, "", "<= 0.8", "<=", 0.8, 0, why(a, b))
  }
}
# Many small files: one run of ours for 300 against 300 runs of ffmpegthumbnailer, and how far our
# resident memory rose over 10,000 files (the last tenth's peak above the first tenth's).
function batch_rows(    a, b, m) {
  a = "av/thumbnail_batch_300/320x240_h264/mediautil/manual_time"
  b = "av/thumbnail_batch_300/320x240_h264/ffmpegthumbnailer/manual_time"
  pair("16 300-file batch: one run vs 300 runs of ffmpegthumbnailer -s 256", "320x240_h264", a, b, "<= 0.3", "<=", 0.3)
  m = "av/thumbnail_batch_memory/320x240_h264/iterations:1/repeats:1/manual_time"
  if (m in rss_first)
    row("16 batch of 10000 files: MiB resident, last tenth's peak above the first tenth's",
        sprintf("320x240_h264 (%.2f then %.2f MiB)", rss_first[m], rss_last[m]), rss_last[m] - rss_first[m], "—", "<= 1", "<=", 1, 1)
  else row("16 batch of 10000 files: MiB resident, last tenth's peak above the first tenth's", "320x240_h264", 0, "", "<= 1", "<=", 1, 0, why(m, m))
}
# ForDisplay (through its table, and through the exact road) against FFmpeg's zscale + tonemap
# chain and its libplacebo filter on the same frame, on every core and on one; the medians beside
# the ratios, since the table has no other rows to give them. The 2160p rows are judged by the
# time a frame may take at 60 frames a second on one core (16.7 ms) and 2 ms on every core; the
# 1080p ones against FFmpeg's chain.
function ms(n) { return have(n) ? sprintf("%.2f ms", t(n) / 1e3) : "—" }
function tonemap_rows(    c, n, clips, labels, threads, base, a, e, f, p, what, goal, met) {
  printf "Load average (1, 5, 15 min): %s at the start, %s at the end; %d cores\n\n", load_start, load_end, machine_cores
  print "| Clip | Threads | ForDisplay | exact road | zscale+tonemap | libplacebo | vs exact | vs zscale | vs libplacebo | Goal | Met |"
  print "|---|---|---|---|---|---|---|---|---|---|---|"
  n = split("tonemap_pq_1080p tonemap_pq_2160p tonemap_pq_2160p_p010 tonemap_hlg_2160p", clips, " ")
  split("1080p PQ yuv420p10le|2160p PQ yuv420p10le|2160p PQ p010le|2160p HLG yuv420p10le", labels, "|")
  for (c = 1; c <= n; ++c) {
    for (threads = 0; threads <= 1; ++threads) {
      base = "/threads:" threads "/real_time"
      a = clips[c] "/fordisplay" base
      e = clips[c] "/fordisplay_exact" base
      f = clips[c] "/ffmpeg_zscale_tonemap" base
      p = clips[c] "/ffmpeg_libplacebo" base
      what = threads ? "one" : "all"
      if (clips[c] ~ /1080p/) { goal = "<= zscale"; met = have(a) && have(f) ? (t(a) <= t(f) ? "yes" : "**no**") : why(a, f) }
      else { goal = threads ? "<= 16.7 ms" : "<= 2 ms"; met = have(a) ? (t(a) <= (threads ? 16700 : 2000) ? "yes" : "**no**") : why(a, a) }
      printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", labels[c], what, ms(a), ms(e), ms(f),
             have(p) ? ms(p) : (p in failed ? "skipped" : "—"),
             have(a) && have(e) ? sprintf("%.3g (%s)", t(a) / t(e), spread(a, e, 0)) : "—",
             have(a) && have(f) ? sprintf("%.3g (%s)", t(a) / t(f), spread(a, f, 0)) : "—",
             have(a) && have(p) ? sprintf("%.3g (%s)", t(a) / t(p), spread(a, p, 0)) : "—", goal, met
    }
  }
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
}
