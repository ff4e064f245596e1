#!/bin/sh
# Builds the application and the tools, then starts the application.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset default
cmake --build --preset default -j "$jobs"
if [ -x build/bin/Veltrine ]; then
  exec build/bin/Veltrine "$@"
fi
echo "build/bin/Veltrine was not built" >&2
exit 1
