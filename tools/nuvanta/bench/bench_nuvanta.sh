#!/bin/bash
# nuvanta's throughput against cat and against the ffmpeg producer, and a
# two-hour all-black stream. Prints ratios measured in this one run.
#   tools/nuvanta/bench/bench_nuvanta.sh [build dir]
# Goals: at least 0.4x cat's frames/s; time linear in the stream's length.
set -euo pipefail
build=${1:-build}
nuvanta=$(realpath "$build/bin/nuvanta")
frame=32640
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
tmp=$(mktemp -d "$base/nuvanta-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
calc() { awk "BEGIN { print $1 }"; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
# best of three runs of a shell command, in seconds
best() {
  local b="" s e t
  for _ in 1 2 3; do
    s=$(now); bash -c "$1"; e=$(now); t=$(elapsed "$s" "$e")
    if [ -z "$b" ] || less "$t" "$b"; then b=$t; fi
  done
  echo "$b"
}
fmt() { printf '%.3f' "$1"; }

echo "== producing grey frames with ffmpeg (60 s of 1080p testsrc2)"
s=$(now)
ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=1920x1080:r=24000/1001:d=60 \
  -vf scale=240:136:in_range=tv:out_range=tv,format=gray -f rawvideo "$tmp/one.raw"
e=$(now)
one_frames=$(( $(stat -c %s "$tmp/one.raw") / frame ))
ffmpeg_fps=$(calc "$one_frames / $(elapsed "$s" "$e")")
# Ten copies, so the fast readers run long enough to be timed.
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$tmp/one.raw"; done > "$tmp/g.raw"
frames=$(( $(stat -c %s "$tmp/g.raw") / frame ))

t_nuv=$(best "cat '$tmp/g.raw' | '$nuvanta' -o /dev/null 2>/dev/null")
t_cat=$(best "cat '$tmp/g.raw' | cat >/dev/null")
nuv_fps=$(calc "$frames / $t_nuv")
cat_fps=$(calc "$frames / $t_cat")
echo "frames:            $frames"
echo "ffmpeg producer:   $(fmt "$ffmpeg_fps") frames/s"
echo "nuvanta:           $(fmt "$nuv_fps") frames/s ($(fmt "$t_nuv") s)"
echo "cat | cat:         $(fmt "$cat_fps") frames/s ($(fmt "$t_cat") s)"
echo "nuvanta / cat:     $(fmt "$(calc "$nuv_fps / $cat_fps")")  (goal >= 0.4)"
echo "nuvanta / ffmpeg:  $(fmt "$(calc "$nuv_fps / $ffmpeg_fps")")"

echo "== all-black stream at 24 fps"
long=172800   # two hours
short=43200   # half an hour
t_long=$(best "head -c $((long * frame)) /dev/zero | '$nuvanta' -o /dev/null -fps 24 2>/dev/null")
t_short=$(best "head -c $((short * frame)) /dev/zero | '$nuvanta' -o /dev/null -fps 24 2>/dev/null")
t_zero=$(best "head -c $((long * frame)) /dev/zero | cat >/dev/null")
echo "two hours (172800 frames):   $(fmt "$t_long") s"
echo "half an hour (43200 frames): $(fmt "$t_short") s"
echo "two hours / half an hour:    $(fmt "$(calc "$t_long / $t_short")")  (linear: about 4)"
echo "two hours, nuvanta / cat:    $(fmt "$(calc "$t_long / $t_zero")")"
