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
# A key may be split into adjacent literals ("a " "b"), also across lines:
# each file is read whole and the pieces are joined into one key.
find "$root/app" -type f \( -name '*.cpp' -o -name '*.h' \) -exec perl -0777 -ne '
  my $literals = qr/((?:"(?:[^"\\]|\\.)*"\s*)+)/;
  while (/\b(?:Lf?\(\s*|QT_TRANSLATE_NOOP\(\s*"Veltrine",\s*)$literals/g) {
    my $key = join("", $1 =~ /"((?:[^"\\]|\\.)*)"/g);
    print "QT_TRANSLATE_NOOP(\"Veltrine\", \"$key\");\n";
  }' {} + > "$tmp/keys.unsorted"
sort -u "$tmp/keys.unsorted" > "$tmp/keys.cpp"
"$lupdate" -silent -locations none -no-obsolete "$tmp/keys.cpp" -ts "$here"/*.ts
