#!/usr/bin/env python3
"""A soak run of the launcher: the real program (build/src/launcher-zuna) supervising a store
like the demo's through simulated days and nights, with faults between them, then the checker's
table (check.py).

    soak.py [--days N] [--quick] [--build DIR] [--out DIR] [--keep]

--days 7 is the week (about two and a half hours); --days 1 --quick is the suite's day (about
four minutes). The run is private: a new folder /tmp/zuna-soak-XXXXXX (removed at the end unless
--keep), its own Firebird server, bus and systemd manager (scripts/test-services.sh), its own
log servers (peers.py) and central server (demo/central_server.py), all inside a PID and mount
namespace of its own: the launcher sees the store's processes only (not the product's tools
that other tests run on the machine), the archive disk (a small ext4 image, nearly filled for a
day) is mounted where only the run sees it, and whatever the run started ends with it. The
launcher's wall clock is moved by libfaketime from an offset file the driver rewrites (plan.py
says when); its timers run on real time. What the run saw goes to the output folder (--out,
default ./soak-<days>d), with the table (table.txt) and the plot (soak.png).

Runs as root (namespaces, the loop mount, the Firebird server's account).
"""
import argparse
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import check  # noqa: E402
import peers  # noqa: E402
import plan as plans  # noqa: E402
import store  # noqa: E402

FAKETIME = "/usr/lib/{}/faketime/libfaketimeMT.so.1"
INSIDE = "ZUNA_SOAK_INSIDE"
TERM_BOUND_S = 30
DISK_MIB = 64
DISK_LEFT_BYTES = 256 * 1024
PASS_THREAD_PREFIX = "zuna::"


def now_real():
    return time.time()


