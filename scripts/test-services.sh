#!/usr/bin/env bash
# Starts and stops the services the test suite and the demo talk to, all private to one state
# folder ($ZUNA_TEST_RUN, default /tmp/zuna-test) so that they run beside anything else on the
# machine and never touch it:
#   - a Firebird 3 server of our own: its own configuration, security database, lock and
#     temporary folders under $ZUNA_TEST_RUN/firebird, listening on a free port of 127.0.0.1
#     (written to $ZUNA_TEST_RUN/firebird.port), with the accounts VOSTREL (default password) and
#     NORIGHTS (no rights on any store database), and two template store databases, with and
#     without the replication engine's tables; a system Firebird on 3050, its configuration and
#     its accounts are left alone;
#   - a private dbus-daemon that stands for the system bus (its address goes to
#     DBUS_SYSTEM_BUS_ADDRESS), where the tests run the systemd double;
#   - systemd's own service manager, private to the folder (scripts/lib-systemd.sh): its units
#     in $ZUNA_TEST_RUN/systemd/units, written by the tests and the demo, its bus's address in
#     $ZUNA_TEST_RUN/systemd/bus.address.
# Each is stopped by the process id recorded when it was started, never by name.
#
# One run per folder: start refuses (status 3) a folder whose services still run or whose lock
# another run holds (scripts/lib-testrun.sh), and stop refuses a folder locked by another run;
# neither touches that run's servers. A start that fails stops what it had started.
# Usage: test-services.sh start|stop
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# Absolute: the servers' configuration names its files.
run=$(realpath -m "${ZUNA_TEST_RUN:-/tmp/zuna-test}")
fixtures="$root/tests/fixtures/db"
fbhome="$run/firebird"
# shellcheck source=scripts/lib-processes.sh
source "$here/lib-processes.sh"
# shellcheck source=scripts/lib-machine.sh
source "$here/lib-machine.sh"
# shellcheck source=scripts/lib-testrun.sh
source "$here/lib-testrun.sh"
# shellcheck source=scripts/lib-systemd.sh
source "$here/lib-systemd.sh"

# The server and the embedded engine used to prepare it read this folder, not the system's.
fb_env() {
  env FIREBIRD="$fbhome" FIREBIRD_LOCK="$fbhome/lock" FIREBIRD_TMP="$fbhome/tmp" LANG=C "$@"
}

isql() { fb_env isql-fb -q "$@"; }

stop_firebird() {
  stop_recorded "$run/firebird.pid" /usr/sbin/firebird
  rm -f "$run/firebird.port"
}

