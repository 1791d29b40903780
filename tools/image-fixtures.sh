#!/usr/bin/env bash
# Writes the image fixtures the Windows image tests decode and compare against, from
# the SVG sources in tests/Velloma/data/images/:
# - pixels.svg drawn by librsvg's rsvg-convert, encoded by Debian's cwebp once
#   losslessly (pixels-lossless.webp) and once lossy (pixels-lossy.webp), and each
#   decoded back by dwebp as straight RGBA (the .pam files the decoded pixels are
#   compared with);
# - picture.svg drawn by rsvg-convert at 48 x 48 (picture-48.png), the reference for
#   drawing that SVG file as an image twice its size.
# Run again after changing a source; the outputs are committed as fixtures.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir="$here/tests/Velloma/data/images"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rsvg-convert --version
cwebp -version
rsvg-convert -f png -o "$work/pixels.png" "$dir/pixels.svg"
cwebp -quiet -lossless -exact -o "$dir/pixels-lossless.webp" "$work/pixels.png"
cwebp -quiet -q 70 -o "$dir/pixels-lossy.webp" "$work/pixels.png"
for kind in lossless lossy; do
  dwebp -quiet -pam -o "$dir/pixels-$kind.pam" "$dir/pixels-$kind.webp"
done
rsvg-convert -f png -w 48 -h 48 -o "$dir/picture-48.png" "$dir/picture.svg"
ls -l "$dir"
