#!/bin/sh
# Formats the project's own C and C++ sources with clang-format, or checks them.
#
#   scripts/clang-format.sh            formats every source in place
#   scripts/clang-format.sh --check    fails, naming each line, when a source is not formatted
#   scripts/clang-format.sh [--check] FILE...   the same for the files given
#
# The project's sources are the tracked and new files under app/, tools/,
# ZiruruzAdaruRovivir/ and tests/, less test data (tests/fixtures, the
# planted files of the checks' own tests) and anything under build folders.
# Each file follows the nearest .clang-format above it.
set -eu
cd "$(dirname "$0")/.."

check=no
if [ "${1:-}" = "--check" ]; then
  check=yes
  shift
fi

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
  echo "clang-format: $CLANG_FORMAT not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- app tools ZiruruzAdaruRovivir tests
  else
    find app tools ZiruruzAdaruRovivir tests -type f
  fi | grep -E '\.(c|cc|cpp|cxx|h|hpp)$' \
     | grep -vE '^tests/fixtures/|/planted/|(^|/)build[^/]*/' \
     | while read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done
}

if [ $# -eq 0 ]; then
  list=$(mktemp)
  trap 'rm -f "$list"' EXIT
  sources > "$list"
  if [ "$check" = yes ]; then
    xargs "$CLANG_FORMAT" --dry-run --Werror < "$list"
  else
    xargs "$CLANG_FORMAT" -i < "$list"
  fi
elif [ "$check" = yes ]; then
  "$CLANG_FORMAT" --dry-run --Werror "$@"
else
  "$CLANG_FORMAT" -i "$@"
fi
