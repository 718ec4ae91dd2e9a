"""Mail and telephone links a page opens apart from itself (target="_blank")
reach the user's own programs, through the bridge's "open_url"."""

import pytest

from harness.programs import Browser

LINKS = """
  for (const href of ["mailto:ada@example.com?subject=Hi&attach=/etc/passwd", "tel:+15550100"]) {
    const link = document.createElement("a");
    link.href = href;
    link.target = "_blank";
    link.textContent = href;
    document.body.append(link);
    link.click();
  }
  report("clicked");
"""


@pytest.mark.wayland
def test_mail_and_telephone_links_open_in_the_users_programs(start_on_site, site, home):
    programs = Browser(home, schemes=Browser.SCHEMES + ("tel",))
    start_on_site(LINKS)
    assert site.report() == "clicked"
    # Without the attachment a page may not ask the mail program for.
    assert sorted(programs.wait_for(2)) == ["mailto:ada@example.com?subject=Hi", "tel:+15550100"]
