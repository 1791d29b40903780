#!/usr/bin/env bash
# Writes the reference PNGs the SVG rendering tests compare against, with librsvg's
# rsvg-convert (Debian's librsvg2-bin): every file of tests/Velloma/data/svg/ at its
# own size, and the program's SVG images of resources/images/ at 16 and 48 pixels.
# Run again after changing a test SVG; the PNGs are committed as fixtures.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus="$here/tests/Velloma/data/svg"
out="$corpus/ref"
mkdir -p "$out"
rsvg-convert --version
for f in "$corpus"/*.svg; do
  n=$(basename "$f" .svg)
  rsvg-convert -f png -o "$out/$n.png" "$f"
done
for f in "$here"/resources/images/*.svg; do
  n=$(basename "$f" .svg)
  for s in 16 48; do
    rsvg-convert -f png -w "$s" -h "$s" -o "$out/res-$n-$s.png" "$f"
  done
done
echo "wrote $(ls "$out" | wc -l) reference images to $out"
