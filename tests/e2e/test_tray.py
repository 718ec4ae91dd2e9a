"""The tray icon as a tray host sees it: the item that registers with the
desktop's watcher, its properties, its menu and what the user's clicks do."""

import json
import subprocess
import time

import pytest
from gi.repository import GLib

from conftest import wait_for
from harness.tray import Watcher
from harness.keyboard import keys, main_window, wait_for_field
from harness.sites import reporting_page

# How long the app is given to show that something does not happen.
QUIET = 1.5

MENU = [
    ("Open zolt", True),
    None,
    ("Check for updates\u2026", True),
    ("Restart to finish updating", False),
    None,
    ("Use another zolt\u2026", True),
    ("Start zolt at login", True),
    None,
    ("Quit zolt", True),
]


def entries(layout):
    """The menu as a host draws it: separators as None, items as (label, enabled)."""
    return [None if props.get("type") == "separator" else (props.get("label"), props.get("enabled", True))
            for _, props in layout]


def hidden_window(app, site, screen):
    """Starts on the site and closes the window, which hides it."""
    assert site.report() == "here"
    window = screen.window_of(app, "zolt")
    screen.close(window)
    wait_for(lambda: not screen.mapped(window), what="the window to hide")
    return window


def focused(screen, window):
    focus = screen.display.get_input_focus().focus
    while focus and not isinstance(focus, int):
        if focus.id == window.id:
            return True
        focus = focus.query_tree().parent
    return False


@pytest.mark.wayland
def test_the_item_registers_with_its_properties_and_menu(start_on_site, site, watcher):
    start_on_site("report('here');")
    item = watcher.wait_for_item()
    assert item.name.startswith("org.kde.StatusNotifierItem-")
    props = item.properties()
    assert {k: props[k] for k in ("Id", "Category", "Status", "Title", "ItemIsMenu", "ToolTip", "Menu")} == {
        "Id": ("s", "zolt"),
        "Category": ("s", "ApplicationStatus"),
        "Status": ("s", "Active"),
        "Title": ("s", "zolt"),
        "ItemIsMenu": ("b", False),
        "ToolTip": ("(sa(iiay)ss)", ("", [], "zolt", "")),
        "Menu": ("o", props["Menu"][1]),
    }
    assert props["IconName"][0] == "s"
    pixmaps = props["IconPixmap"][1]
    assert [(w, h, len(data)) for w, h, data in pixmaps] == [(s, s, s * s * 4) for s in (16, 22, 24, 32, 48, 64)]
    assert entries(item.layout()) == MENU


@pytest.mark.x11
def test_the_items_image_is_the_windows_own_icon(start_on_site, site, watcher, screen):
    app = start_on_site("report('here');")
    pixmaps = watcher.wait_for_item().properties()["IconPixmap"][1]
    # The 32 px image, sent as ARGB in network order.
    assert site.report() == "here"
    window = screen.window_of(app, "zolt")
    argb = b"".join(p.to_bytes(4, "big") for p in screen.icons(window)[(32, 32)])
    assert bytes(pixmaps[3][2]) == argb


@pytest.mark.x11
def test_open_and_a_left_click_bring_the_hidden_window_back(start_on_site, site, watcher, screen):
    app = start_on_site("report('here');")
    window = hidden_window(app, site, screen)
    item = watcher.wait_for_item()

    # Neither the middle button, the context-menu request nor scrolling shows it.
    item.activate("SecondaryActivate")
    item.activate("ContextMenu")
    item.activate("Scroll", GLib.Variant("(is)", (3, "vertical")))
    time.sleep(QUIET)
    assert not screen.mapped(window)

    item.activate()
    wait_for(lambda: screen.mapped(window) and focused(screen, window), what="the window shown and focused")

    screen.close(window)
    wait_for(lambda: not screen.mapped(window), what="the window to hide")
    item.click("Open zolt")
    wait_for(lambda: screen.mapped(window) and focused(screen, window), what="the window shown and focused")
    assert app.alive()


@pytest.mark.x11
def test_the_disabled_restart_and_an_unknown_item_do_nothing(start_on_site, site, watcher, screen):
    app = start_on_site("report('here');")
    window = hidden_window(app, site, screen)
    item = watcher.wait_for_item()
    item.click("Restart to finish updating")
    # The root of the menu is no item of the app's own.
    item.click(item=0)
    time.sleep(QUIET)
    assert app.alive() and not screen.mapped(window)
    # Nothing is waiting to install, so the enabled-looking path keeps running too.
    item.click("Check for updates\u2026")
    time.sleep(QUIET)
    assert app.alive()


@pytest.mark.wayland
def test_quit_ends_the_app_with_status_0(start_on_site, site, watcher):
    app = start_on_site("report('here');")
    assert site.report() == "here"
    watcher.wait_for_item().click("Quit zolt")
    assert app.wait() == 0


@pytest.mark.x11
def test_use_another_zolt_opens_the_launchers_choice_in_the_window(start_on_site, site, other_site, watcher,
                                                                  screen, display, home):
    other_site.page("/", reporting_page("report({href: location.href});"))
    app = start_on_site("report('here');")
    window = hidden_window(app, site, screen)
    watcher.wait_for_item().click("Use another zolt\u2026")
    wait_for(lambda: screen.mapped(window), what="the window to show")
    # The choose view holds the kept address; the user types another.
    win = main_window(display)
    wait_for_field(screen, win)
    keys(display, win, "ctrl+a", text=other_site.origin)
    keys(display, win, "Return")
    assert other_site.report() == {"href": other_site.origin + "/"}
    assert home.settings_file.read_bytes() == ('{\n  "server": "' + other_site.origin + '/"\n}').encode()


