#!/usr/bin/env bash
# Takes the README's picture of the board in the middle of the demo: runs scripts/run-demo.sh on
# a virtual X display (Xvfb) in a demo folder of its own, waits, brings the launcher's window
# forward by starting it a second time, takes the window's picture, then stops the demo (SIGTERM)
# and the display.
#   demo-screenshot.sh [OUTPUT.png] [SECONDS]
# OUTPUT.png defaults to demo/board.png, SECONDS (the wait after the start) to 100. Needs the
# build's launcher-zuna, zuna-standin and zuna-x11shot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNA_BUILD_DIR:-$root/build}
output=$(realpath -m "${1:-$root/demo/board.png}")
seconds=${2:-100}
# shellcheck source=scripts/lib-processes.sh
source "$root/scripts/lib-processes.sh"

work=$(mktemp -d /tmp/zuna-demo-shot-XXXXXX)
# The firebird account passes through it to the demo's database.
chmod 0755 "$work"
mkdir -m 0700 "$work/runtime"
number=
for n in $(seq 90 139); do
  if [ ! -e "/tmp/.X$n-lock" ]; then number=$n; break; fi
done
[ -n "$number" ] || { echo "no free X display number" >&2; exit 1; }
start_recorded "$work/xvfb.pid" "$work/xvfb.log" \
  Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp
demo_pid=
finish() {
  local status=$?
  if [ -n "$demo_pid" ] && alive "$demo_pid"; then
    kill -TERM "$demo_pid" 2>/dev/null || true
    for _ in $(seq 1 600); do alive "$demo_pid" || break; sleep 0.1; done
  fi
  stop_recorded "$work/xvfb.pid" "$(command -v Xvfb)"
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done

export DISPLAY=:$number QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
export ZUNA_DEMO_DIR=$work/demo ZUNA_DEMO_NO_BUILD=1 ZUNA_BUILD_DIR=$build
setsid bash "$root/scripts/run-demo.sh" > "$work/run-demo.out" 2>&1 < /dev/null &
demo_pid=$!
echo "Demo running on display :$number (output in $work/run-demo.out); picture in $seconds s."
sleep "$seconds"
alive "$demo_pid" || { cat "$work/run-demo.out"; exit 1; }

"$ZUNA_DEMO_DIR/launcher/launcher-zuna"
sleep 3
# The launcher's main window: the largest window of its class.
window=$(xwininfo -root -tree | awk '/\("launcher-zuna" / &&
  match($0, / [0-9]+x[0-9]+\+/) { split(substr($0, RSTART + 1, RLENGTH - 2), size, "x");
  if (size[1] * size[2] > best) { best = size[1] * size[2]; id = $1 } } END { print id }')
[ -n "$window" ] || { echo "the launcher's window is not on the display" >&2; exit 1; }
"$build/tests/zuna-x11shot" "$output" "$window"
echo "Picture of the board: $output ($(stat -c %s "$output") bytes)"
