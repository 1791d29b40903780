// Every root of the system bundle: its key imports with the algorithm and size that
// `openssl x509 -text` reports, and every self-signed root's signature verifies with
// its own key.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#ifndef _WIN32
#include <unistd.h>
#endif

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
  std::string Signature;  // "sha256WithRSAEncryption", ...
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
  // The signature algorithm inside the signed part comes before the key of the same certificate.
  pos = 0;
  size_t i = 0;
  const std::string marker = "\n        Signature Algorithm: ";
  while ((pos = text.find(marker, pos)) != std::string::npos && i < keys.size()) {
    pos += marker.size();
    keys[i++].Signature = text.substr(pos, text.find('\n', pos) - pos);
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

// The same roots through the certificate object, as the program reads a server's chain:
// key algorithm and size from GetKey, the signature algorithm, and the self-signed state
// against `openssl verify -check_ss_sig` with each root as its own only trust anchor.
TEST(ScKeyRoots, EveryRootThroughTheCertificateMatchesOpenssl) {
  if (!std::ifstream(BundlePath) || !testutil::CommandWorks("openssl version")) GTEST_SKIP() << "no bundle or openssl";
  auto certs = ReadBundle();
  auto expected = OpenSslKeys();
  ASSERT_EQ(certs.size(), expected.size());
  // openssl's self-signed verdict: one run per root (each must be its own trust anchor).
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lorimand-roots-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < certs.size(); ++i) {
    std::ofstream out(dir / (std::to_string(i) + ".pem"));
    const std::string b64 = TBase64::EncodeToString(certs[i]);
    out << "-----BEGIN CERTIFICATE-----\n";
    for (size_t p = 0; p < b64.size(); p += 64) out << b64.substr(p, 64) << "\n";
    out << "-----END CERTIFICATE-----\n";
  }
  const auto verdicts = testutil::RunCommand(
      "cd '" + dir.string() + "' && i=0; while [ -f $i.pem ]; do " +
          "if openssl verify -CAfile $i.pem -check_ss_sig -no_check_time -auth_level 0 $i.pem >/dev/null 2>&1; " +
          "then printf 1; else printf 0; fi; i=$((i+1)); done",
      {});
  std::filesystem::remove_all(dir);
  ASSERT_EQ(verdicts.size(), certs.size());
  const std::map<std::string, std::string> signatureOids = {
      {"sha1WithRSAEncryption", "1.2.840.113549.1.1.5"},   {"sha256WithRSAEncryption", "1.2.840.113549.1.1.11"},
      {"sha384WithRSAEncryption", "1.2.840.113549.1.1.12"}, {"sha512WithRSAEncryption", "1.2.840.113549.1.1.13"},
      {"ecdsa-with-SHA256", "1.2.840.10045.4.3.2"},         {"ecdsa-with-SHA384", "1.2.840.10045.4.3.3"},
      {"ecdsa-with-SHA512", "1.2.840.10045.4.3.4"},         {"rsassaPss", "1.2.840.113549.1.1.10"},
      {"md5WithRSAEncryption", "1.2.840.113549.1.1.4"},     {"ED25519", "1.3.101.112"}};
  std::map<TScKeyAlgorithm, int> kinds;
  for (size_t i = 0; i < certs.size(); ++i) {
    SCOPED_TRACE("certificate " + std::to_string(i));
    TScCertificate cert;
    cert.SetRawData(certs[i]);
    const TScKey& key = cert.GetKey();
    const auto& want = expected[i];
    const TScKeyAlgorithm alg = want.Algorithm == "rsaEncryption"   ? kaRSA
                                : want.Algorithm == "dsaEncryption" ? kaDSA
                                                                    : kaEC;
    EXPECT_EQ(key.GetAlgorithm(), alg) << want.Algorithm;
    EXPECT_EQ(key.GetBitCount(), want.Bits);
    ++kinds[key.GetAlgorithm()];
    auto oid = signatureOids.find(want.Signature);
    ASSERT_NE(oid, signatureOids.end()) << "unmapped openssl name " << want.Signature;
    EXPECT_EQ(cert.GetSignatureAlgorithm().Algorithm().GetValue(), oid->second);
    EXPECT_FALSE(cert.GetSignatureAlgorithm().Algorithm().GetFriendlyName().empty());
    EXPECT_EQ(cert.GetSelfSigned(), verdicts[i] == '1');
  }
  // The bundle holds both kinds the program meets most.
  EXPECT_GT(kinds[kaRSA], 0);
  EXPECT_GT(kinds[kaEC], 0);
}
#endif

}  // namespace
}  // namespace lorimand
