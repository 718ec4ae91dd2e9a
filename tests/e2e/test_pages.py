"""What real sites put in their pages: frames from other origins and sound
that a timer starts."""

import io
import math
import struct
import time
import wave

from harness.sites import go_to_blob_page, reporting_page

QUIET = 1.5

# A frame tells its own server what it has of the app.
FRAME = reporting_page("""
  report({frame: location.href, shell: typeof window.__SHELL__, zolt: typeof window.zoltDesktop,
          channel: typeof window.__SHELL_CHANNEL__});
""")


def test_a_frame_of_another_site_loads_in_place_without_the_page_api(start_on_site, site, other_site, browser):
    other_site.page("/embed", FRAME)
    start_on_site(f"""
      const frame = document.createElement("iframe");
      frame.src = "{other_site.origin}/embed";
      frame.onload = () => report({{top: location.href, zolt: typeof window.zoltDesktop}});
      document.body.append(frame);
    """)
    got = other_site.report()
    assert got["frame"] == other_site.origin + "/embed"
    assert got["shell"] == got["zolt"] == got["channel"] == "undefined", got
    assert site.report() == {"top": site.origin + "/", "zolt": "object"}
    time.sleep(QUIET)
    assert browser.opened() == []


def ping():
    """Half a second of a 440 Hz tone as a WAV file."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 8000)))
                               for i in range(4000)))
    return out.getvalue()


# A new-message ping: started by a timer, long after any click.
PING = """
  const sound = new Audio("{origin}/ping.wav");
  setTimeout(() => sound.play().then(
      () => report({{where: location.protocol, playing: !sound.paused}}),
      e => report({{where: location.protocol, refused: e.name}})), 300);
"""


def test_a_timer_started_sound_plays_on_the_servers_pages_only(start_on_site, site):
    site.file("/ping.wav", ping(), {"Content-Type": "audio/wav"})
    elsewhere = go_to_blob_page(site.origin, PING.format(origin=site.origin))
    start_on_site(PING.format(origin=site.origin) + f"""
      window.addEventListener("load", () => setTimeout(() => {{ {elsewhere} }}, 2000));
    """)
    assert site.report() == {"where": "http:", "playing": True}
    assert site.report() == {"where": "blob:", "refused": "NotAllowedError"}
