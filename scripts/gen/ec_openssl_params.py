#!/usr/bin/env python3
"""Writes tests/Crypto/data/ec_openssl_params.txt: the explicit parameters that the
openssl command prints for each named curve, one line per curve:
name|p-or-polynomial|a|b|gx|gy|n|cofactor (hexadecimal, upper case, no leading zeros).
The curve-table test compares every row of the program's table with this file."""
import pathlib, re, subprocess

root = pathlib.Path(__file__).resolve().parents[2]
NAMES = ["secp160r1", "secp160r2", "secp160k1", "secp192r1", "secp192k1", "secp224r1", "secp224k1",
         "secp256r1", "secp256k1", "secp384r1", "secp521r1", "sect163r1", "sect163r2", "sect163k1",
         "sect193r1", "sect193r2", "sect233r1", "sect233k1", "sect239k1", "sect283r1", "sect283k1",
         "sect409r1", "sect409k1", "sect571r1", "sect571k1"]
ALIAS = {"secp192r1": "prime192v1", "secp256r1": "prime256v1"}


def parse(text):
    fields, key, buf = {}, None, []

    def flush():
        if key is not None:
            fields[key] = "".join(buf)
    for line in text.splitlines():
        m = re.match(r"^([A-Za-z][A-Za-z ()]*?):\s*(.*)$", line)
        if m and not line.startswith(" "):
            flush()
            key, rest = m.group(1).strip(), m.group(2).strip()
            buf = []
            small = re.match(r"^(\d+)(?: \(0x[0-9a-f]+\))?$", rest)
            if small:
                buf = [format(int(small.group(1)), "x")]
            elif rest:
                buf = [rest.replace(":", "")]
        else:
            buf.append(line.strip().replace(":", ""))
    flush()
    return fields


def norm(h):
    return format(int(h, 16), "X")


lines = []
for name in NAMES:
    out = subprocess.run(["openssl", "ecparam", "-name", ALIAS.get(name, name), "-param_enc", "explicit",
                          "-text", "-noout"], capture_output=True, text=True, check=True).stdout
    f = parse(out)
    field = f.get("Prime") or f.get("Polynomial")
    g = f["Generator (uncompressed)"]
    assert g.startswith("04")
    g = g[2:]
    gx, gy = g[: len(g) // 2], g[len(g) // 2:]
    lines.append("|".join([name, norm(field), norm(f["A"]), norm(f["B"]), norm(gx), norm(gy), norm(f["Order"]),
                           norm(f["Cofactor"])]))
out = root / "tests/Crypto/data/ec_openssl_params.txt"
out.write_text("\n".join(lines) + "\n", encoding="ascii")
print(out)
