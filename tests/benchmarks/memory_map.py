#!/usr/bin/env python3
"""Where a running process's resident memory goes, from /proc/<pid>/smaps.

    memory_map.py <pid> [how many files to list, default 15]

Prints the resident memory (Rss, and the part private to the process) by kind: the program and
each shared library or other mapped file (the largest listed by name), the main heap ([heap]),
glibc's other malloc arenas (anonymous regions inside the 64 MiB reservations glibc makes for
them), thread stacks (anonymous regions of a thread's stack size just above a guard page), the
main stack, and the rest of the anonymous memory (large blocks malloc maps on their own, Qt's
and the libraries' own mappings).
"""
import collections
import os
import re
import resource
import sys

ARENA_RESERVATION_KIB = 64 * 1024
ARENAS = "malloc arenas (threads' own)"
STACKS = "thread stacks"
HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")


def mappings(pid):
    current = None
    with open(f"/proc/{pid}/smaps", encoding="utf-8", errors="replace") as smaps:
        for line in smaps:
            header = HEADER.match(line)
            if header:
                if current:
                    yield current
                start, end = int(header.group(1), 16), int(header.group(2), 16)
                current = {"start": start, "end": end, "size": (end - start) // 1024,
                           "perms": header.group(3), "path": header.group(4).strip(),
                           "rss": 0, "private": 0}
                continue
            field, _, value = line.partition(":")
            if current is None:
                continue
            if field == "Rss":
                current["rss"] = int(value.split()[0])
            elif field in ("Private_Clean", "Private_Dirty"):
                current["private"] += int(value.split()[0])
    if current:
        yield current


def stack_size_kib():
    soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
    return soft // 1024 if soft > 0 else 8 * 1024


def classify(maps):
    """A kind for each mapping: file path, [heap], [stack], arena, thread stack, anonymous."""
    kinds = []
    for index, m in enumerate(maps):
        path = m["path"]
        if path and not path.startswith("["):
            kinds.append(path)
        elif path in ("[heap]", "[stack]"):
            kinds.append(path)
        elif path:
            kinds.append("[kernel: " + path.strip("[]") + "]")
        else:
            kinds.append(None)
    # glibc's arenas: a read-write part at the start of a 64 MiB-aligned reservation, the rest of
    # it without access, the two adjacent and together at most the reservation.
    for index, m in enumerate(maps):
        if kinds[index] is not None:
            continue
        aligned = m["start"] % (ARENA_RESERVATION_KIB * 1024) == 0
        if aligned and m["perms"].startswith("rw"):
            total = m["size"]
            following = index + 1
            if (following < len(maps) and kinds[following] is None and
                    maps[following]["start"] == m["end"] and maps[following]["perms"] == "---p"):
                total += maps[following]["size"]
            if total <= ARENA_RESERVATION_KIB:
                kinds[index] = ARENAS
                if total > m["size"]:
                    kinds[following] = ARENAS
    # Thread stacks: a read-write region right above a guard page without access.
    for index, m in enumerate(maps):
        if kinds[index] is not None or not m["perms"].startswith("rw") or index == 0:
            continue
        guard = maps[index - 1]
        if (kinds[index - 1] is None and guard["perms"] == "---p" and guard["end"] == m["start"]
                and guard["size"] <= 64 and m["size"] >= 64):
            kinds[index] = STACKS
            kinds[index - 1] = STACKS
    return [k if k is not None else "other anonymous" for k in kinds]


def main():
    pid = int(sys.argv[1])
    listed = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    maps = list(mappings(pid))
    kinds = classify(maps)
    rss = collections.Counter()
    private = collections.Counter()
    count = collections.Counter()
    for m, kind in zip(maps, kinds):
        rss[kind] += m["rss"]
        private[kind] += m["private"]
        count[kind] += 1
    files = [k for k in rss if k.startswith("/")]
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        exe = ""
    groups = collections.Counter()
    for kind in rss:
        if kind.startswith("/"):
            group = "shared libraries" if ".so" in kind.rsplit("/", 1)[-1] else "other files"
            if kind == exe:
                group = "the program"
            groups[group] += rss[kind]
        else:
            groups[kind] += rss[kind]
    total = sum(rss.values())
    total_private = sum(private.values())
    with open(f"/proc/{pid}/comm", encoding="utf-8") as comm:
        name = comm.read().strip()
    threads = len(os.listdir(f"/proc/{pid}/task"))
    print(f"{name} (pid {pid}, {threads} threads): resident {total / 1024:.1f} MiB, "
          f"of which private {total_private / 1024:.1f} MiB")
    for kind, kib in groups.most_common():
        print(f"  {kind:<40} {kib / 1024:8.1f} MiB")
    print(f"  the {min(listed, len(files))} largest files mapped (resident, private):")
    for kind in sorted(files, key=lambda k: -rss[k])[:listed]:
        print(f"    {kind:<60} {rss[kind] / 1024:7.1f} {private[kind] / 1024:7.1f} MiB")
    print(f"  {len([f for f in files if '.so' in f])} shared libraries mapped; anonymous: "
          f"{count[ARENAS]} arena regions, {count[STACKS] // 2} thread stacks "
          f"({stack_size_kib() // 1024} MiB each "
          f"reserved by default)")


if __name__ == "__main__":
    main()