@pytest.mark.wayland
def test_the_tooltip_follows_the_badge(start_on_site, site, watcher):
    counts = [1, 2, 0, -5, 7]
    # Each count waits for the test to have read the tooltip before the next.
    start_on_site(f"""
      (async () => {{
        for (const count of {json.dumps(counts)}) {{
          await __SHELL__.invoke("set_badge", {{count}});
          await report(count);
          while ((await fetch("/ack/" + count)).status !== 200)
            await new Promise(r => setTimeout(r, 50));
        }}
      }})();
    """)
    item = watcher.wait_for_item()
    seen = []
    for count in counts:
        assert site.report() == count
        seen.append(item.tooltip())
        site.page(f"/ack/{count}", "ok")
    assert seen == ["zolt \u00b7 1 thing waiting for you", "zolt \u00b7 2 things waiting for you", "zolt", "zolt",
                    "zolt \u00b7 7 things waiting for you"]


@pytest.mark.wayland
def test_a_watcher_that_comes_later_or_again_gets_the_item(start_on_site, site, session_bus):
    app = start_on_site("report('here');")
    assert site.report() == "here"
    time.sleep(QUIET)  # the app runs with no tray at all
    assert app.alive()
    for round in range(2):
        late = Watcher(session_bus)
        try:
            item = late.wait_for_item()
            assert item.properties()["Id"] == ("s", "zolt")
        finally:
            late.close()
    assert app.alive()
    # Without a watcher, an X11 desktop gets the older tray's icon; a Wayland
    # one has no such tray, and GTK is asked for none.
    assert "Gtk-CRITICAL" not in app.stderr()


@pytest.mark.parametrize("interface, method, args", [
    ("org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ss)", ("a", "b"))),
    ("org.kde.StatusNotifierItem", "Activate", None),
    ("org.kde.StatusNotifierItem", "Scroll", GLib.Variant("(ii)", (1, 2))),
    ("org.kde.StatusNotifierItem", "NoSuchMethod", None),
    ("com.canonical.dbusmenu", "Event", GLib.Variant("(sss)", ("1", "clicked", "x"))),
])
@pytest.mark.x11
def test_wrong_calls_are_answered_with_an_error_and_the_app_lives_on(start_on_site, site, watcher, screen,
                                                                     interface, method, args):
    app = start_on_site("report('here');")
    window = hidden_window(app, site, screen)
    item = watcher.wait_for_item()
    path = item.menu_path() if interface.endswith("dbusmenu") else None
    with pytest.raises(GLib.Error) as refused:
        item.call(interface, method, args, path=path)
    assert "org.freedesktop.DBus.Error" in str(refused.value)
    time.sleep(0.5)
    assert app.alive() and not screen.mapped(window)
    assert item.properties()["Id"] == ("s", "zolt")


def colours(pixbuf, x, y, width, height):
    data, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    return {bytes(data[(y + j) * stride + (x + i) * n:(y + j) * stride + (x + i) * n + 3])
            for j in range(height) for i in range(width)}


@pytest.mark.x11
def test_a_real_panel_shows_the_icon_its_menu_and_brings_the_window_back(tray_host, start_on_site, site, screen,
                                                                        tmp_path):
    app = start_on_site("report('here');")
    window = hidden_window(app, site, screen)
    # The item's slot at the panel's left end shows the icon, not bare panel.
    wait_for(lambda: len(colours(tray_host.screenshot(tmp_path / "panel.png"), 0, 0, 22, 32)) > 8,
             what="the icon drawn in the panel")

    tray_host.click_first_item(1)
    wait_for(lambda: screen.mapped(window), what="a left click to show the window")
    screen.close(window)
    wait_for(lambda: not screen.mapped(window), what="the window to hide")

    # The middle button asks the item for its secondary action: nothing here.
    tray_host.click_first_item(2)
    before = tray_host.windows()
    tray_host.click_first_item(3)

    def menu():
        new = [g for w, g in tray_host.windows().items() if w not in before and g[1] >= 30 and g[3] > 100]
        return new[0] if new else None
    x, y, width, height = wait_for(menu, what="the menu to open")

    def drawn():
        shot = tray_host.screenshot(tmp_path / "tray-menu.png", 400, 300)
        return len(colours(shot, x, y, min(width, 400 - x), min(height, 300 - y))) > 2
    wait_for(drawn, interval=0.2, what="the menu drawn")
    assert not screen.mapped(window)

    # Its first entry is "Open zolt".
    tray_host.xdotool("mousemove", str(x + 40), str(y + 15), "click", "1")
    wait_for(lambda: screen.mapped(window), what="Open zolt to show the window")
    assert app.alive()


@pytest.mark.x11
def test_without_a_watcher_an_older_tray_docks_the_icon(xembed_tray, start_on_site, site, screen, display,
                                                        tmp_path):
    app = start_on_site("report('here');")
    window = hidden_window(app, site, screen)
    wait_for(xembed_tray.clickable, what="the docked icon to take clicks")

    def click(button):
        subprocess.run(["xdotool", "mousemove", "12", "12", "click", str(button)], env={"DISPLAY": display},
                       check=True)

    click(2)
    time.sleep(QUIET)
    assert not screen.mapped(window)
    click(1)
    wait_for(lambda: screen.mapped(window), what="a left click to show the window")
    screen.close(window)
    wait_for(lambda: not screen.mapped(window), what="the window to hide")

    # A right click opens the same menu; its last entry quits. Keys pressed
    # before the menu is up would go nowhere.
    click(3)
    wait_for(lambda: screen.shown_windows(app.proc.pid), what="the menu to open")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Up", "Return"], env={"DISPLAY": display}, check=True)
    assert app.wait() == 0
