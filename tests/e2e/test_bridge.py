"""The bridge script in the app's real WebKit: what window.zoltDesktop sends,
and how links and window.open leave for the browser or stay in the window."""

import subprocess
import time

import pytest

from conftest import wait_for
from harness.keyboard import main_window
from harness.sites import reporting_page

# How long a test watches for something that must not happen.
QUIET = 1.5

LINKS = """
<style>a.big {{ position: fixed; left: 0; width: 600px; height: 200px; display: block; background: #333; }}</style>
<a class="big" style="top: 0" href="{other}/elsewhere">another site</a>
<a class="big" style="top: 220px" href="/next">same site</a>
<a class="big" style="top: 440px" href="{other}/file.txt" download>a download</a>
"""


def click(display, window, x, y, *modifiers):
    env = {"DISPLAY": display}
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y)], env=env, check=True)
    for m in modifiers:
        subprocess.run(["xdotool", "keydown", m], env=env, check=True)
    subprocess.run(["xdotool", "click", "1"], env=env, check=True)
    for m in modifiers:
        subprocess.run(["xdotool", "keyup", m], env=env, check=True)


def start_on(site, home, launch, page):
    site.page("/", page)
    home.keep_server(site.origin + "/")
    return launch()


@pytest.mark.wayland
def test_notify_and_badge_coercions_reach_the_desktop(launch, home, site, notification_daemon, dock):
    start_on(site, home, launch, reporting_page("""
      zoltDesktop.notify({});
      zoltDesktop.notify({title: 0, body: 0});
      zoltDesktop.notify({title: "T", body: 12});
      zoltDesktop.setBadge("3.9");
      report("sent");
    """))
    assert site.report() == "sent"
    calls = wait_for(lambda: len(notification_daemon.calls()) >= 3 and notification_daemon.calls(),
                     what="three notifications")
    # Each notification is sent by its own background task: arrival order is free.
    assert sorted((c[3][1], c[4][1]) for c in calls) == [("T", "12"), ("zolt", ""), ("zolt", "")]
    dock.wait_for_state("application://zolt.desktop", count=3, count_visible=True)


def test_the_interface_cannot_be_replaced_or_changed(launch, home, site):
    start_on(site, home, launch, reporting_page("""
      const before = window.zoltDesktop;
      const attempts = {
        assign: () => { window.zoltDesktop = {}; },
        remove: () => { delete window.zoltDesktop; },
        redefine: () => Object.defineProperty(window, "zoltDesktop", {value: 1}),
        member: () => { window.zoltDesktop.version = "9"; },
        add: () => { window.zoltDesktop.extra = 1; },
      };
      const outcome = {};
      for (const [name, attempt] of Object.entries(attempts)) {
        try { attempt(); outcome[name] = "no error"; } catch (e) { outcome[name] = e.name; }
      }
      report({outcome, same: window.zoltDesktop === before, version: window.zoltDesktop.version,
              enumerable: Object.keys(window).includes("zoltDesktop"), frozen: Object.isFrozen(before)});
    """))
    got = site.report()
    assert got["same"] and got["frozen"] and got["version"] == "0.1.0" and not got["enumerable"]
    # Pages run in sloppy mode: a failed assignment or delete is silent, a redefinition throws.
    assert got["outcome"]["redefine"] == "TypeError"


@pytest.mark.x11
def test_clicked_links_leave_for_the_browser_or_stay_in_the_window(launch, home, site, other_site, browser, display):
    site.page("/next", reporting_page("report('next');"))
    start_on(site, home, launch, reporting_page("report('home');", title="zolt") .replace(
        "</body>", LINKS.format(other=other_site.origin) + "</body>"))
    assert site.report() == "home"
    window = main_window(display)

    click(display, window, 100, 100)
    assert browser.wait_for(1) == [other_site.origin + "/elsewhere"]

    # The bridge leaves a download link to the engine; the window's own rule
    # still keeps another site out of the window.
    click(display, window, 100, 540)
    assert browser.wait_for(2) == [other_site.origin + "/elsewhere", other_site.origin + "/file.txt"]
    assert len(site.asked("GET", "/")) == 1  # the window stayed on the page

    # The window has no tabs: Ctrl-click on the same site navigates in place.
    click(display, window, 100, 320, "ctrl")
    assert site.report() == "next"
    assert other_site.asked("GET", "/elsewhere") == []


@pytest.mark.x11
def test_window_open_in_its_three_cases(launch, home, site, other_site, browser, screen):
    # window.open on the same site moves the window at once: a report sent
    # after it may never leave the page. What it answered is handed to the
    # opened page in the tab's session storage, as text ("null").
    site.page("/opened", reporting_page("report({opened: 'in place', same: sessionStorage.getItem('same')});"))
    app = start_on(site, home, launch, reporting_page(f"""
      const results = {{
        other: window.open("{other_site.origin}/x"),
        nonweb: window.open("about:blank"),
      }};
      report({{other: results.other, nonweb: results.nonweb}}).then(() => {{
        sessionStorage.setItem("same", JSON.stringify(window.open("/opened")));
      }});
    """))
    assert site.report() == {"other": None, "nonweb": None}
    assert site.report() == {"opened": "in place", "same": "null"}
    assert browser.wait_for(1) == [other_site.origin + "/x"]
    assert len(screen.windows_of(app.proc.pid, "zolt")) == 1


# A same-site link for a new window, and the page's own handler of it.
NEW_WINDOW_LINK = """
<a id="link" style="position: fixed; top: 0; left: 0; width: 600px; height: 200px; display: block;"
   href="/next" target="_blank">next</a>
<script>
  document.getElementById("link").addEventListener("click", (e) => {{ {handler} }});
  report("home");
</script>
"""


@pytest.mark.x11
@pytest.mark.parametrize("handler, then", [
    ("", "next"),
    # An image viewer of the page's own, say: the window stays on the page.
    ("e.preventDefault(); report('taken by the page');", "taken by the page"),
    # Stopped before the bridge script decides: the engine asks for a new
    # window, which opens in place all the same.
    ("e.stopPropagation();", "next"),
], ids=["plain", "taken by the page", "stopped by the page"])
def test_a_same_site_link_for_a_new_window_opens_in_place_unless_the_page_takes_it(
        launch, home, site, screen, display, handler, then):
    site.page("/next", reporting_page("report('next');"))
    app = start_on(site, home, launch, reporting_page("").replace(
        "</body>", NEW_WINDOW_LINK.format(handler=handler) + "</body>"))
    assert site.report() == "home"
    click(display, main_window(display), 100, 100)
    assert site.report() == then
    if then != "next":
        time.sleep(QUIET)
        assert site.asked("GET", "/next") == []
    assert len(screen.windows_of(app.proc.pid, "zolt")) == 1


def test_the_pages_own_notifications_are_never_granted(launch, home, site, notification_daemon):
    start_on(site, home, launch, reporting_page("""
      Notification.requestPermission().then(answer => {
        new Notification("from the page", {body: "x"});
        report({answer, permission: Notification.permission});
      });
    """))
    assert site.report() == {"answer": "default", "permission": "default"}
    time.sleep(0.5)
    assert notification_daemon.calls() == []
