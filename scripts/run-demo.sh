#!/usr/bin/env bash
# Runs the launcher on a living demo installation of a store server: installs what is missing,
# builds, then makes and starts, all in the demo folder ($ZUNA_DEMO_DIR, default /tmp/zuna-demo)
# and on ports of their own:
#   - a private Firebird server with the store database (identity, parameters, history,
#     replication tables; the backup/restore planned a few minutes after the start);
#   - a private systemd service manager (scripts/lib-systemd.sh) running the product's services
#     as real units: ZUNA (the replication engine, a stand-in), the update service (stopped),
#     mobility, service reprise and business intelligence; `systemctl --user` shows them with
#     XDG_RUNTIME_DIR set to its runtime folder (the script prints it);
#   - the store's activity: heartbeats and batches in the database and lines in the replication
#     engine's log while ZUNA runs, the backup/restore history after the tool has run;
#   - the stand-ins of the product's tools where the launcher looks for them;
#   - a log server that prints one line per record it receives, and a central server that
#     answers the version of the base;
#   - node_exporter (Debian's prometheus-node-exporter) publishing the launcher's metrics file
#     with its textfile collector, its other collectors off;
# then runs the launcher until it is told to quit (tray menu "Quitter", Ctrl-C or SIGTERM), and
# stops everything it started, by the process ids it recorded. Without a display the launcher
# runs all the same, offscreen.
#
# Environment: ZUNA_DEMO_DIR (the demo folder), ZUNA_DEMO_BACKUP_MINUTES (how many minutes after
# the start the backup/restore is planned, at least; 3), ZUNA_BUILD_DIR (the build folder),
# ZUNA_DEMO_NO_BUILD=1 (use the build as it is: no package check, no build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNA_BUILD_DIR:-$root/build}
demo=${ZUNA_DEMO_DIR:-/tmp/zuna-demo}
minutes=${ZUNA_DEMO_BACKUP_MINUTES:-3}

# The folder is removed and rewritten: a plain absolute path of our own only.
if ! [[ "$demo" =~ ^/[A-Za-z0-9._/-]+$ ]] || [ "$demo" = / ] || [[ "$demo" == *..* ]]; then
  echo "ZUNA_DEMO_DIR must be an absolute path of letters, digits and . _ - /: $demo" >&2
  exit 2
fi
if ! [[ "$minutes" =~ ^[0-9]+$ ]] || [ "$minutes" -lt 1 ] || [ "$minutes" -gt 600 ]; then
  echo "ZUNA_DEMO_BACKUP_MINUTES must be a number of minutes from 1 to 600: $minutes" >&2
  exit 2
fi
# shellcheck source=scripts/lib-processes.sh
source "$root/scripts/lib-processes.sh"
# A folder that is already there is used (stopped, emptied, rewritten) only when it is root's
# own: one another account made could hold pid files naming any process.
if [ -e "$demo" ] || [ -L "$demo" ]; then
  why=$(folder_untrusted "$demo")
  if [ -n "$why" ]; then
    echo "$demo cannot be the demo folder: $why. Set ZUNA_DEMO_DIR to another folder" >&2
    exit 2
  fi
fi

if [ "${ZUNA_DEMO_NO_BUILD:-}" != 1 ]; then
  bash "$root/scripts/install-deps.sh"
  bash "$root/scripts/build.sh" launcher-zuna zuna-standin
fi
standin=$build/tests/zuna-standin
exporter=/usr/bin/prometheus-node-exporter
for program in "$build/src/launcher-zuna" "$standin" "$exporter"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: install what is missing and build first (scripts/install-deps.sh," \
      "scripts/build.sh)" >&2
    exit 1
  fi
done

python=$(readlink -f /usr/bin/python3)
pids=$demo/pids
export ZUNA_TEST_RUN=$demo/services
# The demo's service manager: its units, and how systemctl reaches it.
units=$ZUNA_TEST_RUN/systemd/units
runtime=$ZUNA_TEST_RUN/systemd/runtime
systemctl_demo() { XDG_RUNTIME_DIR=$runtime systemctl --user "$@"; }

