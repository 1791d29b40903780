#!/usr/bin/env python3
"""Revocation-list fixtures and servers for the TLS client's CRL check, on 127.0.0.1 only.

    crl_servers.py DIRECTORY

Starts a plain HTTP server (Python's http.server) over DIRECTORY, then makes there with
the `openssl` command a test CA and one server certificate per case below, each with a
CRL distribution point on that HTTP server; revokes one certificate with `openssl ca
-revoke` and writes the CA's list with `openssl ca -gencrl` (ca.crl, DER), a list from
before the revocation that is already out of date (stale.crl), and a file that is no
list (corrupt.crl). Then starts one TLS server (Python's ssl) per certificate and prints
one JSON line:

    {"http": port, "pid": pid, "dir": DIRECTORY,
     "servers": {"good": port, "revoked": port, "corrupt": port, "missing": port,
                 "unreachable": port}}

and serves until killed or until 120 seconds pass.

  good         listed nowhere; its list is ca.crl
  revoked      listed in ca.crl
  corrupt      its distribution point serves corrupt.crl
  missing      its distribution point answers 404
  unreachable  its distribution point is a port where nothing listens
"""
import functools
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading

HOST = "127.0.0.1"

CA_CONFIG = """
[ca]
default_ca = test_ca
[test_ca]
dir = .
database = index.txt
new_certs_dir = .
certificate = ca.pem
private_key = ca.key
serial = serial
crlnumber = crlnumber
default_md = sha256
default_crl_days = 7
policy = any
[any]
commonName = supplied
"""


def openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_http(directory):
    server = http.server.ThreadingHTTPServer((HOST, 0), functools.partial(Quiet, directory=directory))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


class TlsHandler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            self.request.recv(1024)
        except OSError:
            pass


def serve_tls(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = socketserver.ThreadingTCPServer((HOST, 0), TlsHandler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def make_fixtures(d, http_port):
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG)
    for name, content in (("index.txt", ""), ("serial", "1000\n"), ("crlnumber", "1000\n")):
        with open(os.path.join(d, name), "w") as f:
            f.write(content)
    openssl(["ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "ca.key"], d)
    openssl(["req", "-x509", "-new", "-key", "ca.key", "-sha256", "-days", "30", "-subj", "/CN=Lorimand CRL Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-out", "ca.pem"], d)
    openssl(["x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"], d)
    # Before any revocation, and out of date for a year already.
    openssl(["ca", "-config", "ca.cnf", "-gencrl", "-crl_lastupdate", "20200101000000Z", "-crl_nextupdate",
             "20210101000000Z", "-out", "stale.pem"], d)
    openssl(["crl", "-in", "stale.pem", "-outform", "DER", "-out", "stale.crl"], d)

    base = "http://%s:%d/" % (HOST, http_port)
    points = {"good": base + "ca.crl", "revoked": base + "ca.crl", "corrupt": base + "corrupt.crl",
              "missing": base + "missing.crl", "unreachable": "http://%s:%d/ca.crl" % (HOST, free_port())}
    for name, url in points.items():
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\ncrlDistributionPoints=URI:%s\n" % url)
        openssl(["ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", name + ".key"], d)
        openssl(["req", "-new", "-key", name + ".key", "-subj", "/CN=" + name, "-out", name + ".csr"], d)
        openssl(["x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-sha256", "-days", "7", "-extfile", name + ".ext", "-out", name + ".pem"], d)
    openssl(["ca", "-config", "ca.cnf", "-revoke", "revoked.pem", "-crl_reason", "keyCompromise"], d)
    openssl(["ca", "-config", "ca.cnf", "-gencrl", "-out", "ca.crl.pem"], d)
    openssl(["crl", "-in", "ca.crl.pem", "-outform", "DER", "-out", "ca.crl"], d)
    with open(os.path.join(d, "corrupt.crl"), "wb") as f:
        f.write(b"0\x82\x01\x00 this is not a revocation list")
    return list(points)


def main():
    d = os.path.abspath(sys.argv[1])
    os.makedirs(d, exist_ok=True)
    http_port = serve_http(d)
    names = make_fixtures(d, http_port)
    servers = {name: serve_tls(os.path.join(d, name + ".pem"), os.path.join(d, name + ".key")) for name in names}
    print(json.dumps({"http": http_port, "pid": os.getpid(), "dir": d, "servers": servers}), flush=True)
    threading.Event().wait(120)


if __name__ == "__main__":
    main()
