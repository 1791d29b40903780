#!/bin/sh
# ServerKeyExchange signatures made with the openssl command, as outside truth for the
# TLS 1.0/1.1 (MD5+SHA-1 for RSA, SHA-1 alone for ECDSA) and TLS 1.2 (signature
# scheme) checks. Writes signature_kat.txt beside this script:
#   <case> <certificate DER> <signed data: randoms then parameters> <signature>
set -e
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -subj /CN=rsa.test -days 3650 -outform DER -out rsa.der 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out ec.key
openssl req -x509 -new -key ec.key -subj /CN=ec.test -days 3650 -outform DER -out ec.der 2>/dev/null
head -c 64 /dev/urandom > randoms
printf '\003\000\027\101\004' > params
head -c 65 /dev/urandom >> params
cat randoms params > data
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
# MD5 || SHA-1, PKCS #1 v1.5 without DigestInfo.
{ openssl dgst -md5 -binary data; openssl dgst -sha1 -binary data; } > md5sha1
openssl pkeyutl -sign -inkey rsa.key -in md5sha1 -out rsa10.sig
openssl dgst -sha1 -sign ec.key -out ec10.sig data
openssl dgst -sha256 -sign rsa.key -out rsa12.sig data
openssl dgst -sha256 -sign ec.key -out ec12.sig data
# An ECDSA signature over MD5 || SHA-1, which TLS 1.0/1.1 must not accept (RFC 4492).
openssl pkeyutl -sign -inkey ec.key -in md5sha1 -out ecmd5sha1.sig
{
  echo "rsa-legacy $(hex rsa.der) $(hex data) $(hex rsa10.sig)"
  echo "ecdsa-legacy $(hex ec.der) $(hex data) $(hex ec10.sig)"
  echo "rsa-pkcs1-sha256 $(hex rsa.der) $(hex data) $(hex rsa12.sig)"
  echo "ecdsa-secp256r1-sha256 $(hex ec.der) $(hex data) $(hex ec12.sig)"
  echo "ecdsa-md5sha1 $(hex ec.der) $(hex data) $(hex ecmd5sha1.sig)"
} > "$here/signature_kat.txt"
