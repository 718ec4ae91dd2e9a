#!/usr/bin/python3
"""A local update server: HTTPS on 127.0.0.1 with a certificate from a test
certificate authority made when it starts, serving the files of a folder and
recording what it is asked (also as JSON lines in requests.log). Clients trust it through SSL_CERT_FILE.

Used three ways: imported by the end-to-end tests (UpdateServer, Signer), run
as a program by the unit tests and the demo (see main), and by the benchmark.

What it serves: the file www/PATH for a request of /PATH (query ignored).
A file www/PATH.meta beside it changes the answer, one rule a line:

  status N          answer with status N (the body is still the file's, if any)
  header NAME: V    add a header
  redirect URL      answer 302 with Location URL (no file needed)
  truncate N        announce N more bytes than are sent, then close
  stall             send the headers and one byte of the body, then nothing
  unsized           give no length: the body ends where the connection does
  delay S           wait S seconds before answering
  trickle S         send the body in pieces spread over S seconds

Four listeners:
  https      the server, certificate for 127.0.0.1 from the test CA
  http       the same files over plain HTTP
  untrusted  the same files over HTTPS with a certificate nobody trusts
  silent     accepts connections and never says a word (no TLS handshake)
"""

import base64
import http.server
import json
import socket
import ssl
import subprocess
import sys
import threading
import time
from pathlib import Path


