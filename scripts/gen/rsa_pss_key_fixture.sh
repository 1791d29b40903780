#!/bin/sh
# A self-signed certificate whose public key is an RSASSA-PSS key (RFC 4055), which
# Python's cryptography package cannot write. Output: tests/Crypto/data/x509/rsa_pss_key_self.der
set -e
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
openssl req -x509 -newkey rsa-pss -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_pss_keygen_md:sha256 \
  -pkeyopt rsa_pss_keygen_saltlen:32 -nodes -keyout "$tmp/k.pem" -subj /CN=pss-key.test -days 36500 \
  -outform DER -out tests/Crypto/data/x509/rsa_pss_key_self.der
