"""The launcher, driven with the keyboard in the app's real window."""

import pytest

from conftest import probes_of_one_start, wait_for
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


def test_the_status_link_opens_in_the_browser(launch, home, browser, display, screen):
    # The public service cannot be reached from here: the offline view names it
    # and shows its status page's link, third in the keyboard order, after
    # the focused "Try again".
    launch()
    window = main_window(display)
    wait_for_buttons(screen, window)  # the probe of the public service gave up
    keys(display, window, "Tab", "Tab", "Return")
    assert browser.wait_for(1) == ["https://status.zolt.example/"]
