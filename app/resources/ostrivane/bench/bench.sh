#!/bin/sh
# Whole conversion against the bare encoder stage on the same frames.
#
#   bench.sh [BIN_DIR]        (default: build/bin of this checkout)
#
# Makes a 1080p synthetic MakeMKV-like file of N frames, decodes its two eyes
# once with the stand-in MVC decoder into raw files, then times in one run,
# alternating and keeping the faster of two runs each (the machine may be
# busy with other work):
#   - side-by-side: Ostrivane's whole one-pass MP4 conversion against ffmpeg
#     encoding the same side-by-side frames from the raw eyes;
#   - spatial: Ostrivane's whole conversion against lumivex alone on the raw
#     eyes (skipped when lumivex is not found beside Ostrivane or in
#     VELTRINE_TOOL_DIR).
#   - subtitles in depth: on a 1080p 24000/1001 stream of DEPTH_SECONDS
#     (60) with offset metadata SEIs of 32 planes in 24-frame GOPs, the MVC
#     decoder (VELTRINE_MVC_DECODER, else mvc-decoder beside Ostrivane or on
#     PATH, else the stand-in) against the offset metadata reader on the same
#     bytes and against the flat burn-in's pre-pass (ffmpeg's copy of the
#     MKV's video track into the reader); best and median of ROUNDS (3)
#     rounds each, with the load average. Goal: reader/decoder under 0.05.
# Prints frames per second and their ratio; the goal is a conversion
# throughput of at least 0.90 of the bare encoder's. The whole conversion also
# pays fixed costs (probing, starting the pipeline, adding the audio) that a
# short clip exaggerates; a real movie has hundreds of times more frames.
# Environment: FRAMES (N, default 480), PRESET (medium), CRF (23), ENCODER
# (libx265), TMPDIR for the scratch files (about 3.5 GB at N = 480);
# ONLY=depth runs the subtitles-in-depth line alone.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
n=${FRAMES:-480}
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
rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.2f", n / t }'; }
ratio() { awk -v w="$1" -v b="$2" 'BEGIN { printf "%.2f", b / w }'; }
ratio3() { awk -v w="$1" -v b="$2" 'BEGIN { printf "%.3f", b / w }'; }

make_input() { # frames name
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=24000/1001" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -frames:v "$1" \
    -t "$(awk -v f="$1" 'BEGIN { print f * 1001 / 24000 }')" \
    -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a ac3 -ac 6 -map_metadata -1 base.mkv
  mkvmerge -q -o "$2" --stereo-mode 0:13 base.mkv
  rm base.mkv
}

