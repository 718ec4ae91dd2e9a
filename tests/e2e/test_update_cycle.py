"""The update cycle as the user meets it: a newer version offered by the
update server is downloaded on its own a little after start, announced by a
notification and in the tray, and installed through the system's programs
when the user restarts or quits from the tray."""

import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import PATIENCE, copy_program, descendants, wait_for
from harness.programs import rpm_in
from harness.sites import reporting_page

READY_TITLE = "zolt is ready to update"
DOWNLOADED = " is downloaded. Restart zolt from the tray to use it."
WAITING = " is downloaded. Restart zolt to use it."
FIRST_CHECK = 15  # seconds after start
# How long the app is given to show that something does not happen.
QUIET = 1.5


def make_deb(folder: Path, version: str) -> bytes:
    """A small Debian package of the app at version."""
    root = folder / f"deb-{version}"
    (root / "DEBIAN").mkdir(parents=True)
    (root / "usr/bin").mkdir(parents=True)
    (root / "DEBIAN/control").write_text(
        f"Package: zolt-desktop\nVersion: {version}\nArchitecture: all\n"
        "Maintainer: zolt <desktop@zolt.example>\nDescription: zolt desktop\n")
    program = root / "usr/bin/zolt-desktop"
    program.write_text(f"#!/bin/sh\necho {version}\n")
    program.chmod(0o755)
    out = folder / f"zolt-desktop_{version}.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(root), str(out)], check=True,
                   stdout=subprocess.DEVNULL, env={"PATH": "/usr/bin:/bin"})
    return out.read_bytes()


RPM_RECIPE = """%global debug_package %{{nil}}
Name: zolt-desktop
Version: {version}
Release: 1
Summary: zolt desktop
License: LicenseRef-proprietary
%description
zolt desktop
%install
mkdir -p %{{buildroot}}/usr/bin
printf '#!/bin/sh\\necho {version}\\n' > %{{buildroot}}/usr/bin/zolt-desktop
chmod 755 %{{buildroot}}/usr/bin/zolt-desktop
%files
/usr/bin/zolt-desktop
"""


def make_rpm(folder: Path, version: str) -> bytes:
    """A small RPM package of the app at version, made by rpmbuild."""
    top = folder / f"rpm-{version}"
    top.mkdir()
    recipe = top / "zolt-desktop.spec"
    recipe.write_text(RPM_RECIPE.format(version=version))
    subprocess.run(["rpmbuild", "-bb", "--quiet", "--define", f"_topdir {top}", "--define", f"_rpmdir {top}/out",
                    str(recipe)],
                   check=True, stdout=subprocess.DEVNULL, env={"PATH": "/usr/bin:/bin", "HOME": str(top)})
    (package,) = (top / "out").rglob("*.rpm")
    return package.read_bytes()


def corrupt_header(package: bytes) -> bytes:
    """The package with its lead intact and the header after it broken."""
    return package[:96] + bytes(16) + package[112:]


def installed_rpms(root: Path) -> list[str]:
    """What the scratch root's rpm database holds of the app."""
    asked = subprocess.run(rpm_in(root, "-q", "zolt-desktop"), capture_output=True, text=True)
    return asked.stdout.split() if asked.returncode == 0 else []


def fetch_programs(pid: int) -> list[int]:
    """The fetch programs the process pid has started and that still run."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
        if name.startswith("zolt-desktop-fe") and int(rest[1]) == pid:
            found.append(int(entry.name))
    return found


def running(pid: int) -> bool:
    """Whether pid runs still: neither gone nor a zombie nobody has reaped."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def notifications(daemon):
    """(title, body) of every notification so far."""
    return [(call[3][1], call[4][1]) for call in daemon.calls()]


def start_with_updates(start_on_site, releases, system_programs, script, args=(), binary=None):
    """The app on the test site (the main build's, or binary), its update
    address reaching releases, the system's installing programs replaced by
    stand-ins."""
    return start_on_site(script, env={**releases.env, "PATH": system_programs.path}, args=args,
                         **({"binary": binary} if binary else {}))


