#!/bin/sh
# Starts the application on a virtual X screen with a light main window,
# photographs the screen and checks that a light window of at least
# 1100 × 800 is on it. Usage: xvfb-smoke.sh <Veltrine> <folder for shot.png>
set -eu
app=$1
out=$2
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
shot="$out/xvfb-main-light.png"
rm -f "$shot"
# Its own home, so no real settings are read or written.
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" \
XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=xcb \
xvfb-run -a -s "-screen 0 1400x1000x24" sh -c '
  "$1" -UITestingLightMain YES &
  pid=$!
  sleep 4
  import -window root "$2"
  kill -TERM "$pid"
  wait "$pid"
' smoke "$app" "$shot"
size=$(convert "$shot" -colorspace Gray -threshold 50% -bordercolor black -border 1 -trim -format "%w %h" info:)
width=${size% *}
height=${size#* }
echo "light window: ${width}x${height}"
if [ "$width" -lt 1100 ] || [ "$height" -lt 800 ]; then
  echo "expected a light main window of at least 1100x800" >&2
  exit 1
fi
