"""A company's HTTP proxy on 127.0.0.1: the only way to names that do not
resolve outside it. Plain requests name their full address; https goes
through CONNECT. Every name it knows leads to a local port; it records the
host of each request, and refuses names it does not know. Given a login,
it asks every request for it (407 and a Basic challenge) and serves only
those that carry it."""

import base64
import socket
import threading

from harness.update_server import relay


class Proxy:
    def __init__(self, names, login=None, asks=None):
        """names: {"host:port": local port}; login: (user, password) it asks
        for, of requests whose method is in asks (all when None)."""
        self.asks = asks
        self.names = dict(names)
        self.seen = []  # ("GET" / "HEAD" / "CONNECT", "host:port"), let through
        self.asked_login = []  # the same, answered 407: no login, or a wrong one
        self.login = None
        if login is not None:
            self.login = "Basic " + base64.b64encode(f"{login[0]}:{login[1]}".encode()).decode()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(32)
        self.port = self.sock.getsockname()[1]
        self.address = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self._accept, daemon=True).start()

    def asked(self, method=None):
        return [target for m, target in self.seen if method is None or m == method]

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(65536)
                if not chunk:
                    return
                head += chunk
            first, rest = head.split(b"\r\n", 1)
            parts = first.decode("latin-1").split()
            if len(parts) < 3:
                return
            method, target = parts[0], parts[1]
            if self.login is not None and (self.asks is None or method in self.asks):
                given = None
                for line in rest.split(b"\r\n\r\n", 1)[0].split(b"\r\n"):
                    name, _, value = line.decode("latin-1").partition(":")
                    if name.strip().lower() == "proxy-authorization":
                        given = value.strip()
                if given != self.login:
                    self.asked_login.append((method, target))
                    client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   b"Proxy-Authenticate: Basic realm=\"company\"\r\n"
                                   b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                # The login is for the proxy alone: the server never sees it.
                rest = b"\r\n".join(line for line in rest.split(b"\r\n")
                                     if not line.lower().startswith(b"proxy-authorization:"))
            if method == "CONNECT":
                where = target
                forward = None
            else:
                # "http://host:port/path": the request goes on with its path.
                if not target.startswith("http://"):
                    client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                    return
                where, _, path = target[len("http://"):].partition("/")
                if ":" not in where:
                    where += ":80"
                forward = f"{method} /{path} {parts[2]}\r\n".encode() + rest
            self.seen.append((method, where))
            port = self.names.get(where)
            if port is None:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            with socket.create_connection(("127.0.0.1", port)) as upstream:
                if forward is None:
                    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    extra = head.split(b"\r\n\r\n", 1)[1]
                    if extra:
                        upstream.sendall(extra)
                else:
                    upstream.sendall(forward)
                relay(client, upstream)

    def close(self):
        self.sock.close()


def gnome_settings(config_home, proxy=None):
    """GNOME's proxy settings as GSettings' keyfile backend keeps them:
    manual, through proxy (a Proxy), for http and https; or none."""
    folder = config_home / "glib-2.0" / "settings"
    folder.mkdir(parents=True, exist_ok=True)
    if proxy is None:
        text = "[system/proxy]\nmode='none'\n"
    else:
        text = ("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
                f"[system/proxy/http]\nhost='127.0.0.1'\nport={proxy.port}\n"
                f"[system/proxy/https]\nhost='127.0.0.1'\nport={proxy.port}\n")
    (folder / "keyfile").write_text(text)

