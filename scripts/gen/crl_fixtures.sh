#!/bin/sh
# Makes the revocation-list fixtures of the CRL tests with `openssl ca -gencrl`,
# written as DER to tests/Crypto/data/crl/:
#   ca.der             "CRL Test CA" (EC P-256, keyCertSign and cRLSign)
#   good.der           leaf, never revoked; distribution point and freshest CRL
#   revoked.der        leaf, revoked with reason keyCompromise
#   hold.der           leaf, on hold in the base list, removed in the delta
#   subca.der          a CA certificate issued by the CA (cA true), same distribution point
#   base_empty.der     list of the CA before any revocation
#   base.der           list after the revocations (revoked: keyCompromise, hold: certificateHold)
#   base.pem           the same list as PEM
#   ca_only.der        list whose issuing distribution point says onlyContainsCACerts
#   delta.der          delta list (deltaCRLIndicator) taking "hold" off (removeFromCRL)
#   delta_idp.der      delta list with an issuing distribution point the base lacks (other scope)
#   outdated.der       list whose next update lies one second after its making
#   nosign_ca.der      "CRL NoSign CA": key usage keyCertSign without cRLSign
#   nosign_leaf.der    leaf of that CA
#   nosign.der         list signed by that CA
# The generator checks each list with `openssl crl -verify` and `openssl verify -crl_check`.
# Run from the repository root: sh scripts/gen/crl_fixtures.sh
set -e
out=tests/Crypto/data/crl
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
rm -f "$out"/*.der "$out"/*.pem

mkca() {  # dir subject keyusage
  d="$tmp/$1"
  mkdir -p "$d/new"
  : > "$d/index.txt"
  echo 1000 > "$d/serial"
  echo 01 > "$d/crlnumber"
  cat > "$d/ca.cnf" <<EOF
[ ca ]
default_ca = this
[ this ]
dir = $d
database = \$dir/index.txt
new_certs_dir = \$dir/new
certificate = \$dir/ca.pem
private_key = \$dir/ca.key
serial = \$dir/serial
crlnumber = \$dir/crlnumber
default_md = sha256
default_days = 9000
default_crl_days = 9000
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = supplied
organizationName = optional
[ req ]
distinguished_name = dn
[ dn ]
[ ca_ext ]
basicConstraints = critical,CA:true
keyUsage = critical,$3
subjectKeyIdentifier = hash
[ leaf_ext ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.example/ca.crl
freshestCRL = URI:http://crl.example/delta.crl
[ subca_ext ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.example/ca.crl
[ crl_ext ]
authorityKeyIdentifier = keyid
[ crl_ca_only ]
authorityKeyIdentifier = keyid
issuingDistributionPoint = critical,@idp_ca
[ idp_ca ]
fullname = URI:http://crl.example/ca.crl
onlyCA = TRUE
[ crl_delta ]
authorityKeyIdentifier = keyid
2.5.29.27 = critical,DER:02:01:02
[ crl_delta_idp ]
authorityKeyIdentifier = keyid
2.5.29.27 = critical,DER:02:01:02
issuingDistributionPoint = critical,@idp_all
[ idp_all ]
fullname = URI:http://crl.example/ca.crl
EOF
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$d/ca.key" \
    -out "$d/ca.pem" -days 9000 -subj "/O=Lorimand CRL Test/CN=$2" -config "$d/ca.cnf" \
    -extensions ca_ext 2>/dev/null
}

issue() {  # ca name cn extensions
  d="$tmp/$1"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$d/$2.key" \
    -out "$d/$2.csr" -subj "/O=Lorimand CRL Test/CN=$3" -config "$d/ca.cnf" 2>/dev/null
  openssl ca -batch -config "$d/ca.cnf" -extensions "$4" -in "$d/$2.csr" -out "$d/$2.pem" \
    -notext 2>/dev/null
}

gencrl() {  # ca out extensions [extra args]
  d="$tmp/$1"
  o="$2"
  e="$3"
  shift 3
  openssl ca -gencrl -batch -config "$d/ca.cnf" -crlexts "$e" -out "$d/$o.pem" "$@" 2>/dev/null
  openssl crl -in "$d/$o.pem" -outform DER -out "$out/$o.der"
  openssl crl -in "$d/$o.pem" -noout -CAfile "$d/ca.pem" -verify 2>&1 | grep -q "verify OK"
}

der() { openssl x509 -in "$tmp/$1/$2.pem" -outform DER -out "$out/$3.der"; }

mkca main "CRL Test CA" "keyCertSign,cRLSign"
issue main good "good.example" leaf_ext
issue main revoked "revoked.example" leaf_ext
issue main hold "hold.example" leaf_ext
issue main subca "CRL Test Sub CA" subca_ext
gencrl main base_empty crl_ext
openssl ca -batch -config "$tmp/main/ca.cnf" -revoke "$tmp/main/revoked.pem" -crl_reason keyCompromise 2>/dev/null
openssl ca -batch -config "$tmp/main/ca.cnf" -revoke "$tmp/main/hold.pem" -crl_reason certificateHold \
  -crl_hold holdInstructionReject 2>/dev/null
gencrl main base crl_ext
cp "$tmp/main/base.pem" "$out/base.pem"
gencrl main ca_only crl_ca_only
gencrl main outdated crl_ext -crlsec 1
# The delta takes "hold" off the list: its entry says removeFromCRL.
sed -i 's/,holdInstruction,holdInstructionReject/,removeFromCRL/' "$tmp/main/index.txt"
gencrl main delta crl_delta
gencrl main delta_idp crl_delta_idp
der main ca ca
der main good good
der main revoked revoked
der main hold hold
der main subca subca

mkca nosign "CRL NoSign CA" "keyCertSign"
issue nosign leaf "nosign.example" leaf_ext
gencrl nosign nosign crl_ext
der nosign ca nosign_ca
der nosign leaf nosign_leaf

# Coarse cross-check: openssl's own revocation verdicts.
check() {  # cert ca crl expect(ok|fail)
  if openssl verify -crl_check -CAfile "$tmp/$2/ca.pem" -CRLfile "$tmp/$2/$3.pem" "$tmp/$2/$1.pem" >/dev/null 2>&1; then
    got=ok
  else
    got=fail
  fi
  echo "$1 with $3: openssl $got"
  [ "$got" = "$4" ] || { echo "  unexpected (wanted $4)"; exit 1; }
}
check good main base ok
check revoked main base fail
check hold main base fail
check revoked main base_empty ok
check leaf nosign nosign fail
ls -l "$out"
