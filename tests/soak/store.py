"""The store a soak run supervises, as the demo's: its database on the run's private Firebird
server, the replication engine's folder and log, the product's services as units of the run's
private systemd manager, the product's tools as stand-ins, and the store's activity on the
simulated clock (the engine's heartbeats, batches and log lines while the service runs, the
backup/restore history after each run of the tool, the business intelligence's nightly load).
"""
import datetime as dt
import json
import os
import random
import re
import shutil
import subprocess
import threading
import time

from plan import ZONE

ENGINE = "magasin-0042"
CENTRAL = "central:000:000"
BASE_ID = 1001
ACCOUNT = {"ISC_USER": "VOSTREL", "ISC_PASSWORD": "plomvet"}
# The product's services of the demo, besides the replication service.
SERVICES = [
    ("SerMAJVOSTREL", "Mise à jour VOSTREL", False),
    ("VostrelMobiliteSvr", "Serveur Mobilité VOSTREL", True),
    ("VostrelServiceReprises", "Service Reprise VOSTREL", True),
    ("Service_BI_Vostrel", "Business Intelligence VOSTREL", True),
]


def sql_time(moment):
    """A moment as a Firebird timestamp of the store's local time."""
    return dt.datetime.fromtimestamp(moment, ZONE).strftime("%Y-%m-%d %H:%M:%S")


def unit_word(text):
    """A word of a unit file's command line that systemd reads back as it is."""
    text = text.replace("%", "%%").replace("$", "$$")
    if re.fullmatch(r"[^\s\"'\\;]+", text):
        return text
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def install_standin(standin, path, sleep_ms, code=0):
    """A copy of the stand-in tool under the product's name, with its behaviour beside it."""
    shutil.copy(standin, path)
    os.chmod(path, 0o755)
    set_behaviour(path, sleep_ms, code)


def set_behaviour(path, sleep_ms, code=0):
    with open(path + ".behaviour", "w", encoding="ascii") as out:
        out.write(f"sleep_ms={sleep_ms}\nexit={code}\n")


class Database:
    """The store database, reached by isql as the store's account."""

    def __init__(self, port, path):
        self.address = f"127.0.0.1/{port}:{path}"
        self.path = path

    def run(self, text, timeout=20):
        """Runs statements and commits; the error text, or None."""
        try:
            done = subprocess.run(["isql-fb", "-q", "-bail", self.address],
                                  input=text + "\nCOMMIT;\n", capture_output=True, text=True,
                                  timeout=timeout, env=dict(os.environ, **ACCOUNT))
        except (OSError, subprocess.TimeoutExpired) as failure:
            return str(failure)
        if done.returncode != 0 or "Statement failed" in done.stderr:
            return done.stderr.strip() or f"isql-fb ended with {done.returncode}"
        return None


