#!/bin/sh
# Makes the certificates of the certificate-check tests with the openssl command.
# Run from this folder; the outputs are committed (keys are not kept).
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
days=36500

# Common name only, RSA 2048, SHA-256, self-signed.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/k1" -sha256 -days $days \
  -subj "/O=Lorimand Tests/CN=cn-only.example.test" -out cn_only.pem

# No common name: alternative names only (a wildcard, a DNS name, IPv4 and IPv6).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/k2" -sha256 -days $days \
  -subj "/O=Lorimand Tests/OU=No Common Name" \
  -addext "subjectAltName=DNS:*.san.example.test,DNS:san.example.test,IP:192.0.2.7,IP:2001:db8::1" \
  -out san_only.pem

# An elliptic-curve key on P-224.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-224 -nodes -keyout "$tmp/k3" -sha256 -days $days \
  -subj "/CN=p224.example.test" -out p224.pem

# RSA 1024 signed with SHA-1.
openssl req -x509 -newkey rsa:1024 -nodes -keyout "$tmp/k4" -sha1 -days $days \
  -subj "/CN=weak.example.test" -out rsa1024_sha1.pem

# A private CA and a server certificate it issued.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/ca.key" -sha256 -days $days \
  -subj "/CN=Lorimand Test CA" -addext "basicConstraints=critical,CA:TRUE" -out ca.pem
openssl req -newkey rsa:2048 -nodes -keyout "$tmp/leaf.key" -subj "/CN=leaf.example.test" -out "$tmp/leaf.csr"
printf 'subjectAltName=DNS:leaf.example.test\n' > "$tmp/ext"
openssl x509 -req -in "$tmp/leaf.csr" -CA ca.pem -CAkey "$tmp/ca.key" -set_serial 0x1234ABCD -sha256 \
  -days $days -extfile "$tmp/ext" -out leaf.pem

# The SHA-256 fingerprints as openssl computes them, one "file=AB:CD:..." a line.
for f in cn_only san_only p224 rsa1024_sha1 ca leaf; do
  printf '%s=%s\n' "$f" "$(openssl x509 -in $f.pem -noout -fingerprint -sha256 | sed 's/.*=//')"
done > fingerprints.txt
