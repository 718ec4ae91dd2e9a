"""A server of the user's own whose certificate the system does not vouch
for: the launcher says what is wrong with it and shows it, and the user may
trust that one certificate for that server, knowingly; the trust is kept,
and a server that later shows another certificate is refused until the
user decides again. Read as a screen reader reads the launcher."""

import json

import pytest

from conftest import APP_IDENTIFIER, wait_for
from harness import tls_sites
from harness.screen_reader import press_button, texts_of
from harness.sites import reporting_page


# What GTK's accessibility bridge prints when it caches a web view's
# accessible that has no state set yet (WebKitGTK 2.40 under GTK 3), and
# when the screen reader asks for the children of a dialog just destroyed:
# the toolkit's own faults, seen only with the bridge on, which these tests
# alone turn on.
BRIDGE_NOISE = [
    ("Atk-CRITICAL **: ", "atk_state_set_contains_state: assertion 'ATK_IS_STATE_SET (set)' failed"),
    ("GLib-GObject-CRITICAL **: ", "g_object_unref: assertion 'G_IS_OBJECT (object)' failed"),
    ("Gtk-CRITICAL **: ", "gtk_container_forall: assertion 'GTK_IS_CONTAINER (container)' failed"),
]


@pytest.fixture
def reading(environment, launch, tmp_path):
    """A screen reader's view of a run: reads(app) is every text it can read."""
    env = {k: v for k, v in environment.items() if k != "NO_AT_BRIDGE"}

    def reads(app):
        return texts_of(app.proc.pid, env)
    reads.env = env
    # What launch() is given: the variable that keeps the app off the
    # accessibility bus, left out.
    reads.app_env = {"NO_AT_BRIDGE": None}
    yield reads
    # Torn down before launch checks the runs' logs for criticals: the
    # bridge's own go, every other stays.
    for log in tmp_path.glob("stderr-*.txt"):
        lines = log.read_text(errors="replace").splitlines(keepends=True)
        kept = [line for line in lines if not any(who in line and what in line for who, what in BRIDGE_NOISE)]
        log.write_text("".join(kept))


@pytest.fixture
def certificates(tmp_path):
    return tmp_path / "certificates"


def tls_site(certificate):
    site = tls_sites.TlsSite(certificate)
    site.page("/", reporting_page("report('in');"))
    return site


def shows(reading, app, *texts):
    """Waits until the screen reader can read every one of texts."""
    seen = []

    def all_there():
        seen[:] = reading(app)
        joined = "\n".join(seen)
        return all(t in joined for t in texts)
    wait_for(all_there, what=f"the launcher to read {texts}; it read {seen}")
    return seen


def press(reading, app, label):
    """Presses the launcher's button named label, as a screen reader user does."""
    wait_for(lambda: press_button(app.proc.pid, label, reading.env), what=f"the button {label!r} to be pressed")


def trusted_file(home):
    return home.config / APP_IDENTIFIER / "certificates.json"


CASES = {
    "self-signed": (lambda d: tls_sites.make(d, "self"), "It is signed by itself"),
    "from an authority the system does not know": (
        lambda d: tls_sites.make(d, "leaf", issuer=tls_sites.make_authority(d)),
        "issued by a certificate authority this computer does not trust"),
    "expired": (lambda d: tls_sites.make(d, "old", days=(-30, -1)), "It has expired."),
    "for another name": (lambda d: tls_sites.make(d, "other", names=("files.home.example",)),
                         "It was issued for another name than 127.0.0.1:"),
}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_the_launcher_shows_the_certificate_and_loads_nothing_before_it_is_trusted(launch, home, reading,
                                                                                  certificates, case):
    make, problem = CASES[case]
    cert = make(certificates)
    site = tls_site(cert)
    try:
        home.keep_server(site.origin + "/")
        app = launch(env=reading.app_env)
        host = site.origin.split("//")[1]
        seen = shows(reading, app, f"The certificate of {host} is not trusted", problem, cert.sha256,
                     "Trust this certificate")
        assert not any("status page" in t for t in seen), seen
        # Not one request reached the server: the handshake ended first.
        assert site.requests == []
    finally:
        site.close()


def test_a_trusted_certificate_is_kept_and_a_changed_one_refused(launch, home, reading, certificates):
    first = tls_sites.make(certificates, "first")
    site = tls_site(first)
    try:
        home.keep_server(site.origin + "/")
        host = site.origin.split("//")[1]
        app = launch(env=reading.app_env)
        shows(reading, app, f"The certificate of {host} is not trusted", first.sha256)
        press(reading, app, "Trust this certificate")
        # The window goes to the server once the user has trusted it.
        assert site.report() == "in"
        kept = json.loads(trusted_file(home).read_text())
        assert list(kept) == [site.origin]
        app.stop()

        # The next start asks nothing: the kept certificate is taken.
        site.requests.clear()
        again = launch(env=reading.app_env)
        assert site.report() == "in"
        again.stop()

        # Another certificate on the same server: nothing of it loads.
        second = tls_sites.make(certificates, "second")
        site.use(second)
        site.requests.clear()
        app = launch(env=reading.app_env)
        shows(reading, app, f"The certificate of {host} has changed since you trusted it",
              "It is not the certificate you trusted for this server.", second.sha256)
        assert site.requests == []
        press(reading, app, "Trust this certificate")
        assert site.report() == "in"
    finally:
        site.close()


def test_a_trust_is_forgotten_from_the_server_chooser(launch, home, reading, certificates):
    first = tls_sites.make(certificates, "first")
    second = tls_sites.make(certificates, "second")
    site = tls_site(first)
    try:
        home.keep_server(site.origin + "/")
        host = site.origin.split("//")[1]
        app = launch(env=reading.app_env)
        shows(reading, app, f"The certificate of {host} is not trusted")
        press(reading, app, "Trust this certificate")
        assert site.report() == "in"
        app.stop()

        # The server shows another certificate; the user would rather not
        # trust anything of it any more.
        site.use(second)
        site.requests.clear()
        app = launch(env=reading.app_env)
        shows(reading, app, f"The certificate of {host} has changed since you trusted it")
        press(reading, app, "Use another zolt…")
        press(reading, app, f"Forget the certificate trusted for {host}")
        shows(reading, app, f"The certificate trusted for {host} is forgotten.")
        assert json.loads(trusted_file(home).read_text()) == {}
        assert site.requests == []
    finally:
        site.close()


def refused(stack):
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()  # nothing listens there now
    return f"http://127.0.0.1:{port}/", {}, "The connection was refused by 127.0.0.1:"


def silent(stack):
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)  # accepts, never answers
    stack.append(s.close)
    return f"http://127.0.0.1:{s.getsockname()[1]}/", {}, "No answer in time from 127.0.0.1:"


def proxy_refuses(stack):
    from harness.proxy import Proxy
    proxy = Proxy({})
    stack.append(proxy.close)
    return "https://zolt.proxied.test/", {"https_proxy": proxy.address}, \
        "The proxy did not let the app reach zolt.proxied.test"


FAILURES = {"refused": refused, "no answer": silent, "the proxy refuses": proxy_refuses}


@pytest.mark.parametrize("failure", FAILURES, ids=list(FAILURES))
def test_the_offline_view_says_why_and_sends_nobody_to_the_public_status_page(launch, home, reading, failure):
    stack = []
    try:
        server, env, title = FAILURES[failure](stack)
        home.keep_server(server)
        app = launch(env={**reading.app_env, **env})
        seen = shows(reading, app, title, "Try again")
        assert not any("status page" in t for t in seen), seen
    finally:
        for close in stack:
            close()
