#!/bin/bash
# tessaly's speed next to ffprobe decoding the same stream, measured in one run.
#   tools/tessaly/bench/bench.sh [build folder]
# Builds tessaly and the test-side stream generator, writes a synthetic stream
# of 1000 shown and 1000 clear display sets (1000 x 120 bitmaps, 16 colours,
# about 35 MB), and prints the best of five wall-clock times of each command.
# The goal: tessaly at or below ffprobe's decoding time (ratio <= 1).
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
[ -f "$build/CMakeCache.txt" ] || cmake --preset default -S "$root" >/dev/null
cmake --build "$build" --target tessaly tessaly_pgs_gen >/dev/null
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/tessaly_pgs_gen" stream "$work/big.sup" 1000 1000 120 16
"$bin/tessaly_pgs_gen" stream "$work/small.sup" 100 1000 120 16
"$bin/tessaly_pgs_gen" table "$work/frames.txt" 24000
"$bin/tessaly_pgs_gen" colours "$work/colours.sup" 300
: >"$work/empty.sup"

calc() { awk "BEGIN { printf \"%.6f\", $* }"; }

# best <command...>: the best of five wall-clock times in seconds; the last
# run's standard output goes to $work/out, its standard error to $work/err.
best() {
  local b="" t0 t1 t
  for _ in 1 2 3 4 5; do
    t0=$(date +%s.%N)
    "$@" >"$work/out" 2>"$work/err"
    t1=$(date +%s.%N)
    t=$(calc "$t1 - $t0")
    if [ -z "$b" ] || [ "$(calc "$t < $b")" != 0.000000 ]; then b=$t; fi
  done
  printf '%.4f' "$b"
}
ratio() { printf '%.2f' "$(calc "$1 / $2")"; }
mb() { calc "$(stat -c %s "$1") / 1000000"; }

in_mb=$(mb "$work/big.sup")
printf 'stream: %.1f MB, 2000 display sets\n\n' "$in_mb"

t_cat=$(best sh -c "cat '$work/big.sup' >/dev/null")
t_probe=$(best ffprobe -v error -show_entries frame=pts -of csv=p=0 "$work/big.sup")
frames=$(wc -l <"$work/out")
printf '%-40s %8s s\n' "cat" "$t_cat"
printf '%-40s %8s s  (%s frames)\n' "ffprobe decode (baseline)" "$t_probe" "$frames"
for layout in hsbs fsbs htab ftab; do
  t=$(best sh -c "'$bin/tessaly' $layout <'$work/big.sup'")
  out_mb=$(calc "$(wc -c <"$work/out") / 1000000")
  printf '%-40s %8s s  ratio to ffprobe %s, to cat %s, output %.0f MB/s\n' "tessaly $layout" "$t" \
    "$(ratio "$t" "$t_probe")" "$(ratio "$t" "$t_cat")" "$(calc "$out_mb / $t")"
done

echo
t=$(best sh -c "'$bin/tessaly' hsbs -depth '$work/frames.txt' -plane 0 <'$work/small.sup'")
moves=$(sed -n 's/.* \([0-9]*\) moved with.*/\1/p' "$work/err")
out_mb=$(calc "$(wc -c <"$work/out") / 1000000")
printf '%-40s %8s s  %s moves, %.0f moves/s, output %.0f MB/s\n' "tessaly hsbs, offset changing every frame" \
  "$t" "$moves" "$(calc "$moves / $t")" "$(calc "$out_mb / $t")"

t_empty=$(best sh -c "'$bin/tessaly' hsbs <'$work/empty.sup'")
t_colours=$(best sh -c "'$bin/tessaly' hsbs <'$work/colours.sup'")
reduced=$(sed -n 's/.* \([0-9]*\) with rounded colors.*/\1/p' "$work/err")
printf '%-40s %8s s  (%s rounded; %.1f ms over an empty run of %s s; goal well under 50 ms)\n' \
  "one set of 300 pair colours" "$t_colours" "$reduced" "$(calc "($t_colours - $t_empty) * 1000")" "$t_empty"
