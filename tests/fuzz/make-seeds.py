#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (corpus/<target>/) from the test fixtures and from the
shapes the tests use. Run it again when a fixture changes; the seeds are kept in the repository.
The inputs of mended faults (regressions/<target>/) are written by hand and never regenerated.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def tree(folder, prefix):
    """The files and links of a fixture folder as entries "=== prefix/path"."""
    out = b""
    for base, dirs, files in sorted(os.walk(folder)):
        dirs.sort()
        for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(base, d))]):
            path = os.path.join(base, name)
            rel = prefix + "/" + os.path.relpath(path, folder)
            if os.path.islink(path):
                out += ("=== %s -> %s\n" % (rel, os.readlink(path))).encode()
            elif os.path.isfile(path) and name != "README":
                with open(path, "rb") as f:
                    content = f.read()
                out += ("=== %s\n" % rel).encode() + content
                if content and not content.endswith(b"\n"):
                    out += b"\n"
    return out


# --- settings_file: "section|key|value", then the file.
with open(os.path.join(ROOT, "demo", "launcher-zuna.ini"), "rb") as f:
    demo = f.read()
write("settings_file", "demo-interval", b"LauncherZUNA|tmDB|45\n" + demo)
write("settings_file", "demo-new-section", b"BASE|GUID|{3F2504E0-4F89-11D3-9A0C-0305E82C3301}\n" + demo)
write("settings_file", "crlf-comments", b"base|guid|{DEF}\r\n"
      b"; written by hand\r\n[BASE]\r\nGUID = {ABC}\r\nnot a key line\r\n; keep me\r\n"
      b"BASID=12\r\n\r\n[LauncherZUNA]\r\ntmDB=60\r\nBase0=/srv/Vostrel/Bases/STORE.fdb\r\n\r\n"
      b"[Log]\r\ndeboublonage=0\r\n; trailing comment\r\n")
write("settings_file", "log-section", b"Log|serverHost_2|10.0.0.7\n"
      b"[Log]\nnbServers=2\nserverName_1=logs\nserverHost_1=127.0.0.1\nserverPort_1=8080\n"
      b"minLogLevel=3\nminSendLevel=2\nmaxLogItems=10000\n")
write("settings_file", "last-run-no-newline", "LauncherZUNA|CGT|15/12/2026 23:00:00\n"
      "[LauncherZUNA]\nVerification=14/12/2026 22:31:00\nCGT=01/12/2026")
write("settings_file", "empty-file", b"ZUNA|LOG_POSITION|1234\n")

# --- log_store and log_record: 640-byte images of records.
def text(value, width):
    data = value.encode("cp1252")[:width]
    return bytes([len(data)]) + data + b"\0" * (width - len(data))


def image(date=46371.5, host="magasin-0042", app="LauncherZUNA", inst="", srv="", mdl="Main",
          dos="", ref="{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", mag="42", key="Status",
          val="Launcher OK", size=0, lvl=3, ovl=1, freq=0, nb=1, store=0, send=1):
    out = struct.pack("<d", date)
    out += text(host, 15) + text(app, 20) + text(inst, 4) + text(srv, 31) + text(mdl, 20)
    out += text(dos, 63) + text(ref, 63) + text(mag, 31) + text(key, 90) + text(val, 255)
    out += b"\0\0" + struct.pack("<I", 0) + struct.pack("<q", size)
    out += bytes([lvl, ovl]) + b"\0\0" + struct.pack("<i", freq) + struct.pack("<H", nb)
    out += bytes([store, send]) + b"\0" * 4
    assert len(out) == 640, len(out)
    return out


header = image(date=46371.95, host="", app="LOGFILE", mdl="", ref="", mag="", key="VERSION",
               val="4", lvl=0, ovl=0, nb=0, send=0)
