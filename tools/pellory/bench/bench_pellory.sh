#!/bin/bash
# pellory's copy speed against cat and tail, and how soon it ends after its
# writer. Prints figures and ratios measured in this one run.
#   tools/pellory/bench/bench_pellory.sh [build dir]
# Goals: pellory at most 1.2x cat's time; ends at most 0.3 s after the writer.
set -euo pipefail
build=${1:-build}
pellory=$(realpath "$build/bin/pellory")
remux=$(realpath "$build/bin/mkv_zero_clusters")
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
tmp=$(mktemp -d "$base/pellory-bench.XXXXXX")
writer=""
cleanup() {
  [ -n "$writer" ] && kill "$writer" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
calc() { awk "BEGIN { print $1 }"; }
fmt() { printf '%.3f' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() { local s e; s=$(now); bash -c "$1"; e=$(now); elapsed "$s" "$e"; }

echo "== building a 1 GiB file of MakeMKV-form clusters"
ffmpeg -v error -nostdin -f lavfi -i testsrc=s=320x240:r=24:d=6 -f lavfi -i sine=d=6 \
  -c:v mpeg4 -q:v 5 -c:a pcm_s16le -cluster_time_limit 500 "$tmp/src.mkv"
"$remux" "$tmp/src.mkv" "$tmp/zero.mkv" zero 2>/dev/null
first=$(LC_ALL=C grep -m 1 -obUaP '\x1f\x43\xb6\x75\x10\x00\x00\x00' "$tmp/zero.mkv" | cut -d: -f1)
head -c "$first" "$tmp/zero.mkv" > "$tmp/head"
tail -c +"$((first + 1))" "$tmp/zero.mkv" > "$tmp/clusters"
for _ in $(seq 11); do cat "$tmp/clusters" "$tmp/clusters" > "$tmp/c2"; mv "$tmp/c2" "$tmp/clusters"; done
cat "$tmp/head" "$tmp/clusters" > "$tmp/big.mkv"
truncate -s $((1 << 30)) "$tmp/big.mkv"
rm -f "$tmp/clusters" "$tmp/c2"
size=$(stat -c %s "$tmp/big.mkv")
true & wait $!; dead=$!

p=() c=() t=()
for _ in 1 2 3 4 5; do
  p+=("$(timed "'$pellory' '$tmp/big.mkv' 0 $dead 2>'$tmp/summary' | cat >/dev/null")")
  c+=("$(timed "cat '$tmp/big.mkv' | cat >/dev/null")")
  t+=("$(timed "tail -c +1 '$tmp/big.mkv' | cat >/dev/null")")
done
mp=$(median "${p[@]}"); mc=$(median "${c[@]}"); mt=$(median "${t[@]}")
echo "file:                $size bytes; $(cat "$tmp/summary")"
echo "pellory | cat:       $(fmt "$mp") s (median of 5)"
echo "cat | cat:           $(fmt "$mc") s"
echo "tail -c +1 | cat:    $(fmt "$mt") s"
echo "pellory / cat:       $(fmt "$(calc "$mp / $mc")")  (goal <= 1.2)"
echo "pellory / tail:      $(fmt "$(calc "$mp / $mt")")"

echo "== following a writer: 64 KiB every 10 ms for 10 s"
head -c 65536 "$tmp/big.mkv" > "$tmp/chunk"
: > "$tmp/grow.mkv"
(
  end=$(( $(date +%s%N) + 10000000000 ))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    cat "$tmp/chunk" >> "$tmp/grow.mkv"
    sleep 0.01
  done
  now > "$tmp/writer-end"
) &
writer=$!
{ "$pellory" "$tmp/grow.mkv" 0 "$writer" 2>/dev/null | wc -c > "$tmp/pellory-bytes"; now > "$tmp/pellory-end"; } &
reader1=$!
{ tail -c +1 -f --pid="$writer" "$tmp/grow.mkv" | wc -c > "$tmp/tail-bytes"; now > "$tmp/tail-end"; } &
reader2=$!
wait "$writer"
writer=""
wait "$reader1" "$reader2"
grown=$(stat -c %s "$tmp/grow.mkv")
pd=$(elapsed "$(cat "$tmp/writer-end")" "$(cat "$tmp/pellory-end")")
td=$(elapsed "$(cat "$tmp/writer-end")" "$(cat "$tmp/tail-end")")
echo "file grew to:        $grown bytes"
echo "pellory delivered:   $(cat "$tmp/pellory-bytes") bytes, ended $(fmt "$pd") s after the writer (goal <= 0.3)"
echo "tail -f delivered:   $(cat "$tmp/tail-bytes") bytes, ended $(fmt "$td") s after the writer"
if [ "$(cat "$tmp/pellory-bytes")" = "$grown" ] && [ "$(cat "$tmp/tail-bytes")" = "$grown" ]; then
  echo "bytes delivered:     match"
else
  echo "bytes delivered:     DIFFER"
fi
