#!/usr/bin/env bash
# Where a running launcher's processor time goes, by thread: the process is sampled with
# `perf record` over a window and the samples are counted by thread name (the passes' threads,
# which come and go, are summed under their common name). Finer than the tick counts of
# idle_footprint.sh, whose 10 ms ticks are coarse over a window of minutes.
#
#   idle_threads.sh <pid> [window in seconds] [samples per second]
#
# Prints, per thread name, the processor time sampled in the window in milliseconds, then the
# whole. Needs perf (Debian's linux-perf) and the right to trace the process (root).
set -euo pipefail
pid=${1:?pid}
window=${2:-120}
frequency=${3:-10000}
command -v perf > /dev/null || { echo "perf is missing (apt-get install linux-perf)" >&2; exit 1; }
data=$(mktemp /tmp/zuna-threads.XXXXXX)
trap 'rm -f "$data"' EXIT
perf record -q -F "$frequency" -p "$pid" -o "$data" -- sleep "$window" > /dev/null 2>&1
# A thread name may hold a blank: it is everything before the thread id.
perf script -i "$data" -F comm,tid 2>/dev/null | awk -v f="$frequency" '
    { name = $1; for (i = 2; i < NF; ++i) name = name " " $i; n[name]++; all++ }
    END {
        for (name in n) printf "%-20s %8.1f ms\n", name, 1000 * n[name] / f
        printf "%-20s %8.1f ms\n", "all", 1000 * all / f
    }' | sort -k1,1
