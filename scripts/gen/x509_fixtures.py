#!/usr/bin/env python3
"""Makes the certificate fixtures of the certificate tests and the openssl
reading of every one of them (tests/Crypto/data/x509/).

Run from the repository root: python3 scripts/gen/x509_fixtures.py
Keys are made fresh on every run, so the fixtures change; the golden file is
rewritten with them."""

import datetime
import ipaddress
import os
import subprocess
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID, ObjectIdentifier

OUT = os.path.join("tests", "Crypto", "data", "x509")

rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
ca_name = x509.Name([
    x509.NameAttribute(NameOID.COUNTRY_NAME, "DE"),
    x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Lorimand Test CA"),
    x509.NameAttribute(NameOID.COMMON_NAME, "Lorimand Test Root"),
])

T0 = datetime.datetime(2024, 3, 1, 12, 0, 0, tzinfo=datetime.timezone.utc)
T1 = datetime.datetime(2026, 3, 1, 12, 0, 0, tzinfo=datetime.timezone.utc)


def name(cn, *extra):
    attrs = list(extra)
    if cn is not None:
        attrs.append(x509.NameAttribute(NameOID.COMMON_NAME, cn))
    return x509.Name(attrs)


def builder(subject, pub, serial=0x1234, nb=T0, na=T1, issuer=ca_name):
    return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
            .public_key(pub).serial_number(serial).not_valid_before(nb).not_valid_after(na))


def ski(pub):
    return x509.SubjectKeyIdentifier.from_public_key(pub)


def sct_list():
    # Two version-1 timestamps in TLS encoding, inside an OCTET STRING.
    def one(ts, sig):
        body = bytes([0]) + bytes(range(32)) + ts.to_bytes(8, "big") + b"\x00\x00" + bytes([4, 3])
        body += len(sig).to_bytes(2, "big") + sig
        return len(body).to_bytes(2, "big") + body
    lst = one(1700000000123, b"\x30\x06\x02\x01\x01\x02\x01\x02") + one(0, b"\xAA\xBB")
    inner = len(lst).to_bytes(2, "big") + lst
    return bytes([0x04, len(inner)]) + inner


fixtures = {}

# Alternative names of every kind.
b = builder(name("all-names.example"), rsa_key.public_key(), serial=0x00C3A1B2C3D4E5F601)
b = b.add_extension(x509.SubjectAlternativeName([
    x509.DNSName("www.example.com"),
    x509.DNSName("*.wild.example.com"),
    x509.IPAddress(ipaddress.IPv4Address("192.168.0.1")),
    x509.IPAddress(ipaddress.IPv6Address("2001:db8::1")),
    x509.RFC822Name("admin@example.com"),
    x509.UniformResourceIdentifier("https://example.com/path"),
    x509.DirectoryName(name("Dir Name", x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Dir Org"))),
    x509.OtherName(ObjectIdentifier("1.3.6.1.4.1.311.20.2.3"), b"\x0c\x0bupn@example"),
    x509.RegisteredID(ObjectIdentifier("1.2.3.4.5")),
]), critical=False)
fixtures["san_all_kinds"] = b.sign(ca_key, hashes.SHA256())

# Policies with qualifiers, key identifiers, distribution points, information access, EKU.
b = builder(name("policies.example", x509.NameAttribute(NameOID.COUNTRY_NAME, "GB"),
                 x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Policy Org")), rsa_key.public_key())
b = b.add_extension(x509.CertificatePolicies([
    x509.PolicyInformation(ObjectIdentifier("2.23.140.1.2.1"), [
        "https://cps.example.com/cps",
        x509.UserNotice(x509.NoticeReference("Example Org", [1, 2]), "Explicit notice text"),
    ]),
    x509.PolicyInformation(ObjectIdentifier("1.2.3.4.1"), None),
]), critical=False)
b = b.add_extension(ski(rsa_key.public_key()), critical=False)
b = b.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
b = b.add_extension(x509.CRLDistributionPoints([
    x509.DistributionPoint([x509.UniformResourceIdentifier("http://crl.example.com/a.crl")], None, None, None),
    x509.DistributionPoint([x509.UniformResourceIdentifier("http://crl.example.com/b.crl")], None,
                           frozenset([x509.ReasonFlags.key_compromise, x509.ReasonFlags.aa_compromise]),
                           [x509.DirectoryName(ca_name)]),
]), critical=False)
b = b.add_extension(x509.AuthorityInformationAccess([
    x509.AccessDescription(x509.oid.AuthorityInformationAccessOID.OCSP,
                           x509.UniformResourceIdentifier("http://ocsp.example.com")),
    x509.AccessDescription(x509.oid.AuthorityInformationAccessOID.CA_ISSUERS,
                           x509.UniformResourceIdentifier("http://ca.example.com/ca.crt")),
]), critical=False)
b = b.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH,
                                           ObjectIdentifier("1.2.3.4.99")]), critical=False)
b = b.add_extension(x509.KeyUsage(True, False, True, False, False, False, False, False, False), critical=True)
b = b.add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
fixtures["policies_ids_dp_aia_eku"] = b.sign(ca_key, hashes.SHA256())

# A critical extension nobody knows, and an SCT list.
b = builder(name("unknown-critical.example"), rsa_key.public_key(), serial=1)
b = b.add_extension(x509.UnrecognizedExtension(ObjectIdentifier("1.2.3.4.5.6.7"), b"\x04\x03abc"), critical=True)
b = b.add_extension(x509.UnrecognizedExtension(ObjectIdentifier("1.3.6.1.4.1.11129.2.4.2"), sct_list()),
                    critical=False)
fixtures["critical_unknown_sct"] = b.sign(ca_key, hashes.SHA256())

# A CA with key usage for signing, decipher only and path length 0.
b = builder(ca_name, ca_key.public_key(), serial=2)
b = b.add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
b = b.add_extension(x509.KeyUsage(True, False, False, False, True, True, True, False, True), critical=True)
b = b.add_extension(ski(ca_key.public_key()), critical=False)
fixtures["ca_root"] = b.sign(ca_key, hashes.SHA384())

# Signature and key kinds.
fixtures["rsa_pss"] = builder(name("pss.example"), rsa_key.public_key(), serial=3).sign(
    ca_key, hashes.SHA256(), rsa_padding=padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32))
