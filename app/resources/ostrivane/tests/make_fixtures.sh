#!/bin/sh
# make_fixtures.sh OUTDIR
# Small MakeMKV-like inputs for the conversion tests, made from Debian tools:
#   movie.mkv  320x180, 24000/1001, 3 s (72 frames), stereo_mode block_lr,
#              AC-3 5.1 (eng) + AAC stereo (ger), PGS eng (forced) + PGS ger
#              with a visible 64x8 white box from 0.5 s to 2.5 s, SRT fre,
#              two chapters, "libmakemkv" muxing application
#   long.mkv   160x90, 24000/1001, 20 s, one AAC track of quiet pink noise
#              (about -41 LUFS): loudness normalisation, stops during the encode
#   dark.mkv   160x90, 24000/1001, 4 s, a dim picture: the dark-scene boost
#   cut30.mkv, cut99.mkv   long.mkv cut to 30 % and 99 % of its size
#   zeroed.mkv long.mkv with 64 KiB zeroed in the middle
#   stale.mkv  long.mkv with MakeMKV's frame-count tag (480), cut to its first 5 s
#              (120 frames) by ffmpeg, which keeps the tag
#   tag1.mkv, tagbig.mkv   long.mkv with an absurd frame-count tag (1, 4294967297)
# make_fixtures.sh OUTDIR SEI-INJECT adds
#   depth.mkv  320x180 (dimmed), 24000/1001, 6 s (144 frames) in closed 24-frame GOPs
#              carrying the disc's 3D offset metadata (three planes, none in
#              GOP 4), AC-3 + AAC, three PGS tracks with movie.mkv's box:
#              "3d-plane" 2 (TagLanguage eng), 1 (no language), none; video
#              and PGS 1.021 s after the audio, a frame-count tag like MakeMKV's
set -eu
out=$1
inject=${2:-}
mkdir -p "$out"
cd "$out"
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"
MUX='libmakemkv v1.17.7 (1.3.10/1.5.2) linux(x64-release)'

# One PGS display set: header "PG", PTS, DTS 0, segment type, size.
seg() { printf "PG$1\0\0\0\0$2$3"; }
pgs() {
  # shown at 0.5 s (PTS 45000): a 64x8 box of palette entry 1 (white) at 128,140
  P1='\0\0\257\310'
  seg "$P1" '\026' '\0\023'; printf '\001\100\0\264\020\0\001\200\0\0\001\0\0\0\0\0\200\0\214'
  seg "$P1" '\027' '\0\012'; printf '\001\0\0\200\0\214\0\100\0\010'
  seg "$P1" '\024' '\0\007'; printf '\0\0\001\353\200\200\377'
  seg "$P1" '\025' '\0\073'; printf '\0\0\0\300\0\0\064\0\100\0\010'
  i=0; while [ $i -lt 8 ]; do printf '\0\300\100\001\0\0'; i=$((i + 1)); done
  seg "$P1" '\200' '\0\0'
  # cleared at 2.5 s (PTS 225000)
  P2='\0\003\156\350'
  seg "$P2" '\026' '\0\013'; printf '\001\100\0\264\020\0\002\0\0\0\0'
  seg "$P2" '\027' '\0\012'; printf '\001\0\0\200\0\214\0\100\0\010'
  seg "$P2" '\200' '\0\0'
}
pgs > box.sup
printf '1\n00:00:00,500 --> 00:00:02,500\nBonjour\n' > text.srt
printf 'CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\nCHAPTER02=00:00:01.500\nCHAPTER02NAME=Two\n' > chapters.txt
printf '%s\n' '<?xml version="1.0"?><Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets><Simple><Name>NUMBER_OF_FRAMES</Name><String>72</String><TagLanguage>eng</TagLanguage></Simple></Tag></Tags>' > frames.xml

$FF -f lavfi -i testsrc2=size=320x180:rate=24000/1001 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=48000 -t 3 \
  -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -g 24 -pix_fmt yuv420p \
  -c:a:0 ac3 -ac:a:0 6 -c:a:1 aac -ac:a:1 2 -fflags +bitexact -map_metadata -1 \
  -metadata:s:v:0 language=eng -metadata:s:a:0 language=eng -metadata:s:a:1 language=ger base.mkv
