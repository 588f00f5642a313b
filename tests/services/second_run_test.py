#!/usr/bin/env python3
"""A second test run on the machine while this suite's test services run: it gets a run folder
of its own with its own servers (Firebird, bus, systemd manager in a cgroup of its own), and
leaves the suite's alone, even a unit of the same name in both managers; a run asked for a
folder in use is refused and touches nothing; at its end the second run stops its own servers
and removes its folder and its manager's cgroup.

    second_run_test.py SOURCE_DIR

The suite's services are those of $ZUNA_TEST_RUN (default /tmp/zuna-test), started by
scripts/run-tests.sh or scripts/test-services.sh start.
"""
import fcntl
import os
import select
import shutil
import subprocess
import sys
import time

START_WAIT_S = 120
STEP_WAIT_S = 60


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def read(path):
    try:
        with open(path, encoding="utf-8") as file:
            return file.read().strip()
    except OSError:
        return ""


def recorded(run, name):
    text = read(os.path.join(run, name))
    return int(text) if text.isdigit() else 0


def answers(run):
    """The Firebird server of a run folder answers a query on a copy of its template database
    (a copy, as the tests make theirs: the template may be being copied meanwhile)."""
    port = read(os.path.join(run, "firebird.port"))
    if not port.isdigit():
        return f"no port in {run}/firebird.port"
    copy = os.path.join(run, "db", f"t-second-run-{os.getpid()}.fdb")
    try:
        shutil.copyfile(os.path.join(run, "db", "store.fdb"), copy)
        os.chmod(copy, 0o666)
        env = dict(os.environ, ISC_USER="VOSTREL", ISC_PASSWORD="plomvet")
        result = subprocess.run(["isql-fb", "-q", f"127.0.0.1/{port}:{copy}"],
                                input="select 'answer-' || count(*) from rdb$database;\n",
                                env=env, capture_output=True, text=True, timeout=STEP_WAIT_S)
        if "answer-1" not in result.stdout:
            return f"no answer on port {port}: {result.stdout}{result.stderr}".strip()
        return None
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"cannot ask the server on port {port}: {error}"
    finally:
        try:
            os.remove(copy)
        except OSError:
            pass


def systemctl(run, *args):
    """systemctl --user on the systemd manager of a run folder: (status, output)."""
    env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(run, "systemd", "runtime"))
    try:
        done = subprocess.run(["systemctl", "--user", "--no-pager", *args], env=env,
                              capture_output=True, text=True, timeout=STEP_WAIT_S)
        return done.returncode, (done.stdout + done.stderr).strip()
    except (OSError, subprocess.TimeoutExpired) as error:
        return -1, str(error)


def manager_answers(run):
    """The systemd manager of a run folder answers on the bus its folder names."""
    bus = read(os.path.join(run, "systemd", "bus.address"))
    if bus != f"unix:path={run}/systemd/runtime/bus":
        return f"its bus is not its own: {bus!r}"
    result = subprocess.run(["dbus-send", f"--bus={bus}", "--print-reply=literal",
                             "--dest=org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                             "org.freedesktop.DBus.Properties.Get",
                             "string:org.freedesktop.systemd1.Manager", "string:SystemState"],
                            capture_output=True, text=True, timeout=STEP_WAIT_S)
    if "running" not in result.stdout and "degraded" not in result.stdout:
        return f"no answer on {bus}: {result.stdout}{result.stderr}".strip()
    return None


PROBE = "zuna-second-run-probe.service"


def probe(run, action):
    """The same unit in the managers of both runs: written, started, stopped or removed."""
    path = os.path.join(run, "systemd", "units", PROBE)
    if action == "write":
        with open(path, "w", encoding="utf-8") as unit:
            unit.write("[Service]\nExecStart=/usr/bin/sleep 600\n")
        return systemctl(run, "daemon-reload")
    if action == "remove":
        systemctl(run, "stop", PROBE)
        try:
            os.remove(path)
        except OSError:
            pass
        return systemctl(run, "daemon-reload")
    return systemctl(run, action, PROBE)


def main_pid(run):
    status, text = systemctl(run, "show", "--property=MainPID", "--value", PROBE)
    return int(text) if status == 0 and text.isdigit() else 0


