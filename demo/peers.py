#!/usr/bin/env python3
"""The demo's two servers on 127.0.0.1, each on a port of its own:

- the log server: takes the launcher's batches of records (POST of a JSON array to
  /monitor/monitor.php?act=log), prints one line per record and appends each record, as one
  JSON line, to the records file;
- the central server: answers the version it records for a base (multipart POST to
  /admin/get_version.php with the fields "action" and "guid") and prints one line per question.

    peers.py --log-port N --central-port N --records FILE --version TEXT
"""
import argparse
import http.server
import json
import re
import sys
import threading


def say(text):
    print(text, flush=True)


class Handler(http.server.BaseHTTPRequestHandler):
    # The launcher reads the status line "HTTP/1.1 200 OK" exactly.
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def body(self):
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            return None
        if length < 0 or length > 64 * 1024 * 1024:
            return None
        return self.rfile.read(length)


class LogServer(Handler):
    def do_POST(self):
        if not self.path.startswith("/monitor/monitor.php"):
            self.answer(404)
            return
        raw = self.body()
        try:
            # The launcher's body is CR LF, the batch, CR LF; Content-Length leaves out the
            # last byte.
            records = json.loads(raw.decode("utf-8").strip())
            if not isinstance(records, list):
                raise ValueError("not an array")
        except (AttributeError, ValueError) as error:
            say(f"log-server: unreadable batch ({error})")
            self.answer(400)
            return
        with self.server.lock:
            with open(self.server.records, "a", encoding="utf-8") as out:
                for record in records:
                    out.write(json.dumps(record, ensure_ascii=False) + "\n")
        for record in records:
            if not isinstance(record, dict):
                say(f"log-server: record that is no object: {record!r}")
                continue
            merged = record.get("nb", 1)
            count = f" (x{merged})" if isinstance(merged, int) and merged > 1 else ""
            say("log-server: {date} lvl {lvl} {mdl} {key} = {val}{count}".format(
                date=record.get("date", "?"), lvl=record.get("lvl", "?"),
                mdl=record.get("mdl", "-"), key=record.get("key", "-"),
                val=record.get("val", ""), count=count))
        self.answer(200, b"OK")


class CentralServer(Handler):
    def do_POST(self):
        if self.path != "/admin/get_version.php":
            self.answer(404)
            return
        raw = self.body() or b""
        fields = dict(re.findall(rb'name="([^"]+)"\r\n\r\n([^\r]*)\r\n', raw))
        guid = fields.get(b"guid", b"").decode("utf-8", "replace")
        action = fields.get(b"action", b"").decode("utf-8", "replace")
        if action != "VERSION":
            say(f"central-server: unknown question {action!r}")
            self.answer(400)
            return
        say(f"central-server: version asked for base {guid or '(none)'}: {self.server.version}")
        self.answer(200, self.server.version.encode("utf-8"))


def serve(handler, port, **attributes):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    for name, value in attributes.items():
        setattr(server, name, value)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log-port", type=int, required=True)
    parser.add_argument("--central-port", type=int, required=True)
    parser.add_argument("--records", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    threads = [
        serve(LogServer, args.log_port, records=args.records, lock=threading.Lock()),
        serve(CentralServer, args.central_port, version=args.version),
    ]
    say(f"log-server: listening on 127.0.0.1:{args.log_port}")
    say(f"central-server: listening on 127.0.0.1:{args.central_port}")
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