def _openssl(directory, *args):
    subprocess.run(["openssl", *args], check=True, cwd=directory,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(directory, names=()):
    """ca.pem (the test CA), server.pem/.key (127.0.0.1 and the host names
    given, from the CA) and untrusted.pem/.key (self-signed) in directory."""
    d = str(directory)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    _openssl(d, "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem",
             "-subj", "/CN=zolt update test CA", "-days", "2",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    alt = ",".join(["IP:127.0.0.1", "DNS:localhost"] + [f"DNS:{n}" for n in names])
    Path(d, "server.ext").write_text("basicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                                     f"subjectAltName = {alt}\n")
    _openssl(d, "req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    _openssl(d, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    _openssl(d, "req", "-x509", *ec, "-keyout", "untrusted.key", "-out", "untrusted.pem",
             "-subj", "/CN=127.0.0.1", "-days", "2", "-addext", "subjectAltName=IP:127.0.0.1")


def relay(client, upstream):
    """Carries bytes both ways between two connected sockets until both ends
    are done, each end told when the other has nothing more to send."""
    def pump(src, dst):
        try:
            while data := src.recv(65536):
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
    back.start()
    pump(client, upstream)
    back.join()


class Signer:
    """A minisign key pair made at test time; the minisign tool signs."""

    def __init__(self, directory, name="update", make=True):
        self.public_file = Path(directory) / f"{name}.pub"
        self.secret_file = Path(directory) / f"{name}.key"
        if make:
            subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(self.public_file), "-s", str(self.secret_file)],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @property
    def public_key(self) -> str:
        """What UPDATE_PUBLIC_KEY holds: base64 of the public-key file."""
        return base64.b64encode(self.public_file.read_bytes()).decode()

    def sign(self, path, trusted_comment, legacy=False) -> str:
        """Signs the file; answers base64 of the signature file, as manifests carry it."""
        sig = Path(str(path) + ".minisig")
        args = ["minisign", "-S", "-s", str(self.secret_file), "-m", str(path), "-x", str(sig),
                "-t", trusted_comment]
        if legacy:
            args.append("-l")
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return base64.b64encode(sig.read_bytes()).decode()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server.owner
        headers = {k.lower(): v for k, v in self.headers.items()}
        server.requests.append((self.command, self.path, headers))
        with server.lock:
            with open(server.dir / "requests.log", "a") as log:
                log.write(json.dumps({"path": self.path, "headers": headers}) + "\n")
        path = self.path.split("?")[0].lstrip("/")
        www = server.www
        target = (www / path).resolve()
        if www.resolve() not in target.parents:
            self._answer(404, {}, b"not here")
            return
        rules = []
        meta = Path(str(target) + ".meta")
        if meta.is_file():
            rules = [line.split(" ", 1) + [""] for line in meta.read_text().splitlines() if line.strip()]
        status, headers, body = 200, {}, None
        truncate, stall, delay, unsized, trickle = 0, False, 0.0, False, 0.0
        for name, value, *_ in rules:
            if name == "status":
                status = int(value)
            elif name == "header":
                k, v = value.split(":", 1)
                headers[k.strip()] = v.strip()
            elif name == "redirect":
                status, headers["Location"], body = 302, value, b""
            elif name == "truncate":
                truncate = int(value)
            elif name == "stall":
                stall = True
            elif name == "delay":
                delay = float(value)
            elif name == "unsized":
                unsized = True
            elif name == "trickle":
                trickle = float(value)
        if body is None:
            body = target.read_bytes() if target.is_file() else (b"" if rules else None)
        if body is None:
            self._answer(404, {}, b"not here")
            return
        time.sleep(delay)
        self._answer(status, headers, body, truncate, stall, unsized, trickle)

    def _answer(self, status, headers, body, truncate=0, stall=False, unsized=False, trickle=0.0):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if unsized:
            self.send_header("Connection", "close")
        elif status not in (204, 304):
            self.send_header("Content-Length", str(len(body) + truncate))
        self.end_headers()
        if stall:
            self.wfile.write(body[:1])
            self.wfile.flush()
            self.server.owner.stalled.append(self.path.split("?")[0])
            # Until the client gives up and closes its end.
            self.connection.settimeout(None)
            while self.connection.recv(4096):
                pass
            self.close_connection = True
            return
        if trickle and status not in (204, 304):
            # A piece every half second: slow, never stalled.
            pieces = max(1, int(trickle * 2))
            step = -(-len(body) // pieces)
            for at in range(0, len(body), step):
                self.wfile.write(body[at:at + step])
                self.wfile.flush()
                time.sleep(trickle / pieces)
        elif status not in (204, 304):
            # Large bodies go out in pieces straight from the buffer.
            view = memoryview(body)
            for at in range(0, len(view), 1 << 20):
                self.wfile.write(view[at:at + (1 << 20)])
        if truncate or unsized:
            self.close_connection = True


class TlsServer(http.server.ThreadingHTTPServer):
    """A threading HTTP server that speaks TLS when tls (an SSLContext) is set.
    The probe's test servers use it too."""
    daemon_threads = True
    tls = None
    owner = None

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # refuses the certificate stalls nobody else.
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


class UpdateServer:
    """The update server, its CA and its folder. Put files under www (or use
    publish); address(path) is the https address of a path."""

    def __init__(self, directory, port=0, names=()):
        self.dir = Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.www = self.dir / "www"
        self.www.mkdir(exist_ok=True)
        make_certificates(self.dir, names)
        self.ca_file = self.dir / "ca.pem"
        self.requests = []
        self.stalled = []  # paths whose answer has stopped after its first byte
        self.lock = threading.Lock()
        self._servers = []
        self.ports = {
            "https": self._serve("server", port),
            "http": self._serve(None),
            "untrusted": self._serve("untrusted"),
            "silent": self._silent(),
        }
        self.port = self.ports["https"]
        self.origin = f"https://127.0.0.1:{self.port}"

    def _serve(self, cert, port=0):
        server = TlsServer(("127.0.0.1", port), _Handler)
        server.owner = self
        if cert:
            server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            server.tls.load_cert_chain(str(self.dir / f"{cert}.pem"), str(self.dir / f"{cert}.key"))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self._servers.append(server)
        return server.server_address[1]

    def _silent(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        self._held = []

        def hold():
            while True:
                try:
                    self._held.append(listener.accept()[0])
                except OSError:
                    return

        threading.Thread(target=hold, daemon=True).start()
        self._listener = listener
        return listener.getsockname()[1]

    def address(self, path, listener="https"):
        scheme = "http" if listener == "http" else "https"
        return f"{scheme}://127.0.0.1:{self.ports[listener]}/{path.lstrip('/')}"

    def put(self, path, data, meta=None):
        """Serves data at /path; meta holds .meta rules (see the module's text)."""
        f = self.www / path.lstrip("/")
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_bytes(data if isinstance(data, bytes) else data.encode())
        m = Path(str(f) + ".meta")
        if meta:
            m.write_text("\n".join(meta) + "\n")
        elif m.exists():
            m.unlink()
        return f

    def asked(self, path):
        return [r for r in self.requests if r[1].split("?")[0] == "/" + path.lstrip("/")]

    def stalling(self, path):
        """Whether an answer for path has sent its first byte and stopped."""
        return "/" + path.lstrip("/") in self.stalled

    def close(self):
        for s in self._servers:
            s.shutdown()
            s.server_close()
        self._listener.close()


class Tunnel:
    """An HTTPS proxy on 127.0.0.1 that takes every CONNECT to the update
    server's https listener, whatever host it names: the app's built-in
    update address then reaches the local server, through the proxy the
    environment names, as it would reach a real one. Records each CONNECT
    target."""

    def __init__(self, server):
        self.connects = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.address = f"http://127.0.0.1:{self.port}"
        self._target = ("127.0.0.1", server.ports["https"])
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._tunnel, args=(client,), daemon=True).start()

    def _tunnel(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            line = head.split(b"\r\n", 1)[0].decode("latin-1").split()
            if len(line) < 2 or line[0] != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            self.connects.append(line[1])
            with socket.create_connection(self._target) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = head.split(b"\r\n\r\n", 1)[1]
                if rest:
                    upstream.sendall(rest)
                relay(client, upstream)

    def close(self):
        self.sock.close()


class Releases:
    """The update server as the app's own build finds it: its built-in
    manifest address reaches the local server through a Tunnel, and packages
    are signed with the build's development key. env is what the app needs
    in its environment for that."""

    def __init__(self, directory, manifest_url, secret_key):
        from urllib.parse import urlsplit
        address = urlsplit(manifest_url)
        self.host = address.hostname
        self.manifest_path = address.path
        self.signer = Signer(Path(secret_key).parent, Path(secret_key).stem, make=False)
        self.server = UpdateServer(directory, names=[self.host])
        self.tunnel = Tunnel(self.server)
        self.env = {"HTTPS_PROXY": self.tunnel.address, "https_proxy": self.tunnel.address,
                    "NO_PROXY": "127.0.0.1,localhost", "no_proxy": "127.0.0.1,localhost",
                    "SSL_CERT_FILE": str(self.server.ca_file)}

    def offer(self, version, package, delay=None, platform="linux-x86_64-deb", stall=False):
        """Announces version with package (signed here) for this build's
        platform; delay holds the package's answer back that many seconds,
        stall sends its first byte only. Answers the package's path on the server."""
        path = f"/downloads/desktop/zolt-desktop_{version.lstrip('v')}.pkg"
        rules = ([f"delay {delay}"] if delay else []) + (["stall"] if stall else [])
        stored = self.server.put(path, package, rules or None)
        signature = self.signer.sign(
            stored, f"timestamp:{int(time.time())}\tfile:{Path(stored).name}\tversion:{version.lstrip('v')}")
        manifest = {"version": version, "notes": "", "platforms": {
            platform: {"url": f"https://{self.host}{path}", "signature": signature}}}
        self.server.put(self.manifest_path, json.dumps(manifest))
        return path

    def answer_manifest(self, status):
        """The manifest request answered with status and no manifest."""
        self.server.put(self.manifest_path, b"", [f"status {status}"])

    def asked(self, path=None):
        """Requests the server has seen for path (the manifest by default)."""
        return self.server.asked(path or self.manifest_path)

    def close(self):
        self.tunnel.close()
        self.server.close()


def main():
    """update_server.py DIR [--port N]: serves DIR/www (https on port N, for a
    build that names it; any free port by default); prints "NAME PORT" per
    listener, then "ready", and runs until stopped."""
    port = int(sys.argv[3]) if len(sys.argv) == 4 and sys.argv[2] == "--port" else 0
    server = UpdateServer(sys.argv[1], port)
    for name, port in server.ports.items():
        print(name, port)
    print("ready", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
