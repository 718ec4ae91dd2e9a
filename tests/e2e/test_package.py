"""The app as a Debian package and as an RPM package: what Debian's, rpm's
and the desktop's checkers say of them, what they install where, that the
installed program starts, and that a release made by scripts/release passes
the app's updater while a tampered one does not."""

import json
import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from conftest import BUILD, ROOT, descendants, wait_for
from harness.programs import rpm_in
from harness.update_server import Signer, UpdateServer

RELEASE = ROOT / "scripts" / "release"
FETCH = "zolt-update-fetch"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
KINDS = ("deb", "rpm")


def made_package(folder):
    return Path((folder / "packaging" / "package-file").read_text().strip())


@pytest.fixture(scope="module")
def package():
    """The build's .deb, made by its package target."""
    made = subprocess.run(["cmake", "--build", str(BUILD), "--target", "package"],
                          capture_output=True, text=True, timeout=900)
    assert made.returncode == 0, made.stdout + made.stderr
    deb = made_package(BUILD)
    assert deb.is_file(), made.stdout
    return deb


@pytest.fixture(scope="module")
def rpm_package(rpm_kind):
    """The .rpm of the build made to ship in one."""
    return made_package(rpm_kind)


@pytest.fixture(scope="module")
def installed(package, tmp_path_factory):
    """The .deb's files unpacked into a scratch root, as dpkg would lay them out."""
    root = tmp_path_factory.mktemp("installed")
    subprocess.run(["dpkg-deb", "-x", str(package), str(root)], check=True)
    return root


@pytest.fixture(scope="module")
def rpm_installed(rpm_package, tmp_path_factory):
    """The .rpm installed by the real rpm into a scratch root with its own
    database. The libraries it requires are not in that root: the check of
    them is left out here."""
    root = tmp_path_factory.mktemp("rpm-installed")
    subprocess.run(rpm_in(root, "--nodeps", "-i", str(rpm_package)), check=True, capture_output=True)
    return root


@pytest.fixture(params=KINDS)
def kind(request):
    """(package, scratch root it is installed in) of each kind."""
    if request.param == "deb":
        return request.getfixturevalue("package"), request.getfixturevalue("installed")
    return request.getfixturevalue("rpm_package"), request.getfixturevalue("rpm_installed")


def field(package, name):
    return subprocess.run(["dpkg-deb", "-f", str(package), name], capture_output=True, text=True,
                          check=True).stdout.strip()


def rpm_query(package, *what):
    return subprocess.run(["rpm", "-qp", "--nosignature", *what, str(package)], capture_output=True, text=True,
                          check=True).stdout


CHECKERS = {
    "desktop entry": lambda deb, root: ["desktop-file-validate", str(root / "usr/share/applications/zolt.desktop")],
    "metainfo": lambda deb, root: ["appstreamcli", "validate", "--no-net",
                                   *map(str, (root / "usr/share/metainfo").glob("*.metainfo.xml"))],
    # Every tag Debian's checker knows, the pedantic and informational too.
    "lintian": lambda deb, root: ["lintian", "--no-cfg", "-I", "--pedantic", str(deb)],
}


@pytest.mark.parametrize("what", CHECKERS)
def test_checkers_find_no_errors(package, installed, what):
    checked = subprocess.run(CHECKERS[what](package, installed), capture_output=True, text=True, timeout=300)
    report = checked.stdout + checked.stderr
    assert checked.returncode == 0, report
    if what == "lintian":
        # (Its complaint about running as root goes to standard error.)
        assert checked.stdout.strip() == "", report
    assert not [line for line in report.splitlines() if line.startswith("E:") or "error:" in line.lower()], report


def test_rpmlint_finds_no_errors(rpm_package):
    checked = subprocess.run(["rpmlint", "-r", str(ROOT / "packaging/rpmlintrc"), str(rpm_package)],
                             capture_output=True, text=True, timeout=300)
    report = checked.stdout + checked.stderr
    assert " 0 errors" in report and checked.returncode == 0, report


