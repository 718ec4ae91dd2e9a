"""The launcher, driven with the keyboard in the app's real window."""

import os
from pathlib import Path

import pytest

from conftest import BINARY, probes_of_one_start, wait_for
from harness.keyboard import keys, main_window, wait_for_buttons, wait_for_field, wait_for_no_buttons
from harness.sites import DeadServer, reporting_page

# The fill of the launcher's refusals of an address, in the choose view.
ERROR = (0xFF, 0x8A, 0x8A)

# Driven with X11's tools (xdotool) throughout.
pytestmark = pytest.mark.x11


@pytest.fixture
def dead_server():
    d = DeadServer()
    yield d
    d.close()


def test_offline_server_can_be_retried_and_replaced(launch, home, site, dead_server, display, screen):
    site.page("/", reporting_page("""
      settle(__SHELL__.listen("zolt-navigate", () => {}).then(() => "granted"))
        .then(listen => report({href: location.href, listen}));
    """))
    home.keep_server(dead_server.origin + "/")
    launch()
    window = main_window(display)
    wait_for_buttons(screen, window)  # the offline view
    probed = probes_of_one_start(dead_server.arrivals)

    # Offline view: "Try again" is the first button, and has the focus; "Use
    # another zolt…" the second. The probe of Try again is held until the
    # launcher is seen waiting on it, so that the offline view seen next is
    # the one it comes back to: keys pressed before then would reach no button.
    dead_server.hold()
    keys(display, window, "Return")
    wait_for(lambda: dead_server.connections > probed, what="the probe of Try again")
    wait_for_no_buttons(screen, window)
    dead_server.release()
    wait_for_buttons(screen, window)

    keys(display, window, "Tab", "Return")
    # The choose view focuses the field, which holds the kept address.
    wait_for_field(screen, window)
    keys(display, window, "ctrl+a", text=site.origin)
    keys(display, window, "Return")

    # The newly kept server's pages gained the right to listen.
    assert site.report() == {"href": site.origin + "/", "listen": {"ok": "granted"}}
    assert home.settings_file.read_bytes() == ('{\n  "server": "' + site.origin + '/"\n}').encode()
    # The chosen server was probed once, by the launcher: no early probe was its.
    assert len(site.asked("HEAD", "/")) == 1


def test_a_rejected_address_keeps_the_file_and_the_server(launch, home, dead_server, display, screen):
    kept = ('{\n  "server": "' + dead_server.origin + '/"\n}').encode()
    home.keep(kept)
    launch()
    window = main_window(display)
    wait_for_buttons(screen, window)  # the offline view
    probed = probes_of_one_start(dead_server.arrivals)
    keys(display, window, "Tab", "Return")
    wait_for_field(screen, window)
    keys(display, window, "ctrl+a", text="ftp://files.example/")
    keys(display, window, "Return")
    # The refusal is shown under the field once the app has answered.
    shown = screen.window(window)
    wait_for(lambda: screen.area(shown, ERROR, tolerance=24) > 20, interval=0.2, what="the refusal")
    assert home.settings_file.read_bytes() == kept
    # Nothing was probed for the rejected address; the kept server stays.
    assert dead_server.connections == probed


# The app's settings folder as a file system of its own, seen by the app
# alone (a mount namespace of its own): read-only, or with no room left.
# $0 is the app; $1 the folder; $2 the settings file's text.
SMALL_FOLDER = {
    "read-only": 'mount -t tmpfs -o size=64k tmpfs "$1" && printf %s "$2" > "$1/desktop.json" '
                 '&& mount -o remount,ro "$1" && exec "$0"',
    "full": 'mount -t tmpfs -o size=8k tmpfs "$1" && printf %s "$2" > "$1/desktop.json" '
            '&& { dd if=/dev/zero of="$1/filler" bs=4k 2>/dev/null; exec "$0"; }',
}


@pytest.mark.parametrize("folder, why", [("read-only", "Read-only file system"),
                                         ("full", "No space left on device")])
def test_a_choice_the_app_cannot_save_is_refused_in_a_sentence(launch, home, site, dead_server, display, screen,
                                                               session_bus, folder, why):
    from harness import accessibility
    kept = '{\n  "server": "' + dead_server.origin + '/"\n}'
    settings = home.settings_file.parent
    settings.mkdir(parents=True, exist_ok=True)
    # Mounting needs root, or a user namespace of the test's own.
    as_root = [] if os.geteuid() == 0 else ["--map-root-user"]
    app = launch(*as_root, "--mount", "--propagation", "private", "/bin/sh", "-c", SMALL_FOLDER[folder],
                 str(BINARY), str(settings), kept, binary="/usr/bin/unshare", env=accessibility.enabled())
    window = main_window(display)
    wait_for_buttons(screen, window)  # the offline view, "Try again" focused
    keys(display, window, "Tab", "Return")
    wait_for_field(screen, window)
    keys(display, window, "ctrl+a", text=site.origin)
    keys(display, window, "Return")
    sentence = f"Your choice could not be saved: {why}."
    wait_for(lambda: sentence in accessibility.words(accessibility.nodes(session_bus, app.proc.pid)),
             what="the launcher saying why")
    # The file holds the server it held; the window stays with it.
    assert (Path(f"/proc/{app.proc.pid}/root") / str(home.settings_file).lstrip("/")).read_text() == kept
    assert site.requests == []
    assert app.alive()


def test_the_status_link_opens_in_the_browser(launch, home, browser, display, screen):
    # The public service cannot be reached from here: the offline view names it
    # and shows its status page's link, third in the keyboard order, after
    # the focused "Try again".
    launch()
    window = main_window(display)
    wait_for_buttons(screen, window)  # the probe of the public service gave up
    keys(display, window, "Tab", "Tab", "Return")
    assert browser.wait_for(1) == ["https://status.zolt.example/"]