ed = ed25519.Ed25519PrivateKey.generate()
fixtures["ed25519_self"] = builder(name("ed25519.example"), ed.public_key(), serial=4,
                                   issuer=name("ed25519.example")).sign(ed, None)
dk = dsa.generate_private_key(2048)
fixtures["dsa_self"] = builder(name("dsa.example"), dk.public_key(), serial=5,
                               issuer=name("dsa.example")).sign(dk, hashes.SHA256())
eck = ec.generate_private_key(ec.SECP384R1())
fixtures["ecdsa_p384"] = builder(name("ec.example"), eck.public_key(), serial=6).sign(ca_key, hashes.SHA512())

# Dates after 2049 (GeneralizedTime) and before 1970.
fixtures["dates_2050"] = builder(name("future.example"), rsa_key.public_key(), serial=8,
                                 nb=datetime.datetime(2049, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc),
                                 na=datetime.datetime(2099, 6, 30, 0, 0, 1, tzinfo=datetime.timezone.utc)).sign(
    ca_key, hashes.SHA256())

# Subjects that pick each display attribute.
fixtures["subject_o_c"] = builder(x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "FR"),
                                             x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Only Org")]),
                                  rsa_key.public_key(), serial=9).sign(ca_key, hashes.SHA256())
fixtures["subject_c_email"] = builder(x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "IT"),
                                                 x509.NameAttribute(NameOID.EMAIL_ADDRESS, "who@example.org")]),
                                      rsa_key.public_key(), serial=10).sign(ca_key, hashes.SHA256())
fixtures["subject_empty_san"] = builder(x509.Name([]), rsa_key.public_key(), serial=11).add_extension(
    x509.SubjectAlternativeName([x509.DNSName("empty-subject.example")]), critical=True).sign(ca_key, hashes.SHA256())
fixtures["subject_multivalued"] = builder(x509.Name([
    x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COMMON_NAME, "multi a"),
                                    x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "unit b")]),
    x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COUNTRY_NAME, "NL")]),
]), rsa_key.public_key(), serial=12).sign(ca_key, hashes.SHA256())
fixtures["subject_utf8_bmp"] = builder(x509.Name([
    x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Müller & Söhne", _type=x509.name._ASN1Type.BMPString),
    x509.NameAttribute(NameOID.COMMON_NAME, "Grüße.example"),
]), rsa_key.public_key(), serial=13).sign(ca_key, hashes.SHA256())
fixtures["negative_serial_like"] = builder(name("bigserial.example"), rsa_key.public_key(),
                                           serial=(1 << 159) - 12345).sign(ca_key, hashes.SHA256())

os.makedirs(OUT, exist_ok=True)
for f in os.listdir(OUT):
    os.remove(os.path.join(OUT, f))
for n, c in fixtures.items():
    with open(os.path.join(OUT, n + ".der"), "wb") as fh:
        fh.write(c.public_bytes(serialization.Encoding.DER))

# MD5 and SHA-1 signatures: cryptography refuses them, openssl makes it.
key_pem = rsa_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
kp = os.path.join(OUT, "tmp_key.pem")
with open(kp, "wb") as fh:
    fh.write(key_pem)
for md in ("md5", "sha1"):
    subprocess.run(["openssl", "req", "-x509", "-new", "-key", kp, "-" + md, "-subj",
                    "/CN=" + md + ".example/O=Old Hash", "-days", "30", "-set_serial", "99", "-outform", "DER",
                    "-out", os.path.join(OUT, md + "_self.der")],
                   check=True, env=dict(os.environ, OPENSSL_CONF="/dev/null"))
os.remove(kp)

# The openssl reading of every fixture, in one run per file, gathered into one file.
with open(os.path.join(OUT, "openssl.txt"), "w") as out:
    for f in sorted(os.listdir(OUT)):
        if not f.endswith(".der"):
            continue
        r = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", os.path.join(OUT, f), "-noout",
                            "-nameopt", "sep_multiline,utf8,-esc_msb,sname", "-subject", "-issuer", "-serial", "-dates", "-fingerprint",
                            "-sha256", "-ext", "subjectAltName,basicConstraints,keyUsage,extendedKeyUsage"],
                           capture_output=True, text=True, check=True)
        out.write("#file " + f + "\n" + r.stdout)
print("made", len(os.listdir(OUT)) - 1, "fixtures")