WAIT_FOR_DOWNLOAD = """
  async function downloaded() {
    for (;;) {
      const info = await __SHELL__.invoke("desktop_info", {});
      if (info.update_ready) return info.update_ready;
      await new Promise(r => setTimeout(r, 250));
    }
  }
"""


def test_a_newer_version_is_downloaded_after_start_and_told(start_on_site, site, releases, system_programs,
                                                             notification_daemon, watcher, tmp_path):
    releases.offer("v0.2.0", make_deb(tmp_path, "0.2.0"))
    started = time.monotonic()
    start_with_updates(start_on_site, releases, system_programs, WAIT_FOR_DOWNLOAD + """
      downloaded().then(async version => report({
        waiting: version, check: await settle(window.zoltDesktop.checkForUpdates())}));
    """)
    assert site.report(timeout=FIRST_CHECK + PATIENCE) == {"waiting": "0.2.0", "check": {"ok": "ready:0.2.0"}}
    assert time.monotonic() - started >= FIRST_CHECK - 1
    # The check from the site was answered from memory.
    assert len(releases.asked()) == 1
    assert releases.tunnel.connects[0] == f"{releases.host}:443"
    wait_for(lambda: len(notifications(notification_daemon)) >= 2, what="two notifications")
    assert notifications(notification_daemon) == [
        (READY_TITLE, "Version 0.2.0" + DOWNLOADED),
        (READY_TITLE, "Version 0.2.0" + WAITING),
    ]
    waiting_in_tray(watcher, "0.2.0")


def test_nothing_newer_a_manual_check_says_so_and_the_schedule_stays_quiet(
        start_on_site, site, releases, system_programs, notification_daemon):
    releases.offer("0.1.0", b"never fetched")
    start_with_updates(start_on_site, releases, system_programs,
                       "settle(window.zoltDesktop.checkForUpdates()).then(report);")
    assert site.report() == {"ok": "current"}
    # The scheduled check a little later finds nothing newer too, and tells nobody.
    wait_for(lambda: len(releases.asked()) >= 2, FIRST_CHECK + PATIENCE, what="the scheduled check")
    time.sleep(QUIET)
    assert notifications(notification_daemon) == [("zolt is up to date", "You have version 0.1.0.")]
    assert releases.asked("/downloads/desktop/zolt-desktop_0.1.0.pkg") == []


@pytest.mark.parametrize("case", ["manifest refused", "package missing"])
def test_a_failed_manual_check_rejects_with_the_text_and_tells_it(case, start_on_site, site, releases,
                                                                  system_programs, notification_daemon):
    if case == "manifest refused":
        releases.answer_manifest(500)
        title, text = "zolt could not check for updates", "Could not fetch a valid release JSON from the remote"
    else:
        path = releases.offer("0.2.0", b"x" * 64)
        (releases.server.www / path.lstrip("/")).unlink()
        title, text = "The update could not be downloaded", "`Download request failed with status: 404 Not Found`"
    start_with_updates(start_on_site, releases, system_programs, """
      settle(window.zoltDesktop.checkForUpdates()).then(async answer => report({
        answer, waiting: (await __SHELL__.invoke("desktop_info", {})).update_ready}));
    """)
    assert site.report() == {"answer": {"error": text, "type": "string"}, "waiting": None}
    wait_for(lambda: notifications(notification_daemon), what="a notification")
    assert notifications(notification_daemon) == [(title, text)]


