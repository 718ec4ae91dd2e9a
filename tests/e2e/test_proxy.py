"""One proxy for everything: a server whose name only the company's proxy
can reach is probed, shown and asked for updates through that proxy,
whether the proxy is set in GNOME's settings, in the environment, or in
the environment of a GNOME session whose own settings say none."""

from urllib.parse import urlsplit

import pytest

from conftest import _build_setting, wait_for
from harness.proxy import Proxy, gnome_settings
from harness.sites import reporting_page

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
