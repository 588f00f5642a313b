#!/usr/bin/env bash
# Starts and stops the services the test suite talks to:
#   - a Firebird 3 server on 127.0.0.1:3050 with the accounts VOSTREL (default password) and
#     NORIGHTS (no rights on any store database), and two template store databases, with and
#     without the replication engine's tables;
#   - a private dbus-daemon that stands for the system bus (its address goes to
#     DBUS_SYSTEM_BUS_ADDRESS).
# Usage: test-services.sh start|stop   (state lives in $ZUNA_TEST_RUN, default /tmp/zuna-test)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
run=${ZUNA_TEST_RUN:-/tmp/zuna-test}
fbsec=/var/lib/firebird/3.0/system/security3.fdb
fixtures="$root/tests/fixtures/db"

isql() { isql-fb -q "$@"; }

fb_listening() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

stop_firebird() {
  if [ -f "$run/fbguard.pid" ]; then
    kill "$(cat "$run/fbguard.pid")" 2>/dev/null || true
    rm -f "$run/fbguard.pid"
  fi
  # The guard restarts the server unless it is stopped first; then the server itself.
  pkill -x fbguard 2>/dev/null || true
  pkill -x firebird 2>/dev/null || true
  for _ in $(seq 1 50); do fb_listening || return 0; sleep 0.2; done
  echo "Firebird still listening on 3050" >&2
  return 1
}

start_firebird() {
  # A server we did not start may hold the security database: ours needs it alone while the
  # accounts are set up.
  stop_firebird
  mkdir -p "$run/db"
  chown firebird:firebird "$run" "$run/db"
  chmod 0775 "$run" "$run/db"

  # Accounts, through the embedded engine while no server runs.
  isql -user SYSDBA "$fbsec" <<'SQL'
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
    chown firebird:firebird "$run/db/$name.fdb"
    chmod 0664 "$run/db/$name.fdb"
  done

  mkdir -p /run/firebird3.0 && chown firebird:firebird /run/firebird3.0
  runuser -u firebird -- /usr/sbin/fbguard -pidfile "$run/fbguard.pid" -daemon -forever
  for _ in $(seq 1 100); do
    if fb_listening; then echo "Firebird listening on 127.0.0.1:3050"; return 0; fi
    sleep 0.2
  done
  echo "Firebird did not start" >&2
  return 1
}

start_dbus() {
  stop_dbus
  mkdir -p "$run"
  sed "s|@LISTEN@|unix:path=$run/system_bus_socket|" "$root/tests/doubles/test-bus.conf" > "$run/bus.conf"
  dbus-daemon --config-file="$run/bus.conf" --fork --print-pid > "$run/dbus.pid"
  echo "unix:path=$run/system_bus_socket" > "$run/dbus.address"
  echo "Private system bus at $(cat "$run/dbus.address")"
}

stop_dbus() {
  if [ -f "$run/dbus.pid" ]; then
    kill "$(cat "$run/dbus.pid")" 2>/dev/null || true
    rm -f "$run/dbus.pid" "$run/dbus.address" "$run/system_bus_socket"
  fi
}

case "${1:-}" in
  start) start_firebird; start_dbus ;;
  stop) stop_dbus; stop_firebird ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
