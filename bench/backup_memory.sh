#!/bin/sh
# The server's memory and the writers' waits while it sends a backup.
# usage: bench/backup_memory.sh BUILD_DIR [DATA_DIR | SIZE_MB]
#   DATA_DIR: a data folder (e.g. /dev/shm/qalvex-bench/L/pristine), served from
#   a copy; SIZE_MB (default 600): a new laboratory file grown to about that size
#   with a table of filler pages, for a measure without the generator.
# Prints the file's size, the server's idle and peak resident memory during the
# download, the time to the first byte and the whole, and the longest a receipt
# waited while the copy was being made and sent.
set -eu
build=$1
source=${2:-600}
work=$(mktemp -d "${TMPDIR:-/tmp}/qalvex-backup-mem.XXXXXX")
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/data"
start_server() {
  "$build/qalvex-server" --port 0 --data-dir "$work/data" --password-iterations 1000 >"$work/log" 2>&1 &
  pid=$!
  url=
  for _ in $(seq 1 300); do
    url=$(sed -n 's/^Qalvex serving on \(http[^ ]*\)\/$/\1/p' "$work/log")
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { echo "the server did not start" >&2; cat "$work/log" >&2; exit 1; }
}
invoke() { curl -sf -b "$work/cookies" -c "$work/cookies" -H 'Content-Type: application/json' -d "$2" "$url/api/invoke/$1"; }
if [ -d "$source" ]; then
  cp "$source/vorkel.db" "$work/data/vorkel.db"
  start_server
  invoke login '{"input":{"username":"مدير المختبر","password":"bench-1234"}}' >/dev/null
else
  start_server
  invoke register_employee '{"input":{"username":"مدير","password":"bench-1234"}}' >/dev/null
  kill "$pid"; wait "$pid" 2>/dev/null || true
  sqlite3 "$work/data/vorkel.db" "CREATE TABLE bench_filler (b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $source) INSERT INTO bench_filler SELECT randomblob(1048576) FROM n;"
  start_server
  invoke login '{"input":{"username":"مدير","password":"bench-1234"}}' >/dev/null
fi
# The copy taken at start (none existed) and its check are over before measuring.
for _ in $(seq 1 6000); do
  ls "$work/data/backups"/qalvex-*.db >/dev/null 2>&1 && ! ls "$work/data/backups"/*.part-* >/dev/null 2>&1 && \
    invoke get_backup_status '{}' | grep -q '"last_ok_at":"' && break
  sleep 0.1
done
item=$(invoke create_item '{"input":{"code":"BK-BENCH","name":"bench","unit":"u","min_stock":0}}' | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
kb() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$pid/status"; }
bytes=$(stat -c %s "$work/data/vorkel.db")
echo 5 > "/proc/$pid/clear_refs"
idle=$(kb VmRSS)
# Receipts one after another beside the download, each timed.
( while [ ! -f "$work/done" ]; do
    curl -sf -o /dev/null -w '%{time_total}\n' -b "$work/cookies" -H 'Content-Type: application/json' \
      -d "{\"input\":{\"item_id\":$item,\"quantity\":1,\"unit_cost\":1,\"received_date\":\"2026-03-01\"}}" \
      "$url/api/invoke/receive_stock" >>"$work/waits"
  done ) &
writer=$!
curl -sf -b "$work/cookies" -o "$work/copy.db" -w '%{time_starttransfer} %{time_total}\n' "$url/api/backup" >"$work/times"
touch "$work/done"
wait "$writer"
peak=$(kb VmHWM)
read -r first whole <"$work/times"
longest=$(sort -n "$work/waits" | tail -n 1)
count=$(wc -l <"$work/waits")
awk -v b="$bytes" -v idle="$idle" -v peak="$peak" -v f="$first" -v w="$whole" -v l="$longest" -v n="$count" 'BEGIN {
  printf "file %.0f MB; server idle %.1f MB, peak %.1f MB (+%.1f MB); first byte %.2f s, whole %.2f s; %d receipts meanwhile, longest %.0f ms\n",
    b / 1048576, idle / 1024, peak / 1024, (peak - idle) / 1024, f, w, n, l * 1000 }'
sqlite3 "$work/copy.db" 'PRAGMA integrity_check' | head -n 1
