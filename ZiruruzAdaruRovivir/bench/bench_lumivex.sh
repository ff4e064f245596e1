#!/bin/sh
# Throughput of lumivex against its cost floor and against the side-by-side
# alternative, measured in one run on the same synthetic 1080p eyes:
#   1. lumivex reading both eyes from FIFOs fed by ffmpeg (testsrc2);
#   2. two bare x265 encodes of the same eyes with the same settings, at once;
#   3. ffmpeg's side-by-side (3840x1080) libx265 encode of the same pixels.
# Each is run `rounds` times in turns; the best wall time counts, which keeps
# the ratios steady on a busy machine. CPU seconds per pair are printed too.
#   bench_lumivex.sh [frames] [rounds] [lumivex program]
# Goals: lumivex >= 0.95 x the two bare encodes, >= 1.1 x the side-by-side encode.
set -eu

frames=${1:-96}
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
lumivex=${3:-$here/../../build/bin/lumivex}
[ -x "$lumivex" ] || { echo "lumivex not found at $lumivex (build it first)" >&2; exit 2; }
for tool in ffmpeg x265; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
width=1920
height=1080
fps=24
quality=0.7
# The settings lumivex gives each eye's encoder (quality 0.7 is CRF 19.8).
crf=$(awk -v q="$quality" 'BEGIN { printf "%.1f", 38 - 26 * q }')
keyint=$(awk -v f="$fps" 'BEGIN { printf "%d", f * 2 }')
x265_args="--preset medium --crf $crf --keyint $keyint --min-keyint $keyint --scenecut 0 --no-hist-scenecut
  --no-open-gop --bframes 4 --b-adapt 0 --b-pyramid --no-fades --radl 0 --no-repeat-headers --no-info
  --no-temporal-layers --no-opt-qp-pps --no-opt-ref-list-length-pps --slices 1
  --colorprim bt709 --transfer bt709 --colormatrix bt709 --range limited --log-level none --no-progress"
x265_params="crf=$crf:keyint=$keyint:min-keyint=$keyint:scenecut=0:hist-scenecut=0:open-gop=0"
x265_params="$x265_params:bframes=4:b-adapt=0:b-pyramid=1:fades=0:radl=0:repeat-headers=0:info=0"
x265_params="$x265_params:temporal-layers=0:opt-qp-pps=0:opt-ref-list-length-pps=0:slices=1"
x265_params="$x265_params:colorprim=bt709:transfer=bt709:colormatrix=bt709:range=limited:log-level=none"

# Two different eyes from one test source: the right eye sees it shifted.
# Each eye has a producer of its own: lumivex takes one frame of each eye at
# a time, so a single process writing both FIFOs in its own order could
# block on one while lumivex waits on the other.
feed_eye() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$((width + 32))x$height:rate=$fps" \
    -frames:v "$frames" -vf "crop=$width:$height:$2:0" -pix_fmt yuv420p -f rawvideo "$1"
}

run_lumivex() {
  "$lumivex" "$work/left" "$work/right" "$work/out.mov" "$width" "$height" "$fps" 90 0 "$quality" >/dev/null
}

run_bare() {
  # shellcheck disable=SC2086
  x265 --input "$work/left" --input-res "${width}x$height" --fps "$fps" $x265_args -o "$work/left.hevc" &
  left_encoder=$!
  # shellcheck disable=SC2086
  x265 --input "$work/right" --input-res "${width}x$height" --fps "$fps" $x265_args -o "$work/right.hevc"
  wait "$left_encoder"
}

run_sbs() {
  ffmpeg -nostdin -v error -y \
    -f rawvideo -pix_fmt yuv420p -s "${width}x$height" -r "$fps" -i "$work/left" \
    -f rawvideo -pix_fmt yuv420p -s "${width}x$height" -r "$fps" -i "$work/right" \
    -filter_complex "[0][1]hstack" -c:v libx265 -preset medium -x265-params "$x265_params" \
    "$work/sbs.mov" 2>/dev/null
}

now() { date +%s.%N; }
# CPU seconds (user + system) of the finished children of this shell; the
# builtin runs in this shell, not in a command substitution's subshell.
children_cpu() {
  times >"$work/times"
  awk 'NR == 2 {
    n = split($0, f, " "); s = 0
    for (i = 1; i <= n; i++) { split(f[i], p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    print s }' "$work/times"
}

# measure NAME: one timed run of run_NAME on freshly fed FIFOs.
measure() {
  feed_eye "$work/left" 0 &
  left_feeder=$!
  feed_eye "$work/right" 32 &
  right_feeder=$!
  children_cpu >"$work/cpu0"
  start=$(now)
  "run_$1"
  end=$(now)
  children_cpu >"$work/cpu1"
  cpu0=$(cat "$work/cpu0")
  cpu1=$(cat "$work/cpu1")
  wait "$left_feeder" "$right_feeder"
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  cpu=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { print b - a }')
  echo "   $1: $(awk -v w="$wall" -v n="$frames" 'BEGIN { printf "%.2f s, %.3f pairs/s", w, n / w }')"
  eval "best=\${best_$1:-}"
  if [ -z "$best" ] || awk -v w="$wall" -v b="$best" 'BEGIN { exit !(w < b) }'; then
    eval "best_$1=$wall"
    eval "cpu_$1=$cpu"
  fi
}

mkfifo "$work/left" "$work/right"
echo "$frames pairs of ${width}x$height at $fps fps, quality $quality, $rounds round(s)"
round=1
while [ "$round" -le "$rounds" ]; do
  echo "round $round"
  # Turn the order each round so no contender always runs first.
  case $((round % 3)) in
    1) order="lumivex bare sbs" ;;
    2) order="bare sbs lumivex" ;;
    0) order="sbs lumivex bare" ;;
  esac
  for name in $order; do
    measure "$name"
  done
  round=$((round + 1))
done

echo
awk -v n="$frames" -v l="$best_lumivex" -v b="$best_bare" -v s="$best_sbs" \
    -v cl="$cpu_lumivex" -v cb="$cpu_bare" -v cs="$cpu_sbs" 'BEGIN {
  printf "lumivex:              %6.3f pairs/s  %5.2f CPU s/pair\n", n / l, cl / n
  printf "two bare x265:        %6.3f pairs/s  %5.2f CPU s/pair\n", n / b, cb / n
  printf "side-by-side libx265: %6.3f pairs/s  %5.2f CPU s/pair\n", n / s, cs / n
  printf "lumivex / two bare x265:        %.3f (goal >= 0.95)\n", b / l
  printf "lumivex / side-by-side libx265: %.3f (goal >= 1.10)\n", s / l
}'