def read_until(stream, enough, seconds):
    """What a pipe gives until `enough` holds of it, its end or the bound."""
    text = b""
    deadline = time.monotonic() + seconds
    while not enough(text):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            break
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            break
        text += chunk
    return text


def services(source, run, action):
    env = dict(os.environ, ZUNA_TEST_RUN=run)
    return subprocess.run(["bash", os.path.join(source, "scripts", "test-services.sh"), action],
                          env=env,
                          capture_output=True, text=True, timeout=STEP_WAIT_S)


def main():
    source = sys.argv[1]
    first = os.path.realpath(os.environ.get("ZUNA_TEST_RUN") or "/tmp/zuna-test")
    failures = []

    def check(condition, text):
        if not condition:
            failures.append(text)

    first_firebird = recorded(first, "firebird.pid")
    first_dbus = recorded(first, "dbus.pid")
    first_manager = recorded(first, "systemd/manager.pid")
    if not (alive(first_firebird) and alive(first_dbus) and alive(first_manager)):
        print(f"FAILED: the suite's test services do not run in {first}")
        return 1
    problem = answers(first) or manager_answers(first)
    if problem:
        print(f"FAILED: the suite's test services: {problem}")
        return 1
    first_cgroup = read(os.path.join(first, "systemd", "cgroup"))

    # A second suite, as scripts/run-tests.sh begins one without ZUNA_TEST_RUN; it waits for a
    # line on its input before its end.
    env = dict(os.environ)
    env.pop("ZUNA_TEST_RUN", None)
    env.pop("DBUS_SYSTEM_BUS_ADDRESS", None)
    suite = ('set -euo pipefail; source "$0/scripts/lib-testrun.sh"; begin_test_run "$0"; '
             'echo "run=$ZUNA_TEST_RUN bus=$DBUS_SYSTEM_BUS_ADDRESS"; read -r _')
    second_run = subprocess.Popen(["bash", "-c", suite, source], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, start_new_session=True)
    second = bus = None
    output = b""
    try:
        output = read_until(second_run.stdout, lambda text: b"\nrun=" in b"\n" + text
                            and text.endswith(b"\n"), START_WAIT_S)
        for line in output.decode(errors="replace").splitlines():
            if line.startswith("run="):
                second, bus = line[4:].split(" bus=")
        if second is None:
            print("FAILED: the second run did not start its services:\n" +
                  output.decode(errors="replace"))
            return 1
        second_firebird = recorded(second, "firebird.pid")
        second_dbus = recorded(second, "dbus.pid")
        second_manager = recorded(second, "systemd/manager.pid")
        second_cgroup = read(os.path.join(second, "systemd", "cgroup"))

        check(second != first and os.path.dirname(second) == "/tmp"
              and os.path.basename(second).startswith("zuna-test."),
              f"the second run's folder is not a new one of its own: {second}")
        check(bus == f"unix:path={second}/system_bus_socket",
              f"the second run's bus is not its own: {bus}")
        check(alive(second_firebird) and second_firebird != first_firebird,
              f"the second run has no Firebird server of its own ({second_firebird})")
        check(alive(second_dbus) and second_dbus != first_dbus,
              f"the second run has no bus of its own ({second_dbus})")
        problem = answers(second)
        check(problem is None, f"the second run's Firebird server: {problem}")
        check(alive(second_manager) and second_manager != first_manager,
              f"the second run has no systemd manager of its own ({second_manager})")
        problem = manager_answers(second)
        check(problem is None, f"the second run's systemd manager: {problem}")
        check(second_cgroup and second_cgroup != first_cgroup and os.path.isdir(second_cgroup),
              f"the second run's manager has no cgroup of its own: {second_cgroup!r} beside "
              f"{first_cgroup!r}")

        # A unit of the same name in both managers: stopping the second run's leaves the suite's
        # running. The suite's manager is shared with the tests, which take its units' lock.
        with open(os.path.join(first, "systemd", "units.lock"), "a") as lock:
            deadline = time.monotonic() + 300
            while True:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
            try:
                for run in (first, second):
                    for action in ("write", "start"):
                        status, text = probe(run, action)
                        check(status == 0, f"{action} {PROBE} in {run}: {text}")
                first_probe, second_probe = main_pid(first), main_pid(second)
                check(alive(first_probe) and alive(second_probe) and first_probe != second_probe,
                      f"{PROBE} does not run in both managers ({first_probe}, {second_probe})")
                status, text = probe(second, "stop")
                check(status == 0, f"stop {PROBE} in {second}: {text}")
                check(not alive(second_probe), f"the second run's {PROBE} still runs")
                check(alive(first_probe) and main_pid(first) == first_probe,
                      f"stopping the second run's {PROBE} ended the suite's ({first_probe})")
            finally:
                probe(first, "remove")

        # A folder in use is refused, by its run's lock or its live servers (the suite's own
        # holds its lock when scripts/run-tests.sh runs it, not when it was started by hand),
        # and neither start nor stop touches its servers.
        locked, running = "in use by another test run", "already run"
        attempts = [(first, "start", (locked, running)), (second, "start", (locked,)),
                    (second, "stop", (locked,))]
        for run, action, messages in attempts:
            result = services(source, run, action)
            check(result.returncode == 3 and any(m in result.stderr for m in messages),
                  f"test-services.sh {action} in {run}: status {result.returncode}, not refused: "
                  f"{result.stdout}{result.stderr}")
        # A third suite asked for the second's folder.
        third = subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0/scripts/lib-testrun.sh"; '
                                'begin_test_run "$0"; echo started', source],
                               env=dict(env, ZUNA_TEST_RUN=second), capture_output=True,
                               text=True, timeout=STEP_WAIT_S)
        check(third.returncode == 3 and "started" not in third.stdout,
              f"a suite in the second run's folder was not refused (status {third.returncode}): "
              f"{third.stdout}{third.stderr}")
        check(os.path.isdir(second), "a refused suite removed the second run's folder")

        for run, firebird, dbus in ((first, first_firebird, first_dbus),
                                    (second, second_firebird, second_dbus)):
            check(alive(firebird) and recorded(run, "firebird.pid") == firebird,
                  f"the Firebird server of {run} ({firebird}) was stopped or replaced")
            check(alive(dbus) and recorded(run, "dbus.pid") == dbus,
                  f"the bus of {run} ({dbus}) was stopped or replaced")
            problem = manager_answers(run)
            check(problem is None, f"the systemd manager of {run} after the refusals: {problem}")
            problem = answers(run)
            check(problem is None, f"the Firebird server of {run} after the refusals: {problem}")

        # The second run's end: its servers stopped, its folder removed, the suite's untouched.
        second_run.stdin.write(b"\n")
        second_run.stdin.close()
        try:
            status = second_run.wait(STEP_WAIT_S)
            output += read_until(second_run.stdout, lambda text: False, 5)
            check(status == 0, f"the second run ended with status {status}:\n" +
                  output.decode(errors="replace"))
        except subprocess.TimeoutExpired:
            failures.append(f"the second run did not end within {STEP_WAIT_S} s")
        check(not alive(second_firebird) and not alive(second_dbus)
              and not alive(second_manager),
              "the second run's servers still run after its end")
        check(not os.path.exists(second_cgroup),
              f"the second run's manager left its cgroup {second_cgroup}")
        check(not os.path.exists(second), f"the second run's folder {second} is left")
        check(alive(first_firebird) and alive(first_dbus) and alive(first_manager),
              "the suite's servers were stopped by the second run's end")
        problem = answers(first) or manager_answers(first)
        check(problem is None, f"the suite's services after the second run: {problem}")
    finally:
        if second_run.poll() is None:
            second_run.terminate()
            try:
                second_run.wait(STEP_WAIT_S)
            except subprocess.TimeoutExpired:
                second_run.kill()
                second_run.wait()
        # What a failed second run may have left, by its recorded ids.
        if second and os.path.isdir(second):
            services(source, second, "stop")
            shutil.rmtree(second, ignore_errors=True)

    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print(f"A second run in {second} had servers of its own, was refused the folders in use "
              f"and left the suite's servers in {first} running.")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
