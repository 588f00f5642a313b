#!/usr/bin/env bash
# How often an idle launcher wakes up: a copy of the built launcher runs in a temporary folder
# (offscreen, no store installation, no log server), settles, and the context switches of each
# of its threads are sampled from /proc over a window. A yardstick, `sleep`, is sampled beside it.
#
#   idle_wakeups.sh [launcher executable] [window in seconds] [settling time in seconds]
#
# Prints, per thread alive at both ends of the window, the voluntary and involuntary switches
# per second, then the sum. Pass threads that start and end inside the window are not counted
# (their switches leave with them); they run every 20 s or more.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=${1:-$root/build/src/launcher-zuna}
window=${2:-30}
settle=${3:-10}

work=$(mktemp -d /tmp/zuna-idle.XXXXXX)
launcher=
yardstick=
cleanup() {
    [[ -n $launcher ]] && kill -TERM "$launcher" 2>/dev/null && wait "$launcher" 2>/dev/null
    [[ -n $yardstick ]] && kill "$yardstick" 2>/dev/null && wait "$yardstick" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

cp "$exe" "$work/launcher-zuna"
mkdir -m 700 "$work/runtime"
# No registry and no bus: nothing to supervise, so what is left is the launcher's own upkeep.
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SYSTEM_BUS_ADDRESS QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$work/runtime" VOSTREL_REGISTRY="$work/none.ini" \
    "$work/launcher-zuna" >"$work/out.txt" 2>&1 &
launcher=$!
sleep 1000 &
yardstick=$!
sleep "$settle"

# "tid name voluntary involuntary" for every thread of a process.
sample() {
    local pid=$1 task
    for task in /proc/"$pid"/task/*; do
        awk -v tid="${task##*/}" '
            /^Name:/ { name = $2 }
            /^voluntary_ctxt_switches:/ { v = $2 }
            /^nonvoluntary_ctxt_switches:/ { n = $2 }
            END { print tid, name, v, n }' "$task/status" 2>/dev/null || true
    done
}

report() {
    local what=$1 before=$2 after=$3
    echo "== $what, ${window} s"
    awk -v window="$window" '
        NR == FNR { v[$1] = $3; n[$1] = $4; next }
        ($1 in v) {
            dv = ($3 - v[$1]) / window; dn = ($4 - n[$1]) / window
            printf "  %-8s %-16s voluntary %8.2f/s  involuntary %6.2f/s\n", $1, $2, dv, dn
            tv += dv; tn += dn
        }
        END { printf "  total: %.2f wake-ups/s (voluntary %.2f, involuntary %.2f)\n", tv + tn, tv, tn }
    ' "$before" "$after"
}

sample "$launcher" >"$work/l0"
sample "$yardstick" >"$work/y0"
sleep "$window"
sample "$launcher" >"$work/l1"
sample "$yardstick" >"$work/y1"
report "launcher-zuna (idle)" "$work/l0" "$work/l1"
report "sleep (yardstick)" "$work/y0" "$work/y1"
