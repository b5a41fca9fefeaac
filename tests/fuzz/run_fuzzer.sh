#!/bin/sh
# Runs the bridge fuzzer for a bounded time, starting from the seed corpus kept
# in the repository. New inputs go to a scratch folder; the seeds stay as they are.
# usage: run_fuzzer.sh FUZZER SOURCE_DIR WORK_DIR SECONDS
set -eu
fuzzer=$1
src=$2
work=$3
seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=4096 \
  -dict="$src/bridge.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$work/corpus" "$src/corpus" &
pid=$!
rc=0
wait "$pid" || rc=$?
# The fuzzer's scratch database, named after its process; a crash leaves it behind.
rm -rf "/dev/shm/qalvex-fuzz-$pid" "${TMPDIR:-/tmp}/qalvex-fuzz-$pid"
exit "$rc"
