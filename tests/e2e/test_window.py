"""The main window as the desktop and the user see it: its size, where its
pages may go, closing it, and which pages in it may speak to the app."""

import json
import os
import signal
import time
from pathlib import Path

import pytest

from conftest import descendants, probes_of_one_start, wait_for
from harness.sites import go_to_blob_page, reporting_page, script_text

# How long the app is given to show that something does not happen.
QUIET = 1.5


@pytest.mark.x11
def test_window_opens_at_its_first_size_and_keeps_a_smallest_size(start_on_site, site, screen):
    app = start_on_site("report('here');")
    assert site.report() == "here"
    window = screen.window_of(app, "zolt")
    assert screen.mapped(window)
    assert screen.size(window) == (1280, 840)
    assert screen.minimum_size(window) == (720, 480)
    # The icons a window list or dock picks from: the launcher's mark at
    # every size an X window property can hold, so none is drawn scaled.
    images = screen.icons(window)
    assert sorted(images) == [(n, n) for n in (16, 24, 32, 48, 64, 128, 256)]
    for (width, _), pixels in images.items():
        assert len(pixels) == width * width
        assert 0xFFB6A8FF in pixels and 0xFF0F0F11 in pixels, width  # the accent cells on the dark square


@pytest.mark.x11
def test_the_window_is_dark_from_its_first_paint_on(launch, screen):
    app = launch()
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window to show")
    # Sampled while the launcher loads: never the light grey of an empty
    # window or view.
    seen = set()
    for _ in range(30):
        seen.add(screen.pixel(window, 640, 100))
        time.sleep(0.05)
    assert all(max(colour) < 0x30 for colour in seen), seen


def test_the_launcher_probes_the_server_before_the_window_shows_it(start_on_site, site):
    app = start_on_site("report('here');")
    assert site.report() == "here"
    asked = [(method, path) for method, path, _ in site.requests]
    first_get = asked.index(("GET", "/"))
    # The start's one probe, then the window's request.
    assert probes_of_one_start([r.at for r in site.requests[:first_get]]) == first_get
    assert set(asked[:first_get]) == {("HEAD", "/")}


@pytest.mark.x11
def test_closing_the_window_hides_it_and_the_app_keeps_running(start_on_site, site, screen):
    app = start_on_site("report('here');")
    assert site.report() == "here"
    window = screen.window_of(app, "zolt")
    screen.close(window)
    wait_for(lambda: not screen.mapped(window), what="the window to be hidden")
    time.sleep(QUIET)
    assert app.alive(), app.stderr()
    assert screen.windows_of(app.proc.pid, "zolt") == [window]
    assert app.stop() == 0


def test_a_link_to_another_site_opens_in_the_browser_and_the_window_stays(start_on_site, site, other_site,
                                                                            browser):
    other_site.page("/elsewhere", reporting_page("report('loaded in the window');"))
    start_on_site(f"""
      report({{first: location.href}}).then(() => {{
        location.href = {json.dumps(other_site.origin + "/elsewhere")};
        setTimeout(() => report({{still: location.href}}), 1000);
      }});
    """)
    assert site.report() == {"first": site.origin + "/"}
    assert browser.wait_for(1) == [other_site.origin + "/elsewhere"]
    assert site.report() == {"still": site.origin + "/"}
    # A script's move may be asked of the other site (only its answer says
    # whether it was the top frame's), but nothing of it runs in the window.
    assert other_site.reports.empty()


@pytest.mark.parametrize("target, in_browser", [
    ("https://signin.example/start", False),
    ("https://www.signin.example/start", False),
    ("{other}/landing", True),
], ids=["sign-in host", "sign-in www host", "another site"])
def test_a_redirect_leaves_the_window_only_for_hosts_other_than_sign_in(start_on_site, site, other_site, browser,
                                                                         target, in_browser):
    target = target.format(other=other_site.origin)
    other_site.page("/landing", reporting_page("report('rendered in the window');"))
    site.redirect("/away", target)
    start_on_site("report('here').then(() => { location.href = '/away'; });")
    assert site.report() == "here"
    wait_for(lambda: site.asked("GET", "/away"), what="the page to follow the link")
    if in_browser:
        assert browser.wait_for(1) == [target]
    else:
        # Sign-in stays in the window (where these hosts do not resolve).
        time.sleep(QUIET)
        assert browser.opened() == []
    time.sleep(QUIET)
    assert other_site.reports.empty()


