#!/usr/bin/env bash
# Runs the launcher on the demo installation: installs what is missing, builds, starts a
# private Firebird server (with a demo store database) and a private bus, then runs the launcher in
# the foreground until it is told to quit (tray menu "Quitter", Ctrl-C or SIGTERM). Without a
# display it runs all the same, offscreen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNA_BUILD_DIR:-$root/build}
demo=$root/demo/run

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" launcher-zuna

export ZUNA_TEST_RUN=/tmp/zuna-demo
trap 'bash "$root/scripts/test-services.sh" stop || true' EXIT
bash "$root/scripts/test-services.sh" start
export DBUS_SYSTEM_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(cat "$ZUNA_TEST_RUN/dbus.address")

# The demo installation: the program, its settings, the registry with the database path.
mkdir -p "$demo"
cp "$build/src/launcher-zuna" "$demo/"
port=$(cat "$ZUNA_TEST_RUN/firebird.port")
sed "s/@PORT@/$port/" "$root/demo/launcher-zuna.ini" > "$demo/launcher-zuna.ini"
chmod 600 "$demo/launcher-zuna.ini"
db=$ZUNA_TEST_RUN/db/demo-store.fdb
cp "$ZUNA_TEST_RUN/db/store_sym.fdb" "$db"
# The server runs under its own account.
chown firebird:firebird "$db"
chmod 660 "$db"
isql-fb -q -user VOSTREL -password plomvet "127.0.0.1/$port:$db" -i "$root/demo/store-data.sql"
cat > "$demo/registry.ini" <<REG
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]
Base0=$db
REG
export VOSTREL_REGISTRY=$demo/registry.ini
# The start-up entry the launcher writes goes to the demo's folder, not the machine's.
export XDG_CONFIG_DIRS=$demo/xdg

echo "Launcher ZUNA runs on the demo installation in $demo (Ctrl-C to stop)."
cd "$demo"
set +e
./launcher-zuna
status=$?
echo "Launcher ended with status $status; its log files are in $demo/logs."
exit $status
