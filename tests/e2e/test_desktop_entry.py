"""The desktop learns that the app opens zolt:// links: a handler entry in the
user's data folder and the default-application table that names it."""

import subprocess

import pytest

from conftest import BINARY, copy_program, wait_for
from harness.sites import reporting_page

ENTRY_NAME = BINARY.name + "-handler.desktop"
SEVEN_LINES = ("[Desktop Entry]\nType=Application\nName=zolt\nExec={exec} %u\nTerminal=false\n"
               "MimeType=x-scheme-handler/zolt\nNoDisplay=true\n")


def entry_of(home):
    return home.data / "applications" / ENTRY_NAME


def default_handler(environment):
    return subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/zolt"], env=environment,
                          capture_output=True, text=True).stdout.strip()


def test_a_first_start_registers_the_scheme_and_a_second_rewrites_nothing(launch, home, environment):
    app = launch()
    entry = entry_of(home)
    wait_for(lambda: default_handler(environment) == ENTRY_NAME, what="the desktop's default handler")
    assert entry.read_text() == SEVEN_LINES.format(exec=BINARY.resolve())
    check = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert (check.returncode, check.stdout, check.stderr) == (0, "", "")
    # Only the programs know the entry: the MIME cache lists it too.
    assert ENTRY_NAME in (entry.parent / "mimeinfo.cache").read_text()
    assert app.stop() == 0

    before = entry.stat()
    cache = entry.parent / "mimeinfo.cache"
    cache.unlink()
    app = launch()
    # The programs still run at every start.
    wait_for(cache.exists, what="the second start's registration")
    after = entry.stat()
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert app.stop() == 0


def test_a_moved_program_rewrites_exec_and_another_schemes_entry_gains_ours(launch, home, environment, tmp_path):
    entry = entry_of(home)
    entry.parent.mkdir(parents=True)
    entry.write_text("[Desktop Entry]\nType=Application\nName=Mine\nExec=/old/place %u\n"
                     "MimeType=x-scheme-handler/other;\nKeywords=chat;\n")
    moved = tmp_path / "moved dir"
    moved.mkdir()
    copy_program(moved)
    app = launch(binary=moved / BINARY.name)
    wait_for(lambda: "x-scheme-handler/zolt;" in entry.read_text(), what="the entry to be rewritten")
    assert entry.read_text() == ("[Desktop Entry]\nType=Application\nName=Mine\nKeywords=chat;\n"
                                 "MimeType=x-scheme-handler/zolt;x-scheme-handler/other;\n"
                                 f"Exec=\"{moved / BINARY.name}\" %u\n")
    wait_for(lambda: default_handler(environment) == ENTRY_NAME, what="the desktop's default handler")
    assert app.stop() == 0


# The three ways a desktop hands a link to its handler: the generic opener of
# a bare window manager (no desktop environment named), GIO's, and GTK's
# launcher naming the entry itself.
@pytest.mark.parametrize("opener", [["xdg-open"], ["gio", "open"], ["gtk-launch", ENTRY_NAME]],
                         ids=["xdg-open", "gio", "gtk-launch"])
def test_every_opener_delivers_a_link_to_the_running_app(launch, home, site, environment, opener):
    site.page("/", reporting_page("""
      window.zoltDesktop.onNavigate(path => report({navigate: path}));
      __SHELL__.listen("zolt-navigate", () => {}).then(() => report("listening"));
    """))
    home.keep_server(site.origin + "/")
    app = launch()
    assert site.report() == "listening"
    wait_for(lambda: default_handler(environment) == ENTRY_NAME, what="the desktop's default handler")
    bare = {k: v for k, v in environment.items() if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION")}
    run = subprocess.run([*opener, "zolt://acme/-/chat/dm/chn_1"], env=bare, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert site.report() == {"navigate": "/acme/-/chat/dm/chn_1"}
    assert app.alive()
