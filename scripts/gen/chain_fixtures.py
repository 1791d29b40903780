#!/usr/bin/env python3
"""Makes the certificate-chain fixtures of the chain verification tests.

Writes small DER certificates to tests/Crypto/data/chain/ and checks every
chain of CHAINS coarsely with `openssl verify` (accepted or rejected), so the
fixtures are known to be what their names say. The exact status flags each
chain must give are stated in tests/Crypto/ScChainTest.cpp.

Run from the repository root: python3 scripts/gen/chain_fixtures.py [output folder]
Needs Python's `cryptography` package and the `openssl` command.
"""

import datetime
import os
import subprocess
import sys
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import NameOID

OUT = "tests/Crypto/data/chain"

NOW = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
START = datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc)
END = datetime.datetime(2049, 12, 31, tzinfo=datetime.timezone.utc)

certs = {}  # name -> (certificate, private key)


def name(cn, o="Lorimand Chain Test"):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, o),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def ec_key():
    return ec.generate_private_key(ec.SECP256R1())


def rsa_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def make(cert_name, subject, key, issuer=None, *, ca=True, bc="normal", ku="ca", hash_alg=None, weak=None,
         not_before=START, not_after=END, extra=(), ski=True, aki=True, pss=False, serial=None):
    """Builds and stores one certificate.

    issuer: name of an earlier certificate, or None for self-signed.
    bc: "normal" (critical, cA as `ca`), "none" (left out).
    ku: "ca" (keyCertSign, cRLSign), "leaf" (digitalSignature), "sign-only"
        (digitalSignature only, on a CA), "nocrl" (keyCertSign only), "none".
    extra: (extension value, critical) pairs.
    """
    if issuer is None:
        issuer_name, signer, issuer_pub = subject, key, key.public_key()
    else:
        ic, ik = certs[issuer]
        issuer_name, signer, issuer_pub = ic.subject, ik, ic.public_key()
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
         .public_key(key.public_key()).serial_number(serial or x509.random_serial_number())
         .not_valid_before(not_before).not_valid_after(not_after))
    if bc == "normal":
        b = b.add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
    usages = {
        "ca": dict(key_cert_sign=True, crl_sign=True),
        "nocrl": dict(key_cert_sign=True, crl_sign=False),
        "leaf": dict(digital_signature=True),
        "sign-only": dict(digital_signature=True),
    }
    if ku != "none":
        flags = dict(digital_signature=False, content_commitment=False, key_encipherment=False,
                     data_encipherment=False, key_agreement=False, key_cert_sign=False,
                     crl_sign=False, encipher_only=False, decipher_only=False)
        flags.update(usages[ku])
        b = b.add_extension(x509.KeyUsage(**flags), critical=True)
    skip_ski = any(isinstance(v, x509.SubjectKeyIdentifier) for v, _ in extra)
    if ski and not skip_ski:
        b = b.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    if aki:
        b = b.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_pub), critical=False)
    for value, critical in extra:
        b = b.add_extension(value, critical=critical)
    if hash_alg is None:
        hash_alg = hashes.SHA256()
    kwargs = {}
    if pss:
        kwargs["rsa_padding"] = padding.PSS(mgf=padding.MGF1(hash_alg), salt_length=32)
    cert = b.sign(signer, hash_alg, **kwargs)
    if weak:
        kind = "rsa" if isinstance(signer, rsa.RSAPrivateKey) else "ec"
        cert = resign_weak(cert, signer, kind, weak)
    certs[cert_name] = (cert, key)
    return cert


# DER of the signature AlgorithmIdentifiers that `cryptography` no longer signs with.
WEAK_ALGS = {
    ("rsa", "sha1"): bytes.fromhex("300d06092a864886f70d0101050500"),
    ("rsa", "md5"): bytes.fromhex("300d06092a864886f70d0101040500"),
    ("ec", "sha1"): bytes.fromhex("300906072a8648ce3d0401"),
}


