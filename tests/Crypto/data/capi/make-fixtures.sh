#!/bin/sh
# Writes the CryptoAPI store fixtures with the openssl command (run in this folder).
# signer.pfx: the key and certificate in PKCS #12 with the legacy algorithms
# (PBE-SHA1-3DES, SHA-1 MAC), password "test"; signer-aes.pfx: the same with
# openssl's default PBES2/AES-256 and an HMAC-SHA-256 MAC.
# message.sig: openssl's RSA PKCS #1 v1.5 SHA-256 signature of message.txt.
set -e
openssl genrsa -out signer-key.pem 2048
# (signer-key.pem is removed at the end: signer-key.der keeps the key)
openssl req -x509 -new -key signer-key.pem -sha256 -days 36500 -subj "/CN=Capi Store Signer/O=Lorimand Tests" \
  -set_serial 0x35 -out signer.crt
openssl pkcs12 -export -inkey signer-key.pem -in signer.crt -name "Capi Store Signer" -passout pass:test \
  -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1 -out signer.pfx
openssl pkcs12 -export -inkey signer-key.pem -in signer.crt -name "Capi Store Signer" -passout pass:test \
  -out signer-aes.pfx
printf 'Certificates in a CryptoAPI store sign with their own key.\n' > message.txt
openssl dgst -sha256 -sign signer-key.pem -out message.sig message.txt
openssl rsa -in signer-key.pem -traditional -outform DER -out signer-key.der
rm signer-key.pem
