#!/usr/bin/env python3
"""The checker of a soak run: reads what the driver saw (the tools' runs, the faults, the
launcher's starts and ends, its resources and tiles), what the log servers received, what the
service manager was asked and the launcher's own day files, prints the table and says whether
the run met its goals (exit status 0) or not (1).

    check.py DATA_DIR [--plot FILE.png] [--table FILE.txt] [--quick]
    check.py --self-test

- Jobs: per night (noon to noon), each job's expected and actual runs: verification (both
  runs), stop of the replication service, backup/restore, start of the service, cleanup,
  grand-totals closing, daily report (one at midnight and one at each start of the launcher),
  day-file rollover. The runs are counted from the stand-ins' records, the service manager's
  requests, the log servers' daily reports and the day files that appear.
- Records: every record the launcher put on the wire (in a batch a log server acknowledged,
  or one it read and never answered), identified by its own content (date, module, key, value,
  level, count...); lost when it was never acknowledged, twice when two acknowledged batches
  hold it. Records that each tool's run must have sent are looked for too, the status record
  of each system pass (every pass asks the service manager once, which dbus-monitor saw), and
  the minute report's regularity.
- Resources: resident memory, threads, descriptors, children, sampled at every segment's end
  (each simulated hour), per launcher run, with the memory's slope per simulated day after the
  first day of the longest run, and the threads' and descriptors' level at the end against
  their first day's.
- Tiles: each tile's level over the simulated hours, as text and (with --plot) as a picture.
"""
import bisect
import collections
import datetime as dt
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import plan as plans  # noqa: E402

MIB = 1024.0
DAY = 86400.0
RSS_SLOPE_GOAL_MIB = 1.0
# The suite's day: anonymous memory may grow this much while the program settles.
QUICK_GROWTH_MIB = 4.0
# A minute report later than this after the previous one is a gap.
MINUTE_GAP_S = 90
ZOMBIE_FORGOTTEN_S = 60
# A system pass's status record is dated within these seconds of its question to the service
# manager (the clock read to the second, a second late after a jump); a pass whose question
# came this close before a stop of the launcher was cut by it.
REPORT_MATCH_BEFORE_S = 2
REPORT_MATCH_AFTER_S = 8
PASS_CUT_S = 3
# Records' dates are whole seconds.
DATE_GRAIN_S = 0.999
# How long after a jump of the clock the launcher may still read the time before it.
JUMP_SEEN_S = 1.5
MERGE_WINDOW_S = 150
# A launcher run shorter than this may end before its first daily report.
SHORT_RUN_S = 30
LEVEL_CHARS = {0: " ", 1: " ", 2: " ", 3: ".", 4: "n", 5: "W", 6: "E", 7: "C", 8: "!"}
JOB_TITLES = {"verification": "verif", "zuna_stop": "stop", "backup": "B/R",
              "zuna_start": "start", "cleanup": "clean", "closing": "close",
              "daily_report": "report", "rollover": "newfile"}
TILE_RE = re.compile(r'^launcher_zuna_tile_level\{(.*)\} (\S+)$')
LABEL_RE = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')


def tile_levels(text):
    """The tiles' levels of a metrics file: {"index caption": level}."""
    levels = {}
    for line in text.splitlines():
        match = TILE_RE.match(line)
        if match:
            labels = dict(LABEL_RE.findall(match.group(1)))
            levels[f"{labels.get('index')} {labels.get('caption')}"] = int(float(match.group(2)))
    return levels


def read_lines(path):
    out = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if line:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        pass
    except OSError:
        pass
    return out


def record_moment(text):
    """A record's local date ("yyyy-mm-dd hh:nn:ss") as Unix seconds."""
    try:
        naive = dt.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")
    except (TypeError, ValueError):
        return None
    return naive.replace(tzinfo=plans.ZONE).timestamp()