def load_database(root, services, db_path, folder, start):
    """The demo's store data, its dates moved to the simulated start, the archive folders on the
    run's own disk; raises when isql refuses it."""
    shutil.copy(os.path.join(services, "db/store_sym.fdb"), db_path)
    shutil.chown(db_path, "firebird", "firebird")
    os.chmod(db_path, 0o660)
    day = dt.datetime.fromtimestamp(start, ZONE).date()
    with open(os.path.join(root, "demo/store-data.sql"), encoding="utf-8") as source:
        text = source.read()
    text = (text.replace("@BACKTIME@", "02:30:00").replace("@LASTNIGHT@", str(day))
            .replace("@BIDAY@", str(day)).replace("@ARCHIVES@", f"{folder}/disk/archives")
            .replace("@STOCKAGE@", f"{folder}/disk/stockage"))
    # The rows the demo dates from the server's own clock, on the simulated one.
    fixes = f"""
UPDATE SYM_OUTGOING_BATCH SET LAST_UPDATE_TIME = '{sql_time(start - 60)}'
  WHERE BATCH_ID IN (344, 346);
UPDATE SYM_OUTGOING_BATCH SET LAST_UPDATE_TIME = '{sql_time(start - 1200)}' WHERE BATCH_ID = 345;
UPDATE SYM_INCOMING_BATCH SET LAST_UPDATE_TIME = '{sql_time(start - 600)}' WHERE BATCH_ID = 77;
UPDATE GENHISTOEVT SET HEV_DATE = '{day} 02:30:00' WHERE HEV_ID = 5001;
UPDATE GENHISTOEVT SET HEV_DATE = '{day} 02:36:52' WHERE HEV_ID = 5002;
UPDATE GENHISTOEVT SET HEV_DATE = '{day} 04:30:00' WHERE HEV_ID IN (5003, 5004);
COMMIT;
"""
    path = os.path.join(folder, "store-data.sql")
    with open(path, "w", encoding="utf-8") as out:
        out.write(text + fixes)
    port = open(os.path.join(services, "firebird.port"), encoding="ascii").read().strip()
    done = subprocess.run(["isql-fb", "-q", "-bail", f"127.0.0.1/{port}:{db_path}", "-i", path],
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, **ACCOUNT))
    if done.returncode != 0:
        raise RuntimeError(f"isql-fb could not load the store: {done.stdout}{done.stderr}")


def write_units(root, units, wants, zuna_home, java, bin_dir, refusals):
    """The replication service (the fixture's command line; its start refused while the file
    `refusals` holds a count above 0, one refusal a start) and the product's services."""
    with open(os.path.join(root, "tests/fixtures/zuna/zuna.service.json"), encoding="utf-8") as f:
        zuna = json.load(f)["units"][0]
    words = [w.replace("${ZUNA_HOME}", zuna_home).replace("${JAVA}", java) for w in zuna["exec"]]
    refuse = (f"n=$(cat '{refusals}' 2>/dev/null || echo 0); "
              f"[ \"$n\" -le 0 ] || {{ echo $((n - 1)) > '{refusals}'; exit 1; }}")
    unit_list = [(zuna["name"], zuna["description"], words, [f"/bin/sh -c {unit_word(refuse)}"],
                  True)]
    for name, description, running in SERVICES:
        unit_list.append((name, description, [f"{bin_dir}/{name}"], [], running))
    started = []
    for name, description, words, pre, running in unit_list:
        path = os.path.join(units, name + ".service")
        with open(path, "w", encoding="utf-8") as out:
            out.write("[Unit]\nDescription=%s\n\n[Service]\n" % description.replace("%", "%%"))
            for line in pre:
                out.write(f"ExecStartPre={line}\n")
            out.write("ExecStart=%s\nStandardOutput=null\nTimeoutStopSec=10s\n\n"
                      "[Install]\nWantedBy=default.target\n"
                      % " ".join(unit_word(w) for w in words))
        os.symlink(path, os.path.join(wants, name + ".service"))
        if running:
            started.append(name + ".service")
    return started


