#!/usr/bin/env python3
"""Runs scripts/run-demo.sh headless (offscreen, in a demo folder of its own) until the
launcher's first minute report ("Status" of module "Main") reaches the demo's log server, checks
that the demo's node_exporter publishes the launcher's metrics, then stops it as Ctrl-C does and
checks that everything the script started has stopped.

    run_demo_test.py SOURCE_DIR BUILD_DIR

The build must hold launcher-zuna, zuna-standin and zuna-systemd-double (the test suite builds
them); the script is told not to install or build.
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


def recorded_pids(demo):
    pids = {}
    for path in glob.glob(f"{demo}/pids/*.pid") + glob.glob(f"{demo}/services/*.pid"):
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
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "ZUNA_DEMO_BACKUP_MINUTES"):
        env.pop(name, None)
    env.update(ZUNA_DEMO_DIR=demo, ZUNA_BUILD_DIR=build, ZUNA_DEMO_NO_BUILD="1",
               QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
    failures = []
    output = open(output_path, "w", encoding="utf-8")
    # A session of its own, as a terminal's job: the Ctrl-C below reaches the script and the
    # launcher it runs in the foreground.
    demo_run = subprocess.Popen(["bash", os.path.join(source, "scripts/run-demo.sh")], env=env,
                                stdout=output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)
    try:
        deadline = time.monotonic() + REPORT_WAIT_S
        report = None
        while time.monotonic() < deadline and demo_run.poll() is None:
            report = next((r for r in records(demo) if is_minute_report(r)), None)
            if report:
                break
            time.sleep(1)
        received = records(demo)
        pids = recorded_pids(demo)
        if demo_run.poll() is not None:
            failures.append(f"the demo ended early, with status {demo_run.returncode}")
        elif report is None:
            failures.append(f"no minute report reached the log server in {REPORT_WAIT_S} s")
        else:
            print(f"minute report: {report.get('val')!r} (level {report.get('lvl')}), "
                  f"{len(received)} records received")
        # More than the report: the system pass read the replication service through the
        # systemd double, and the log watcher the engine's log that the store's activity writes.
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
        for name in ("launcher.pid", "systemd-double.pid", "log-server.pid",
                     "central-server.pid", "store-life.pid", "node-exporter.pid",
                     "firebird.pid", "dbus.pid"):
            if name not in pids:
                failures.append(f"no process recorded in {name}")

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
    print("The demo reached its minute report and stopped everything it started "
          f"(status {demo_run.returncode}).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
