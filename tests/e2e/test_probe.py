"""The launcher's reachability probe, seen from the server: any HTTP answer
lets the window in; no answer, a redirect loop or a hung server leaves it on
the launcher's offline view, and so does a fetch program that stops."""

import os
import signal
import socket
import threading
import time
from pathlib import Path

import pytest

from conftest import descendants, probes_of_one_start, wait_for
from harness.keyboard import main_window, wait_for_buttons
from harness.sites import reporting_page

# The requests of one probe that follows a redirect loop to its end.
LOOP = 11


def answer_503_to_the_probe(site):
    site.head_pages["/"] = (503, {"Content-Type": "text/plain"}, b"busy")


def fail_with_500(site):
    site.page("/", reporting_page("report('in');"), status=500)


def redirect_within_the_server(site):
    site.redirect("/", "/moved")
    site.page("/moved", reporting_page("report('in');"))


def answer_slowly(site):
    site.head_delay = 3


# Whatever the server's first answer, the start probes it once, and that
# answer is the launcher's: any HTTP answer lets the window in, and the
# server's own page shows, its error page included. (A redirect to another
# site: test_server_moves.)
@pytest.mark.parametrize("serve", [answer_503_to_the_probe, fail_with_500, redirect_within_the_server, answer_slowly],
                         ids=["503 to the probe", "500", "a redirect within", "slow"])
def test_any_http_answer_lets_the_window_in_after_one_probe(launch, home, site, serve):
    site.page("/", reporting_page("report('in');"))
    serve(site)
    home.keep_server(site.origin + "/")
    launch()
    assert site.report() == "in"
    probes_of_one_start(site.probes())


def test_a_server_that_sends_the_window_to_sign_in_is_gone_to(launch, home, site, browser):
    # The sign-in provider's pages are the window's to show, not another
    # server to offer.
    site.redirect("/", "https://signin.example/start")
    home.keep_server(site.origin + "/")
    launch()
    wait_for(lambda: site.asked("GET", "/"), what="the window to go to the server")
    probes_of_one_start(site.probes())
    assert browser.opened() == []


@pytest.mark.x11
def test_a_redirect_loop_is_unreachable(launch, home, site, display, screen):
    site.redirect("/", "/a")
    site.redirect("/a", "/")
    home.keep_server(site.origin + "/")
    launch()

    def heads():
        return sorted(r.at for r in site.requests if r[0] == "HEAD")
    # The probe gives up after ten redirects and the window stays on the
    # launcher, which says the server cannot be reached.
    wait_for_buttons(screen, main_window(display))
    wait_for(lambda: len(heads()) % LOOP == 0, what="the probes to end")
    time.sleep(1.0)
    assert site.asked("GET", "/") == []
    assert len(heads()) % LOOP == 0, heads()
    # The start's one probe followed the loop to its end.
    probes_of_one_start(heads()[::LOOP])


def silent_server():
    """A server that takes the probe's connection and answers nothing until
    the probe gives up and closes its end. accepted gets (time, connection)
    at the connection and again at its close."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    accepted = []

    def hold():
        conn, _ = listener.accept()
        accepted.append((time.monotonic(), conn))
        while conn.recv(4096):
            pass
        accepted.append((time.monotonic(), conn))

    threading.Thread(target=hold, daemon=True).start()
    return listener, listener.getsockname()[1], accepted


def test_a_server_that_never_answers_is_unreachable_after_six_seconds(launch, home):
    listener, port, accepted = silent_server()
    home.keep_server(f"http://127.0.0.1:{port}/")
    launch()
    wait_for(lambda: len(accepted) == 2, what="the probe to give up")
    waited = accepted[1][0] - accepted[0][0]
    assert 5.0 < waited < 9.0, waited
    listener.close()


def is_fetch_program(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().startswith("zolt-desktop-fe")
    except OSError:
        return False


@pytest.mark.x11
def test_a_stopped_probe_ends_on_the_offline_view_once_its_time_is_up(launch, home, display, screen):
    listener, port, accepted = silent_server()
    home.keep_server(f"http://127.0.0.1:{port}/")
    app = launch()
    wait_for(lambda: accepted, what="the probe to connect")
    # The probe's fetch program stops (SIGSTOP) while it waits: its own
    # six seconds no longer count, and only the app can end the wait.
    stopped = [pid for pid in descendants(app.proc.pid) if is_fetch_program(pid)]
    assert stopped, "no fetch program is probing"
    for pid in stopped:
        os.kill(pid, signal.SIGSTOP)
    try:
        wait_for_buttons(screen, main_window(display))  # the offline view
        wait_for(lambda: len(accepted) == 2, what="the stopped program to be ended")
        waited = accepted[1][0] - accepted[0][0]
        # The probe's six seconds and the app's margin of four, with room
        # for a busy machine; a program waited on for ever never gets here.
        assert waited < 20.0, waited
    finally:
        for pid in stopped:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
    listener.close()