def test_the_site_may_listen_for_app_events_and_a_page_of_another_address_may_not(start_on_site, site):
    elsewhere = go_to_blob_page(site.origin, """
      settle(__SHELL__.listen("zolt-navigate", () => {})).then(r => report({where: location.protocol, listen: r}));
    """)
    start_on_site(f"""
      settle(__SHELL__.listen("zolt-navigate", () => {{}}).then(unlisten => typeof unlisten))
        .then(r => report({{where: location.protocol, listen: r}}))
        .then(() => {{ {elsewhere} }});
    """)
    assert site.report() == {"where": "http:", "listen": {"ok": "function"}}
    got = site.report()
    assert got["where"] == "blob:"
    assert got["listen"]["type"] == "string" and got["listen"]["error"], got


# Asks the app straight through whatever channel to it a page can see
# (WebKit's message handlers, the page extension's property of the window), as
# a frame would have to without the page API.
UNTOKENED_ASK = """
const handlers = window.webkit && window.webkit.messageHandlers;
const channel = (handlers && handlers.__shell__) || window.__SHELL_CHANNEL__;
const untokened = {kind: "invoke", command: "desktop_info", args: "{}"};
const asked = channel
  ? Promise.resolve(typeof channel === "function" ? channel(JSON.stringify(untokened)) : channel.postMessage(untokened))
      .then(text => ({answer: JSON.parse(text)}), e => ({thrown: String(e)}))
  : Promise.resolve({no_channel: true});
"""
# A frame tells the page that holds it what it has and what it was answered.
FRAME = "<!doctype html><script>" + UNTOKENED_ASK + """
asked.then(r => parent.postMessage(Object.assign({shell: typeof window.__SHELL__}, r), "*"));
</script>"""


def test_frames_inside_a_site_page_cannot_reach_the_app(start_on_site, site):
    site.page("/frame.html", FRAME)
    start_on_site(UNTOKENED_ASK + f"""
      const got = {{}};
      function keep(where, seen) {{
        got[where] = seen;
        if (Object.keys(got).length === 4) report(got);
      }}
      settle(__SHELL__.invoke("desktop_info", {{}})).then(r => keep("top frame, page API", r));
      asked.then(r => keep("top frame, no token", r));
      window.addEventListener("message",
        e => keep(e.source === frames[0] ? "same-origin frame" : "srcdoc frame", e.data));
      const same = document.createElement("iframe");
      same.src = "/frame.html";
      const inline = document.createElement("iframe");
      inline.srcdoc = {script_text(FRAME)};
      document.body.append(same, inline);
    """)
    got = site.report()
    # The app answers this page through its page API; the page's own
    # scripts find the channel gone, and frames never had one.
    assert got.pop("top frame, page API")["ok"]["server"] == site.origin + "/"
    assert got["same-origin frame"]["shell"] == got["srcdoc frame"]["shell"] == "undefined"
    for where, seen in got.items():
        assert seen.get("no_channel"), (where, seen)


def kill_web_processes(app):
    web = []
    for pid in descendants(app.proc.pid):
        try:
            if b"WebKitWebProcess" in Path(f"/proc/{pid}/cmdline").read_bytes():
                web.append(pid)
        except OSError:
            pass
    assert web
    for pid in web:
        os.kill(pid, signal.SIGKILL)


@pytest.mark.x11
def test_a_page_whose_web_process_keeps_dying_ends_on_a_view_that_offers_to_reload_it(start_on_site, site,
                                                                                      session_bus, display):
    from harness import accessibility
    from harness.keyboard import keys, main_window
    app = start_on_site("report('loaded');", env=accessibility.enabled())
    assert site.report() == "loaded"
    # Three deaths within a minute are each loaded again; the fourth is not.
    for _ in range(3):
        kill_web_processes(app)
        assert site.report() == "loaded"
    kill_web_processes(app)

    def stopped():
        found = accessibility.nodes(session_bus, app.proc.pid)
        said = accessibility.words(found)
        reload = [n for n in found if n["role"] == "push button" and n["name"] == "Reload"]
        return reload and "This page stopped working" in said and said
    said = wait_for(stopped, what="the view that says the page stopped working")
    assert not [w for w in said if "reach" in w], said
    # The view's one button has the focus: a key brings the page back.
    keys(display, main_window(display), "Return")
    assert site.report() == "loaded"
    assert app.alive()


def test_a_crashed_page_is_loaded_again(start_on_site, site):
    app = start_on_site("report('loaded');")
    assert site.report() == "loaded"
    web = [p for p in descendants(app.proc.pid)
           if b"WebKitWebProcess" in Path(f"/proc/{p}/cmdline").read_bytes()]
    assert web
    for pid in web:
        os.kill(pid, signal.SIGKILL)
    assert site.report() == "loaded"
    assert app.alive()
