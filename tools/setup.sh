#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing: Debian packages
# (when root; otherwise says which and how) and the pinned npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake g++ make libgtest-dev libbenchmark-dev liberfa-dev libssl-dev
  g++-mingw-w64-x86-64-posix chromium fonts-noto-cjk wine64 xvfb xdotool imagemagick librsvg2-bin
  libqrencode-dev libpng-dev zbar-tools poppler-utils)

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# Node may come from another repository whose nodejs package carries npm itself.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "setup: installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# npm ci whenever the installed tree is missing or older than the lock file.
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund
fi
