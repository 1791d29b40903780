#!/usr/bin/env bash
# Makes the key pairs the key tests use, once, with the openssl command. The keys are
# test fixtures only; they protect nothing. Run from the repository root:
#   scripts/gen/test_keys.sh
set -euo pipefail
out=tests/Crypto/data/keys
mkdir -p "$out"
for bits in 1024 2048 2049 3072 4096; do
  if [ $bits = 2049 ]; then
    # openssl makes only even sizes; this modulus has 2049 bits (1 mod 8).
    python3 scripts/gen/rsa_odd_key.py 2049 | openssl rsa -inform DER -out "$out/rsa$bits.pem" 2>/dev/null
  else
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out "$out/rsa$bits.pem" 2>/dev/null
  fi
  openssl rsa -in "$out/rsa$bits.pem" -traditional -outform DER -out "$out/rsa$bits.der" 2>/dev/null
  openssl rsa -in "$out/rsa$bits.pem" -pubout -out "$out/rsa$bits.pub.pem" 2>/dev/null
done
# A 2048-bit key with the public blob and the private blob of CryptoAPI.
openssl rsa -in "$out/rsa2048.pem" -outform MSBLOB -out "$out/rsa2048.privblob" 2>/dev/null
openssl rsa -in "$out/rsa2048.pem" -pubout -outform MSBLOB -out "$out/rsa2048.pubblob" 2>/dev/null
# DSA: 1024/160 (the size CryptoAPI blobs hold) and 2048/256.
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 \
  -out "$out/dsa1024.params" 2>/dev/null
openssl genpkey -paramfile "$out/dsa1024.params" -out "$out/dsa1024.pem" 2>/dev/null
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:256 \
  -out "$out/dsa2048.params" 2>/dev/null
openssl genpkey -paramfile "$out/dsa2048.params" -out "$out/dsa2048.pem" 2>/dev/null
for n in 1024 2048; do
  openssl dsa -in "$out/dsa$n.pem" -outform DER -out "$out/dsa$n.der" 2>/dev/null
  openssl dsa -in "$out/dsa$n.pem" -pubout -out "$out/dsa$n.pub.pem" 2>/dev/null
done
openssl dsa -in "$out/dsa1024.pem" -outform MSBLOB -out "$out/dsa1024.privblob" 2>/dev/null
openssl dsa -in "$out/dsa1024.pem" -pubout -outform MSBLOB -out "$out/dsa1024.pubblob" 2>/dev/null
# 2048/224 and 3072/256, the other FIPS 186-4 sizes (signature checks only).
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:224 \
  -out "$out/dsa2048-224.params" 2>/dev/null
openssl genpkey -paramfile "$out/dsa2048-224.params" -out "$out/dsa2048-224.pem" 2>/dev/null
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:3072 -pkeyopt dsa_paramgen_q_bits:256 \
  -out "$out/dsa3072.params" 2>/dev/null
openssl genpkey -paramfile "$out/dsa3072.params" -out "$out/dsa3072.pem" 2>/dev/null
for n in 2048-224 3072; do
  openssl dsa -in "$out/dsa$n.pem" -outform DER -out "$out/dsa$n.der" 2>/dev/null
  openssl dsa -in "$out/dsa$n.pem" -pubout -out "$out/dsa$n.pub.pem" 2>/dev/null
done
rm -f "$out"/dsa*.params
for c in prime256v1 secp384r1 secp521r1 secp256k1; do
  openssl ecparam -name $c -genkey -noout -out "$out/ec-$c.pem" 2>/dev/null
  openssl ec -in "$out/ec-$c.pem" -outform DER -out "$out/ec-$c.der" 2>/dev/null
  openssl ec -in "$out/ec-$c.pem" -pubout -out "$out/ec-$c.pub.pem" 2>/dev/null
done
# The P-256 key with its explicit domain.
openssl ec -in "$out/ec-prime256v1.pem" -param_enc explicit -outform DER -out "$out/ec-prime256v1-explicit.der" 2>/dev/null
openssl ec -in "$out/ec-prime256v1.pem" -param_enc explicit -pubout -out "$out/ec-prime256v1-explicit.pub.pem" 2>/dev/null
openssl genpkey -algorithm ED25519 -out "$out/ed25519.pem" 2>/dev/null
openssl pkey -in "$out/ed25519.pem" -pubout -out "$out/ed25519.pub.pem" 2>/dev/null
openssl genpkey -algorithm X25519 -out "$out/x25519.pem" 2>/dev/null
openssl pkey -in "$out/x25519.pem" -pubout -out "$out/x25519.pub.pem" 2>/dev/null
