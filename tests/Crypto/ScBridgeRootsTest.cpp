// Every root of the system bundle: its key imports with the algorithm and size that
// `openssl x509 -text` reports, and every self-signed root's signature verifies with
// its own key.

#include <gtest/gtest.h>

#include <fstream>

#include "Crypto/ScOId.h"
#include "CryptoTestUtil.h"
#include "ScBridgeTestUtil.h"

namespace lorimand {
namespace {

#ifndef _WIN32
constexpr const char* BundlePath = "/etc/ssl/certs/ca-certificates.crt";

std::vector<std::vector<uint8_t>> ReadBundle() {
  std::ifstream in(BundlePath);
  std::vector<std::vector<uint8_t>> certs;
  std::string line, body;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("-----BEGIN CERTIFICATE-----", 0) == 0) {
      inside = true;
      body.clear();
    } else if (line.rfind("-----END CERTIFICATE-----", 0) == 0) {
      if (inside) certs.push_back(TBase64::Decode(std::string_view(body)));
      inside = false;
    } else if (inside) {
      body += line;
    }
  }
  return certs;
}

struct TOpenSslKey {
  std::string Algorithm;  // "rsaEncryption", "id-ecPublicKey", ...
  int Bits = 0;
};

// The key algorithm and size of each certificate of the bundle, in order, in one openssl run.
std::vector<TOpenSslKey> OpenSslKeys() {
  auto out = testutil::RunCommand(std::string("(openssl crl2pkcs7 -nocrl -certfile ") + BundlePath +
                                      " | openssl pkcs7 -print_certs -text -noout)",
                                  {});
  std::vector<TOpenSslKey> keys;
  std::string text(out.begin(), out.end());
  size_t pos = 0;
  while ((pos = text.find("Public Key Algorithm: ", pos)) != std::string::npos) {
    pos += 22;
    TOpenSslKey k;
    k.Algorithm = text.substr(pos, text.find('\n', pos) - pos);
    size_t b = text.find("Public-Key: (", pos);
    if (b != std::string::npos) k.Bits = std::atoi(text.c_str() + b + 13);
    keys.push_back(k);
  }
  return keys;
}

TEST(ScKeyRoots, EveryRootImportsAndSelfSignedRootsVerify) {
  if (!std::ifstream(BundlePath) || !testutil::CommandWorks("openssl version")) GTEST_SKIP() << "no bundle or openssl";
  auto certs = ReadBundle();
  auto expected = OpenSslKeys();
  ASSERT_EQ(certs.size(), expected.size());
  int selfSigned = 0;
  for (size_t i = 0; i < certs.size(); ++i) {
    SCOPED_TRACE("certificate " + std::to_string(i));
    TScASN1Compiler c;
    ASSERT_TRUE(c.Parse(asn1_CERTIFICATE_DESC, certs[i]));
    TScKey key;
    key.ImportSubjectPublicKeyInfo(c["SubjectPublicKeyInfo"]->EncodedData());
    const auto& want = expected[i];
    if (want.Algorithm == "rsaEncryption") {
      EXPECT_EQ(key.GetAlgorithm(), kaRSA);
    } else if (want.Algorithm == "id-ecPublicKey") {
      EXPECT_EQ(key.GetAlgorithm(), kaEC);
    } else if (want.Algorithm == "dsaEncryption") {
      EXPECT_EQ(key.GetAlgorithm(), kaDSA);
    } else {
      EXPECT_EQ(key.GetAlgorithm(), kaEC) << want.Algorithm;
    }
    EXPECT_EQ(key.GetBitCount(), want.Bits);

    if (c["Issuer"]->EncodedData() != c["Subject"]->EncodedData()) continue;
    ++selfSigned;
    TScLexemInfo* sigAlg = c["SignatureAlgorithm"];
    const std::string oid = sigAlg->GetLexemByName("Algorithm")->AsOID();
    TScHashType hash = htNone;
    TScPaddingMode padding = pmPKCS1;
    ASSERT_TRUE(SignatureOIdToHashAndPadding(oid, hash, padding)) << oid;
    if (padding == pmPSS) {
      TScPSSParams params;
      params.Decode(sigAlg->GetLexemByName("Parameters")->EncodedData());
      hash = params.HashAlgorithm;
      key.PSSParams().Assign(&params);
    }
    const auto tbs = c["TBSCertificate"]->EncodedData();
    const auto signature = c["SignatureValue"]->AsBytes();
    EXPECT_TRUE(key.VerifySign(tbs, signature, hash, padding)) << oid;
    // One changed byte of the signed part breaks it.
    auto changed = tbs;
    changed[changed.size() / 2] ^= 1;
    EXPECT_FALSE(key.VerifySign(changed, signature, hash, padding));
  }
  EXPECT_GT(selfSigned, 0);
}
#endif

}  // namespace
}  // namespace lorimand
