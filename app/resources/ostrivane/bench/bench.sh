#!/bin/sh
# Whole conversion against the bare encoder stage on the same frames.
#
#   [DECODER=real] [LOAD=n] [ROUNDS=r] [ONLY=frames|depth] [COMPARE=OTHER_BIN_DIR] bench.sh [BIN_DIR]
#                               (default BIN_DIR: build/bin of this checkout)
#
# The input:
#   - DECODER=standin (the default): a 1080p synthetic MakeMKV-like file of
#     FRAMES frames (480), decoded by the stand-in MVC decoder;
#   - DECODER=real: the 1080p MVC test stream (tests/fixtures/external/mvc/
#     mvc_1080p_jm.264, 24 frames) repeated REPEAT times (20), with audio, in
#     Matroska, decoded by the real MVC decoder (VELTRINE_MVC_DECODER, else
#     mvc-decoder in BIN_DIR).
# Its two eyes are decoded once into raw files; then, in ROUNDS (3) rounds
# that turn the order each time, one run each of:
#   - side-by-side: Ostrivane's whole one-pass MP4 conversion, and ffmpeg
#     encoding the same side-by-side frames from the raw eyes (the bare
#     encoder);
#   - spatial: Ostrivane's whole conversion, and lumivex alone on the raw
#     eyes (skipped when lumivex is not found beside Ostrivane or in
#     VELTRINE_TOOL_DIR);
#   - the decoder alone: the demuxer's copy of the video track into the MVC
#     decoder, its views thrown away (is it the slowest stage?).
# With COMPARE=<another build's bin directory>, that build's whole
# conversions run too, in the same rounds and with the same decoder (e.g. an
# older build: before and after in one run).
# Each row gives wall frames per second and CPU seconds per frame, of the
# best and the median round; the ratios whole/bare come from the best and
# from the median rounds. Goal: at least 0.95 for side-by-side and spatial.
# The load average is printed at the start and the end; LOAD=n keeps n busy
# loops running meanwhile. The last round's whole conversions are sampled
# every half second: each program's CPU seconds, cores in use and share of
# samples it was running or waiting for a core (state R); the stage near its
# limit while the others wait is the one that sets the pace. lumivex's own
# per-thread timeline (LUMIVEX_TIMELINE) follows, of that spatial conversion
# and of its last round alone.
# The whole conversion also pays fixed costs (probing, starting the pipeline,
# adding the audio) that a short clip exaggerates; a real movie has hundreds
# of times more frames.
#
#   - subtitles in depth: on a 1080p 24000/1001 MVC stream of DEPTH_SECONDS
#     (60; the 1080p MVC test stream, one 24-frame GOP, repeated) with
#     offset metadata SEIs of 32 planes in its GOPs, the MVC
#     decoder (VELTRINE_MVC_DECODER, else mvc-decoder beside Ostrivane or on
#     PATH, else the stand-in) against the offset metadata reader on the same
#     bytes and against the flat burn-in's pre-pass (ffmpeg's copy of the
#     MKV's video track into the reader); best and median of ROUNDS (3)
#     rounds each, with the load average. Goal: reader/decoder under 0.05.
#     ONLY=depth runs that line alone, ONLY=frames everything else.
# Environment: FRAMES, REPEAT, ROUNDS, LOAD, PRESET (medium), CRF (23),
# ENCODER (libx265), TMPDIR for the scratch files (about 3.5 GB at 480
# frames).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
n=${FRAMES:-480}
rounds=${ROUNDS:-3}
preset=${PRESET:-medium}
crf=${CRF:-23}
encoder=${ENCODER:-libx265}
standin=$here/../tests/mvc-decoder-standin
decoder=$standin
if [ "${DECODER:-standin}" = real ]; then
  decoder=${VELTRINE_MVC_DECODER:-$bin/mvc-decoder}
  [ -x "$decoder" ] || { echo "no MVC decoder at $decoder (build it first)" >&2; exit 1; }
  n=$((24 * ${REPEAT:-20}))
fi

[ -x "$bin/Ostrivane" ] || { echo "no Ostrivane in $bin (build it first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrivane-bench.XXXXXX")
load_pids=""
stop_load() {
  for pid in $load_pids; do kill "$pid" 2>/dev/null || true; done
  load_pids=""
}
trap 'stop_load; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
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

