#!/usr/bin/env bash
# The Debian package of a build folder, made, checked and installed as a store server gets it:
#   - `cpack -G DEB` makes launcher-zuna_<version>_<arch>.deb;
#   - lintian finds no error and no warning in it;
#   - its control fields declare Debian's Qt, Firebird client, PCRE2, cctz, adduser and polkitd
#     packages; it holds the program, the session's start entry (a conffile), the polkit rule,
#     the desktop entry, the icon, the copyright and the changelog, and its maintainer scripts;
#   - installed for real by dpkg in a throwaway copy of the machine's system (a private mount
#     namespace with overlays over /etc, /opt, /usr and /var: tests/package/
#     lib-throwaway-system.sh), its postinst makes the system group launcher-zuna, and again
#     without harm;
#   - the installed program, started by an ordinary account made by the test (a member of the
#     group, as the README tells a technician to make it) with its own HOME, on the tests'
#     Firebird server and a service manager on a private bus: its settings, day file and
#     pending-record store appear in that account's XDG folders (0700), its records reach a log
#     server, its "--help" names those folders, the session's start entry is left as the
#     package installed it, and nothing is written in /opt/launcher-zuna; it stops on SIGTERM;
#   - the purge keeps the group while an account is in it, and removes it once it is empty.
# The machine's own files, accounts and dpkg database are never touched.
#   package_test.sh <build folder>
# Needs the test services ($ZUNA_TEST_RUN, /tmp/zuna-test by default): without them it fails.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
run=${ZUNA_TEST_RUN:-/tmp/zuna-test}
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${ZUNA_THROWAWAY_SYSTEM:-}" != 1 ]; then
  for file in "$run/firebird.port" "$run/db/store_sym.fdb"; do
    [ -f "$file" ] || fail "no $file: start the test services (scripts/test-services.sh start)"
  done
  for tool in cpack lintian dpkg dpkg-deb unshare setpriv runuser python3; do
    command -v "$tool" > /dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
  done
  exec env ZUNA_THROWAWAY_SYSTEM=1 unshare --mount --propagation private -- bash "$0" "$@"
fi

# shellcheck source=tests/package/lib-throwaway-system.sh
source "$here/lib-throwaway-system.sh"
# shellcheck source=scripts/lib-processes.sh
source "$root/scripts/lib-processes.sh"

