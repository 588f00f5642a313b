#!/usr/bin/env python3
"""The activity of the demo store while the demo runs, so that the launcher's tiles move:

- while the replication service ZUNA runs (as the demo's systemd manager says), the engine's
  part: a heartbeat batch every minute, now and then a batch sent (first waiting, then sent)
  or received, in the store database; and lines in the engine's log, mostly INFO, now and then
  a WARN or an ERROR, in the format the engine writes;
- after each run of the backup/restore tool (seen in the stand-in's ".calls" file, ended when
  no process runs the tool any more), the tool's part: the backup/restore history of the base.

    store_life.py --database HOST/PORT:PATH --systemd-runtime DIR --log FILE --backup-tool PATH

DIR is the XDG_RUNTIME_DIR through which `systemctl --user` reaches the demo's systemd manager.

The database account comes from ISC_USER and ISC_PASSWORD, as isql reads them.
"""
import argparse
import os
import random
import subprocess
import sys
import time

ENGINE = "magasin-0042"
CENTRAL = "central:000:000"
CENTRAL_URL = "http://central.vostrel.example:31415/sync/central-000"
BASE_ID = 1001


def say(text):
    print(time.strftime("%H:%M:%S ") + text, flush=True)


class Database:
    def __init__(self, address):
        self.address = address
        self.failing = False

    def run(self, sql):
        """Runs statements through isql, then commits. False (and one message per failing
        spell) when isql reports an error."""
        try:
            done = subprocess.run(
                ["isql-fb", "-q", "-bail", self.address],
                input=sql + "\nCOMMIT;\n", capture_output=True, text=True, timeout=60)
            ok = done.returncode == 0 and "Statement failed" not in done.stderr
            error = done.stderr.strip()
        except (OSError, subprocess.TimeoutExpired) as failure:
            ok, error = False, str(failure)
        if not ok and not self.failing:
            say(f"store: the database refused the activity: {error}")
        elif ok and self.failing:
            say("store: the database takes the activity again")
        self.failing = not ok
        return ok


class EngineLog:
    """Appends lines to the replication engine's log, each in one write."""

    def __init__(self, path):
        self.path = path

    def write(self, level, component, thread, message, more=()):
        now = time.time()
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(now))
        stamp += ",%03d" % int((now % 1) * 1000)
        text = f"{stamp} {level} [{ENGINE}] [{component}] [{thread}] {message}\n"
        for line in more:
            text += line + "\n"
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(text)

    def started(self):
        self.write("INFO", "AbstractSymmetricEngine", "symmetric-engine-startup-1",
                   f"SymmetricDS: type=server, name={ENGINE}, version=3.12.10")
        self.write("INFO", "AbstractSymmetricEngine", "symmetric-engine-startup-1",
                   "Starting registered node [group=magasin, id=0042, externalId=0042]")

    def stopping(self):
        self.write("INFO", "AbstractSymmetricEngine", "symmetric-engine-shutdown",
                   "Closing SymmetricDS database connection pool")
        self.write("INFO", "AbstractSymmetricEngine", "symmetric-engine-shutdown",
                   f"The {ENGINE} engine has been stopped")

    def routine(self):
        """One line of the engine's everyday work: mostly INFO, about one in fifteen a WARN,
        one in forty an ERROR with its stack line."""
        draw = random.random()
        if draw < 1 / 40:
            self.write("ERROR", "PushService", f"{ENGINE}-push-1",
                       f"Could not communicate with {CENTRAL} at {CENTRAL_URL} because: "
                       "Connection refused",
                       ["\tat org.jumpmind.symmetric.transport.http.HttpOutgoingTransport"
                        ".openStream(HttpOutgoingTransport.java:241)"])
        elif draw < 1 / 40 + 1 / 15:
            choice = random.choice([
                ("RouterService", f"{ENGINE}-job-3",
                 f"Routing took longer than expected: {random.randint(30000, 90000)} ms"),
                ("PullService", f"{ENGINE}-pull-1",
                 f"Remote node {CENTRAL} is busy: the pull will be retried"),
                ("DataGapFastDetector", f"{ENGINE}-job-7",
                 "failure of gap detection reported on last run, retrying"),
            ])
            self.write("WARN", *choice)
        else:
            choice = random.choice([
                ("RouterService", f"{ENGINE}-job-3",
                 f"Routed {random.randint(0, 40)} data events in {random.randint(3, 90)} ms"),
                ("PushHeartbeatListener", f"{ENGINE}-job-2", "Updating my node info"),
                ("DataGapFastDetector", f"{ENGINE}-job-7",
                 f"Found {random.randint(0, 2)} data gaps in {random.randint(2, 40)} ms"),
                ("PurgeService", f"{ENGINE}-job-5", "Purging incoming batch rows: 0 purged"),
                ("PullService", f"{ENGINE}-pull-1",
                 f"Pull data received from {CENTRAL} on queue default. "
                 "0 rows and 0 batches were processed."),
            ])
            self.write("INFO", *choice)


