#!/bin/sh
# Checks the sources' format, then builds everything and runs every test: the
# ci workflow, then the asan workflow (the same targets under ASan and UBSan,
# in build-asan/). Arguments go to both ctest runs.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset ci
cmake --build --preset ci --target clang-format-check
for preset in ci asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  # UI tests draw with the offscreen platform; nothing here needs a display.
  # Twice as many tests as processors: many of them mostly wait for a child
  # program or an event, and every test holds on a loaded machine.
  QT_QPA_PLATFORM=offscreen ctest --preset "$preset" -j $((jobs * 2)) "$@"
done
