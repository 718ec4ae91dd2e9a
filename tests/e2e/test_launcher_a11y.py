"""The launcher as a screen reader reads it, through the accessibility bus:
where the focus is, and what is said when a view appears or an address is
refused."""

import pytest

from conftest import wait_for
from harness.focus_reader import read
from harness.keyboard import keys, main_window, wait_for_buttons, wait_for_field
from harness.sites import DeadServer

pytestmark = pytest.mark.x11


@pytest.fixture
def dead_server():
    d = DeadServer()
    yield d
    d.close()


def test_a_failed_connect_focuses_the_offline_view_and_says_so(launch, home, session_bus, dead_server, display,
                                                              screen):
    home.keep_server(dead_server.origin + "/")
    # The accessibility bridge on, as on a desktop with a screen reader.
    app = launch(env={"NO_AT_BRIDGE": None})
    window = main_window(display)
    wait_for_buttons(screen, window)  # the offline view
    host = dead_server.origin.split("//")[1]

    def reads(want):
        def check():
            found = read(session_bus)
            return want(found) and found
        return check
    found = wait_for(reads(lambda f: f["focused"] and f"Can't reach {host}" in f["live"]),
                     what="the offline view read out")
    assert found["focused"] == {"role": "push button", "name": "Try again"}

    # "Use another zolt…": the field takes the focus, the view says its name.
    keys(display, window, "Tab", "Return")
    wait_for_field(screen, window)
    wait_for(reads(lambda f: f["focused"] and f["focused"]["role"] == "entry" and "Which zolt?" in f["live"]),
             what="the choose view read out")

    # An address the app refuses: the field is marked, and the reason said.
    keys(display, window, "ctrl+a", text="ftp://files.example/")
    keys(display, window, "Return")
    found = wait_for(reads(lambda f: f["invalid"] and f["live"] != ["Which zolt?"]), what="the field marked invalid")
    # The field is described by the refusal the live region said.
    (field,) = found["invalid"]
    assert field["role"] == "entry"
    assert found["live"][0] and field["description"] == found["live"][0]
    assert app.alive()
