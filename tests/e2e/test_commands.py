"""What the site's pages may ask the app through the page API, what reaches
the desktop when they do, and what pages of other addresses are told."""

import json

import pytest

from conftest import wait_for
from harness.sites import go_to_blob_page

# The commands and their refusals: part of the core the Wayland pass runs.
pytestmark = pytest.mark.wayland

ONLY_LAUNCHER = "only the launcher may ask that"
ONLY_SITE = "only zolt's own pages may ask that"


class AnyText:
    """A rejection whose wording is another part's (the URL parser, the argument
    check): any non-empty string except the refusals a caller check gives."""

    def __eq__(self, other):
        return isinstance(other, str) and other not in ("", ONLY_LAUNCHER, ONLY_SITE)

    def __repr__(self):
        return "<some other text>"


def ok(value):
    return {"ok": value}


def refused(reason):
    # A rejection reaches the page as a plain string, never an Error object.
    return {"error": reason, "type": "string"}


def asking(table):
    """Page script that sends each (command, args) of table in turn and reports
    every answer or rejection, by the table's names."""
    calls = {name: [command, args] for name, (command, args, _) in table.items()}
    return f"""
      (async () => {{
        const answers = {{}};
        for (const [name, [command, args]] of Object.entries({json.dumps(calls)}))
          answers[name] = await settle(__SHELL__.invoke(command, args));
        report(answers);
      }})();
    """


def expected(table):
    return {name: want for name, (_, _, want) in table.items()}


FROM_THE_SITE = {
    "desktop info": ("desktop_info", {}, None),  # names the test's own server: filled in below
    "choose a server": ("set_server", {"url": "https://zolt.example/"}, refused(ONLY_LAUNCHER)),
    "is the server reachable": ("reachable", {}, refused(ONLY_LAUNCHER)),
    "notify": ("notify", {"title": "Hello", "body": "from the site"}, ok(None)),
    "badge": ("set_badge", {"count": 3}, ok(None)),
    "badge of a fraction": ("set_badge", {"count": 1.5}, refused(AnyText())),
    "badge of a string": ("set_badge", {"count": "3"}, refused(AnyText())),
    "open a file link": ("open_url", {"url": "file:///etc/passwd"}, refused("file links stay in the app")),
    "open a bare path": ("open_url", {"url": "/just/a/path"}, refused(AnyText())),
    "check for updates": ("check_for_updates", {}, refused(AnyText())),
    "unknown command": ("make_coffee", {}, refused(AnyText())),
}


def test_the_site_is_answered_or_told_why_not(start_on_site, site, home):
    start_on_site(asking(FROM_THE_SITE))
    got = site.report()
    want = expected(FROM_THE_SITE)
    want["desktop info"] = ok({"version": "0.1.0", "platform": "linux", "server": site.origin + "/",
                               "update_ready": None})
    assert got == want
    assert list(got["desktop info"]["ok"]) == ["version", "platform", "server", "update_ready"]
    assert site.origin in home.settings_file.read_text()


# A blob: page the site made: the window shows it, but its address is neither
# the launcher's nor the server's.
FROM_ANOTHER_ADDRESS = {
    "desktop info": ("desktop_info", {}, refused(ONLY_LAUNCHER)),
    "choose a server": ("set_server", {"url": "https://zolt.example/"}, refused(ONLY_LAUNCHER)),
    "is the server reachable": ("reachable", {}, refused(ONLY_LAUNCHER)),
    "open a web address": ("open_url", {"url": "https://zolt.example/"}, refused(ONLY_LAUNCHER)),
    "notify": ("notify", {"title": "Hello", "body": "from elsewhere"}, refused(ONLY_SITE)),
    "badge": ("set_badge", {"count": 3}, refused(ONLY_SITE)),
    "check for updates": ("check_for_updates", {}, refused(ONLY_LAUNCHER)),
    # The arguments are checked before the caller.
    "badge of a fraction": ("set_badge", {"count": 1.5}, refused(AnyText())),
}


def test_a_page_of_another_address_is_refused(start_on_site, site, notification_daemon, dock, browser):
    elsewhere = go_to_blob_page(site.origin, asking(FROM_ANOTHER_ADDRESS))
    start_on_site("report('site').then(() => { " + elsewhere + " });")
    assert site.report() == "site"
    assert site.report() == expected(FROM_ANOTHER_ADDRESS)
    dock.pump()
    assert notification_daemon.calls() == []
    assert dock.updates == []
    assert browser.opened() == []


def test_notifications_reach_the_desktop_with_the_app_as_sender(start_on_site, site, notification_daemon):
    start_on_site("""
      Promise.all([
        settle(__SHELL__.invoke("notify", {title: "Build finished", body: "All 12 checks passed"})),
        settle(__SHELL__.invoke("notify", {title: "Ping", body: ""})),
      ]).then(report);
    """)
    assert site.report() == [ok(None), ok(None)]
    calls = wait_for(lambda: len(notification_daemon.calls()) >= 2 and notification_daemon.calls(),
                     what="two notifications")

    def notification(summary, body):
        return [("s", "zolt-desktop"), ("u", 0), ("s", "zolt-desktop"), ("s", summary), ("s", body),
                ("as", []), ("a{sv}", {"desktop-entry": "zolt"}), ("i", -1)]
    # Each is posted from its own worker: they may arrive in either order.
    assert sorted(calls, key=lambda c: c[3]) == [notification("Build finished", "All 12 checks passed"),
                                                 notification("Ping", "")]


APP_URI = "application://zolt.desktop"


def test_the_badge_reaches_the_dock(start_on_site, site, dock):
    counts = ["3", 1.5, 1, 0, 2, -5]
    start_on_site(f"""
      (async () => {{
        const answers = [];
        for (const count of {json.dumps(counts)})
          answers.push(await settle(__SHELL__.invoke("set_badge", {{count}})));
        report(answers);
      }})();
    """)
    assert site.report() == [refused(AnyText())] * 2 + [ok(None)] * 4
    updates = dock.wait_for_updates(4)
    shown = [(uri, props) for _, _, uri, props in updates]

    def badge(count, visible):
        return APP_URI, {"count": ("x", count), "count-visible": ("b", visible)}
    # Neither refused count reached the dock; 0 and -5 both hide the badge.
    assert shown == [badge(1, True), badge(0, False), badge(2, True), badge(0, False)]
    sender, path, _, _ = updates[-1]
    assert dock.query(sender, path) == badge(0, False)


def test_web_and_mail_addresses_open_in_the_users_programs(start_on_site, site, browser):
    addresses = ["mailto:someone@example.org?subject=Hello", "https://zolt.example/help?topic=badges"]
    start_on_site(f"""
      Promise.all({json.dumps(addresses)}.map(url => settle(__SHELL__.invoke("open_url", {{url}})))).then(report);
    """)
    assert site.report() == [ok(None), ok(None)]
    assert sorted(browser.wait_for(2)) == sorted(addresses)


@pytest.mark.parametrize("dock_name", ["net.launchpad.plank", "org.kde.plasmashell"])
def test_a_dock_that_starts_after_the_badge_is_told_it(start_on_site, site, session_bus, dock_name):
    from harness.bus import Dock
    start_on_site("settle(__SHELL__.invoke('set_badge', {count: 7})).then(report);")
    assert site.report() == ok(None)
    # A dock that (re)starts now has heard nothing, and asks nothing.
    late = Dock(session_bus)
    late.appear(dock_name)
    late.wait_for_state(APP_URI, count=7, count_visible=True)
