"""The app lives on in the tray: a hidden window's site keeps running."""

import pytest

from conftest import wait_for
from harness.sites import reporting_page


@pytest.mark.x11
def test_a_hidden_site_keeps_its_timers_running(launch, home, site, screen):
    # Once hidden, count the ticks of a 100 ms timer for three seconds. WebKit
    # would slow a hidden page's timers to about once a second.
    site.page("/", reporting_page("""
      report("ready");
      const waitHidden = setInterval(() => {
        if (document.visibilityState !== "hidden") return;
        clearInterval(waitHidden);
        let ticks = 0;
        const tick = setInterval(() => { ticks += 1; }, 100);
        setTimeout(() => { clearInterval(tick); report({ticks}); }, 3000);
      }, 50);
    """))
    home.keep_server(site.origin + "/")
    app = launch()
    assert site.report() == "ready"
    window = screen.window_of(app, "zolt")
    screen.close(window)
    wait_for(lambda: not screen.mapped(window), what="the window to hide")
    assert app.alive()
    assert site.report()["ticks"] >= 15