make_mvc_input() { # repeats name
  fixture=$root/tests/fixtures/external/mvc/mvc_1080p_jm.264
  i=0
  while [ "$i" -lt "$1" ]; do cat "$fixture"; i=$((i + 1)); done > mvc.264
  ffmpeg -nostdin -hide_banner -loglevel error -framerate 24000/1001 -f h264 -i mvc.264 \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -map 0:v -map 1:a -c:v copy \
    -bsf:v "setts=ts=N*1001/(24000*TB)" -time_base:v 1/1000 -c:a ac3 -ac 6 \
    -t "$(awk -v f="$((24 * $1))" 'BEGIN { print f * 1001 / 24000 }')" base.mkv
  mkvmerge -q -o "$2" --stereo-mode 0:13 base.mkv
  rm base.mkv mvc.264
}

# seconds COMMAND...: runs it, prints its wall time
seconds() {
  t0=$(now)
  "$@"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

convert() { # input output layout [extra PATH [bin dir]]
  (cd run && PATH="${4:+$4:}$PATH" VELTRINE_MVC_DECODER=$decoder FORCED_SUBTITLES= "${5:-$bin}/Ostrivane" "$1" "$2" \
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
  rm -f out/bare.mov lumivex_timeline_bare
  LUMIVEX_TIMELINE=$work/lumivex_timeline_bare \
    "$lumivex" first.yuv second.yuv out/bare.mov 1920 1080 23.976023976023978 90.0 0 "$quality" > lumivex.log
}

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (v[int((NR + 1) / 2)] + v[NR - int((NR + 1) / 2) + 1]) / 2 }'; }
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
  # The MVC decoder refuses a stream without a second view: the 1080p MVC test stream (one
  # 24-frame GOP) repeated, as on a disc.
  echo "Subtitles in depth: making a ${secs}-s 1920x1080 MVC stream with 32-plane offset metadata..."
  i=0
  while [ "$i" -lt "$secs" ]; do cat "$root/tests/fixtures/external/mvc/mvc_1080p_jm.264"; i=$((i + 1)); done > plain.h264
  "$inject" plain.h264 depth.h264 32
  rm plain.h264
  mkvmerge -q -o depth.mkv --stereo-mode 0:13 --default-duration 0:24000/1001p depth.h264
  dec="" rd="" pre=""
  i=0
  while [ "$i" -lt "$rounds" ]; do
    dec="$dec $(seconds sh -c '"$1" /dev/null /dev/null < depth.h264 2> depth_decoder.log \
      || { cat depth_decoder.log >&2; exit 1; }' sh "$mvc")"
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

# CPU seconds (user + system) of the finished children of this shell, into
# FILE; the builtin runs in this shell, not in a command substitution's.
children_cpu() {
  times >"$work/times"
  awk 'NR == 2 {
    n = split($0, f, " "); s = 0
    for (i = 1; i <= n; i++) { split(f[i], p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    print s }' "$work/times" >"$1"
}

# measure NAME COMMAND...: one timed run, recorded as "wall cpu" in rounds_NAME.
measure() {
  name=$1
  shift
  children_cpu cpu0
  t0=$(now)
  "$@"
  t1=$(now)
  children_cpu cpu1
  c0=$(cat cpu0)
  c1=$(cat cpu1)
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  cpu=$(awk -v a="$c0" -v b="$c1" 'BEGIN { print b - a }')
  echo "$wall $cpu" >> "rounds_$name"
  echo "   $name: $(awk -v w="$wall" -v c="$cpu" -v n="$n" \
    'BEGIN { printf "%.2f s, %.2f frames/s, %.3f CPU s/frame", w, n / w, c / n }')"
}

# summary NAME: "best_wall best_cpu median_wall median_cpu" of its rounds.
summary() {
  sort -g "rounds_$1" | awk '{ w[NR] = $1; c[NR] = $2 }
    END { m = int((NR + 1) / 2); k = NR - m + 1   # an even count takes the mean of the middle two
          print w[1], c[1], (w[m] + w[k]) / 2, (c[m] + c[k]) / 2 }'
}

row() { # label name
  summary "$2" | awk -v n="$n" -v label="$1" '{
    printf "  %-18s best %6.2f frames/s %6.3f CPU s/frame | median %6.2f frames/s %6.3f CPU s/frame\n",
      label, n / $1, $2 / n, n / $3, $4 / n }'
}

ratio_row() { # label whole bare [note]
  paste -d' ' "s_$2" "s_$3" | awk -v label="$1" -v note="${4-(goal >= 0.95)}" '{
    printf "  %-18s best %.3f  median %.3f  %s\n", label, $5 / $1, $7 / $3, note }'
}

