"""The app as a Debian package: what Debian's and the desktop's checkers say
of it, what it installs where, that the installed program starts, and that a
release made by scripts/release passes the app's updater while a tampered one
does not."""

import json
import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from conftest import BUILD, ROOT, descendants, wait_for
from harness.update_server import Signer, UpdateServer

RELEASE = ROOT / "scripts" / "release"
FETCH = BUILD / "zolt-update-fetch"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


@pytest.fixture(scope="module")
def package():
    """The build's .deb, made by its package target."""
    made = subprocess.run(["cmake", "--build", str(BUILD), "--target", "package"],
                          capture_output=True, text=True, timeout=900)
    assert made.returncode == 0, made.stdout + made.stderr
    deb = Path((BUILD / "packaging" / "package-file").read_text().strip())
    assert deb.is_file(), made.stdout
    return deb


@pytest.fixture(scope="module")
def installed(package, tmp_path_factory):
    """The package's files unpacked into a scratch root, as dpkg would lay them out."""
    root = tmp_path_factory.mktemp("installed")
    subprocess.run(["dpkg-deb", "-x", str(package), str(root)], check=True)
    return root


def field(package, name):
    return subprocess.run(["dpkg-deb", "-f", str(package), name], capture_output=True, text=True,
                          check=True).stdout.strip()


CHECKERS = {
    "desktop entry": lambda deb, root: ["desktop-file-validate", str(root / "usr/share/applications/zolt.desktop")],
    "metainfo": lambda deb, root: ["appstreamcli", "validate", "--no-net",
                                   *map(str, (root / "usr/share/metainfo").glob("*.metainfo.xml"))],
    "package": lambda deb, root: ["lintian", "--no-cfg", str(deb)],
}


@pytest.mark.parametrize("what", CHECKERS)
def test_checkers_find_no_errors(package, installed, what):
    checked = subprocess.run(CHECKERS[what](package, installed), capture_output=True, text=True, timeout=300)
    report = checked.stdout + checked.stderr
    assert checked.returncode == 0, report
    assert not [line for line in report.splitlines() if line.startswith("E:") or "error:" in line.lower()], report


def test_package_lays_out_the_app_for_the_desktop(package, installed):
    version = field(package, "Version")
    assert package.name == f"zolt-desktop_{version}_amd64.deb"
    assert field(package, "Package") == "zolt-desktop"
    depends = field(package, "Depends")
    # libsodium and libarchive are opened when first needed, not linked.
    for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsodium23", "libarchive13", "libicu"):
        assert library in depends, depends

    # The command on the path is a relative link, so it resolves inside any root.
    command = installed / "usr/bin/zolt-desktop"
    assert command.is_symlink() and not os.readlink(command).startswith("/")
    program = command.resolve()
    assert program.parent == (installed / "usr/libexec/zolt-desktop").resolve()
    assert (program.parent / "zolt-desktop-window.so").is_file()
    assert os.access(program.parent / "zolt-desktop-fetch", os.X_OK)
    # WebKit loads every module in the page extension's folder: it holds one.
    assert [f.name for f in (program.parent / "zolt-desktop-web").iterdir()] == ["page-extension.so"]

    entry = (installed / "usr/share/applications/zolt.desktop").read_text().splitlines()
    assert "Exec=zolt-desktop %u" in entry
    assert "MimeType=x-scheme-handler/zolt;" in entry
    assert "Icon=zolt" in entry

    for size in ICON_SIZES:
        png = (installed / f"usr/share/icons/hicolor/{size}x{size}/apps/zolt.png").read_bytes()
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        assert struct.unpack(">II", png[16:24]) == (size, size)

    (metainfo,) = (installed / "usr/share/metainfo").glob("*.metainfo.xml")
    text = metainfo.read_text()
    assert '<launchable type="desktop-id">zolt.desktop</launchable>' in text
    assert f'<release version="{version}"' in text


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
def test_installed_program_starts_with_its_own_window_module_and_page_extension(installed, launch, screen):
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


def fetch(server, public_key, current="0.0.1"):
    env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(server.ca_file)}
    ran = subprocess.run([str(FETCH), server.address("latest.json"), public_key, current],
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
