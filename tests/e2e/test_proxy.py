"""One proxy for everything: a server whose name only the company's proxy
can reach is probed, shown and asked for updates through that proxy,
whether the proxy is set in GNOME's settings, in the environment, or in
the environment of a GNOME session whose own settings say none."""

from urllib.parse import urlsplit

import pytest

from conftest import _build_setting, wait_for
from harness.proxy import Proxy, gnome_settings
from harness.sites import reporting_page
# The screen reader's view of a run, and its wait for texts.
from test_certificates import press, reading, shows  # noqa: F401

# A name that resolves nowhere but inside the proxy.
NAME = "zolt.proxied.test"
CASES = ["GNOME's settings", "the environment", "the environment in a GNOME session"]


@pytest.mark.parametrize("case", CASES)
def test_the_probe_the_page_and_the_update_check_all_go_through_the_proxy(case, launch, home, site, releases):
    update_host = urlsplit(_build_setting("UPDATE_MANIFEST_URL")).hostname
    proxy = Proxy({f"{NAME}:{site.port}": site.port, f"{update_host}:443": releases.server.ports["https"]})
    try:
        releases.offer("0.1.0", b"never fetched")
        site.page("/", reporting_page("settle(window.zoltDesktop.checkForUpdates()).then(report);"))
        home.keep_server(f"http://{NAME}:{site.port}/")
        # The update server's certificate, and no proxy of the fixture's own.
        env = {"SSL_CERT_FILE": releases.env["SSL_CERT_FILE"]}
        variables = {"http_proxy": proxy.address, "https_proxy": proxy.address}
        if case == "GNOME's settings":
            gnome_settings(home.config, proxy)
            env.update({"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"})
        elif case == "the environment":
            env.update(variables)
        else:
            gnome_settings(home.config, None)
            env.update({"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile", **variables})
        launch(env=env)
        # The page loaded through the proxy, and its update check went
        # through it too.
        assert site.report() == {"ok": "current"}
        assert site.asked("HEAD", "/"), "the probe did not reach the server"
        assert f"{NAME}:{site.port}" in proxy.asked("HEAD")
        assert f"{NAME}:{site.port}" in proxy.asked("GET")
        assert f"{update_host}:443" in proxy.asked("CONNECT")
        assert releases.asked()
    finally:
        proxy.close()


def test_a_link_at_start_loads_its_page_through_the_proxy(launch, home, site):
    """A link at start loads its page through the proxy the variables name
    in a GNOME session whose own settings say none."""
    proxy = Proxy({f"{NAME}:{site.port}": site.port})
    try:
        path = "/acme/-/chat/dm/chn_1"
        site.page(path, reporting_page("report(location.pathname);"))
        home.keep_server(f"http://{NAME}:{site.port}/")
        gnome_settings(home.config, None)
        launch("zolt://acme/-/chat/dm/chn_1",
               env={"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile",
                    "http_proxy": proxy.address, "https_proxy": proxy.address})
        assert site.report() == path
        assert f"{NAME}:{site.port}" in proxy.asked("GET")
    finally:
        proxy.close()


# The login the company's proxy asks for, and a wrong one.
USER = "alice"
PASSWORD = "s3cret-proxy-pass"


def _files_holding(folders, secret):
    found = []
    for folder in folders:
        for path in folder.rglob("*"):
            if path.is_file() and not path.is_symlink():
                try:
                    if secret in path.read_bytes():
                        found.append(str(path))
                except OSError:
                    pass
    return found


@pytest.mark.x11
def start_behind(proxy, launch, home, site, releases, reading):
    """Starts the app, read by a screen reader, on a server and an update
    server that only proxy reaches; the page reports its update check."""
    releases.offer("0.1.0", b"never fetched")
    site.page("/", reporting_page("settle(window.zoltDesktop.checkForUpdates()).then(report);"))
    home.keep_server(f"http://{NAME}:{site.port}/")
    return launch(env={**reading.app_env, "SSL_CERT_FILE": releases.env["SSL_CERT_FILE"],
                       "http_proxy": proxy.address, "https_proxy": proxy.address})


@pytest.mark.parametrize("first_try", ["right", "wrong"])
def test_a_proxy_that_asks_for_a_password_is_asked_once_in_the_window(first_try, launch, home, site, releases,
                                                                      reading, display, tmp_path):
    from harness.keyboard import keys, main_window
    update_host = urlsplit(_build_setting("UPDATE_MANIFEST_URL")).hostname
    proxy = Proxy({f"{NAME}:{site.port}": site.port, f"{update_host}:443": releases.server.ports["https"]},
                  login=(USER, PASSWORD))
    try:
        app = start_behind(proxy, launch, home, site, releases, reading)
        shows(reading, app, f"The proxy at 127.0.0.1:{proxy.port} asks for a user name and password",
              "User name", "Password")
        window = main_window(display)
        # The view's first field has the keyboard.
        keys(display, window, text=USER)
        keys(display, window, "Tab", text="not-" + PASSWORD if first_try == "wrong" else PASSWORD)
        keys(display, window, "Return")
        if first_try == "wrong":
            shows(reading, app, "The proxy did not accept that user name and password.")
            # The password field has the keyboard again; the user name stays.
            keys(display, window, text=PASSWORD)
            keys(display, window, "Return")
        # The page came through the proxy, and so did its update check, with
        # the same login and no further question.
        assert site.report() == {"ok": "current"}
        assert f"{NAME}:{site.port}" in proxy.asked("HEAD")
        assert f"{NAME}:{site.port}" in proxy.asked("GET")
        assert f"{update_host}:443" in proxy.asked("CONNECT")
        assert releases.asked()
        # It was the proxy that asked: the app's first probe came without a login.
        assert (("HEAD", f"http://{NAME}:{site.port}/") in proxy.asked_login)
        # The server never saw the proxy's login.
        assert all("proxy-authorization" not in r[2] for r in site.requests)
        app.stop()
        secret = PASSWORD.encode()
        assert _files_holding([home.home, home.config, home.cache, home.data], secret) == []
        assert PASSWORD not in app.stderr()
    finally:
        proxy.close()


