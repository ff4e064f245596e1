#!/bin/sh
# A stand-in for a spatial (MV-HEVC) conversion run, printing what the
# conversion program prints: steps, ffmpeg's progress updates for the
# side-by-side pass, the encoder's frame lines, and three finishing passes.
# Used only to record the replay transcript (see record-transcript.py).
set -eu
frames=36          # 1.5 s at 24 fps
echo "STEPS 2"
echo "STEP 1 convert"
sleep 0.3
ffmpeg -hide_banner -nostdin -loglevel error -stats -stats_period 0.05 -re \
  -f lavfi -i "testsrc=size=320x180:rate=24:duration=1.5" \
  -c:v libx264 -preset ultrafast -f null - 2>&1
sleep 0.3
echo "STEP 2 spatial"
sleep 0.3
echo "SPATIAL_CONVERSION_START"
sleep 0.3
i=1
while [ "$i" -le "$frames" ]; do
  echo "frame=$i"
  sleep 0.15
  i=$((i + 1))
done
echo "FINISHING 3 1.5"
sleep 0.3
echo "FINISH_STEP 1 audio - 0"
ffmpeg -hide_banner -nostdin -loglevel error -stats_period 0.2 -re \
  -f lavfi -i "sine=frequency=440:duration=1.5" -c:a aac -f null - -progress pipe:1 |
  while IFS='=' read -r key value; do
    if [ "$key" = out_time_us ]; then echo "FINISH_PROGRESS $value"; fi
  done
sleep 0.3
echo "FINISH_STEP 2 subtitle - 0"
for _ in 1 2 3 4; do
  sleep 0.25
  echo "FINISH_PROGRESS"
done
echo "FINISH_STEP 3 chapters - 5200000"
for b in 1300000 2600000 3900000 5200000; do
  sleep 0.25
  echo "FINISH_BYTES $b"
done
sleep 0.2
echo "Done."
