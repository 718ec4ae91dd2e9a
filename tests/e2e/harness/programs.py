"""The programs the app starts: the user's web browser and mail program, and
the ones an update is installed with (pkexec, zenity, kdialog, sudo)."""

import json
import os
from pathlib import Path

from conftest import PATIENCE, wait_for


RECORDER = """import sys
with open(sys.argv[1], "a") as f:
    f.write(sys.argv[2] + "\\n")
"""


class Browser:
    """The user's default web browser and mail program: a desktop entry in the
    scratch home that claims web and mail addresses and writes down every
    address it is started with."""

    SCHEMES = ("http", "https", "mailto")

    def __init__(self, home, schemes=SCHEMES):
        self.record = home.root / "browser-opened.txt"
        script = home.root / "browser.py"
        script.write_text(RECORDER)
        apps = home.data / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        handlers = ";".join(f"x-scheme-handler/{s}" for s in schemes) + ";"
        (apps / "zolt-test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec=/usr/bin/python3 {script} {self.record} %u\n"
            f"MimeType={handlers}\nNoDisplay=true\n")
        (home.config / "mimeapps.list").write_text(
            "[Default Applications]\n"
            + "".join(f"x-scheme-handler/{s}=zolt-test-browser.desktop\n" for s in schemes))

    def opened(self):
        """Addresses the browser was started with so far, in the order they were written."""
        if not self.record.exists():
            return []
        return self.record.read_text().splitlines()

    def wait_for(self, count, timeout=PATIENCE):
        return wait_for(lambda: len(self.opened()) >= count and self.opened(), timeout,
                        what=f"{count} addresses in the browser")


def rpm_in(root, *args):
    """The real rpm's command line on a scratch root, with a database of the
    root's own. rpm changes into the root, which only root may: a test run
    as another user runs it in a user namespace where it is root."""
    as_root = [] if os.geteuid() == 0 else ["unshare", "--map-root-user"]
    return [*as_root, "rpm", f"--root={root}", "--dbpath=/var/lib/rpm", *args]


STAND_IN = """#!/usr/bin/python3
# A stand-in for {name}: records its call, then does what the test set.
import json, os, subprocess, sys
call = {{"program": {name!r}, "args": sys.argv[1:], "env": dict(os.environ)}}
if {reads_stdin!r}:
    call["stdin"] = sys.stdin.read()
with open({log!r}, "a") as log:
    log.write(json.dumps(call) + "\\n")
{body}
"""


class SystemPrograms:
    """The programs an update is installed with, ahead of the real ones on
    PATH: pkexec, zenity, kdialog and sudo. Each records its arguments,
    environment and (sudo) standard input. By default every one of them
    fails, as on a machine where the user cannot gain the rights."""

    NAMES = ("pkexec", "zenity", "kdialog", "sudo")

    def __init__(self, root: Path):
        self.bin = root / "bin"
        self.log = root / "programs.log"
        self.target = root / "target"
        self.bin.mkdir(parents=True)
        for name in self.NAMES:
            self.set(name, "sys.exit(1)")

    def set(self, name, body):
        path = self.bin / name
        path.write_text(STAND_IN.format(name=name, log=str(self.log), reads_stdin=name == "sudo", body=body))
        path.chmod(0o755)

    def install_with_dpkg(self):
        """pkexec runs the real dpkg, into a scratch root of the test's."""
        admin = self.target / "var/lib/dpkg"
        for d in ("updates", "info"):
            (admin / d).mkdir(parents=True, exist_ok=True)
        (admin / "status").touch()
        self.set("pkexec", f"""
env = dict(os.environ, PATH="/usr/sbin:/usr/bin:/sbin:/bin")
sys.exit(subprocess.run([sys.argv[1], "--root={self.target}", "--force-not-root", "--force-script-chrootless",
                         "--log=/dev/null", *sys.argv[2:]], env=env, stdout=subprocess.DEVNULL).returncode)
""")

    def install_with_rpm(self):
        """pkexec (and sudo, the last way) run the real rpm, into a scratch
        root of the test's. The libraries the package asks for are not in
        that root, so the stand-ins, never the app, leave the dependency
        check out."""
        self.target.mkdir(parents=True, exist_ok=True)
        rpm = rpm_in(self.target, "--nodeps")
        for name in ("pkexec", "sudo"):
            self.set(name, f"""
env = dict(os.environ, PATH="/usr/sbin:/usr/bin:/sbin:/bin")
assert sys.argv[1] == "rpm"
sys.exit(subprocess.run([*{rpm!r}, *sys.argv[2:]], env=env, stdout=subprocess.DEVNULL).returncode)
""")

    @property
    def path(self):
        return f"{self.bin}:/usr/bin:/bin"

    def calls(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]