class Timeline:
    """The clock's jumps: the real moment of each and the offset it set."""

    def __init__(self, events):
        self.jumps = sorted((e["real"], e["offset"]) for e in events if e["kind"] == "segment")
        self.reals = [j[0] for j in self.jumps]
        self.fakes = [r + o for r, o in self.jumps]

    def fake(self, real):
        i = bisect.bisect_right(self.reals, real) - 1
        return real + self.jumps[max(i, 0)][1] if self.jumps else real

    def real(self, fake):
        # Records are dated to the second, jumps land within one: a record dated in the second
        # of a jump was made after it.
        i = bisect.bisect_right(self.fakes, fake + DATE_GRAIN_S) - 1
        return fake - self.jumps[max(i, 0)][1] if self.jumps else fake

    def before_jump(self, real):
        """The launcher's reading of the moment `real` if it had not seen the last jump yet:
        libfaketime reads the offset file at most once a second, so for up to a second after a
        jump the program's clock still says the time before it. None when no jump is that
        close."""
        i = bisect.bisect_right(self.reals, real) - 1
        if i < 1 or real - self.reals[i] > JUMP_SEEN_S:
            return None
        return real + self.jumps[i - 1][1]


def service_requests(path):
    """What dbus-monitor saw the service manager asked: the Start/Stop/RestartUnit requests as
    (real moment, member, unit), and the moments of the ListUnitsByNames questions (each system
    pass asks its services in one)."""
    out = []
    questions = []
    pending = None
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        return out, questions
    for line in lines:
        if line.startswith("method call "):
            member = re.search(r"member=(\w+)", line)
            stamp = re.search(r"time=([\d.]+)", line)
            pending = None
            if not member or not stamp:
                continue
            if member.group(1) in ("StartUnit", "StopUnit", "RestartUnit"):
                pending = [float(stamp.group(1)), member.group(1)]
            elif member.group(1) == "ListUnitsByNames":
                questions.append(float(stamp.group(1)))
        elif pending is not None and line.strip().startswith("string "):
            out.append((pending[0], pending[1], line.strip()[8:-1]))
            pending = None
    return out, questions


class Data:
    def __init__(self, folder):
        self.folder = folder
        self.plan = json.load(open(os.path.join(folder, "plan.json"), encoding="utf-8"))
        try:
            self.run = json.load(open(os.path.join(folder, "run.json"), encoding="utf-8"))
        except OSError:
            self.run = {}
        self.events = read_lines(os.path.join(folder, "events.jsonl"))
        self.batches = read_lines(os.path.join(folder, "batches.jsonl"))
        self.timeline = Timeline(self.events)
        self.requests, self.pass_questions = service_requests(
            os.path.join(folder, "systemd-requests.txt"))

    def of(self, kind):
        return [e for e in self.events if e["kind"] == kind]


def night_of(nights, moment):
    for night in nights:
        if night["begin"] <= moment < night["end"]:
            return night
    return None


def key_of(record):
    return json.dumps(record, sort_keys=True, ensure_ascii=True)


# ---- records

