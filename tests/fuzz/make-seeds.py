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


def checked(data):
    """A journal's image: its check (a mix of its 8-byte words) in its last four bytes."""
    k1, k2, mask = 0x87C37B91114253D5, 0x4CF5AD432745937F, (1 << 64) - 1
    h = 0x9E3779B97F4A7C15
    for at in range(0, 632, 8):
        h ^= (struct.unpack_from("<Q", data, at)[0] * k1) & mask
        h = ((((h << 31) | (h >> 33)) & mask) * k2) & mask
    h ^= (struct.unpack_from("<I", data, 632)[0] * k1) & mask
    h ^= h >> 33
    h = (h * 0xFF51AFD7ED558CCD) & mask
    h ^= h >> 33
    return data[:636] + struct.pack("<I", (h ^ (h >> 32)) & 0xFFFFFFFF)


journal = checked(image(date=46371.95, host="", app="LOGFILE", mdl="JOURNAL", ref="", mag="",
                        key="VERSION", val="4", size=0x1234567890ABCDE, lvl=0, ovl=0, nb=0,
                        send=0))


def mark(settled):
    return checked(image(app="LOGFILE", host="", mdl="", ref="", mag="", key="DELIVERED",
                         val=str(settled), lvl=0, ovl=0, nb=0, send=0))


sent = [checked(r) for r in records]
write("log_store", "journal-marked", journal + b"".join(sent[:3]) + mark(2) + sent[1] + mark(3))
write("log_store", "journal-torn", journal + b"".join(sent[:2]) + sent[2][:300])
write("log_store", "journal-half-written",
      journal + sent[0] + sent[1][:320] + b"\0" * 320 + sent[2])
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

# --- replication_log: the engine's log, as the fixture and the tests write it.
with open(os.path.join(zuna, "logs", "symmetric.log"), "rb") as f:
    symlog = f.read()
write("replication_log", "fixture", symlog)
write("replication_log", "crlf-and-partial-last", symlog.replace(b"\n", b"\r\n")
      + b"2026-12-15 10:02:00,000 WARN [magasin-0042] [PushService] [push-1] still wri")
write("replication_log", "odd-lines", b"\n\r\nx\n"
      b"2026-12-15 10:00:01,123 INFO  [a] [b] [c] two blanks\n"
      b"prefix 2026-12-15 10:00:01,123 Info [a] [PullService] [c] any case\n"
      b"2026-13-15 10:00:01,123 ERROR [a] [b] [c] month 13\n"
      b"2026-12-15 24:00:01,123 ERROR [a] [b] [c] 24 o'clock\n"
      b"0000-01-01 00:00:00,000 WARN [a] [b] [c] year 0\n"
      b"2026-12-15 10:00:01,123 WARN [a] [b\xff] [c] caf\xe9 x [d] [e] [f] y\n"
      b"2026-12-15 10:00:01,123 INFO [a] [b] [c]\n"
      b"2026-12-15 10:00:01 INFO [a] [b] [c] no milliseconds\n")
lines = []
for n in range(40):
    day, second = 15 + n // 20, n * 97 % 86400
    stamp = "2026-12-%02d %02d:%02d:%02d,%03d" % (day, second // 3600, second // 60 % 60,
                                                   second % 60, n * 7919 % 1000)
    level, component = [("INFO", "PullService"), ("INFO", "PushService"),
                         ("INFO", "RouterService"), ("WARN", "RouterService"),
                         ("ERROR", "PushService")][n % 5]
    lines.append("%s %s [magasin-0042] [%s] [magasin-0042-job-%d] line %d %s\n"
                 % (stamp, level, component, n % 9, n, "x" * (n * 37 % 120)))
    if level == "ERROR":
        lines.append("\tat org.jumpmind.symmetric.service.impl.PushService.pushData"
                     "(PushService.java:%d)\n" % n)
write("replication_log", "two-days", "".join(lines))