def test_package_lays_out_the_app_for_the_desktop(package, installed):
    version = field(package, "Version")
    assert package.name == f"zolt-desktop_{version}_amd64.deb"
    assert field(package, "Package") == "zolt-desktop"
    depends = field(package, "Depends")
    # libsodium is opened when first needed, not linked; libarchive is the
    # unpacker's, libseccomp the box's of the fetch program and the unpacker.
    for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsodium23", "libarchive13", "libicu",
                    "libseccomp2"):
        assert library in depends, depends
    # Spell checking finds nothing to check against without a dictionary.
    assert "hunspell-dictionary" in field(package, "Recommends")

    # The command on the path is a relative link, so it resolves inside any root.
    command = installed / "usr/bin/zolt-desktop"
    assert command.is_symlink() and not os.readlink(command).startswith("/")
    program = command.resolve()
    assert program.parent == (installed / "usr/libexec/zolt-desktop").resolve()
    assert (program.parent / "zolt-desktop-window.so").is_file()
    assert os.access(program.parent / "zolt-desktop-fetch", os.X_OK)
    assert os.access(program.parent / "zolt-desktop-unpack", os.X_OK)
    # WebKit loads every module in the page extension's folder: it holds one.
    assert [f.name for f in (program.parent / "zolt-desktop-web").iterdir()] == ["page-extension.so"]

    entry = (installed / "usr/share/applications/zolt.desktop").read_text().splitlines()
    assert "Exec=zolt-desktop %u" in entry
    assert "MimeType=x-scheme-handler/zolt;" in entry
    assert "Icon=zolt" in entry

    for size in ICON_SIZES:
        for name in ("zolt", "zolt-desktop"):
            png = (installed / f"usr/share/icons/hicolor/{size}x{size}/apps/{name}.png").read_bytes()
            assert png[:8] == b"\x89PNG\r\n\x1a\n"
            assert struct.unpack(">II", png[16:24]) == (size, size)

    (metainfo,) = (installed / "usr/share/metainfo").glob("*.metainfo.xml")
    text = metainfo.read_text()
    assert '<launchable type="desktop-id">zolt.desktop</launchable>' in text
    assert f'<release version="{version}"' in text


def laid_out(root):
    """Every file and link under root but a package manager's own records:
    path -> link target, or whether the file may be run."""
    found = {}
    for path in root.rglob("*"):
        relative = path.relative_to(root)
        if relative.parts[:2] == ("var", "lib") or (path.is_dir() and not path.is_symlink()):
            continue
        found[str(relative)] = os.readlink(path) if path.is_symlink() else os.access(path, os.X_OK)
    return found


def test_the_rpm_holds_what_the_deb_holds(package, installed, rpm_package, rpm_installed):
    version = rpm_query(rpm_package, "--qf", "%{VERSION}")
    assert version == field(package, "Version")
    assert rpm_package.name == f"zolt-desktop-{version}-1.x86_64.rpm"
    # Each kind's own records beside the app: what Debian's checker is told,
    # and rpm's links from the programs' build ids.
    in_deb = laid_out(installed)
    del in_deb["usr/share/lintian/overrides/zolt-desktop"]
    in_rpm = {path: what for path, what in laid_out(rpm_installed).items()
              if not path.startswith("usr/lib/.build-id/")}
    assert in_rpm == in_deb
    # Both programs are of one version: only what tells the kind apart differs.
    for same in ("usr/share/applications/zolt.desktop", "usr/share/doc/zolt-desktop/copyright",
                 "usr/share/man/man1/zolt-desktop.1.gz"):
        assert (rpm_installed / same).read_bytes() == (installed / same).read_bytes(), same

    # rpm names the libraries by soname, those the app opens itself too.
    requires = rpm_query(rpm_package, "--requires").splitlines()
    for library in ("libwebkit2gtk-4.1.so.0()(64bit)", "libgtk-3.so.0()(64bit)", "libcurl.so.4()(64bit)",
                    "libsodium.so.23()(64bit)", "libarchive.so.13()(64bit)", "libseccomp.so.2()(64bit)"):
        assert library in requires, requires
    # The desktop entry takes zolt:// links; the app's modules are nobody else's to require.
    provides = rpm_query(rpm_package, "--provides")
    assert "mimehandler(x-scheme-handler/zolt)" in provides
    assert ".so" not in provides, provides


