#!/usr/bin/env bash
# Sets the machine up, builds, and starts Qalvex: the desktop window where there
# is a display, browser mode (http://127.0.0.1:8080/) otherwise.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ -x scripts/install-desktop-entry.sh ]; then bash scripts/install-desktop-entry.sh || true; fi
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x build/qalvex ]; then
  exec ./build/qalvex "$@"
fi
exec ./build/qalvex-server "$@"
