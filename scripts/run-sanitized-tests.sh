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

# The services in a run folder of this suite's own ($ZUNA_TEST_RUN, else a new one), stopped
# and the folder removed at the end.
# shellcheck source=scripts/lib-testrun.sh
source "$root/scripts/lib-testrun.sh"
begin_test_run "$root"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
# Side by side, as run-tests.sh runs them.
ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@" 9>&-
