"""Pages asking for the user's devices: the kept server asks once per kind
and the answer is kept; any other page is refused without a question."""

import json
import subprocess
import time

import pytest

from conftest import wait_for
from harness.sites import go_to_blob_page

# Driven with X11's tools (xdotool) throughout.
pytestmark = pytest.mark.x11

QUIET = 2.0

# Refused is code 1; a position the machine cannot find (2) or a time-out (3)
# means the page was allowed to ask.
WHERE = """
  navigator.geolocation.getCurrentPosition(
    () => report({where: location.protocol, allowed: true}),
    e => report({where: location.protocol, allowed: e.code !== e.PERMISSION_DENIED}),
    {timeout: 3000});
"""


def dialogs(display):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Allow "], env={"DISPLAY": display},
                         capture_output=True, text=True).stdout.split()
    return out


def names(display, window):
    return subprocess.run(["xdotool", "getwindowname", window], env={"DISPLAY": display},
                          capture_output=True, text=True).stdout.strip()


def answer(display, key):
    dialog = wait_for(lambda: dialogs(display), what="the question")[0]
    title = names(display, dialog)
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env={"DISPLAY": display}, check=True)
    # The dialog may be gone before the key's release reaches it.
    subprocess.run(["xdotool", "key", "--window", dialog, key], env={"DISPLAY": display}, stderr=subprocess.DEVNULL)
    return title


@pytest.mark.parametrize("key, allowed, kept", [
    ("alt+a", True, "allow"),
    ("alt+d", False, "deny"),
], ids=["allowed", "refused"])
def test_location_is_asked_once_for_the_server_and_remembered(start_on_site, site, home, display, key, allowed,
                                                               kept):
    app = start_on_site(WHERE)
    host = site.origin.split("//")[1]
    assert answer(display, key) == f"Allow {host} to use your location?"
    assert site.report() == {"where": "http:", "allowed": allowed}
    answers = home.settings_file.parent / "permissions.json"
    assert json.loads(answers.read_text()) == {site.origin: {"location": kept}}

    app.stop()
    start_on_site(WHERE)
    assert site.report() == {"where": "http:", "allowed": allowed}
    assert dialogs(display) == []


def test_a_question_closed_without_an_answer_is_asked_again(start_on_site, site, home, display, screen):
    app = start_on_site(WHERE)
    dialog = wait_for(lambda: dialogs(display), what="the question")[0]
    screen.close(screen.display.create_resource_object("window", int(dialog)))
    assert site.report() == {"where": "http:", "allowed": False}
    assert not (home.settings_file.parent / "permissions.json").exists()
    app.stop()
    start_on_site(WHERE)
    answer(display, "alt+a")
    assert site.report() == {"where": "http:", "allowed": True}


def test_a_page_of_another_address_is_refused_without_a_question(start_on_site, site, home, display):
    start_on_site(go_to_blob_page(site.origin, WHERE))
    assert site.report() == {"where": "blob:", "allowed": False}
    time.sleep(QUIET)
    assert dialogs(display) == []
    assert not (home.settings_file.parent / "permissions.json").exists()
