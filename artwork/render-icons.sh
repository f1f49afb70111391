#!/usr/bin/env bash
# Renders the product icon's PNG sizes from icon.svg (needs rsvg-convert, Debian librsvg2-bin).
# The page icons go to payload/app/icons; the Windows icon's images to artwork/ico (built into icon.ico).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
icons="$here/../payload/app/icons"
mkdir -p "$icons" "$here/ico"
for size in 16 32 96 120 180 192 512 1024; do
  rsvg-convert -w "$size" -h "$size" "$here/icon.svg" -o "$icons/icon-$size.png"
done
rsvg-convert -w 64 -h 64 "$here/icon.svg" -o "$icons/favicon-64.png"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/icon.svg" -o "$here/ico/icon-$size.png"
done
