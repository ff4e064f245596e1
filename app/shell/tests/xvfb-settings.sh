#!/bin/sh
# Starts the application on a virtual X screen with a light main window,
# photographs the screen and checks that a light window of at least
# 1100 × 800 is on it; then presses Ctrl+, and checks that the dark settings
# window, about 540 wide, came up over it.
# Usage: xvfb-settings.sh <Veltrine> <folder for the shots> [file to open]
# (xvfb-settings.sh --check-main <shot> [file] and --check-settings <shot>
# <settings shot> <x> <y> <width> <height> check the shots.)
set -eu

# The light main window on the first shot; with a file, once it is read
# (Ready: the selected Sources row in the light scheme's blue, about 350 × 54).
check_main() {
  size=$(convert "$1" -colorspace Gray -threshold 50% -bordercolor black -border 1 -trim -format "%w %h" info:)
  width=${size% *}
  height=${size#* }
  echo "light window: ${width}x${height}"
  if [ "$width" -lt 1100 ] || [ "$height" -lt 800 ]; then
    echo "expected a light main window of at least 1100x800" >&2
    return 1
  fi
  [ -n "${2:-}" ] || return 0
  pixels=$(convert "$1" -alpha off -fuzz 20% -fill black +opaque '#007AFF' -fill white -opaque '#007AFF' \
    -format "%[fx:round(mean*w*h)]" info:)
  if [ "$pixels" -lt 10000 ]; then
    echo "expected the file read: the selected Sources row in blue" >&2
    return 1
  fi
}

# The settings window, at the place and size the window system gives it: about
# 540 wide, dark on the second shot where the first showed the light main
# window. Only its own place is looked at: what the rest of the screen shows
# may change meanwhile.
check_settings() {
  echo "settings window: ${5}x${6} at ${3},${4}"
  if [ "$5" -lt 500 ] || [ "$5" -gt 640 ] || [ "$6" -lt 150 ]; then
    echo "expected the settings window, about 540 wide" >&2
    return 1
  fi
  before=$(convert "$1" -crop "${5}x${6}+${3}+${4}" -colorspace Gray -format "%[fx:round(100*mean)]" info:)
  after=$(convert "$2" -crop "${5}x${6}+${3}+${4}" -colorspace Gray -format "%[fx:round(100*mean)]" info:)
  echo "brightness where it stands: ${before}% before, ${after}% after"
  if [ "$before" -lt 50 ] || [ "$after" -gt 35 ]; then
    echo "expected the dark settings window over the light main window" >&2
    return 1
  fi
}

case "$1" in
--check-main) check_main "$2" "${3:-}"; exit ;;
--check-settings) shift; check_settings "$@"; exit ;;
esac
app=$1
out=$2
file=${3:-}
self=$(readlink -f "$0")
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
shot="$out/xvfb-settings-main.png"
settings="$out/xvfb-settings.png"
rm -f "$shot" "$settings" "$settings.place"
if ! command -v xdotool >/dev/null; then
  echo "xdotool missing: the settings window cannot be opened" >&2
  exit 1
fi
# Its own home, so no real settings are read or written. Each shot is taken
# once a second until it passes its check (a loaded machine may take long to
# start the application or open the window), at most 150 times; the main
# window's shot also until it is the same as the one before (the window has
# settled).
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" \
XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=xcb \
xvfb-run -a -s "-screen 0 1400x1000x24" sh -c '
  if [ -n "$4" ]; then "$1" -UITestingLightMain YES "$4" & else "$1" -UITestingLightMain YES & fi
  pid=$!
  tries=0
  while [ $tries -lt 150 ]; do
    sleep 1
    [ -f "$2" ] && mv "$2" "$2.before.png"
    import -window root "$2"
    if sh "$5" --check-main "$2" "$4" >/dev/null 2>&1 && [ -f "$2.before.png" ] \
      && [ "$(compare -metric AE "$2" "$2.before.png" null: 2>&1)" = 0 ]; then
      break
    fi
    tries=$((tries + 1))
  done
  rm -f "$2.before.png"
  window=$(timeout 150 xdotool search --sync --onlyvisible --name "^Veltrine$" | head -n 1)
  xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+comma
  tries=0
  while [ $tries -lt 150 ]; do
    sleep 1
    import -window root "$3"
    settings=$(xdotool search --onlyvisible --name "^Settings" | head -n 1)
    if [ -n "$settings" ]; then
      eval "$(xdotool getwindowgeometry --shell "$settings")"
      echo "$X $Y $WIDTH $HEIGHT" > "$3.place"
      sh "$5" --check-settings "$2" "$3" $X $Y $WIDTH $HEIGHT >/dev/null 2>&1 && break
    fi
    tries=$((tries + 1))
  done
  kill -TERM "$pid"
  wait "$pid"
' smoke "$app" "$shot" "$settings" "$file" "$self"
check_main "$shot" "$file"
if [ ! -f "$settings.place" ]; then
  echo "expected a window named Settings" >&2
  exit 1
fi
# shellcheck disable=SC2046 # the four numbers of its place
check_settings "$shot" "$settings" $(cat "$settings.place")