def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def der(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


def der_elements(data):
    """Splits concatenated DER elements (definite lengths)."""
    out, i = [], 0
    while i < len(data):
        j = i + 1
        first = data[j]
        j += 1
        if first < 0x80:
            n = first
        else:
            k = first & 0x7F
            n = int.from_bytes(data[j:j + k], "big")
            j += k
        out.append(data[i:j + n])
        i = j + n
    return out


def _content(element):
    first = element[1]
    if first < 0x80:
        return element[2:]
    return element[2 + (first & 0x7F):]


def resign_weak(cert, signer, kind, hash_name):
    """The certificate with its signature algorithm replaced and signed again."""
    alg = WEAK_ALGS[(kind, hash_name)]
    tbs_parts = der_elements(_content(cert.tbs_certificate_bytes))
    # version [0], serial, signature algorithm, ...
    idx = 2 if tbs_parts[0][0] == 0xA0 else 1
    tbs_parts[idx] = alg
    tbs = der(0x30, b"".join(tbs_parts))
    h = hashes.SHA1() if hash_name == "sha1" else hashes.MD5()
    if kind == "rsa":
        sig = signer.sign(tbs, padding.PKCS1v15(), h)
    else:
        sig = signer.sign(tbs, ec.ECDSA(h))
    return x509.load_der_x509_certificate(der(0x30, tbs + alg + der(0x03, b"\x00" + sig)))


def leaf_extras(cn):
    return [(x509.SubjectAlternativeName([x509.DNSName(cn)]), False)]


def build():
    root_key, root2_key = ec_key(), ec_key()
    make("root", name("Chain Root"), root_key)
    make("root2", name("Chain Root Two"), root2_key)
    make("root_expired", name("Chain Root Expired"), ec_key(),
         not_before=datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc),
         not_after=datetime.datetime(2002, 1, 1, tzinfo=datetime.timezone.utc))

    inter_key = ec_key()
    make("inter", name("Chain Intermediate"), inter_key, "root")
    # The same subject and key, certified by the second root (cross-signed).
    make("inter_cross", name("Chain Intermediate"), inter_key, "root2")
    # The same subject under a new key (a re-keyed intermediate).
    make("inter_rekeyed", name("Chain Intermediate"), ec_key(), "root")
    make("inter_other", name("Chain Other Intermediate"), ec_key(), "root")

    make("leaf", name("leaf.example"), ec_key(), "inter", ca=False, ku="leaf",
         extra=leaf_extras("leaf.example"))
    make("leaf_expired", name("expired.example"), ec_key(), "inter", ca=False, ku="leaf",
         not_before=datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc),
         not_after=datetime.datetime(2002, 1, 1, tzinfo=datetime.timezone.utc),
         extra=leaf_extras("expired.example"))
    make("leaf_future", name("future.example"), ec_key(), "inter", ca=False, ku="leaf",
         not_before=datetime.datetime(2048, 1, 1, tzinfo=datetime.timezone.utc),
         extra=leaf_extras("future.example"))

    # Issuers that may not issue.
    make("inter_ca_false", name("Chain Not A CA"), ec_key(), "root", ca=False)
    make("leaf_of_ca_false", name("cafalse.example"), ec_key(), "inter_ca_false", ca=False, ku="leaf")
    make("inter_no_bc", name("Chain No Constraints"), ec_key(), "root", bc="none")
    make("leaf_of_no_bc", name("nobc.example"), ec_key(), "inter_no_bc", ca=False, ku="leaf")
    make("inter_ku_sign", name("Chain Sign Only"), ec_key(), "root", ku="sign-only")
    make("leaf_of_ku_sign", name("kusign.example"), ec_key(), "inter_ku_sign", ca=False, ku="leaf")
    make("inter_no_ku", name("Chain No Key Usage"), ec_key(), "root", ku="none")
    make("leaf_of_no_ku", name("noku.example"), ec_key(), "inter_no_ku", ca=False, ku="leaf")

    # Signature algorithms.
    make("inter_rsa", name("Chain RSA Intermediate"), rsa_key(), "root")
    make("leaf_rsa_sha1", name("sha1.example"), rsa_key(), "inter_rsa", ca=False, ku="leaf",
         weak="sha1")
    make("leaf_rsa_md5", name("md5.example"), rsa_key(), "inter_rsa", ca=False, ku="leaf",
         weak="md5")
    make("leaf_rsa_pss", name("pss.example"), rsa_key(), "inter_rsa", ca=False, ku="leaf", pss=True)
    make("leaf_ec_by_rsa_sha1", name("ecbyrsa.example"), ec_key(), "inter_rsa", ca=False, ku="leaf",
         weak="sha1")
    make("leaf_ec_sha1", name("ecsha1.example"), ec_key(), "inter", ca=False, ku="leaf",
         weak="sha1")
    make("self_md5_rsa", name("Chain Self MD5"), rsa_key(), weak="md5")

    # Extensions.
    unknown = x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x05\x00")
    make("leaf_unknown_critical", name("unknown.example"), ec_key(), "inter", ca=False, ku="leaf",
         extra=[(unknown, True)])
    make("leaf_unknown_noncritical", name("unknownnc.example"), ec_key(), "inter", ca=False, ku="leaf",
         extra=[(unknown, False)])
    leaf_ski_key = ec_key()
    make("leaf_critical_ski", name("ski.example"), leaf_ski_key, "inter", ca=False, ku="leaf",
         extra=[(x509.SubjectKeyIdentifier.from_public_key(leaf_ski_key.public_key()), True)])
    make("leaf_critical_san", name("san.example"), ec_key(), "inter", ca=False, ku="leaf",
         extra=[(x509.SubjectAlternativeName([x509.DNSName("san.example")]), True)])

    # Policies.
    def policies(*oids):
        return x509.CertificatePolicies([x509.PolicyInformation(x509.ObjectIdentifier(o), None) for o in oids])

    make("inter_policy_a", name("Chain Policy A"), ec_key(), "root", extra=[(policies("1.3.6.1.4.1.55555.2.1"), False)])
    make("inter_policy_any", name("Chain Policy Any"), ec_key(), "root", extra=[(policies("2.5.29.32.0"), False)])
    make("leaf_policy_b", name("policyb.example"), ec_key(), "inter_policy_a", ca=False, ku="leaf",
         extra=[(policies("1.3.6.1.4.1.55555.2.2"), True)])
    make("leaf_policy_a", name("policya.example"), ec_key(), "inter_policy_a", ca=False, ku="leaf",
         extra=[(policies("1.3.6.1.4.1.55555.2.1"), True)])
    make("leaf_policy_any_issuer", name("policyany.example"), ec_key(), "inter_policy_any", ca=False, ku="leaf",
         extra=[(policies("1.3.6.1.4.1.55555.2.2"), True)])
    make("leaf_policy_no_issuer_policies", name("policynone.example"), ec_key(), "inter", ca=False, ku="leaf",
         extra=[(policies("1.3.6.1.4.1.55555.2.2"), True)])


