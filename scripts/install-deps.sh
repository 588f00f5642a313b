#!/usr/bin/env bash
# Installs, from Debian's packages, everything needed to build, test and run the launcher.
# Does nothing when every package is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-ibase libqt6dbus6 qt6-qpa-plugins
  libgl-dev libxkbcommon-dev
  fonts-liberation libpcre2-dev libcctz-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  firebird3.0-server firebird3.0-utils firebird-dev
  dbus dbus-bin dbus-daemon
  xvfb xauth x11-utils
  python3 procps psmisc iproute2 samba-common-bin faketime xdg-utils fonts-dejavu-core
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The Firebird package asks for the SYSDBA password; the test and demo scripts set their own.
echo "firebird3.0-server shared/firebird/enabled boolean false" | debconf-set-selections || true
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