class ServiceState:
    """Asks the demo's systemd manager whether the service ZUNA is active."""

    def __init__(self, runtime):
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        self.active = False

    def read(self):
        try:
            done = subprocess.run(["systemctl", "--user", "is-active", "ZUNA.service"],
                                  env=self.env, capture_output=True, text=True, timeout=10)
            self.active = done.stdout.strip() == "active"
        except (OSError, subprocess.TimeoutExpired):
            pass
        return self.active


def tool_runs(path):
    """A process runs the program at `path` (its copy, as the launcher starts it)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == path:
                return True
        except OSError:
            continue
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--database", required=True)
    parser.add_argument("--systemd-runtime", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--backup-tool", required=True)
    args = parser.parse_args()

    db = Database(args.database)
    log = EngineLog(args.log)
    service = ServiceState(args.systemd_runtime)
    tool = os.path.realpath(args.backup_tool)
    calls = tool + ".calls"

    engine_up = False
    now = time.monotonic()
    next_heartbeat = next_line = now
    next_push = now + random.uniform(20, 40)
    next_pull = now + random.uniform(10, 30)
    push_rows = 0
    push_sent_at = None
    seen_calls = 0
    backup_started = None

    while True:
        now = time.monotonic()
        up = service.read()
        if up != engine_up:
            engine_up = up
            if up:
                say("store: the replication engine runs: heartbeats and batches go on")
                log.started()
                next_heartbeat = now
                next_line = now + random.uniform(2, 6)
            else:
                say("store: the replication engine is stopped: no heartbeat, no batch")
                log.stopping()

        if engine_up:
            if now >= next_heartbeat:
                db.run("INSERT INTO SYM_OUTGOING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, "
                       "BYTE_COUNT, DATA_EVENT_COUNT, LAST_UPDATE_TIME) "
                       "SELECT COALESCE(MAX(BATCH_ID), 0) + 1, 'central-000', 'heartbeat', 'OK', "
                       "310, 1, CURRENT_TIMESTAMP FROM SYM_OUTGOING_BATCH;")
                next_heartbeat = now + 60
            if now >= next_line:
                log.routine()
                next_line = now + random.uniform(3, 10)
            if push_sent_at is None and now >= next_push:
                rows = random.randint(1, 60)
                db.run("INSERT INTO SYM_OUTGOING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, "
                       "BYTE_COUNT, DATA_EVENT_COUNT, LAST_UPDATE_TIME) "
                       "SELECT COALESCE(MAX(BATCH_ID), 0) + 1, 'central-000', 'default', 'NE', "
                       f"{rows * 420}, {rows}, CURRENT_TIMESTAMP FROM SYM_OUTGOING_BATCH;")
                push_sent_at = now + random.uniform(15, 40)
                push_rows = rows
            if push_sent_at is not None and now >= push_sent_at:
                db.run("UPDATE SYM_OUTGOING_BATCH SET STATUS = 'OK', "
                       "LAST_UPDATE_TIME = CURRENT_TIMESTAMP "
                       "WHERE CHANNEL_ID = 'default' AND STATUS = 'NE';")
                log.write("INFO", "PushService", f"{ENGINE}-push-1",
                          f"Push data sent to {CENTRAL}. {push_rows} rows and 1 batches were "
                          "processed.")
                push_sent_at = None
                next_push = now + random.uniform(60, 150)
            if now >= next_pull:
                rows = random.randint(1, 80)
                db.run("INSERT INTO SYM_INCOMING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, "
                       "STATUS, BYTE_COUNT, STATEMENT_COUNT, LAST_UPDATE_TIME) "
                       "SELECT COALESCE(MAX(BATCH_ID), 0) + 1, 'central-000', 'default', "
                       f"'OK', {rows * 380}, {rows}, CURRENT_TIMESTAMP "
                       "FROM SYM_INCOMING_BATCH;")
                log.write("INFO", "PullService", f"{ENGINE}-pull-1",
                          f"Pull data received from {CENTRAL} on queue default. {rows} rows "
                          "and 1 batches were processed.")
                next_pull = now + random.uniform(45, 120)

        # The backup/restore tool: a new call in its record starts a run, the end of its
        # process ends it.
        try:
            with open(calls, "r", encoding="utf-8", errors="replace") as record:
                count = sum(1 for _ in record)
        except OSError:
            count = 0
        if count > seen_calls:
            seen_calls = count
            backup_started = (time.monotonic(), time.strftime("%Y-%m-%d %H:%M:%S"))
            say("store: the backup/restore tool runs")
        elif backup_started is not None and not tool_runs(tool):
            seconds = int(time.monotonic() - backup_started[0])
            if db.run(f"UPDATE GENHISTOEVT SET HEV_DATE = '{backup_started[1]}', HEV_RESULT = 1, "
                      f"HEV_TEMPS = {seconds} WHERE HEV_TYPE = 3006 AND HEV_BASID = {BASE_ID};\n"
                      "UPDATE GENHISTOEVT SET HEV_DATE = CURRENT_TIMESTAMP, HEV_RESULT = 1, "
                      f"HEV_TEMPS = {seconds} WHERE HEV_TYPE = 3007 AND HEV_BASID = {BASE_ID};"):
                say(f"store: the backup/restore tool ended after {seconds} s: history recorded")
                backup_started = None
        time.sleep(1)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
