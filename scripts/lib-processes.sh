# shellcheck shell=bash
# Shell functions shared by the scripts that start private servers (test-services.sh,
# run-demo.sh): free ports, pid files, and stopping a process by the id recorded when it was
# started, never by name. Sourced, not run.

# Why FOLDER may not be used as a folder of this script's own, or nothing: it must be a real
# folder (no link), owned by this account (root) and writable by no one else, under folders that
# only root or this account may change, or that are sticky (/tmp: there others cannot move or
# remove what is not theirs). A folder that another account made, or could fill first, would let
# it plant the lock, pid and cgroup files the scripts act on.
#   folder_untrusted FOLDER
folder_untrusted() {
  local folder=$1 me path owner mode
  me=$(id -u)
  case "$folder" in
    /*) ;;
    *) echo "not an absolute path"; return 0 ;;
  esac
  if [ -L "$folder" ] || [ ! -d "$folder" ]; then
    echo "not a folder (a link, or something else)"
    return 0
  fi
  read -r owner mode < <(stat -c '%u %a' "$folder")
  if [ "$owner" != "$me" ]; then
    echo "owned by another account (uid $owner)"
    return 0
  fi
  if (((8#$mode & 8#022) != 0)); then
    echo "writable by other accounts (mode $mode)"
    return 0
  fi
  path=$(realpath -e "$folder")
  while [ "$path" != / ]; do
    path=$(dirname "$path")
    read -r owner mode < <(stat -c '%u %a' "$path")
    if [ "$owner" != 0 ] && [ "$owner" != "$me" ]; then
      echo "inside $path, owned by another account (uid $owner)"
      return 0
    fi
    if (((8#$mode & 8#022) != 0)) && (((8#$mode & 8#1000) == 0)); then
      echo "inside $path, which other accounts may change (mode $mode)"
      return 0
    fi
  done
}

# Writes a process id into a pid file that was not there (an old one is removed first): never
# through a link planted in its place.
#   write_pid_file FILE PID
write_pid_file() {
  rm -f "$1"
  (
    set -C
    echo "$2" > "$1"
  )
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Still running: present and not a zombie (where nothing reaps orphans, an ended server stays
# one).
alive() { [ -r "/proc/$1/stat" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]; }

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The process PID holds the socket that listens on TCP port PORT: a port found free a moment
# before may have been taken by another program meanwhile, whose listener must not pass for ours.
#   listens_on PORT PID
listens_on() {
  python3 - "$1" "$2" <<'PY'
import os, sys
port, pid = int(sys.argv[1]), sys.argv[2]
sockets = set()
for table in ("/proc/net/tcp", "/proc/net/tcp6"):
    try:
        rows = open(table).read().splitlines()[1:]
    except OSError:
        continue
    for row in rows:
        fields = row.split()
        if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
            sockets.add("socket:[%s]" % fields[9])
fds = "/proc/%s/fd" % pid
for fd in os.listdir(fds):
    try:
        if os.readlink(os.path.join(fds, fd)) in sockets:
            sys.exit(0)
    except OSError:
        pass
sys.exit(1)
PY
}

# The process recorded in a pid file, when it still runs that program. Only a plain file of this
# account's is read: a link, or a file another account put there, names no process of ours.
recorded_pid() {
  local file=$1 program=$2 pid
  [ -f "$file" ] && [ ! -L "$file" ] && [ "$(stat -c %u "$file")" = "$(id -u)" ] || return 1
  pid=$(cat "$file")
  [ -n "$pid" ] && alive "$pid" || return 1
  [ "$(readlink "/proc/$pid/exe")" = "$program" ] || return 1
  echo "$pid"
}

# Stops the process of a pid file (SIGTERM, SIGKILL after 30 s) when it still runs that
# program, then removes the file.
stop_recorded() {
  local file=$1 program=$2 pid
  if pid=$(recorded_pid "$file" "$program"); then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then
      echo "process $pid ($program) did not stop; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$file"
}

# Starts a program in the background, in a session of its own (so that a Ctrl-C meant for the
# script reaches only what stops it), and records its process id:
#   start_recorded PIDFILE OUTPUT PROGRAM [ARGUMENTS...]
# OUTPUT is the file that gets what it prints, or "-" for the script's own output. setsid runs
# the program in its own process (it forks only when it leads a process group, which a
# background command of a script never does), so the recorded id is the program's. Descriptor 9,
# a test run's lock (lib-testrun.sh), is not handed on: the lock lasts as long as the run.
start_recorded() {
  local file=$1 output=$2
  shift 2
  if [ "$output" = - ]; then
    setsid "$@" < /dev/null 9>&- &
  else
    setsid "$@" > "$output" 2>&1 < /dev/null 9>&- &
  fi
  write_pid_file "$file" $!
}
