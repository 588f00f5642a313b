#!/usr/bin/env python3
"""The demo's central administration server on 127.0.0.1: answers the version it records for a
base (multipart POST to /admin/get_version.php with the fields "action" and "guid") and prints
one line per question, the first once it listens.

    central_server.py <port> <version>
"""
import http.server
import re
import sys


class CentralServer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_POST(self):
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if self.path != "/admin/get_version.php" or not 0 <= length <= 1024 * 1024:
            self.answer(404)
            return
        fields = dict(re.findall(rb'name="([^"]+)"\r\n\r\n([^\r]*)\r\n', self.rfile.read(length)))
        action = fields.get(b"action", b"").decode("utf-8", "replace")
        guid = fields.get(b"guid", b"").decode("utf-8", "replace")
        if action != "VERSION":
            print(f"central-server: unknown question {action!r}", flush=True)
            self.answer(400)
            return
        print(f"central-server: version asked for base {guid or '(none)'}: {VERSION}",
              flush=True)
        self.answer(200, VERSION.encode("utf-8"))


if __name__ == "__main__":
    port, VERSION = int(sys.argv[1]), sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), CentralServer)
    print(f"central-server: ready on 127.0.0.1:{port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
