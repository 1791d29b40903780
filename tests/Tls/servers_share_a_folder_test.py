#!/usr/bin/env python3
"""Two copies of tls_servers.py started at once on one empty folder both come up, and
the key and certificate they serve belong together and to the folder's CA.

  servers_share_a_folder_test.py FOLDER

The folder is emptied first. Each copy serves one TLS 1.3 server with a 4096-bit RSA
key, whose generation takes long enough that the two starts overlap.
"""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def public_key(args, folder):
    return subprocess.run(["openssl"] + args, cwd=folder, check=True, capture_output=True, text=True).stdout


def main():
    folder = os.path.abspath(sys.argv[1])
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    jsons = [os.path.join(folder, "a.json"), os.path.join(folder, "b.json")]
    runs = [subprocess.Popen([sys.executable, os.path.join(HERE, "tls_servers.py"), "serve", "--dir", folder,
                              "--only", "tls13-rsa4096", "--json", j], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT) for j in jsons]
    failures = []
    try:
        deadline = time.time() + 600
        while time.time() < deadline and not all(os.path.exists(j) for j in jsons):
            if any(r.poll() is not None for r in runs):
                break
            time.sleep(0.1)
        for j, r in zip(jsons, runs):
            if r.poll() is not None:
                failures.append("%s: the script ended (%d): %s" % (os.path.basename(j), r.returncode,
                                                                    r.stdout.read().decode(errors="replace")))
            elif not os.path.exists(j):
                failures.append("%s: the servers did not come up" % os.path.basename(j))
        if not failures:
            verified = subprocess.run(["openssl", "verify", "-CAfile", "ca.crt", "rsa4096.crt"], cwd=folder,
                                      capture_output=True, text=True)
            if verified.returncode != 0:
                failures.append("rsa4096.crt is not signed by ca.crt: " + verified.stdout + verified.stderr)
            if public_key(["x509", "-in", "rsa4096.crt", "-noout", "-pubkey"], folder) != \
                    public_key(["pkey", "-in", "rsa4096.key", "-pubout"], folder):
                failures.append("rsa4096.crt does not hold the public key of rsa4096.key")
    finally:
        for r in runs:
            if r.poll() is None:
                r.stdin.close()
        for r in runs:
            try:
                r.wait(timeout=60)
            except subprocess.TimeoutExpired:
                r.kill()
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