# seconds COMMAND...: runs it, prints its wall time
seconds() {
  t0=$(now)
  "$@"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

convert() { # input output layout [extra PATH]
  (cd run && PATH="${4:+$4:}$PATH" VELTRINE_MVC_DECODER=$decoder FORCED_SUBTITLES= "$bin/Ostrivane" "$1" "$2" \
    "$encoder" "$crf" "$preset" -999 0 0.0 ALL block_lr "$3" NONE NONE aac "" "" "" NO "" NONE > "$work/run.log" 2>&1) \
    || { tail -20 "$work/run.log" >&2; exit 1; }
}

bare_sbs() {
  # shellcheck disable=SC2086
  ffmpeg -nostdin -hide_banner -loglevel error -y $raw -i first.yuv $raw -i second.yuv \
    -filter_complex "[0:v][1:v]hstack=inputs=2,setsar=1[v]" -map "[v]" -c:v "$encoder" -preset "$preset" -crf "$crf" \
    -x265-params log-level=error -f mp4 out/bare.mp4
}

run_lumivex() {
  rm -f out/bare.mov
  "$lumivex" first.yuv second.yuv out/bare.mov 1920 1080 23.976023976023978 90.0 0 "$quality" > lumivex.log
}

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

report() { # bare whole (seconds)
  echo "  bare encoder:     $(rate "$n" "$1") frames/s"
  echo "  whole conversion: $(rate "$n" "$2") frames/s"
  echo "  ratio:            $(ratio "$2" "$1") (goal >= 0.90)"
}

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
low() { tr ' ' '\n' | sort -g | head -1; }

depth_line() {
  inject=$bin/ostrivane_sei_inject
  scan=$bin/ostrivane_depth_scan
  if [ ! -x "$inject" ] || [ ! -x "$scan" ]; then
    echo "Subtitles in depth: ostrivane_sei_inject / ostrivane_depth_scan are not built; skipped."
    return 0
  fi
  mvc=${VELTRINE_MVC_DECODER:-}
  [ -n "$mvc" ] || { [ -x "$bin/mvc-decoder" ] && mvc=$bin/mvc-decoder; } || true
  [ -n "$mvc" ] || mvc=$(command -v mvc-decoder || true)
  [ -n "$mvc" ] || mvc=$decoder
  secs=${DEPTH_SECONDS:-60}
  rounds=${ROUNDS:-3}
  echo "Subtitles in depth: making a ${secs}-s 1920x1080 stream with 32-plane offset metadata..."
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=24000/1001" \
    -t "$secs" -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p \
    -x264-params keyint=24:min-keyint=24:scenecut=0:bframes=2 -f h264 plain.h264
  "$inject" plain.h264 depth.h264 32
  rm plain.h264
  mkvmerge -q -o depth.mkv --stereo-mode 0:13 --default-duration 0:24000/1001p depth.h264
  dec="" rd="" pre=""
  i=0
  while [ "$i" -lt "$rounds" ]; do
    dec="$dec $(seconds sh -c '"$1" /dev/null /dev/null < depth.h264' sh "$mvc")"
    rd="$rd $(seconds sh -c '"$1" depth.h264 > /dev/null' sh "$scan")"
    pre="$pre $(seconds sh -c 'ffmpeg -nostdin -hide_banner -loglevel error -i file:depth.mkv -map 0:v:0 -c:v copy \
      -bsf:v h264_mp4toannexb -f h264 pipe:1 | "$1" > /dev/null' sh "$scan")"
    i=$((i + 1))
  done
  echo "  decoder ($(basename "$mvc")): best $(echo $dec | low) s, median $(echo $dec | median) s"
  echo "  reader:           best $(echo $rd | low) s, median $(echo $rd | median) s"
  echo "  pre-pass:         best $(echo $pre | low) s, median $(echo $pre | median) s"
  echo "  reader/decoder:   $(ratio3 "$(echo $dec | low)" "$(echo $rd | low)") (goal < 0.05)"
  echo "  pre-pass/decoder: $(ratio3 "$(echo $dec | low)" "$(echo $pre | low)")"
  echo "  load average:     $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f depth.h264 depth.mkv
}

if [ "${ONLY:-}" = depth ]; then
  depth_line
  exit 0
fi
depth_line

echo "Making a ${n}-frame 1920x1080 input..."
make_input "$n" movie.mkv
echo "Decoding the two eyes once..."
ffmpeg -nostdin -hide_banner -loglevel error -i file:movie.mkv -map 0:v:0 -c copy \
  -bsf:v h264_mp4toannexb,setts=ts=N -f h264 pipe:1 | "$decoder" first.yuv second.yuv
raw="-f rawvideo -pix_fmt yuv420p -video_size 1920x1080 -framerate 24000/1001"

echo "Side-by-side ($encoder, preset $preset, CRF $crf):"
b1=$(seconds bare_sbs)
w1=$(seconds convert "$work/movie.mkv" "$work/out/whole.mp4" sideBySide)
b2=$(seconds bare_sbs)
w2=$(seconds convert "$work/movie.mkv" "$work/out/whole.mp4" sideBySide)
report "$(best "$b1" "$b2")" "$(best "$w1" "$w2")"

lumivex=""
for dir in "$bin" ${VELTRINE_TOOL_DIR:-}; do
  if [ -x "$dir/lumivex" ]; then lumivex=$dir/lumivex; break; fi
done
if [ -z "$lumivex" ]; then
  echo "Spatial: lumivex is not built; skipped."
  exit 0
fi
quality=$(awk -v c="$crf" 'BEGIN { q = (38 - c) / 26; if (q < 0) q = 0; if (q > 1) q = 1; printf "%.3f", q }')
echo "Spatial (lumivex, quality $quality):"
b1=$(seconds run_lumivex)
w1=$(seconds convert "$work/movie.mkv" "$work/out/whole.mov" spatial "$(dirname "$lumivex")")
rm -f out/bare.mov out/whole.mov
b2=$(seconds run_lumivex)
w2=$(seconds convert "$work/movie.mkv" "$work/out/whole.mov" spatial "$(dirname "$lumivex")")
report "$(best "$b1" "$b2")" "$(best "$w1" "$w2")"
