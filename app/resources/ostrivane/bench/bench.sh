#!/bin/sh
# Whole conversion against the bare encoder stage on the same frames.
#
#   bench.sh [BIN_DIR]        (default: build/bin of this checkout)
#
# Makes a 1080p synthetic MakeMKV-like file, decodes its two eyes once with
# the stand-in MVC decoder into raw files, then times in one run:
#   - side-by-side: Ostrivane's whole one-pass MP4 conversion against ffmpeg
#     encoding the same side-by-side frames from the raw eyes;
#   - spatial: Ostrivane's whole conversion against lumivex alone on the raw
#     eyes (skipped when lumivex is not built).
# Prints frames per second and their ratio; the goal is at least 0.90.
# Environment: FRAMES (default 120), PRESET (medium), CRF (23),
# ENCODER (libx265), TMPDIR for the scratch files (about 2 GB).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
bin=${1:-$root/build/bin}
frames=${FRAMES:-120}
preset=${PRESET:-medium}
crf=${CRF:-23}
encoder=${ENCODER:-libx265}
decoder=$here/../tests/mvc-decoder-standin

[ -x "$bin/Ostrivane" ] || { echo "no Ostrivane in $bin (build it first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrivane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
mkdir run out

now() { date +%s.%N; }
fps() { awk -v n="$frames" -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", n / (b - a) }'; }
ratio() { awk -v w="$1" -v e="$2" 'BEGIN { printf "%.2f", w / e }'; }

echo "Making a ${frames}-frame 1920x1080 input..."
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=24000/1001" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -frames:v "$frames" -t "$(awk -v n="$frames" 'BEGIN{print n*1001/24000}')" \
  -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a ac3 -ac 6 -map_metadata -1 base.mkv
mkvmerge -q -o movie.mkv --stereo-mode 0:13 base.mkv
rm base.mkv

echo "Decoding the two eyes once..."
ffmpeg -nostdin -hide_banner -loglevel error -i file:movie.mkv -map 0:v:0 -c copy \
  -bsf:v h264_mp4toannexb,setts=ts=N -f h264 pipe:1 | "$decoder" first.yuv second.yuv

raw="-f rawvideo -pix_fmt yuv420p -video_size 1920x1080 -framerate 24000/1001"

echo "Side-by-side ($encoder, preset $preset, CRF $crf)..."
t0=$(now)
# shellcheck disable=SC2086
ffmpeg -nostdin -hide_banner -loglevel error -y $raw -i first.yuv $raw -i second.yuv \
  -filter_complex "[0:v][1:v]hstack=inputs=2,setsar=1[v]" -map "[v]" -c:v "$encoder" -preset "$preset" -crf "$crf" \
  -x265-params log-level=error -f mp4 out/bare.mp4
t1=$(now)
(cd run && VELTRINE_MVC_DECODER=$decoder FORCED_SUBTITLES= "$bin/Ostrivane" "$work/movie.mkv" "$work/out/whole.mp4" \
  "$encoder" "$crf" "$preset" -999 0 0.0 ALL block_lr sideBySide NONE NONE aac "" "" "" NO "" NONE > "$work/sbs.log" 2>&1) \
  || { tail -20 "$work/sbs.log"; exit 1; }
t2=$(now)
bare=$(fps "$t0" "$t1")
whole=$(fps "$t1" "$t2")
echo "  bare encoder:     $bare frames/s"
echo "  whole conversion: $whole frames/s"
echo "  ratio:            $(ratio "$whole" "$bare") (goal >= 0.90)"

lumivex=""
for dir in "$bin" ${VELTRINE_TOOL_DIR:-}; do
  [ -x "$dir/lumivex" ] && lumivex=$dir/lumivex && break
done
if [ -z "$lumivex" ]; then
  echo "Spatial: lumivex is not built; skipped."
  exit 0
fi
quality=$(awk -v c="$crf" 'BEGIN { q = (38 - c) / 26; if (q < 0) q = 0; if (q > 1) q = 1; printf "%.3f", q }')
echo "Spatial (lumivex, quality $quality)..."
t0=$(now)
"$lumivex" first.yuv second.yuv out/bare.mov 1920 1080 23.976023976023978 90.0 0 "$quality" > lumivex.log
t1=$(now)
(cd run && PATH="$(dirname "$lumivex"):$PATH" VELTRINE_MVC_DECODER=$decoder FORCED_SUBTITLES= "$bin/Ostrivane" \
  "$work/movie.mkv" "$work/out/whole.mov" libx265 "$crf" "$preset" -999 0 0.0 ALL block_lr spatial NONE NONE aac \
  "" "" "" NO "" NONE > "$work/spatial.log" 2>&1) || { tail -20 "$work/spatial.log"; exit 1; }
t2=$(now)
bare=$(fps "$t0" "$t1")
whole=$(fps "$t1" "$t2")
echo "  lumivex alone:    $bare frames/s"
echo "  whole conversion: $whole frames/s"
echo "  ratio:            $(ratio "$whole" "$bare") (goal >= 0.90)"
