#!/usr/bin/env python3
"""Local web servers for the HTTP fetch tests, on 127.0.0.1 only.

    http_servers.py DIRECTORY CERT KEY

Serves DIRECTORY with Python's http.server twice: plain HTTP, and HTTPS with the given
certificate and key (PEM). Prints "<http port> <https port> <pid>" on one line and
serves until killed or until 60 seconds pass. "/redirect" answers 302 and
"/missing" 404, so the tests see statuses other than 200.
"""
import functools
import http.server
import os
import ssl
import sys
import threading

DIRECTORY, CERT, KEY = sys.argv[1:4]


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/base.der")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()


def start(tls):
    handler = functools.partial(Handler, directory=DIRECTORY)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERT, KEY)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    plain = start(False)
    secure = start(True)
    print(plain, secure, os.getpid(), flush=True)
    threading.Event().wait(60)


if __name__ == "__main__":
    main()