def test_the_icon_is_found_under_the_program_name(kind):
    # As a notification service looks the program's name up in the icon
    # theme: the package's icons, in the theme whose index the system has.
    package, root = kind
    icons = root / "usr/share/icons"
    looked_up = subprocess.run(["/usr/bin/python3", "-c", """
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
theme = Gtk.IconTheme.new()
theme.set_search_path([sys.argv[1], "/usr/share/icons"])
theme.set_custom_theme("hicolor")
for size in (16, 48, 256):
    found = theme.lookup_icon("zolt-desktop", size, 0)
    print(found.get_filename() if found else "none")
""", str(icons)], capture_output=True, text=True, timeout=120, env={"PATH": "/usr/bin:/bin"})
    assert looked_up.returncode == 0, looked_up.stderr
    assert looked_up.stdout.split() == [str(icons / f"hicolor/{size}x{size}/apps/zolt-desktop.png")
                                        for size in (16, 48, 256)]


def mapped_by_descendants(pid):
    """What the processes started by pid, and theirs, have mapped."""
    maps = ""
    for p in descendants(pid):
        try:
            maps += Path(f"/proc/{p}/maps").read_text()
        except OSError:
            pass
    return maps


@pytest.mark.x11
def test_installed_program_starts_with_its_own_window_module_and_page_extension(kind, launch, screen):
    package, installed = kind
    app = launch(binary=installed / "usr/bin/zolt-desktop")
    window = screen.window_of(app, "zolt")
    assert app.alive(), app.stderr()
    # The dock matches the window to the desktop entry by this name.
    wm_class = next(line.split("=", 1)[1] for line in
                    (installed / "usr/share/applications/zolt.desktop").read_text().splitlines()
                    if line.startswith("StartupWMClass="))
    assert wm_class in window.get_wm_class()
    maps = Path(f"/proc/{app.proc.pid}/maps").read_text()
    assert str(installed / "usr/libexec/zolt-desktop/zolt-desktop-window.so") in maps
    # The web process loads it inside its sandbox, from the copy the app made
    # of the installed one when it started.
    installed_extension = installed / "usr/libexec/zolt-desktop/zolt-desktop-web/page-extension.so"
    copy = f"/page-extension-{app.proc.pid}/page-extension.so"

    def loaded():
        return [line.split()[-1] for line in mapped_by_descendants(app.proc.pid).splitlines()
                if line.endswith(copy)]
    (mapped, *_) = wait_for(loaded, what="the page extension in a web process")
    assert Path(mapped).read_bytes() == installed_extension.read_bytes()
    assert app.stop() == 0


@pytest.fixture
def update_server(tmp_path):
    server = UpdateServer(tmp_path / "update-server")
    yield server
    server.close()


@pytest.fixture
def keys(tmp_path):
    """The integrator's key pair and a stranger's, made by minisign."""
    folder = tmp_path / "keys"
    folder.mkdir()
    return {"ours": Signer(folder, "ours"), "theirs": Signer(folder, "theirs")}


def release(package, version, key, base_url, out):
    return subprocess.run([str(RELEASE), "--out", str(out), "--package", str(package), version, str(key), base_url],
                          capture_output=True, text=True, timeout=120)


def fetch(server, public_key, current="0.0.1", build=BUILD):
    """The updater of the build's kind, asked for the server's latest.json."""
    env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(server.ca_file)}
    ran = subprocess.run([str(build / FETCH), server.address("latest.json"), public_key, current],
                         capture_output=True, text=True, timeout=120, env=env)
    return ran.returncode, (ran.stdout + ran.stderr).strip()