# Stops what the demo started, the launcher first so that its last records reach the log
# server; then the services (the service manager stops its units, then the bus and the database
# server stop); then any program of the demo folder still running (the tools the launcher
# started and left running, as the batch tool).
stop_demo() {
  stop_recorded "$pids/launcher.pid" "$demo/launcher/launcher-zuna"
  stop_recorded "$pids/store-life.pid" "$python"
  stop_recorded "$pids/log-server.pid" "$python"
  stop_recorded "$pids/central-server.pid" "$python"
  stop_recorded "$pids/node-exporter.pid" "$exporter"
  if [ -d "$ZUNA_TEST_RUN" ]; then
    bash "$root/scripts/test-services.sh" stop || true
  fi
  local entry exe
  for entry in /proc/[0-9]*; do
    exe=$(readlink "$entry/exe" 2>/dev/null) || continue
    case "$exe" in
      "$demo"/*) kill "${entry#/proc/}" 2>/dev/null || true ;;
    esac
  done
}

# What a previous run left (the folder carries the demo's mark; an earlier demo kept only its
# services there), else a new or empty folder.
if [ -e "$demo/.zuna-demo" ]; then
  stop_demo
  rm -rf "$demo"
elif [ ! -e "$demo/pids" ] && head -1 "$demo/firebird/firebird.conf" 2>/dev/null |
  grep -qx "# Private server of the launcher's tests and demo."; then
  ZUNA_TEST_RUN=$demo bash "$root/scripts/test-services.sh" stop || true
  rm -rf "$demo"
elif [ -e "$demo" ] && [ -n "$(ls -A "$demo")" ]; then
  echo "$demo is not a demo folder and not empty: set ZUNA_DEMO_DIR to another folder" >&2
  exit 2
fi
mkdir -p "$demo"
# Made by another account between the look above and here: not ours either.
why=$(folder_untrusted "$demo")
if [ -n "$why" ]; then
  echo "$demo cannot be the demo folder: $why. Set ZUNA_DEMO_DIR to another folder" >&2
  exit 2
fi
touch "$demo/.zuna-demo"

# shellcheck disable=SC2317 # run by the EXIT trap
finish() {
  local status=$?
  trap - EXIT INT TERM
  echo
  echo "Stopping the demo..."
  stop_demo
  echo "Demo stopped; the launcher's log files are in $demo/launcher/logs."
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The firebird account reaches the database through these folders.
chmod 0755 "$demo"
mkdir -p "$pids" "$demo/launcher/logs" "$demo/launcher/xdg" "$demo/vostrel/bases" \
  "$demo/vostrel/bin" "$demo/zuna/logs" "$demo/archives" "$demo/stockage" \
  "$demo/samba/usershares" "$demo/log-server" "$demo/metrics"
chmod 0755 "$demo/vostrel" "$demo/vostrel/bases"
if ! setpriv --reuid=firebird --regid=firebird --clear-groups test -x "$demo/vostrel/bases"; then
  echo "The firebird account cannot reach $demo: set ZUNA_DEMO_DIR to a folder whose parents" \
    "everyone may pass through (under /tmp, for instance)" >&2
  exit 2
fi

bash "$root/scripts/test-services.sh" start
port=$(cat "$ZUNA_TEST_RUN/firebird.port")
export DBUS_SYSTEM_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(cat "$ZUNA_TEST_RUN/systemd/bus.address")
# The database account for isql and the store's activity, out of their command lines; the
# launcher has its own in its settings.
account=(env ISC_USER=VOSTREL ISC_PASSWORD=plomvet)

# A stand-in tool: a copy (its name is its file's), and how it behaves.
standin() {
  local path=$1 sleep_ms=$2 code=${3:-0}
  cp "$standin" "$path"
  printf 'sleep_ms=%s\nexit=%s\n' "$sleep_ms" "$code" > "$path.behaviour"
}

# The product's installation folder: its settings, the backup/restore tool, the verification
# tool beside the folder of the database, the database, the services' programs.
cat > "$demo/vostrel/vostrel.ini" <<INI
[VOSTREL]
Magasin=MAG042
Base0=$demo/vostrel/bases/store.fdb
INI
standin "$demo/vostrel/Kapstel.exe" 60000
standin "$demo/vostrel/quildane.exe" 15000
for service in SerMAJVOSTREL VostrelMobiliteSvr VostrelServiceReprises Service_BI_Vostrel; do
  standin "$demo/vostrel/bin/$service" 86400000
done

# The store database, from the template with the replication engine's tables.
db=$demo/vostrel/bases/store.fdb
cp "$ZUNA_TEST_RUN/db/store_sym.fdb" "$db"
chown firebird:firebird "$db"
chmod 0660 "$db"
now=$(date +%s)
backup=$(date -d "@$(((now / 60 + minutes + 1) * 60))" +%H:%M)
hour=$((10#$(date +%H%M)))
lastnight=$(date -d 'yesterday' +%F)
[ "$hour" -ge 2310 ] && lastnight=$(date +%F)
biday=$(date -d 'yesterday' +%F)
[ "$hour" -ge 440 ] && biday=$(date +%F)
sed -e "s|@BACKTIME@|$backup:00|" -e "s|@LASTNIGHT@|$lastnight|g" -e "s|@BIDAY@|$biday|g" \
  -e "s|@ARCHIVES@|$demo/archives|g" -e "s|@STOCKAGE@|$demo/stockage|g" \
  "$root/demo/store-data.sql" > "$demo/store-data.sql"
"${account[@]}" isql-fb -q -bail "127.0.0.1/$port:$db" -i "$demo/store-data.sql"

# The replication engine's folder, from the fixtures: its Java is a stand-in engine that runs
# until the service is stopped; its log starts empty and grows with the store's activity.
cp -r "$root/tests/fixtures/zuna/conf" "$root/tests/fixtures/zuna/engines" "$demo/zuna/"
jre=$(sed -n 's|^wrapper\.java\.command=.*/\([^/]*\)/bin/java$|\1|p' "$demo/zuna/conf/sym_service.conf")
java=$demo/zuna/${jre:-jre}/bin/java
mkdir -p "$(dirname "$java")" "$demo/zuna/lib"
standin "$java" 86400000
sed -i "s|^wrapper\.java\.command=.*|wrapper.java.command=$java|" "$demo/zuna/conf/sym_service.conf"
sed -i "s|^db\.url=.*|db.url=jdbc:firebirdsql://127.0.0.1:$port/$db|" "$demo/zuna/engines/"*.properties
: > "$demo/zuna/logs/symmetric.log"

# The services: ZUNA as the fixtures give it, running, and the product's own, as unit files of
# the demo's service manager; the enabled ones linked from default.target.wants.
"$python" - "$root/tests/fixtures/zuna/zuna.service.json" "$root/demo/units.json" "$units" \
  "$ZUNA_TEST_RUN/systemd/config/systemd/user/default.target.wants" "$demo/zuna" "$java" \
  "$demo/vostrel/bin" > "$demo/running-units" <<'PY'
import json, os, re, sys
zuna_file, units_file, folder, wants, zuna_home, java, bin_dir = sys.argv[1:]
fill = lambda text: (text.replace("${ZUNA_HOME}", zuna_home).replace("${JAVA}", java)
                     .replace("${BIN}", bin_dir))

def word(text):
    """A word of a unit file's command line, read back by systemd as it is."""
    text = text.replace("%", "%%").replace("$", "$$")
    if re.fullmatch(r"[^\s\"'\\;]+", text):
        return text
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'

units = json.load(open(zuna_file))["units"]
units[0]["running"] = True
units += json.load(open(units_file, encoding="utf-8"))["units"]
for unit in units:
    name = unit["name"] + ".service"
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as out:
        out.write("[Unit]\nDescription=%s\n\n[Service]\nExecStart=%s\nStandardOutput=null\n"
                  "\n[Install]\nWantedBy=default.target\n"
                  % (unit["description"].replace("%", "%%"),
                     " ".join(word(fill(w)) for w in unit["exec"])))
    if unit.get("unitFileState", "enabled") == "enabled":
        os.symlink(path, os.path.join(wants, name))
    if unit.get("running"):
        print(name)
PY
systemctl_demo daemon-reload
# shellcheck disable=SC2046 # one unit a line
systemctl_demo start $(cat "$demo/running-units")
systemctl_demo --no-pager --all list-units 'ZUNA.service' 'SerMAJVOSTREL.service' \
  'Vostrel*.service' 'Service_BI_Vostrel.service'

# The launcher's folder: the program, its settings and registry, the grand-totals closing, batch
# and cleanup tools.
cp "$build/src/launcher-zuna" "$demo/launcher/"
standin "$demo/launcher/Sollevant.exe" 10000
standin "$demo/launcher/dravebatch.exe" 86400000
standin "$demo/launcher/NettoieVostrel.exe" 5000
log_port=$(free_port)
central_port=$(free_port)
while [ "$central_port" = "$log_port" ]; do central_port=$(free_port); done
sed -e "s|@DEMO@|$demo|g" -e "s|@FIREBIRD_PORT@|$port|" -e "s|@LOG_PORT@|$log_port|" \
  -e "s|@CENTRAL_PORT@|$central_port|" "$root/demo/launcher-zuna.ini" > "$demo/launcher/launcher-zuna.ini"
chmod 0600 "$demo/launcher/launcher-zuna.ini"
cat > "$demo/launcher/registry.ini" <<REG
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]
Base0=$db
REG
export VOSTREL_REGISTRY=$demo/launcher/registry.ini
# The start-up entry the launcher writes goes to the demo's folder, not the machine's.
export XDG_CONFIG_DIRS=$demo/launcher/xdg

