"""The keys and mouse buttons a desktop user expects of the window, pressed
as the user presses them, on a local site."""

import json
import subprocess
import time

import pytest

from conftest import APP_IDENTIFIER, wait_for
from keyboard import click, keys, main_window
from sites import reporting_page

# How long the app is given to show that something does not happen.
QUIET = 1.5


def loaded(where):
    # A page taken back from the history cache runs no script again; it is
    # shown again.
    return f"addEventListener('pageshow', () => report({{loaded: {json.dumps(where)}}}));"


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


def two_pages(site):
    """The front page with a focused link to a second page; a user's Return
    follows it (a page's own move away would replace its history entry)."""
    site.page("/second", reporting_page(loaded("/second")))
    return loaded("/") + """
      const a = document.createElement("a");
      a.href = "/second";
      a.textContent = "second";
      document.body.append(a);
      a.focus();
    """


@pytest.mark.parametrize("back, forward", [
    (("key", "alt+Left"), ("key", "alt+Right")),
    (("button", 8), ("button", 9)),
], ids=["keys", "mouse buttons"])
def test_back_and_forward_move_in_the_window_history_only(start_on_site, site, display, back, forward):
    def press(how):
        kind, what = how
        if kind == "key":
            keys(display, window, what)
        else:
            click(display, window, what)

    start_on_site(two_pages(site))
    assert site.report() == {"loaded": "/"}
    window = main_window(display)
    keys(display, window, "Return")
    assert site.report() == {"loaded": "/second"}
    press(back)
    assert site.report() == {"loaded": "/"}
    press(forward)
    assert site.report() == {"loaded": "/second"}
    press(back)
    assert site.report() == {"loaded": "/"}
    # The server's first page is the start of the history: the launcher
    # replaced itself, so there is nothing further back.
    press(back)
    time.sleep(QUIET)
    assert site.reports.empty()
    assert len(site.asked("HEAD", "/")) == 1


ZOOM_PAGE = """
  const zoom = () => report({zoom: Math.round(outerWidth / innerWidth * 100) / 100});
  addEventListener("pageshow", zoom);
  addEventListener("resize", zoom);
"""


def zoom_wheel(display, window, button):
    env = {"DISPLAY": display}
    subprocess.run(["xdotool", "mousemove", "--window", window, "--sync", "400", "300",
                    "keydown", "ctrl", "click", str(button), "keyup", "ctrl"], env=env, check=True)


def test_zoom_moves_in_steps_and_is_kept_for_the_server_across_restarts(start_on_site, launch, site, home,
                                                                         display):
    app = start_on_site(ZOOM_PAGE)
    assert site.report() == {"zoom": 1}
    window = main_window(display)
    steps = [
        (lambda: keys(display, window, "ctrl+plus"), 1.1),
        (lambda: keys(display, window, "ctrl+equal"), 1.25),
        (lambda: keys(display, window, "ctrl+minus"), 1.1),
        (lambda: zoom_wheel(display, window, 5), 1),
        (lambda: zoom_wheel(display, window, 4), 1.1),
    ]
    for press, level in steps:
        press()
        assert site.report() == {"zoom": level}
    kept = home.config / APP_IDENTIFIER / "zoom.json"
    assert json.loads(kept.read_text()) == {site.origin: 1.1}
    assert app.stop() == 0

    launch()
    # The page may see its first layout at 1: the server's pages get a web
    # process of their own, which learns the level a moment after it starts.
    first = site.report()
    if first != {"zoom": 1.1}:
        assert first == {"zoom": 1} and site.report() == {"zoom": 1.1}
    keys(display, main_window(display), "ctrl+0")
    assert site.report() == {"zoom": 1}
    wait_for(lambda: json.loads(kept.read_text()) == {}, what="the reset level to be kept")
