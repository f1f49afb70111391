#!/usr/bin/env bash
# Opens the assembled chart page the way the Windows launcher does, through the launcher's
# Linux twin: it sits in build/run beside "app" (a link to the assembled tree's), so the
# browser profile "data" lands beside the page as in the install folder.
set -euo pipefail
cd "$(dirname "$0")/.."

# Arguments (all optional): the assembled tree, the launcher twin, the folder to run from.
payload=${1:-build/payload}
launcher=${2:-build/host/launcher/velldoushu-launcher}
run=${3:-build/run}

[[ -x $launcher ]] || { echo "open-page: $launcher is not built (make build)" >&2; exit 1; }
[[ -f $payload/app/teaching-chart.html ]] || { echo "open-page: $payload is not assembled (make build)" >&2; exit 1; }
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "open-page: no display (DISPLAY or WAYLAND_DISPLAY) to open the app window on" >&2
  exit 1
fi

mkdir -p "$run"
ln -sfn "$(realpath "$payload/app")" "$run/app"
cp "$launcher" "$run/velldoushu-launcher"

# Chromium refuses to run as root with its sandbox on; as root the launcher gets a browser
# that turns it off. Other users keep the sandbox.
if [[ $(id -u) -eq 0 && -z ${VELLDOUSHU_BROWSER:-} ]]; then
  for name in chromium chromium-browser google-chrome microsoft-edge; do
    if browser=$(command -v "$name"); then
      printf '#!/bin/sh\nexec %q --no-sandbox "$@"\n' "$browser" > "$run/browser-as-root"
      chmod +x "$run/browser-as-root"
      export VELLDOUSHU_BROWSER=$(realpath "$run/browser-as-root")
      break
    fi
  done
fi

exec "$run/velldoushu-launcher"
