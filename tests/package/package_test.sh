#!/usr/bin/env bash
# The Debian package of a build folder, made and checked as the README says to:
#   - `cpack -G DEB` makes launcher-zuna_<version>_<arch>.deb;
#   - lintian finds no error in it;
#   - its control fields declare Debian's Qt, Firebird client, PCRE2 and cctz packages, and it
#     holds the program, the desktop entry, the icon, the copyright and the changelog;
#   - installed by dpkg into a throwaway root (its own dpkg database: the machine's is not
#     touched), its program runs there on the tests' Firebird server and bus as the built one
#     does: it starts, logs its start, reads the store database, writes its metrics, and stops on
#     SIGTERM.
#   package_test.sh <build folder>
# Needs the test services ($ZUNA_TEST_RUN, /tmp/zuna-test by default): without them it fails.
set -euo pipefail
build=$(cd "$1" && pwd)
run=${ZUNA_TEST_RUN:-/tmp/zuna-test}
fail() { echo "FAIL: $*" >&2; exit 1; }

for file in "$run/firebird.port" "$run/dbus.address" "$run/db/store_sym.fdb"; do
  [ -f "$file" ] || fail "no $file: start the test services (scripts/test-services.sh start)"
done
for tool in cpack lintian dpkg dpkg-deb; do
  command -v "$tool" > /dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d /tmp/zuna-package.XXXXXX)
db=$run/db/package-$(basename "$work").fdb
pid=
cleanup() {
  # The launcher this test started, by the id recorded at its start.
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  rm -f "$db"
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

# --- lintian: no error (warnings and notes are printed).
started=$(date +%s)
set +e
lintian --fail-on error --display-info "$deb" > "$work/lintian.log" 2>&1
status=$?
set -e
echo "lintian: $(($(date +%s) - started)) s, status $status"
cat "$work/lintian.log"
[ "$status" -eq 0 ] || fail "lintian found errors"
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian found errors"; fi

# --- Control fields and contents.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = launcher-zuna ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "architecture $(field Architecture)"
depends=$(field Depends)
echo "Depends: $depends"
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6sql6 libqt6dbus6 \
  libqt6sql6-ibase libfbclient2 libpcre2-8-0 libcctz2; do
  grep -Eq "(^|, )$package( |,|$)" <<< "$depends" || fail "Depends lacks $package"
done
dpkg-deb -c "$deb" > "$work/contents"
expect_entry() {
  grep -Eq "^$1 root/root .* \./$2$" "$work/contents" || { cat "$work/contents" >&2; fail "no $2 ($1)"; }
}
expect_entry -rwxr-xr-x opt/launcher-zuna/launcher-zuna
expect_entry -rw-r--r-- usr/share/applications/launcher-zuna.desktop
expect_entry -rw-r--r-- usr/share/icons/hicolor/32x32/apps/launcher-zuna.png
expect_entry -rw-r--r-- usr/share/doc/launcher-zuna/copyright
expect_entry -rw-r--r-- usr/share/doc/launcher-zuna/changelog.gz
if grep -E '^d' "$work/contents" | grep -Ev '^drwxr-xr-x root/root'; then
  fail "a folder that is not rwxr-xr-x root/root"
fi

# --- Installed into a throwaway root with a dpkg database of its own. Its dependencies are the
# machine's (the test uses the machine's libraries), so they are not looked for in that root.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: > "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root -i "$deb" > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg could not install the package into $root"; }
dpkg --root="$root" -s launcher-zuna | grep -q '^Status: install ok installed' ||
  fail "not installed in the throwaway root"
if dpkg -s launcher-zuna > /dev/null 2>&1; then
  echo "note: the machine has a launcher-zuna package of its own; it was left as it was"
fi
program=$root/opt/launcher-zuna/launcher-zuna
[ -x "$program" ] || fail "no program at $program"
grep -qx 'Exec=/opt/launcher-zuna/launcher-zuna' "$root/usr/share/applications/launcher-zuna.desktop" ||
  fail "the desktop entry does not start the installed program"

# --- The installed program on the tests' Firebird and bus.
home=$root/opt/launcher-zuna
cp "$run/db/store_sym.fdb" "$db"
chmod 0666 "$db"
mkdir -p "$home/metrics" "$work/xdg" "$work/runtime"
chmod 0700 "$work/runtime"
cat > "$home/launcher-zuna.ini" <<INI
[LauncherZUNA]
tmDB=60
tmLOG=30
tmWMI=20

[Database]
Server=127.0.0.1
Port=$(cat "$run/firebird.port")
User=VOSTREL
Password=plomvet

[Log]
nbServers=0

[Metrics]
TextfileDir=metrics
INI
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0=%s\n' "$db" > "$work/registry.ini"
log=$home/logs/log_LauncherZUNA__$(date +%F).log
(
  cd /
  exec env -u DISPLAY -u WAYLAND_DISPLAY -u LC_ALL QT_QPA_PLATFORM=offscreen LANG=fr_FR.UTF-8 \
    VOSTREL_REGISTRY="$work/registry.ini" XDG_CONFIG_DIRS="$work/xdg" \
    XDG_RUNTIME_DIR="$work/runtime" DBUS_SYSTEM_BUS_ADDRESS="$(cat "$run/dbus.address")" \
    "$program"
) > "$work/launcher.out" 2>&1 &
pid=$!

# Its start, then its first database pass, which ends with the base's path marked [ok] (the log
# file is in Windows-1252: only ASCII is looked for).
wait_for() {
  local what=$1 seconds=$2
  shift 2
  for _ in $(seq 1 $((seconds * 10))); do
    if "$@"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || { cat "$work/launcher.out" >&2; fail "the program ended before $what"; }
    sleep 0.1
  done
  cat "$work/launcher.out" "$log" >&2 || true
  fail "no $what within $seconds s"
}
wait_for "start record" 20 grep -saq 'marrage en cours' "$log"
wait_for "database pass" 40 grep -saqF "$db [ok]" "$log"
wait_for "metrics file" 20 grep -sq '^launcher_zuna_build_info{.*version="'"$version"'"} 1$' \
  "$home/metrics/launcher_zuna.prom"
grep -aqF "Launcher ZUNA $version" "$log" || fail "the log does not name the program's version"

kill -TERM "$pid"
status=
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    set +e
    wait "$pid"
    status=$?
    set -e
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "the program did not stop within 30 s of SIGTERM"
pid=
[ "$status" -eq 0 ] || { cat "$work/launcher.out" >&2; fail "the program ended with status $status"; }
grep -aq 'Arr.t du Launcher' "$log" || fail "no stop record in the log"
echo "the installed program started, read the store database, wrote its metrics and stopped"
