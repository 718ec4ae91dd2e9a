"""`make run`'s demo: the app on the demo site, with folders of its own, so
that trying the app leaves nothing behind in the user's home."""

import os
import signal
import subprocess

from conftest import BINARY, BUILD, ROOT, wait_for


def files_under(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def test_a_demo_run_leaves_the_home_as_it_was(display, session_bus, tmp_path):
    home, runtime, temp = tmp_path / "home", tmp_path / "runtime", tmp_path / "tmp"
    for folder in (home, runtime, temp):
        folder.mkdir(mode=0o700)
    (home / "notes.txt").write_text("mine\n")
    before = files_under(home)
    log = tmp_path / "demo.log"
    with open(log, "wb") as out:
        demo = subprocess.Popen([str(ROOT / "scripts/demo"), str(BUILD)], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                                env={"PATH": "/usr/local/bin:/usr/bin:/bin", "DISPLAY": display,
                                     "DBUS_SESSION_BUS_ADDRESS": session_bus, "HOME": str(home),
                                     "XDG_RUNTIME_DIR": str(runtime), "TMPDIR": str(temp),
                                     "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8"})
    try:
        # The site's page is shown, and the app has registered its link
        # handler: both write where a home's folders would be.
        wait_for(lambda: '"GET / HTTP' in log.read_text(errors="replace"), what="the demo site's page")
        handlers = lambda: list(temp.glob(f"zolt-demo.*/data/applications/{BINARY.name}-handler.desktop"))
        wait_for(handlers, what="the link handler in the demo's data folder")
        wait_for(lambda: list(temp.glob("zolt-demo.*/config/mimeapps.list")), what="the demo's default handler")
        os.killpg(demo.pid, signal.SIGTERM)
        demo.wait(60)
    finally:
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.wait(10)
    assert files_under(home) == before, log.read_text(errors="replace")
    # The scratch folders go with the demo.
    assert files_under(temp) == []
