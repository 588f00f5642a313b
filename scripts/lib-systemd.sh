# shellcheck shell=bash
# The private systemd service manager of a test run or of the demo (run by
# scripts/private-systemd.sh): started in a folder of its own, waited for until it answers on
# its bus, stopped by the process id recorded at its start. Sourced after lib-processes.sh.
#
# Its folder holds:
#   units/                 the unit files (the tests and the demo write theirs here), first in
#                          the manager's search path; zuna-manager.target, the unit it starts on
#   config/systemd/user/   its configuration: default.target.wants/N.service makes N "enabled"
#   runtime/               its XDG_RUNTIME_DIR: bus (its D-Bus socket), systemd/private
#   bus.address            the address of its bus, for DBUS_SYSTEM_BUS_ADDRESS
#   manager.pid, manager.log, cgroup (the path of the cgroup made for it)
# `systemctl --user` reaches it with XDG_RUNTIME_DIR set to the runtime folder.

systemd_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

systemd_program() { readlink -f /lib/systemd/systemd; }

# The cgroup v2 hierarchy's mount point, alone (unified) or beside the v1 ones (hybrid).
cgroup2_root() {
  local root
  for root in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    if [ -f "$root/cgroup.controllers" ]; then
      echo "$root"
      return 0
    fi
  done
  return 1
}

# The cgroup made for the manager of FOLDER: under this process's own cgroup, named after the
# folder so that two runs never share one.
systemd_cgroup_of() {
  local root own id
  root=$(cgroup2_root) || return 1
  own=$(sed -n 's|^0::||p' /proc/self/cgroup)
  id=$(printf '%s' "$1" | sha256sum | cut -c1-12)
  echo "${root}${own%/}/zuna-systemd-$id"
}

# Why the manager cannot run here, or nothing.
systemd_unusable() {
  local folder=$1 path
  if [ ! -x /lib/systemd/systemd ]; then
    echo "systemd is not installed (package systemd; scripts/install-deps.sh installs it)"
  elif [ ! -f /usr/lib/systemd/user/dbus.socket ] || [ ! -f /usr/lib/systemd/user/dbus.service ]; then
    echo "the user bus units are missing (package dbus-user-session; scripts/install-deps.sh" \
      "installs it)"
  elif ! command -v unshare > /dev/null; then
    echo "unshare is missing (package util-linux)"
  elif [ "$(id -u)" != 0 ]; then
    echo "it needs root, for its mount and cgroup namespaces"
  elif ! cgroup2_root > /dev/null; then
    echo "no cgroup v2 hierarchy is mounted (neither /sys/fs/cgroup nor /sys/fs/cgroup/unified)"
  else
    # The manager's sockets live there: a socket path is at most 107 bytes.
    path="$folder/runtime/systemd/private"
    if [ "${#path}" -gt 100 ]; then
      echo "its folder's path is too long for a socket ($path): use a shorter run folder"
    fi
  fi
}

# The manager's process id, when it still runs.
systemd_manager_pid() {
  recorded_pid "$1/manager.pid" "$(systemd_program)"
}

# Asks the manager on its bus for one of its properties; prints the value.
systemd_manager_property() {
  dbus-send --bus="unix:path=$1/runtime/bus" --print-reply=literal --reply-timeout=2000 \
    --dest=org.freedesktop.systemd1 /org/freedesktop/systemd1 \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.systemd1.Manager "string:$2" \
    2> /dev/null | sed -n 's/^ *variant *//p'
}

