"""The launcher, driven with the keyboard in the app's real window."""

import time

import pytest

from conftest import wait_for
from keyboard import keys, main_window, wait_for_buttons
from sites import DeadServer, reporting_page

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
    assert dead_server.connections == 1

    # Offline view: "Try again" is the first button, "Use another zolt…" the second.
    keys(display, window, "Tab", "Return")
    wait_for(lambda: dead_server.connections >= 2, what="the probe of Try again")

    keys(display, window, "Tab", "Return")
    # The choose view focuses the field, which holds the kept address.
    keys(display, window, "ctrl+a", text=site.origin)
    keys(display, window, "Return")

    # The newly kept server's pages gained the right to listen.
    assert site.report() == {"href": site.origin + "/", "listen": {"ok": "granted"}}
    assert home.settings_file.read_bytes() == ('{\n  "server": "' + site.origin + '/"\n}').encode()
    assert len(site.asked("HEAD", "/")) == 1


def test_a_rejected_address_keeps_the_file_and_the_server(launch, home, dead_server, display, screen):
    kept = ('{\n  "server": "' + dead_server.origin + '/"\n}').encode()
    home.keep(kept)
    launch()
    window = main_window(display)
    wait_for_buttons(screen, window)  # the offline view
    assert dead_server.connections == 1
    keys(display, window, "Tab", "Tab", "Return")
    keys(display, window, "ctrl+a", text="ftp://files.example/")
    keys(display, window, "Return")
    time.sleep(1.0)
    assert home.settings_file.read_bytes() == kept
    # Nothing was probed for the rejected address; the kept server stays.
    assert dead_server.connections == 1


def test_the_status_link_opens_in_the_browser(launch, home, browser, display):
    # The public service cannot be reached from here: the offline view names it
    # and shows its status page's link, third in the keyboard order.
    launch()
    window = main_window(display)
    time.sleep(7.0)  # the probe of the public service gives up within six seconds
    keys(display, window, "Tab", "Tab", "Tab", "Return")
    assert browser.wait_for(1) == ["https://status.zolt.example/"]
