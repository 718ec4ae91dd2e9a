#!/usr/bin/python3
"""The app built as an rpm would ship it (PACKAGE_KIND=rpm), beside the main
build: its own build folder inside the main one, with the main build's
settings and update key, so that the update server the tests run signs for
both. It holds the app's programs and its .rpm; the tests are left out.

CTest builds it once, as the fixture the tests that use it require (run as a
program: rpm_kind.py); a test run by hand builds it on first use. Builds of
it take a lock, so that tests run side by side wait for one build rather
than run two."""

import base64
import fcntl
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("ZOLT_BUILD_DIR", ROOT / "build"))
FOLDER = BUILD / "rpm-kind"
# Settings that must match the main build's for the tests to reach the app
# the same way.
SHARED = ("APP_VERSION", "APP_IDENTIFIER", "DEFAULT_SERVER", "UPDATE_MANIFEST_URL", "SIGN_IN_HOSTS",
          "CMAKE_BUILD_TYPE")
PROGRAMS = ("zolt-desktop", "zolt-desktop-window.so", "zolt-desktop-fetch", "zolt-desktop-unpack",
            "zolt-desktop-web/page-extension.so")


def _cache(folder):
    values = {}
    for line in (folder / "CMakeCache.txt").read_text().splitlines():
        if ":" in line and "=" in line and not line.startswith(("#", "//")):
            name, value = line.split("=", 1)
            values[name.split(":", 1)[0]] = value
    return values


def _run(args):
    # Beside the tests that run meanwhile, compiling yields the cores to them.
    made = subprocess.run(["nice", "-n", "10", *args], capture_output=True, text=True)
    if made.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed:\n{made.stdout}{made.stderr}")


def package_file():
    return Path((FOLDER / "packaging" / "package-file").read_text().strip())


def _stale():
    listed = FOLDER / "packaging" / "package-file"
    if not listed.exists() or not package_file().exists():
        return True
    made = package_file().stat().st_mtime
    return any((FOLDER / p).stat().st_mtime > made for p in PROGRAMS)


def build():
    """The rpm-kind build folder, its programs and package up to date."""
    FOLDER.mkdir(parents=True, exist_ok=True)
    with open(FOLDER.parent / "rpm-kind.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        main = _cache(BUILD)
        key = main.get("UPDATE_PUBLIC_KEY") or \
            base64.b64encode((BUILD / "update-key" / "update.pub").read_bytes()).decode()
        settings = [f"-D{name}={main[name]}" for name in SHARED if name in main]
        _run(["cmake", "-S", str(ROOT), "-B", str(FOLDER), "-G", "Ninja", "-DZOLT_UNIT_ONLY=OFF",
              "-DZOLT_TESTS=OFF", "-DPACKAGE_KIND=rpm", f"-DUPDATE_PUBLIC_KEY={key}", *settings])
        _run(["cmake", "--build", str(FOLDER)])
        if _stale():
            _run(["cmake", "--build", str(FOLDER), "--target", "package"])
    return FOLDER


if __name__ == "__main__":
    try:
        print(build())
    except RuntimeError as failed:
        print(failed, file=sys.stderr)
        sys.exit(1)
