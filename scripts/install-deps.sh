#!/usr/bin/env bash
# Installs, from Debian's packages, everything needed to build, test and run the launcher.
# Does nothing when every package is already there. The sanitizer and libFuzzer runtime is the
# one of the clang installed (libclang-rt-N-dev for clang N), so it is chosen once clang is there.
# node_exporter, the Prometheus client's parser and lintian check the metrics and the package;
# matplotlib draws the soak run's plot (tests/soak/);
# where init scripts may run, installing node_exporter also starts Debian's own service of it
# (port 9100), which the tests and the demo leave alone: they start their own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib-machine.sh
source "$here/lib-machine.sh"

PACKAGES=(
  build-essential dpkg-dev cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-ibase libqt6dbus6 qt6-qpa-plugins
  libgl-dev libxkbcommon-dev
  fonts-liberation libpcre2-dev libcctz-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  firebird3.0-server firebird3.0-utils firebird-dev
  dbus dbus-bin dbus-daemon systemd dbus-user-session util-linux
  xvfb xauth x11-utils
  python3 procps psmisc iproute2 samba-common-bin faketime xdg-utils fonts-dejavu-core
  fuse3 libfuse3-dev util-linux e2fsprogs
  clang llvm
  prometheus-node-exporter python3-prometheus-client lintian
  adduser polkitd
  python3-matplotlib
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

updated=
install_packages() {
  echo "Installing: $*"
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "$updated" ]; then
    apt-get update -qq
    updated=1
  fi
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # The Firebird package asks for the SYSDBA password; the test and demo scripts set their own.
  echo "firebird3.0-server shared/firebird/enabled boolean false" | debconf-set-selections || true
  install_packages "${missing[@]}"
fi

# The runtime of the clang now installed, unless that clang already has one (older Debian
# clangs bring it in libclang-common-N-dev).
runtime=$(clang_runtime_package)
if ! installed "$runtime" && ! clang_has_fuzzer_runtime; then
  if ! install_packages "$runtime"; then
    echo "The libFuzzer and sanitizer runtime of clang $(clang_major) ($runtime) could not be" \
      "installed: install that clang's compiler-rt, or put another clang first in the PATH" >&2
    exit 1
  fi
fi
