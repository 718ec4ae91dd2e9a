"""Local web servers on 127.0.0.1 that serve the pages a test gives them and
record what the pages, the app and its probe ask."""

import json
import queue
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from conftest import PATIENCE


class Request(tuple):
    """One request as (method, path, headers), and when it arrived (at, in
    time.monotonic()): whether a second probe is a fault depends on it."""

    def __new__(cls, method, path, headers):
        request = super().__new__(cls, (method, path, {k.lower(): v for k, v in headers.items()}))
        request.at = time.monotonic()
        return request


class Site:
    """One server: pages by path, a record of requests, and reports that pages
    POST to /report as JSON."""

    def __init__(self):
        self.pages = {}       # path -> (status, headers, body bytes)
        self.head_pages = {}  # the same, answered to HEAD alone (the probe)
        self.requests = []    # Request: (method, path, headers) and when it came
        self.reports = queue.Queue()
        # Seconds a HEAD request waits before its answer: keeps the
        # launcher's probe, and so the launcher, on screen that long.
        self.head_delay = 0
        self.cut = {}         # path -> Content-Length promised beyond the body sent
        self.connections = set()
        site = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                site.connections.add(self.connection)

            def finish(self):
                site.connections.discard(self.connection)
                try:
                    super().finish()
                except OSError:
                    pass

            def answer(self, with_body, record=True):
                if record:
                    site.requests.append(Request(self.command, self.path, self.headers))
                path = self.path.split("?")[0]
                pages = site.head_pages if self.command == "HEAD" and path in site.head_pages else site.pages
                status, headers, body = pages.get(path, (404, {"Content-Type": "text/plain"}, b"not here"))
                promised = site.cut.get(path, len(body))
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(promised))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if with_body:
                    self.wfile.write(body)
                if promised != len(body):
                    # The connection drops before the promised length arrives.
                    self.wfile.flush()
                    self.close_connection = True
                    import socket
                    self.connection.shutdown(socket.SHUT_RDWR)

            def do_GET(self):
                self.answer(True)

            def do_HEAD(self):
                if not site.head_delay:
                    return self.answer(False)
                import time
                site.requests.append(Request(self.command, self.path, self.headers))
                time.sleep(site.head_delay)
                self.answer(False, record=False)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                data = self.rfile.read(length)
                site.requests.append(Request("POST", self.path, self.headers))
                if self.path == "/report":
                    site.reports.put(json.loads(data or b"null"))
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.handler = Handler
        self.port = 0
        self.start()
        self.origin = f"http://127.0.0.1:{self.port}"

    def start(self):
        """Serves (again) on the same port."""
        ThreadingHTTPServer.allow_reuse_address = True
        self.server = ThreadingHTTPServer(("127.0.0.1", self.port), self.handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        """The server goes away: its port refuses connections until start()."""
        self.server.shutdown()
        self.server.server_close()
        # Kept-alive connections go too, as when the process dies.
        import socket
        for conn in list(self.connections):
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def page(self, path, html, status=200, headers=None):
        h = {"Content-Type": "text/html; charset=utf-8"}
        h.update(headers or {})
        self.pages[path] = (status, h, html.encode())

    def file(self, path, body: bytes, headers):
        self.pages[path] = (200, dict(headers), body)

    def redirect(self, path, to, status=302):
        self.pages[path] = (status, {"Location": to}, b"")

    def report(self, timeout=PATIENCE):
        """The next report a page sent."""
        return self.reports.get(timeout=timeout)

    def asked(self, method, path):
        return [r for r in self.requests if r[0] == method and r[1].split("?")[0] == path]

    def probes(self, path="/"):
        """When each probe (HEAD) of path came, in time.monotonic()."""
        return [r.at for r in self.asked("HEAD", path)]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def reporting_page(script, title="zolt test"):
    """A page whose script may call report(value) to send value to its server."""
    return f"""<!doctype html><html><head><meta charset="utf-8"><title>{title}</title></head><body>
<script>
// Each report leaves once the one before has arrived: reports sent at once
// would race each other to the server, and a busy machine reorders them.
let reported = Promise.resolve();
function report(value) {{
  const send = () => fetch("/report", {{method: "POST", body: JSON.stringify(value)}});
  reported = reported.then(send, send);
  return reported;
}}
function settle(promise) {{
  return promise.then(v => ({{ok: v}}), e => ({{error: e, type: typeof e}}));
}}
{script}
</script></body></html>"""


def script_text(value):
    """value as a JavaScript literal that can stand inside an inline <script>."""
    return json.dumps(value).replace("</", "<\\/")


def go_to_blob_page(report_to, script):
    """Script that moves the window to a page built from a blob: its address is
    blob:..., neither the launcher's nor a server's. (The engine refuses a page's
    move to a data: address outright.) In it, report(value) goes to report_to."""
    # A blob: address is no base for "/report": the page names its server.
    html = reporting_page(script).replace("<head>", f'<head><base href="{report_to}/">', 1)
    return f"location.href = URL.createObjectURL(new Blob([{script_text(html)}], {{type: 'text/html'}}));"


class DeadServer:
    """Accepts connections on 127.0.0.1 and closes them unanswered: a server
    that is there but never answers HTTP. Keeps when each connection came
    (arrivals, in time.monotonic()). While held, it keeps the connections
    open instead, unanswered, until release(): a probe of it is then out
    for as long as the test needs to see the launcher wait."""

    def __init__(self):
        import socket
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        self.arrivals = []
        self.held = None
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.arrivals.append(time.monotonic())
                if self.held is None:
                    conn.close()
                else:
                    self.held.append(conn)

    @property
    def connections(self):
        return len(self.arrivals)

    def hold(self):
        with self.lock:
            self.held = []

    def release(self):
        with self.lock:
            held, self.held = self.held or [], None
        for conn in held:
            conn.close()

    def close(self):
        self.release()
        self.sock.close()
