#!/usr/bin/env python3
"""Runs scripts/run-demo.sh headless (offscreen, in a demo folder of its own) with the
backup/restore planned a minute or two after the start: waits for the launcher's first minute
report ("Status" of module "Main") at the demo's log server, then for the backup/restore, during
which the demo's systemd manager must have the service ZUNA stopped, and after which it must run
it again with a new engine (`systemctl --user status ZUNA.service`, printed); checks that the
demo's node_exporter publishes the launcher's metrics; then stops the demo as Ctrl-C does and
checks that everything the script started has stopped.

    run_demo_test.py SOURCE_DIR BUILD_DIR

The build must hold launcher-zuna and zuna-standin (the test suite builds them); the script is
told not to install or build.
"""
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

# The minute report comes a minute after the launcher's start, which follows the start of the
# demo's servers (a few seconds).
REPORT_WAIT_S = 120
# The backup/restore starts one to two minutes after the start, its tool runs a minute, the
# cleanup follows at the next system pass.
BACKUP_WAIT_S = 300
RESTART_WAIT_S = 30
STOP_WAIT_S = 60
# What the minute report says: all is well, or the title of the worst tile.
REPORT_VALUES = {
    "Launcher OK", "Service ZUNA", "ZUNA LOG", "Java ", "Backup Restore", "Réplication",
    "HeartBeat", "Occup. Plage K", "MAJ VOSTREL", "Service Mobilité", "BI", "Disques",
    "Vérification", "Autres Infos", "Nettoie Vostrel", "Interbase", "Grands Totaux", "PostgreSQL",
    "Service Reprise", "DraveBatch",
}


def is_minute_report(record):
    return (record.get("mdl") == "Main" and record.get("key") == "Status"
            and record.get("val") in REPORT_VALUES)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def processes_under(folder):
    """Processes whose program lies in the folder."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe.startswith(folder + "/") and alive(int(entry)):
            found.append((int(entry), exe))
    return found


def systemctl(demo, *args):
    """systemctl --user on the demo's systemd manager: its output."""
    env = dict(os.environ, XDG_RUNTIME_DIR=f"{demo}/services/systemd/runtime")
    try:
        done = subprocess.run(["systemctl", "--user", "--no-pager", *args], env=env,
                              capture_output=True, text=True, timeout=20)
        return done.stdout + done.stderr
    except (OSError, subprocess.TimeoutExpired) as failure:
        return str(failure)


def zuna_engine(demo):
    """The engine the demo's manager runs as the service ZUNA: its process id, 0 when none."""
    text = systemctl(demo, "show", "--property=ActiveState,MainPID", "ZUNA.service")
    values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    if values.get("ActiveState") != "active":
        return 0
    return int(values.get("MainPID", "0") or 0)


def recorded_pids(demo):
    pids = {}
    for path in (glob.glob(f"{demo}/pids/*.pid") + glob.glob(f"{demo}/services/*.pid")
                 + glob.glob(f"{demo}/services/systemd/*.pid")):
        try:
            with open(path, encoding="ascii") as file:
                pids[os.path.basename(path)] = int(file.read().strip())
        except (OSError, ValueError):
            pass
    return pids


def records(demo):
    found = []
    try:
        with open(f"{demo}/log-server/records.jsonl", encoding="utf-8") as lines:
            for line in lines:
                try:
                    found.append(json.loads(line))
                except ValueError:
                    pass
    except OSError:
        pass
    return found


def metrics_page(demo):
    """The page of the demo's node_exporter, empty when it does not answer."""
    try:
        with open(f"{demo}/metrics.url", encoding="ascii") as file:
            url = file.read().strip()
        # Straight to 127.0.0.1, whatever proxy the environment names.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(url, timeout=5) as reply:
            return reply.read().decode("utf-8")
    except (OSError, ValueError):
        return ""