# --- db_rows: the rows of the database pass's statements, as the store databases of the
# tests give them (see db_rows.cpp for the form).
def rows(*sections):
    out = ""
    for header, body in sections:
        out += "=== %s\n" % header
        for row in body:
            out += "\t".join("%s=%s" % field for field in row) + "\n"
    return out


identity = ("identity", [[("BAS_ID", "i:1001"), ("BAS_NOM", "s:MAG042"),
                          ("BAS_PLAGE", "s:[12M_13M]"), ("BAS_SENDER", "s:MAG042"),
                          ("BAS_GUID", "s:{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"),
                          ("BAS_NOMPOURNOUS", "s:Magasin 42   "), ("BAS_MAGID", "i:42")]])
keyrange = ("keyrange", [[("GEN_ID", "l:12450000")]])
launch = ("launch", [[("LAU_ID", "i:2001"), ("LAU_BASID", "i:1001"), ("LAU_BACK", "i:1"),
                      ("LAU_BACKTIME", "t:1899-12-30T21:30:00.000"), ("LAU_AUTORUN", "i:1"),
                      ("K_ID", "i:2001"), ("K_ENABLED", "i:1")]])
parameters = [("param %d %d" % key, [[("PRM_INTEGER", "i:%d" % value), ("PRM_FLOAT", "d:0"),
                                      ("PRM_STRING", "s:%s" % text)]])
              for key, value, text in [((11, 60), 1, ""), ((81, 1), 1, ""), ((60, 1), 0, "~"),
                                       ((3, 36), 2, "C:\\Vostrel\\Sauvegardes"),
                                       ((9, 414), 14, "")]]
bi = ("bi", [[("NB", "l:1")]])


def event(kind, date, result):
    return [("HEV_DATE", "t:" + date), ("HEV_MODULE", "s:BR"), ("HEV_BASE", "s:MAG042"),
            ("HEV_RESULT", "i:%d" % result), ("HEV_TYPE", "i:%d" % kind), ("HEV_TEMPS", "i:95")]


history = ("history", [event(3006, "2026-03-10T02:10:00.000", 0),
                       event(3006, "2026-03-09T02:10:00.000", 1),
                       event(3007, "2026-03-09T02:40:00.000", 1),
                       event(3008, "2026-03-10T05:00:00.000", 1),
                       event(3009, "2026-03-10T06:00:00.000", 0)])
heartbeat = ("heartbeat", [[("BATCH_ID", "l:77"), ("CHANNEL_ID", "s:heartbeat"),
                            ("LAST_UPDATE_TIME", "t:2026-03-10T21:50:00.000"), ("STATUS", "s:OK"),
                            ("BYTE_COUNT", "l:1200"), ("NODE_ID", "s:CENTRAL")]])
lastpush = ("lastpush", [[("BATCH_ID", "l:901"), ("LAST_UPDATE_TIME", "t:2026-03-10T21:58:00.000"),
                          ("DATA_EVENT_COUNT", "l:35")]])
pendingpush = ("pendingpush", [[("NB_BATCH", "l:3"), ("LAST_UPDATE_TIME", "t:2026-03-10T21:00:00.000"),
                                ("NB_ROWS", "l:5000000000"), ("STATUS", "s:NE")],
                               [("NB_BATCH", "l:1"), ("LAST_UPDATE_TIME", "t:2026-03-10T20:00:00.000"),
                                ("NB_ROWS", "l:~"), ("STATUS", "s:ER")]])
lastpull = ("lastpull", [[("BATCH_ID", "l:4410"), ("CHANNEL_ID", "s:default"),
                          ("LAST_UPDATE_TIME", "t:2026-03-10T21:59:30.500"), ("STATUS", "s:OK"),
                          ("STATEMENT_COUNT", "l:12"), ("BYTE_COUNT", "l:4096"),
                          ("NODE_ID", "s:CENTRAL")]])
