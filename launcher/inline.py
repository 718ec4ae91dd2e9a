#!/usr/bin/env python3
"""Writes the launcher page as the app serves it: the filled index.html with
its style sheet and script inside it.

Usage: inline.py INDEX_HTML LAUNCHER_CSS LAUNCHER_JS OUT

The launcher is the first page of every start; each file it names is one more
request, answered on the app's main loop while the window is still starting,
before the script can even ask for the server. The script's text goes in byte
for byte, so the hash the page's Content-Security-Policy allows (made from
launcher.js) is the hash of the inline script. The style sheet goes where
index.html links it: among the views, which the page holds as the text of a
script element until it first shows one.
"""
import os
import re
import sys

STYLE_LINK = '<link rel="stylesheet" href="launcher.css">'
SCRIPT_TAG = '<script src="launcher.js"></script>'
# Text that would end the element early, or (in a script) put the HTML parser
# into a state where the element's end is no longer where it seems.
ENDS_STYLE = re.compile(r"</style", re.IGNORECASE)
ENDS_SCRIPT = re.compile(r"</script|<!--", re.IGNORECASE)


def inline(page, css, js):
    for tag in (STYLE_LINK, SCRIPT_TAG):
        if page.count(tag) != 1:
            raise ValueError(f"index.html must hold {tag} once")
    if ENDS_STYLE.search(css) or ENDS_SCRIPT.search(css):
        raise ValueError("launcher.css holds text that would end its style element or the views around it")
    if ENDS_SCRIPT.search(js):
        raise ValueError("launcher.js holds text that would end its script element")
    return page.replace(STYLE_LINK, "<style>\n" + css + "</style>").replace(SCRIPT_TAG, "<script>" + js + "</script>")


def main(argv):
    if len(argv) != 4:
        print("usage: inline.py INDEX_HTML LAUNCHER_CSS LAUNCHER_JS OUT", file=sys.stderr)
        return 2
    page_path, css_path, js_path, out = argv
    try:
        # newline="" keeps the script's bytes as they are, line ends included.
        texts = []
        for path in (page_path, css_path, js_path):
            with open(path, encoding="utf-8", newline="") as f:
                texts.append(f.read())
        text = inline(*texts)
    except (OSError, ValueError) as e:
        print(f"inline.py: {e}", file=sys.stderr)
        return 2
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
