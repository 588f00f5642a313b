"""The simulated days of a soak run: the moments of the store's life the run visits (its
segments), the faults it makes on the way, and what each night's jobs must then be.

The launcher's wall clock is moved by libfaketime (soak.py). A segment runs at real speed from
its simulated start, so that the launcher's passes, windows and waits are what they are on a
store server; between two segments the clock jumps ahead over the quiet time. Every simulated
hour has a segment of its own; the night's moments have longer ones: midnight (the day's log
file and daily report), the verification half an hour before the backup/restore, the
backup/restore with the restart of the replication service, the cleanup and the morning's
closing, and the end of the backup/restore's five-minute window. Segments that meet are merged.

Times are local times of the store (Europe/Paris) turned into Unix seconds as the launcher reads
a planned time: a time the clocks skip when summer time begins names the moment they skip to.
The week begins on Monday 22 March 2027 at noon; summer time begins on Sunday 28 March at 02:00,
in the night of the backup/restore planned at 02:30, whose verification (02:00) and launch both
fall in the skipped hour.
"""
import datetime as dt
from zoneinfo import ZoneInfo

ZONE_NAME = "Europe/Paris"
ZONE = ZoneInfo(ZONE_NAME)
FIRST_DAY = dt.date(2027, 3, 22)
START_HOUR = 12
# The store's planned backup/restore (its launch row); the verification is half an hour before.
BACKUP_TIME = dt.time(2, 30)
VERIFICATION_TIME = dt.time(2, 0)
# The backup/restore's window after its planned time.
WINDOW_S = 300

# The jobs of a night, in the order the table shows them.
JOBS = ["verification", "zuna_stop", "backup", "zuna_start", "cleanup", "closing",
        "daily_report", "rollover"]


def local_moment(naive):
    """Unix seconds of a local date-time: a time the clocks pass twice names its first passage,
    one they skip names the moment they skip to."""
    first = naive.replace(tzinfo=ZONE, fold=0).timestamp()
    if dt.datetime.fromtimestamp(first, ZONE).replace(tzinfo=None) == naive:
        return first
    # Skipped: the moment lies between the readings with the offsets after and before.
    low, high = int(naive.replace(tzinfo=ZONE, fold=1).timestamp()), int(first)
    while low < high:
        middle = (low + high) // 2
        if dt.datetime.fromtimestamp(middle, ZONE).replace(tzinfo=None) > naive:
            high = middle
        else:
            low = middle + 1
    return float(low)


def local_text(moment, seconds=True):
    """A moment as the store's local time, with its zone's abbreviation."""
    when = dt.datetime.fromtimestamp(moment, ZONE)
    return when.strftime("%a %d %H:%M:%S %Z" if seconds else "%a %d %H:%M %Z")


def at(day_offset, hour, minute=0, second=0):
    """A local time of the run's days, counted from its first day."""
    day = FIRST_DAY + dt.timedelta(days=day_offset)
    return local_moment(dt.datetime.combine(day, dt.time(hour, minute, second)))


class Profile:
    """How much real time the run gives each kind of segment."""

    def __init__(self, quick):
        self.quick = quick
        # A quiet hour's real seconds, and every how many hours one is visited.
        self.hour_s = 6 if quick else 40
        self.hour_step = 2 if quick else 1
        # How long before a night's moment its segment begins.
        self.lead_s = 10 if quick else 20
        self.midnight_s = 30 if quick else 60
        self.window_end_s = 20 if quick else 40
        # After the verification's second run, and after the cleanup, the segment goes on so
        # that a job done twice would show.
        self.after_verification_s = 5 if quick else 15
        self.after_cleanup_s = 15 if quick else 30
        # The stand-ins' run times, real milliseconds.
        self.tool_ms = {
            "quildane.exe": 1000 if quick else 2000,
            "Kapstel.exe": 4000 if quick else 8000,
            "NettoieVostrel.exe": 1500 if quick else 2000,
            "Sollevant.exe": 1500 if quick else 2000,
            "dravebatch.exe": 2000 if quick else 3000,
        }


