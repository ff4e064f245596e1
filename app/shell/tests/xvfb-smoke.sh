#!/bin/sh
# Starts the application on a virtual X screen, first with a light main window
# and then without the flag (dark), each time with a fixture MKV to open, and
# photographs the screen once the file is loaded. Checks that a light window of
# at least 1100 × 800 is on the first picture, and on both: a dark toolbar
# band, green in the Start button's icon box and the Ready blue in the left
# panel. Usage: xvfb-smoke.sh <Veltrine> <folder for the pictures> [<file.mkv>]
# (xvfb-smoke.sh --check <picture> [<file.mkv>] checks one picture.)
set -eu

# The colour of one pixel as "r g b" (0…255).
pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:
}

# Whether a box (x y w h) holds a clearly green pixel ("x,y: (r,g,b) …" lines).
has_green() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -depth 8 txt:- |
    awk -F'[(),]' 'NR > 1 && $4 + 0 > $3 + 60 && $4 + 0 > $5 + 30 { found = 1 } END { exit !found }'
}

# The mean colour of a box (x y w h) as "r g b".
mean() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -scale 1x1! -format "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]" info:
}

check_window() {
  shot=$1
  # The window against the black screen: its size and place.
  set -- $(convert "$shot" -fuzz 2% -trim -format "%w %h %X %Y" info:)
  w=$1 h=$2 x=${3#+} y=${4#+}
  echo "$shot: window ${w}x${h} at $x,$y"
  if [ "$w" -lt 1100 ] || [ "$h" -lt 800 ]; then
    echo "expected a main window of at least 1100x800" >&2
    exit 1
  fi
  [ -n "$movie" ] || return 0
  # The toolbar band lies between the menu bar (under 32 px) and 100 px.
  set -- $(pixel "$shot" $((x + 600)) $((y + 60)))
  if [ "$1" -gt 40 ] || [ "$2" -gt 40 ] || [ "$3" -gt 40 ]; then
    echo "expected a dark toolbar band, found $*" >&2
    exit 1
  fi
  # Start is the third button from the left.
  if ! has_green "$shot" $((x + 90)) $((y + 25)) 90 75; then
    echo "expected green in the Start button's icon box" >&2
    exit 1
  fi
  set -- $(mean "$shot" $((x + 30)) $((y + 150)) 250 250)
  if [ "$3" -le $(($1 + 5)) ]; then
    echo "expected the Ready blue in the left panel, found $*" >&2
    exit 1
  fi
}

if [ "$1" = --check ]; then
  movie=${3:-}
  check_window "$2"
  exit 0
fi
app=$1
out=$2
movie=${3:-}
self=$(readlink -f "$0")
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# shoot <picture> <arguments…>: one launch, photographed once a second until
# the picture passes the check (a loaded machine may take long to start the
# application and read the file), at most 150 times.
shoot() {
  shot=$1
  shift
  rm -f "$shot"
  # Its own home, so no real settings are read or written.
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" \
  XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1400x1000x24" sh -c '
    self=$1 shot=$2 movie=$3
    shift 3
    "$@" &
    pid=$!
    tries=0
    while [ $tries -lt 150 ]; do
      sleep 1
      import -window root "$shot"
      sh "$self" --check "$shot" "$movie" >/dev/null 2>&1 && break
      tries=$((tries + 1))
    done
    kill -TERM "$pid"
    wait "$pid"
  ' smoke "$self" "$shot" "$movie" "$app" "$@"
}

if [ -n "$movie" ]; then
  light="$out/xvfb-ready-light.png"
  dark="$out/xvfb-ready-dark.png"
  shoot "$light" -UITestingLightMain YES "$movie"
  shoot "$dark" "$movie"
  check_window "$light"
  check_window "$dark"
else
  light="$out/xvfb-main-light.png"
  shoot "$light" -UITestingLightMain YES
  check_window "$light"
fi
# The light window is light.
size=$(convert "$light" -colorspace Gray -threshold 50% -bordercolor black -border 1 -trim -format "%w %h" info:)
width=${size% *}
height=${size#* }
echo "light window: ${width}x${height}"
if [ "$width" -lt 1100 ] || [ "$height" -lt 800 ]; then
  echo "expected a light main window of at least 1100x800" >&2
  exit 1
fi
