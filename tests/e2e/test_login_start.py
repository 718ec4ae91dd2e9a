"""Start at login: the tray's check item writes and removes the session's
autostart entry, and the start that entry makes waits in the tray."""

import subprocess
import time

import pytest

from conftest import BINARY, wait_for
from test_tray import QUIET, focused

ITEM = "Start zolt at login"


def ticked(item):
    (props,) = [p for _, p in item.layout() if p.get("label") == ITEM]
    assert props.get("toggle-type") == "checkmark"
    return props.get("toggle-state") == 1


@pytest.mark.wayland
def test_the_check_item_writes_and_removes_the_entry(start_on_site, site, home, watcher):
    entry = home.config / "autostart" / "zolt.desktop"
    start_on_site("report('here');")
    item = watcher.wait_for_item()
    assert not ticked(item)

    item.click(ITEM)
    wait_for(lambda: ticked(item) and entry.exists(), what="the entry written and the item ticked")
    text = entry.read_text()
    assert f"Exec={BINARY} --hidden\n" in text
    assert "Type=Application\n" in text and "Name=zolt\n" in text
    check = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert check.returncode == 0 and check.stdout == "", check.stdout

    item.click(ITEM)
    wait_for(lambda: not ticked(item) and not entry.exists(), what="the entry removed and the item cleared")


@pytest.mark.x11
def test_the_login_start_waits_in_the_tray(start_on_site, site, home, watcher, screen):
    entry = home.config / "autostart" / "zolt.desktop"
    entry.parent.mkdir(parents=True)
    entry.write_text("[Desktop Entry]\nType=Application\nName=zolt\nExec=zolt-desktop --hidden\n")
    app = start_on_site("report('here');", args=["--hidden"])
    # The site loads, the tray shows the item, and the window stays hidden;
    # the item knows the entry is there.
    assert site.report() == "here"
    item = watcher.wait_for_item()
    assert ticked(item)
    time.sleep(QUIET)
    assert screen.shown_windows(app.proc.pid) == set()

    item.activate()
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window) and focused(screen, window), what="the window shown and focused")
    assert app.alive()
