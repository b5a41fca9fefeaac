#!/usr/bin/env bash
# Start-up failures of the real program end it with the fatal message: on
# standard error without a display, and also in a message dialog with one.
set -uo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the program without a display; expects a non-zero exit and the message.
expect_fatal() {
  local label="$1" message="$2"
  shift 2
  local rc=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$@" "$bin" >"$work/out" 2>"$work/err" || rc=$?
  if [ "$rc" -eq 0 ]; then fail "$label: exit status 0"; fi
  if ! grep -qF "$message" "$work/err"; then fail "$label: stderr lacks '$message': $(cat "$work/err")"; fi
  echo "ok: $label ($(head -c 200 "$work/err"))"
}

# The data folder cannot be created: its parent is a file.
printf 'x' >"$work/not-a-folder"
expect_fatal "unwritable data folder" "failed to create app data dir" \
  HOME="$work/home" XDG_DATA_HOME="$work/not-a-folder"

# Not running as root, a folder without write permission does the same.
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p "$work/locked"
  chmod 500 "$work/locked"
  expect_fatal "read-only parent folder" "failed to create app data dir" \
    HOME="$work/home" XDG_DATA_HOME="$work/locked"
fi

# The database file is not a database.
mkdir -p "$work/data/com.qalvex.labstock"
for _ in $(seq 1 200); do printf 'this is not a database file\n'; done >"$work/data/com.qalvex.labstock/vorkel.db"
expect_fatal "file that is not a database" "failed to open database" HOME="$work/home" XDG_DATA_HOME="$work/data"

# No HOME and no XDG_DATA_HOME: the folder cannot be resolved.
expect_fatal "no home" "failed to resolve app data dir" -u HOME -u XDG_DATA_HOME

# A workstation's options that cannot be used end it with status 2, like any bad option.
expect_usage() {
  local label="$1" message="$2"
  shift 2
  local rc=0
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" "$bin" "$@" >"$work/out" 2>"$work/err" || rc=$?
  if [ "$rc" -ne 2 ]; then fail "$label: exit status $rc, not 2"; fi
  if ! grep -qF -- "$message" "$work/err"; then fail "$label: stderr lacks '$message': $(cat "$work/err")"; fi
  echo "ok: $label ($(head -c 200 "$work/err"))"
}
expect_usage "plain http server" "https:// only" --server http://127.0.0.2:8443/
expect_usage "server without a value" "--server needs a value" --server
expect_usage "server with a path" "address alone" --server https://127.0.0.2:8443/api/
expect_usage "malformed fingerprint" "32 hex pairs" --server https://127.0.0.2:8443/ --server-fingerprint AB:12
expect_usage "fingerprint without server" "goes with --server" \
  --server-fingerprint "$(printf 'AB:%.0s' $(seq 1 31))AB"

expect_usage "demo of a server" "--demo opens the demo laboratory on this computer" \
  --demo --server https://127.0.0.2:8443/

# --demo makes the demo laboratory beside the data folder, leaving the data folder
# alone (it stops at the missing display once the folder is open).
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/demo" "$bin" --demo >"$work/out" 2>"$work/err" || rc=$?
if ! grep -qF "failed to open display" "$work/err"; then fail "demo: it did not reach the window: $(cat "$work/err")"; fi
if [ ! -s "$work/demo/com.qalvex.labstock-demo/vorkel.db" ]; then fail "demo: no demo laboratory beside the data folder"; fi
if [ -e "$work/demo/com.qalvex.labstock-demo.partial" ]; then fail "demo: its scratch folder was left"; fi
if [ -e "$work/demo/com.qalvex.labstock/vorkel.db" ]; then fail "demo: the data folder was given a database"; fi
echo "ok: demo laboratory made beside the data folder (status $rc)"

# A laboratory that is not the demo in the demo's folder is refused and left as it was.
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/other" "$bin" >/dev/null 2>&1 || true
mv "$work/other/com.qalvex.labstock" "$work/other/com.qalvex.labstock-demo"
sum_before="$(sha256sum "$work/other/com.qalvex.labstock-demo/vorkel.db")"
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/other" "$bin" --demo >"$work/out" 2>"$work/err" || rc=$?
if [ "$rc" -eq 0 ]; then fail "demo over another laboratory: exit status 0"; fi
if ! grep -qF "فيه بيانات مختبر غير المختبر التجريبي" "$work/err"; then fail "demo over another laboratory: $(cat "$work/err")"; fi
if [ "$(sha256sum "$work/other/com.qalvex.labstock-demo/vorkel.db")" != "$sum_before" ]; then
  fail "demo over another laboratory: its file changed"
