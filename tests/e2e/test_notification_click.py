"""A click on one of the app's notifications brings its window back, from the
tray or from behind another window, with the desktop's activation token."""

import pytest

from conftest import wait_for
from harness.bus import NotificationDaemon
from test_tray import focused, hidden_window

NOTIFY = "window.zoltDesktop.notify({title: 'Ada replied', body: 'See you at ten'}); report('here');"


@pytest.fixture
def clickable(session_bus, tmp_path):
    """A notification server that draws actions and reports clicks."""
    daemon = NotificationDaemon(session_bus, tmp_path / "notifications.log", capabilities=("body", "actions"))
    yield daemon
    daemon.close()


def posted(daemon):
    """The one notification the page posted, and its id (the stand-in counts from 1)."""
    (call,) = wait_for(daemon.calls, what="the notification")
    return call, 1


def startup_id(screen, window):
    prop = window.get_full_property(screen.atom("_NET_STARTUP_ID"), screen.atom("UTF8_STRING"))
    return prop.value.decode() if prop else None


@pytest.mark.x11
@pytest.mark.parametrize("token", [None, "notify-daemon-1234-host-zolt_TIME0"])
def test_a_click_brings_the_hidden_window_with_its_token(start_on_site, site, clickable, screen, token):
    app = start_on_site(NOTIFY)
    window = hidden_window(app, site, screen)
    call, notification = posted(clickable)
    # The server is offered the click and told whose notification it is.
    assert call[5] == ("as", ["default", "Open zolt"])
    assert call[6] == ("a{sv}", {"desktop-entry": "zolt"})

    clickable.click(notification, token)
    wait_for(lambda: screen.mapped(window) and focused(screen, window), what="the window shown and focused")
    if token:
        # The window manager can match the window to the click it answers.
        assert startup_id(screen, window) == token
    assert app.alive()


@pytest.mark.x11
def test_a_click_raises_the_window_from_behind_another(start_on_site, site, clickable, screen):
    app = start_on_site(NOTIFY)
    assert site.report() == "here"
    window = screen.window_of(app, "zolt")
    _, notification = posted(clickable)
    g = window.get_geometry()
    cover = screen.root.create_window(0, 0, g.width + 200, g.height + 200, 0, screen.display.screen().root_depth)
    cover.map()
    screen.display.set_input_focus(cover, screen.X.RevertToParent, screen.X.CurrentTime)
    screen.sync()

    def on_top():
        stack = [w.id for w in screen.root.query_tree().children]
        return stack.index(window.id) > stack.index(cover.id) and focused(screen, window)
    assert not on_top()
    clickable.click(notification, None)
    wait_for(on_top, what="the window above the other and focused")
    cover.destroy()
    screen.sync()
