"""The app lives on in the tray: a hidden window's site keeps running."""

import pytest

from conftest import wait_for
from harness.sites import reporting_page


@pytest.mark.x11
def test_a_hidden_site_still_hears_news(launch, home, site, screen):
    # Hidden in the tray, the page still learns of news by asking its server
    # once a second from a timer: the engine slows a hidden page's timers,
    # it does not stop them.
    no_news = {"Content-Type": "text/plain", "Cache-Control": "no-store"}
    site.file("/news", b"", no_news)
    site.page("/", reporting_page("""
      document.addEventListener("visibilitychange", () => report(document.visibilityState));
      let told = false;
      setInterval(() => {
        fetch("/news", {cache: "no-store"}).then((r) => r.text()).then((news) => {
          if (news && !told) { told = true; report(news); }
        });
      }, 1000);
      report("ready");
    """))
    home.keep_server(site.origin + "/")
    app = launch()
    assert site.report() == "ready"
    window = screen.window_of(app, "zolt")
    screen.close(window)
    wait_for(lambda: not screen.mapped(window), what="the window to hide")
    assert site.report() == "hidden"
    site.file("/news", b"a new message", no_news)
    assert site.report() == "a new message"
    assert app.alive()
