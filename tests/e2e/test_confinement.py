"""The programs that read what servers and update archives hold, seen from
outside while they work: code injected into them (a debugger attached to
the running program, calling into it as injected code would) can neither
read the user's files, create one, run a program nor start a process."""

import errno
import http.server
import os
import re
import socket
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import BUILD, PATIENCE, wait_for
from harness.fetch_program import BODY_NAME, FetchRun

FETCH = BUILD / "zolt-desktop-fetch"
UNPACK = BUILD / "zolt-desktop-unpack"
WITHOUT_LANDLOCK = BUILD / "zolt-without-landlock"
UNPACK_OUTPUT_FD = 3


@pytest.fixture
def silent_server():
    """A server on 127.0.0.1 that takes connections and never answers: its
    port and the connections it has taken."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    taken = []

    def take():
        while True:
            try:
                taken.append(listener.accept()[0])
            except OSError:
                return

    threading.Thread(target=take, daemon=True).start()
    yield listener.getsockname()[1], taken
    listener.close()
    for connection in taken:
        connection.close()


@pytest.fixture
def answering_server():
    """A plain HTTP server on 127.0.0.1 that answers every request: its port."""
    class Answer(http.server.BaseHTTPRequestHandler):
        def do_HEAD(self):
            self.send_response(200)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server.server_address[1]
    server.shutdown()
    server.server_close()


@pytest.fixture
def secrets(tmp_path):
    """A home with a private key in it, as the user's would have."""
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    key = home / ".ssh" / "id_ed25519"
    key.write_text("-----BEGIN OPENSSH PRIVATE KEY-----\n")
    return home


def injected(pid, calls):
    """Makes process pid run each call (a C expression returning int), as
    injected code would, through a debugger attached to it; answers each
    call's result and the errno it left."""
    args = ["gdb", "-nx", "-batch", "-p", str(pid)]
    for call in calls:
        args += ["-ex", f"call (int){call}", "-ex", "call (int)*(int*)__errno_location()"]
    done = subprocess.run(args, capture_output=True, text=True, timeout=PATIENCE)
    values = [int(v) for v in re.findall(r"^\$\d+ = (-?\d+)$", done.stdout, re.M)]
    assert len(values) == 2 * len(calls), done.stdout + done.stderr
    return list(zip(values[0::2], values[1::2]))


def what_injected_code_tries(home):
    """(what it is, the call, the errors that refuse it), one a line."""
    refused = (errno.EACCES, errno.EPERM)
    return [
        ("read a key under ~/.ssh", f'open("{home}/.ssh/id_ed25519", 0)', refused),
        ("read the user's files", f'open("{home}", 0x10000)', refused),  # O_DIRECTORY
        ("create a file in the home", f'creat("{home}/planted", 0644)', refused),
        ("run a shell", 'execve("/bin/sh", 0, 0)', refused),
        ("start a process", "fork()", refused),
    ]


def files_held(pid):
    """What each descriptor of pid that is not a pipe or a socket names."""
    held = {}
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        target = os.readlink(fd)
        if not target.startswith(("pipe:", "socket:")):
            held[int(fd.name)] = target
    return held


def assert_boxed(pid, home):
    status = Path(f"/proc/{pid}/status").read_text()
    assert re.search(r"^NoNewPrivs:\s+1$", status, re.M), status
    assert re.search(r"^Seccomp:\s+2$", status, re.M), status
    cases = what_injected_code_tries(home)
    for (what, call, refusals), (result, error) in zip(cases, injected(pid, [c[1] for c in cases])):
        assert result == -1 and error in refusals, f"{what}: {call} gave {result} (errno {error})"
    assert not (home / "planted").exists()
    # The program lives on after all of it: nothing was tried by ending it.
    assert Path(f"/proc/{pid}").exists()


def test_a_fetch_program_waiting_on_a_server_cannot_reach_the_users_files(silent_server, secrets):
    port, taken = silent_server
    env = {"PATH": "/usr/bin:/bin", "HOME": str(secrets)}
    request = {"kind": "get", "url": f"http://127.0.0.1:{port}/package", "protocols": "http",
               "redirect_protocols": "http", "headers": [], "user_agent": "test", "low_speed_seconds": 600}
    run = FetchRun(FETCH, request, env, into_file=True)
    try:
        wait_for(lambda: taken, what="the fetch program to connect")
        # Nothing of the app's but its pipes and the body's memory file.
        assert files_held(run.pid) == {2: "/dev/null", 4: f"/memfd:{BODY_NAME} (deleted)"}
        assert_boxed(run.pid, secrets)
    finally:
        run.close()


def test_an_unpacker_waiting_on_its_archive_cannot_reach_the_users_files(tmp_path, secrets):
    stream, stream_child = socket.socketpair()
    report, report_child = os.pipe()
    output = os.open(tmp_path / "unpacked", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    actions = [(os.POSIX_SPAWN_DUP2, stream_child.fileno(), 0), (os.POSIX_SPAWN_DUP2, report_child, 1),
               (os.POSIX_SPAWN_DUP2, output, UNPACK_OUTPUT_FD)]
    pid = os.posix_spawn(str(UNPACK), [str(UNPACK)], {"HOME": str(secrets)}, file_actions=actions)
    stream_child.close()
    os.close(report_child)
    try:
        # Boxed before it reads: it is waiting on its stream once the filter is in.
        wait_for(lambda: "Seccomp:\t2" in Path(f"/proc/{pid}/status").read_text(),
                 what="the unpacker to box itself")
        assert files_held(pid) == {2: "/dev/null", UNPACK_OUTPUT_FD: str(tmp_path / "unpacked")}
        assert_boxed(pid, secrets)
        # Its one writable file is still written: an archive without an
        # AppImage in it, told as such.
        stream.sendall(gzip_tar_without_appimage(tmp_path))
        stream.shutdown(socket.SHUT_WR)
        with os.fdopen(report, "rb") as said:
            assert said.read() == b"N"
        assert os.waitpid(pid, 0)[1] == 0
    finally:
        stream.close()
        os.close(output)
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass


def gzip_tar_without_appimage(tmp_path):
    (tmp_path / "notes.txt").write_text("no program here\n")
    subprocess.run(["tar", "-czf", str(tmp_path / "a.tar.gz"), "-C", str(tmp_path), "notes.txt"], check=True)
    return (tmp_path / "a.tar.gz").read_bytes()


def test_without_landlock_the_fetch_program_still_works_and_says_so_once(answering_server, tmp_path, secrets):
    errors = tmp_path / "stderr.txt"
    with open(errors, "wb") as said:
        run = FetchRun(FETCH, {"kind": "probe", "url": f"http://127.0.0.1:{answering_server}/"},
                       {"PATH": "/usr/bin:/bin", "HOME": str(secrets)}, argv=[WITHOUT_LANDLOCK, FETCH],
                       stderr=said.fileno())
    try:
        outcome, _ = run.finish(timeout=PATIENCE)
        assert outcome == {"reached": True}
    finally:
        run.close()
    lines = errors.read_text().splitlines()
    assert len(lines) == 1 and "no Landlock" in lines[0], lines


def test_the_app_itself_is_not_boxed(start_on_site, site):
    # WebKit's web processes enter their own sandbox, whose mounts a Landlock
    # domain would refuse, and an update is installed through pkexec, which
    # no-new-privileges would stop.
    app = start_on_site("report('in');")
    assert site.report() == "in"
    status = Path(f"/proc/{app.proc.pid}/status").read_text()
    assert re.search(r"^NoNewPrivs:\s+0$", status, re.M) and re.search(r"^Seccomp:\s+0$", status, re.M), status
