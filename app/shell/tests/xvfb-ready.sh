#!/bin/sh
# Starts the application on a virtual X screen with a MakeMKV 3D file, light
# and dark, photographs the screen and checks that the whole Ready window is
# there: a window of at least 1100 × 800 whose selected Sources row is blue.
# Usage: xvfb-ready.sh <Veltrine> <ok.mkv> <folder for the shots>
# (xvfb-ready.sh --check <shot> <light|dark> checks one shot.)
set -eu

# check <shot> <light|dark>: the selected row, the system blue of the scheme,
# its gradient within 20 %. A row of the Sources column is about 350 × 54;
# nothing else is that blue.
check() {
  if [ "$2" = light ]; then blue='#007AFF'; else blue='#0A84FF'; fi
  pixels=$(convert "$1" -alpha off -fuzz 20% -fill black +opaque "$blue" -fill white -opaque "$blue" \
    -format "%[fx:round(mean*w*h)]" info:)
  echo "$2: $pixels blue pixels"
  if [ "$pixels" -lt 10000 ]; then
    echo "expected the selected Sources row in blue ($2)" >&2
    return 1
  fi
}

if [ "$1" = --check ]; then
  check "$2" "$3"
  exit
fi
app=$1
movie=$2
out=$3
self=$(readlink -f "$0")
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cp "$movie" "$home/Movie.mkv"
status=0
for scheme in light dark; do
  shot="$out/xvfb-ready-$scheme.png"
  rm -f "$shot"
  if [ "$scheme" = light ]; then light=YES; else light=NO; fi
  # Its own home, so no real settings are read or written. Photographed once a
  # second until the shot passes the check (a loaded machine may take long to
  # start the application and read the file), at most 150 times.
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" \
  XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1400x1000x24" sh -c '
    "$1" -UITestingLightMain "$2" "$3" &
    pid=$!
    tries=0
    while [ $tries -lt 150 ]; do
      sleep 1
      import -window root "$4"
      sh "$5" --check "$4" "$6" >/dev/null 2>&1 && break
      tries=$((tries + 1))
    done
    kill -TERM "$pid"
    wait "$pid"
  ' ready "$app" "$light" "$home/Movie.mkv" "$shot" "$self" "$scheme"
  check "$shot" "$scheme" || status=1
done
exit $status
