#!/bin/sh
# Makes the fuzz seeds of fuzz_mvcdec_push from small libx264 streams (one byte of chunk
# size, then the stream). Run from anywhere; writes fuzz/corpus/mvcdec_push/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus/mvcdec_push"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
make() { # name chunk-byte size frames x264-params
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$3:rate=25" -frames:v "$4" \
    -pix_fmt yuv420p -c:v libx264 -x264-params "$5" -f h264 "$tmp/s.264"
  printf "\\$(printf '%03o' "$2")" > "$out/$1"
  cat "$tmp/s.264" >> "$out/$1"
}
make cabac_b_pyramid 0 64x48 6 "bframes=3:b-pyramid=normal:ref=3:weightb=1"
make cavlc_p_slices 7 48x32 5 "cabac=0:bframes=0:slices=2:weightp=2"
make cabac_intra_8x8 200 64x64 2 "keyint=1:cqm=jvt"
make cavlc_b_temporal 33 48x48 6 "cabac=0:bframes=2:direct=temporal:8x8dct=1"
make cabac_crop_idr 1 40x24 6 "keyint=3:min-keyint=3:bframes=1:scenecut=0"
make qp_extremes 99 32x32 4 "qp=51:bframes=1"
# The small MVC fixtures (prefix NAL units, subset SPS, slice extensions of the second view).
mvc="$here/../../../tests/fixtures/external/mvc"
seed() { # name chunk-byte fixture
  printf "\\$(printf '%03o' "$2")" > "$out/$1"
  cat "$mvc/$3" >> "$out/$1"
}
seed mvc_cavlc_ipp 5 mvc_cavlc_ipp.264
seed mvc_cabac_ltr 250 mvc_cabac_ltr.264
seed mvc_cabac_iwp 17 mvc_cabac_iwp.264
# A unit no slice uses, put before access unit 3 of a fixture: an unused PPS (id 3) announcing
# slice groups, a stray data partition A. Each is damage, skipped; no pair is lost.
insert() { # name chunk-byte fixture offset bytes(octal escapes)
  printf "\\$(printf '%03o' "$2")" > "$out/$1"
  head -c "$4" "$mvc/$3" >> "$out/$1"
  printf "$5" >> "$out/$1"
  tail -c +"$(($4 + 1))" "$mvc/$3" >> "$out/$1"
}
insert unused_refused_pps 9 mvc_cavlc_ipp.264 8449 '\0\0\0\1\150\46\120'
insert stray_data_partition 40 mvc_cavlc_ipp.264 8449 '\0\0\0\1\42\210\200'