def running_program(path):
    """A process of this namespace runs the program file `path`."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == path:
                    return True
            except OSError:
                pass
    return False


class StoreActivity(threading.Thread):
    """The store's life on the simulated clock, in a thread of the driver."""

    def __init__(self, clock, database, systemd_runtime, engine_log, backup_tool, record):
        super().__init__(name="store-activity", daemon=True)
        self.clock = clock
        self.db = database
        self.env = dict(os.environ, XDG_RUNTIME_DIR=systemd_runtime)
        self.engine_log = engine_log
        self.backup_tool = backup_tool
        self.record = record
        self.random = random.Random(42)
        self.lock = threading.Lock()
        self._halt = threading.Event()
        # Whether the database server takes the activity (the driver says when it stops it).
        self.database_up = True
        # The result the backup/restore tool leaves in the history (the driver's fault).
        self.backup_result = 1
        self.engine_up = False
        self.serial = 0
        self.failing = None
        self.next_heartbeat = self.next_line = self.next_push = self.next_pull = 0.0
        self.push_sent_at = None
        self.backup_started = None
        self.bi_day = None

    def stop(self):
        self._halt.set()
        self.join(60)

    def sql(self, text, timeout=15):
        if not self.database_up:
            return "database stopped"
        error = self.db.run(text, timeout)
        if error and self.failing is None:
            self.record("activity-db-refused", error=error[:300])
        elif not error and self.failing:
            self.record("activity-db-again")
        self.failing = error
        return error

    def zuna_active(self):
        try:
            done = subprocess.run(["systemctl", "--user", "is-active", "ZUNA.service"],
                                  env=self.env, capture_output=True, text=True, timeout=10)
            return done.stdout.strip() == "active"
        except (OSError, subprocess.TimeoutExpired):
            return self.engine_up

    def log_line(self, level, component, thread, message, moment=None):
        moment = self.clock.now() if moment is None else moment
        stamp = dt.datetime.fromtimestamp(moment, ZONE)
        text = (stamp.strftime("%Y-%m-%d %H:%M:%S") + ",%03d" % (stamp.microsecond // 1000)
                + f" {level} [{ENGINE}] [{component}] [{thread}] {message}\n")
        with open(self.engine_log, "a", encoding="utf-8") as out:
            out.write(text)

    def heartbeat(self, moment):
        return self.sql(
            "INSERT INTO SYM_OUTGOING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, BYTE_COUNT, "
            "DATA_EVENT_COUNT, LAST_UPDATE_TIME) SELECT COALESCE(MAX(BATCH_ID), 0) + 1, "
            f"'central-000', 'heartbeat', 'OK', 310, 1, '{sql_time(moment)}' "
            "FROM SYM_OUTGOING_BATCH;", timeout=5)

    def pull(self, moment):
        self.serial += 1
        rows = self.random.randint(1, 80)
        error = self.sql(
            "INSERT INTO SYM_INCOMING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, BYTE_COUNT, "
            "STATEMENT_COUNT, LAST_UPDATE_TIME) SELECT COALESCE(MAX(BATCH_ID), 0) + 1, "
            f"'central-000', 'default', 'OK', {rows * 380}, {rows}, '{sql_time(moment)}' "
            "FROM SYM_INCOMING_BATCH;", timeout=5)
        self.log_line("INFO", "PullService", f"{ENGINE}-pull-1",
                      f"Pull data received from {CENTRAL} on queue default. {rows} rows and 1 "
                      f"batches were processed (pull {self.serial}).", moment)
        return error

    def business_intelligence(self, moment):
        """The nightly load at 04:30, once a day, once its time has come."""
        local = dt.datetime.fromtimestamp(moment, ZONE)
        day = local.date() if local.time() >= dt.time(4, 30) else local.date() - dt.timedelta(1)
        if self.bi_day is None:
            self.bi_day = day
        if day > self.bi_day and not self.sql(
                f"UPDATE GENHISTOEVT SET HEV_DATE = '{day} 04:30:00', HEV_RESULT = 1 "
                f"WHERE HEV_TYPE IN (3008, 3009) AND HEV_BASID = {BASE_ID};"):
            self.bi_day = day

    def catch_up(self, moment):
        """What the engine did during the hours the clock jumps over, dated at the moment it
        lands on: run before the jump, so that the first pass after it finds the store as it
        would be."""
        with self.lock:
            if self.engine_up and self.database_up:
                self.heartbeat(moment)
                self.pull(moment)
                self.next_heartbeat = time.monotonic() + 60
            self.business_intelligence(moment)

    def run(self):
        next_check = 0.0
        while not self._halt.wait(1.0):
            try:
                with self.lock:
                    self.tick(next_check)
                if time.monotonic() >= next_check:
                    next_check = time.monotonic() + 5
            except Exception as failure:  # the activity goes on; the record says why
                self.record("activity-error", error=repr(failure)[:300])

    def tick(self, next_check):
        now = time.monotonic()
        moment = self.clock.now()
        if now >= next_check:
            up = self.zuna_active()
            if up != self.engine_up:
                self.engine_up = up
                self.record("engine-up" if up else "engine-down")
                if up:
                    self.log_line("INFO", "AbstractSymmetricEngine", "symmetric-engine-startup-1",
                                  "Starting registered node [group=magasin, id=0042]")
                    self.next_heartbeat = now
                else:
                    self.log_line("INFO", "AbstractSymmetricEngine", "symmetric-engine-shutdown",
                                  f"The {ENGINE} engine has been stopped")
        if self.engine_up:
            if now >= self.next_heartbeat:
                self.heartbeat(moment)
                self.next_heartbeat = now + 60
            if now >= self.next_line:
                self.serial += 1
                draw = self.random.random()
                if draw < 1 / 40:
                    self.log_line("ERROR", "PushService", f"{ENGINE}-push-1",
                                  f"Could not communicate with {CENTRAL} because: Connection "
                                  f"refused (push {self.serial})")
                elif draw < 1 / 40 + 1 / 15:
                    self.log_line("WARN", "RouterService", f"{ENGINE}-job-3",
                                  f"Routing took longer than expected: "
                                  f"{self.random.randint(30000, 90000)} ms ({self.serial})")
                else:
                    self.log_line("INFO", "RouterService", f"{ENGINE}-job-3",
                                  f"Routed {self.random.randint(0, 40)} data events in "
                                  f"{self.random.randint(3, 90)} ms ({self.serial})")
                self.next_line = now + self.random.uniform(5, 12)
            if self.push_sent_at is None and now >= self.next_push:
                rows = self.random.randint(1, 60)
                self.sql("INSERT INTO SYM_OUTGOING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, "
                         "BYTE_COUNT, DATA_EVENT_COUNT, LAST_UPDATE_TIME) SELECT "
                         "COALESCE(MAX(BATCH_ID), 0) + 1, 'central-000', 'default', 'NE', "
                         f"{rows * 420}, {rows}, '{sql_time(moment)}' FROM SYM_OUTGOING_BATCH;",
                         timeout=5)
                self.push_sent_at = now + self.random.uniform(10, 25)
            if self.push_sent_at is not None and now >= self.push_sent_at:
                self.serial += 1
                self.sql("UPDATE SYM_OUTGOING_BATCH SET STATUS = 'OK', LAST_UPDATE_TIME = "
                         f"'{sql_time(moment)}' WHERE CHANNEL_ID = 'default' AND STATUS = 'NE';",
                         timeout=5)
                self.log_line("INFO", "PushService", f"{ENGINE}-push-1",
                              f"Push data sent to {CENTRAL}. 1 batches were processed "
                              f"(push {self.serial}).", moment)
                self.push_sent_at = None
                self.next_push = now + self.random.uniform(40, 90)
            if now >= self.next_pull:
                self.pull(moment)
                self.next_pull = now + self.random.uniform(30, 70)
        self.business_intelligence(moment)
        # The backup/restore tool's run: its process seen, then gone.
        if running_program(self.backup_tool):
            if self.backup_started is None:
                self.backup_started = (now, moment)
        elif self.backup_started is not None:
            seconds = max(1, int(now - self.backup_started[0]))
            result = self.backup_result
            text = (f"UPDATE GENHISTOEVT SET HEV_DATE = '{sql_time(self.backup_started[1])}', "
                    f"HEV_RESULT = {result}, HEV_TEMPS = {seconds} "
                    f"WHERE HEV_TYPE = 3006 AND HEV_BASID = {BASE_ID};")
            if result == 1:
                text += (f"\nUPDATE GENHISTOEVT SET HEV_DATE = '{sql_time(moment)}', "
                         f"HEV_RESULT = 1, HEV_TEMPS = {seconds} "
                         f"WHERE HEV_TYPE = 3007 AND HEV_BASID = {BASE_ID};")
            if not self.sql(text):
                self.record("backup-history", result=result, seconds=seconds)
                self.backup_started = None
