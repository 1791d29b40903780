#!/bin/sh
# Makes the PEM bundles of the certificate-store tests:
#   bundle.pem   three self-signed roots, a block that is no certificate between
#                them, and a block of another label; file order Root C, Root A, Root B
#   broken.pem   one root followed by a begin marker without its end marker
# Run from the repository root: sh scripts/gen/store_fixtures.sh
set -e
out=tests/Crypto/data/store
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
for n in C A B; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$tmp/$n.key" -out "$tmp/$n.pem" -days 3650 \
    -subj "/O=Lorimand Test/CN=Store Root $n" 2>/dev/null
done
{
  cat "$tmp/C.pem"
  printf -- '-----BEGIN CERTIFICATE-----\nAAECAwQFBgcICQ==\n-----END CERTIFICATE-----\n'
  cat "$tmp/A.pem"
  printf -- '-----BEGIN X509 CRL-----\nAAEC\n-----END X509 CRL-----\n'
  cat "$tmp/B.pem"
} > "$out/bundle.pem"
{
  cat "$tmp/A.pem"
  printf -- '-----BEGIN CERTIFICATE-----\nMIIB\n'
} > "$out/broken.pem"
