#!/usr/bin/env python3
"""The release package of one build, checked as a user gets it.

  smoke.py --preset win64|win32 --build-dir B --work W [--package-only]
           [--driver SmokeTests.exe -- WINE-RUN...]

1. Packages the build twice (scripts/package --no-build) and compares the zips byte
   for byte; checks the zip holds exactly the expected files, sorted, with the fixed
   time, that the executables carry no link time and are built for the architecture,
   and that they import nothing but Windows' own DLLs and the package's.
2. Unless --package-only: unpacks the zip into a fresh folder and runs the driver (under WINE-RUN, in a fresh
   Wine prefix) against the unpacked Lorimand.exe and a local openssl s_server on
   127.0.0.1 with a new certificate whose SHA-256 fingerprint the driver expects.
"""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST = "127.0.0.1"
EXPECTED = {"Lorimand.exe", "sqlite3.dll", "LICENSE-SQLite.txt"}
WITH_WEBP = {"libwebp.dll", "LICENSE-libwebp.txt"}


def fail(message):
    print("smoke: " + message, file=sys.stderr)
    sys.exit(1)


def pe_time_stamp(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("not a PE image")
    return struct.unpack_from("<I", data, pe + 8)[0], struct.unpack_from("<H", data, pe + 4)[0]


def package(args, out):
    subprocess.run([os.path.join(HERE, "scripts", "package"), "--arch", args.preset, "--no-build",
                    "--build-dir", args.build_dir, "--out", out], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(out, f"Lorimand-{args.preset}.zip")


def check_package(args):
    first = package(args, os.path.join(args.work, "package-a"))
    second = package(args, os.path.join(args.work, "package-b"))
    a, b = open(first, "rb").read(), open(second, "rb").read()
    if a != b:
        fail("packaging twice gave different zips")
    with zipfile.ZipFile(first) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        if names != sorted(names):
            fail(f"entries not sorted: {names}")
        if set(names) != EXPECTED and set(names) != EXPECTED | WITH_WEBP:
            fail(f"unexpected contents: {names}")
        for i in infos:
            if i.date_time != (1980, 1, 1, 0, 0, 0):
                fail(f"{i.filename} has the time {i.date_time}")
        machine_expected = 0x8664 if args.preset == "win64" else 0x14C
        stamp = pe_time_stamp(z.read("Lorimand.exe"))[0]
        if stamp != 0:
            fail(f"Lorimand.exe carries the link time {stamp}")
        for image in ("Lorimand.exe", "sqlite3.dll") + (("libwebp.dll",) if "libwebp.dll" in names else ()):
            if pe_time_stamp(z.read(image))[1] != machine_expected:
                fail(f"{image} is not built for {args.preset}")
    check_imports(args, os.path.join(os.path.dirname(first), f"Lorimand-{args.preset}"), names)
    print(f"package: {len(a)} bytes, {len(names)} entries, the same bytes twice")
    return first


# DLLs every Windows from 7 on has; anything else must come in the package.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll", "dwrite.dll",
    "gdi32.dll", "kernel32.dll", "msimg32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "winmm.dll", "ws2_32.dll", "windowscodecs.dll",
    "dwmapi.dll", "imm32.dll", "secur32.dll", "iphlpapi.dll", "userenv.dll", "rpcrt4.dll",
}


def check_imports(args, folder, names):
    objdump = ("x86_64" if args.preset == "win64" else "i686") + "-w64-mingw32-objdump"
    packaged = {n.lower() for n in names}
    for image in sorted(n for n in names if n.lower().endswith((".exe", ".dll"))):
        out = subprocess.run([objdump, "-p", os.path.join(folder, image)], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            if "DLL Name:" in line:
                dll = line.split("DLL Name:", 1)[1].strip().lower()
                if dll not in SYSTEM_DLLS and dll not in packaged:
                    fail(f"{image} needs {dll}, which is neither Windows' own nor in the package")


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def start_server(work):
    key, pem = os.path.join(work, "server.key"), os.path.join(work, "server.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", key, "-out", pem, "-days", "90", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    fp = subprocess.run(["openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha256"], check=True,
                        capture_output=True, text=True).stdout.strip().split("=", 1)[1]
    port = free_port()
    log = open(os.path.join(work, "server.log"), "wb")
    proc = subprocess.Popen(["openssl", "s_server", "-accept", f"{HOST}:{port}", "-cert", pem, "-key", key,
                             "-quiet", "-tls1_3"], stdin=subprocess.PIPE, stdout=log, stderr=log)
    end = time.time() + 20
    while True:
        if proc.poll() is not None:
            fail("openssl s_server ended: " + open(os.path.join(work, "server.log"), errors="replace").read())
        try:
            with socket.create_connection((HOST, port), timeout=1):
                break
        except OSError:
            if time.time() > end:
                fail(f"nothing listens on port {port}")
            time.sleep(0.05)
    return proc, port, fp


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--preset", choices=["win64", "win32"], required=True)
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--package-only", action="store_true", help="check the package, run nothing")
    ap.add_argument("--driver")
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    args = ap.parse_args(argv[:split])
    runner = argv[split + 1:]
    if not args.package_only and (not args.driver or not runner):
        fail("--driver and, after --, the command that runs Windows programs are needed")
    args.work = os.path.abspath(args.work)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    zip_path = check_package(args)
    if args.package_only:
        return 0
    unpacked = os.path.join(args.work, "unpacked")
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(unpacked)
    prefix = os.path.join(args.work, "prefix")  # fresh: the work folder was emptied above

    server, port, fp = start_server(args.work)
    try:
        env = dict(os.environ, LORIMAND_EXE=os.path.join(unpacked, "Lorimand.exe"), LORIMAND_WINEPREFIX=prefix,
                   LORIMAND_SMOKE_PORT=str(port), LORIMAND_SMOKE_FINGERPRINT=fp)
        status = subprocess.call(runner + [args.driver, "--gtest_brief=0"], env=env)
    finally:
        server.terminate()
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
    return status


if __name__ == "__main__":
    sys.exit(main())
