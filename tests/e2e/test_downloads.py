"""Files the site hands over end up in the user's download folder, beside
what is there already, and the desktop says so."""


from conftest import wait_for

NOTES = "notes from the page"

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