# The archive folder's network share goes to a Samba configuration of the demo's own.
chmod 01770 "$demo/samba/usershares"
cat > "$demo/samba/smb.conf" <<SMB
[global]
usershare path = $demo/samba/usershares
usershare max shares = 10
usershare allow guests = no
usershare owner only = no
SMB

# The log server (the tests' own, printing a line per record) and the central server.
: > "$demo/log-server/records.jsonl"
start_recorded "$pids/log-server.pid" - "$python" -u "$root/tests/doubles/logserver.py" \
  "$log_port" "$demo/log-server/records.jsonl" --print
start_recorded "$pids/central-server.pid" - "$python" -u "$root/demo/central_server.py" \
  "$central_port" 24.3.0.112
# node_exporter on the launcher's metrics folder, its other collectors off.
metrics_port=$(free_port)
while [ "$metrics_port" = "$log_port" ] || [ "$metrics_port" = "$central_port" ]; do
  metrics_port=$(free_port)
done
start_recorded "$pids/node-exporter.pid" "$demo/metrics/node-exporter.log" "$exporter" \
  --web.listen-address="127.0.0.1:$metrics_port" --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory="$demo/metrics"
metrics_url=http://127.0.0.1:$metrics_port/metrics
echo "$metrics_url" > "$demo/metrics.url"
for _ in $(seq 1 100); do
  listening "$log_port" && listening "$central_port" && listening "$metrics_port" && break
  sleep 0.1
