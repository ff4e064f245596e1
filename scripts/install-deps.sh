#!/bin/sh
# Installs every Debian 12 package the build, the application and the tests need.
# Idempotent: packages already present are left alone, so a second run is quick.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config git
googletest libgtest-dev libgmock-dev
qt6-base-dev qt6-base-dev-tools qt6-svg-dev
qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
qt6-translations-l10n libgl-dev libxkbcommon-dev
ffmpeg mkvtoolnix libx265-dev x265
libavcodec-dev libavformat-dev libavutil-dev
libudfread-dev genisoimage
eject
fonts-dejavu-core fonts-dejavu-extra
desktop-file-utils
clang libclang-rt-14-dev clang-format
locales-all
xvfb xauth imagemagick xdotool
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
