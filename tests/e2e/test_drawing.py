"""How the site's pages reach the screen: a page that changes is drawn again,
and what a page draws with the GPU's interfaces it still may, on a machine
with a GPU or without one."""

import pytest

from conftest import wait_for

RED, BLUE = (200, 0, 0), (0, 0, 200)


@pytest.mark.x11
def test_a_page_that_changes_is_drawn_again_each_time(start_on_site, site, screen):
    app = start_on_site("""
      let red = true;
      const paint = () => { document.body.style.background = red ? 'rgb(200,0,0)' : 'rgb(0,0,200)'; red = !red; };
      document.body.style.margin = '0';
      document.body.style.height = '100vh';
      paint();
      setInterval(paint, 400);
      report('painting');
    """)
    assert site.report() == "painting"
    window = screen.window_of(app, "zolt")
    # Most of the window in one colour, then the other, and back: each
    # change reached the display, not only the first frame.
    most = 1280 * 840 // 2
    for colour in (RED, BLUE, RED, BLUE):
        wait_for(lambda: screen.area(window, colour, tolerance=8) > most, interval=0.1, what=f"the page in {colour}")


@pytest.mark.wayland
def test_a_page_may_still_draw_with_webgl(start_on_site, site):
    start_on_site("""
      const canvas = document.createElement('canvas');
      const gl = canvas.getContext('webgl');
      let drawn = false;
      if (gl) {
        gl.clearColor(0, 1, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        const pixel = new Uint8Array(4);
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
        drawn = pixel[1] === 255 && pixel[0] === 0;
      }
      report({webgl: !!gl, webgl2: !!document.createElement('canvas').getContext('webgl2'), drawn});
    """)
    assert site.report() == {"webgl": True, "webgl2": True, "drawn": True}