def check_records(d):
    on_wire = set()
    acked = collections.defaultdict(list)   # key -> [(batch number, count in it)]
    unreadable = 0
    for number, batch in enumerate(d.batches):
        if "records" not in batch:
            unreadable += "raw" in batch
            continue
        counts = collections.Counter(key_of(r) for r in batch["records"])
        on_wire.update(counts)
        if batch.get("acked"):
            for key, count in counts.items():
                acked[key].append((number, count))
    twice = []
    for key, seen in acked.items():
        if len(seen) > 1:
            twice.append((key, len(seen)))
    lost = sorted(on_wire - set(acked))
    received = {key: json.loads(key) for key in acked}
    # Each tool's run and the record it sends.
    calls = d.of("call")
    expected_records = [
        ("verification", lambda c: c["tool"] == "quildane.exe" and c["args"] == [],
         lambda r: r.get("mdl") == "Main" and r.get("key") == "Verif "
         and str(r.get("val", "")).startswith("Execution de ")),
        ("verification MAJ", lambda c: c["tool"] == "quildane.exe" and c["args"] == ["MAJ"],
         lambda r: r.get("mdl") == "Main" and r.get("key") == "Verif MAJ"
         and str(r.get("val", "")).startswith("Execution de ")),
        ("backup/restore launch", lambda c: c["tool"] == "Kapstel.exe",
         lambda r: r.get("mdl") == "BackupRestore" and r.get("key") == "dteLast"
         and r.get("val")),
        ("closing", lambda c: c["tool"] == "Sollevant.exe",
         lambda r: r.get("mdl") == "Main" and r.get("key") == "CGT" and r.get("val") == "Start"),
    ]
    job_records = []
    for name, is_call, is_record in expected_records:
        runs = sum(1 for c in calls if is_call(c))
        sent = sum(r.get("nb", 1) for r in received.values() if is_record(r))
        job_records.append((name, runs, sent))
    # The minute report, per launcher run.
    starts = d.of("launcher-start")
    ends = d.of("launcher-end") + d.of("launcher-died")
    runs = []
    for start in starts:
        end = min((e["real"] for e in ends if e["pid"] == start["pid"]), default=None)
        runs.append((start["real"], end))
    minutes = sorted(d.timeline.real(record_moment(r.get("date")))
                     for r in received.values()
                     if r.get("mdl") == "Main" and r.get("key") == "Status"
                     and r.get("val") not in ("Démarrage en cours ...", "Launcher arrêté")
                     and record_moment(r.get("date")) is not None)
    gaps = []
    for begin, end in runs:
        inside = [m for m in minutes if begin <= m <= (end or float("inf"))]
        marks = [begin] + inside + ([end] if end else [])
        for a, b in zip(marks, marks[1:]):
            if b - a > MINUTE_GAP_S:
                gaps.append((d.timeline.fake(a), b - a))
    # Each system pass asks the service manager once, and its report sends the state of the
    # replication service: one record per pass, made within seconds of the question, unless the
    # launcher stopped before the report.
    statuses = sorted([record_moment(r.get("date")), r.get("nb", 1), r.get("nb", 1)]
                      for r in received.values()
                      if r.get("mdl") == "ServiceZuna" and r.get("key") == "Status"
                      and record_moment(r.get("date")) is not None)
    stops = sorted(e["real"] for e in d.of("launcher-end") + d.of("launcher-died"))
    unmatched = []
    merged = []
    cut = 0
    for question in sorted(d.pass_questions):
        moment = d.timeline.fake(question)
        # A run that ended sends no record dated after its end: a pass cut by a kill must not
        # take the record of the next run's first pass.
        end = next((stop for stop in stops if stop >= question), None)
        latest = moment + REPORT_MATCH_AFTER_S
        if end is not None:
            latest = min(latest, d.timeline.fake(end) + 1)
        own = next((st for st in statuses if st[1] > 0
                    and moment - REPORT_MATCH_BEFORE_S <= st[0] <= latest), None)
        # A pass right after a jump may date its record with the clock before the jump.
        unseen = d.timeline.before_jump(question)
        if own is None and unseen is not None:
            own = next((st for st in statuses if st[1] > 0
                        and unseen - REPORT_MATCH_BEFORE_S <= st[0] <= unseen + PASS_CUT_S), None)
        # A record that stands for several reports (identical records merge while they wait
        # for the engine) counts for the later ones too.
        earlier = next((st for st in statuses if st[1] > 0 and st[2] > 1 and st[0] < moment
                        and question - d.timeline.real(st[0]) <= MERGE_WINDOW_S), None)
        if own is not None:
            own[1] -= 1
        elif earlier is not None:
            earlier[1] -= 1
            merged.append(moment)
        elif any(0 <= stop - question <= PASS_CUT_S for stop in stops):
            cut += 1
        else:
            unmatched.append(moment)
    pending = next((e.get("pending_bytes", 0) for e in d.of("end")), None)
    return {
        "batches": len(d.batches),
        "acked_batches": sum(1 for b in d.batches if b.get("acked")),
        "on_wire": len(on_wire), "received": len(acked),
        "received_with_merged": sum(json.loads(k).get("nb", 1) for k in acked),
        "lost": lost, "twice": twice, "unreadable": unreadable,
        "job_records": job_records, "minute_gaps": gaps, "minutes": len(minutes),
        "passes": len(d.pass_questions), "pass_statuses": sum(st[2] for st in statuses),
        "passes_merged": merged,
        "passes_cut": cut, "passes_unreported": unmatched,
        "pending_bytes": pending, "received_records": received,
    }


# ---- jobs

