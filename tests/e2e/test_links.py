"""zolt:// links and second starts: a link clicked anywhere on the desktop
starts the app again, and that second start hands the link to the running
instance, which takes the user to that place on the site."""

import os
import re
import subprocess
import time

import pytest
from gi.repository import Gio, GLib

from conftest import APP_IDENTIFIER, BINARY, wait_for
from harness.bus import FirstInstance, connect, name_owner, single_instance_names
from harness.sites import reporting_page

LINK = "zolt://acme/-/chat/dm/chn_1"
PATH = "/acme/-/chat/dm/chn_1"
NAME, OBJECT_PATH = single_instance_names(APP_IDENTIFIER)
QUIET = 1.5

# The site's page: hears site paths through the desktop interface and says
# when it listens (a second subscription resolves after the first).
LISTENING = """
  window.zoltDesktop.onNavigate(path => report({navigate: path, href: location.href}));
  __SHELL__.listen("zolt-navigate", () => {}).then(() => report("listening"));
"""


def second_start(launch, *args, **kw):
    run = launch(*args, **kw)
    assert run.wait() == 0, run.stderr()
    return run


def hand_off(bus_address, argv, cwd="/", signature="(ass)"):
    """The call a second start makes, sent by hand."""
    bus = connect(bus_address)
    try:
        return bus.call_sync(NAME, OBJECT_PATH, "org.SingleInstance.DBus", "ExecuteCallback",
                             GLib.Variant(signature, (argv, cwd)), None, Gio.DBusCallFlags.NONE, 10000, None)
    finally:
        bus.close_sync(None)


def showing_the_launcher(launch, home, site):
    """The app on the launcher, which waits for its server's slow answer."""
    site.head_delay = 30
    site.page(PATH, reporting_page("report({href: location.href});"))
    home.keep_server(site.origin + "/")
    app = launch()
    wait_for(lambda: site.asked("HEAD", "/"), what="the launcher's probe")
    return app


@pytest.mark.x11
def test_a_second_start_brings_the_hidden_window_back_and_ends(start_on_site, site, screen, launch):
    app = start_on_site("report('here');")
    assert site.report() == "here"
    window = screen.window_of(app, "zolt")
    screen.close(window)
    wait_for(lambda: not screen.mapped(window), what="the window to hide")
    second_start(launch)
    wait_for(lambda: screen.mapped(window), what="the window to come back")
    assert app.alive()
    assert screen.windows_of(app.proc.pid, "zolt") == [window]


@pytest.mark.wayland
def test_a_link_goes_to_the_sites_page_which_decides(start_on_site, site, launch):
    app = start_on_site(LISTENING)
    assert site.report() == "listening"
    second_start(launch, LINK)
    assert site.report() == {"navigate": PATH, "href": site.origin + "/"}
    time.sleep(QUIET)
    assert site.asked("GET", PATH) == []
    assert app.alive()


@pytest.mark.wayland
@pytest.mark.parametrize("link", ["zolt:////evil.example/x", "zolt:/\\\\evil.example/x"],
                         ids=["slashes", "backslash"])
def test_a_link_never_hands_the_page_a_path_to_another_host(start_on_site, site, launch, link):
    start_on_site(LISTENING)
    assert site.report() == "listening"
    second_start(launch, link)
    assert site.report() == {"navigate": "/evil.example/x", "href": site.origin + "/"}


def test_a_second_start_hands_over_without_loading_the_apps_libraries(start_on_site, site, launch):
    start_on_site(LISTENING)
    assert site.report() == "listening"
    run = second_start(launch, LINK, env={"LD_DEBUG": "files"})
    assert site.report() == {"navigate": PATH, "href": site.origin + "/"}
    loaded = re.findall(r"file=(\S+)", run.stderr())
    assert any("libgio" in f for f in loaded), run.stderr()
    heavy = r"zolt-desktop-window|libicu|libcurl|libsodium|libarchive|libgtk|webkit"
    assert [f for f in loaded if re.search(heavy, f)] == []


@pytest.mark.x11
def test_with_two_arguments_a_second_start_only_brings_the_window_forward(start_on_site, site, launch, screen):
    app = start_on_site(LISTENING)
    assert site.report() == "listening"
    window = screen.window_of(app, "zolt")
    screen.close(window)
    wait_for(lambda: not screen.mapped(window), what="the window to hide")
    second_start(launch, LINK, "zolt://acme/other")
    wait_for(lambda: screen.mapped(window), what="the window to come back")
    time.sleep(QUIET)
    assert site.reports.empty()


@pytest.mark.wayland
def test_a_link_navigates_the_window_while_the_launcher_shows(launch, home, site, other_site):
    app = showing_the_launcher(launch, home, site)
    # A path that is itself another site's address never takes the window there.
    second_start(launch, f"zolt:{other_site.origin}/x")
    second_start(launch, LINK)
    assert site.report() == {"href": site.origin + PATH}
    assert other_site.requests == []
    assert app.alive()


@pytest.mark.wayland
def test_started_with_a_link_the_window_goes_straight_to_it(launch, home, site):
    site.head_delay = 30
    site.page(PATH, reporting_page("report({href: location.href});"))
    home.keep_server(site.origin + "/")
    launch(LINK)
    assert site.report() == {"href": site.origin + PATH}


@pytest.mark.wayland
def test_a_link_handed_over_while_the_app_starts_is_delivered(launch, home, site, session_bus):
    site.head_delay = 30
    site.page(PATH, reporting_page("report({href: location.href});"))
    home.keep_server(site.origin + "/")
    launch()
    # The name is owned long before the window exists; hand over at once.
    wait_for(lambda: name_owner(session_bus, NAME), interval=0.002, what="the app on the bus")
    hand_off(session_bus, [str(BINARY), LINK])
    assert site.report() == {"href": site.origin + PATH}