# sample PID FILE: every half second while PID lives, each process below it
# as "pid comm state cpu-ticks" lines after a "t <seconds>" line.
sample() {
  while kill -0 "$1" 2>/dev/null; do
    echo "t $(now)"
    for stat in /proc/[0-9]*/stat; do
      { read -r line < "$stat"; } 2>/dev/null || continue
      echo "$line"
    done | awk -v root="$1" '{
      # the name may hold spaces: fields after the closing parenthesis
      i = index($0, ") "); pid = $1; comm = substr($0, index($0, "(") + 1, i - index($0, "(") - 1)
      split(substr($0, i + 2), f, " ")
      parent[pid] = f[2]; name[pid] = comm; state[pid] = f[1]; cpu[pid] = f[12] + f[13]
    } END {
      for (p in parent) {
        q = p; under = 0
        for (d = 0; d < 8 && q > 1; d++) { if (parent[q] == root) { under = 1; break }; q = parent[q] }
        if (under) print p, name[p], state[p], cpu[p]
      }
    }'
    sleep 0.5
  done > "$2"
}

# timeline FILE WALL: each process's CPU seconds (at its last sample), the
# cores it used over the run, the share of the run it was seen alive, and
# the share of those samples in which its main thread was running or waiting
# for a core.
timeline() {
  printf "    %-22s %8s %6s %6s %8s\n" "process" "CPU s" "cores" "alive" "running"
  awk -v wall="$2" -v hz="$(getconf CLK_TCK)" '
    $1 == "t" { samples++; next }
    { comm[$1] = $2; last[$1] = $4; seen[$1]++; if ($3 == "R") run[$1]++ }
    END {
      for (p in comm)
        if (comm[p] != "sh" && comm[p] != "sleep")
          printf "    %-22s %8.1f %6.2f %5.0f%% %7.0f%%\n", comm[p] " (" p ")", last[p] / hz, last[p] / hz / wall,
            100 * seen[p] / samples, 100 * run[p] / seen[p]
    }' "$1" | sort -k3 -g -r
}

# Runs a whole conversion with its process sampler.
sampled_convert() { # label input output layout [extra PATH]
  label=$1
  shift
  t0=$(now)
  convert "$@" &
  job=$!
  sample "$job" "timeline_$label" &
  sampler=$!
  wait "$job"
  wait "$sampler" || true
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' > "wall_$label"
}

if [ "${ONLY:-}" = depth ]; then
  depth_line
  exit 0
fi
[ "${ONLY:-}" = frames ] || depth_line

if [ "$decoder" = "$standin" ]; then
  echo "Making a ${n}-frame 1920x1080 input (stand-in decoder)..."
  make_input "$n" movie.mkv
else
  echo "Making a ${n}-frame 1920x1080 MVC input (the 1080p test stream, ${REPEAT:-20} times; $decoder)..."
  make_mvc_input "${REPEAT:-20}" movie.mkv
fi
echo "Decoding the two eyes once..."
ffmpeg -nostdin -hide_banner -loglevel error -i file:movie.mkv -map 0:v:0 -c copy \
  -bsf:v h264_mp4toannexb,setts=ts=N -f h264 video.h264
"$decoder" first.yuv second.yuv < video.h264 > decoder.log 2>&1 || { cat decoder.log >&2; exit 1; }
raw="-f rawvideo -pix_fmt yuv420p -video_size 1920x1080 -framerate 24000/1001"

lumivex=""
for dir in "$bin" ${VELTRINE_TOOL_DIR:-}; do
  if [ -x "$dir/lumivex" ]; then lumivex=$dir/lumivex; break; fi
done
quality=$(awk -v c="$crf" 'BEGIN { q = (38 - c) / 26; if (q < 0) q = 0; if (q > 1) q = 1; printf "%.3f", q }')

decode_alone() {
  ffmpeg -nostdin -hide_banner -loglevel error -i file:movie.mkv -map 0:v:0 -c copy \
    -bsf:v h264_mp4toannexb,setts=ts=N -f h264 pipe:1 | "$decoder" /dev/null /dev/null > /dev/null 2>&1
}
whole_sbs() { convert "$work/movie.mkv" "$work/out/whole.mp4" sideBySide; }
whole_spatial() {
  rm -f out/whole.mov
  convert "$work/movie.mkv" "$work/out/whole.mov" spatial "$(dirname "$lumivex")"
}
# The other build's, each with the lumivex beside it.
compare_sbs() { convert "$work/movie.mkv" "$work/out/compare.mp4" sideBySide "" "$compare"; }
compare_spatial() {
  rm -f out/compare.mov
  convert "$work/movie.mkv" "$work/out/compare.mov" spatial "$compare" "$compare"
}