def test_a_manifest_of_bytes_that_are_not_text_is_told_in_words(start_on_site, site, releases, system_programs,
                                                                  notification_daemon):
    # The reader's complaint quotes what it read; the bytes that are not
    # UTF-8 reach the page and the desktop as U+FFFD.
    releases.server.put(releases.manifest_path, b'{"version": \xff\xfe')
    start_with_updates(start_on_site, releases, system_programs, """
      settle(window.zoltDesktop.checkForUpdates()).then(async answer => report({
        answer, waiting: (await __SHELL__.invoke("desktop_info", {})).update_ready}));
    """)
    got = site.report()
    assert got["waiting"] is None
    text = got["answer"]["error"]
    assert text.startswith("error decoding response body: ") and "\ufffd" in text, text
    wait_for(lambda: notifications(notification_daemon), what="a notification")
    assert notifications(notification_daemon) == [("zolt could not check for updates", text)]


def test_overlapping_checks_both_download_and_the_last_to_finish_is_kept(
        start_on_site, site, releases, system_programs, notification_daemon, tmp_path):
    # The first check finds 0.2.0, whose package is slow to come; meanwhile
    # the server moves on to 0.3.0, which the second check fetches at once.
    slow = releases.offer("0.2.0", make_deb(tmp_path, "0.2.0"), delay=4)
    start_with_updates(start_on_site, releases, system_programs, """
      (async () => {
        const first = settle(window.zoltDesktop.checkForUpdates());
        while (!(await fetch("/next")).ok) await new Promise(r => setTimeout(r, 100));
        const second = await settle(window.zoltDesktop.checkForUpdates());
        const between = (await __SHELL__.invoke("desktop_info", {})).update_ready;
        const answer = await first;
        const after = (await __SHELL__.invoke("desktop_info", {})).update_ready;
        report({first: answer, second, between, after});
      })();
    """)
    wait_for(lambda: releases.asked(slow), what="the first download")
    releases.offer("0.3.0", make_deb(tmp_path, "0.3.0"))
    site.page("/next", "go")
    # The second is kept while the first still downloads; then the first replaces it.
    assert site.report() == {"first": {"ok": "ready:0.2.0"}, "second": {"ok": "ready:0.3.0"},
                                       "between": "0.3.0", "after": "0.2.0"}
    # A start slow enough to reach the scheduled check finds 0.3.0 once more.
    wait_for(lambda: len(set(notifications(notification_daemon))) >= 2, what="two notifications")
    assert sorted(set(notifications(notification_daemon))) == [
        (READY_TITLE, "Version 0.2.0" + DOWNLOADED), (READY_TITLE, "Version 0.3.0" + DOWNLOADED)]


def test_quit_during_a_download_ends_the_app_at_once_and_tells_nothing(
        start_on_site, site, releases, system_programs, notification_daemon, watcher, tmp_path):
    # The package's first byte comes, then nothing: a download that would
    # hold out until the stall limit, a minute on.
    stalled = releases.offer("0.2.0", make_deb(tmp_path, "0.2.0"), stall=True)
    app = start_with_updates(start_on_site, releases, system_programs, "report('loaded');")
    assert site.report() == "loaded"
    item = watcher.wait_for_item()
    item.click("Check for updates\u2026")
    wait_for(lambda: releases.asked(stalled), what="the download")
    # The download's program, and any other request's the app has out (the
    # scheduled check's, on a start slow enough to reach it).
    fetching = fetch_programs(app.proc.pid)
    assert fetching
    item.click("Quit zolt")
    assert app.wait() == 0
    assert notifications(notification_daemon) == []
    assert [pid for pid in fetching if running(pid)] == []


def test_a_download_ends_with_the_app_that_asked_for_it(start_on_site, site, releases, system_programs, watcher,
                                                        tmp_path):
    # The request runs in a program of its own: when the app dies without
    # a word, the program must not stay on for the minute a stall may last.
    stalled = releases.offer("0.2.0", make_deb(tmp_path, "0.2.0"), stall=True)
    app = start_with_updates(start_on_site, releases, system_programs, "report('loaded');")
    assert site.report() == "loaded"
    watcher.wait_for_item().click("Check for updates\u2026")
    # Past the first byte, when only the stall is left to end the request.
    wait_for(lambda: releases.server.stalling(stalled), what="the download to stall")
    fetching = fetch_programs(app.proc.pid)
    assert fetching
    app.proc.kill()
    app.proc.wait(PATIENCE)
    # Well within the minute a stall may last.
    wait_for(lambda: not [pid for pid in fetching if running(pid)], 30, what="the fetch programs' end")