work=$(mktemp -d /tmp/zuna-package.XXXXXX)
# The store's account must reach its home, the bus and the base's folder under it.
chmod 0755 "$work"
launcher=
cleanup() {
  if [ -n "$launcher" ] && alive "$launcher"; then kill -KILL "$launcher" 2>/dev/null || true; fi
  stop_recorded "$work/double.pid" "$build/tests/doubles/zuna-systemd-double"
  stop_recorded "$work/logserver.pid" "$(readlink -f "$(command -v python3)")"
  stop_recorded "$work/bus/dbus.pid" "$(command -v dbus-daemon)"
  for layer in /etc /opt /usr /var "$work/system"; do umount -l "$layer" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# --- The package.
started=$(date +%s)
(cd "$build" && cpack -G DEB -B "$work/out" > "$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
echo "cpack: $(($(date +%s) - started)) s"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no package version in $build/CPackConfig.cmake"
arch=$(dpkg --print-architecture)
deb=$work/out/launcher-zuna_${version}_${arch}.deb
[ -f "$deb" ] || { ls -l "$work/out" >&2; fail "no $deb"; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# --- lintian: no error, no warning (notes are printed).
started=$(date +%s)
set +e
lintian --fail-on error,warning --display-info "$deb" > "$work/lintian.log" 2>&1
status=$?
set -e
echo "lintian: $(($(date +%s) - started)) s, status $status"
cat "$work/lintian.log"
[ "$status" -eq 0 ] || fail "lintian found errors or warnings"
if grep -Eq '^[EW]: ' "$work/lintian.log"; then fail "lintian found errors or warnings"; fi

# --- Control fields, contents and maintainer scripts.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = launcher-zuna ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "architecture $(field Architecture)"
depends=$(field Depends)
echo "Depends: $depends"
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6sql6 libqt6dbus6 \
  libqt6sql6-ibase libfbclient2 libpcre2-8-0 libcctz2 adduser polkitd; do
  grep -Eq "(^|, )$package( |,|$)" <<< "$depends" || fail "Depends lacks $package"
done
dpkg-deb -c "$deb" > "$work/contents"
expect_entry() {
  grep -Eq "^$1 root/root .* \./$2$" "$work/contents" || { cat "$work/contents" >&2; fail "no $2 ($1)"; }
}
expect_entry -rwxr-xr-x opt/launcher-zuna/launcher-zuna
expect_entry -rw-r--r-- etc/xdg/autostart/Launch_Replication.desktop
expect_entry -rw-r--r-- usr/share/polkit-1/rules.d/60-launcher-zuna.rules
expect_entry -rw-r--r-- usr/share/applications/launcher-zuna.desktop
expect_entry -rw-r--r-- usr/share/icons/hicolor/32x32/apps/launcher-zuna.png
expect_entry -rw-r--r-- usr/share/doc/launcher-zuna/copyright
expect_entry -rw-r--r-- usr/share/doc/launcher-zuna/changelog.gz
if grep -E '^d' "$work/contents" | grep -Ev '^drwxr-xr-x root/root'; then
  fail "a folder that is not rwxr-xr-x root/root"
fi
mkdir -p "$work/control"
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script in the package"
done
grep -qx '/etc/xdg/autostart/Launch_Replication.desktop' "$work/control/conffiles" ||
  fail "the session's start entry is not a conffile"

# --- Installed for real, in the throwaway system.
mkdir -p "$work/system"
enter_throwaway_system "$work/system"
if getent group launcher-zuna > /dev/null; then
  echo "note: the machine has a group launcher-zuna of its own; the test goes on with it"
fi
dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
dpkg -s launcher-zuna | grep -q '^Status: install ok installed' || fail "not installed"
gid=$(getent group launcher-zuna | cut -d: -f3)
[ -n "$gid" ] || fail "the postinst made no group launcher-zuna"
# A system group: below the first ordinary group id of /etc/login.defs.
first=$(sed -n 's/^GID_MIN[[:space:]]*//p' /etc/login.defs)
[ "$gid" -lt "${first:-1000}" ] || fail "launcher-zuna ($gid) is not a system group"
# Installed again: the group is kept as it is.
dpkg -i "$deb" > "$work/dpkg-again.log" 2>&1 ||
  { cat "$work/dpkg-again.log" >&2; fail "a second dpkg -i failed"; }
[ "$(getent group launcher-zuna | cut -d: -f3)" = "$gid" ] || fail "the group changed at reinstall"
cmp -s "$root/packaging/60-launcher-zuna.rules" /usr/share/polkit-1/rules.d/60-launcher-zuna.rules ||
  fail "the installed polkit rule is not the one the rule's test checks"
program=/opt/launcher-zuna/launcher-zuna
[ -x "$program" ] || fail "no program at $program"
grep -qx "Exec=$program" /usr/share/applications/launcher-zuna.desktop ||
  fail "the desktop entry does not start the installed program"
grep -qx "Exec=$program" /etc/xdg/autostart/Launch_Replication.desktop ||
  fail "the session's start entry does not start the installed program"
autostart_before=$(stat -c '%Y %s %i' /etc/xdg/autostart/Launch_Replication.desktop)
opt_before=$(find /opt/launcher-zuna -printf '%p %s %T@\n' | sort)

# --- The store's ordinary account, as a technician makes it (README).
home=$work/home/caissier
useradd --no-create-home --home-dir "$home" --shell /bin/sh zunacaissier
adduser --quiet zunacaissier launcher-zuna
mkdir -p "$home"
chown zunacaissier: "$home"
chmod 0700 "$home"
id zunacaissier | grep -q '(launcher-zuna)' || fail "the account is not in the group"

# The store's base, a service manager and a log server.
mkdir -p "$work/db"
db=$work/db/store.fdb
cp "$run/db/store_sym.fdb" "$db"
chmod 0666 "$db"
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0=%s\n' "$db" > "$work/registry.ini"
chmod 0644 "$work/registry.ini"
bus=$(start_private_bus "$root" "$work/bus")
cat > "$work/units.json" <<JSON
{"units": [{"name": "ZUNA", "description": "Replication", "exec": ["/bin/sleep", "600"],
            "running": true}]}
JSON
start_recorded "$work/double.pid" "$work/double.log" env DBUS_SYSTEM_BUS_ADDRESS="$bus" \
  "$build/tests/doubles/zuna-systemd-double" --units "$work/units.json"
wait_for_bus_name "$bus" org.freedesktop.systemd1 20 ||
  { cat "$work/double.log" >&2; fail "the service manager did not come on the private bus"; }
port=$(free_port)
start_recorded "$work/logserver.pid" "$work/logserver.log" \
  python3 "$root/tests/doubles/logserver.py" "$port" "$work/received.jsonl"
for _ in $(seq 1 100); do listening "$port" && break; sleep 0.1; done
listening "$port" || fail "the log server did not listen"

# The settings a technician gives the account: where the base's server is, and the log
# server. The launcher writes the rest back.
config=$home/.config/launcher-zuna
state=$home/.local/state/launcher-zuna
as_account() {
  runuser -u zunacaissier -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=fr_FR.UTF-8 \
    QT_QPA_PLATFORM=offscreen VOSTREL_REGISTRY="$work/registry.ini" \
    XDG_RUNTIME_DIR="$home/run" DBUS_SYSTEM_BUS_ADDRESS="$bus" "$@"
}
as_account mkdir -p "$home/run" "$config"
as_account chmod 0700 "$home/run"
as_account sh -c "umask 077; cat > '$config/launcher-zuna.ini'" <<INI
[LauncherZUNA]
tmDB=10
tmLOG=30
tmWMI=10

[Database]
Server=127.0.0.1
Port=$(cat "$run/firebird.port")
User=VOSTREL
Password=plomvet

[Log]
nbServers=1
serverHost_1=127.0.0.1
serverPort_1=$port
INI

# "--help" names the account's folders.
as_account "$program" --help > "$work/help.txt" 2>&1 || { cat "$work/help.txt" >&2; fail "--help failed"; }
cat "$work/help.txt"
grep -qF "$config/launcher-zuna.ini" "$work/help.txt" || fail "--help does not name the settings"
grep -qF "$state/" "$work/help.txt" || fail "--help does not name the state folder"

# The program's process id, recorded by the shell that becomes the program.
: > "$work/launcher.pid"
chmod 0666 "$work/launcher.pid"
as_account sh -c 'echo $$ > "$1"; exec "$2"' sh "$work/launcher.pid" "$program" \
  > "$work/launcher.out" 2>&1 &
account_run=$!
for _ in $(seq 1 100); do
  launcher=$(cat "$work/launcher.pid")
  [ -n "$launcher" ] && break
  sleep 0.1
done
[ -n "$launcher" ] || { cat "$work/launcher.out" >&2; fail "the launcher did not start"; }
for _ in $(seq 1 100); do
  [ "$(readlink "/proc/$launcher/exe" 2>/dev/null)" = "$program" ] && break
  sleep 0.1
done
[ "$(stat -c %U "/proc/$launcher")" = zunacaissier ] || fail "the launcher does not run as the account"

log=$state/logs/log_LauncherZUNA__$(date +%F).log
wait_for() {
  local what=$1 seconds=$2
  shift 2
  for _ in $(seq 1 $((seconds * 10))); do
    if "$@"; then return 0; fi
    alive "$launcher" || { cat "$work/launcher.out" >&2; fail "the program ended before $what"; }
    sleep 0.1
  done
  cat "$work/launcher.out" "$log" >&2 || true
  fail "no $what within $seconds s"
}
wait_for "start record in the account's day file" 20 grep -saq 'marrage en cours' "$log"
wait_for "database pass" 40 grep -saqF "$db [ok]" "$log"
wait_for "record at the log server" 40 grep -sq '"key": "Version"\|"key":"Version"' "$work/received.jsonl"
wait_for "pending-record store" 20 test -f "$state/launcher-zuna.log.tmp"
wait_for "settings written back" 20 grep -sq '^nbServers=1' "$config/launcher-zuna.ini"
grep -saq "Dossiers" "$log" || fail "the day file does not say which folders are used"

kill -TERM "$launcher"
for _ in $(seq 1 300); do alive "$launcher" || break; sleep 0.1; done
alive "$launcher" && fail "the program did not stop within 30 s of SIGTERM"
set +e
wait "$account_run"
status=$?
set -e
launcher=
[ "$status" -eq 0 ] || { cat "$work/launcher.out" >&2; fail "the program ended with status $status"; }
grep -saq 'Arr.t du Launcher' "$log" || fail "no stop record in the account's day file"

# Where it wrote: the account's folders, private to it; nothing beside the program.
for folder in "$config" "$state"; do
  [ "$(stat -c '%U %a' "$folder")" = "zunacaissier 700" ] ||
    fail "$folder is $(stat -c '%U %a' "$folder"), not the account's alone"
done
[ "$(stat -c '%U %a' "$config/launcher-zuna.ini")" = "zunacaissier 600" ] ||
  fail "the settings file is not the account's alone"
[ "$(find /opt/launcher-zuna -printf '%p %s %T@\n' | sort)" = "$opt_before" ] ||
  { find /opt/launcher-zuna -ls >&2; fail "something was written in /opt/launcher-zuna"; }
# The start entry the package installed is the one the program looks for: left as it was.
[ "$(stat -c '%Y %s %i' /etc/xdg/autostart/Launch_Replication.desktop)" = "$autostart_before" ] ||
  fail "the program rewrote the session's start entry"
if grep -saq "session impossible" "$log"; then fail "the program could not find its start entry"; fi

# --- The purge: the group stays while the account is in it, and goes once it is empty.
dpkg --purge launcher-zuna > "$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "purge failed"; }
getent group launcher-zuna > /dev/null || fail "the purge removed the group of a member account"
[ -e /usr/share/polkit-1/rules.d/60-launcher-zuna.rules ] && fail "the rule outlived the purge"
[ -e /etc/xdg/autostart/Launch_Replication.desktop ] && fail "the start entry outlived the purge"
dpkg -i "$deb" > "$work/dpkg-third.log" 2>&1 || { cat "$work/dpkg-third.log" >&2; fail "reinstall failed"; }
deluser --quiet zunacaissier launcher-zuna
dpkg --purge launcher-zuna > "$work/purge2.log" 2>&1 || { cat "$work/purge2.log" >&2; fail "purge failed"; }
if getent group launcher-zuna > /dev/null; then fail "the purge left the empty group"; fi

echo "installed by dpkg, run by an ordinary account from its own folders, purged"
