#!/bin/sh
# Refreshes the translation files from the sources. Every user-visible text
# is looked up as L("English text") or Lf("English text", …) in the one
# context "Veltrine" (or marked QT_TRANSLATE_NOOP("Veltrine", "…") for a later
# lookup); lupdate would name contexts after the calling classes, so the keys
# are first collected into a file it reads in that context.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
lupdate=${LUPDATE:-lupdate}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
grep -rhoP --include='*.cpp' --include='*.h' '\bLf?\(\s*"(?:[^"\\]|\\.)*"' "$root/app" \
  | sed -E 's/^Lf?\(\s*/QT_TRANSLATE_NOOP("Veltrine", /; s/$/);/' \
  > "$tmp/keys.unsorted"
grep -rhoP --include='*.cpp' --include='*.h' 'QT_TRANSLATE_NOOP\(\s*"Veltrine",\s*"(?:[^"\\]|\\.)*"\)' "$root/app" \
  | sed -E 's/$/;/' >> "$tmp/keys.unsorted"
sort -u "$tmp/keys.unsorted" > "$tmp/keys.cpp"
"$lupdate" -silent -locations none -no-obsolete "$tmp/keys.cpp" -ts "$here"/*.ts