# Starts the manager of FOLDER and waits until it has reached its start unit; returns 1, with
# the reason and the manager's output, when it cannot run or does not come up.
start_systemd_manager() {
  local folder=$1 why cgroup pid state=
  why=$(systemd_unusable "$folder")
  if [ -n "$why" ]; then
    echo "The private systemd manager cannot run: $why." >&2
    return 1
  fi
  stop_systemd_manager "$folder"
  # Each run starts without the units of the last.
  rm -rf "$folder/units" "$folder/config" "$folder/runtime"
  mkdir -p "$folder/units" "$folder/config/systemd/user/default.target.wants" "$folder/data" \
    "$folder/state" "$folder/cache" "$folder/home" "$folder/runtime"
  chmod 0700 "$folder/runtime"
  cat > "$folder/units/zuna-manager.target" <<'UNIT'
[Unit]
Description=Private service manager of the launcher's tests and demo
DefaultDependencies=no
Wants=dbus.socket dbus.service
After=dbus.socket dbus.service
UNIT
  # The boot set-up of a user session cleans folders by age: never here.
  ln -sfn /dev/null "$folder/units/systemd-tmpfiles-setup.service"
  ln -sfn /dev/null "$folder/units/systemd-tmpfiles-clean.timer"

  cgroup=$(systemd_cgroup_of "$folder")
  if [ -d "$cgroup" ]; then
    # Left by a run of this folder that was not stopped: empty, it is removed; with processes,
    # it belongs to a manager that still runs.
    if grep -q '^populated 1' "$cgroup/cgroup.events"; then
      echo "The cgroup $cgroup still holds processes of another manager of $folder:" \
        "stop it first (ZUNA_TEST_RUN=${folder%/systemd} scripts/test-services.sh stop)" >&2
      return 1
    fi
    find "$cgroup" -depth -type d -exec rmdir {} \;
  fi
  if ! mkdir "$cgroup"; then
    echo "The private systemd manager cannot run: cannot make its cgroup $cgroup." >&2
    return 1
  fi
  rm -f "$folder/cgroup"
  echo "$cgroup" > "$folder/cgroup"

  start_recorded "$folder/manager.pid" "$folder/manager.log" \
    bash "$systemd_lib_dir/private-systemd.sh" "$cgroup" "$folder"
  pid=$(cat "$folder/manager.pid")
  for _ in $(seq 1 150); do
    alive "$pid" || break
    state=$(systemd_manager_property "$folder" SystemState) || state=
    case "$state" in
      *running* | *degraded*)
        echo "unix:path=$folder/runtime/bus" > "$folder/bus.address"
        echo "systemd service manager (process $pid) on $(cat "$folder/bus.address")" \
          "(XDG_RUNTIME_DIR=$folder/runtime systemctl --user)"
        return 0 ;;
    esac
    sleep 0.1
  done
  echo "The private systemd manager did not come up (state: ${state:-no answer on its bus}):" >&2
  cat "$folder/manager.log" >&2 || true
  stop_systemd_manager "$folder"
  return 1
}

# The cgroup recorded in FOLDER/cgroup, when it is the one made for FOLDER's manager
# (systemd_cgroup_of): named after that folder, under the cgroup v2 hierarchy, a plain path (no
# "..", no link in it). Anything else in the file names no cgroup of ours.
systemd_recorded_cgroup() {
  local folder=$1 cgroup root id
  [ -f "$folder/cgroup" ] && [ ! -L "$folder/cgroup" ] || return 1
  cgroup=$(cat "$folder/cgroup")
  root=$(cgroup2_root) || return 1
  id=$(printf '%s' "$folder" | sha256sum | cut -c1-12)
  case "$cgroup" in
    "$root"/zuna-systemd-"$id" | "$root"/*/zuna-systemd-"$id") ;;
    *) return 1 ;;
  esac
  case "$cgroup/" in
    */../* | */./* | *//*) return 1 ;;
  esac
  [ "$(realpath -e "$cgroup" 2> /dev/null)" = "$cgroup" ] || return 1
  echo "$cgroup"
}

# Stops the manager of FOLDER by its recorded process id: SIGTERM makes it stop its units, each
# within its stop time-out, then end. Whatever is left in its cgroup after that (the manager
# itself when it did not end within 30 s, a unit's process that outlived it) was started by it
# and is killed there; then its cgroups are removed.
stop_systemd_manager() {
  local folder=$1 pid cgroup=
  [ -d "$folder" ] || return 0
  if pid=$(systemd_manager_pid "$folder"); then
    kill -TERM "$pid" 2> /dev/null || true
    for _ in $(seq 1 300); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then
      echo "the systemd manager $pid did not stop within 30 s; killing what it runs" >&2
    fi
  fi
  # Only the cgroup made by start_systemd_manager for this folder.
  cgroup=$(systemd_recorded_cgroup "$folder") || cgroup=
  if [ -n "$cgroup" ] && [ -d "$cgroup" ]; then
    if grep -q '^populated 1' "$cgroup/cgroup.events"; then
      if [ -f "$cgroup/cgroup.kill" ]; then
        echo 1 > "$cgroup/cgroup.kill"
      else
        find "$cgroup" -name cgroup.procs -exec cat {} + | xargs -r kill -KILL 2> /dev/null || true
      fi
      for _ in $(seq 1 100); do
        grep -q '^populated 0' "$cgroup/cgroup.events" && break
        sleep 0.1
      done
    fi
    find "$cgroup" -depth -type d -exec rmdir {} \; 2> /dev/null ||
      echo "cannot remove the cgroup $cgroup: processes are still in it" >&2
  fi
  rm -f "$folder/manager.pid" "$folder/bus.address" "$folder/cgroup"
}