RESTART_TO = "Restart to update to "


def restart_entry(item):
    """The tray menu's restart entry as a host draws it: (label, enabled)."""
    (props,) = [p for _, p in item.layout() if p.get("label", "").startswith("Restart")]
    return props.get("label"), props.get("enabled", True)


def waiting_in_tray(watcher, version):
    """The app's tray item, once its restart entry offers version."""
    item = watcher.wait_for_item()
    wait_for(lambda: restart_entry(item) == (RESTART_TO + version, True), what="the tray's restart entry")
    return item


def installed_by_dpkg(system_programs):
    """The package file each pkexec call was given."""
    return [Path(c["args"][2]) for c in system_programs.calls()
            if c["program"] == "pkexec" and c["args"][:2] == ["dpkg", "-i"]]


def test_quit_with_an_update_waiting_installs_it_then_exits(start_on_site, site, releases, system_programs,
                                                            notification_daemon, watcher, tmp_path):
    system_programs.install_with_dpkg()
    releases.offer("0.2.0", make_deb(tmp_path, "0.2.0"))
    app = start_with_updates(start_on_site, releases, system_programs, WAIT_FOR_DOWNLOAD + "downloaded().then(report);")
    assert site.report(timeout=FIRST_CHECK + PATIENCE) == "0.2.0"
    item = waiting_in_tray(watcher, "0.2.0")
    # "Check for updates…" while an update waits answers from memory.
    item.click("Check for updates\u2026")
    wait_for(lambda: len(notifications(notification_daemon)) >= 2, what="the tray check's notification")
    assert notifications(notification_daemon)[1] == (READY_TITLE, "Version 0.2.0" + WAITING)
    assert len(releases.asked()) == 1

    item.click("Quit zolt")
    assert app.wait() == 0
    (package,) = installed_by_dpkg(system_programs)
    assert package.name == "package.deb"
    assert not package.parent.exists(), "the temporary folder is left behind"
    # The real dpkg unpacked the new version into the test's root.
    assert (system_programs.target / "usr/bin/zolt-desktop").read_text() == "#!/bin/sh\necho 0.2.0\n"


@pytest.mark.x11
def test_restart_installs_and_starts_the_app_again(start_on_site, site, releases, system_programs, watcher,
                                                   screen, tmp_path):
    system_programs.install_with_dpkg()
    releases.offer("0.2.0", make_deb(tmp_path, "0.2.0"))
    app = start_with_updates(start_on_site, releases, system_programs,
                             WAIT_FOR_DOWNLOAD + "report('loaded'); downloaded().then(report);",
                             args=("--left-alone",))
    assert site.report() == "loaded"
    assert site.report(timeout=FIRST_CHECK + PATIENCE) == "0.2.0"
    screen.window_of(app, "zolt")
    item = waiting_in_tray(watcher, "0.2.0")
    command_line = Path(f"/proc/{app.proc.pid}/cmdline").read_bytes()

    item.click(RESTART_TO + "0.2.0")
    # A new program in the same process: the launcher again, the site's
    # page again, one window, the same command line, a tray that starts over.
    assert site.report() == "loaded"
    assert app.alive()
    assert Path(f"/proc/{app.proc.pid}/cmdline").read_bytes() == command_line
    assert command_line.split(b"\0")[1] == b"--left-alone"
    # The old run's window went with its connection to the display (its id
    # may come back: the display hands the new connection the same ids).
    screen.window_of(app, "zolt")
    assert len(installed_by_dpkg(system_programs)) == 1
    assert (system_programs.target / "usr/bin/zolt-desktop").exists()
    # The new run's tray starts over, with nothing waiting.
    wait_for(lambda: restart_entry(watcher.wait_for_item()) == ("Restart to finish updating", False),
             what="the new run's restart entry")


