#!/usr/bin/env bash
# Renders the product artwork from its SVG masters (needs rsvg-convert, Debian librsvg2-bin, and
# ImageMagick's convert). The page icons go to payload/app/icons; the Windows icon's images to
# artwork/ico (built into icon.ico); the light brand mark to payload/app/assets.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
icons="$here/../payload/app/icons"
assets="$here/../payload/app/assets"
mkdir -p "$icons" "$assets" "$here/ico"
for size in 16 32 96 120 180 192 512 1024; do
  rsvg-convert -w "$size" -h "$size" "$here/icon.svg" -o "$icons/icon-$size.png"
done
rsvg-convert -w 64 -h 64 "$here/icon.svg" -o "$icons/favicon-64.png"
# The tree carries the 64-pixel icon under both names, with the same bytes.
cp "$icons/favicon-64.png" "$icons/icon-64.png"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/icon.svg" -o "$here/ico/icon-$size.png"
done
brand=$(mktemp --suffix=.png)
trap 'rm -f "$brand"' EXIT
rsvg-convert -w 1024 -h 1024 "$here/brand-logo-light.svg" -o "$brand"
convert "$brand" -strip -quality 92 "$assets/brand-logo-light.jpg"
