#!/usr/bin/env bash
# Sets the machine up and runs every test: the back end under AddressSanitizer
# and UndefinedBehaviorSanitizer, the HTTP surface, the interface in Chromium and
# the desktop window under Xvfb. ctest closes the run with its summary.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQALVEX_SANITIZE=ON >/dev/null
cmake --build build-test
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-test --output-on-failure -j2 "$@"