def segment(start, minimum, maximum=None, until=(), after=0, label=""):
    return {"start": start, "min": minimum, "max": maximum if maximum else minimum,
            "until": sorted(set(until)), "after": after, "labels": [label] if label else []}


def merge(segments):
    """Segments in order of their start; those that could meet become one, whose conditions
    are all of theirs."""
    out = []
    for seg in sorted(segments, key=lambda s: s["start"]):
        if out and seg["start"] < out[-1]["start"] + out[-1]["max"] + 2:
            last = out[-1]
            shift = seg["start"] - last["start"]
            last["min"] = max(last["min"], shift + seg["min"])
            last["max"] = max(last["max"], shift + seg["max"])
            last["until"] = sorted(set(last["until"]) | set(seg["until"]))
            last["after"] = max(last["after"], seg["after"])
            last["labels"] += seg["labels"]
        else:
            out.append(dict(seg))
    return out


# Runs of a day that show one fault the week found (soak.py --scenario NAME), with how many
# real seconds each simulated hour gets and every how many hours one is visited.
SCENARIOS = {
    # A log server that accepts and never answers holds the event log's engine in its send
    # attempt; the launcher killed meanwhile.
    "hang-kill": {"hour_s": 45, "hour_step": 4, "faults": [
        {"at": at(0, 16), "action": "log-hang"},
        {"at": at(0, 16), "action": "launcher-kill", "delay": 12},
        {"at": at(0, 20), "action": "log-up"},
    ]},
}


def faults(days, scenario=None):
    """The faults of the run, each an action at a local moment (applied just before the
    segment that begins then, or `delay` real seconds into it): the suite's day's, or the
    week's (as far as the run goes), or a scenario's."""
    if scenario:
        return SCENARIOS[scenario]["faults"]
    if days == 1:
        # The suite's day: the log servers down for the afternoon, then the night.
        return [
            {"at": at(0, 14), "action": "log-down"},
            {"at": at(0, 18), "action": "log-up"},
        ]
    week = [
        # Tuesday: the log servers down for six hours; the launcher stopped and started again
        # while records wait for them, then killed in the middle of a pass.
        {"at": at(1, 14), "action": "log-down"},
        {"at": at(1, 15), "action": "launcher-term", "delay": 8},
        {"at": at(1, 18), "action": "launcher-kill", "delay": 5},
        {"at": at(1, 20), "action": "log-up"},
        # Night of Tuesday: the backup/restore tool fails.
        {"at": at(2, 1), "action": "tool-fail"},
        {"at": at(2, 4), "action": "tool-ok"},
        # Wednesday afternoon: the replication engine dies by itself; the service stays down
        # until the night's backup/restore starts it again.
        {"at": at(2, 15), "action": "zuna-crash", "delay": 10},
        # Thursday: the database server stopped for an hour; from noon the archive disk
        # nearly full for a day; that night the backup/restore tool is missing.
        {"at": at(3, 10), "action": "firebird-stop", "delay": 3},
        {"at": at(3, 11), "action": "firebird-start"},
        {"at": at(3, 12), "action": "disk-fill"},
        {"at": at(4, 1), "action": "tool-missing"},
        {"at": at(4, 4), "action": "tool-ok"},
        {"at": at(4, 12), "action": "disk-free"},
        # Friday afternoon: the database server accepts and never answers for two hours; that
        # night the replication service refuses its first start after the backup/restore.
        {"at": at(4, 16), "action": "firebird-freeze", "delay": 3},
        {"at": at(4, 18), "action": "firebird-thaw"},
        {"at": at(5, 1), "action": "zuna-refuse-start"},
        # Saturday morning: the first log server hangs (accepts, never answers), the second
        # refuses, for two hours.
        {"at": at(5, 9), "action": "log-hang"},
        {"at": at(5, 11), "action": "log-up"},
    ]
    return [f for f in week if f["at"] < at(days, START_HOUR)]