def test_a_failed_installation_is_told_and_the_app_keeps_running(start_on_site, site, releases, system_programs,
                                                                 notification_daemon, watcher, tmp_path):
    # Every way to gain the rights fails, as with no polkit, no password dialog and no terminal.
    # pkexec first holds, as a password dialog does while the user types.
    release = tmp_path / "release-pkexec"
    system_programs.set("pkexec", f"""
import pathlib, time
deadline = time.monotonic() + {2 * PATIENCE}
while not pathlib.Path({str(release)!r}).exists() and time.monotonic() < deadline:
    time.sleep(0.05)
sys.exit(1)
""")
    releases.offer("0.2.0", make_deb(tmp_path, "0.2.0"))
    app = start_with_updates(start_on_site, releases, system_programs, WAIT_FOR_DOWNLOAD + """
      downloaded().then(async version => {
        report(version);
        while ((await __SHELL__.invoke("desktop_info", {})).update_ready)
          await new Promise(r => setTimeout(r, 250));
        report("nothing waiting");
        for (;;) {
          await __SHELL__.invoke("desktop_info", {});
          report("answered");
          await new Promise(r => setTimeout(r, 250));
        }
      });
    """)
    assert site.report(timeout=FIRST_CHECK + PATIENCE) == "0.2.0"
    item = waiting_in_tray(watcher, "0.2.0")

    item.click(RESTART_TO + "0.2.0")
    assert site.report() == "nothing waiting"
    wait_for(lambda: [c["program"] for c in system_programs.calls()] == ["pkexec"], what="pkexec's call")
    # The page's calls are answered while the installation waits on pkexec.
    while not site.reports.empty():
        site.reports.get()
    # (pkexec holds out longer than a report is waited for.)
    assert site.report() == "answered"
    release.touch()
    wait_for(lambda: len(notifications(notification_daemon)) >= 2, what="the failure's notification")
    assert notifications(notification_daemon)[1] == ("The update could not be installed", "Failed to install package")
    assert app.alive()
    # The entry still offers the version that failed; choosing it again has nothing to install.
    assert restart_entry(item) == (RESTART_TO + "0.2.0", True)
    item.click(RESTART_TO + "0.2.0")
    time.sleep(QUIET)
    assert app.alive()
    programs = [c["program"] for c in system_programs.calls()]
    assert programs == ["pkexec", "zenity", "kdialog", "sudo"]
    assert system_programs.calls()[-1]["args"][:2] == ["dpkg", "-i"]

    item.click("Quit zolt")
    assert app.wait() == 0
    assert len(system_programs.calls()) == 4


def test_an_rpm_build_updates_itself_through_rpm(rpm_kind, start_on_site, site, releases, system_programs,
                                                  watcher, tmp_path):
    # The version the app came in is installed in the scratch root; the
    # update is offered for rpm only, which a build of another kind would not find.
    system_programs.install_with_rpm()
    first = tmp_path / "zolt-desktop-0.1.0.rpm"
    first.write_bytes(make_rpm(tmp_path, "0.1.0"))
    subprocess.run(rpm_in(system_programs.target, "--nodeps", "-i", str(first)), check=True, capture_output=True)
    releases.offer("0.2.0", make_rpm(tmp_path, "0.2.0"), platform="linux-x86_64-rpm")
    app = start_with_updates(start_on_site, releases, system_programs,
                             "settle(window.zoltDesktop.checkForUpdates()).then(report);",
                             binary=rpm_kind / "zolt-desktop")
    assert site.report() == {"ok": "ready:0.2.0"}
    item = waiting_in_tray(watcher, "0.2.0")

    item.click("Quit zolt")
    assert app.wait() == 0
    (call,) = system_programs.calls()
    assert call["program"] == "pkexec" and call["args"][:2] == ["rpm", "-U"]
    package = Path(call["args"][2])
    assert package.name == "package.rpm"
    assert not package.parent.exists(), "the temporary folder is left behind"
    # The real rpm upgraded the scratch root to the new version.
    assert installed_rpms(system_programs.target) == ["zolt-desktop-0.2.0-1.x86_64"]
    assert (system_programs.target / "usr/bin/zolt-desktop").read_text() == "#!/bin/sh\necho 0.2.0\n"


