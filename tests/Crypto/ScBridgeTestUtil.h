#pragma once
// Helpers of the key tests: fixture keys, PEM bodies and DSA signature forms.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Crypto/ScASN1.h"
#include "Crypto/ScBase64.h"
#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"

namespace lorimand::keytest {

inline std::string KeyPath(const std::string& name) {
  return std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/keys/" + name;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The DER of the first PEM block of a file.
inline std::vector<uint8_t> PemBody(const std::string& path) {
  std::ifstream in(path);
  std::string line, body;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("-----BEGIN", 0) == 0) {
      inside = true;
    } else if (line.rfind("-----END", 0) == 0) {
      break;
    } else if (inside) {
      body += line;
    }
  }
  return TBase64::Decode(std::string_view(body));
}

inline std::unique_ptr<TScKey> PublicKeyOf(const std::string& name) {
  auto k = std::make_unique<TScKey>();
  k->ImportSubjectPublicKeyInfo(PemBody(KeyPath(name + ".pub.pem")));
  return k;
}

// RSA, DSA and SEC 1 EC private keys of the fixtures (DER files).
inline std::unique_ptr<TScKey> PrivateKeyOf(const std::string& name, TScKeyAlgorithm alg) {
  auto k = std::make_unique<TScKey>();
  k->ImportFrom(ReadFileBytes(KeyPath(name + ".der")), kdfDER, alg, false);
  return k;
}

// The Ed25519 fixture: the seed is the OCTET STRING at the end of the PKCS #8 structure.
inline std::unique_ptr<TScKey> Ed25519PrivateKey() {
  auto der = PemBody(KeyPath("ed25519.pem"));
  auto k = std::make_unique<TScKey>();
  k->ImportCurve25519PrivateKey(std::span<const uint8_t>(der).subspan(der.size() - 34), true);
  return k;
}

// DSA r || s and the DER SEQUENCE {r, s} that openssl uses.
inline std::vector<uint8_t> RSToDer(const std::vector<uint8_t>& rs) {
  TScASN1Compiler c;
  EXPECT_TRUE(c.Prepare(asn1_EC_SIGN_DESC));
  const size_t half = rs.size() / 2;
  std::vector<uint8_t> r(rs.begin(), rs.begin() + static_cast<std::ptrdiff_t>(half));
  std::vector<uint8_t> s(rs.begin() + static_cast<std::ptrdiff_t>(half), rs.end());
  auto strip = [](std::vector<uint8_t>& v) {
    while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  };
  strip(r);
  strip(s);
  c["R"]->SetAsBigInteger(r);
  c["S"]->SetAsBigInteger(s);
  return c.Encode();
}

inline std::vector<uint8_t> DerToRS(const std::vector<uint8_t>& der, size_t half) {
  TScASN1Compiler c;
  try {
    if (!c.Parse(asn1_EC_SIGN_DESC, der)) return {};
  } catch (const EScError&) {
    return {};
  }
  auto pad = [half](std::vector<uint8_t> v) {
    while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
    if (v.size() > half) return std::vector<uint8_t>();
    v.insert(v.begin(), half - v.size(), 0);
    return v;
  };
  auto r = pad(c["R"]->AsBigInteger());
  auto s = pad(c["S"]->AsBigInteger());
  if (r.empty() || s.empty()) return {};
  r.insert(r.end(), s.begin(), s.end());
  return r;
}

template <typename F>
TScErrorCode ErrorOf(F&& f) {
  try {
    f();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return seCode016;  // nothing raised
}

}  // namespace lorimand::keytest
