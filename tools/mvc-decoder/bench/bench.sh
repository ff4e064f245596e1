#!/bin/sh
# Speed of our H.264 decoder against libavcodec on one thread, on a Blu-ray-like stream:
# 1920x1080 High profile level 4.1, about 30 Mbit/s, keyint 24, 3 B-frames, 4 references,
# CABAC, made here with libx264 (kept in the build folder for later runs).
#   tools/mvc-decoder/bench/bench.sh [rounds] [seconds of video]
# Prints frames per second of each (best and median of the rounds), their ratio and the
# load average before and after, so a busy machine shows in the figures.
set -eu
cd "$(dirname "$0")/../../.."
rounds=${1:-5}
seconds=${2:-10}
build=${BUILD_DIR:-build}
cmake --build "$build" --target h264-bench >/dev/null
dir="$build/mvcdec-bench"
mkdir -p "$dir"
stream="$dir/bluray_1080p_${seconds}s.264"
if [ ! -s "$stream" ]; then
  echo "Making $stream (libx264, ${seconds} s at 23.976)..."
  # Film grain-like noise keeps the bit rate near a disc's.
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=24000/1001,noise=alls=8:allf=t" \
    -t "$seconds" -pix_fmt yuv420p -c:v libx264 -preset fast -profile:v high -level 4.1 \
    -b:v 30M -maxrate 40M -bufsize 30M \
    -x264-params "keyint=24:min-keyint=1:bframes=3:ref=4:cabac=1" \
    -f h264 "$stream.part"
  mv "$stream.part" "$stream"
fi
bytes=$(stat -c %s "$stream")
echo "stream: $stream ($bytes bytes)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/h264-bench" "$stream" "$rounds"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