def check_jobs(d, received):
    nights = d.plan["nights"]
    counts = {n["index"]: collections.Counter() for n in nights}
    when = {n["index"]: collections.defaultdict(list) for n in nights}

    def count(job, moment):
        night = night_of(nights, moment)
        if night:
            counts[night["index"]][job] += 1
            when[night["index"]][job].append(moment)

    tool_jobs = {"quildane.exe": "verification", "Kapstel.exe": "backup",
                 "NettoieVostrel.exe": "cleanup", "Sollevant.exe": "closing"}
    for call in d.of("call"):
        if call["tool"] in tool_jobs:
            count(tool_jobs[call["tool"]], call["fake"])
    for real, member, unit in d.requests:
        if unit == "ZUNA.service":
            if member in ("StopUnit", "RestartUnit"):
                count("zuna_stop", d.timeline.fake(real))
            if member in ("StartUnit", "RestartUnit"):
                count("zuna_start", d.timeline.fake(real))
    for record in received.values():
        if record.get("mdl") == "BaseSize" and record.get("key") == "Base":
            moment = record_moment(record.get("date"))
            if moment is not None:
                count("daily_report", moment)
    # A day file per date, first seen in the night that ends its morning.
    first_seen = {}
    for sample in d.of("sample"):
        for name in sample.get("logs", []):
            first_seen.setdefault(name, sample["fake"])
    for name, moment in first_seen.items():
        match = re.search(r"(\d{4}-\d{2}-\d{2})", name)
        if not match:
            continue
        night = night_of(nights, moment)
        if night and dt.datetime.fromtimestamp(night["end"], plans.ZONE).date() == \
                dt.date.fromisoformat(match.group(1)):
            count("rollover", moment)
    # Each run of the launcher makes a daily report of its own, once it has lived a few
    # passes.
    starts = d.of("launcher-start")
    ended = {e["pid"]: e["real"] for e in d.of("launcher-end") + d.of("launcher-died")}
    long_runs = [s for s in starts if ended.get(s["pid"], float("inf")) - s["real"] >= SHORT_RUN_S]
    rows = []
    for night in nights:
        expect = dict(night["expect"])
        started = sum(1 for s in starts if night["begin"] <= s["fake"] < night["end"])
        expect["daily_report"] += sum(1 for s in long_runs
                                      if night["begin"] <= s["fake"] < night["end"])
        actual = {job: counts[night["index"]][job] for job in plans.JOBS}
        rows.append({"night": night, "expect": expect, "actual": actual, "starts": started,
                     "when": when[night["index"]]})
    return rows


# ---- resources

def linear_slope(points):
    """Least-squares slope of (x, y) points; None below three points."""
    if len(points) < 3:
        return None
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    if sxx == 0:
        return None
    return sum((p[0] - mx) * (p[1] - my) for p in points) / sxx


def median(values):
    values = sorted(values)
    if not values:
        return None
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