# Chains (subject first) and whether `openssl verify` accepts them: True, False,
# or None where openssl does not check what the chain is about.
CHAINS = [
    ("valid", ["leaf", "inter", "root"], True),
    ("root_only", ["root"], True),
    ("leaf_expired", ["leaf_expired", "inter", "root"], False),
    ("leaf_future", ["leaf_future", "inter", "root"], False),
    ("root_expired", ["root_expired"], False),
    ("ca_false", ["leaf_of_ca_false", "inter_ca_false", "root"], False),
    ("no_basic_constraints", ["leaf_of_no_bc", "inter_no_bc", "root"], False),
    ("ku_without_certsign", ["leaf_of_ku_sign", "inter_ku_sign", "root"], False),
    ("no_key_usage", ["leaf_of_no_ku", "inter_no_ku", "root"], True),
    ("rsa_sha1", ["leaf_rsa_sha1", "inter_rsa", "root"], False),
    ("rsa_md5", ["leaf_rsa_md5", "inter_rsa", "root"], False),
    ("rsa_pss", ["leaf_rsa_pss", "inter_rsa", "root"], True),
    ("ec_by_rsa_sha1", ["leaf_ec_by_rsa_sha1", "inter_rsa", "root"], False),
    ("ec_sha1", ["leaf_ec_sha1", "inter", "root"], False),
    ("unknown_critical", ["leaf_unknown_critical", "inter", "root"], False),
    ("unknown_noncritical", ["leaf_unknown_noncritical", "inter", "root"], True),
    ("critical_ski", ["leaf_critical_ski", "inter", "root"], None),
    ("critical_san", ["leaf_critical_san", "inter", "root"], True),
    ("issuer_mismatch", ["leaf", "inter_other", "root"], False),
    ("rekeyed_issuer", ["leaf", "inter_rekeyed", "root"], False),
    ("cross_signed", ["leaf", "inter_cross", "root2"], True),
    ("policy_not_covered", ["leaf_policy_b", "inter_policy_a", "root"], None),
    ("policy_covered", ["leaf_policy_a", "inter_policy_a", "root"], True),
    ("policy_any", ["leaf_policy_any_issuer", "inter_policy_any", "root"], True),
    ("policy_issuer_without", ["leaf_policy_no_issuer_policies", "inter", "root"], None),
]


def openssl_verify(chain, tmp):
    def pem(n):
        p = os.path.join(tmp, n + ".pem")
        with open(p, "wb") as f:
            f.write(certs[n][0].public_bytes(serialization.Encoding.PEM))
        return p

    # Security level 1 rejects digests under 80 bits of strength (MD5, SHA-1).
    args = ["openssl", "verify", "-auth_level", "1", "-CAfile", pem(chain[-1])]
    if len(chain) > 2:
        untrusted = os.path.join(tmp, "untrusted.pem")
        with open(untrusted, "wb") as f:
            for n in chain[1:-1]:
                f.write(certs[n][0].public_bytes(serialization.Encoding.PEM))
        args += ["-untrusted", untrusted]
    args.append(pem(chain[0]))
    r = subprocess.run(args, capture_output=True, text=True)
    lines = (r.stdout + r.stderr).strip().splitlines()
    reasons = [l.split(": ", 1)[-1] for l in lines if " at " in l and "depth lookup" in l]
    return r.returncode == 0, reasons[:1] or ["OK" if r.returncode == 0 else lines[-1]]


def main():
    global OUT
    if len(sys.argv) > 1:
        OUT = sys.argv[1]
    build()
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        if f.endswith(".der"):
            os.remove(os.path.join(OUT, f))
    for n, (c, _) in certs.items():
        with open(os.path.join(OUT, n + ".der"), "wb") as f:
            f.write(c.public_bytes(serialization.Encoding.DER))
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        for label, chain, expect in CHAINS:
            ok, msg = openssl_verify(chain, tmp)
            verdict = "ok" if ok else "rejected"
            note = ""
            if expect is not None and ok != expect:
                note = "  <-- UNEXPECTED"
                bad += 1
            print(f"{label:24s} openssl {verdict:8s} {' '.join(msg)}{note}")
    if bad:
        sys.exit(f"{bad} chain(s) disagree with openssl")


if __name__ == "__main__":
    main()
