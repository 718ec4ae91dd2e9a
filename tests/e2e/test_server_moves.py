"""When the server is not where the app left it: it stops answering in the
middle of the day, or its address sends the window somewhere else."""

import json
import socket
import time

import pytest

from conftest import probes_of_one_start, wait_for
from harness.keyboard import keys, main_window, wait_for_buttons, wait_for_field
from harness.sites import DeadServer, reporting_page, script_text

# Driven with X11's tools (xdotool) throughout.
pytestmark = pytest.mark.x11

QUIET = 1.5
DARK = (0x0F, 0x0F, 0x11)
WHITE = (0xFF, 0xFF, 0xFF)

# Reports where it is; its link is the first thing the keyboard reaches.
SECOND_PAGE = reporting_page("report({at: location.pathname});").replace(
    "<body>", '<body><a id="next" href="/third">next</a>')


def test_a_server_that_stops_and_comes_back_returns_the_window_to_its_page(start_on_site, site, screen, display):
    site.page("/second", SECOND_PAGE)
    app = start_on_site("report({at: location.pathname}).then(() => { location.href = '/second'; });")
    assert site.report() == {"at": "/"}
    assert site.report() == {"at": "/second"}
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.pixel(window, 5, 5) == WHITE, what="the page to show")
    site.stop()
    keys(display, main_window(display), "Tab", "Return")

    # The link fails: the app's own offline view, drawn in the launcher's colours.
    wait_for(lambda: screen.pixel(window, 5, 5) == DARK, what="the offline view")
    time.sleep(QUIET)
    assert screen.pixel(window, 5, 5) == DARK

    site.start()
    # Back by itself, on the page the user was on.
    assert site.report() == {"at": "/second"}
    assert site.asked("GET", "/third") == []


def test_a_server_that_sends_the_window_elsewhere_is_kept_only_on_the_users_word(launch, home, site, other_site,
                                                                                   browser, display, screen):
    other_site.page("/", reporting_page("report({at: location.href});"))
    site.redirect("/", other_site.origin + "/")
    home.keep_server(site.origin + "/")
    kept = home.settings_file.read_bytes()
    launch()
    window = main_window(display)
    # The start's one probe hears the redirect: the launcher offers its
    # address, and the window never goes to either server.
    wait_for_buttons(screen, window)
    time.sleep(QUIET)
    # Nothing is kept, nothing leaves for the browser, nothing is asked of the other site.
    assert home.settings_file.read_bytes() == kept
    assert browser.opened() == []
    assert other_site.requests == []
    assert site.asked("GET", "/") == []
    probes_of_one_start(site.probes())

    # The offer's first button, which has the focus, keeps the new address.
    keys(display, window, "Return")
    assert other_site.report() == {"at": other_site.origin + "/"}
    assert json.loads(home.settings_file.read_text()) == {"server": other_site.origin + "/"}


def test_a_bare_host_typed_in_the_field_is_the_apps_to_judge(launch, home, display, screen):
    dead = DeadServer()
    try:
        home.keep_server(dead.origin + "/")
        launch()
        window = main_window(display)
        wait_for_buttons(screen, window)  # the offline view
        keys(display, window, "Tab", "Return")  # "Use another zolt…", after the focused "Try again"
        wait_for_field(screen, window)
        keys(display, window, "ctrl+a", text="chat.acme.test")
        keys(display, window, "Return")
        wait_for(lambda: "chat.acme.test" in home.settings_file.read_text(), what="the address to be kept")
        assert json.loads(home.settings_file.read_text()) == {"server": "https://chat.acme.test/"}
    finally:
        dead.close()


def test_another_site_the_window_cannot_reach_goes_to_the_browser_and_the_page_stays(start_on_site, site,
                                                                                      browser):
    # A port nobody listens on: the connection is refused.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        target = f"http://127.0.0.1:{s.getsockname()[1]}/x"
    start_on_site(f"""
      report("here").then(() => {{
        location.href = {script_text(target)};
        setTimeout(() => report("stayed"), 3000);
      }});
    """)
    assert site.report() == "here"
    assert browser.wait_for(1) == [target]
    assert site.report() == "stayed"
