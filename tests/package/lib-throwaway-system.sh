# shellcheck shell=bash
# A throwaway copy of this machine's system for the tests that install the package, make
# accounts or start polkit: run inside a private mount namespace (`unshare --mount
# --propagation private`), it lays an overlay over /etc, /opt, /usr and /var whose changes live
# in a tmpfs of the test's own folder, so that dpkg, the package's maintainer scripts, useradd
# and the rest write there and the machine's own files, accounts and dpkg database are never
# touched. Everything vanishes with the namespace's last process. Sourced, not run.

# Lays the overlays; $1 is a folder of the test's own (its tmpfs is mounted there).
enter_throwaway_system() {
  local top=$1 layer
  mount -t tmpfs -o mode=0755 throwaway "$top"
  for layer in etc opt usr var; do
    mkdir -p "$top/$layer/upper" "$top/$layer/work"
    mount -t overlay "throwaway-$layer" \
      -o "lowerdir=/$layer,upperdir=$top/$layer/upper,workdir=$top/$layer/work" "/$layer"
  done
}

# A private bus that stands for the system bus (tests/doubles/test-bus.conf), its socket in
# folder $2 reachable by every account; $1 is the source tree. Prints its address; its process
# id is recorded in $2/dbus.pid.
start_private_bus() {
  local root=$1 folder=$2
  mkdir -p "$folder"
  chmod 0755 "$folder"
  sed "s|@LISTEN@|unix:path=$folder/system_bus_socket|" "$root/tests/doubles/test-bus.conf" \
    > "$folder/bus.conf"
  dbus-daemon --config-file="$folder/bus.conf" --fork --print-pid > "$folder/dbus.pid" 9>&-
  chmod 0666 "$folder/system_bus_socket"
  echo "unix:path=$folder/system_bus_socket"
}

# Waits (bounded) until a name is owned on the bus at $1.
#   wait_for_bus_name ADDRESS NAME SECONDS
wait_for_bus_name() {
  local address=$1 name=$2 seconds=$3
  for _ in $(seq 1 $((seconds * 10))); do
    if DBUS_SYSTEM_BUS_ADDRESS=$address dbus-send --system --print-reply \
      --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$name" 2>/dev/null |
      grep -q 'boolean true'; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Debian's polkitd on the bus at $1, its process id recorded in file $2.
start_polkitd() {
  local address=$1 pidfile=$2
  DBUS_SYSTEM_BUS_ADDRESS=$address /usr/lib/polkit-1/polkitd --no-debug > "$pidfile.log" 2>&1 9>&- &
  echo $! > "$pidfile"
  wait_for_bus_name "$address" org.freedesktop.PolicyKit1 20
}
