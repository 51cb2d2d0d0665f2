#!/usr/bin/env bash
# Renders assets/icon.svg into the Windows icon (16 to 256 px) and the page's favicon. The
# results are committed, so the build needs neither tool; run this after changing the SVG.
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail
cd "$(dirname "$0")/../assets"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
  rsvg-convert -w "$s" -h "$s" icon.svg -o "$tmp/icon-$s.png"
done
# 256 px stays PNG-compressed inside the .ico (as Windows itself does), the small ones are bitmaps.
args=()
for s in "${sizes[@]}"; do
  if [ "$s" = 256 ]; then args+=(-r "$tmp/icon-$s.png"); else args+=("$tmp/icon-$s.png"); fi
done
icotool -c -o icon.ico "${args[@]}"
rsvg-convert -w 64 -h 64 icon.svg -o favicon.png