done

# The store's activity.
start_recorded "$pids/store-life.pid" - "${account[@]}" "$python" -u "$root/demo/store_life.py" \
  --database "127.0.0.1/$port:$db" --systemd-runtime "$runtime" \
  --log "$demo/zuna/logs/symmetric.log" --backup-tool "$demo/vostrel/Kapstel.exe"

cat <<TEXT

Launcher ZUNA runs on the demo store server in $demo (Ctrl-C stops everything):
  launcher           $demo/launcher (settings launcher-zuna.ini, log files logs/)
  store database     127.0.0.1/$port:$db (account VOSTREL)
  services           systemd's service manager on $DBUS_SYSTEM_BUS_ADDRESS, its units in
                     $units: XDG_RUNTIME_DIR=$runtime systemctl --user status ZUNA.service
  replication log    $demo/zuna/logs/symmetric.log
  tools              $demo/vostrel/Kapstel.exe, $demo/vostrel/quildane.exe,
                     $demo/launcher/{NettoieVostrel,Sollevant,dravebatch}.exe (runs in *.calls)
  log server         127.0.0.1:$log_port (records in $demo/log-server/records.jsonl)
  central server     127.0.0.1:$central_port
  metrics            $metrics_url (node_exporter; the launcher's file is
                     $demo/metrics/launcher_zuna.prom)

What to watch for:
  - within the first minute every visible tile is filled; the minute report ("Status") reaches
    the log server, whose lines ("log-server: ...") show every record;
  - HeartBeat and Réplication move with the store's heartbeats and batches, ZUNA LOG with the
    engine's log (now and then a WARN or an ERROR);
  - at $backup the backup/restore: the launcher stops the service ZUNA, runs Kapstel.exe AUTO
    (about a minute, tile Backup Restore "En cours..."), starts ZUNA again and runs the cleanup
    tool (tile Nettoie Vostrel), then the database monitor goes on;
  - "Mise à jour VOSTREL" is stopped (tile MAJ VOSTREL, which has no menu): start it with
    XDG_RUNTIME_DIR=$runtime systemctl --user start SerMAJVOSTREL.service
    and the tile turns green at the next system pass;
  - $metrics_url shows the board as the fleet's Prometheus reads it:
    launcher_zuna_tile_level, one per shown tile, moves with the tiles.
The board is behind the tray icon ("Ouvrir"); without a tray, start
$demo/launcher/launcher-zuna a second time to bring it forward.

TEXT

# Run from its folder, which the tools it starts without a working folder inherit. What it says
# on its standard error is shown and kept.
cd "$demo/launcher"
started=$SECONDS
./launcher-zuna 2> >(tee "$demo/launcher/stderr.log" >&2) &
write_pid_file "$pids/launcher.pid" $!
set +e
wait "$(cat "$pids/launcher.pid")"
status=$?
set -e
# A launcher already running for this account keeps the demo's from starting: it says so (its
# process id) as it ends, at once and with status 0.
if [ "$status" = 0 ] && [ $((SECONDS - started)) -lt 10 ]; then
  for _ in $(seq 1 20); do
    if grep -q "est déjà lancé pour ce compte" "$demo/launcher/stderr.log" 2> /dev/null; then
      echo "Another Launcher ZUNA already runs for this account (above): the demo's launcher" \
        "did not start. Quit that one, or run the demo as another account." >&2
      exit 1
    fi
    sleep 0.1
  done
fi
echo "Launcher ended with status $status."
exit "$status"