def check_resources(d, quick):
    samples = d.of("sample")
    by_run = collections.defaultdict(list)
    for s in samples:
        by_run[s["pid"]].append(s)
    if not by_run:
        return {"runs": [], "ok": False, "why": ["no sample of the launcher"]}
    # The longest run, by simulated time.
    longest = max(by_run.values(), key=lambda run: run[-1]["fake"] - run[0]["fake"])
    first = longest[0]["fake"]
    # Its first day (after an hour of settling), and its end: the last quarter of a day.
    warm = 2 * 3600 if quick else 3600
    baseline_end = first + (8 * 3600 if quick else DAY)
    baseline = [s for s in longest if first + warm <= s["fake"] < baseline_end]
    after_first_day = [s for s in longest if s["fake"] >= baseline_end] if not quick else \
        [s for s in longest if s["fake"] >= first + warm]
    last = longest[-1]["fake"]
    final = [s for s in longest if s["fake"] >= last - 6 * 3600]
    # The goal is on the anonymous resident memory (heap, stacks: what a leak grows); the whole
    # resident size also counts pages of the program's file, which the kernel drops and reads
    # back as memory is short on the machine.
    slope = linear_slope([((s["fake"] - first) / DAY, s["anon_kb"] / MIB)
                          for s in after_first_day])
    rss_slope = linear_slope([((s["fake"] - first) / DAY, s["rss_kb"] / MIB)
                              for s in after_first_day])
    why = []
    result = {"runs": list(by_run.values()), "longest": longest, "slope_mib_day": slope,
              "rss_slope_mib_day": rss_slope, "baseline": baseline, "final": final, "why": why}
    if quick:
        # A day of a few minutes is too short for a slope (the program settles in its first
        # minutes, whatever the simulated hour): a gross leak shows as growth past a bound.
        growth = None
        if baseline and final:
            growth = (median([s["anon_kb"] for s in final])
                      - min(s["anon_kb"] for s in baseline)) / MIB
        result["growth_mib"] = growth
        if growth is None:
            why.append("too few samples for the memory's growth")
        elif growth > QUICK_GROWTH_MIB:
            why.append(f"resident memory (anonymous) grew {growth:.2f} MiB during the day "
                       f"(bound {QUICK_GROWTH_MIB} MiB)")
    elif slope is None:
        why.append("too few samples for the memory's slope")
    elif slope > RSS_SLOPE_GOAL_MIB:
        why.append(f"resident memory (anonymous) grows {slope:.2f} MiB per simulated day after "
                   f"the first day (goal < {RSS_SLOPE_GOAL_MIB})")
    for name in ("threads", "fds"):
        if not baseline or not final:
            why.append(f"too few samples for the {name}' level")
            continue
        top = max(s[name] for s in baseline)
        end = median([s[name] for s in final])
        result[name] = (min(s[name] for s in baseline), top, end)
        if end > top:
            why.append(f"{name} at {end:g} at the end, above their first day's {top}")
    # A child that has ended is collected at the launcher's next pass: one still there a
    # minute later was forgotten.
    first_seen = {}
    forgotten = set()
    for s in samples:
        for zombie in s.get("zombie_names", []):
            key = (s["pid"], zombie)
            first_seen.setdefault(key, s["real"])
            if s["real"] - first_seen[key] >= ZOMBIE_FORGOTTEN_S:
                forgotten.add(zombie)
    result["forgotten"] = sorted(forgotten)
    if forgotten:
        why.append("ended children of the launcher left uncollected: "
                   + ", ".join(sorted(forgotten)))
    result["ok"] = not why
    return result


# ---- tiles

def tile_series(d):
    """{tile: [(fake moment, level)]}, and the moments of the samples."""
    series = collections.defaultdict(list)
    for e in d.of("tiles"):
        for tile, level in e["levels"].items():
            if not series[tile] or series[tile][-1][1] != level:
                series[tile].append((e["fake"], level))
        for tile in list(series):
            if tile not in e["levels"] and series[tile][-1][1] is not None:
                series[tile].append((e["fake"], None))
    return series


