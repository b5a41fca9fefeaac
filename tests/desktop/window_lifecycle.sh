#!/usr/bin/env bash
# The real program: opens its window with the title, creates the data folder and
# the database, and ends with status 0 when the window is closed.
set -euo pipefail
bin="$1"
close_window="$2"
"$bin" >"$TMPDIR/qalvex.out" 2>&1 &
pid=$!
wid="$(timeout 30 xdotool search --sync --onlyvisible --name 'نظام إدارة مخزون المعامل' | head -n 1)"
test -n "$wid"
test "$(xdotool getwindowname "$wid")" = "Qalvex لإدارة المعامل - نظام إدارة مخزون المعامل"
test -s "$XDG_DATA_HOME/com.qalvex.labstock/vorkel.db"
sleep 2
"$close_window" "$wid"
status=0
timeout 20 tail --pid="$pid" -f /dev/null || { kill "$pid"; echo "FAIL: still running after close" >&2; exit 1; }
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: exit status $status" >&2
  cat "$TMPDIR/qalvex.out" >&2
  exit 1
fi
echo "ok: closing the window ended the program with status 0"
