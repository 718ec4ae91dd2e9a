"""The end-to-end harness: a private display and session bus, a scratch home
per test, and the real zolt-desktop binary started in them.

The display server is X11 (one Xvfb for the run) unless ZOLT_DISPLAY_SERVER
is "wayland": then every test gets a Weston of its own and the app
runs as a Wayland client with no X display at all. Tests that drive or read
the window through X11 are marked x11 and skipped there; the core that the
Wayland pass runs is marked wayland (pytest -m wayland).

Nothing here reaches the machine's own desktop: the environment the app gets
is built from scratch, not inherited."""

import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ZOLT_BUILD_DIR", ROOT / "build"))
BINARY = BUILD / "zolt-desktop"
APP_IDENTIFIER = os.environ.get("ZOLT_APP_IDENTIFIER", "example.zolt.desktop")
DISPLAY_SERVER = os.environ.get("ZOLT_DISPLAY_SERVER", "x11")
DISPLAY_SERVERS = ("x11", "wayland")
X11_ONLY = "drives or reads the window through X11, which a Wayland session does not offer"


def copy_program(to: Path):
    """The program's files as a build lays them out, copied into the folder to."""
    for name in ("zolt-desktop", "zolt-desktop-window.so", "zolt-desktop-fetch", "zolt-desktop-unpack"):
        shutil.copy2(BUILD / name, to / name)
    shutil.copytree(BUILD / "zolt-desktop-web", to / "zolt-desktop-web")


def descendants(pid):
    """The processes pid has started from its main thread, and theirs."""
    found = [pid]
    for p in found:
        try:
            found.extend(int(c) for c in Path(f"/proc/{p}/task/{p}/children").read_text().split())
        except OSError:
            pass
    return found[1:]


def pytest_configure(config):
    if DISPLAY_SERVER not in DISPLAY_SERVERS:
        raise pytest.UsageError(f"ZOLT_DISPLAY_SERVER is {DISPLAY_SERVER!r}; it may be one of {DISPLAY_SERVERS}")
    config.addinivalue_line("markers", "x11: " + X11_ONLY + "; skipped under Wayland")
    config.addinivalue_line("markers", "wayland: the core the Wayland pass runs (ZOLT_DISPLAY_SERVER=wayland -m wayland)")


def pytest_collection_modifyitems(config, items):
    if DISPLAY_SERVER != "wayland":
        return
    for item in items:
        if item.get_closest_marker("x11"):
            item.add_marker(pytest.mark.skip(reason=X11_ONLY))


# How long a test waits for an event before it calls the run a failure. A
# healthy run never comes near it, even on a machine loaded many times over
# its cores, and a passing test never waits it out: every wait ends as soon
# as the event is seen. Only a test that fails pays for it.
PATIENCE = 60.0


