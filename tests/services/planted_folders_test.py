#!/usr/bin/env python3
"""The root scripts trust no folder that another account could have made or filled first: a
test run folder or a demo folder made by another account is refused before anything in it is
read, written or stopped; in a folder of root's own, a lock or pid file that is a link is never
followed, and a cgroup path read from a file is used only when it is the cgroup of that folder's
own manager. Each planted file aims at a victim of the test's own (a file, a bus daemon, a
process in a cgroup), which must come out untouched.

    planted_folders_test.py SOURCE_DIR
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from second_run_test import STEP_WAIT_S, services


def cgroup2_root():
    for root in ("/sys/fs/cgroup", "/sys/fs/cgroup/unified"):
        if os.path.isfile(os.path.join(root, "cgroup.controllers")):
            return root
    return None


def own_cgroup():
    with open("/proc/self/cgroup", encoding="ascii") as lines:
        for line in lines:
            if line.startswith("0::"):
                return line[3:].strip()
    return None


def main():
    source = sys.argv[1]
    failures = []

    def check(condition, text):
        if not condition:
            failures.append(text)

    if os.geteuid() != 0:
        print("FAILED: the tests run as root")
        return 1
    nobody = pwd.getpwnam("nobody").pw_uid
    base = tempfile.mkdtemp(prefix="zuna-planted-", dir="/tmp")
    os.chmod(base, 0o755)
    victims = []
    victim_cgroup = None
    try:
        victim_file = os.path.join(base, "victim.txt")
        with open(victim_file, "w", encoding="utf-8") as out:
            out.write("victim\n")

        # A bus daemon of the test's own, which a planted dbus.pid names.
        bus_conf = os.path.join(base, "bus.conf")
        with open(os.path.join(source, "tests", "doubles", "test-bus.conf"),
                  encoding="utf-8") as template:
            conf = template.read().replace("@LISTEN@",
                                           f"unix:path={base}/victim_bus_socket")
        with open(bus_conf, "w", encoding="utf-8") as out:
            out.write(conf)
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={bus_conf}", "--nofork"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        victims.append(bus)

        # A cgroup named as a manager's, of another folder, with a process in it.
        root, own = cgroup2_root(), own_cgroup()
        if root is None or own is None:
            print("FAILED: no cgroup v2 hierarchy to make the victim cgroup in")
            return 1
        victim_cgroup = f"{root}{own.rstrip('/')}/zuna-systemd-victim{os.getpid()}"
        os.mkdir(victim_cgroup)
        sleeper = subprocess.Popen(["sleep", "600"])
        victims.append(sleeper)
        with open(os.path.join(victim_cgroup, "cgroup.procs"), "w", encoding="ascii") as procs:
            procs.write(str(sleeper.pid))

        def plant(run, lock_link, pid_link):
            os.makedirs(os.path.join(run, "systemd"), exist_ok=True)
            if lock_link:
                os.symlink(victim_file, os.path.join(run, "run.lock"))
            if pid_link:
                pid_file = os.path.join(base, f"pid-of-{os.path.basename(run)}")
                with open(pid_file, "w", encoding="ascii") as out:
                    out.write(f"{bus.pid}\n")
                os.symlink(pid_file, os.path.join(run, "dbus.pid"))
            else:
                with open(os.path.join(run, "dbus.pid"), "w", encoding="ascii") as out:
                    out.write(f"{bus.pid}\n")
            with open(os.path.join(run, "systemd", "cgroup"), "w", encoding="ascii") as out:
                out.write(victim_cgroup + "\n")

        def victims_untouched(what):
            time.sleep(0.5)
            with open(victim_file, encoding="utf-8") as text:
                check(text.read() == "victim\n", f"{what}: the lock's link was followed")
            check(bus.poll() is None, f"{what}: the process of a planted pid file was stopped")
            check(sleeper.poll() is None, f"{what}: the processes of a planted cgroup were killed")

        # 1. A run folder made by another account, filled with every plant: refused at once.
        theirs = os.path.join(base, "theirs")
        plant(theirs, lock_link=True, pid_link=False)
        for dirpath, dirnames, filenames in os.walk(theirs):
            for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
                os.lchown(name, nobody, nobody)
        # start first: were the folder taken, it would find the planted bus running and start
        # nothing.
        for action in ("start", "stop"):
            result = services(source, theirs, action)
            check(result.returncode == 3,
                  f"a folder of another account: {action} gave {result.returncode}, not the "
                  f"refusal 3:\n{result.stdout}{result.stderr}")
            check(theirs in result.stderr,
                  f"a folder of another account: {action} does not name it:\n{result.stderr}")
            victims_untouched(f"a folder of another account, {action}")
        check(not os.path.exists(os.path.join(theirs, "firebird")),
              "a folder of another account: start wrote into it")

        # 2. Root's own folder with a lock file that is a link: refused, the link not followed.
        linked = os.path.join(base, "linked-lock")
        plant(linked, lock_link=True, pid_link=False)
        result = services(source, linked, "stop")
        check(result.returncode == 3,
              f"a lock file that is a link: stop gave {result.returncode}, not 3:\n"
              f"{result.stdout}{result.stderr}")
        victims_untouched("a lock file that is a link")

        # 3. Root's own folder, a pid file that is a link and another folder's cgroup: neither is
        # used, and the stop goes on.
        own_folder = os.path.join(base, "own")
        plant(own_folder, lock_link=False, pid_link=True)
        result = services(source, own_folder, "stop")
        check(result.returncode == 0,
              f"root's own folder: stop gave {result.returncode}:\n{result.stdout}{result.stderr}")
        victims_untouched("a pid file that is a link, another folder's cgroup")

        # 4. A demo folder made by another account, bearing the demo's mark: refused before
        # anything is stopped, removed or built.
        demo = os.path.join(base, "demo")
        os.makedirs(os.path.join(demo, "pids"))
        with open(os.path.join(demo, ".zuna-demo"), "w", encoding="ascii"):
            pass
        with open(os.path.join(demo, "pids", "launcher.pid"), "w", encoding="ascii") as out:
            out.write(f"{bus.pid}\n")
        for name in (demo, os.path.join(demo, "pids"), os.path.join(demo, ".zuna-demo"),
                     os.path.join(demo, "pids", "launcher.pid")):
            os.lchown(name, nobody, nobody)
        nobuild = os.path.join(base, "nobuild")
        os.mkdir(nobuild)
        env = dict(os.environ, ZUNA_DEMO_DIR=demo, ZUNA_DEMO_NO_BUILD="1",
                   ZUNA_BUILD_DIR=nobuild)
        result = subprocess.run(["bash", os.path.join(source, "scripts", "run-demo.sh")],
                                env=env, capture_output=True, text=True, timeout=STEP_WAIT_S,
                                stdin=subprocess.DEVNULL)
        check(result.returncode == 2,
              f"a demo folder of another account: the demo gave {result.returncode}, not 2:\n"
              f"{result.stdout}{result.stderr}")
        check(demo in result.stderr,
              f"a demo folder of another account: the demo does not name it:\n{result.stderr}")
        check(os.path.exists(os.path.join(demo, "pids", "launcher.pid")),
              "a demo folder of another account: it was emptied")
        victims_untouched("a demo folder of another account")
    finally:
        for victim in victims:
            if victim.poll() is None:
                victim.kill()
            victim.wait()
        if victim_cgroup and os.path.isdir(victim_cgroup):
            os.rmdir(victim_cgroup)
        shutil.rmtree(base, ignore_errors=True)

    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("PASSED: planted folders, lock and pid files and cgroup paths are refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
