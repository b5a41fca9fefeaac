#!/bin/sh
# Runs the bridge fuzzer for a bounded time, starting from a seed per command
# (written from the registry) and the malformed seeds kept in the repository.
# New inputs go to a scratch folder; the seeds stay as they are.
# usage: run_fuzzer.sh FUZZER DICTIONARY COMMAND_SEEDS KEPT_SEEDS WORK_DIR SECONDS
set -eu
fuzzer=$1
dict=$2
command_seeds=$3
kept_seeds=$4
work=$5
seconds=$6
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=4096 \
  -dict="$dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$work/corpus" "$command_seeds" "$kept_seeds" &
pid=$!
rc=0
wait "$pid" || rc=$?
# The fuzzer's scratch database, named after its process; a crash leaves it behind.
rm -rf "/dev/shm/qalvex-fuzz-$pid" "${TMPDIR:-/tmp}/qalvex-fuzz-$pid"
exit "$rc"
