"""Pages that try to hold the user or speak for others: frames of other
sites, dialog loops, pages that never return to their event loop."""


import pytest

from conftest import wait_for
from harness.keyboard import press_leaving
from harness.sites import reporting_page, script_text

# Driven and read with X11's tools throughout.
pytestmark = pytest.mark.x11

# How long the app is given to show that something does not happen.
QUIET = 1.5


def dialogs_titled(screen, app, title):
    return [w for w in screen.windows_of(app.proc.pid) if screen.title(w) == title and screen.mapped(w)]


def test_a_frame_of_another_site_opens_no_dialog_and_asks_for_no_device(start_on_site, site, other_site, screen,
                                                                       display, home):
    # Everything a frame could put in front of the user in the server's name.
    other_site.page("/framed", reporting_page("""
      const said = [alert("from the frame"), confirm("from the frame"), prompt("from the frame")];
      const media = navigator.mediaDevices.getUserMedia({audio: true}).then(() => "granted", e => e.name);
      const where = new Promise(done => navigator.geolocation.getCurrentPosition(
        () => done("located"), e => done(e.code), {timeout: 3000}));
      Promise.all([media, where]).then(([media, where]) => report({said, media, where}));
    """))
    app = start_on_site(f"""
      const frame = document.createElement("iframe");
      frame.allow = "geolocation; microphone; camera";
      frame.src = {script_text(other_site.origin + "/framed")};
      document.body.append(frame);
      // Then a frame of the page's own origin, which keeps its dialogs.
      const asked = setInterval(() => fetch("/go").then(r => {{
        if (!r.ok) return;
        clearInterval(asked);
        const own = document.createElement("iframe");
        own.srcdoc = "<script>parent.postMessage(confirm('from the page'), '*')<\\/script>";
        window.addEventListener("message", e => report({{own: e.data}}));
        document.body.append(own);
      }}), 200);
    """)
    assert other_site.report() == {"said": [None, False, None], "media": "NotAllowedError", "where": 1}
    title = f"zolt — 127.0.0.1:{site.port}"
    assert dialogs_titled(screen, app, title) == []
    assert [w for w in screen.windows_of(app.proc.pid) if (screen.title(w) or "").startswith("Allow ")] == []
    assert not (home.settings_file.parent / "permissions.json").exists()

    site.page("/go", "go")
    dialog = wait_for(lambda: dialogs_titled(screen, app, title), 20, what="the page's own frame's dialog")[0]
    press_leaving(display, str(dialog.id), "Return")
    assert site.report() == {"own": True}


def test_a_dialog_loop_can_be_stopped_until_the_page_loads_again_and_quit_works_over_it(start_on_site, site,
                                                                                         display, screen):
    app = start_on_site("""
      setTimeout(() => {
        let shown = 0;
        while (shown < 1000) { alert("again"); shown++; }
        report({shown});
      }, 100);
    """)
    title = f"zolt — 127.0.0.1:{site.port}"
    answered = 0
    while site.reports.empty():
        dialog = wait_for(lambda: dialogs_titled(screen, app, title) or not site.reports.empty(), 20,
                          what=f"the next dialog or the loop's end after {answered}")
        if dialog is True:
            break
        # The offer to stop the page's dialogs has the mnemonic D; dialogs
        # without it ignore the key.
        press_leaving(display, str(dialog[0].id), "alt+d", "Return")
        wait_for(lambda: dialog[0].id not in [w.id for w in dialogs_titled(screen, app, title)], 10,
                 what="the dialog to close")
        answered += 1
        assert answered <= 3, "the page's dialogs were never offered to stop"
    assert site.report() == {"shown": 1000}

    # Loaded again, the page may show dialogs again; the quit key works over one.
    press_leaving(display, str(screen.window_of(app, "zolt").id), "F5")
    dialog = wait_for(lambda: dialogs_titled(screen, app, title), 20, what="a dialog of the page loaded again")[0]
    press_leaving(display, str(dialog.id), "ctrl+q")
    assert app.wait() == 0


def test_a_page_that_never_returns_is_offered_a_reload_and_the_reload_keys_work(start_on_site, site, display,
                                                                                screen):
    app = start_on_site("report('spinning').then(() => { for (;;) {} });")
    assert site.report() == "spinning"
    title = f"zolt — 127.0.0.1:{site.port}"
    window = str(screen.window_of(app, "zolt").id)

    def offer_after(key):
        # The engine learns that the page is stuck from input it leaves
        # unanswered: the key itself goes to the page first.
        press_leaving(display, window, key)
        return wait_for(lambda: dialogs_titled(screen, app, title), 30, what="the offer to reload")[0]

    for answer in ("alt+r", "F5"):
        loads = len(site.asked("GET", "/"))
        press_leaving(display, str(offer_after("F5").id), answer)
        assert site.report() == "spinning"
        assert len(site.asked("GET", "/")) > loads

    # Waiting keeps the page; the reload key then acts at once on it.
    offer = offer_after("ctrl+r")
    press_leaving(display, str(offer.id), "alt+w")
    wait_for(lambda: not dialogs_titled(screen, app, title), 10, what="the offer to close")
    loads = len(site.asked("GET", "/"))
    press_leaving(display, window, "ctrl+r")
    assert site.report() == "spinning"
    assert len(site.asked("GET", "/")) > loads
    assert app.alive()
