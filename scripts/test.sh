#!/bin/sh
# Builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
# UI tests draw with the offscreen platform; nothing here needs a display.
QT_QPA_PLATFORM=offscreen ctest --preset ci -j "$jobs" "$@"