fi
echo "ok: demo refused over another laboratory ($(head -c 200 "$work/err"))"

# With a display the message is also shown in a dialog, which must be closed
# before the program ends.
if [ -n "${DISPLAY:-}" ]; then
  HOME="$work/home" XDG_DATA_HOME="$work/data" "$bin" >"$work/out" 2>"$work/err" &
  pid=$!
  wid="$(timeout 30 xdotool search --sync --onlyvisible --name 'Qalvex' | head -n 1)"
  if [ -z "$wid" ]; then
    fail "dialog: no window appeared"
    kill "$pid" 2>/dev/null
  else
    sleep 0.5
    import -window root "$work/dialog.png" 2>/dev/null || true
    if kill -0 "$pid" 2>/dev/null; then echo "ok: the dialog holds the program until it is closed"; else fail "dialog: program already ended"; fi
    xdotool key --window "$wid" Return 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      xdotool windowclose "$wid" 2>/dev/null || true
      sleep 1
    fi
  fi
  rc=0
  wait "$pid" || rc=$?
  if [ "$rc" -eq 0 ]; then fail "dialog: exit status 0"; fi
  if ! grep -qF "failed to open database" "$work/err"; then fail "dialog: stderr lacks the message"; fi
  if [ -n "${QALVEX_SCREENSHOT_DIR:-}" ] && [ -f "$work/dialog.png" ]; then cp "$work/dialog.png" "$QALVEX_SCREENSHOT_DIR/"; fi
  echo "ok: fatal dialog (status $rc)"
fi

# A database that cannot be opened, with a sound copy kept: the program offers
# the copy ("الملف تالف؛ استرجع آخر نسخة احتياطية"), puts it in place when
# accepted, keeps the damaged file beside it, and opens on the copy.
if [ -n "${DISPLAY:-}" ]; then
  before=$failures
  restore="$work/restore/com.qalvex.labstock"
  # A new file made by the program itself (it stops at the missing display after opening it).
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/restore" "$bin" >/dev/null 2>&1 || true
  mkdir -p "$restore/backups"
  mv "$restore/vorkel.db" "$restore/backups/qalvex-2026-01-01-020000.db"
  rm -f "$restore"/vorkel.db-*
  for _ in $(seq 1 200); do printf 'this is not a database file\n'; done >"$restore/vorkel.db"
  HOME="$work/home" XDG_DATA_HOME="$work/restore" "$bin" >"$work/out" 2>"$work/err" &
  pid=$!
  wid="$(timeout 30 xdotool search --sync --onlyvisible --name 'Qalvex' | head -n 1)"
  if [ -z "$wid" ]; then
    fail "restore at start: no dialog appeared"
  else
    sleep 0.5
    import -window root "$work/restore-dialog.png" 2>/dev/null || true
    # To the focused window: keys sent to a window directly are ignored by GTK.
    xdotool windowfocus --sync "$wid" key Return 2>/dev/null || xdotool key Return 2>/dev/null || true
    for _ in $(seq 1 100); do ls "$restore"/vorkel.db.damaged-* >/dev/null 2>&1 && break; sleep 0.1; done
  fi
  # The window opens on the restored file; then the program is ended.
  for _ in $(seq 1 100); do grep -q "restored" "$work/err" && break; sleep 0.1; done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if ! ls "$restore"/vorkel.db.damaged-* >/dev/null 2>&1; then fail "restore at start: the damaged file is not kept"; fi
  if [ "$(head -c 15 "$restore/vorkel.db")" != "SQLite format 3" ]; then fail "restore at start: vorkel.db is not the copy"; fi
  if ! grep -qF "restored $restore/backups/qalvex-2026-01-01-020000.db" "$work/err"; then
    fail "restore at start: stderr lacks the note: $(cat "$work/err")"
  fi
  if [ -n "${QALVEX_SCREENSHOT_DIR:-}" ] && [ -f "$work/restore-dialog.png" ]; then cp "$work/restore-dialog.png" "$QALVEX_SCREENSHOT_DIR/"; fi
  if [ "$failures" -eq "$before" ]; then echo "ok: restore at start from the newest sound copy"; fi
fi

exit "$failures"
