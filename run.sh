#!/usr/bin/env bash
# Sets the machine up, builds the two programs and starts Qalvex: the desktop
# window where there is a display, browser mode (http://127.0.0.1:8080/)
# otherwise. Only qalvex and qalvex-server are built (Release), not the tests
# or the benchmarks; ninja's [done/total] counter shows how far the build is.
set -euo pipefail
cd "$(dirname "$0")"
say() { echo "run.sh: $*" >&2; }

say "checking the Debian packages Qalvex needs (scripts/setup.sh)"
bash scripts/setup.sh
say "configuring build/ (Release)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

targets=(qalvex-server)
if ninja -C build -t query qalvex >/dev/null 2>&1; then targets+=(qalvex); fi
say "building ${targets[*]} (a first build takes a few minutes; [done/total] counts the steps)"
start=$SECONDS
cmake --build build --target "${targets[@]}"
say "build finished in $((SECONDS - start)) s"

if [ -x scripts/install-desktop-entry.sh ] && [ -x build/qalvex ]; then
  bash scripts/install-desktop-entry.sh || true
fi
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x build/qalvex ]; then
  say "starting the desktop window"
  exec ./build/qalvex "$@"
fi
say "no display: starting browser mode"
exec ./build/qalvex-server "$@"
