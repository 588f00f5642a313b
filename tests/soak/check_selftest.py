"""The checker on runs it is handed instead of a real one (check.py --self-test): a day where
everything went as it should passes, and each fault the soak run is there to find (a job missed
or done twice, a record lost or received twice, threads, descriptors or memory that grow) makes
it fail, naming it. A few seconds; no launcher, no server."""
import copy
import datetime as dt
import json
import os
import shutil
import tempfile

import check
import plan as plans

LAUNCHER_PID = 4242
DAY_FILES = ["log_LauncherZUNA__2027-03-22.log", "log_LauncherZUNA__2027-03-23.log"]


class FakeRun:
    """A day as the driver would have recorded it, every job once."""

    def __init__(self):
        self.plan = plans.build(1, True)
        self.events = []
        self.batches = []
        self.requests = []
        self.questions = []
        real = 1_800_000_000.0
        self.jumps = []
        for index, seg in enumerate(self.plan["segments"]):
            offset = seg["start"] - real
            self.jumps.append((real, seg["start"], seg["min"], offset))
            self.events.append({"real": real, "fake": seg["start"], "kind": "segment",
                                "index": index, "labels": seg["labels"], "start": seg["start"],
                                "offset": offset})
            real += seg["min"] + 1
        self.end_real = real
        night = self.plan["nights"][0]
        begin = self.plan["begin"]
        self.event("launcher-start", self.real(begin) + 0.5, pid=LAUNCHER_PID, run=1)
        verification = plans.at(1, 2)
        backup = night["backup"]
        self.call("quildane.exe", verification + 2, [])
        self.call("quildane.exe", verification + 5, ["MAJ"])
        self.call("Kapstel.exe", backup + 12, ["AUTO"])
        self.call("NettoieVostrel.exe", backup + 35, ["/AUTO", "/MVx"])
        self.call("Sollevant.exe", backup + 38, [])
        self.request("StopUnit", backup + 2)
        self.request("StartUnit", backup + 34)
        self.record(begin + 20, "BaseSize", "Base", "7")
        self.record(plans.at(1, 0) + 5, "BaseSize", "Base", "7")
        self.record(verification + 2, "Main", "Verif ", "Execution de /v/quildane.exe ")
        self.record(verification + 5, "Main", "Verif MAJ", "Execution de /v/quildane.exe MAJ")
        self.record(backup + 12, "BackupRestore", "dteLast", "2027-03-23T02:30:22.000+01")
        self.record(backup + 38, "Main", "CGT", "Start")
        # The minute report, every minute of real time the launcher ran.
        moment = self.events[0]["real"] + 60
        while moment < self.end_real - 5:
            self.record(self.fake(moment), "Main", "Status", "Launcher OK")
            moment += 60
        # A system pass in each segment: its question to the service manager, then its
        # report's status record.
        for real_start, fake_start, length, offset in self.jumps:
            self.questions.append(real_start + 2)
            self.record(fake_start + 3, "ServiceZuna", "Status", "Service ZUNA OK")
        # A sample at each segment's end.
        for real_start, fake_start, length, offset in self.jumps:
            fake_end = fake_start + length
            logs = DAY_FILES[:1] if fake_end < plans.at(1, 0) else DAY_FILES
            self.event("sample", real_start + length, pid=LAUNCHER_PID, run=1, rss_kb=36000,
                       anon_kb=5000, threads=4, fds=15, children=0, zombies=0,
                       cpu_ticks=int(real_start - self.jumps[0][0]), load="0.5", logs=logs)
        self.event("launcher-end", self.end_real, pid=LAUNCHER_PID, how="term", code=0)
        self.event("end", self.end_real + 1, pending_bytes=640)

    def real(self, fake):
        for real_start, fake_start, length, offset in reversed(self.jumps):
            if fake >= fake_start:
                return fake - offset
        return fake - self.jumps[0][3]

    def fake(self, real):
        for real_start, fake_start, length, offset in reversed(self.jumps):
            if real >= real_start:
                return real + offset
        return real + self.jumps[0][3]

    def event(self, kind, real, **fields):
        entry = {"real": real, "fake": self.fake(real), "kind": kind}
        entry.update(fields)
        self.events.append(entry)

    def call(self, tool, fake, args):
        self.event("call", self.real(fake), tool=tool, args=args)

    def request(self, member, fake):
        self.requests.append((self.real(fake), member))

    def record(self, fake, module, key, value, acked=True):
        date = dt.datetime.fromtimestamp(fake, plans.ZONE).strftime("%Y-%m-%d %H:%M:%S")
        record = {"date": date, "host": "srv", "app": "LauncherZUNA", "mdl": module,
                  "ref": "{GUID}", "key": key, "val": value, "lvl": 3, "ovl": True, "freq": 0}
        self.batches.append({"server": "a", "real": self.real(fake) + 1, "acked": acked,
                             "records": [record]})
        return record

    def write(self, folder):
        os.makedirs(folder)
        with open(os.path.join(folder, "plan.json"), "w") as out:
            json.dump(self.plan, out)
        with open(os.path.join(folder, "run.json"), "w") as out:
            json.dump({"failures": [], "real_s": 300, "launches": 1}, out)
        for name, lines in (("events.jsonl", sorted(self.events, key=lambda e: e["real"])),
                            ("batches.jsonl", self.batches)):
            with open(os.path.join(folder, name), "w") as out:
                for line in lines:
                    out.write(json.dumps(line) + "\n")
        with open(os.path.join(folder, "systemd-requests.txt"), "w") as out:
            for real in self.questions:
                out.write(f"method call time={real:.6f} sender=:1.3 -> destination="
                          f"org.freedesktop.systemd1 serial=1 path=/org/freedesktop/systemd1; "
                          f"interface=org.freedesktop.systemd1.Manager; "
                          f"member=ListUnitsByNames\n   array [\n   ]\n")
            for serial, (real, member) in enumerate(self.requests):
                out.write(f"method call time={real:.6f} sender=:1.3 -> destination="
                          f"org.freedesktop.systemd1 serial={serial} path=/org/freedesktop/"
                          f"systemd1; interface=org.freedesktop.systemd1.Manager; "
                          f"member={member}\n   string \"ZUNA.service\"\n   string \"replace\"\n")