def wait_for(predicate, timeout=PATIENCE, interval=0.05, what="condition"):
    """Polls predicate until it returns something true; fails the test after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def probes_of_one_start(arrivals):
    """Checks the probes one start made of its kept server, given when each
    reached it: one, the early probe's, whose answer the launcher takes
    however late it asks. Answers how many there were."""
    assert len(arrivals) == 1, f"{len(arrivals)} probes of one start"
    return len(arrivals)


@pytest.fixture(scope="session")
def display():
    """One Xvfb server for the whole run; it picks a free display itself.
    Everything that talks X11 to the screen asks for it, so under Wayland a
    test that does is skipped even when nobody marked it."""
    if DISPLAY_SERVER != "x11":
        pytest.skip(X11_ONLY)
    from harness.display import start_xvfb
    xvfb, name = start_xvfb()
    yield name
    xvfb.terminate()
    xvfb.wait(10)


class Home:
    """A scratch home with its own XDG folders."""

    def __init__(self, root: Path):
        self.root = root
        self.home = root / "home"
        self.config = root / "config"
        self.data = root / "data"
        self.cache = root / "cache"
        self.runtime = root / "runtime"
        for d in (self.home, self.config, self.data, self.cache, self.runtime):
            d.mkdir(mode=0o700)

    @property
    def settings_file(self) -> Path:
        return self.config / APP_IDENTIFIER / "desktop.json"

    def keep_server(self, address: str):
        self.keep(('{\n  "server": "' + address + '"\n}').encode())

    def keep(self, data: bytes):
        self.settings_file.parent.mkdir(parents=True, exist_ok=True)
        self.settings_file.write_bytes(data)


@pytest.fixture
def site():
    """A local web server that pages report to."""
    from harness.sites import Site
    s = Site()
    yield s
    s.close()


@pytest.fixture
def other_site():
    """A second server: another origin."""
    from harness.sites import Site
    s = Site()
    yield s
    s.close()


@pytest.fixture
def home(tmp_path):
    return Home(tmp_path)


@pytest.fixture
def session_bus(tmp_path):
    """A private D-Bus session bus for one test. Services it starts on demand
    inherit its environment: they get a scratch home and settings folder of
    their own (tmp_path/bus-services), never the user's."""
    services = tmp_path / "bus-services"
    (services / "config").mkdir(parents=True)
    proc = subprocess.Popen(
        ["dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--print-address=1",
         f"--address=unix:dir={tmp_path}"],
        env={**os.environ, "XDG_CONFIG_HOME": str(services / "config"), "HOME": str(services)},
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = proc.stdout.readline().strip()
    if not address:
        proc.kill()
        raise RuntimeError("dbus-daemon did not start")
    yield address
    proc.terminate()
    proc.wait(10)


# A web process reaches the session bus through a relay its app runs; when
# the app ends (the test quits it, or the harness kills it) while a web
# process is still starting, that process finds the relay gone and says so.
# That is the engine's own start-up racing the end, not a misuse by the app.
ORPHANED_WEB_PROCESS = re.compile(
    r"^\(WebKitWebProcess:\d+\): GLib-GIO-CRITICAL \*\*: [\d:.]+: "
    r"Error while sending \w+\(\) message: The connection is closed$")


class App:
    """One run of the real binary."""

    def __init__(self, proc: subprocess.Popen, log: Path, started: float):
        self.proc = proc
        self.log = log
        self.started = started  # time.monotonic() just before the process was made

    def alive(self) -> bool:
        return self.proc.poll() is None

    def stderr(self) -> str:
        return self.log.read_text(errors="replace")

    def wait(self, timeout=PATIENCE) -> int:
        return self.proc.wait(timeout)

    def stop(self, sig=signal.SIGTERM, timeout=PATIENCE) -> int:
        if self.alive():
            self.proc.send_signal(sig)
        return self.proc.wait(timeout)


@pytest.fixture
def display_server(request, home, tmp_path):
    """What the app is told of its display: the run's Xvfb, or a Weston of
    this test's own, its socket in the test's runtime folder as a
    session's compositor keeps it (the web process's sandbox finds it only
    there)."""
    if DISPLAY_SERVER == "x11":
        yield {"DISPLAY": request.getfixturevalue("display")}
        return
    from harness.display import Weston
    weston = Weston(home.runtime, tmp_path / "weston.log")
    yield {"WAYLAND_DISPLAY": weston.socket, "GDK_BACKEND": "wayland"}
    weston.close()


@pytest.fixture
def environment(display_server, session_bus, home):
    """The whole environment the app sees."""
    return {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        **display_server,
        "DBUS_SESSION_BUS_ADDRESS": session_bus,
        "HOME": str(home.home),
        "XDG_CONFIG_HOME": str(home.config),
        "XDG_DATA_HOME": str(home.data),
        "XDG_CACHE_HOME": str(home.cache),
        "XDG_RUNTIME_DIR": str(home.runtime),
        "NO_AT_BRIDGE": "1",
        "LANG": "C.UTF-8",
    }


@pytest.fixture
def launch(environment, tmp_path):
    """Starts the binary; every run still alive is ended after the test."""
    runs = []

    def start(*args, env=None, binary=BINARY):
        full_env = dict(environment)
        full_env.update(env or {})
        # A variable given as None is left out altogether.
        full_env = {k: v for k, v in full_env.items() if v is not None}
        log = tmp_path / f"stderr-{len(runs)}.txt"
        started = time.monotonic()
        with open(log, "wb") as err:
            proc = subprocess.Popen([str(binary), *args], env=full_env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err)
        app = App(proc, log, started)
        runs.append(app)
        return app

    yield start
    for app in runs:
        if app.alive():
            app.proc.kill()
            app.proc.wait(10)
    # A critical is a misuse of the toolkit, whatever else the test saw.
    criticals = [line for app in runs for line in app.stderr().splitlines()
                 if "-CRITICAL **" in line and not ORPHANED_WEB_PROCESS.search(line)]
    assert criticals == [], "\n".join(criticals)


@pytest.fixture
def notification_daemon(session_bus, tmp_path):
    """The desktop's notification server on the test's bus."""
    from harness.bus import NotificationDaemon
    daemon = NotificationDaemon(session_bus, tmp_path / "notification-daemon.log")
    yield daemon
    daemon.close()


@pytest.fixture
def dock(session_bus):
    """A dock listening for launcher badges on the test's bus."""
    from harness.bus import Dock
    return Dock(session_bus)


@pytest.fixture
def browser(home):
    """The user's default browser and mail program in the scratch home."""
    from harness.programs import Browser
    return Browser(home)


@pytest.fixture
def screen(display):
    """An X client on the test display, in the place of a window manager."""
    from harness.display import Screen
    s = Screen(display)
    yield s
    s.close_display()


@pytest.fixture
def window_states(display):
    """Grants the app's window-state requests (fullscreen) as a window manager would."""
    from harness.display import WindowStates
    w = WindowStates(display)
    yield w
    w.close()


@pytest.fixture
def start_on_site(launch, home, site):
    """Starts the app with site kept as its server; the site's front page runs
    script (with report and settle at hand) once the launcher has sent the
    window there."""
    from harness.sites import reporting_page

    def start(script, env=None, args=(), binary=BINARY):
        site.page("/", reporting_page(script))
        home.keep_server(site.origin + "/")
        return launch(*args, env=env, binary=binary)
    return start


@pytest.fixture
def hung_notification_server(session_bus, tmp_path):
    """A notification server on the test's bus that never answers."""
    from harness.bus import HungNotificationServer
    server = HungNotificationServer(session_bus, tmp_path)
    yield server
    server.close()


@pytest.fixture
def watcher(session_bus):
    """A tray's StatusNotifierWatcher on the test's bus."""
    from harness.tray import Watcher
    w = Watcher(session_bus)
    yield w
    w.close()


@pytest.fixture
def tray_host(display, session_bus, tmp_path):
    """A real panel on the test's display and bus that shows tray items."""
    from harness.tray import TrayHost
    host = TrayHost(display, session_bus, tmp_path / "bus-services" / "config", tmp_path / "tray-host.log")
    yield host
    host.close()


@pytest.fixture
def xembed_tray(display):
    """An older tray that docks icons over XEmbed and has no watcher."""
    from harness.tray import XEmbedTray
    tray = XEmbedTray(display)
    yield tray
    tray.close()


@pytest.fixture
def system_programs(tmp_path):
    """Stand-ins for pkexec, zenity, kdialog and sudo; give the app
    env={"PATH": system_programs.path} to have it find them first."""
    from harness.programs import SystemPrograms
    return SystemPrograms(tmp_path / "system")


def _build_setting(name):
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise RuntimeError(f"{name} is not in the build's cache")


@pytest.fixture(scope="session")
def rpm_kind():
    """The folder of the app built to ship in an .rpm and update through rpm
    (harness/rpm_kind.py), its programs and its package made."""
    from harness import rpm_kind
    return rpm_kind.build()


@pytest.fixture
def releases(tmp_path):
    """The update server the app's built-in address reaches (through a local
    proxy), signing with the build's development key. Give the app
    env=releases.env."""
    from harness.update_server import Releases
    r = Releases(tmp_path / "update-server", _build_setting("UPDATE_MANIFEST_URL"), BUILD / "update-key/update.key")
    yield r
    r.close()
