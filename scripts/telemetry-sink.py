#!/usr/bin/env python3
"""Prints every document the launcher posts: funnel events and the hardware survey.

Usage: telemetry-sink.py [port]   (default 8765, on 127.0.0.1 only)

Answers POST <any>/survey as the survey service does ({"errorCode": 0, ...}) and every other POST
with 204, as the funnel service may. Stop it with Ctrl+C.
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 1 << 20


class Sink(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(max(length, 0), MAX_BODY))
        try:
            shown = json.dumps(json.loads(body), indent=2, sort_keys=True)
        except ValueError:
            shown = body.decode("utf-8", "replace")
        print(f"== POST {self.path} ({self.headers.get('Content-Type')}, {len(body)} bytes)\n{shown}",
              flush=True)
        if self.path.rstrip("/").endswith("/survey"):
            answer = b'{"errorCode": 0, "errorMessage": ""}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
        else:
            self.send_response(204)
            self.end_headers()

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 8765
    server = ThreadingHTTPServer(("127.0.0.1", port), Sink)
    print(f"telemetry sink listening on http://127.0.0.1:{port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
