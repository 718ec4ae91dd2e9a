"""Files the site hands over end up in the user's download folder, beside
what is there already, and the desktop says so."""

import json
import subprocess
import time

import pytest

from conftest import wait_for

NOTES = "notes from the page"

# How long the app is given to show that something does not happen.
QUIET = 1.5

# Each step starts one download, the way sites do: a move to a file, and a
# link to a blob the page made. A move while the last is still under way
# would stop it, so each step after the first waits for the test's word
# (/nextN) that the one before has ended.
STEPS = f"""
  const steps = ["/report", "/data.bin", "/climb", "/hidden", "blob", "/cut"];
  (async () => {{
    for (const [i, step] of steps.entries()) {{
      // A move under way stops the page's own requests: one stopped is asked again.
      const next = () => fetch("/next" + (i - 1)).then(r => r.ok, () => false);
      if (i > 0) while (!(await next())) await new Promise(r => setTimeout(r, 100));
      // Told before the last move, which would stop the telling.
      if (i === steps.length - 1) await report("all started");
      if (step === "blob") {{
        const link = document.createElement("a");
        link.href = URL.createObjectURL(new Blob([{NOTES!r}], {{type: "text/plain"}}));
        link.download = "notes.txt";
        document.body.append(link);
        link.click();
      }} else {{
        location.href = step;
      }}
    }}
  }})();
"""


def attachment(name):
    return {"Content-Type": "text/plain", "Content-Disposition": f'attachment; filename="{name}"'}


def test_downloads_never_replace_a_file_and_never_leave_the_folder(start_on_site, site, home,
                                                                   notification_daemon):
    downloads = home.home / "Downloads"
    downloads.mkdir()
    (home.config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    (downloads / "report.csv").write_bytes(b"the user's own")

    site.file("/report", b"a,b\n1,2\n", {"Content-Type": "text/csv",
                                         "Content-Disposition": 'attachment; filename="report.csv"'})
    site.file("/data.bin", b"\x00\x01raw", {"Content-Type": "application/octet-stream"})
    site.file("/climb", b"climbed", attachment("../../escape.txt"))
    site.file("/hidden", b"hidden", attachment(".profile"))
    site.file("/cut", b"x" * 1000, attachment("cut.zip"))
    site.cut["/cut"] = 1_000_000
    # The page starts each download on its own: the server's answer to more
    # than one a load is kept as allowed.
    home.settings_file.parent.mkdir(parents=True, exist_ok=True)
    (home.settings_file.parent / "permissions.json").write_text(json.dumps({site.origin: {"downloads": "allow"}}))
    start_on_site(STEPS)
    # Every download but the last (cut short) ends quickly and is told.
    for i in range(5):
        wait_for(lambda: len(notification_daemon.calls()) > i, what=f"download {i + 1} to end")
        site.page(f"/next{i}", "go")
    assert site.report() == "all started"

    def ended():
        calls = notification_daemon.calls()
        return len(calls) >= 6 and calls
    calls = wait_for(ended, what="six download notifications")
    told = [(c[3][1], c[4][1]) for c in calls]  # (summary, body)
    complete = sorted(body for summary, body in told if summary == "Download complete")
    failed = [body for summary, body in told if summary == "Download failed"]
    assert complete == sorted(["report (1).csv", "data.bin", "escape.txt", "profile", "notes.txt"]), told
    assert len(failed) == 1 and failed[0].startswith("cut.zip: "), told

    want = {
        "report.csv": b"the user's own",
        "report (1).csv": b"a,b\n1,2\n",
        "data.bin": b"\x00\x01raw",
        "escape.txt": b"climbed",
        "profile": b"hidden",
        "notes.txt": NOTES.encode(),
    }

    def kept():
        return {p.name: p.read_bytes() for p in downloads.iterdir()}
    # The cut download's partial file goes once its failure is handled.
    try:
        wait_for(lambda: kept() == want, what="the folder to hold the downloads alone")
    except AssertionError:
        assert kept() == want
    assert not (home.root / "escape.txt").exists() and not (home.home / "escape.txt").exists()


# Eight files, one every 100 ms, with no gesture of the user's. (On a busy
# machine the engine may drop a click that comes while the last is still
# being decided: how many of them start is the engine's business.)
FLOOD = """
  for (let i = 0; i < 8; i++) setTimeout(() => {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob(["file " + i], {type: "text/plain"}));
    link.download = "file" + i + ".txt";
    document.body.append(link);
    link.click();
  }, 100 * i);
"""


@pytest.mark.x11
@pytest.mark.parametrize("key, allowed", [("alt+a", True), ("alt+d", False)], ids=["allowed", "refused"])
def test_a_page_downloading_on_its_own_asks_once_before_its_second_file(start_on_site, site, home, display,
                                                                        notification_daemon, key, allowed):
    downloads = home.home / "Downloads"
    downloads.mkdir()
    (home.config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    start_on_site(FLOOD)
    host = site.origin.split("//")[1]
    question = f"^Allow {host} to download several files\\?$"

    def asked():
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", question], env={"DISPLAY": display},
                              capture_output=True, text=True).stdout.split()
    dialog = wait_for(asked, what="the question before the second file")[0]
    # The first that started (the engine may have dropped a click before it).
    (first,) = [p.name for p in downloads.iterdir()]
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env={"DISPLAY": display}, check=True)
    subprocess.run(["xdotool", "key", "--window", dialog, key], env={"DISPLAY": display}, stderr=subprocess.DEVNULL)

    answers = home.settings_file.parent / "permissions.json"
    kept = {site.origin: {"downloads": "allow" if allowed else "deny"}}
    wait_for(lambda: answers.exists() and json.loads(answers.read_text()) == kept, what="the answer to be kept")

    def saved():
        return sorted(p.name for p in downloads.iterdir() if not p.name.endswith(".part"))

    def told():
        bodies = [c[4][1] for c in notification_daemon.calls() if c[3][1] == "Download complete"]
        return bodies, sum(int(b.split(" ")[0]) if " files: " in b else 1 for b in bodies)

    if not allowed:
        time.sleep(QUIET)
        assert saved() == [first]
        wait_for(lambda: told()[0] == [first], what="the one file to be told")
        assert asked() == []
        return
    # Every file that started is saved and told; those that end together
    # in fewer notices than files.
    def all_told():
        return len(saved()) >= 2 and told()[1] == len(saved())
    wait_for(all_told, what="the files to be saved and told")
    # Any file still on its way is told as well.
    time.sleep(QUIET)
    wait_for(all_told, what="the last files to be told")
    bodies, named = told()
    if len(saved()) > 2:
        assert len(bodies) < len(saved()), bodies
    assert asked() == []
