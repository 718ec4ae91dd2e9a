#!/usr/bin/env python3
"""Serves the demo site on 127.0.0.1.

Usage: server.py [--port N]   (0, the default, takes any free port)

The first line on stdout is the address served, e.g. http://127.0.0.1:8123/,
so a script can start the server and read where it is.
"""
import argparse
import functools
import http.server
import os
import sys

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")


class Handler(http.server.SimpleHTTPRequestHandler):
    # Always fresh, so edits to the site show on the next reload.
    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        sys.stderr.write("demo: %s %s\n" % (self.address_string(), format % args))


def main(argv):
    parser = argparse.ArgumentParser(description="Serves the demo site on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv)

    handler = functools.partial(Handler, directory=SITE)
    with http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler) as server:
        print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