def test_a_second_start_racing_a_quitting_instance_takes_its_place(launch, home, site, session_bus, tmp_path):
    # The running instance takes the call and ends without answering it.
    going = FirstInstance(session_bus, APP_IDENTIFIER, tmp_path / "calls.jsonl", mode="vanish")
    site.page(PATH, reporting_page("report({href: location.href});"))
    home.keep_server(site.origin + "/")
    app = launch(LINK)
    assert site.report() == {"href": site.origin + PATH}
    assert going.calls()[0]["argv"][1:] == [LINK]
    assert app.alive()
    assert name_owner(session_bus, NAME)
    going.close()


@pytest.mark.x11
def test_an_error_from_a_live_instance_ends_the_second_start(launch, session_bus, tmp_path, screen):
    live = FirstInstance(session_bus, APP_IDENTIFIER, tmp_path / "calls.jsonl", mode="error")
    run = second_start(launch, LINK)
    assert [c["argv"][1:] for c in live.calls()] == [[LINK]]
    assert screen.windows_of(run.proc.pid, "zolt") == []
    live.close()


def test_what_a_second_start_sends_is_valid_text(launch, environment, session_bus, tmp_path):
    peer = FirstInstance(session_bus, APP_IDENTIFIER, tmp_path / "calls.jsonl")
    gone = tmp_path / "gone"
    gone.mkdir()
    # Started from a folder that was deleted, with an argument that is not UTF-8.
    proc = subprocess.Popen(["/bin/sh", "-c", f'cd "{gone}" && rmdir "{gone}" && exec "$0" "$1"', str(BINARY),
                             b"zolt://acme/\xff\xfe-x"], env=environment)
    assert proc.wait() == 0
    (call,) = peer.calls()
    assert call["argv"] == [str(BINARY), "zolt://acme/\ufffd\ufffd-x"]
    assert call["cwd"] == ""
    second_start(launch)
    assert peer.calls()[1] == {"argv": [str(BINARY)], "cwd": os.getcwd()}
    peer.close()


def test_a_call_with_wrong_argument_types_gets_an_error_and_the_app_lives_on(start_on_site, site, session_bus):
    app = start_on_site(LISTENING)
    assert site.report() == "listening"
    bus = connect(session_bus)
    xml = bus.call_sync(NAME, OBJECT_PATH, "org.freedesktop.DBus.Introspectable", "Introspect", None, None,
                        Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    bus.close_sync(None)
    method = Gio.DBusNodeInfo.new_for_xml(xml).lookup_interface("org.SingleInstance.DBus").methods[0]
    assert method.name == "ExecuteCallback" and method.out_args == []
    assert [(a.name, a.signature) for a in method.in_args] == [("argv", "as"), ("cwd", "s")]
    try:
        hand_off(session_bus, "not a list", signature="(ss)")
        raise AssertionError("the call was answered")
    except GLib.Error as e:
        assert "InvalidArgs" in e.message, e.message
    hand_off(session_bus, [str(BINARY), LINK])
    assert site.report() == {"navigate": PATH, "href": site.origin + "/"}
    assert app.alive()


@pytest.mark.x11
def test_without_a_session_bus_every_start_runs_on_its_own(launch, tmp_path, screen):
    # No address, no socket in the runtime folder, and no program on PATH
    # that could start a bus for the display.
    (tmp_path / "bin").mkdir()
    nobus = {"DBUS_SESSION_BUS_ADDRESS": None, "PATH": str(tmp_path / "bin")}
    first = launch(env=nobus)
    second = launch(LINK, env=nobus)
    # Each shows a window of its own: a start that handed over would not.
    for run in (first, second):
        wait_for(lambda: screen.windows_of(run.proc.pid, "zolt") or not run.alive(), what="a window of each start")
    assert first.alive() and second.alive(), first.stderr() + second.stderr()


def test_twenty_second_starts_at_once_are_all_delivered(start_on_site, site, launch, session_bus):
    app = start_on_site(LISTENING)
    assert site.report() == "listening"
    runs = [launch(f"zolt://acme/n{i}") for i in range(20)]
    assert [r.wait() for r in runs] == [0] * 20
    got = sorted(site.report()["navigate"] for _ in range(20))
    assert got == sorted(f"/acme/n{i}" for i in range(20))
    assert app.alive()


def test_links_handed_over_while_the_page_navigates_are_each_heard_once(start_on_site, site, launch):
    # The site moves to another of its pages every few hundred milliseconds;
    # each page hears links, and tells of them by a beacon, which outlives
    # the page it left.
    app = start_on_site("""
      window.zoltDesktop.onNavigate(path => navigator.sendBeacon("/report", JSON.stringify({navigate: path})));
      setTimeout(() => location.replace("/?" + Date.now()), 100 + Math.random() * 400);
    """)
    wait_for(lambda: len(site.asked("GET", "/")) >= 3, what="the site's pages moving on")
    sent = [f"/acme/n{i}" for i in range(30)]
    for path in sent:
        second_start(launch, "zolt:/" + path)
    heard = []
    while len(set(heard)) < len(sent):
        heard.append(site.report()["navigate"])
    time.sleep(QUIET)
    while not site.reports.empty():
        heard.append(site.reports.get()["navigate"])
    assert sorted(heard) == sorted(sent)
    # Every page listened: none of the links needed the window sent there.
    assert [r for r in site.requests if r[1].startswith("/acme/")] == []
    assert app.alive()