def nights(days, fault_list):
    """Each night, from noon to noon, with the runs its jobs must have, before the launcher's
    own starts are counted (each start makes a daily report of its own)."""
    out = []
    actions = sorted(fault_list, key=lambda f: f["at"])
    for n in range(days):
        begin, end = at(n, START_HOUR), at(n + 1, START_HOUR)
        backup = local_moment(dt.datetime.combine(FIRST_DAY + dt.timedelta(days=n + 1),
                                                  BACKUP_TIME))
        expect = {job: 1 for job in JOBS}
        expect["verification"] = 2
        notes = []
        tool = "ok"
        for f in actions:
            if f["at"] > backup:
                break
            if f["action"].startswith("tool-"):
                tool = f["action"][5:]
        if tool == "missing":
            expect.update(backup=0, cleanup=0, closing=0)
            notes.append("backup/restore tool missing")
        elif tool == "fail":
            notes.append("backup/restore tool fails")
        for f in actions:
            if begin <= f["at"] < backup and f["action"] == "zuna-crash":
                expect["zuna_stop"] = 0
                notes.append("replication service down since the afternoon")
            if begin <= f["at"] < backup and f["action"] == "zuna-refuse-start":
                expect["zuna_start"] = 2
                notes.append("first restart of the replication service refused")
        if dt.datetime.fromtimestamp(backup, ZONE).utcoffset() != \
                dt.datetime.fromtimestamp(begin, ZONE).utcoffset():
            notes.append("summer time begins at 02:00")
        out.append({"index": n + 1, "begin": begin, "end": end, "backup": backup,
                    "expect": expect, "notes": notes})
    return out


def build(days, quick, scenario=None):
    """The run's plan: its segments, its faults and its nights."""
    p = Profile(quick)
    if scenario:
        p.hour_s = SCENARIOS[scenario]["hour_s"]
        p.hour_step = SCENARIOS[scenario]["hour_step"]
    begin, end = at(0, START_HOUR), at(days, START_HOUR)
    segs = []
    t = begin
    while t < end:
        segs.append(segment(t, p.hour_s, label="hour"))
        t += 3600 * p.hour_step
    for n in range(days):
        day = FIRST_DAY + dt.timedelta(days=n + 1)
        midnight = local_moment(dt.datetime.combine(day, dt.time(0)))
        verification = local_moment(dt.datetime.combine(day, VERIFICATION_TIME))
        backup = local_moment(dt.datetime.combine(day, BACKUP_TIME))
        segs.append(segment(midnight - p.lead_s, p.midnight_s, label="midnight"))
        segs.append(segment(verification - p.lead_s, 2 * p.lead_s, 150,
                            until=["verification"], after=p.after_verification_s,
                            label="verification"))
        segs.append(segment(backup - p.lead_s, 3 * p.lead_s, 240, until=["cleanup"],
                            after=p.after_cleanup_s, label="backup/restore"))
        segs.append(segment(backup + WINDOW_S - p.lead_s, p.window_end_s,
                            label="window end"))
    segs = [s for s in merge(segs) if s["start"] < end]
    fault_list = faults(days, scenario)
    return {
        "days": days, "quick": quick, "scenario": scenario, "zone": ZONE_NAME,
        "begin": begin, "end": end,
        "backup_time": BACKUP_TIME.strftime("%H:%M"),
        "verification_time": VERIFICATION_TIME.strftime("%H:%M"),
        "hour_s": p.hour_s, "hour_step": p.hour_step, "tool_ms": p.tool_ms,
        "segments": segs, "faults": fault_list, "nights": nights(days, fault_list),
    }


def real_seconds(plan):
    """The real time the segments take at least and at most."""
    return (sum(s["min"] for s in plan["segments"]), sum(s["max"] for s in plan["segments"]))


if __name__ == "__main__":
    import sys
    days = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    quick = "--quick" in sys.argv
    plan = build(days, quick)
    for s in plan["segments"]:
        print(local_text(s["start"]), s["min"], s["max"], s["until"], s["labels"])
    for f in plan["faults"]:
        print(local_text(f["at"]), f["action"])
    for night in plan["nights"]:
        print(night["index"], local_text(night["backup"]), night["expect"], night["notes"])
    print("real seconds (min, max):", real_seconds(plan), len(plan["segments"]), "segments")
