#!/usr/bin/env python3
"""Checks the layers of a source tree against its table (src/layers.txt).

Every `#include "folder/..."` of a file under src/ must name its own folder or a layer below its
own; folders on one line of the table are peers and include none of each other. Files outside
src/platform/ include no Linux, POSIX or D-Bus header. Each offending line is printed as
path:line: reason, and the exit status is 1 when there is any.

    check_layers.py <src folder>      checks a tree
    check_layers.py --self-test       shows that an upward include and a POSIX header in a small
                                      tree of its own are caught, and a clean tree passes
"""

import os
import re
import sys
import tempfile

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# Headers of the operating system and of D-Bus: only the platform layer may include them.
SYSTEM_PREFIXES = ('sys/', 'linux/', 'asm/', 'bits/', 'arpa/', 'netinet/', 'net/', 'dbus/',
                   'systemd/', 'QtDBus/', 'QDBus')
SYSTEM_HEADERS = {
    'unistd.h', 'fcntl.h', 'poll.h', 'spawn.h', 'signal.h', 'pthread.h', 'dirent.h', 'dlfcn.h',
    'pwd.h', 'grp.h', 'termios.h', 'syslog.h', 'netdb.h', 'elf.h', 'mntent.h', 'sched.h',
    'semaphore.h', 'link.h', 'ifaddrs.h', 'glob.h', 'fnmatch.h', 'libgen.h', 'mqueue.h', 'utmp.h',
    'utmpx.h', 'wordexp.h', 'aio.h', 'paths.h', 'err.h', 'error.h', 'malloc.h', 'execinfo.h',
}
PLATFORM = 'platform'


def read_table(path):
    """{folder: rank} from the table, rank 0 at the bottom."""
    ranks = {}
    rank = 0
    with open(path, encoding='utf-8') as table:
        for line in table:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            for folder in line.split():
                if folder in ranks:
                    raise SystemExit(f'{path}: folder {folder} named twice')
                ranks[folder] = rank
            rank += 1
    return ranks


def is_system_header(name):
    return name.startswith(SYSTEM_PREFIXES) or name in SYSTEM_HEADERS


def check_tree(src):
    """The offending lines of a tree, as texts."""
    table = os.path.join(src, 'layers.txt')
    ranks = read_table(table)
    top = max(ranks.values(), default=0) + 1  # files directly in src/ (the program's main)
    problems = []
    for folder, _, files in sorted(os.walk(src)):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src)
            parts = relative.split(os.sep)
            own = parts[0] if len(parts) > 1 else None
            if own is not None and own not in ranks:
                problems.append(f'{path}:1: folder {own} is not in the layer table {table}')
                continue
            own_rank = ranks[own] if own is not None else top
            with open(path, encoding='utf-8', errors='replace') as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quote, header = match.groups()
                    where = f'{path}:{number}'
                    if quote == '<' and own != PLATFORM and is_system_header(header):
                        problems.append(f'{where}: includes <{header}>, a system header, outside '
                                        f'{PLATFORM}/')
                        continue
                    if quote != '"' or '/' not in header:
                        continue
                    target = header.split('/', 1)[0]
                    if target not in ranks or target == own:
                        continue
                    if ranks[target] >= own_rank:
                        kind = 'a peer' if ranks[target] == own_rank else 'a higher layer'
                        problems.append(f'{where}: includes "{header}": {target} is {kind} of '
                                        f'{own or "src"} in {table}')
    return problems


def self_test():
    """The check catches what it is for and passes a clean tree."""
    def tree(files):
        root = tempfile.mkdtemp(prefix='layers-')
        for relative, text in files.items():
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as out:
                out.write(text)
        return root

    table = 'low\nplatform\nmid peer\nhigh\n'
    clean = {
        'layers.txt': table,
        'low/a.h': '#pragma once\n#include <QString>\n',
        'platform/p.cpp': '#include "low/a.h"\n#include <sys/stat.h>\n#include <unistd.h>\n',
        'mid/m.h': '#include "platform/p.h"\n#include "mid/other.h"\n#include <vector>\n',
        'high/h.cpp': '#include "mid/m.h"\n#include "peer/q.h"\n',
        'main.cpp': '#include "high/h.h"\n',
    }
    failures = []
    if check_tree(tree(clean)):
        failures.append(f'a clean tree was refused: {check_tree(tree(clean))}')
    faulty = dict(clean)
    faulty['mid/m.cpp'] = '#include "mid/m.h"\n\n#include "high/h.h"\n'
    faulty['peer/q.cpp'] = '#include "mid/m.h"\n'
    faulty['low/b.cpp'] = '#include <QString>\n#include <sys/statvfs.h>\n'
    faulty['mid/d.cpp'] = '#include <QDBusConnection>\n'
    faulty['stray/s.cpp'] = '\n'
    root = tree(faulty)
    found = check_tree(root)
    expected = [
        (os.path.join(root, 'mid/m.cpp') + ':3: includes "high/h.h"', 'a higher layer'),
        (os.path.join(root, 'peer/q.cpp') + ':1: includes "mid/m.h"', 'a peer'),
        (os.path.join(root, 'low/b.cpp') + ':2: includes <sys/statvfs.h>', 'system header'),
        (os.path.join(root, 'mid/d.cpp') + ':1: includes <QDBusConnection>', 'system header'),
        (os.path.join(root, 'stray/s.cpp') + ':1: folder stray', 'not in the layer table'),
    ]
    for start, reason in expected:
        if not any(p.startswith(start) and reason in p for p in found):
            failures.append(f'not caught: {start} ({reason}); found: {found}')
    if len(found) != len(expected):
        failures.append(f'{len(found)} problems found where {len(expected)} were planted: {found}')
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check_tree(argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
