#!/bin/sh
# Speed of mvc-decoder (both views) against libavcodec decoding the base view only, on the
# 1080p MVC fixture repeated ten times (240 access units):
#   tools/mvc-decoder/bench/mvc_bench.sh [rounds] [repeats]
# Runs, alternating in each round: mvc-decoder --threads 1 and with its default threads (both
# views written to /dev/null), and ffmpeg -threads 1 and with its default threads (base view
# only: libavcodec skips the MVC units). Prints pairs or frames per second of each (best and
# median of the rounds), the ratios of the medians side by side, and the load average before
# and after, so a busy machine shows in the figures.
set -eu
cd "$(dirname "$0")/../../.."
rounds=${1:-5}
repeats=${2:-10}
build=${BUILD_DIR:-build}
cmake --build "$build" --target mvc-decoder >/dev/null
dir="$build/mvcdec-bench"
mkdir -p "$dir"
fixture=tests/fixtures/external/mvc/mvc_1080p_jm.264
frames=$(awk '$1 == "mvc_1080p_jm.264" { print $4 }' tests/fixtures/external/mvc/views.md5)
stream="$dir/mvc_1080p_x$repeats.264"
if [ ! -s "$stream" ]; then
  : > "$stream.part"
  i=0
  while [ "$i" -lt "$repeats" ]; do cat "$fixture" >> "$stream.part"; i=$((i + 1)); done
  mv "$stream.part" "$stream"
fi
total=$((frames * repeats))
decoder="$build/bin/mvc-decoder"

now() { date +%s.%N; }
# Seconds one run of the given command takes; the output of each run is checked.
timed() {
  start=$(now)
  "$@" < "$stream" 2> "$dir/run.err" || { cat "$dir/run.err" >&2; exit 1; }
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
ours1() { "$decoder" --threads 1 /dev/null /dev/null; }
oursN() { "$decoder" /dev/null /dev/null; }
lavc1() { ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -f h264 -i pipe:0 -f null -; }
lavcN() { ffmpeg -nostdin -hide_banner -loglevel error -f h264 -i pipe:0 -f null -; }

echo "stream: $stream ($(stat -c %s "$stream") bytes, $total access units of 1920x1080)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Warm-up, and a check that the decoder writes every pair.
"$decoder" /dev/null /dev/null < "$stream" 2> "$dir/run.err"
grep -q "^decoded $total frame pairs, 0 concealed$" "$dir/run.err" || { cat "$dir/run.err" >&2; exit 1; }
for name in ours1 oursN lavc1 lavcN; do : > "$dir/$name.times"; done
r=0
while [ "$r" -lt "$rounds" ]; do
  for name in ours1 oursN lavc1 lavcN; do timed "$name" >> "$dir/$name.times"; done
  r=$((r + 1))
done
# Rate of the best and the median round.
rates() { sort -n "$dir/$1.times" | awk -v n="$total" '{ t[NR] = $1 } END {
  m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.1f %.1f\n", n / t[1], n / m }'; }
set -- $(rates ours1); b1=$1; m1=$2
set -- $(rates oursN); bN=$1; mN=$2
set -- $(rates lavc1); lb1=$1; lm1=$2
set -- $(rates lavcN); lbN=$1; lmN=$2
printf '%-44s %10s %10s\n' "" "best/s" "median/s"
printf '%-44s %10s %10s\n' "mvc-decoder, both views, --threads 1 (pairs)" "$b1" "$m1"
printf '%-44s %10s %10s\n' "mvc-decoder, both views, default (pairs)" "$bN" "$mN"
printf '%-44s %10s %10s\n' "libavcodec, base view, -threads 1 (frames)" "$lb1" "$lm1"
printf '%-44s %10s %10s\n' "libavcodec, base view, default (frames)" "$lbN" "$lmN"
echo "ratios of the medians (goal: >= 0.5 on one thread, >= 1.0 with the default threads):"
awk -v a="$m1" -v b="$lm1" 'BEGIN { printf "  one thread:      %.2fx\n", a / b }'
awk -v a="$mN" -v b="$lmN" 'BEGIN { printf "  default threads: %.2fx\n", a / b }'
echo "rounds: $rounds, cores: $(nproc)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
