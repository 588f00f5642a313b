#!/usr/bin/env bash
# Runs systemd's service manager for one test run or demo, as an ordinary process (a user
# manager, never PID 1), private to that run:
#   - in a cgroup made for it (CGROUP, under this process's own cgroup), seen through a cgroup
#     namespace as its root, so that its units' cgroups lie in that subtree and never meet those
#     of another run's manager;
#   - in a mount namespace of its own where /run is an empty tmpfs holding /run/systemd/system
#     (so that the manager believes the machine runs systemd), /sys/fs/cgroup shows only that
#     subtree, and the console and the kernel log lead nowhere: nothing of the machine's /run,
#     cgroups or logs is touched;
#   - with its units in FOLDER/units (then systemd's own user units, for dbus.socket and
#     dbus.service), its configuration (enabled units) in FOLDER/config, its runtime folder
#     (the bus, the manager's private socket) in FOLDER/runtime, and nothing of the caller's
#     environment;
#   - started on FOLDER/units/zuna-manager.target, which wants the bus only: no boot set-up.
# It puts org.freedesktop.systemd1 on the bus unix:path=FOLDER/runtime/bus. The process keeps its
# id from the start to systemd itself, so that the id recorded by the caller is the manager's.
# Started by start_systemd_manager (scripts/lib-systemd.sh), which also stops it.
#   private-systemd.sh CGROUP FOLDER
set -euo pipefail
cgroup=$1
folder=$2

if [ "${3:-}" != --inside ]; then
  echo $$ > "$cgroup/cgroup.procs"
  exec unshare --mount --cgroup --propagation private bash "$0" "$cgroup" "$folder" --inside
fi

# systemd refuses to reload its units with less than 16 MiB free there.
mount -t tmpfs -o mode=0755,size=64m zuna-systemd /run
mkdir -p /run/systemd/system
mount --bind "$cgroup" /sys/fs/cgroup
mount --bind /dev/null /dev/console
mount --bind /dev/null /dev/kmsg
cd /
exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  HOME="$folder/home" USER="$(id -un)" LOGNAME="$(id -un)" \
  XDG_RUNTIME_DIR="$folder/runtime" XDG_CONFIG_HOME="$folder/config" \
  XDG_DATA_HOME="$folder/data" XDG_STATE_HOME="$folder/state" XDG_CACHE_HOME="$folder/cache" \
  SYSTEMD_UNIT_PATH="$folder/units:" \
  /lib/systemd/systemd --user --unit=zuna-manager.target
