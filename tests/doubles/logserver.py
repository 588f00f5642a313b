#!/usr/bin/env python3
# A log server for the tests: Python's standard HTTP server, whose handler reads the request as
# any HTTP server would and decodes the body as JSON. Writes each posted record as one JSON line
# to the output file; answers 200 to a well-formed post, 404 to anything else. Prints "ready"
# once it listens.
#
#   logserver.py <port> <output file>
import json, sys
from http.server import BaseHTTPRequestHandler, HTTPServer

port, out = int(sys.argv[1]), sys.argv[2]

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
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass

server = HTTPServer(("127.0.0.1", port), Handler)
print("ready", flush=True)
server.serve_forever()