def test_a_cancelled_proxy_question_leaves_the_offline_view_saying_why(launch, home, site, reading):
    proxy = Proxy({f"{NAME}:{site.port}": site.port}, login=(USER, PASSWORD))
    try:
        site.page("/", reporting_page("report('in');"))
        home.keep_server(f"http://{NAME}:{site.port}/")
        app = launch(env={**reading.app_env, "http_proxy": proxy.address})
        question = f"The proxy at 127.0.0.1:{proxy.port} asks for a user name and password"
        shows(reading, app, question)
        press(reading, app, "Cancel")
        seen = shows(reading, app, f"The proxy asks for a password to reach {NAME}:{site.port}", "Try again")
        assert question not in seen
        # "Try again" puts the question again.
        press(reading, app, "Try again")
        shows(reading, app, question)
        assert site.requests == []
    finally:
        proxy.close()


@pytest.mark.x11
@pytest.mark.parametrize("answer", ["sign in", "cancel"])
def test_a_proxy_that_asks_the_window_alone_is_asked_about_over_the_window(answer, launch, home, site, releases,
                                                                          reading, display):
    """A proxy that lets the probe's HEAD through and asks the pages for a
    login: the window asks, in a dialog of its own, and that answer serves
    the updates too."""
    import subprocess
    from harness.keyboard import keys, press_leaving
    update_host = urlsplit(_build_setting("UPDATE_MANIFEST_URL")).hostname
    proxy = Proxy({f"{NAME}:{site.port}": site.port, f"{update_host}:443": releases.server.ports["https"]},
                  login=(USER, PASSWORD), asks=("GET", "CONNECT"))
    try:
        app = start_behind(proxy, launch, home, site, releases, reading)
        title = f"The proxy at 127.0.0.1:{proxy.port} asks for a user name and password"
        shows(reading, app, title, "User name", "Password")

        def dialog():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^The proxy at "],
                                 env={"DISPLAY": display}, capture_output=True, text=True).stdout.split()
            return out[0] if out else None
        window = wait_for(dialog, what="the proxy's dialog")
        if answer == "cancel":
            press_leaving(display, window, "Escape")
            # The window says why it is not on the server, and asks nothing more by itself.
            seen = shows(reading, app, f"The proxy asks for a password to reach {NAME}:{site.port}", "Try again")
            assert title not in seen
            assert not any(r[0] == "GET" for r in site.requests)
            return
        # The user name field has the keyboard; Enter signs in.
        keys(display, window, text=USER)
        keys(display, window, "Tab", text=PASSWORD)
        press_leaving(display, window, "Return")
        assert site.report() == {"ok": "current"}
        assert f"{update_host}:443" in proxy.asked("CONNECT")
        assert releases.asked()
        app.stop()
        assert PASSWORD not in app.stderr()
    finally:
        proxy.close()


LONGEST = 256  # the longest user name or password the fetch program passes on

# The login in the request frame, and whether the proxy gets it: within its
# bounds, as two texts, or not at all.
FRAMES = {
    "a login": ((USER, PASSWORD), (USER, PASSWORD), True),
    "the longest user name": (("u" * LONGEST, PASSWORD), ("u" * LONGEST, PASSWORD), True),
    "a user name too long": (("u" * (LONGEST + 1), PASSWORD), ("u" * (LONGEST + 1), PASSWORD), False),
    "a password too long": ((USER, "p" * (LONGEST + 1)), (USER, "p" * (LONGEST + 1)), False),
    "a password that is no text": ((USER, PASSWORD), (USER, 12345), False),
}


@pytest.mark.parametrize("case", FRAMES, ids=list(FRAMES))
def test_the_fetch_program_takes_a_proxy_login_only_within_its_bounds(case, site, tmp_path):
    from harness.fetch_program import FetchRun
    from conftest import BUILD
    asked, sent, through = FRAMES[case]
    proxy = Proxy({f"{NAME}:{site.port}": site.port}, login=asked)
    try:
        request = {"kind": "probe", "url": f"http://{NAME}:{site.port}/",
                   "proxy": {"proxy": proxy.address, "no_proxy": "", "user": sent[0], "password": sent[1]}}
        run = FetchRun(BUILD / "zolt-desktop-fetch", request, {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path)})
        try:
            outcome, _ = run.finish()
        finally:
            run.close()
        assert outcome == ({"reached": True} if through else {"reached": False, "failure": "proxy_auth"})
    finally:
        proxy.close()


def test_a_proxy_login_never_goes_to_the_server(site, tmp_path):
    from harness.fetch_program import FetchRun
    from conftest import BUILD
    # No proxy for this request: the login has nowhere to go.
    request = {"kind": "probe", "url": site.origin + "/",
               "proxy": {"proxy": "", "no_proxy": "", "user": USER, "password": PASSWORD}}
    run = FetchRun(BUILD / "zolt-desktop-fetch", request, {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path)})
    try:
        outcome, _ = run.finish()
    finally:
        run.close()
    assert outcome.get("reached") is True
    assert site.requests and all("authorization" not in r[2] and "proxy-authorization" not in r[2]
                                 for r in site.requests)