def failures_of(run, folder):
    run.write(folder)
    _, failures, _, _ = check.report(check.Data(folder), True)
    return failures


def growing(run, name, per_sample):
    samples = [e for e in run.events if e["kind"] == "sample"]
    for number, sample in enumerate(samples[len(samples) // 2:]):
        sample[name] += per_sample * (number + 1)


def forgotten_child(run):
    samples = [e for e in run.events if e["kind"] == "sample"]
    for sample in samples[-8:]:
        sample.update(children=1, zombies=1, zombie_names=["4300 Sollevant.exe"])


def killed_mid_pass_and_started_again(run):
    """The launcher killed a moment after a system pass asked the service manager, started
    again, and its first pass reporting at once: the killed pass sent nothing, and the new
    pass's record is the new pass's own."""
    real_start, fake_start, length, offset = run.jumps[-1]
    run.questions.remove(real_start + 2)
    run.batches.remove(next(b for b in run.batches
                            if b["records"][0]["mdl"] == "ServiceZuna"
                            and b["records"][0]["date"] == dt.datetime.fromtimestamp(
                                fake_start + 3, plans.ZONE).strftime("%Y-%m-%d %H:%M:%S")))
    run.questions.append(real_start + 1)
    run.event("launcher-end", real_start + 1.5, pid=LAUNCHER_PID, how="kill", code=-9)
    run.event("launcher-start", real_start + 2, pid=LAUNCHER_PID + 1, run=2)
    run.questions.append(real_start + 3)
    run.record(fake_start + 4, "ServiceZuna", "Status", "Service ZUNA OK")
    for event in run.events:
        if event["kind"] in ("launcher-end", "sample") and event["real"] >= real_start + 2:
            event["pid"] = LAUNCHER_PID + 1
            if event["kind"] == "sample":
                event["run"] = 2


def run():
    base = FakeRun()
    cases = [
        ("a day where everything went as it should", lambda r: None, None),
        ("a pass cut by a kill, the next run's first pass right after it",
         killed_mid_pass_and_started_again, None),
        ("a backup/restore launched twice",
         lambda r: r.call("Kapstel.exe", r.plan["nights"][0]["backup"] + 50, ["AUTO"]),
         "backup expected 1, ran 2"),
        ("a closing never launched",
         lambda r: r.events.remove(next(e for e in r.events if e.get("tool") == "Sollevant.exe")),
         "closing expected 1, ran 0"),
        ("a replication service started twice",
         lambda r: r.request("StartUnit", r.plan["nights"][0]["backup"] + 60),
         "zuna_start expected 1, ran 2"),
        ("a day without its new day file",
         lambda r: [e.update(logs=DAY_FILES[:1]) for e in r.events if e["kind"] == "sample"],
         "rollover expected 1, ran 0"),
        ("a record sent, never acknowledged",
         lambda r: r.record(r.plan["begin"] + 4000, "Main", "Status", "Disques", acked=False),
         "records lost"),
        ("a batch delivered twice",
         lambda r: r.batches.append(copy.deepcopy(r.batches[3])), "records received twice"),
        ("a closing whose record never arrived",
         lambda r: r.batches.remove(next(b for b in r.batches
                                         if b["records"][0]["key"] == "CGT")),
         "closing record(s) never reached"),
        ("an ended child never collected", lambda r: forgotten_child(r),
         "left uncollected"),
        ("a system report whose record was never sent",
         lambda r: r.batches.remove([b for b in r.batches
                                     if b["records"][0]["mdl"] == "ServiceZuna"][4]),
         "system reports whose record never"),
        ("descriptors that grow", lambda r: growing(r, "fds", 1), "fds at"),
        ("threads that grow", lambda r: growing(r, "threads", 1), "threads at"),
        ("memory that grows", lambda r: growing(r, "anon_kb", 1024), "resident memory"),
    ]
    folder = tempfile.mkdtemp(prefix="zuna-soak-check-")
    wrong = []
    try:
        for number, (name, change, expected) in enumerate(cases):
            fake_run = copy.deepcopy(base)
            change(fake_run)
            failures = failures_of(fake_run, os.path.join(folder, str(number)))
            if expected is None:
                ok = not failures
            else:
                ok = any(expected in failure for failure in failures)
            print(("ok      " if ok else "WRONG   ") + name + ": "
                  + ("; ".join(failures) if failures else "passed"))
            if not ok:
                wrong.append(name)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if wrong:
        print("the checker missed: " + ", ".join(wrong))
        return 1
    print("the checker passes a good day and names each fault")
    return 0
