#!/usr/bin/env bash
# The package's polkit rule (packaging/60-launcher-zuna.rules) as Debian's polkitd reads it: in
# a throwaway copy of the machine's system (tests/package/lib-throwaway-system.sh: a private
# mount namespace, overlays over /etc, /opt, /usr and /var), with the rule in polkit's rule
# folder, the group launcher-zuna, a member account and an account outside it, polkitd on a
# private bus, and pkcheck asking for each account, unit and verb. Authorised exactly where the
# rule says: the group's members, the product's units, start, stop and restart; everything else
# left to polkit's defaults, which do not authorise it without an administrator. The machine's
# /etc, /run, bus, accounts and polkit are untouched.
#   polkit_rule_test.sh <source folder>
set -euo pipefail
root=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x /usr/lib/polkit-1/polkitd ] && command -v pkcheck > /dev/null ||
  fail "polkitd and pkcheck are missing: scripts/install-deps.sh installs polkitd"
command -v unshare > /dev/null || fail "unshare is missing (util-linux)"
if [ "${ZUNA_THROWAWAY_SYSTEM:-}" != 1 ]; then
  exec env ZUNA_THROWAWAY_SYSTEM=1 unshare --mount --propagation private -- bash "$0" "$@"
fi

# shellcheck source=tests/package/lib-throwaway-system.sh
source "$here/lib-throwaway-system.sh"
# shellcheck source=scripts/lib-processes.sh
source "$root/scripts/lib-processes.sh"

work=$(mktemp -d /tmp/zuna-polkit.XXXXXX)
# polkitd drops to its own account, which must reach the bus's socket.
chmod 0755 "$work"
subjects=()
cleanup() {
  for pid in "${subjects[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  stop_recorded "$work/polkitd.pid" /usr/lib/polkit-1/polkitd
  stop_recorded "$work/bus/dbus.pid" "$(command -v dbus-daemon)"
  for layer in /etc /opt /usr /var "$work/system"; do umount -l "$layer" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/system"
enter_throwaway_system "$work/system"

# The accounts, as the package and a technician make them (README: adduser <account>
# launcher-zuna).
addgroup --quiet --system launcher-zuna
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin zunastore
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin zunaother
adduser --quiet zunastore launcher-zuna
id zunastore | grep -q '(launcher-zuna)' || fail "zunastore is not in launcher-zuna"
if id zunaother | grep -q '(launcher-zuna)'; then fail "zunaother is in launcher-zuna"; fi
cp "$root/packaging/60-launcher-zuna.rules" /usr/share/polkit-1/rules.d/

bus=$(start_private_bus "$root" "$work/bus")
start_polkitd "$bus" "$work/polkitd.pid" ||
  { cat "$work/polkitd.pid.log" >&2; fail "polkitd did not take its name on the private bus"; }

# A process of each account, the subject polkit is asked about.
subject() {
  setpriv --reuid="$(id -u "$1")" --regid="$(id -g "$1")" --init-groups sleep 600 \
    > /dev/null 2>&1 9>&- &
  subjects+=($!)
  # Killed by the clean-up, without a word from the shell.
  disown $!
}
subject zunastore
subject zunaother
member=${subjects[0]}
other=${subjects[1]}
sleep 0.2

authorised() {
  local pid=$1 action=$2 unit=$3 verb=$4
  DBUS_SYSTEM_BUS_ADDRESS=$bus pkcheck --action-id "$action" --process "$pid" \
    --detail unit "$unit" --detail verb "$verb" > /dev/null 2>&1
}

manage=org.freedesktop.systemd1.manage-units
checked=0
failures=0
expect() {
  local want=$1 who=$2 pid=$3 action=$4 unit=$5 verb=$6 got=no
  if authorised "$pid" "$action" "$unit" "$verb"; then got=yes; fi
  checked=$((checked + 1))
  if [ "$got" != "$want" ]; then
    echo "FAIL: $who $action $unit $verb: authorised=$got, expected $want" >&2
    failures=$((failures + 1))
  fi
}
for unit in ZUNA.service VostrelMobiliteSvr.service VostrelServiceReprises.service \
  Service_BI_Vostrel.service; do
  for verb in start stop restart; do
    expect yes member "$member" "$manage" "$unit" "$verb"
    expect no other "$other" "$manage" "$unit" "$verb"
  done
  for verb in reload try-restart reload-or-restart kill; do
    expect no member "$member" "$manage" "$unit" "$verb"
    expect no other "$other" "$manage" "$unit" "$verb"
  done
  # Another action on the same unit is not the rule's.
  expect no member "$member" org.freedesktop.systemd1.manage-unit-files "$unit" start
done
for unit in ssh.service firebird3.0.service zuna.service ZUNA.socket ZUNA.service.bak; do
  for verb in start stop restart; do
    expect no member "$member" "$manage" "$unit" "$verb"
    expect no other "$other" "$manage" "$unit" "$verb"
  done
done
echo "pkcheck: $checked questions, $failures answers not as the rule says"
[ "$failures" -eq 0 ] || fail "the rule does not authorise as it should"
echo "the rule authorises the group's members for the product's units and verbs, nothing else"