records = [
    image(),
    image(key="Version", val="1.0.0.1", store=1, send=1),
    image(key="Disques", val="Disque fixe local / : 12,5 Go libres", lvl=5, store=1, send=2),
    image(key="Log", val="é" * 255, size=301, lvl=6, nb=3, send=3),
    image(key="Status", val="sent already", store=1, send=0),
    image(date=-657434.0, key="Oldest", val="year 100", send=1),
    image(date=2958465.999, key="Newest", val="year 9999", send=1),
]
write("log_store", "each-send-state", header + b"".join(records))
write("log_store", "more-than-the-limit", header + b"".join(records[:2] * 4))
write("log_store", "header-only", header)
write("log_store", "other-version", header.replace(b"\x014", b"\x013", 1) + records[0])
write("log_store", "incomplete-last", header + records[1] + records[2][:100])
for i, record in enumerate(records):
    write("log_record", "record-%d" % i, record)
write("log_record", "long-value", image(val="x" * 255, size=400) + ("Valeur longue\r\n" * 26).encode())
write("log_record", "escapes", image(key="quote\"slash/back\\tab\tnul\0", val="\x08\x0c\r\n'é€"))

# --- wql_query: the readers' queries and the tests' forms.
queries = [
    "SELECT Name, PathName, StartMode, State, Status FROM Win32_Service WHERE Name='ZUNA' ",
    "SELECT KernelModeTime, PeakPageFileUsage, PeakVirtualSize, PeakWorkingSetSize, Priority, "
    "ProcessID, ThreadCount, UserModeTime, VirtualSize, WorkingSetSize, WriteOperationCount  "
    "FROM Win32_Process WHERE Caption='postgres'",
    "SELECT ElapsedTime, HandleCount, PercentProcessorTime, WorkingSet, WorkingSetPeak , "
    "WorkingSetPrivate FROM  Win32_PerfFormattedData_PerfProc_Process WHERE IDProcess=2001",
    "SELECT Compressed, DeviceID, FileSystem, FreeSpace, LastErrorCode, Size FROM "
    "Win32_LogicalDisk Where DriveType=3",
    "SELECT BuildNumber, Caption, CSDVersion, CSName, FreePhysicalMemory, "
    "FreeSpaceInPagingFiles, FreeVirtualMemory,  LastBootUptime, LocalDateTime, LastBootUptime, "
    "LocalDateTime , Version  FROM Win32_OperatingSystem",
    "SELECT NumberOfLogicalProcessors FROM Win32_Processor",
    "SELECT * FROM Win32_Process WHERE Handle <> NULL AND ThreadCount != 1.5 AND Name=\"a\\\"b\"",
    "select name from win32_process where processid=-18446744073709551616 and name='x'",
    "SELECT Name FROM C WHERE Name='x' OR Name='y'",
]
for i, query in enumerate(queries):
    write("wql_query", "query-%d" % i, query)

# --- proc_readers: the captured machines.
write("proc_readers", "processes", tree(os.path.join(FIXTURES, "proc"), "proc"))
for machine in ("server", "odd", "pgserver"):
    base = os.path.join(FIXTURES, "system", machine)
    data = b""
    for top in ("proc", "sys", "etc"):
        if os.path.isdir(os.path.join(base, top)):
            data += tree(os.path.join(base, top), top)
    write("proc_readers", machine, data)

# --- zuna_config: the service's command line, then the engine's files.
zuna = os.path.join(FIXTURES, "zuna")
files = tree(os.path.join(zuna, "conf"), "conf") + tree(os.path.join(zuna, "engines"), "engines")
write("zuna_config", "service", b'"/usr/bin/java" -jar "{ROOT}/lib/wrapper.jar" init '
      b'"{ROOT}/conf/sym_service.conf"\n' + files)
write("zuna_config", "no-engines", b'"java" init "{ROOT}/conf/sym_service.conf"\n'
      + tree(os.path.join(zuna, "conf"), "conf"))
write("zuna_config", "no-mark", b'"java" -jar wrapper.jar "{ROOT}/conf/sym_service.conf"\n' + files)
