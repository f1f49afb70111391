#!/usr/bin/env bash
# Lays out build/payload/: the installed tree, from the page's own files, the pinned
# libraries, the icon, the QR artwork and (when built) the Windows launcher.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/payload}
rm -rf "$out"
mkdir -p "$out/app/assets" "$out/app/vendor"
cp -R payload/app/. "$out/app/"
cp node_modules/iztro/dist/iztro.min.js "$out/app/iztro.min.js"
cp node_modules/iztro/LICENSE "$out/app/assets/iztro.LICENSE"
cp node_modules/lunar-javascript/lunar.js "$out/app/vendor/lunar-1.7.7.js"
cp node_modules/html2canvas/dist/html2canvas.min.js "$out/app/vendor/html2canvas.min.js"
if [[ -f build/host/tools/icon-writer/icon.ico ]]; then
  cp build/host/tools/icon-writer/icon.ico "$out/icon.ico"
fi
if [[ -f build/host/tools/qr-writer/author-qr.png ]]; then
  cp build/host/tools/qr-writer/author-qr.png "$out/app/assets/author-qr.png"
fi
if [[ -f build/win/launcher/VellDoushu.exe ]]; then
  cp build/win/launcher/VellDoushu.exe "$out/VellDoushu.exe"
fi
