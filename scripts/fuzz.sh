#!/bin/sh
# Builds the libFuzzer targets with clang and runs each on its committed seeds.
#   scripts/fuzz.sh [seconds per target] [target name ...]
# A target named fuzz_X takes its seeds from the folder fuzz/corpus/X of its
# tool (or of app/disc) and, when present, the dictionary fuzz/X.dict.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
seconds=${1:-60}
[ $# -gt 0 ] && shift
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
status=0
for bin in build-fuzz/bin/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin"); name=${name#fuzz_}
  if [ $# -gt 0 ]; then
    case " $* " in *" fuzz_$name "*|*" $name "*) ;; *) continue ;; esac
  fi
  seeds=$(find tools ZiruruzAdaruRovivir app -path "*/fuzz/corpus/$name" -type d | head -n 1)
  dict=$(find tools ZiruruzAdaruRovivir app -path "*/fuzz/$name.dict" -type f | head -n 1)
  work=$(mktemp -d)
  [ -n "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "== fuzz_$name for ${seconds}s"
  set -- "$@"
  if ! "$bin" -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=65536 \
       -print_final_stats=1 ${dict:+-dict="$dict"} "$work"; then
    status=1
  fi
  rm -rf "$work"
done
exit $status
