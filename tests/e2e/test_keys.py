"""The keys and mouse buttons a desktop user expects of the window, pressed
as the user presses them, on a local site."""

import json
import subprocess
import time

import pytest

from conftest import APP_IDENTIFIER, PATIENCE, probes_of_one_start, wait_for
from harness.keyboard import click, keys, main_window, press_leaving
from harness.sites import reporting_page

# Pressed with X11's tools (xdotool) throughout.
pytestmark = pytest.mark.x11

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

    app = start_on_site(two_pages(site))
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
    probed = probes_of_one_start(site.probes())
    press(back)
    time.sleep(QUIET)
    assert site.reports.empty()
    assert len(site.probes()) == probed


ZOOM_PAGE = """
  const zoom = () => report({zoom: Math.round(outerWidth / innerWidth * 100) / 100});
  addEventListener("pageshow", zoom);
  addEventListener("resize", zoom);
"""


def test_zoom_moves_in_steps_and_is_kept_for_the_server_across_restarts(start_on_site, launch, site, home,
                                                                         display):
    app = start_on_site(ZOOM_PAGE)
    assert site.report() == {"zoom": 1}
    window = main_window(display)
    steps = [
        (lambda: keys(display, window, "ctrl+plus"), 1.1),
        (lambda: keys(display, window, "ctrl+equal"), 1.25),
        (lambda: keys(display, window, "ctrl+minus"), 1.1),
        (lambda: click(display, window, 5, holding="ctrl"), 1),
        (lambda: click(display, window, 4, holding="ctrl"), 1.1),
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


def test_f11_toggles_fullscreen_and_ctrl_w_hides_the_window(start_on_site, site, display, screen, window_states):
    app = start_on_site("report('here');")
    assert site.report() == "here"
    window = screen.window_of(app, "zolt")
    xid = main_window(display)
    keys(display, xid, "F11")
    wait_for(lambda: window_states.has(window, "_NET_WM_STATE_FULLSCREEN"), what="fullscreen")
    keys(display, xid, "F11")
    wait_for(lambda: not window_states.has(window, "_NET_WM_STATE_FULLSCREEN"), what="the end of fullscreen")
    press_leaving(display, xid, "ctrl+w")
    wait_for(lambda: not screen.mapped(window), what="the window to be hidden")
    time.sleep(QUIET)
    assert app.alive(), app.stderr()
    assert screen.windows_of(app.proc.pid, "zolt") == [window]


# The page keeps every key for itself.
KEEPS_KEYS = """
  addEventListener("keydown", e => {
    e.preventDefault();
    if (e.key.length === 1) report({key: (e.ctrlKey ? "ctrl+" : "") + e.key});
  });
  report("ready");
"""


def test_a_page_that_keeps_a_key_keeps_it_but_cannot_keep_quit(start_on_site, site, display):
    app = start_on_site(KEEPS_KEYS)
    assert site.report() == "ready"
    window = main_window(display)
    keys(display, window, "ctrl+f", text="ab")
    # The page's own find had the keys; no find bar took the focus.
    assert [site.report() for _ in range(3)] == [{"key": "ctrl+f"}, {"key": "a"}, {"key": "b"}]
    keys(display, window, "ctrl+r")
    assert site.report() == {"key": "ctrl+r"}
    assert len(site.asked("GET", "/")) == 1
    press_leaving(display, window, "ctrl+q")
    assert app.wait() == 0


FIND_PAGE = """
  document.body.insertAdjacentHTML("beforeend",
    '<p><span id="a1">apple</span> pear <span id="a2">Apple</span> plum <span id="a3">apple</span></p>');
  document.addEventListener("selectionchange", () => {
    const s = getSelection();
    if (s.rangeCount && !s.isCollapsed) report({selected: s.anchorNode.parentElement.id});
  });
  addEventListener("keydown", e => { if (e.key === "x") report({key: e.key}); });
  report("ready");
"""


def test_find_bar_steps_through_matches_and_esc_gives_the_page_its_keys_back(start_on_site, site, display):
    start_on_site(FIND_PAGE)
    assert site.report() == "ready"
    window = main_window(display)
    keys(display, window, "ctrl+f", text="apple")
    assert site.report() == {"selected": "a1"}
    shown = "a1"
    for key, match in [("Return", "a2"), ("F3", "a3"), ("F3", "a1"), ("shift+F3", "a3"), ("shift+Return", "a2")]:
        keys(display, window, key)
        # On a busy machine the entry may search for the first letters
        # typed too, each selecting the first match again.
        got = site.report()
        while got == {"selected": shown}:
            got = site.report()
        assert got == {"selected": match}, key
        shown = match
    keys(display, window, "Escape")
    keys(display, window, "x")
    assert site.report() == {"key": "x"}


def top_windows(screen, app, title):
    """The app's mapped top-level windows with that title (read as UTF-8, as
    window lists read it)."""
    return [w for w in screen.windows_of(app.proc.pid) if screen.title(w) == title and screen.mapped(w)]


def test_page_dialogs_are_titled_with_the_app_and_host_and_answer_the_page(start_on_site, site, display, screen):
    app = start_on_site("""
      setTimeout(() => {
        alert("Hello");
        const yes = confirm("Sure?");
        const no = confirm("Really?");
        const said = prompt("Name?", "someone");
        report({yes, no, said});
      }, 100);
    """)
    title = f"zolt — 127.0.0.1:{site.port}"
    for answer in (["Return"], ["Return"], ["Escape"], ["ctrl+a", "a", "d", "a", "Return"]):
        dialog = wait_for(lambda: top_windows(screen, app, title), what="the page's dialog")[0]
        press_leaving(display, str(dialog.id), *answer)
        wait_for(lambda: dialog.id not in [w.id for w in top_windows(screen, app, title)],
                 what="the dialog to close")
    assert site.report() == {"yes": True, "no": False, "said": "ada"}


def test_ctrl_p_opens_the_print_dialog(start_on_site, site, display, screen):
    app = start_on_site("report('here');")
    assert site.report() == "here"
    keys(display, main_window(display), "ctrl+p")
    dialog = wait_for(lambda: top_windows(screen, app, "Print"), what="the print dialog")[0]
    press_leaving(display, str(dialog.id), "Escape")
    wait_for(lambda: not top_windows(screen, app, "Print"), what="the print dialog to close")
    assert app.alive()


def test_the_context_menu_opens_a_foreign_link_in_the_browser_and_offers_no_new_window(
        start_on_site, site, other_site, display, browser, screen):
    link = other_site.origin + "/elsewhere"
    app = start_on_site(f"""
      document.body.insertAdjacentHTML("afterbegin",
        '<a href="{link}" style="display:block;font-size:60px;padding:40px">elsewhere</a>');
      report('here');
    """)
    assert site.report() == "here"
    window = main_window(display)

    main = {screen.window_of(app, "zolt").id}

    def open_menu():
        # Keys pressed before the menu is up would go to the page.
        wait_for(lambda: screen.shown_windows(app.proc.pid) == main, what="no menu to be open")
        click(display, window, 3, 100, 60)
        wait_for(lambda: screen.shown_windows(app.proc.pid) - main, what="the link's menu")

    def clipboard():
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env={"DISPLAY": display},
                              capture_output=True, text=True, timeout=PATIENCE).stdout
    # A link's menu: Open Link, Download Linked File, Copy Link Location; an
    # item for a new window would stand second.
    open_menu()
    keys(display, window, "Down", "Down", "Down", "Return")
    wait_for(lambda: clipboard() == link, what="the link's address in the clipboard")
    open_menu()
    keys(display, window, "Down", "Return")
    assert browser.wait_for(1) == [link]
    assert other_site.asked("GET", "/elsewhere") == []


def test_a_misspelled_word_gets_the_dictionarys_suggestion_from_the_context_menu(start_on_site, site, display,
                                                                                   screen):
    app = start_on_site("""
      document.body.insertAdjacentHTML("afterbegin",
        '<input style="position:fixed;left:0;top:0;width:700px;font-size:40px;border:0;padding:0 0 0 8px">');
      const field = document.querySelector("input");
      let typed = false;
      field.addEventListener("input", () => {
        if (field.value === "recieve ") { typed = true; report("typed"); }
        else if (typed) report({value: field.value});
      });
      field.focus();
      report("here");
    """)
    assert site.report() == "here"
    window = main_window(display)
    main = {screen.window_of(app, "zolt").id}
    keys(display, window, text="recieve ")
    assert site.report() == "typed"
    # Right on the word: the menu leads with the dictionary's suggestions.
    click(display, window, 3, 60, 25)
    wait_for(lambda: screen.shown_windows(app.proc.pid) - main, what="the text field's menu")
    keys(display, window, "Down", "Return")
    assert site.report() == {"value": "receive "}
