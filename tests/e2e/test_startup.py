"""Start-up and shutdown of the real binary."""

import re
import shutil
import signal
from pathlib import Path

import pytest

from conftest import BINARY, copy_program, wait_for

APPIMAGE_MESSAGE = ("`APPDIR` or `APPIMAGE` environment variable found but this application was not detected "
                    "as an AppImage; this might be a security issue.")


@pytest.mark.parametrize("variable", ["APPIMAGE", "APPDIR"])
def test_appimage_variables_outside_an_appimage_stop_start_up(launch, variable):
    app = launch(env={variable: "/tmp/zolt.AppImage"})
    assert app.wait() == 101
    assert APPIMAGE_MESSAGE in app.stderr()


@pytest.mark.x11
def test_appimage_variables_inside_a_mounted_appimage_are_accepted(launch, tmp_path, screen):
    # A copy of the program under $TMPDIR/.mount_… is what a mounted AppImage looks like.
    mount = tmp_path / ".mount_zoltXYZ"
    mount.mkdir()
    copy_program(mount)
    app = launch(env={"APPIMAGE": "/tmp/zolt.AppImage", "TMPDIR": str(tmp_path)}, binary=mount / "zolt-desktop")
    # Past the check, which comes before the window.
    wait_for(lambda: screen.windows_of(app.proc.pid, "zolt") or not app.alive(), what="the window")
    assert app.alive(), app.stderr()
    assert app.stop() == 0


def test_a_program_without_its_page_extension_says_so_and_runs(launch, tmp_path):
    # Its pages cannot reach it: one line says why.
    bare = tmp_path / "bare"
    bare.mkdir()
    for name in ("zolt-desktop", "zolt-desktop-window.so"):
        shutil.copy2(BINARY.parent / name, bare / name)
    app = launch(binary=bare / "zolt-desktop")
    said = f"zolt: the page extension folder {bare}/zolt-desktop-web is missing: pages cannot reach the app"
    wait_for(lambda: said in app.stderr() or not app.alive(), what="the missing folder to be reported")
    assert app.alive(), app.stderr()
    assert app.stderr().count("page extension") == 1
    assert app.stop() == 0


def test_a_start_on_the_site_maps_nothing_only_updates_need(start_on_site, site):
    # HTTP runs in a program of its own; signatures and archives are read
    # with libraries the updater opens when it first needs them.
    app = start_on_site("report('here');")
    assert site.report() == "here"
    maps = Path(f"/proc/{app.proc.pid}/maps").read_text()
    assert [line for line in maps.splitlines() if re.search(r"libsodium|libarchive|libcurl", line)] == []


SETTINGS_FILES = {
    "missing": None,
    "invalid": b'{"server": "https://a.example/"} trailing',
    "other scheme": b'{"server": "ftp://a.example/"}',
    "valid": b'{\n  "server": "https://zolt.acme.example/"\n}',
}


@pytest.mark.wayland
@pytest.mark.parametrize("kind", SETTINGS_FILES)
def test_normal_start_runs_until_asked_and_leaves_the_settings_file(launch, home, watcher, kind):
    content = SETTINGS_FILES[kind]
    if content is not None:
        home.keep(content)
        before = home.settings_file.stat().st_mtime_ns
    app = launch()
    # The tray's item registers from the running loop: asked to stop before
    # that, the app would die of the signal instead of quitting. (The window
    # cannot be looked for on every display server; the item can.)
    watcher.wait_for_item()
    assert app.alive(), app.stderr()
    assert app.stop() == 0
    if content is None:
        assert not home.settings_file.exists()
    else:
        assert home.settings_file.read_bytes() == content
        assert home.settings_file.stat().st_mtime_ns == before


@pytest.mark.wayland
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_session_signals_end_the_app_like_a_quit(launch, home, site, sig):
    # The launcher's probe comes from a running loop, so the signal handlers
    # are in place by then, however loaded the machine.
    home.keep_server(site.origin + "/")
    app = launch()
    wait_for(lambda: site.asked("HEAD", "/") or not app.alive(), what="the launcher's probe")
    assert app.alive(), app.stderr()
    assert app.stop(sig) == 0


@pytest.mark.wayland
def test_without_a_display_start_up_fails_with_a_message(launch):
    app = launch(env={"DISPLAY": "", "WAYLAND_DISPLAY": None})
    assert app.wait() == 101
    assert "zolt could not start" in app.stderr()
