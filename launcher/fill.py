#!/usr/bin/env python3
"""Writes a launcher file with the build's addresses in place of its @NAME@ markers.

Usage: fill.py IN OUT --default-server URL --status-page URL --example-server URL

Values are escaped for where they land: HTML text and attributes in .html
files, double- or single-quoted string literals in .js files. Other files get
the values as they are.
"""
import argparse
import html
import json
import os
import re
import sys
import urllib.parse

DEFAULT_PORTS = {"http": 80, "https": 443}
MARKER = re.compile(r"@([A-Z][A-Z_]*)@")


def host_of(url, what):
    """The host with its port, as a browser's URL.host reads for the same address."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme.lower() not in DEFAULT_PORTS or not parts.hostname:
        raise ValueError(f"{what} must be an http or https address, not {url!r}")
    try:
        port = parts.port
    except ValueError:
        raise ValueError(f"{what} has an invalid port: {url!r}") from None
    name = parts.hostname  # already lowercased
    if not name.isascii():
        name = name.encode("idna").decode("ascii")
    if ":" in name:
        name = f"[{name}]"
    if port is not None and port != DEFAULT_PORTS[parts.scheme.lower()]:
        name = f"{name}:{port}"
    return name


def escape_js(value):
    # JSON string syntax is valid inside either quote style once the single
    # quote is escaped too; "<" is escaped so no value can close a script element.
    inner = json.dumps(value, ensure_ascii=True)[1:-1]
    return inner.replace("'", "\\'").replace("<", "\\u003c")


def escaper_for(path):
    ext = os.path.splitext(path)[1].lower()
    if ext in (".html", ".htm"):
        return lambda v: html.escape(v, quote=True)
    if ext in (".js", ".mjs"):
        return escape_js
    return lambda v: v


def fill(text, values, escape):
    unknown = sorted({m.group(1) for m in MARKER.finditer(text)} - values.keys())
    if unknown:
        raise ValueError("unknown markers: " + ", ".join(unknown))
    return MARKER.sub(lambda m: escape(values[m.group(1)]), text)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--default-server", required=True)
    parser.add_argument("--status-page", required=True)
    parser.add_argument("--example-server", required=True)
    args = parser.parse_args(argv)

    try:
        values = {
            "DEFAULT_SERVER": args.default_server,
            "DEFAULT_HOST": host_of(args.default_server, "--default-server"),
            "STATUS_PAGE_URL": args.status_page,
            "STATUS_HOST": host_of(args.status_page, "--status-page"),
            "EXAMPLE_SERVER_URL": args.example_server,
        }
        with open(args.input, encoding="utf-8") as f:
            text = fill(f.read(), values, escaper_for(args.input))
    except (OSError, ValueError) as e:
        print(f"fill.py: {e}", file=sys.stderr)
        return 2

    # Written whole then renamed, so a failed build never leaves half a file
    # that a later build would take as up to date.
    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
