#!/usr/bin/env bash
# Makes the certificates, keys and ServerKeyExchange signatures of the client handshake
# and server-certificate tests (tests/Tls/data/handshake/) with the openssl command.
# The keys are test fixtures only; they protect nothing. Certificates are valid for
# 100 years from their making. Keys are made fresh on every run. Run from the repository root:
#   scripts/gen/handshake_fixtures.sh
set -euo pipefail
out=tests/Tls/data/handshake
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rsakey() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:${2:-2048} -out "$tmp/$1.pem" 2>/dev/null; }
eckey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:${2:-P-256} -out "$tmp/$1.pem" 2>/dev/null; }

# cert NAME SUBJECT ISSUER(NAME or "self") EXTENSIONS...
cert() {
  local name=$1 subj=$2 issuer=$3
  shift 3
  printf '%s\n' "$@" > "$tmp/$name.ext"
  openssl req -new -key "$tmp/$name.pem" -subj "$subj" -out "$tmp/$name.csr" 2>/dev/null
  if [ "$issuer" = self ]; then
    openssl x509 -req -in "$tmp/$name.csr" -signkey "$tmp/$name.pem" -out "$tmp/$name.crt" \
      -days 36500 -set_serial "0x$(openssl rand -hex 8)" \
      -sha256 -extfile "$tmp/$name.ext" 2>/dev/null
  else
    openssl x509 -req -in "$tmp/$name.csr" -CA "$tmp/$issuer.crt" -CAkey "$tmp/$issuer.pem" -out "$tmp/$name.crt" \
      -days 36500 -set_serial "0x$(openssl rand -hex 8)" \
      -sha256 -extfile "$tmp/$name.ext" 2>/dev/null
  fi
  openssl x509 -in "$tmp/$name.crt" -outform DER -out "$out/$name.der"
}


# A root, an intermediate below it, and leaves below the intermediate.
rsakey root
cert root "/O=Lorimand Test/CN=Lorimand HS Root" self "basicConstraints=critical,CA:TRUE" \
  "keyUsage=critical,keyCertSign,cRLSign" "subjectKeyIdentifier=hash"
eckey inter
cert inter "/O=Lorimand Test/CN=Lorimand HS Intermediate" root "basicConstraints=critical,CA:TRUE" \
  "keyUsage=critical,keyCertSign,cRLSign"
leafext=("basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth")
rsakey leaf_rsa
cert leaf_rsa "/O=Lorimand Test/CN=www.example.test" inter "${leafext[@]}" \
  "subjectAltName=DNS:other.example.org,DNS:*.example.test"
eckey leaf_ec
cert leaf_ec "/O=Lorimand Test/CN=ec.example.test" inter "${leafext[@]}" "subjectAltName=DNS:ec.example.test"
# Name cases.
eckey noname
cert noname "/O=Lorimand Test" inter "${leafext[@]}"
eckey ip
cert ip "/O=Lorimand Test/CN=not-an-address.test" inter "${leafext[@]}" "subjectAltName=IP:127.0.0.1,IP:::1"
eckey iponly_cn
cert iponly_cn "/O=Lorimand Test/CN=cn.example.test" inter "${leafext[@]}" "subjectAltName=IP:10.0.0.1"
eckey literal
cert literal "/O=Lorimand Test/CN=literal.test" inter "${leafext[@]}" \
  "subjectAltName=DNS:w?w.example.test,DNS:[ab].example.test,DNS:w*.example.test"
# Usage cases.
eckey eku_client
cert eku_client "/O=Lorimand Test/CN=www.example.test" inter "basicConstraints=CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=clientAuth" "subjectAltName=DNS:www.example.test"
eckey eku_client_crit
cert eku_client_crit "/O=Lorimand Test/CN=www.example.test" inter "basicConstraints=CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=critical,clientAuth" "subjectAltName=DNS:www.example.test"
rsakey ku_nosig
cert ku_nosig "/O=Lorimand Test/CN=www.example.test" inter "basicConstraints=CA:FALSE" \
  "keyUsage=critical,keyEncipherment" "subjectAltName=DNS:www.example.test"
# Self-signed leaves: a trusted-or-not one, a short RSA key and a DSA key.
eckey self
cert self "/O=Lorimand Test/CN=self.example.test" self "subjectAltName=DNS:self.example.test"
rsakey rsa1016 1016
cert rsa1016 "/O=Lorimand Test/CN=short.example.test" self "subjectAltName=DNS:short.example.test"
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:256 \
  -out "$tmp/dsa.params" 2>/dev/null