def main():
    source, build = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="zuna-demo-test-", dir="/tmp")
    # The firebird account passes through it to the demo's database.
    os.chmod(work, 0o755)
    demo = os.path.join(work, "demo")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    output_path = os.path.join(work, "run-demo.out")
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(ZUNA_DEMO_DIR=demo, ZUNA_BUILD_DIR=build, ZUNA_DEMO_NO_BUILD="1",
               ZUNA_DEMO_BACKUP_MINUTES="1", QT_QPA_PLATFORM="offscreen",
               XDG_RUNTIME_DIR=runtime)
    failures = []
    output = open(output_path, "w", encoding="utf-8")
    # A session of its own, as a terminal's job: the Ctrl-C below reaches the script and the
    # launcher it runs in the foreground.
    demo_run = subprocess.Popen(["bash", os.path.join(source, "scripts/run-demo.sh")], env=env,
                                stdout=output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)
    try:
        # Until the minute report, then until the cleanup that ends the backup/restore: the
        # engine the manager runs as ZUNA is followed all along, since the backup/restore may
        # begin before the report.
        backup_tool = f"{demo}/vostrel/Kapstel.exe.calls"
        cleanup_tool = f"{demo}/launcher/NettoieVostrel.exe.calls"
        started = time.monotonic()
        report = None
        received = []
        pids = {}
        engine = 0
        cgroup = None
        seen_stopped = stopped_during_backup = False
        while demo_run.poll() is None:
            elapsed = time.monotonic() - started
            if report is None:
                report = next((r for r in records(demo) if is_minute_report(r)), None)
                if report is not None:
                    received = records(demo)
                    pids = recorded_pids(demo)
                    try:
                        with open(f"{demo}/services/systemd/cgroup", encoding="utf-8") as file:
                            cgroup = file.read().strip()
                    except OSError:
                        cgroup = None
                elif elapsed > REPORT_WAIT_S:
                    break
            running = zuna_engine(demo)
            if not engine:
                engine = running
            elif not running:
                seen_stopped = True
                stopped_during_backup = stopped_during_backup or os.path.exists(backup_tool)
            if (report is not None and os.path.exists(cleanup_tool)) or \
                    elapsed > REPORT_WAIT_S + BACKUP_WAIT_S:
                break
            time.sleep(1)
        if demo_run.poll() is not None:
            failures.append(f"the demo ended early, with status {demo_run.returncode}")
        elif report is None:
            failures.append(f"no minute report reached the log server in {REPORT_WAIT_S} s")
        else:
            print(f"minute report: {report.get('val')!r} (level {report.get('lvl')}), "
                  f"{len(received)} records received")
        # More than the report: the system pass read the replication service through the
        # service manager, and the log watcher the engine's log that the store's activity writes.
        keys = {(r.get("mdl"), r.get("key")) for r in received}
        for key in (("ServiceZUNA", "RegistrationURL"), ("Replication", "Status")):
            if key not in keys:
                failures.append(f"no record {key[0]}/{key[1]} reached the log server")
        # The demo's node_exporter publishes the launcher's metrics file without an error.
        page = metrics_page(demo)
        tiles = [line for line in page.splitlines()
                 if line.startswith("launcher_zuna_tile_level{")]
        if not tiles:
            failures.append("the demo's node_exporter shows no launcher_zuna_tile_level")
        elif "node_textfile_scrape_error 0" not in page.splitlines():
            failures.append("the demo's node_exporter reports a textfile error")
        else:
            print(f"node_exporter: {len(tiles)} tiles, e.g. {tiles[0]}")
        for name in ("launcher.pid", "log-server.pid",
                     "central-server.pid", "store-life.pid", "node-exporter.pid",
                     "firebird.pid", "dbus.pid", "manager.pid"):
            if name not in pids:
                failures.append(f"no process recorded in {name}")

        # The backup/restore: ZUNA stopped while its tool ran, then running again, a new engine.
        if not engine:
            failures.append("the demo's systemd manager never ran the service ZUNA: "
                            + systemctl(demo, "status", "ZUNA.service"))
        elif not os.path.exists(cleanup_tool):
            failures.append("the backup/restore did not end with the cleanup within "
                            f"{REPORT_WAIT_S + BACKUP_WAIT_S} s of the start")
        else:
            if not (seen_stopped and stopped_during_backup):
                failures.append("the service ZUNA was not seen stopped while the backup/restore "
                                "tool ran")
            deadline = time.monotonic() + RESTART_WAIT_S
            restarted = zuna_engine(demo)
            while not restarted and time.monotonic() < deadline:
                time.sleep(1)
                restarted = zuna_engine(demo)
            status = systemctl(demo, "status", "ZUNA.service")
            print("After the backup/restore, systemctl --user status ZUNA.service:")
            print(status)
            if "Active: active (running)" not in status:
                failures.append("the service ZUNA does not run again after the backup/restore")
            elif restarted == engine or alive(engine):
                failures.append(f"the engine {engine} of before the backup/restore still runs "
                                f"(now {restarted})")

        # Ctrl-C.
        if demo_run.poll() is None:
            os.killpg(demo_run.pid, signal.SIGINT)
            try:
                demo_run.wait(STOP_WAIT_S)
            except subprocess.TimeoutExpired:
                failures.append(f"the demo did not stop within {STOP_WAIT_S} s of Ctrl-C")
        still = [f"{name} ({pid})" for name, pid in pids.items() if alive(pid)]
        if still:
            failures.append("still running after the stop: " + ", ".join(still))
        left = processes_under(demo)
        if left:
            failures.append(f"programs of the demo folder still running: {left}")
        # The service manager's cgroup, with its units', is gone with it.
        if cgroup is None:
            failures.append("the demo's systemd manager recorded no cgroup")
        elif os.path.exists(cgroup):
            failures.append(f"the cgroup {cgroup} of the demo's systemd manager is still there")
        # 130 when the script took the Ctrl-C itself, 0 when the launcher's orderly stop ended
        # it first.
        if demo_run.returncode not in (None, 0, 130):
            failures.append(f"the demo ended with status {demo_run.returncode}")
    finally:
        if demo_run.poll() is None:
            os.killpg(demo_run.pid, signal.SIGTERM)
            try:
                demo_run.wait(STOP_WAIT_S)
            except subprocess.TimeoutExpired:
                os.killpg(demo_run.pid, signal.SIGKILL)
                demo_run.wait()
        output.close()

    with open(output_path, encoding="utf-8", errors="replace") as text:
        lines = text.read().splitlines()
    if "Demo stopped" not in "\n".join(lines):
        failures.append("the demo did not say it stopped")
    if failures:
        print("The demo's output (last 80 lines):")
        print("\n".join(lines[-80:]))
        for failure in failures:
            print("FAILED:", failure)
        print(f"(demo folder kept in {demo})")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("The demo reached its minute report, ran its backup/restore with the service ZUNA "
          "stopped and started again by its systemd manager, and stopped everything it started "
          f"(status {demo_run.returncode}).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