M="mkvmerge -q --no-global-tags --disable-track-statistics-tags"
$M -o movie.mkv --chapters chapters.txt --stereo-mode 0:13 base.mkv \
  --language 0:eng --forced-display-flag 0:1 box.sup --language 0:ger box.sup --language 0:fre text.srt
mkvpropedit -q movie.mkv --edit info --set "muxing-application=$MUX" --set title="Main Feature" --tags track:v1:frames.xml

$FF -f lavfi -i testsrc2=size=160x90:rate=24000/1001 -f lavfi -i "anoisesrc=color=pink:amplitude=0.05:sample_rate=48000" -t 20 \
  -map 0 -map 1 -c:v libx264 -preset ultrafast -g 24 -pix_fmt yuv420p -c:a aac -ac 2 \
  -fflags +bitexact -map_metadata -1 -metadata:s:v:0 language=eng -metadata:s:a:0 language=eng base.mkv
$M -o long.mkv --stereo-mode 0:13 base.mkv
mkvpropedit -q long.mkv --edit info --set "muxing-application=$MUX"

frames_tag() {
  printf '<?xml version="1.0"?><Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets><Simple><Name>NUMBER_OF_FRAMES</Name><String>%s</String><TagLanguage>eng</TagLanguage></Simple></Tag></Tags>\n' "$1" > count.xml
  cp long.mkv "$2"
  mkvpropedit -q "$2" --tags track:v1:count.xml
}
frames_tag 480 tagged.mkv
$FF -i tagged.mkv -map 0 -c copy -t 5 stale.mkv
frames_tag 1 tag1.mkv
frames_tag 4294967297 tagbig.mkv
rm -f tagged.mkv count.xml

$FF -f lavfi -i testsrc2=size=160x90:rate=24000/1001 -f lavfi -i sine=sample_rate=48000 -t 4 \
  -map 0 -map 1 -vf "lutyuv=y=16+(val-16)*0.15" -c:v libx264 -preset ultrafast -g 24 -pix_fmt yuv420p \
  -c:a aac -ac 2 -fflags +bitexact -map_metadata -1 -metadata:s:v:0 language=eng base.mkv
$M -o dark.mkv --stereo-mode 0:13 base.mkv
mkvpropedit -q dark.mkv --edit info --set "muxing-application=$MUX"

if [ -n "$inject" ]; then
  # A dimmed picture, so that the white box stands out wherever it is burnt in.
  $FF -f lavfi -i testsrc2=size=320x180:rate=24000/1001 -frames:v 144 -vf lutyuv=y=val/2 -c:v libx264 \
    -x264-params keyint=24:min-keyint=24:scenecut=0:bframes=2 -pix_fmt yuv420p -f h264 plain.h264
  "$inject" plain.h264 depth.h264
  $FF -f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=48000 -t 6 \
    -map 0 -map 1 -c:a:0 ac3 -ac:a:0 6 -c:a:1 aac -ac:a:1 2 -fflags +bitexact -map_metadata -1 audio.mkv
  $M -o depth.mkv --stereo-mode 0:13 --default-duration 0:24000/1001p --sync 0:1021 depth.h264 audio.mkv \
    --sync 0:1021 --language 0:eng box.sup --sync 0:1021 box.sup --sync 0:1021 box.sup
  tag() {
    printf '<?xml version="1.0"?><Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets><Simple><Name>3d-plane</Name><String>%s</String>%s</Simple></Tag></Tags>\n' "$1" "$2"
  }
  tag 2 '<TagLanguage>eng</TagLanguage>' > plane2.xml
  tag 1 '' > plane1.xml
  sed 's/>72</>144</' frames.xml > frames144.xml
  mkvpropedit -q depth.mkv --edit info --set "muxing-application=$MUX" --tags track:v1:frames144.xml \
    --tags track:s1:plane2.xml --tags track:s2:plane1.xml
  rm -f plain.h264 depth.h264 audio.mkv plane2.xml plane1.xml frames144.xml
fi

size=$(stat -c %s long.mkv)
head -c $((size * 30 / 100)) long.mkv > cut30.mkv
head -c $((size * 99 / 100)) long.mkv > cut99.mkv
cp long.mkv zeroed.mkv
dd if=/dev/zero of=zeroed.mkv bs=65536 seek=$((size / 2 / 65536)) count=1 conv=notrunc 2>/dev/null

rm -f base.mkv box.sup text.srt chapters.txt frames.xml
