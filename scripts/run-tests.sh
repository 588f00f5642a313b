#!/usr/bin/env bash
# The whole test suite from a fresh machine: installs what is missing, builds, starts the
# Firebird server and the private bus, runs every test with CTest, and stops what it started,
# whatever the outcome.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNA_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

# The services in a run folder of this suite's own ($ZUNA_TEST_RUN, else a new one), stopped
# and the folder removed at the end.
# shellcheck source=scripts/lib-testrun.sh
source "$root/scripts/lib-testrun.sh"
begin_test_run "$root"
# French messages and dates are what the store servers use; the tests set the locale they need.
export LANG=C.UTF-8

cd "$build"
# Side by side, as many at once as the machine has processors; the tests that cannot run beside
# others say so with CTest's resource locks (tests/CMakeLists.txt). Arguments given pass on (a
# later -j wins).
ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@" 9>&-
