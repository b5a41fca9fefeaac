#!/bin/sh
# Peak memory of qalvex-server while it serves list_movements with the whole log.
# usage: bench/server_memory.sh BUILD_DIR DATA_DIR
#   DATA_DIR is a generated data folder (e.g. /dev/shm/qalvex-bench/L/pristine);
#   the server runs on a copy of it, so the folder itself is left unchanged.
set -eu
build=$1
data=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qalvex-mem.XXXXXX")
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$data/vorkel.db" "$work/vorkel.db"
"$build/qalvex-server" --port 0 --data-dir "$work" >"$work/log" 2>&1 &
pid=$!
url=
for _ in $(seq 1 100); do
  url=$(sed -n 's/^Qalvex serving on \(http[^ ]*\)\/$/\1/p' "$work/log")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "the server did not start" >&2; cat "$work/log" >&2; exit 1; }
kb() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$pid/status"; }

curl -sf -c "$work/cookies" -H 'Content-Type: application/json' \
  -d '{"input":{"username":"مدير المختبر","password":"bench-1234"}}' "$url/api/invoke/login" >/dev/null
# The peak is counted from here (start-up may have built indexes on an older file).
echo 5 > "/proc/$pid/clear_refs"
idle=$(kb VmRSS)
start=$(date +%s.%N)
curl -sf -b "$work/cookies" -H 'Content-Type: application/json' -d '{}' \
  -o "$work/answer.json" "$url/api/invoke/list_movements"
end=$(date +%s.%N)
peak=$(kb VmHWM)
bytes=$(stat -c %s "$work/answer.json")
awk -v idle="$idle" -v peak="$peak" -v bytes="$bytes" -v t0="$start" -v t1="$end" 'BEGIN {
  mb = bytes / 1048576
  printf "answer %.1f MB in %.2f s; server idle %.1f MB, peak %.1f MB = %.2fx the answer (growth %.2fx)\n",
    mb, t1 - t0, idle / 1024, peak / 1024, peak / 1024 / mb, (peak - idle) / 1024 / mb
}'
