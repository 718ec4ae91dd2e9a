"""The first start: the launcher probes the kept server and hands the window to it."""

import pytest

from conftest import probes_of_one_start
from harness.sites import reporting_page


@pytest.mark.wayland
def test_launcher_probes_and_the_site_gets_the_desktop_interface(launch, home, site):
    site.page("/", reporting_page("""
      report({
        version: window.zoltDesktop && window.zoltDesktop.version,
        platform: window.zoltDesktop && window.zoltDesktop.platform,
        href: location.href,
      });
    """))
    home.keep_server(site.origin + "/")
    app = launch()
    got = site.report()
    assert got == {"version": "0.1.0", "platform": "linux", "href": site.origin + "/"}
    probes_of_one_start(site.probes())
    for head in site.asked("HEAD", "/"):
        assert head[2].get("accept") == "*/*"
        assert "user-agent" not in head[2]
    assert app.alive()
