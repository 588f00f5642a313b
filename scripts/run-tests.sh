#!/usr/bin/env bash
# The whole test suite from a fresh machine: installs what is missing, builds, starts the
# Firebird server and the private bus, runs every test with CTest, and stops what it started,
# whatever the outcome.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNA_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

export ZUNA_TEST_RUN=${ZUNA_TEST_RUN:-/tmp/zuna-test}
trap 'bash "$root/scripts/test-services.sh" stop || true' EXIT
bash "$root/scripts/test-services.sh" start
export DBUS_SYSTEM_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(cat "$ZUNA_TEST_RUN/dbus.address")
# French messages and dates are what the store servers use; the tests set the locale they need.
export LANG=C.UTF-8

cd "$build"
ctest --output-on-failure --timeout 900 "$@"