def tile_timeline(d, hours_per_char):
    """Each tile's worst level per slice of simulated hours, as one character each."""
    series = tile_series(d)
    begin, end = d.plan["begin"], d.plan["end"]
    width = int((end - begin) // (3600 * hours_per_char))
    visits = [(s["start"], s["start"] + s["max"]) for s in d.plan["segments"]]
    lines = []
    for tile in sorted(series, key=lambda t: int(t.split()[0])):
        points = series[tile]
        chars = []
        for slot in range(width):
            a = begin + slot * 3600 * hours_per_char
            b = a + 3600 * hours_per_char
            if not any(va < b and vb > a for va, vb in visits):
                chars.append("-")
                continue
            levels = [level for moment, level in points if a <= moment < b]
            before = [level for moment, level in points if moment < a]
            if before:
                levels.append(before[-1])
            levels = [level for level in levels if level is not None]
            chars.append(LEVEL_CHARS.get(max(levels), "?") if levels else " ")
        lines.append(f"{tile[:22]:22} |{''.join(chars)}|")
    return lines


# ---- the day files

def day_file_errors(folder):
    """The error-level lines of the launcher's day files, counted by key and value start."""
    counts = collections.Counter()
    logs = os.path.join(folder, "logs")
    try:
        names = sorted(os.listdir(logs))
    except OSError:
        return counts
    for name in names:
        with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = [p.strip() for p in line.split(" | ")]
                if len(parts) > 4 and parts[1] in ("ERR", "CRI", "EMG"):
                    counts[f"{parts[1]} {parts[2]}: {parts[4][:90]}"] += 1
    return counts


# ---- output

def plot(d, rows, resources, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    begin = d.plan["begin"]
    days = lambda moment: (moment - begin) / DAY
    series = tile_series(d)
    tiles = sorted(series, key=lambda t: int(t.split()[0]))
    colours = {3: "#3cb043", 4: "#9fd3f7", 5: "#ffb000", 6: "#e03c31", 7: "#8b0000",
               8: "#4b0000"}
    fig, axes = plt.subplots(3, 1, figsize=(16, 11), sharex=True,
                             gridspec_kw={"height_ratios": [3, 1.3, 1.3]})
    ax = axes[0]
    end = d.plan["end"]
    for row, tile in enumerate(tiles):
        points = series[tile] + [(end, None)]
        for (a, level), (b, _) in zip(points, points[1:]):
            if level is None or level < 3:
                continue
            ax.broken_barh([(days(a), days(b) - days(a))], (row - 0.4, 0.8),
                           color=colours.get(level, "#444444"), linewidth=0)
    ax.set_yticks(range(len(tiles)))
    ax.set_yticklabels(tiles, fontsize=7)
    ax.invert_yaxis()
    ax.set_title("Tiles (green info, light blue notice, amber warning, red error)")
    for f in d.plan["faults"]:
        for a in axes:
            a.axvline(days(f["at"]), color="#888888", linewidth=0.6, linestyle=":")
        ax.text(days(f["at"]), -0.8, f["action"], rotation=60, fontsize=6, ha="left",
                va="bottom")
    for s in d.of("launcher-start"):
        for a in axes[1:]:
            a.axvline(days(s["fake"]), color="#e03c31", linewidth=0.8)
    samples = d.of("sample")
    for run in resources["runs"]:
        xs = [days(s["fake"]) for s in run]
        axes[1].plot(xs, [s["rss_kb"] / MIB for s in run], color="#aec7e8", marker=".",
                     markersize=2, linewidth=0.6, label="resident")
        axes[1].plot(xs, [s["anon_kb"] / MIB for s in run], color="#1f77b4", marker=".",
                     markersize=3, linewidth=0.8, label="anonymous resident")
        axes[2].plot(xs, [s["threads"] for s in run], color="#2ca02c", marker=".",
                     markersize=3, linewidth=0.8, label="threads")
        axes[2].plot(xs, [s["fds"] for s in run], color="#9467bd", marker=".", markersize=3,
                     linewidth=0.8, label="descriptors")
    axes[1].set_ylabel("MiB")
    handles, labels = axes[1].get_legend_handles_labels()
    axes[1].legend(handles[:2], labels[:2], loc="upper left", fontsize=8)
    axes[2].set_ylabel("threads / fds")
    handles, labels = axes[2].get_legend_handles_labels()
    axes[2].legend(handles[:2], labels[:2], loc="upper left", fontsize=8)
    axes[2].set_xlabel(f"simulated days from {plans.local_text(begin, False)} "
                       f"({len(samples)} samples; red lines: launcher starts)")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def report(d, quick):
    out = []
    failures = []
    records = check_records(d)
    rows = check_jobs(d, records["received_records"])
    resources = check_resources(d, quick)
    p = d.plan
    run = d.run
    out.append(f"Soak run: {p['days']} simulated day(s) from "
               f"{plans.local_text(p['begin'], False)} ({p['zone']}), backup/restore planned "
               f"{p['backup_time']}, verification {p['verification_time']}; "
               f"{len(p['segments'])} segments; real time "
               f"{run.get('real_s', 0) / 60:.1f} min; launcher runs: {run.get('launches', '?')}")
    loads = [float(s["load"]) for s in d.of("sample") if "load" in s]
    if loads:
        out.append(f"Machine load (1-min average at the samples): median {median(loads):.2f}, "
                   f"max {max(loads):.2f}")
    out.append("")
    out.append("Jobs per night, expected/actual (night = noon to noon):")
    header = f"{'night':28}" + "".join(f"{JOB_TITLES[j]:>9}" for j in plans.JOBS) + "  notes"
    out.append(header)
    for row in rows:
        night = row["night"]
        cells = []
        for job in plans.JOBS:
            e, a = row["expect"][job], row["actual"][job]
            mark = "" if e == a else " X"
            cells.append(f"{e}/{a}{mark}".rjust(9))
            if e != a:
                failures.append(f"night {night['index']}: {job} expected {e}, ran {a}")
        notes = list(night["notes"])
        if row["starts"]:
            notes.append(f"{row['starts']} launcher start(s)")
        label = (f"N{night['index']} {plans.local_text(night['begin'], False)[:6]}"
                 f"→{plans.local_text(night['end'], False)[:6]}")
        out.append(f"{label:28}" + "".join(cells) + "  " + "; ".join(notes))
    out.append("")
    out.append("When they ran (simulated local time):")
    for row in rows:
        moments = []
        for job in ("verification", "zuna_stop", "backup", "zuna_start", "cleanup", "closing"):
            times = sorted(row["when"].get(job, []))
            if times:
                moments.append(f"{JOB_TITLES[job]} " + " ".join(
                    dt.datetime.fromtimestamp(t, plans.ZONE).strftime("%H:%M:%S") for t in times))
        out.append(f"  N{row['night']['index']}: " + "; ".join(moments))
    out.append("")
    out.append("Records (by their own content):")
    out.append(f"  batches sent {records['batches']} (acknowledged {records['acked_batches']}); "
               f"distinct records put on the wire {records['on_wire']}, received "
               f"{records['received']} ({records['received_with_merged']} with the merged "
               f"counts)")
    out.append(f"  lost (sent, never acknowledged) {len(records['lost'])}; received twice "
               f"{len(records['twice'])}; unreadable batches {records['unreadable']}; "
               f"store left at the end {records['pending_bytes']} bytes")
    for key in records["lost"][:5]:
        out.append(f"    lost: {key[:200]}")
    for key, times in records["twice"][:5]:
        out.append(f"    x{times}: {key[:200]}")
    if records["lost"]:
        failures.append(f"{len(records['lost'])} records lost")
    if records["twice"]:
        failures.append(f"{len(records['twice'])} records received twice")
    if records["unreadable"]:
        failures.append(f"{records['unreadable']} batches the log server could not read")
    for name, runs, sent in records["job_records"]:
        out.append(f"  {name}: {runs} run(s) of the tool, {sent} record(s) of them received")
        if sent < runs:
            failures.append(f"{runs - sent} {name} record(s) never reached the log servers")
    out.append(f"  system passes (questions to the service manager) {records['passes']}, "
               f"status records of their reports received {records['pass_statuses']}; passes "
               f"cut by a stop of the launcher {records['passes_cut']}; passes whose record "
               f"never arrived {len(records['passes_unreported'])}")
    for moment in records["passes_unreported"][:8]:
        out.append(f"    pass of {plans.local_text(moment)}: no status record")
    if records["passes_merged"]:
        out.append(f"  passes whose status was merged into an earlier report's identical record "
                   f"(the count kept, its date lost): {len(records['passes_merged'])}, at "
                   + ", ".join(plans.local_text(m) for m in records["passes_merged"][:6]))
    if records["passes_unreported"]:
        failures.append(f"{len(records['passes_unreported'])} system reports whose record never "
                        "reached the log servers")
    out.append(f"  minute reports received {records['minutes']}; gaps over {MINUTE_GAP_S} s "
               f"while the launcher ran: {len(records['minute_gaps'])}")
    for moment, gap in records["minute_gaps"][:8]:
        out.append(f"    {plans.local_text(moment)}: {gap:.0f} s")
    if records["minute_gaps"]:
        failures.append(f"{len(records['minute_gaps'])} gaps in the minute reports")
    out.append("")
    out.append("Resources of the launcher (sampled at each segment's end, each simulated hour):")
    out.append(f"  {'day':4}{'run':>4}{'samples':>8}{'RSS MiB min/med/max':>24}"
               f"{'anon MiB':>10}{'threads':>10}{'fds':>8}{'children':>9}{'zombies':>8}"
               f"{'cpu s':>8}")
    begin = p["begin"]
    samples = d.of("sample")
    for day in range(p["days"] + 1):
        chunk = [s for s in samples if begin + day * DAY <= s["fake"] < begin + (day + 1) * DAY]
        for run_number in sorted({s["run"] for s in chunk}):
            part = [s for s in chunk if s["run"] == run_number]
            rss = [s["rss_kb"] / MIB for s in part]
            cpu = (part[-1]["cpu_ticks"] - part[0]["cpu_ticks"]) / os.sysconf("SC_CLK_TCK")
            out.append(f"  {day + 1:<4}{run_number:>4}{len(part):>8}"
                       f"{min(rss):>10.1f}/{median(rss):.1f}/{max(rss):.1f}".ljust(40)
                       + f"{median([s['anon_kb'] / MIB for s in part]):>10.1f}"
                       f"{min(s['threads'] for s in part):>5}-{max(s['threads'] for s in part):<4}"
                       f"{min(s['fds'] for s in part):>4}-{max(s['fds'] for s in part):<3}"
                       f"{max(s['children'] for s in part):>9}{max(s['zombies'] for s in part):>8}"
                       f"{cpu:>8.1f}")
    slope = resources.get("slope_mib_day")
    longest = resources.get("longest") or []
    if longest:
        out.append(f"  longest run: from {plans.local_text(longest[0]['fake'], False)} to "
                   f"{plans.local_text(longest[-1]['fake'], False)}, {len(longest)} samples; "
                   + (f"anonymous resident memory grew {resources['growth_mib']:.2f} MiB; "
                      if resources.get("growth_mib") is not None else "")
                   + "slope " + ("after its first day" if not quick else "after its first hours")
                   + ": anonymous resident memory "
                   + (f"{slope:+.3f} MiB/day" if slope is not None else "unknown")
                   + (f" (whole resident size {resources['rss_slope_mib_day']:+.3f} MiB/day)"
                      if resources.get("rss_slope_mib_day") is not None else ""))
        for name in ("threads", "fds"):
            if name in resources:
                low, high, end = resources[name]
                out.append(f"  {name}: first day {low}..{high}, at the end (median of the last "
                           f"6 h) {end:g}")
    failures += resources["why"]
    out.append("")
    hours = 2 if p["days"] > 2 else 1
    out.append(f"Tiles, worst level per {hours} simulated hour(s) ('.' info, n notice, "
               "W warning, E error, C critical, - not visited, blank hidden):")
    out.extend("  " + line for line in tile_timeline(d, hours))
    out.append("")
    out.append("Faults:")
    for f in p["faults"]:
        out.append(f"  {plans.local_text(f['at'])}  {f['action']}")
    for e in d.events:
        if e["kind"] in ("launcher-end", "launcher-died", "launcher-kill-mid-pass",
                         "disk-free-bytes", "zuna-killed"):
            detail = {k: v for k, v in e.items() if k not in ("real", "fake", "kind")}
            out.append(f"  {plans.local_text(e['fake'])}  {e['kind']} {detail}")
    errors = day_file_errors(d.folder)
    if errors:
        out.append("")
        out.append("Error lines of the day files (by key and value):")
        for text, number in errors.most_common(15):
            out.append(f"  {number:5}  {text}")
    for failure in run.get("failures", []):
        failures.append("driver: " + failure)
    for failure in run.get("log_server_errors", []):
        out.append(f"  log server: {failure}")
    out.append("")
    if failures:
        out.append("FAILED:")
        out.extend("  - " + f for f in failures)
    else:
        out.append("PASSED: every job once, no record lost or twice, resources flat")
    return out, failures, rows, resources


def main(argv):
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("data", nargs="?")
    parser.add_argument("--plot")
    parser.add_argument("--table")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args(argv)
    if args.self_test:
        import check_selftest
        return check_selftest.run()
    d = Data(args.data)
    lines, failures, rows, resources = report(d, args.quick or d.plan.get("quick"))
    text = "\n".join(lines)
    print(text)
    if args.table:
        with open(args.table, "w", encoding="utf-8") as out:
            out.write(text + "\n")
    if args.plot:
        try:
            plot(d, rows, resources, args.plot)
            print(f"plot: {args.plot}")
        except ImportError as failure:
            print(f"no plot ({failure}): install python3-matplotlib (scripts/install-deps.sh)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