ALL_WAYS = ["pkexec", "zenity", "kdialog", "sudo"]
# kind of build, the package offered, what the app says, the programs it ran.
BAD_PACKAGES = {
    "a deb to the rpm build": ("rpm", lambda folder: make_deb(folder, "0.2.0"), "invalid updater binary format", []),
    "an rpm to the deb build": ("deb", lambda folder: make_rpm(folder, "0.2.0"), "invalid updater binary format", []),
    "an rpm whose header is corrupt": (
        "rpm", lambda folder: corrupt_header(make_rpm(folder, "0.2.0")), "Failed to install package", ALL_WAYS),
}


@pytest.mark.parametrize("case", BAD_PACKAGES)
def test_a_package_the_rpm_or_deb_build_cannot_install_is_told(case, request, start_on_site, site, releases,
                                                                system_programs, notification_daemon, watcher,
                                                                tmp_path):
    kind, package, text, ran = BAD_PACKAGES[case]
    binary = request.getfixturevalue("rpm_kind") / "zolt-desktop" if kind == "rpm" else None
    system_programs.install_with_rpm()
    releases.offer("0.2.0", package(tmp_path), platform=f"linux-x86_64-{kind}")
    app = start_with_updates(start_on_site, releases, system_programs,
                             "settle(window.zoltDesktop.checkForUpdates()).then(report);", binary=binary)
    # Signed and downloaded as any update; only installing it fails.
    assert site.report() == {"ok": "ready:0.2.0"}
    item = waiting_in_tray(watcher, "0.2.0")

    item.click(RESTART_TO + "0.2.0")
    failed = ("The update could not be installed", text)
    wait_for(lambda: failed in notifications(notification_daemon), what="the failure's notification")
    assert app.alive()
    assert [c["program"] for c in system_programs.calls()] == ran
    assert installed_rpms(system_programs.target) == []


def test_an_installation_that_never_returns_holds_up_neither_quit_nor_sigterm(start_on_site, site, releases,
                                                                              system_programs, watcher, tmp_path):
    # A password dialog nobody answers.
    pidfile = tmp_path / "pkexec.pid"
    system_programs.set("pkexec", f"""
import pathlib, time
pathlib.Path({str(pidfile)!r}).write_text(str(os.getpid()))
while True:
    time.sleep(0.1)
""")
    releases.offer("0.2.0", make_deb(tmp_path, "0.2.0"))
    app = start_with_updates(start_on_site, releases, system_programs, WAIT_FOR_DOWNLOAD + "downloaded().then(report);")
    assert site.report(timeout=FIRST_CHECK + PATIENCE) == "0.2.0"
    item = waiting_in_tray(watcher, "0.2.0")
    item.click(RESTART_TO + "0.2.0")
    pkexec = int(wait_for(lambda: pidfile.exists() and pidfile.read_text(), what="pkexec to start"))
    try:
        # Quit leaves the installation to finish without the window; the tray says so.
        item.click("Quit zolt")
        wait_for(lambda: item.tooltip() == "zolt is installing an update\u2026", what="the tray to say so")
        assert app.alive()
        # The session ending ends the app, and the program it waited on with it.
        assert app.stop(signal.SIGTERM) == 0
        wait_for(lambda: not running(pkexec), what="pkexec to end with the app")
    finally:
        if running(pkexec):
            os.kill(pkexec, signal.SIGKILL)


