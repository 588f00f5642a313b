#!/usr/bin/env python3
# A log server for the tests: Python's standard HTTP server, whose handler reads the request as
# any HTTP server would and decodes the body as JSON. Writes each posted record as one JSON line
# to the output file; answers 200 to a well-formed post, 404 to anything else. Prints "ready"
# once it listens. With --print (the demo's log server) it prints where it listens instead, then
# one line per record it receives.
#
#   logserver.py <port> <output file> [--print]
import json, sys
from http.server import BaseHTTPRequestHandler, HTTPServer

port, out = int(sys.argv[1]), sys.argv[2]
show = "--print" in sys.argv[3:]


def line_of(record):
    if not isinstance(record, dict):
        return f"log-server: record that is no object: {record!r}"
    merged = record.get("nb", 1)
    count = f" (x{merged})" if isinstance(merged, int) and merged > 1 else ""
    return "log-server: {} lvl {} {} {} = {}{}".format(
        record.get("date", "?"), record.get("lvl", "?"), record.get("mdl", "-"),
        record.get("key", "-"), record.get("val", ""), count)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        if (self.path != "/monitor/monitor.php?act=log"
                or self.headers.get("Content-Type") != "application/json"):
            self.send_error(404)
            return
        records = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        with open(out, "a", encoding="utf-8") as f:
            for record in records:
                f.write(json.dumps(record) + "\n")
        if show:
            for record in records:
                print(line_of(record), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass

server = HTTPServer(("127.0.0.1", port), Handler)
print(f"log-server: ready on 127.0.0.1:{port}" if show else "ready", flush=True)
server.serve_forever()
