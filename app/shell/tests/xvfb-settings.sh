#!/bin/sh
# Starts the application on a virtual X screen with a light main window,
# photographs the screen and checks that a light window of at least
# 1100 × 800 is on it; then presses Ctrl+, and checks that the dark settings
# window, about 540 wide, came up over it.
# Usage: xvfb-settings.sh <Veltrine> <folder for the shots> [file to open]
set -eu
app=$1
out=$2
file=${3:-}
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
shot="$out/xvfb-settings-main.png"
settings="$out/xvfb-settings.png"
rm -f "$shot" "$settings"
# Its own home, so no real settings are read or written.
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" \
XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=xcb \
xvfb-run -a -s "-screen 0 1400x1000x24" sh -c '
  if [ -n "$4" ]; then "$1" -UITestingLightMain YES "$4" & else "$1" -UITestingLightMain YES & fi
  pid=$!
  sleep 4
  import -window root "$2"
  if command -v xdotool >/dev/null; then
    window=$(xdotool search --sync --onlyvisible --name "^Veltrine$" | head -n 1)
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+comma
    sleep 2
    import -window root "$3"
  fi
  kill -TERM "$pid"
  wait "$pid"
' smoke "$app" "$shot" "$settings" "$file"
size=$(convert "$shot" -colorspace Gray -threshold 50% -bordercolor black -border 1 -trim -format "%w %h" info:)
width=${size% *}
height=${size#* }
echo "light window: ${width}x${height}"
if [ "$width" -lt 1100 ] || [ "$height" -lt 800 ]; then
  echo "expected a light main window of at least 1100x800" >&2
  exit 1
fi
if ! command -v xdotool >/dev/null; then
  echo "xdotool missing: the settings window was not opened" >&2
  exit 1
fi
# What changed between the two shots is the settings window.
size=$(convert "$shot" "$settings" -compose difference -composite -colorspace Gray -threshold 5% \
  -bordercolor black -border 1 -trim -format "%w %h" info:)
width=${size% *}
height=${size#* }
echo "settings window: ${width}x${height}"
if [ "$width" -lt 500 ] || [ "$width" -gt 640 ] || [ "$height" -lt 150 ]; then
  echo "expected the settings window, about 540 wide, over the main window" >&2
  exit 1
fi