def test_an_upgrade_beneath_the_running_app_changes_nothing_until_it_starts_again(launch, home, site,
                                                                                  notification_daemon, tmp_path):
    program = tmp_path / "program"
    program.mkdir()
    copy_program(program)
    site.file("/data.bin", b"saved after the upgrade",
              {"Content-Type": "application/octet-stream", "Content-Disposition": 'attachment; filename="data.bin"'})
    # At each load: what the page API answers, and how an update check (a
    # request through the fetch program) ends; then a download once the
    # test says so.
    site.page("/", reporting_page("""
      (async () => {
        const info = await __SHELL__.invoke("desktop_info", {});
        const check = await settle(__SHELL__.invoke("check_for_updates", {}));
        await report({version: info.version, check});
        const go = setInterval(() => fetch("/go").then(r => {
          if (r.ok) { clearInterval(go); location.href = "/data.bin"; }
        }), 300);
      })();
    """))
    home.keep_server(site.origin + "/")
    app = launch(binary=program / "zolt-desktop")
    first = site.report()
    assert first["check"].get("error"), first

    # As a package manager upgrades: new files renamed over the old ones.
    # Files that would not work at all stand in for another version's.
    for path, text in ((program / "zolt-desktop-fetch", "#!/bin/sh\nexit 1\n"),
                       (program / "zolt-desktop-web" / "page-extension.so", "not a module")):
        replacement = path.with_name(path.name + ".dpkg-new")
        replacement.write_text(text)
        replacement.chmod(0o755)
        os.replace(replacement, path)

    # The page's web process dies: the page loads again in a new one, which
    # loads the page extension anew, and checks for updates again.
    web = [pid for pid in descendants(app.proc.pid) if Path(f"/proc/{pid}/comm").read_text().startswith("WebKitWeb")]
    assert web
    for pid in web:
        os.kill(pid, signal.SIGKILL)
    assert site.report() == first
    # A download, told as ever.
    site.page("/go", "go")
    wait_for(lambda: ("Download complete", "data.bin") in notifications(notification_daemon),
             what="the download to be told")
    assert app.alive()


def test_a_killed_installation_leaves_no_folder_after_the_next_start(start_on_site, site, releases,
                                                                     system_programs, watcher, tmp_path):
    # pkexec holds, as its password prompt does, until the app is killed.
    pidfile = tmp_path / "pkexec.pid"
    system_programs.set("pkexec", f"""
import pathlib, time
pathlib.Path({str(pidfile)!r}).write_text(str(os.getpid()))
time.sleep({2 * PATIENCE})
sys.exit(1)
""")
    temp = tmp_path / "tmp"
    temp.mkdir()
    env = {**releases.env, "PATH": system_programs.path, "TMPDIR": str(temp)}
    releases.offer("0.2.0", make_deb(tmp_path, "0.2.0"))
    app = start_on_site(WAIT_FOR_DOWNLOAD + "downloaded().then(report);", env=env)
    assert site.report(timeout=FIRST_CHECK + PATIENCE) == "0.2.0"
    waiting_in_tray(watcher, "0.2.0").click(RESTART_TO + "0.2.0")
    pkexec = int(wait_for(lambda: pidfile.exists() and pidfile.read_text(), what="pkexec to start"))
    app.proc.kill()
    app.proc.wait(PATIENCE)
    os.kill(pkexec, signal.SIGKILL)
    (package,) = installed_by_dpkg(system_programs)
    assert package.exists(), "the killed installation left nothing to remove"

    start_on_site("report('again');", env=env)
    assert site.report() == "again"
    wait_for(lambda: not package.parent.exists(), what="the killed installation's folder to go")
    assert list(temp.iterdir()) == []
