#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: when all is
# present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3 nlohmann-json3-dev libssl-dev openssl libbrotli-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev libzint-dev libzxing-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  clang libclang-rt-14-dev
  chromium xvfb xauth xdotool x11-utils imagemagick poppler-utils locales libreoffice-calc-nogui
  fonts-noto-core fonts-dejavu-core
  nodejs desktop-file-utils curl
  dpkg-dev file lintian man-db systemd
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm ships with nodesource's nodejs; Debian's own nodejs needs the npm package.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
