"""A loopback HTTP recorder for the report uploads: it keeps every request
and, while each upload is still open, scans the command lines of all
processes for a secret."""
import http.server
import os
import threading


def command_lines():
    lines = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                lines.append(f.read())
        except OSError:
            pass
    return lines


class Recorder:
    def __init__(self, secret, statuses=None, hold_first=False):
        self.secret = secret.encode()
        # With hold_first, the first request gets no answer until release().
        self.hold = threading.Event()
        if not hold_first:
            self.hold.set()
        self.arrived_while_held = 0
        self.statuses = list(statuses or [])
        self.requests = []
        self.secret_seen = False
        self.curl_seen = 0
        self.lock = threading.Condition()
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                lines = command_lines()
                with recorder.lock:
                    recorder.secret_seen |= any(recorder.secret in line for line in lines)
                    recorder.curl_seen += any(line.startswith(b"/usr/bin/curl\0") for line in lines)
                    status = recorder.statuses.pop(0) if recorder.statuses else 200
                    first = not recorder.requests
                    if not first and not recorder.hold.is_set():
                        recorder.arrived_while_held += 1
                    recorder.requests.append((self.path, dict(self.headers.items()), body))
                    recorder.lock.notify_all()
                if first:
                    recorder.hold.wait(60)
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/base"

    def __enter__(self):
        self.thread.start()
        return self

    def release(self):
        self.hold.set()

    def __exit__(self, *exc):
        self.release()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)

    def wait_for(self, count, timeout):
        with self.lock:
            self.lock.wait_for(lambda: len(self.requests) >= count, timeout)
            return list(self.requests)