openssl genpkey -paramfile "$tmp/dsa.params" -out "$tmp/dsa.pem" 2>/dev/null
cert dsa "/O=Lorimand Test/CN=dsa.example.test" self "subjectAltName=DNS:dsa.example.test"
# The cross-signed root case: "ISRG Root X1" self-signed and cross-signed by
# "DST Root CA X3", an intermediate below ISRG Root X1 and a leaf below it.
rsakey dst
cert dst "/O=Digital Signature Trust Co./CN=DST Root CA X3" self "basicConstraints=critical,CA:TRUE" \
  "keyUsage=critical,keyCertSign,cRLSign"
rsakey isrg
cert isrg "/C=US/O=Internet Security Research Group/CN=ISRG Root X1" self "basicConstraints=critical,CA:TRUE" \
  "keyUsage=critical,keyCertSign,cRLSign"
openssl req -new -key "$tmp/isrg.pem" -subj "/C=US/O=Internet Security Research Group/CN=ISRG Root X1" \
  -out "$tmp/isrg_cross.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > "$tmp/isrg_cross.ext"
openssl x509 -req -in "$tmp/isrg_cross.csr" -CA "$tmp/dst.crt" -CAkey "$tmp/dst.pem" -out "$tmp/isrg_cross.crt" \
  -days 36500 -set_serial 0x4242 -sha256 \
  -extfile "$tmp/isrg_cross.ext" 2>/dev/null
openssl x509 -in "$tmp/isrg_cross.crt" -outform DER -out "$out/isrg_cross.der"
rsakey r3
cert r3 "/C=US/O=Lorimand Test/CN=Lorimand HS R3" isrg "basicConstraints=critical,CA:TRUE" \
  "keyUsage=critical,keyCertSign,cRLSign"
eckey leaf_r3
cert leaf_r3 "/CN=le.example.test" r3 "${leafext[@]}" "subjectAltName=DNS:le.example.test"

# Private keys the crafted server flights sign with (PKCS #1 and SEC 1 DER).
openssl rsa -in "$tmp/leaf_rsa.pem" -traditional -outform DER -out "$out/leaf_rsa.key" 2>/dev/null
openssl ec -in "$tmp/leaf_ec.pem" -outform DER -out "$out/leaf_ec.key" 2>/dev/null

# ServerKeyExchange signatures by openssl over client_random (01..20) + server_random
# (21..40) + ECDHE x25519 parameters: one line "name signature-hex".
params=$(printf '03001d20'; for i in $(seq 1 32); do printf '%02x' $((i * 7 % 256)); done)
{
  for i in $(seq 1 64); do printf '%02x' $i; done
  printf '%s' "$params"
} | xxd -r -p > "$tmp/signed.bin"
sig() { xxd -p "$1" | tr -d '\n'; }
{
  echo "params $params"
  openssl dgst -sha256 -sign "$tmp/leaf_rsa.pem" -out "$tmp/s1" "$tmp/signed.bin"
  echo "rsa_pkcs1_sha256 $(sig "$tmp/s1")"
  openssl dgst -sha384 -sign "$tmp/leaf_rsa.pem" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest \
    -out "$tmp/s2" "$tmp/signed.bin"
  echo "rsa_pss_rsae_sha384 $(sig "$tmp/s2")"
  openssl dgst -sha256 -sign "$tmp/leaf_ec.pem" -out "$tmp/s3" "$tmp/signed.bin"
  echo "ecdsa_secp256r1_sha256 $(sig "$tmp/s3")"
  { openssl dgst -md5 -binary "$tmp/signed.bin"; openssl dgst -sha1 -binary "$tmp/signed.bin"; } > "$tmp/md5sha1"
  openssl pkeyutl -sign -inkey "$tmp/leaf_rsa.pem" -pkeyopt rsa_padding_mode:pkcs1 -in "$tmp/md5sha1" -out "$tmp/s4"
  echo "tls10_rsa_md5sha1 $(sig "$tmp/s4")"
  openssl dgst -sha1 -sign "$tmp/leaf_ec.pem" -out "$tmp/s5" "$tmp/signed.bin"
  echo "tls10_ecdsa_sha1 $(sig "$tmp/s5")"
} > "$out/ske_signatures.txt"
echo "made $(ls "$out" | wc -l) files in $out"