class FakeClock:
    """The launcher's wall clock: an offset from the real one, in the file libfaketime reads
    (FAKETIME_TIMESTAMP_FILE, read again at most once a second)."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def set(self, moment):
        # Rounded up: from the moment it is written, the launcher's clock is at least there.
        self.offset = math.ceil(moment - time.time())
        temporary = self.path + ".new"
        with open(temporary, "w", encoding="ascii") as out:
            out.write("%+d\n" % self.offset)
        os.replace(temporary, self.path)

    def now(self):
        return time.time() + self.offset


class Journal:
    """A JSON line per record of what the driver saw and did."""

    def __init__(self, path, clock):
        self.path = path
        self.clock = clock

    def write(self, kind, **fields):
        entry = {"real": round(now_real(), 3), "fake": round(self.clock.now(), 3), "kind": kind}
        entry.update(fields)
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry, ensure_ascii=False) + "\n")


def say(text):
    print(time.strftime("%H:%M:%S ") + text, flush=True)


def multiarch():
    return subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                          text=True, check=True).stdout.strip()


def free_port(taken):
    import socket
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port not in taken:
            taken.add(port)
            return port


def proc_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def kb(text):
    return int(text.split()[0]) if text else 0


class Run:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.plan = plans.build(args.days, args.quick, args.scenario)
        self.top = tempfile.mkdtemp(prefix="zuna-soak-", dir="/tmp")
        # The Firebird server's account passes through to the store database.
        os.chmod(self.top, 0o711)
        self.data = self.path("data")
        os.makedirs(self.data)
        self.clock = FakeClock(self.path("clock"))
        self.journal = Journal(os.path.join(self.data, "events.jsonl"), self.clock)
        self.services = self.path("services")
        self.ports = set()
        self.launcher = None
        self.launcher_out = None
        self.launches = 0
        # When the launcher ended by itself, lately.
        self.deaths = []
        self.log_servers = []
        self.central = None
        self.monitor = None
        self.activity = None
        self.disk_mounted = False
        self.services_started = False
        self.calls_seen = {}
        # The tools' runs seen so far: (name, simulated moment).
        self.calls = []
        self.metrics_mtime = None
        self.last_levels = None
        self.failures = []

    def path(self, *parts):
        return os.path.join(self.top, *parts)

    def record(self, kind, **fields):
        self.journal.write(kind, **fields)

    # ---- set-up

    def start_services(self):
        env = dict(os.environ, ZUNA_TEST_RUN=self.services)
        say("starting the run's Firebird server, bus and systemd manager")
        self.services_started = True
        subprocess.run(["bash", os.path.join(ROOT, "scripts/test-services.sh"), "start"],
                       env=env, check=True, timeout=300, stdin=subprocess.DEVNULL)
        self.fb_port = open(os.path.join(self.services, "firebird.port")).read().strip()
        self.ports.add(int(self.fb_port))
        self.systemd_runtime = os.path.join(self.services, "systemd/runtime")
        self.bus = open(os.path.join(self.services, "systemd/bus.address")).read().strip()

    def systemctl(self, *words, check_result=True):
        return subprocess.run(["systemctl", "--user", "--no-pager", *words],
                              env=dict(os.environ, XDG_RUNTIME_DIR=self.systemd_runtime),
                              capture_output=True, text=True, timeout=60, check=check_result)

    def make_disk(self):
        """The archive disk: a small ext4 file system on a loop device, mounted in the run's
        own mount namespace only."""
        image, mount = self.path("disk.img"), self.path("disk")
        os.makedirs(mount)
        with open(image, "wb") as out:
            out.truncate(DISK_MIB * 1024 * 1024)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", image], check=True, timeout=60)
        subprocess.run(["mount", "-o", "loop", image, mount], check=True, timeout=60)
        self.disk_mounted = True
        for folder in ("archives", "stockage"):
            os.makedirs(os.path.join(mount, folder))
            os.chmod(os.path.join(mount, folder), 0o777)

    def make_store(self):
        p = self.plan
        standin = os.path.join(self.build, "tests/zuna-standin")
        tools = p["tool_ms"]
        for folder in ("vostrel/bases", "vostrel/bin", "zuna/logs", "launcher/logs",
                       "launcher/xdg", "samba/usershares", "metrics", "runtime"):
            os.makedirs(self.path(folder))
        for folder in ("vostrel", "vostrel/bases"):
            os.chmod(self.path(folder), 0o755)
        os.chmod(self.path("runtime"), 0o700)
        os.chmod(self.path("samba/usershares"), 0o1770)
        self.db_path = self.path("vostrel/bases/store.fdb")
        store.load_database(ROOT, self.services, self.db_path, self.top, p["begin"])
        with open(self.path("vostrel/vostrel.ini"), "w", encoding="ascii") as out:
            out.write(f"[VOSTREL]\nMagasin=MAG042\nBase0={self.db_path}\n")
        self.tools = {
            "Kapstel.exe": self.path("vostrel/Kapstel.exe"),
            "quildane.exe": self.path("vostrel/quildane.exe"),
            "NettoieVostrel.exe": self.path("launcher/NettoieVostrel.exe"),
            "Sollevant.exe": self.path("launcher/Sollevant.exe"),
            "dravebatch.exe": self.path("launcher/dravebatch.exe"),
        }
        for name, tool in self.tools.items():
            store.install_standin(standin, tool, tools[name])
        for name, _, _ in store.SERVICES:
            store.install_standin(standin, self.path("vostrel/bin", name), 10 * 86400 * 1000)
        # The replication engine's folder, its Java a stand-in that runs until it is stopped.
        zuna = self.path("zuna")
        for part in ("conf", "engines"):
            shutil.copytree(os.path.join(ROOT, "tests/fixtures/zuna", part),
                            os.path.join(zuna, part))
        self.java = self.path("zuna/jre/bin/java")
        os.makedirs(os.path.dirname(self.java))
        os.makedirs(self.path("zuna/lib"))
        store.install_standin(standin, self.java, 10 * 86400 * 1000)
        conf = os.path.join(zuna, "conf/sym_service.conf")
        text = open(conf, encoding="utf-8").read()
        text = "\n".join(f"wrapper.java.command={self.java}"
                         if line.startswith("wrapper.java.command=") else line
                         for line in text.splitlines()) + "\n"
        open(conf, "w", encoding="utf-8").write(text)
        for engine in os.listdir(os.path.join(zuna, "engines")):
            path = os.path.join(zuna, "engines", engine)
            lines = open(path, encoding="utf-8").read().splitlines()
            lines = [f"db.url=jdbc:firebirdsql://127.0.0.1:{self.fb_port}/{self.db_path}"
                     if line.startswith("db.url=") else line for line in lines]
            open(path, "w", encoding="utf-8").write("\n".join(lines) + "\n")
        self.engine_log = self.path("zuna/logs/symmetric.log")
        open(self.engine_log, "w").close()
        # The services, as units of the run's systemd manager.
        systemd = os.path.join(self.services, "systemd")
        self.refusals = os.path.join(systemd, "ZUNA.service.refusals")
        started = store.write_units(ROOT, os.path.join(systemd, "units"),
                                    os.path.join(systemd, "config/systemd/user/"
                                                 "default.target.wants"),
                                    zuna, self.java, self.path("vostrel/bin"), self.refusals)
        self.systemctl("daemon-reload")
        self.systemctl("start", *started)

    def keep_days(self):
        """Days of log files kept: the kernel dates the files on the real clock, which the
        simulated one may be far ahead of; the files would look that much older to the launcher
        and be deleted at once. A week's files and the distance between the clocks are kept."""
        ahead = (self.plan["begin"] - time.time()) / 86400
        return max(7, math.ceil(ahead) + self.args.days + 7)

    def make_launcher(self):
        folder = self.path("launcher")
        self.exe = os.path.join(folder, "launcher-zuna")
        shutil.copy(os.path.join(self.build, "src/launcher-zuna"), self.exe)
        self.log_ports = [free_port(self.ports), free_port(self.ports)]
        self.central_port = free_port(self.ports)
        settings = f"""[LauncherZUNA]
tmDB=10
tmLOG=10
tmWMI=10
InstallDirs={self.path('vostrel')}

[Database]
Server=127.0.0.1
Port={self.fb_port}
User=VOSTREL

[Central]
URL=http://127.0.0.1:{self.central_port}

[Shares]
SmbConf={self.path('samba/smb.conf')}

[Log]
nbServers=2
serverName_1=soak-a
serverHost_1=127.0.0.1
serverPort_1={self.log_ports[0]}
serverName_2=soak-b
serverHost_2=127.0.0.1
serverPort_2={self.log_ports[1]}

logKeepDays={self.keep_days()}

[Metrics]
TextfileDir={self.path('metrics')}
"""
        ini = os.path.join(folder, "launcher-zuna.ini")
        with open(ini, "w", encoding="utf-8") as out:
            out.write(settings)
        os.chmod(ini, 0o600)
        with open(os.path.join(folder, "registry.ini"), "w", encoding="utf-8") as out:
            out.write(f"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0={self.db_path}\n")
        with open(self.path("samba/smb.conf"), "w", encoding="utf-8") as out:
            out.write(f"[global]\nusershare path = {self.path('samba/usershares')}\n"
                      "usershare max shares = 10\nusershare allow guests = no\n"
                      "usershare owner only = no\n")
        self.launcher_env = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": folder, "LANG": "C.UTF-8", "TZ": plans.ZONE_NAME,
            "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": self.path("runtime"),
            "VOSTREL_REGISTRY": os.path.join(folder, "registry.ini"),
            "XDG_CONFIG_DIRS": os.path.join(folder, "xdg"),
            "DBUS_SYSTEM_BUS_ADDRESS": self.bus,
            "LD_PRELOAD": FAKETIME.format(multiarch()),
            "FAKETIME_TIMESTAMP_FILE": self.clock.path,
            "FAKETIME_CACHE_DURATION": "1",
            "FAKETIME_DONT_FAKE_MONOTONIC": "1",
            "FAKETIME_DONT_RESET": "1",
        }
        if not os.path.exists(self.launcher_env["LD_PRELOAD"]):
            raise RuntimeError(f"libfaketime is missing ({self.launcher_env['LD_PRELOAD']}): "
                               "install the package faketime (scripts/install-deps.sh)")

    def start_peers(self):
        journal = peers.Journal(os.path.join(self.data, "batches.jsonl"))
        for name, port in zip(("a", "b"), self.log_ports):
            server = peers.LogServer(name, port, journal)
            server.start()
            self.log_servers.append(server)
        self.central = subprocess.Popen(
            [sys.executable, "-u", os.path.join(ROOT, "demo/central_server.py"),
             str(self.central_port), "24.3.0.112"],
            stdout=open(os.path.join(self.data, "central-server.out"), "w"),
            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        # What the launcher asks the service manager (its starts and stops of the services).
        self.monitor = subprocess.Popen(
            ["dbus-monitor", "--address", self.bus,
             "type='method_call',interface='org.freedesktop.systemd1.Manager'"],
            stdout=open(os.path.join(self.data, "systemd-requests.txt"), "w"),
            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    # ---- the launcher

    def start_launcher(self):
        self.launches += 1
        out = os.path.join(self.data, f"launcher-{self.launches}.out")
        self.launcher = subprocess.Popen([self.exe], cwd=os.path.dirname(self.exe),
                                         env=self.launcher_env, stdin=subprocess.DEVNULL,
                                         stdout=open(out, "w"), stderr=subprocess.STDOUT,
                                         start_new_session=True)
        self.record("launcher-start", pid=self.launcher.pid, run=self.launches)
        say(f"launcher started (process {self.launcher.pid})")

    def end_launcher(self, how):
        """Stops the launcher: SIGTERM (bounded, then SIGKILL) or SIGKILL."""
        process = self.launcher
        if process is None:
            return
        started = time.monotonic()
        if how == "term":
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(TERM_BOUND_S)
            except subprocess.TimeoutExpired:
                self.failures.append(f"the launcher did not stop within {TERM_BOUND_S} s of "
                                     "SIGTERM")
                process.kill()
                process.wait()
        else:
            process.kill()
            process.wait()
        self.record("launcher-end", pid=process.pid, how=how, code=process.returncode,
                    seconds=round(time.monotonic() - started, 3))
        say(f"launcher {process.pid} ended ({how}, status {process.returncode}, "
            f"{time.monotonic() - started:.1f} s)")
        self.launcher = None

    def threads(self):
        """The launcher's threads: {thread id: name}."""
        out = {}
        try:
            for task in os.listdir(f"/proc/{self.launcher.pid}/task"):
                try:
                    out[task] = open(f"/proc/{self.launcher.pid}/task/{task}/comm").read().strip()
                except OSError:
                    pass
        except OSError:
            pass
        return out

    def kill_mid_pass(self, bound_s=60):
        """SIGKILL while a pass runs: a thread of one of the launcher's pass classes (named
        after its class, "zuna::TThreadDB"...) that was not there a moment before; the threads
        that live on (one the database client starts from the first database pass inherits
        its name) are not passes."""
        lasting = set(self.threads())
        deadline = time.monotonic() + bound_s
        while time.monotonic() < deadline:
            passes = {tid: name for tid, name in self.threads().items()
                      if name.startswith(PASS_THREAD_PREFIX) and tid not in lasting}
            if passes:
                self.record("launcher-kill-mid-pass", threads=sorted(passes.values()))
                self.end_launcher("kill")
                return
            time.sleep(0.005)
        self.failures.append("no pass was seen running within a minute: killed anyway")
        self.end_launcher("kill")

    # ---- faults

    def firebird_pid(self):
        try:
            return int(open(os.path.join(self.services, "firebird.pid")).read().strip())
        except (OSError, ValueError):
            return None

    def start_firebird(self):
        fbhome = os.path.join(self.services, "firebird")
        log = open(os.path.join(fbhome, "server.log"), "a")
        server = subprocess.Popen(
            ["setsid", "env", f"FIREBIRD={fbhome}", f"FIREBIRD_LOCK={fbhome}/lock",
             f"FIREBIRD_TMP={fbhome}/tmp", "setpriv", "--reuid=firebird", "--regid=firebird",
             "--init-groups", "/usr/sbin/firebird"],
            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        with open(os.path.join(self.services, "firebird.pid"), "w") as out:
            out.write(f"{server.pid}\n")
        self.firebird = server
        import socket
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", int(self.fb_port))) == 0:
                    return True
            time.sleep(0.2)
        self.failures.append("the Firebird server did not listen again within 30 s")
        return False

    def apply(self, action):
        say(f"fault: {action}")
        self.record("fault", action=action)
        if action in ("log-down", "log-up", "log-hang"):
            modes = {"log-down": ("down", "down"), "log-up": ("up", "up"),
                     "log-hang": ("hang", "down")}[action]
            for server, mode in zip(self.log_servers, modes):
                server.set_mode(mode)
        elif action == "launcher-term":
            self.end_launcher("term")
            time.sleep(2)
            self.start_launcher()
        elif action == "launcher-kill":
            self.kill_mid_pass()
            time.sleep(2)
            self.start_launcher()
        elif action in ("tool-fail", "tool-ok", "tool-missing"):
            tool = self.tools["Kapstel.exe"]
            away = tool + ".away"
            if action == "tool-missing":
                os.rename(tool, away)
            elif os.path.exists(away):
                os.rename(away, tool)
            code = 3 if action == "tool-fail" else 0
            store.set_behaviour(tool, self.plan["tool_ms"]["Kapstel.exe"], code)
            self.activity.backup_result = 0 if code else 1
        elif action == "zuna-crash":
            main = self.systemctl("show", "--property=MainPID", "--value",
                                  "ZUNA.service").stdout.strip()
            if main and main != "0":
                os.kill(int(main), signal.SIGKILL)
                self.record("zuna-killed", pid=int(main))
            else:
                self.failures.append("the replication service had no process to crash")
        elif action == "zuna-refuse-start":
            with open(self.refusals, "w") as out:
                out.write("1\n")
        elif action == "firebird-stop":
            self.activity.database_up = False
            pid = self.firebird_pid()
            if pid:
                os.kill(pid, signal.SIGTERM)
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}"):
                    if open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
                    time.sleep(0.1)
        elif action == "firebird-start":
            self.start_firebird()
            self.activity.database_up = True
        elif action == "firebird-freeze":
            self.activity.database_up = False
            os.kill(self.firebird_pid(), signal.SIGSTOP)
        elif action == "firebird-thaw":
            os.kill(self.firebird_pid(), signal.SIGCONT)
            self.activity.database_up = True
        elif action == "disk-fill":
            stat = os.statvfs(self.path("disk"))
            size = stat.f_bavail * stat.f_frsize - DISK_LEFT_BYTES
            with open(self.path("disk/stockage/filler"), "wb") as out:
                os.posix_fallocate(out.fileno(), 0, size)
            stat = os.statvfs(self.path("disk"))
            self.record("disk-free-bytes", bytes=stat.f_bavail * stat.f_frsize)
        elif action == "disk-free":
            os.remove(self.path("disk/stockage/filler"))
        else:
            raise ValueError(action)

    # ---- watching

    def watch_calls(self):
        for name, tool in self.tools.items():
            try:
                with open(tool + ".calls", encoding="utf-8", errors="replace") as calls:
                    lines = calls.read().splitlines()
            except OSError:
                continue
            seen = self.calls_seen.get(name, 0)
            for line in lines[seen:]:
                self.record("call", tool=name, args=line.split("\t")[1:])
                self.calls.append((name, self.clock.now()))
            self.calls_seen[name] = len(lines)

    def calls_since(self, name, moment):
        return sum(1 for tool, fake in self.calls if tool == name and fake >= moment)

    def watch_tiles(self):
        path = self.path("metrics/launcher_zuna.prom")
        try:
            mtime = os.stat(path).st_mtime_ns
        except OSError:
            return
        if mtime == self.metrics_mtime:
            return
        self.metrics_mtime = mtime
        levels = check.tile_levels(open(path, encoding="utf-8").read())
        if levels != self.last_levels:
            self.last_levels = levels
            self.record("tiles", levels=levels)

    def sample(self):
        """The launcher's resident memory, threads, descriptors and children; the smallest of
        a few looks, so that a pass in flight does not count."""
        if self.launcher is None:
            return
        pid = self.launcher.pid
        looks = []
        try:
            for _ in range(5):
                status = proc_status(pid)
                looks.append((kb(status.get("VmRSS")), kb(status.get("RssAnon")),
                              int(status.get("Threads", "0")), len(os.listdir(f"/proc/{pid}/fd"))))
                time.sleep(0.1)
            stat = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        except OSError:
            return
        children = []
        zombies = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                text = open(f"/proc/{entry}/stat").read()
            except OSError:
                continue
            name = text[text.find("(") + 1:text.rfind(")")]
            fields = text.rsplit(")", 1)[1].split()
            if fields[1] == str(pid):
                children.append(f"{entry} {name}")
                if fields[0] == "Z":
                    zombies.append(f"{entry} {name}")
        self.record("sample", pid=pid, run=self.launches, rss_kb=min(l[0] for l in looks),
                    anon_kb=min(l[1] for l in looks), threads=min(l[2] for l in looks),
                    fds=min(l[3] for l in looks), children=len(children),
                    zombies=len(zombies), child_names=children, zombie_names=zombies,
                    cpu_ticks=int(stat[11]) + int(stat[12]),
                    load=open("/proc/loadavg").read().split()[0],
                    logs=sorted(os.listdir(self.path("launcher/logs"))))

    def condition_met(self, name, night):
        if night is None:
            return True
        if name == "verification":
            tool = "quildane.exe"
            expected = 2
        elif name == "cleanup":
            if night["expect"]["cleanup"] == 0:
                return True
            tool, expected = "NettoieVostrel.exe", 1
        else:
            raise ValueError(name)
        return (self.calls_since(tool, night["begin"]) >= expected
                and not store.running_program(self.tools[tool]))

    def keep_launcher_running(self):
        if self.launcher is not None and self.launcher.poll() is not None:
            code = self.launcher.returncode
            now = time.monotonic()
            self.deaths = [t for t in self.deaths if now - t < 60] + [now]
            if len(self.deaths) >= 3:
                raise RuntimeError(f"the launcher ended by itself three times within a minute "
                                   f"(last status {code}): see data/launcher-*.out")
            self.record("launcher-died", pid=self.launcher.pid, code=code)
            self.failures.append(f"the launcher {self.launcher.pid} ended by itself "
                                 f"(status {code}) at {plans.local_text(self.clock.now())}")
            say(f"the launcher ended by itself with status {code}: started again")
            self.launcher = None
            self.start_launcher()

    # ---- the run

    def run_segments(self):
        p = self.plan
        faults = sorted(p["faults"], key=lambda f: f["at"])
        nights = p["nights"]
        for index, seg in enumerate(p["segments"]):
            due = [f for f in faults if f["at"] <= seg["start"] + 1]
            faults = faults[len(due):]
            now_faults = [f for f in due if not f.get("delay")]
            later = sorted((f for f in due if f.get("delay")), key=lambda f: f["delay"])
            self.activity.catch_up(seg["start"])
            self.clock.set(seg["start"])
            real_start = time.monotonic()
            self.record("segment", index=index, labels=seg["labels"], start=seg["start"],
                        offset=self.clock.offset)
            for f in now_faults:
                self.apply(f["action"])
            if self.launcher is None:
                self.start_launcher()
            night = next((n for n in nights if n["begin"] <= seg["start"] < n["end"]), None)
            met_at = None
            while True:
                elapsed = time.monotonic() - real_start
                while later and elapsed >= later[0]["delay"]:
                    self.apply(later.pop(0)["action"])
                self.keep_launcher_running()
                self.watch_calls()
                self.watch_tiles()
                if elapsed >= seg["max"]:
                    break
                if met_at is None and all(self.condition_met(c, night) for c in seg["until"]):
                    met_at = elapsed
                if elapsed >= seg["min"] and met_at is not None and \
                        elapsed >= met_at + (seg["after"] if seg["until"] else 0):
                    break
                time.sleep(0.25)
            for f in later:
                self.apply(f["action"])
            self.sample()
            if index % 10 == 0 or seg["until"]:
                say(f"segment {index + 1}/{len(p['segments'])} {plans.local_text(seg['start'])} "
                    f"{'+'.join(seg['labels'])}: {time.monotonic() - real_start:.0f} s")

    def finish(self):
        """The last minutes: the log servers up, then the launcher stopped as at a server's
        shutdown; what it still holds waits in its store."""
        for server in self.log_servers:
            server.set_mode("up")
        deadline = time.monotonic() + (20 if self.args.quick else 60)
        while time.monotonic() < deadline:
            self.keep_launcher_running()
            self.watch_calls()
            self.watch_tiles()
            time.sleep(0.25)
        self.sample()
        self.end_launcher("term")
        time.sleep(1)
        self.watch_calls()
        pending = self.path("launcher/launcher-zuna.log.tmp")
        self.record("end", pending_bytes=os.path.getsize(pending) if os.path.exists(pending)
                    else 0)

    def collect(self, out):
        os.makedirs(out, exist_ok=True)
        target = os.path.join(out, "data")
        if os.path.exists(target):
            shutil.rmtree(target)
        shutil.copytree(self.data, target)
        launcher = self.path("launcher")
        shutil.copytree(os.path.join(launcher, "logs"), os.path.join(target, "logs"))
        for name in os.listdir(launcher):
            if name.endswith((".calls", ".ini", ".out")) or name.startswith("launcher-zuna.log"):
                shutil.copy(os.path.join(launcher, name), target)
        for name in os.listdir(self.path("vostrel")):
            if name.endswith(".calls"):
                shutil.copy(self.path("vostrel", name), target)
        with open(os.path.join(target, "plan.json"), "w", encoding="utf-8") as f:
            json.dump(self.plan, f, indent=1)
        with open(os.path.join(target, "run.json"), "w", encoding="utf-8") as f:
            json.dump({"failures": self.failures, "real_s": round(time.time() - self.began, 1),
                       "launches": self.launches, "build": self.build,
                       "log_server_errors": [e for s in self.log_servers for e in s.errors]},
                      f, indent=1)
        return target

    def stop_all(self):
        if self.launcher is not None:
            self.end_launcher("term")
        if self.activity is not None:
            self.activity.stop()
        for server in self.log_servers:
            server.stop()
        for process in (self.central, self.monitor):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait(10)
        pid = self.firebird_pid()
        if pid and os.path.exists(f"/proc/{pid}"):
            os.kill(pid, signal.SIGCONT)
        if self.services_started:
            subprocess.run(["bash", os.path.join(ROOT, "scripts/test-services.sh"), "stop"],
                           env=dict(os.environ, ZUNA_TEST_RUN=self.services), timeout=300,
                           stdin=subprocess.DEVNULL)
        if self.disk_mounted:
            subprocess.run(["umount", self.path("disk")], timeout=60)

    def main(self):
        self.began = time.time()
        out = os.path.abspath(self.args.out or f"soak-{self.args.days}d")
        say(f"soak run of {self.args.days} simulated day(s) in {self.top}, results in {out}")
        lowest, highest = plans.real_seconds(self.plan)
        say(f"{len(self.plan['segments'])} segments, {lowest / 60:.0f} to {highest / 60:.0f} "
            "minutes of real time")
        status = 1
        try:
            self.start_services()
            self.make_disk()
            self.make_store()
            self.make_launcher()
            self.start_peers()
            self.clock.set(self.plan["begin"])
            self.activity = store.StoreActivity(self.clock, store.Database(self.fb_port,
                                                                           self.db_path),
                                                self.systemd_runtime, self.engine_log,
                                                self.tools["Kapstel.exe"],
                                                lambda kind, **f: self.record(kind, **f))
            self.activity.start()
            self.run_segments()
            self.finish()
        except BaseException as failure:
            self.failures.append(f"the run broke off: {failure!r}")
            say(f"the run broke off: {failure!r}")
        finally:
            # Once stopping, a second stop asked must not cut the stop short.
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            try:
                self.stop_all()
            finally:
                target = self.collect(out)
                say(f"real time {(time.time() - self.began) / 60:.1f} minutes")
                status = check.main([target, "--plot", os.path.join(out, "soak.png"),
                                     "--table", os.path.join(out, "table.txt")]
                                    + (["--quick"] if self.args.quick else []))
                if self.failures:
                    status = 1
                if self.args.keep:
                    say(f"run folder kept: {self.top}")
                else:
                    shutil.rmtree(self.top, ignore_errors=True)
        return status


def reaper(argv):
    """The namespace's first process: runs the driver and collects every process that ends in
    the namespace (tools whose launcher was killed are left to it), until the driver ends."""
    driver = os.fork()
    if driver == 0:
        os.execv(sys.executable, [sys.executable, os.path.abspath(__file__), *argv])
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda number, _: os.kill(driver, number))
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            return 1
        except InterruptedError:
            continue
        if pid == driver:
            return os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--days", type=int, default=7)
    parser.add_argument("--quick", action="store_true",
                        help="short quiet hours, every other hour (the suite's day)")
    parser.add_argument("--scenario", choices=sorted(plans.SCENARIOS),
                        help="a day that shows one fault (with --days 1 --quick)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--out")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--reaper", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    argv = [a for a in sys.argv[1:] if a != "--reaper"]
    if os.environ.get(INSIDE) != "1":
        if os.geteuid() != 0:
            print("the soak run needs root (namespaces, a loop mount, the Firebird account)",
                  file=sys.stderr)
            return 2
        for program in ("src/launcher-zuna", "tests/zuna-standin"):
            if not os.access(os.path.join(args.build, program), os.X_OK):
                print(f"missing {args.build}/{program}: build it first (scripts/build.sh "
                      "launcher-zuna zuna-standin)", file=sys.stderr)
                return 2
        env = dict(os.environ, **{INSIDE: "1"})
        # Should this process's unshare end, the namespace's first process is told to stop
        # (and with it everything the run started).
        inside = subprocess.Popen(["unshare", "--pid", "--fork", "--kill-child=SIGTERM",
                                   "--mount", "--mount-proc", "--propagation", "private",
                                   sys.executable, os.path.abspath(__file__), "--reaper", *argv],
                                  env=env)

        # unshare does not pass a stop on: it goes to the namespace's first process.
        def forward(number, _):
            try:
                with open(f"/proc/{inside.pid}/task/{inside.pid}/children") as children:
                    for child in children.read().split():
                        os.kill(int(child), signal.SIGTERM)
            except OSError:
                pass

        signal.signal(signal.SIGTERM, forward)
        signal.signal(signal.SIGINT, forward)
        return inside.wait()
    if args.reaper:
        return reaper(argv)

    # A stop asked from outside ends the run as an error would: what it started is stopped.
    def interrupt(number, _):
        raise KeyboardInterrupt(f"signal {number}")

    signal.signal(signal.SIGTERM, interrupt)
    return Run(args).main()


if __name__ == "__main__":
    sys.exit(main())
