"""The fetch program driven as the app drives it: started with its two pipes
(and, for a body kept in a file, a memory file as descriptor 4), handed the
greeting and one request, and answered frame by frame. For the tests that
look at the program itself while it works, and the benchmark that times it."""

import json
import os
import select

GREETING = b"zolt-desktop-fetch 3\n"
BODY_FD = 4
ROOM_STEP = 8 << 20
BODY_NAME = "zolt-test-body"


def frame(kind: bytes, payload: bytes) -> bytes:
    return kind + len(payload).to_bytes(4, "big") + payload


class FetchRun:
    """One run of the program at path, for request (a dict). With into_file
    the body goes into a memory file, grown as the program asks. argv, when
    given, is what is run instead (a program that runs path); stderr a
    descriptor for the program's standard error."""

    def __init__(self, path, request, env, into_file=False, argv=None, stderr=None):
        down_r, self._down = os.pipe()
        self._up, up_w = os.pipe()
        actions = [(os.POSIX_SPAWN_DUP2, down_r, 0), (os.POSIX_SPAWN_DUP2, up_w, 1)]
        if stderr is not None:
            actions.append((os.POSIX_SPAWN_DUP2, stderr, 2))
        self.body = None
        if into_file:
            request = dict(request, into_file=True)
            self.body = os.memfd_create(BODY_NAME, os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
            actions.append((os.POSIX_SPAWN_DUP2, self.body, BODY_FD))
        argv = [str(a) for a in (argv or [path])]
        self.pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
        os.close(down_r)
        os.close(up_w)
        text = json.dumps(request).encode()
        os.write(self._down, GREETING + frame(b"Q", text))
        self.outcome = None
        self.usage = None  # the ended program's resource usage

    def _read(self, n, timeout):
        got = b""
        while len(got) < n:
            ready, _, _ = select.select([self._up], [], [], timeout)
            if not ready:
                raise TimeoutError("the fetch program said nothing")
            chunk = os.read(self._up, n - len(got))
            if not chunk:
                raise EOFError("the fetch program ended without an outcome")
            got += chunk
        return got

    def finish(self, timeout=60.0):
        """Answers the program until its outcome; returns the outcome and the
        body's length."""
        received = 0
        while True:
            head = self._read(5, timeout)
            kind, length = head[:1], int.from_bytes(head[1:], "big")
            payload = self._read(length, timeout)
            if kind == b"H":
                os.write(self._down, b"y")
            elif kind == b"D":
                received += len(payload)
            elif kind == b"M":
                total = json.loads(payload)["total"]
                os.ftruncate(self.body, (total + ROOM_STEP - 1) // ROOM_STEP * ROOM_STEP)
                os.write(self._down, b"y")
            elif kind == b"R":
                self.outcome = json.loads(payload)
                if self.body is not None:
                    received = self.outcome.get("length", 0)
                return self.outcome, received

    def close(self):
        for fd in (self._down, self._up, self.body):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        try:
            self.usage = os.wait4(self.pid, 0)[2]
        except ChildProcessError:
            pass