pendingpull = ("pendingpull", [[("NB_BATCH", "l:2"), ("LAST_UPDATE_TIME", "t:2026-03-10T21:40:00.000"),
                                ("STATUS", "s:LD")],
                               [("NB_BATCH", "l:1"), ("LAST_UPDATE_TIME", "t:~"), ("STATUS", "s:ER")]])
write("db_rows", "first-pass", rows(identity, keyrange, launch, *parameters, bi, history,
                                    heartbeat, lastpush, pendingpush, lastpull, pendingpull))
write("db_rows", "quiet-store", rows(
    ("identity", [[("BAS_ID", "i:1001"), ("BAS_PLAGE", "s:[0M_1M]"), ("BAS_SENDER", "s:~"),
                   ("BAS_GUID", "s:~"), ("BAS_NOMPOURNOUS", "s:~"), ("BAS_MAGID", "i:~")]]),
    ("keyrange", [[("GEN_ID", "l:950000")]]),
    ("launch", [[("LAU_BACK", "i:0"), ("LAU_BACKTIME", "t:~")]]),
    ("bi", [[("NB", "l:0")]]),
    ("heartbeat", [[("LAST_UPDATE_TIME", "t:2026-03-09T08:00:00.000"), ("STATUS", "s:ER")]]),
    ("lastpush", []), ("pendingpush", []), ("lastpull", []), ("pendingpull", [])))
write("db_rows", "values-of-other-kinds", rows(
    ("identity", [[("BAS_ID", "s: 1001 "), ("BAS_PLAGE", "s:[99M_100M]"), ("BAS_SENDER", "i:7"),
                   ("BAS_GUID", "d:1.5"), ("BAS_NOMPOURNOUS", "D:2026-03-10"),
                   ("BAS_MAGID", "s:42")]]),
    ("keyrange", [[("GEN_ID", "s:99999999")]]),
    ("launch", [[("LAU_BACK", "l:1"), ("LAU_BACKTIME", "T:23:58:00.000")]]),
    ("history", [[("HEV_DATE", "D:2026-03-10"), ("HEV_RESULT", "s:1"), ("HEV_TYPE", "d:3007"),
                  ("HEV_TEMPS", "d:0.5")],
                 [("HEV_DATE", "d:46091.25"), ("HEV_RESULT", "l:1"), ("HEV_TYPE", "s:3008"),
                  ("HEV_TEMPS", "t:2026-03-10T00:01:35.000")]]),
    ("heartbeat", [[("LAST_UPDATE_TIME", "d:46091.9"), ("STATUS", "s:NE")]]),
    ("pendingpull", [[("NB_BATCH", "s:x"), ("LAST_UPDATE_TIME", "t:~"), ("STATUS", "s:LD")]])))
write("db_rows", "dates-out-of-range", rows(
    ("history", [[("HEV_DATE", "t:0050-06-01T12:00:00.000"), ("HEV_RESULT", "i:1"),
                  ("HEV_TYPE", "i:3006"), ("HEV_TEMPS", "i:95")]]),
    ("lastpush", [[("BATCH_ID", "l:1"), ("LAST_UPDATE_TIME", "d:nan"),
                   ("DATA_EVENT_COUNT", "l:1")]]),
    ("lastpull", [[("BATCH_ID", "l:1"), ("LAST_UPDATE_TIME", "d:1e300"),
                   ("STATEMENT_COUNT", "l:1")]])))

# --- tz_rule: the TZ variable, a POSIX rule or not.
for name, rule in [("paris", "CET-1CEST,M3.5.0,M10.5.0/3"),
                   ("lord-howe", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"),
                   ("julian-days", "EST5EDT,J60/2,59/2:30:15"),
                   ("no-dates", "XST5XDT"),
                   ("fixed-minutes", "<+0330>-3:30"),
                   ("named-utc", "UTC+1"),
                   ("colon", ":CET-1CEST,M3.5.0,M10.5.0/3"),
                   ("permanent-daylight", "EST5EDT,0/0,J365/25"),
                   ("zone-name", "Europe/Paris")]:
    write("tz_rule", name, rule)