start_firebird() {
  local package
  package=$(firebird_lib_dir)
  stop_firebird
  rm -rf "$fbhome"
  mkdir -p "$fbhome/lock" "$fbhome/tmp" "$run/db"
  for part in plugins intl lib UDF firebird.msg; do
    ln -s "$package/$part" "$fbhome/$part"
  done
  cp /etc/firebird/3.0/plugins.conf "$fbhome/plugins.conf" 2>/dev/null || : > "$fbhome/plugins.conf"
  local port
  port=$(free_port)
  cat > "$fbhome/firebird.conf" <<CONF
# Private server of the launcher's tests and demo.
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
IpcName = zuna_firebird_$port
SecurityDatabase = $fbhome/security3.fdb
UdfAccess = None
CONF
  cat > "$fbhome/databases.conf" <<CONF
security.db = $fbhome/security3.fdb
{
	RemoteAccess = false
}
CONF

  # The security database, made as the package makes its own, then the accounts, through the
  # embedded engine before the server starts.
  isql <<<"create database '$fbhome/security3.fdb';"
  fb_env gfix -user SYSDBA -write async "$fbhome/security3.fdb"
  isql -user SYSDBA -i /usr/share/firebird/3.0/security.sql "$fbhome/security3.fdb"
  isql -user SYSDBA "$fbhome/security3.fdb" <<'SQL'
create or alter user VOSTREL password 'plomvet' using plugin Srp;
create or alter user NORIGHTS password 'norights' using plugin Srp;
commit;
SQL

  # Template databases, owned by VOSTREL so that this account has every right on them.
  for name in store store_sym; do
    rm -f "$run/db/$name.fdb"
    {
      echo "CREATE DATABASE '$run/db/$name.fdb' USER 'VOSTREL' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;"
      cat "$fixtures/store_schema.sql"
      if [ "$name" = store_sym ]; then cat "$fixtures/sym_schema.sql"; fi
    } > "$run/$name.sql"
    isql -user VOSTREL -i "$run/$name.sql"
    chmod 0666 "$run/db/$name.fdb"
  done

  # The server runs under the firebird account, as the package runs it.
  chown -R firebird:firebird "$fbhome" "$run/db"
  chmod 0755 "$run"
  # Open to every account (the tests' databases are made there), sticky so that none moves or
  # removes another's files, those the script goes on working on included.
  chmod 1777 "$run/db"
  # The port was free when chosen; another program may have taken it since (a second suite or
  # the demo starting beside this one): then the server does not get it, and it is stopped and
  # started again on another port.
  local attempt pid
  for attempt in 1 2 3; do
    if [ "$attempt" -gt 1 ]; then
      port=$(free_port)
      sed -i "s|^RemoteServicePort = .*|RemoteServicePort = $port|; s|^IpcName = .*|IpcName = zuna_firebird_$port|" \
        "$fbhome/firebird.conf"
    fi
    # In a session of its own, its own process (env and setpriv exec what follows), so that
    # the recorded id is the server's.
    start_recorded "$run/firebird.pid" "$fbhome/server.log" \
      env FIREBIRD="$fbhome" FIREBIRD_LOCK="$fbhome/lock" FIREBIRD_TMP="$fbhome/tmp" \
      setpriv --reuid=firebird --regid=firebird --init-groups /usr/sbin/firebird
    for _ in $(seq 1 100); do
      pid=$(recorded_pid "$run/firebird.pid" /usr/sbin/firebird) || break
      if listening "$port" && listens_on "$port" "$pid"; then
        echo "$port" > "$run/firebird.port"
        echo "Firebird listening on 127.0.0.1:$port (state in $fbhome)"
        return 0
      fi
      sleep 0.2
    done
    stop_firebird
  done
  echo "Firebird did not start:" >&2
  cat "$fbhome/server.log" >&2 || true
  return 1
}

start_dbus() {
  stop_dbus
  mkdir -p "$run"
  sed "s|@LISTEN@|unix:path=$run/system_bus_socket|" "$root/tests/doubles/test-bus.conf" > "$run/bus.conf"
  rm -f "$run/dbus.pid"
  (
    set -C
    dbus-daemon --config-file="$run/bus.conf" --fork --print-pid > "$run/dbus.pid" 9>&-
  )
  echo "unix:path=$run/system_bus_socket" > "$run/dbus.address"
  echo "Private system bus at $(cat "$run/dbus.address")"
}

stop_dbus() {
  stop_recorded "$run/dbus.pid" "$(command -v dbus-daemon)"
  rm -f "$run/dbus.address" "$run/system_bus_socket"
}

# The process of a service of this folder that still runs.
running_service() {
  recorded_pid "$run/firebird.pid" /usr/sbin/firebird ||
    recorded_pid "$run/dbus.pid" "$(command -v dbus-daemon)" ||
    systemd_manager_pid "$run/systemd"
}

# shellcheck disable=SC2317 # run by the EXIT trap
end_start() {
  local status=$?
  trap - EXIT INT TERM
  if [ "$status" -ne 0 ]; then
    stop_systemd_manager "$run/systemd"
    stop_dbus
    stop_firebird
  fi
  exit "$status"
}

case "${1:-}" in
  start)
    mkdir -p "$run"
    take_run_lock "$run" || exit 3
    if pid=$(running_service); then
      echo "The test services of $run already run (process $pid): another run uses this folder." \
        "Set ZUNA_TEST_RUN to another folder, or stop them first" \
        "(ZUNA_TEST_RUN=$run $0 stop)." >&2
      exit 3
    fi
    # Said before anything starts: the tests cannot do without it.
    why=$(systemd_unusable "$run/systemd")
    if [ -n "$why" ]; then
      echo "The private systemd manager cannot run: $why." >&2
      exit 1
    fi
    trap end_start EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    start_firebird
    start_dbus
    start_systemd_manager "$run/systemd" ;;
  stop)
    [ -d "$run" ] || exit 0
    take_run_lock "$run" || exit 3
    stop_systemd_manager "$run/systemd"
    stop_dbus
    stop_firebird ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
