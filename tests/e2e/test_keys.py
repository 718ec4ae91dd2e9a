"""The keys and mouse buttons a desktop user expects of the window, pressed
as the user presses them, on a local site."""

import json
import time

import pytest

from conftest import wait_for
from keyboard import click, keys, main_window
from sites import reporting_page

# How long the app is given to show that something does not happen.
QUIET = 1.5


def loaded(where):
    return f"report({{loaded: {json.dumps(where)}}});"


@pytest.mark.parametrize("key, bypass", [
    ("F5", False), ("ctrl+r", False), ("shift+F5", True), ("ctrl+shift+r", True),
])
def test_reload_asks_the_server_again_and_a_hard_reload_bypasses_the_cache(start_on_site, site, display, key,
                                                                            bypass):
    start_on_site(loaded("/"))
    assert site.report() == {"loaded": "/"}
    window = main_window(display)
    before = len(site.asked("GET", "/"))
    keys(display, window, key)
    assert site.report() == {"loaded": "/"}
    again = site.asked("GET", "/")[before:]
    assert len(again) == 1
    headers = again[0][2]
    no_cache = "no-cache" in headers.get("cache-control", "") or headers.get("pragma") == "no-cache"
    assert no_cache == bypass, headers