def change_a_byte(deb, manifest):
    data = bytearray(deb.read_bytes())
    data[len(data) // 2] ^= 0x01
    deb.write_bytes(bytes(data))


def announce_another_version(deb, manifest):
    announced = json.loads(manifest.read_text())
    announced["version"] = "9.0.0"
    manifest.write_text(json.dumps(announced))


def cut_short(deb, manifest):
    deb.write_bytes(deb.read_bytes()[:-1000])


RELEASES = {
    "as released": (None, "ours", None),
    "a byte changed": (change_a_byte, "ours", "download failed: The signature verification failed"),
    "cut short": (cut_short, "ours", "download failed: The signature verification failed"),
    "another version announced": (
        announce_another_version, "ours",
        "download failed: The update was signed for version {v} but the update endpoint announced version 9.0.0. "
        "The endpoint response may have been tampered with to force installing a different release."),
    "signed with a key the app does not trust": (
        None, "theirs", "download failed: The signature was created with a different key than the one provided"),
}


@pytest.mark.parametrize("case", RELEASES)
def test_released_package_through_the_updater(package, update_server, keys, case):
    tamper, signer, failure = RELEASES[case]
    version = field(package, "Version")
    made = release(package, version, keys[signer].secret_file, update_server.origin + "/downloads/",
                   update_server.www / "downloads")
    assert made.returncode == 0, made.stderr
    manifest = update_server.www / "latest.json"
    shutil.move(update_server.www / "downloads" / "latest.json", manifest)
    announced = json.loads(manifest.read_text())
    assert set(announced) == {"version", "pub_date", "platforms"}
    assert announced["platforms"]["linux-x86_64-deb"]["url"] == update_server.address(f"downloads/{package.name}")
    if tamper:
        tamper(update_server.www / "downloads" / package.name, manifest)

    status, said = fetch(update_server, keys["ours"].public_key)
    if failure is None:
        assert (status, said) == (0, f"ready {version} {package.stat().st_size}")
    else:
        assert (status, said) == (1, failure.format(v=version))
    assert update_server.asked(f"downloads/{package.name}")


def test_a_release_of_both_kinds_gives_each_build_its_own(package, rpm_package, rpm_kind, update_server, keys):
    version = field(package, "Version")
    out = update_server.www
    for made in (package, rpm_package):
        released = release(made, version, keys["ours"].secret_file, update_server.origin, out)
        assert released.returncode == 0, released.stderr
    # One manifest for the release, a platform for each kind.
    announced = json.loads((out / "latest.json").read_text())
    assert {platform: entry["url"] for platform, entry in announced["platforms"].items()} == {
        "linux-x86_64-deb": update_server.address(package.name),
        "linux-x86_64-rpm": update_server.address(rpm_package.name)}
    for build, made in ((BUILD, package), (rpm_kind, rpm_package)):
        assert fetch(update_server, keys["ours"].public_key, build=build) == \
            (0, f"ready {version} {made.stat().st_size}")
        assert update_server.asked(made.name)


def test_release_refuses_what_would_not_update(package, keys, tmp_path):
    version = field(package, "Version")
    # A public key beside the secret one that is not its half: the released
    # app would trust a key nobody signs with.
    mismatched = tmp_path / "mismatched"
    mismatched.mkdir()
    shutil.copy(keys["ours"].secret_file, mismatched / "update.key")
    shutil.copy(keys["theirs"].public_file, mismatched / "update.pub")
    cases = {
        "another version": (["9.9.9", keys["ours"].secret_file], f"holds version {version}, not 9.9.9"),
        "not a semantic version": (["v1", keys["ours"].secret_file], "'v1' is not a semantic version"),
        "keys that do not belong together": ([version, mismatched / "update.key"], "do not belong together"),
    }
    for name, (args, said) in cases.items():
        out = tmp_path / name.replace(" ", "-")
        made = release(package, str(args[0]), args[1], "https://updates.example/", out)
        assert made.returncode != 0, name
        assert said in made.stderr, (name, made.stderr)
        assert not (out / "latest.json").exists(), name