if [ -n "${LOAD:-}" ]; then
  i=0
  while [ "$i" -lt "$LOAD" ]; do
    sh -c 'while :; do :; done' &
    load_pids="$load_pids $!"
    i=$((i + 1))
  done
fi
contenders="bare_sbs whole_sbs decode_alone"
[ -z "$lumivex" ] || contenders="bare_sbs whole_sbs run_lumivex whole_spatial decode_alone"
compare=""
if [ -n "${COMPARE:-}" ]; then
  compare=$(cd "$COMPARE" && pwd)
  [ -x "$compare/Ostrivane" ] || { echo "COMPARE: no Ostrivane in $compare" >&2; exit 1; }
  contenders="$contenders compare_sbs"
  [ -z "$lumivex" ] || [ ! -x "$compare/lumivex" ] || contenders="$contenders compare_spatial"
fi
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "$n frames, $encoder preset $preset CRF $crf (lumivex quality $quality), $rounds round(s)," \
  "${LOAD:-0} busy loop(s) beside; load average at start: $load_start"
round=1
while [ "$round" -le "$rounds" ]; do
  echo "round $round"
  order=$contenders
  i=1
  while [ "$i" -lt "$round" ]; do
    order="$(echo "$order" | cut -d' ' -f2-) $(echo "$order" | cut -d' ' -f1)"
    i=$((i + 1))
  done
  for name in $order; do
    measure "$name" "$name"
  done
  round=$((round + 1))
done
# One more of each whole conversion, sampled, for the timeline.
sampled_convert sbs "$work/movie.mkv" "$work/out/whole.mp4" sideBySide
if [ -n "$lumivex" ]; then
  rm -f out/whole.mov
  (
    export LUMIVEX_TIMELINE="$work/lumivex_timeline_whole"
    sampled_convert spatial "$work/movie.mkv" "$work/out/whole.mov" spatial "$(dirname "$lumivex")"
  )
fi
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
stop_load

for name in $contenders; do summary "$name" > "s_$name"; done
echo
echo "Load average: $load_start at start, $load_end at end; ${LOAD:-0} busy loop(s) beside."
echo "Side-by-side ($encoder, preset $preset, CRF $crf):"
row "bare encoder:" bare_sbs
row "whole conversion:" whole_sbs
ratio_row "ratio:" whole_sbs bare_sbs
if [ -n "$lumivex" ]; then
  echo "Spatial (lumivex, quality $quality):"
  row "bare lumivex:" run_lumivex
  row "whole conversion:" whole_spatial
  ratio_row "ratio:" whole_spatial run_lumivex
else
  echo "Spatial: lumivex is not built; skipped."
fi
if [ -n "$compare" ]; then
  echo "COMPARE ($compare):"
  row "side-by-side:" compare_sbs
  ratio_row "ratio to bare:" compare_sbs bare_sbs
  ratio_row "this / COMPARE:" whole_sbs compare_sbs ""
  if [ -f s_compare_spatial ]; then
    row "spatial:" compare_spatial
    ratio_row "ratio to bare:" compare_spatial run_lumivex
    ratio_row "this / COMPARE:" whole_spatial compare_spatial ""
  fi
fi
echo "MVC decoder alone ($(basename "$decoder")):"
row "decoder:" decode_alone
echo "Timeline of a whole side-by-side conversion ($(awk '{ printf "%.1f", $1 }' wall_sbs) s):"
timeline timeline_sbs "$(cat wall_sbs)"
if [ -n "$lumivex" ]; then
  echo "Timeline of a whole spatial conversion ($(awk '{ printf "%.1f", $1 }' wall_spatial) s):"
  timeline timeline_spatial "$(cat wall_spatial)"
  # lumivex's own threads (seconds per activity), inside that conversion and
  # in the last round alone on the raw eyes: which of them waits for what.
  for kind in whole bare; do
    [ -f "lumivex_timeline_$kind" ] || continue
    [ "$kind" = whole ] && echo "lumivex's threads in that conversion:" || echo "lumivex's threads alone (last round):"
    sed 's/^/    /' "lumivex_timeline_$kind"
  done
fi
