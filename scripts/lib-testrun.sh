# shellcheck shell=bash
# The run folder of the test services ($ZUNA_TEST_RUN) and the lock that keeps two runs out of
# one folder, for test-services.sh and the suites that start it (run-tests.sh,
# run-sanitized-tests.sh). Sourced, not run.
#
# A run holds its folder's lock, an flock on run.lock in the folder, on file descriptor 9 for
# as long as it lasts. The scripts it starts share the lock through the inherited descriptor;
# the servers and the tests get the descriptor closed, so that a program left running does not
# keep the folder locked. Another run asked for the same folder meanwhile is refused instead of
# stopping and rewriting the first one's servers.

# shellcheck source=scripts/lib-processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib-processes.sh"

# Takes the lock of run folder $1 on descriptor 9, or says who holds it, or why the folder is not
# one to use, and returns 1. The folder must be root's own (folder_untrusted, lib-processes.sh):
# what another account could have put there first (the lock, pid files, a cgroup path) is never
# acted on. The lock file is never a link: it is opened, then checked to be the plain file of
# that name, and written through its descriptor.
take_run_lock() {
  local run=$1 lock=$1/run.lock holder why
  why=$(folder_untrusted "$run")
  if [ -n "$why" ]; then
    echo "$run cannot be a test run folder: $why. Set ZUNA_TEST_RUN to a folder of root's own" >&2
    return 1
  fi
  if [ -L "$lock" ]; then
    echo "$run/run.lock is a link, not a lock of a test run: set ZUNA_TEST_RUN to another" \
      "folder" >&2
    return 1
  fi
  # The descriptor of the run that started this script: the same lock, already taken.
  if [ -e "/proc/$BASHPID/fd/9" ] && [ -e "$lock" ] &&
    [ "$(stat -L -c %d:%i "/proc/$BASHPID/fd/9")" = "$(stat -c %d:%i "$lock")" ] &&
    flock -n 9; then
    return 0
  fi
  exec 9>>"$lock"
  if [ -L "$lock" ] || [ ! -f "$lock" ] ||
    [ "$(stat -L -c %d:%i "/proc/$BASHPID/fd/9")" != "$(stat -c %d:%i "$lock")" ]; then
    exec 9>&-
    echo "$run/run.lock was replaced while it was opened: set ZUNA_TEST_RUN to another folder" >&2
    return 1
  fi
  if ! flock -n 9; then
    holder=$(cat "/proc/$BASHPID/fd/9" 2>/dev/null) || holder=
    exec 9>&-
    echo "$run is in use by another test run (${holder:-process unknown}): set ZUNA_TEST_RUN" \
      "to another folder" >&2
    return 1
  fi
  echo "process $$, $(basename "$0")" > "/proc/$BASHPID/fd/9"
}

# For a suite: its run folder, $ZUNA_TEST_RUN or else a new /tmp/zuna-test.XXXXXX, locked for
# the suite's life, with the test services started in it; exports ZUNA_TEST_RUN and
# DBUS_SYSTEM_BUS_ADDRESS. At the suite's exit the services it started are stopped (by their
# recorded process ids) and a folder it made is removed. Exits with status 3 when the folder is
# in use by another run.
#   begin_test_run ROOT
begin_test_run() {
  test_root=$1
  test_run_made=
  test_run_locked=
  test_services_started=
  if [ -z "${ZUNA_TEST_RUN:-}" ]; then
    ZUNA_TEST_RUN=$(mktemp -d /tmp/zuna-test.XXXXXX)
    test_run_made=1
  else
    # The servers' configuration and the tests need it absolute.
    ZUNA_TEST_RUN=$(realpath -m "$ZUNA_TEST_RUN")
    if [ ! -d "$ZUNA_TEST_RUN" ]; then
      mkdir -p "$ZUNA_TEST_RUN"
      test_run_made=1
    fi
  fi
  export ZUNA_TEST_RUN
  trap end_test_run EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  take_run_lock "$ZUNA_TEST_RUN" || exit 3
  test_run_locked=1
  local status=0
  bash "$test_root/scripts/test-services.sh" start || status=$?
  # 3: refused, the folder's services belong to another run. Any other failure may have left
  # some of ours.
  [ "$status" -eq 3 ] || test_services_started=1
  [ "$status" -eq 0 ] || exit "$status"
  export DBUS_SYSTEM_BUS_ADDRESS
  DBUS_SYSTEM_BUS_ADDRESS=$(cat "$ZUNA_TEST_RUN/dbus.address")
}

# shellcheck disable=SC2317 # run by the EXIT trap
end_test_run() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$test_services_started" ]; then
    bash "$test_root/scripts/test-services.sh" stop || true
  fi
  # Removed under the lock, so that no other run takes the folder in between.
  if [ -n "$test_run_made" ] && [ -n "$test_run_locked" ]; then
    rm -rf "$ZUNA_TEST_RUN"
  fi
  exec 9>&-
  exit "$status"
}
