#!/usr/bin/env bash
# The session and the page's local storage survive a restart: two runs of the
# test window sharing one home and data folder.
set -euo pipefail
run="$1"
tests="$2"
root="$(mktemp -d /tmp/qalvex-restart-test.XXXXXX)"
trap 'rm -rf "$root"' EXIT
export QALVEX_TEST_ROOT="$root"
QALVEX_RESTART_STEP=before bash "$run" "$tests" --gtest_filter=Restart.*
test -s "$root/data/com.qalvex.labstock/desktop-session"
QALVEX_RESTART_STEP=after bash "$run" "$tests" --gtest_filter=Restart.*
