#!/bin/sh
# Which small frame sizes make Debian's libx265 crash: runs lumivex and ffmpeg's libx265 on
# synthetic frames of each size and prints every run that ended by a signal, then a count.
#
#   ZiruruzAdaruRovivir/tests/x265-small-sizes.sh [lumivex]      (default build/bin/lumivex)
#
# WIDTHS, HEIGHTS (default 8..128 and 8..64, step 8), FRAMES (30), PRESETS (ffmpeg's x265
# presets, default medium) and FORMATS (default yuv420p yuv420p10le) choose the runs;
# LUMIVEX=0 skips lumivex (it refuses the sizes found here before encoding).
set -u
here=$(cd "$(dirname "$0")" && pwd)
lumivex=${1:-$here/../../build/bin/lumivex}
widths=${WIDTHS:-$(seq -s ' ' 8 8 128)}
heights=${HEIGHTS:-$(seq -s ' ' 8 8 64)}
frames=${FRAMES:-30}
presets=${PRESETS:-medium}
formats=${FORMATS:-yuv420p yuv420p10le}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
runs=0
crashes=0
note() { # status what
  runs=$((runs + 1))
  if [ "$1" -ge 128 ]; then
    crashes=$((crashes + 1))
    echo "$2: signal $(($1 - 128))"
  fi
}
for h in $heights; do
  for w in $widths; do
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=${w}x$h:rate=24" -frames:v "$frames" \
      -pix_fmt yuv420p -f rawvideo -y "$tmp/eye.yuv" || continue
    if [ "${LUMIVEX:-1}" != 0 ]; then
      "$lumivex" "$tmp/eye.yuv" "$tmp/eye.yuv" "$tmp/out.mov" "$w" "$h" 24 >"$tmp/log" 2>&1
      note $? "${w}x$h lumivex"
    fi
    for p in $presets; do
      for f in $formats; do
        ffmpeg -nostdin -v quiet -f rawvideo -pix_fmt yuv420p -video_size "${w}x$h" -framerate 24 \
          -i "$tmp/eye.yuv" -c:v libx265 -preset "$p" -pix_fmt "$f" -x265-params log-level=none \
          -y "$tmp/out.mp4" >"$tmp/log" 2>&1
        note $? "${w}x$h ffmpeg libx265 $p $f"
      done
    done
  done
done
echo "$crashes of $runs runs crashed (frames $frames; widths $widths; heights $heights;" \
  "presets $presets; formats $formats)"
