"""The launcher's reachability probe, seen from the server: any HTTP answer
lets the window in; no answer, a redirect loop or a hung server leaves it on
the launcher's offline view."""

import socket
import threading
import time

import pytest

from conftest import probes_of_one_start, wait_for
from harness.keyboard import main_window, wait_for_buttons
from harness.sites import reporting_page

# The requests of one probe that follows a redirect loop to its end.
LOOP = 11


def test_any_http_answer_counts_as_reachable(launch, home, site):
    # The probe's HEAD / hears 503; the window's GET gets the page.
    site.head_pages["/"] = (503, {"Content-Type": "text/plain"}, b"busy")
    site.page("/", reporting_page("report('in');"))
    home.keep_server(site.origin + "/")
    launch()
    assert site.report() == "in"


def test_a_single_redirect_to_a_working_page_is_reachable(launch, home, site):
    site.redirect("/", "/moved")
    site.page("/moved", "ok")
    home.keep_server(site.origin + "/")
    launch()
    wait_for(lambda: site.asked("HEAD", "/moved"), what="the redirected probe")
    # The window then goes to the server itself.
    wait_for(lambda: site.asked("GET", "/"), what="the window going to the server")


@pytest.mark.x11
def test_a_redirect_loop_is_unreachable(launch, home, site, display, screen):
    site.redirect("/", "/a")
    site.redirect("/a", "/")
    home.keep_server(site.origin + "/")
    app = launch()

    def heads():
        return sorted(r.at for r in site.requests if r[0] == "HEAD")
    # The probe gives up after ten redirects and the window stays on the
    # launcher, which says the server cannot be reached.
    wait_for_buttons(screen, main_window(display))
    wait_for(lambda: len(heads()) % LOOP == 0, what="the probes to end")
    time.sleep(1.0)
    assert site.asked("GET", "/") == []
    assert len(heads()) % LOOP == 0, heads()
    # Every probe of the start follows the loop to its end: the first
    # request of each after the first comes once that one's LOOP are done.
    probes_of_one_start(heads()[::LOOP], app)


def test_a_server_that_never_answers_is_unreachable_after_six_seconds(launch, home):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    accepted = []

    def hold():
        conn, _ = listener.accept()
        accepted.append((time.monotonic(), conn))
        # Read the HEAD request and answer nothing, until the probe gives up
        # and closes its end.
        while conn.recv(4096):
            pass
        accepted.append((time.monotonic(), conn))

    threading.Thread(target=hold, daemon=True).start()
    home.keep_server(f"http://127.0.0.1:{port}/")
    launch()
    wait_for(lambda: len(accepted) == 2, what="the probe to give up")
    waited = accepted[1][0] - accepted[0][0]
    assert 5.0 < waited < 9.0, waited
    listener.close()
