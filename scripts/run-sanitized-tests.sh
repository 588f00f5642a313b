#!/usr/bin/env bash
# The same suite in a sanitizer build (build-asan/: address and undefined behaviour, or
# ZUNA_SANITIZE=thread in build-tsan/). Not part of CI: run it before a release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=${ZUNA_SANITIZE:-address,undefined}
case "$sanitize" in
  thread) build=$root/build-tsan ;;
  *) build=$root/build-asan ;;
esac

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUNA_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc)"

export ZUNA_TEST_RUN=${ZUNA_TEST_RUN:-/tmp/zuna-test}
trap 'bash "$root/scripts/test-services.sh" stop || true' EXIT
bash "$root/scripts/test-services.sh" start
export DBUS_SYSTEM_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(cat "$ZUNA_TEST_RUN/dbus.address")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure --timeout 900 "$@"
