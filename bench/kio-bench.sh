#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The KIO plugin beside KDE's ffmpegthumbs on the same clips, as kio-extras' thumbnail worker runs
# each: a fresh process per plugin and clip (the worker's first thumbnail pays for loading), the
# first call's time, the median of RUNS (default 5) more, the process's peak resident memory
# before and after, and the mean and spread of the picture's luma (a tone-mapped PQ clip near its
# SDR grade's; one shown without tone-mapping washed out: grey, its spread small). The clips are made with the ffmpeg command; the pictures are
# left in OUT (default BUILD_DIR/bench-results/kio).
#
#   bench/kio-bench.sh BUILD_DIR [SIZE (256)]
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR [SIZE]}" && pwd)
size=${2:-256}
runs=${RUNS:-5}
bench="$build/bench/mediautil-kio-bench"
ours="$build/plugins/kf5/thumbcreator/mediautilthumbnail.so"
qt_plugins=$(pkg-config --variable=libdir Qt5Core)/qt5/plugins
theirs=${FFMPEGTHUMBS:-$qt_plugins/ffmpegthumbs.so}
out=${OUT:-$build/bench-results/kio}
for needed in "$bench" "$ours" "$theirs"; do
  [ -e "$needed" ] || { echo "$0: $needed is missing" >&2; exit 2; }
done
command -v ffmpeg >/dev/null || { echo "$0: the ffmpeg command is missing" >&2; exit 2; }
mkdir -p "$out"
clips="$out/clips"
mkdir -p "$clips"

make_clip() {
  local name=$1
  shift
  [ -s "$clips/$name" ] || ffmpeg -nostdin -v error -y "$@" "$clips/$name"
}
# 1080p H.264, 10 s; a phone's clip, 1080p H.264 turned a quarter by its display matrix (written by
# the bench program: this FFmpeg's command cannot tag one); PAL 576i MPEG-2; 4K HEVC 10-bit of one
# still pattern (SMPTE's HD bars) in SDR BT.709 and as PQ graded from it (its white at 203 cd/m²),
# so that their pictures compare; 1080p VP9 with alpha in WebM.
make_clip h264-1080p.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx264 -preset fast \
  -pix_fmt yuv420p
[ -s "$clips/phone.mp4" ] || "$bench" phone "$clips/phone.mp4"
make_clip pal-576i.ts -f lavfi -i testsrc2=size=720x576:rate=25:duration=10 -vf "tinterlace=interleave_top,fieldorder=tff" \
  -c:v mpeg2video -flags +ilme+ildct -top 1 -b:v 6M
make_clip sdr-4k.mkv -f lavfi -i smptehdbars=size=3840x2160:rate=25:duration=4 -c:v libx265 -preset ultrafast \
  -x265-params log-level=error -pix_fmt yuv420p10le -color_primaries bt709 -color_trc bt709 -colorspace bt709
make_clip pq-4k.mkv -f lavfi -i smptehdbars=size=3840x2160:rate=25:duration=4 \
  -vf "zscale=transfer=smpte2084:primaries=bt2020:matrix=bt2020nc:npl=203:transferin=bt709:primariesin=bt709:matrixin=bt709,format=yuv420p10le" \
  -c:v libx265 -preset ultrafast -x265-params log-level=error \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc
make_clip alpha.webm -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=4,format=yuva420p,colorchannelmixer=aa=0.5" \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8

printf '| clip | plugin | first call ms | median ms | peak RSS before KiB | peak RSS after KiB | growth KiB | size | mean luma | luma deviation | alpha |\n'
printf '|---|---|---:|---:|---:|---:|---:|---|---:|---:|---|\n'
for clip in h264-1080p.mp4 phone.mp4 pal-576i.ts sdr-4k.mkv pq-4k.mkv alpha.webm; do
  for which in ours ffmpegthumbs; do
    if [ "$which" = ours ]; then
      line=$(QT_PLUGIN_PATH="$build/plugins" "$bench" ours "$ours" "$clips/$clip" "$size" "$runs" \
        "$out/${clip%.*}-ours.png" 2>/dev/null) || line="failed"
    else
      line=$("$bench" legacy "$theirs" "$clips/$clip" "$size" "$runs" "$out/${clip%.*}-ffmpegthumbs.png" 2>/dev/null) ||
        line="failed"
    fi
    if [ "$line" = failed ]; then
      printf '| %s | %s | failed | | | | | | | | |\n' "$clip" "$which"
      continue
    fi
    read -r first median before after dims luma deviation alpha <<<"$line"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$clip" "$which" "$first" "$median" "$before" \
      "$after" "$((after - before))" "$dims" "$luma" "$deviation" "$alpha"
  done
done
echo "Pictures in $out"
