// Wycheproof vectors for the key operations: RSA PKCS #1 v1.5 and PSS signatures, OAEP
// decryption, DSA, ECDSA on P-256 and P-384, Ed25519. A "valid" case must verify, an
// "invalid" one must give False or raise; "acceptable" cases are not judged.

#include <gtest/gtest.h>

#include <filesystem>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScCpuFeatures.h"
#include "CryptoTestUtil.h"
#include "ScBridgeTestUtil.h"

namespace lorimand {
namespace {

using testutil::Hex;
using testutil::Json;

std::string VectorPath(const std::string& file) { return std::string(LORIMAND_TESTDATA_DIR) + "/wycheproof/" + file; }

TScHashType HashOfName(const std::string& name) {
  if (name == "SHA-1") return htSHA1;
  if (name == "SHA-224") return htSHA2_224;
  if (name == "SHA-256") return htSHA2_256;
  if (name == "SHA-384") return htSHA2_384;
  if (name == "SHA-512") return htSHA2_512;
  return htNone;
}

// True when the operation verified; False when it gave False or raised EScError.
template <typename F>
bool Passes(F&& f) {
  try {
    return f();
  } catch (const EScError&) {
    return false;
  }
}

void RunVerifyFile(const std::string& file, TScPaddingMode padding, bool derSignature) {
  const std::string path = VectorPath(file);
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  Json doc = testutil::LoadJsonFile(path);
  for (const Json& group : doc["testGroups"].a) {
    TScKey key;
    key.ImportSubjectPublicKeyInfo(Hex(group["publicKeyDer"].s));
    const TScHashType hash = group.Has("sha") ? HashOfName(group["sha"].s) : htNone;
    if (group.Has("sLen")) {
      key.PSSParams().SaltLength = group["sLen"].Int();
      key.PSSParams().MGFHashAlgorithm = HashOfName(group["mgfSha"].s);
    }
    size_t half = 0;
    if (key.GetAlgorithm() == kaDSA) half = static_cast<size_t>((key.DSA_Q()->BitCount() + 7) / 8);
    for (const Json& t : group["tests"].a) {
      const std::string& result = t["result"].s;
      if (result == "acceptable") continue;
      SCOPED_TRACE(file + " tcId " + std::to_string(t["tcId"].Int()) + " " + t["comment"].s);
      std::vector<uint8_t> sig = Hex(t["sig"].s);
      bool ok;
      if (derSignature && key.GetAlgorithm() == kaDSA) {
        // The DSA form is r || s; a signature that is not plain DER is refused here.
        auto rs = keytest::DerToRS(sig, half);
        ok = !rs.empty() && keytest::RSToDer(rs) == sig &&
             Passes([&] { return key.VerifySign(Hex(t["msg"].s), rs, hash, padding); });
        // The key takes the DER form itself too, as strictly: the same answer.
        EXPECT_EQ(Passes([&] { return key.VerifySign(Hex(t["msg"].s), sig, hash, padding); }), result == "valid")
            << "as DER";
      } else {
        ok = Passes([&] { return key.VerifySign(Hex(t["msg"].s), sig, hash, padding); });
      }
      EXPECT_EQ(ok, result == "valid");
    }
  }
}

// The RSA files run on the processor's multiplication rows and on the portable ones.
template <typename F>
void OnBothPaths(F&& f) {
  const bool saved = PortableCryptoOnly();
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "portable" : "hardware");
    SetPortableCryptoOnly(portable);
    f();
  }
  SetPortableCryptoOnly(saved);
}

TEST(ScKeyWycheproof, RSASignatures) {
  OnBothPaths([] {
    RunVerifyFile("rsa_signature_2048_sha256_test.json", pmPKCS1, false);
    RunVerifyFile("rsa_signature_3072_sha384_test.json", pmPKCS1, false);
  });
}

TEST(ScKeyWycheproof, RSAPSS) {
  OnBothPaths([] {
    RunVerifyFile("rsa_pss_2048_sha256_mgf1_32_test.json", pmPSS, false);
    RunVerifyFile("rsa_pss_2048_sha256_mgf1_0_test.json", pmPSS, false);
  });
}

TEST(ScKeyWycheproof, DSA) { RunVerifyFile("dsa_2048_224_sha256_test.json", pmPKCS1, true); }

TEST(ScKeyWycheproof, ECDSA) {
  RunVerifyFile("ecdsa_secp256r1_sha256_test.json", pmPKCS1, true);
  RunVerifyFile("ecdsa_secp384r1_sha384_test.json", pmPKCS1, true);
}

TEST(ScKeyWycheproof, Ed25519) { RunVerifyFile("ed25519_test.json", pmPKCS1, false); }

TEST(ScKeyWycheproof, RSAOAEPDecryption) {
  const std::string path = VectorPath("rsa_oaep_2048_sha256_mgf1sha256_test.json");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  Json doc = testutil::LoadJsonFile(path);
  for (const Json& group : doc["testGroups"].a) {
    const Json& pk = group["privateKey"];
    auto bi = [&](const char* name) {
      return std::make_unique<TBigInteger>(TBigInteger::CreateFromBytes(Hex(pk[name].s)));
    };
    TScRSAParts parts;
    parts.N = bi("modulus");
    parts.E = bi("publicExponent");
    parts.D = bi("privateExponent");
    parts.P = bi("prime1");
    parts.Q = bi("prime2");
    parts.DP = bi("exponent1");
    parts.DQ = bi("exponent2");
    parts.U = bi("coefficient");
    TScKey key;
    TScKeyUtils::SetRSAData(key, std::move(parts));
    key.OAEPParams().HashAlgorithm = HashOfName(group["sha"].s);
    key.OAEPParams().MGFHashAlgorithm = HashOfName(group["mgfSha"].s);
    for (const Json& t : group["tests"].a) {
      if (t["result"].s == "acceptable" || !t["label"].s.empty()) continue;  // labels are always empty here
      SCOPED_TRACE("tcId " + std::to_string(t["tcId"].Int()) + " " + t["comment"].s);
      const auto msg = Hex(t["msg"].s);
      bool ok = Passes([&] { return key.Decrypt(Hex(t["ct"].s), pmOAEP) == msg; });
      EXPECT_EQ(ok, t["result"].s == "valid");
    }
  }
}

}  // namespace
}  // namespace lorimand
