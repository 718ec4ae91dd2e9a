"""The launcher opened in an ordinary browser, with no app behind it."""

import re
import subprocess

from conftest import BUILD


def test_the_launcher_outside_the_app_shows_only_its_failure_view(tmp_path):
    page = BUILD / "settings" / "launcher" / "index.html"
    dom = subprocess.run(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run", f"--user-data-dir={tmp_path}",
         "--virtual-time-budget=3000", "--dump-dom", page.as_uri()],
        capture_output=True, text=True, timeout=120, env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path)}).stdout

    def tag(element_id):
        found = re.search(r"<[^>]*\bid=\"" + element_id + r"\"[^>]*>", dom)
        assert found, f"no #{element_id} in the page"
        return found.group(0)

    assert "hidden" not in tag("offline")
    for hidden in ("connecting", "choose", "retry", "change"):
        assert "hidden" in tag(hidden), hidden
    assert re.search(r'id="offline-title"[^>]*>This page belongs inside the zolt desktop app<', dom)
    assert re.search(r'id="status-link"[^>]*>status\.zolt\.example<', dom)
