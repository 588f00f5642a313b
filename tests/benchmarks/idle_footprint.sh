#!/usr/bin/env bash
# The footprint of a running launcher: its resident memory and the share of one core it uses,
# sampled from /proc over a window. A yardstick process (the demo's private D-Bus daemon, or
# any process given) is sampled beside it.
#
#   idle_footprint.sh <launcher pid> [yardstick pid] [window in seconds] [sample every s]
#
# Prints, for each, the resident memory (first, largest, last) and the processor time used in
# the window as a share of one core.
set -euo pipefail
launcher=${1:?launcher pid}
yardstick=${2:-}
window=${3:-600}
every=${4:-10}
ticks=$(getconf CLK_TCK)

cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

declare -A first_cpu first_rss max_rss
pids=("$launcher")
[[ -n $yardstick ]] && pids+=("$yardstick")
for pid in "${pids[@]}"; do
    first_cpu[$pid]=$(cpu "$pid")
    first_rss[$pid]=$(rss "$pid")
    max_rss[$pid]=${first_rss[$pid]}
done
start=$(date +%s.%N)
for (( step = 0; step < window / every; ++step )); do
    sleep "$every"
    for pid in "${pids[@]}"; do
        now=$(rss "$pid")
        if (( now > max_rss[$pid] )); then
            max_rss[$pid]=$now
        fi
    done
done
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
for pid in "${pids[@]}"; do
    used=$(( $(cpu "$pid") - first_cpu[$pid] ))
    name=$(cat "/proc/$pid/comm")
    awk -v name="$name" -v pid="$pid" -v used="$used" -v ticks="$ticks" -v elapsed="$elapsed" \
        -v r0="${first_rss[$pid]}" -v rmax="${max_rss[$pid]}" -v r1="$(rss "$pid")" 'BEGIN {
        printf "%-16s pid %-7s resident %.1f MiB first, %.1f MiB largest, %.1f MiB last; " \
               "processor %.3f %% of one core over %.0f s\n",
               name, pid, r0 / 1024, rmax / 1024, r1 / 1024, 100 * used / ticks / elapsed, elapsed
    }'
done
