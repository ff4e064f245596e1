#!/bin/sh
# Throughput of lumivex against its cost floor and against the side-by-side
# alternative, measured in one run on the same synthetic 1080p eyes:
#   1. lumivex reading both eyes from FIFOs fed by ffmpeg (testsrc2);
#   2. two bare x265 encodes of the same eyes with the same settings, at once;
#   3. ffmpeg's side-by-side (3840x1080) libx265 encode of the same pixels;
#   4. with COMPARE=<another lumivex>, that program too (e.g. an older build).
# Each is run `rounds` times in turns; each row shows the best and the median
# round as wall pairs per second and CPU seconds per pair, and the ratios are
# taken from the best (and the median) rounds. The load average is printed at
# the start and the end; LOAD=n keeps n busy loops running meanwhile, to
# measure under a stated parallel load. The last lumivex round's per-thread
# timeline (LUMIVEX_TIMELINE) is printed at the end.
#   [LOAD=n] [COMPARE=program] bench_lumivex.sh [frames] [rounds] [lumivex program]
# Goals: lumivex >= 0.97 x the two bare encodes, >= 1.15 x the side-by-side encode.
set -eu

frames=${1:-96}
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
lumivex=${3:-$here/../../build/bin/lumivex}
[ -x "$lumivex" ] || { echo "lumivex not found at $lumivex (build it first)" >&2; exit 2; }
for tool in ffmpeg x265; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
load_pids=""
stop_load() {
  for pid in $load_pids; do kill "$pid" 2>/dev/null || true; done
  load_pids=""
}
trap 'stop_load; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
compare=${COMPARE:-}
[ -z "$compare" ] || [ -x "$compare" ] || { echo "COMPARE: $compare is not a program" >&2; exit 2; }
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
  rm -f "$work/timeline"
  LUMIVEX_TIMELINE=$work/timeline \
    "$lumivex" "$work/left" "$work/right" "$work/out.mov" "$width" "$height" "$fps" 90 0 "$quality" >/dev/null
  [ ! -f "$work/timeline" ] || mv "$work/timeline" "$work/timeline.last"
}

run_other() {
  "$compare" "$work/left" "$work/right" "$work/other.mov" "$width" "$height" "$fps" 90 0 "$quality" >/dev/null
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
  echo "   $1: $(awk -v w="$wall" -v c="$cpu" -v n="$frames" \
    'BEGIN { printf "%.2f s, %.3f pairs/s, %.3f CPU s/pair", w, n / w, c / n }')"
  echo "$wall $cpu" >>"$work/rounds_$1"
}

# summary NAME: "best_wall best_cpu median_wall median_cpu" of its rounds.
summary() {
  sort -g "$work/rounds_$1" | awk '{ w[NR] = $1; c[NR] = $2 }
    END { m = int((NR + 1) / 2); k = NR - m + 1   # an even count takes the mean of the middle two
          print w[1], c[1], (w[m] + w[k]) / 2, (c[m] + c[k]) / 2 }'
}

mkfifo "$work/left" "$work/right"
contenders="lumivex bare sbs"
[ -z "$compare" ] || contenders="$contenders other"
if [ -n "${LOAD:-}" ]; then
  i=0
  while [ "$i" -lt "$LOAD" ]; do
    sh -c 'while :; do :; done' &
    load_pids="$load_pids $!"
    i=$((i + 1))
  done
fi
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "$frames pairs of ${width}x$height at $fps fps, quality $quality, $rounds round(s)," \
  "${LOAD:-0} busy loop(s) beside; load average at start: $load_start"
round=1
while [ "$round" -le "$rounds" ]; do
  echo "round $round"
  # Turn the order each round so no contender always runs first.
  order=$contenders
  i=1
  while [ "$i" -lt "$round" ]; do
    order="$(echo "$order" | cut -d' ' -f2-) $(echo "$order" | cut -d' ' -f1)"
    i=$((i + 1))
  done
  for name in $order; do
    measure "$name"
  done
  round=$((round + 1))
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
stop_load

echo
echo "load average: $load_start at start, $load_end at end; ${LOAD:-0} busy loop(s) beside"
row() { # label name
  summary "$2" | awk -v n="$frames" -v label="$1" '{
    printf "%-22s best %6.3f pairs/s %5.2f CPU s/pair | median %6.3f pairs/s %5.2f CPU s/pair\n",
      label, n / $1, $2 / n, n / $3, $4 / n }'
}
row "lumivex:" lumivex
row "two bare x265:" bare
row "side-by-side libx265:" sbs
[ -z "$compare" ] || row "COMPARE lumivex:" other
ratio() { # label name baseline goal
  paste -d' ' "$work/s_$2" "$work/s_$3" | awk -v label="$1" -v goal="$4" '{
    printf "%-32s best %.3f  median %.3f  (goal >= %s)\n", label, $5 / $1, $7 / $3, goal }'
}
for name in $contenders; do summary "$name" >"$work/s_$name"; done
ratio "lumivex / two bare x265:" lumivex bare 0.97
ratio "lumivex / side-by-side libx265:" lumivex sbs 1.15
[ -z "$compare" ] || ratio "lumivex / COMPARE lumivex:" lumivex other 1.00
if [ -f "$work/timeline.last" ]; then
  echo
  echo "Timeline of the last lumivex round (seconds each thread spent per activity):"
  cat "$work/timeline.last"
fi
