"""The log servers of a soak run, as threads of the driver: each listens on its own port of
127.0.0.1 and writes every batch it is sent as one JSON line of a journal shared by the servers:

    {"server": "a", "real": 1790000000.5, "acked": true, "records": [...]}

A server is in one of three modes, which the driver switches:
- "up": reads the request, writes the batch to the journal, then answers "HTTP/1.1 200 OK"
  (the journal has the batch before the launcher can take it as delivered);
- "down": not listening: connections are refused;
- "hang": accepts and reads the request, writes it to the journal as not acknowledged, and never
  answers; the connection is closed when the launcher gives up (or after two minutes).
A request that is not a well-formed post of a JSON array to /monitor/monitor.php?act=log is
written with its raw text and answered 404 (or not at all when hanging).
"""
import json
import socket
import threading
import time

PATH = "/monitor/monitor.php?act=log"
READ_TIMEOUT_S = 40
HANG_S = 120
HEADER_LIMIT = 64 * 1024


class Journal:
    """One JSON line per batch, written whole under a lock."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        with self.lock, open(self.path, "a", encoding="ascii") as out:
            out.write(line)
            out.flush()


def read_request(conn):
    """The request's first line, headers and body; raises on a broken or slow request."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the end of the headers")
        data += chunk
        if len(data) > HEADER_LIMIT:
            raise ValueError("headers too long")
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return lines[0], headers, body[:length]


class LogServer(threading.Thread):
    def __init__(self, name, port, journal):
        super().__init__(name=f"log-server-{name}", daemon=True)
        self.server_name = name
        self.port = port
        self.journal = journal
        self.mode = "up"
        self.errors = []
        self._listener = None
        self._halt = threading.Event()

    def set_mode(self, mode):
        assert mode in ("up", "down", "hang")
        self.mode = mode

    def stop(self):
        self._halt.set()
        self.join(5)
        self._close()

    def _close(self):
        if self._listener is not None:
            self._listener.close()
            self._listener = None

    def _listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            listener.bind(("127.0.0.1", self.port))
        except OSError as failure:
            listener.close()
            self.errors.append(f"{time.time():.1f} cannot listen on {self.port}: {failure}")
            return False
        listener.listen(16)
        listener.settimeout(0.2)
        self._listener = listener
        return True

    def run(self):
        while not self._halt.is_set():
            if self.mode == "down":
                self._close()
                time.sleep(0.1)
                continue
            if self._listener is None and not self._listen():
                time.sleep(0.5)
                continue
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                self._close()
                continue
            threading.Thread(target=self._serve, args=(conn, self.mode), daemon=True).start()

    def _serve(self, conn, mode):
        entry = {"server": self.server_name, "real": time.time(), "mode": mode, "acked": False}
        try:
            conn.settimeout(READ_TIMEOUT_S)
            first, headers, body = read_request(conn)
            well_formed = (first == f"POST {PATH} HTTP/1.1"
                           and headers.get("content-type") == "application/json")
            records = None
            if well_formed:
                try:
                    records = json.loads(body.decode("ascii"))
                except (UnicodeDecodeError, ValueError):
                    records = None
            if isinstance(records, list):
                entry["records"] = records
            else:
                entry["raw"] = body.decode("latin-1")
                entry["request"] = first
            if mode == "hang":
                self.journal.write(entry)
                conn.settimeout(1)
                deadline = time.monotonic() + HANG_S
                while time.monotonic() < deadline and not self._halt.is_set():
                    try:
                        if not conn.recv(4096):
                            break
                    except socket.timeout:
                        continue
                return
            entry["acked"] = "records" in entry
            self.journal.write(entry)
            status = "200 OK" if entry["acked"] else "404 Not Found"
            conn.sendall(f"HTTP/1.1 {status}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                         .encode("ascii"))
        except (OSError, ValueError) as failure:
            entry["error"] = str(failure)
            self.journal.write(entry)
        finally:
            conn.close()
