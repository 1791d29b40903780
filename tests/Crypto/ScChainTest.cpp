// Chain verification: a table of generated chains (scripts/gen/chain_fixtures.py,
// checked there against `openssl verify`) with the exact status flags each must
// give; the issuer look-up among store certificates with the same subject; the
// flag-to-error-code table; hostile and inconsistent input.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Crypto/ScBridge.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"

namespace lorimand {
namespace {

using CS = TScCertificateStatus;

std::vector<uint8_t> ReadChainFile(const std::string& name) {
  const std::string path = std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/chain/" + name + ".der";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Loaded certificates, one object per fixture name.
class Fixtures {
 public:
  TScCertificate* Get(const std::string& name) {
    auto& c = FCerts[name];
    if (!c) {
      c = std::make_unique<TScCertificate>();
      c->SetRawData(ReadChainFile(name));
    }
    return c.get();
  }
  std::vector<TScCertificate*> Chain(const std::vector<std::string>& names) {
    std::vector<TScCertificate*> out;
    for (const auto& n : names) out.push_back(Get(n));
    return out;
  }

 private:
  std::map<std::string, std::unique_ptr<TScCertificate>> FCerts;
};

TScCertificateStatusSet Verify(const std::vector<TScCertificate*>& chain) {
  TScCertificateStatusSet status = TScCertificateStatusSet::FromBits(0xFFFF);  // must be overwritten
  TScCertificateChain::VerifyChain(TScObtainCRLEvent(), chain, status);
  return status;
}

struct ChainCase {
  const char* Label;
  std::vector<std::string> Chain;
  TScCertificateStatusSet Expected;
};

TEST(ScChain, GeneratedChainsGiveExactFlags) {
  const std::vector<ChainCase> cases = {
      {"valid", {"leaf", "inter", "root"}, {}},
      {"root alone", {"root"}, {}},
      {"leaf alone", {"leaf"}, {CS::csUntrustedRoot}},
      {"no anchor", {"leaf", "inter"}, {CS::csUntrustedRoot}},
      {"leaf expired", {"leaf_expired", "inter", "root"}, {CS::csExpired}},
      {"leaf not yet valid", {"leaf_future", "inter", "root"}, {CS::csExpired}},
      {"root expired", {"root_expired"}, {CS::csExpired}},
      {"issuer CA false", {"leaf_of_ca_false", "inter_ca_false", "root"}, {CS::csInvalidBasicConstraints}},
      {"issuer without basic constraints", {"leaf_of_no_bc", "inter_no_bc", "root"},
       {CS::csInvalidBasicConstraints}},
      {"issuer key usage without keyCertSign", {"leaf_of_ku_sign", "inter_ku_sign", "root"},
       {CS::csInvalidKeyUsage}},
      {"issuer without key usage", {"leaf_of_no_ku", "inter_no_ku", "root"}, {}},
      {"RSA leaf SHA-1", {"leaf_rsa_sha1", "inter_rsa", "root"}, {CS::csInsecureSignature}},
      {"RSA leaf MD5", {"leaf_rsa_md5", "inter_rsa", "root"}, {CS::csForbiddenSignature}},
      {"RSA leaf PSS SHA-256", {"leaf_rsa_pss", "inter_rsa", "root"}, {}},
      // The flag follows the signature algorithm, not the leaf's own key.
      {"EC leaf signed sha1WithRSA", {"leaf_ec_by_rsa_sha1", "inter_rsa", "root"}, {CS::csInsecureSignature}},
      {"EC leaf ecdsa-with-SHA1", {"leaf_ec_sha1", "inter", "root"}, {CS::csInsecureSignature}},
      // A self-signed anchor's own signature is not graded; an unanchored one is.
      {"self-signed MD5 anchor", {"self_md5_rsa"}, {}},
      {"MD5 leaf without anchor", {"leaf_rsa_md5"}, {CS::csUntrustedRoot, CS::csForbiddenSignature}},
      {"unknown critical extension", {"leaf_unknown_critical", "inter", "root"}, {CS::csUnknownCriticalExtension}},
      {"unknown non-critical extension", {"leaf_unknown_noncritical", "inter", "root"}, {}},
      {"critical subject key identifier", {"leaf_critical_ski", "inter", "root"},
       {CS::csUnknownCriticalExtension}},
      {"critical subject alternative name", {"leaf_critical_san", "inter", "root"}, {}},
      {"issuer mismatch", {"leaf", "inter_other", "root"}, {CS::csIssuerNotEqualSubject, CS::csInvalidSignature}},
      {"same name, other key", {"leaf", "inter_rekeyed", "root"}, {CS::csInvalidSignature}},
      {"cross-signed intermediate", {"leaf", "inter_cross", "root2"}, {}},
      {"wrong root for the intermediate", {"leaf", "inter_cross", "root"},
       {CS::csIssuerNotEqualSubject, CS::csInvalidSignature}},
      {"critical policies not covered", {"leaf_policy_b", "inter_policy_a", "root"}, {CS::csInvalidPolicies}},
      {"critical policies covered", {"leaf_policy_a", "inter_policy_a", "root"}, {}},
      {"issuer with anyPolicy", {"leaf_policy_any_issuer", "inter_policy_any", "root"}, {}},
      {"issuer without policies", {"leaf_policy_no_issuer_policies", "inter", "root"}, {CS::csInvalidPolicies}},
      {"several faults at once", {"leaf_expired", "inter_other"},
       {CS::csExpired, CS::csIssuerNotEqualSubject, CS::csInvalidSignature, CS::csUntrustedRoot}},
  };
  Fixtures f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const TScCertificateStatusSet got = Verify(f.Chain(c.Chain));
    EXPECT_EQ(CertificateStatusSetToString(got), CertificateStatusSetToString(c.Expected));
  }
}

TEST(ScChain, EmptyChainIsUntrusted) {
  TScCertificateStatusSet status = TScCertificateStatusSet::FromBits(0xFFFF);
  TScCertificateChain::VerifyChain(TScObtainCRLEvent(), std::vector<TScCertificate*>(), status);
  EXPECT_EQ(status, TScCertificateStatusSet{CS::csUntrustedRoot});
}

// The caller's check runs once per certificate, leaves the flags alone, and what it
// raises ends the verification there (the TLS client checks its deadline this way).
TEST(ScChain, CheckAfterEachCertificate) {
  Fixtures f;
  const auto chain = f.Chain({"leaf_expired", "inter", "root"});
  int calls = 0;
  TScCertificateStatusSet status;
  TScCertificateChain::VerifyChain(TScObtainCRLEvent(), chain, status, [&calls] { ++calls; });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(status, TScCertificateStatusSet{CS::csExpired});
  calls = 0;
  try {
    TScCertificateChain::VerifyChain(TScObtainCRLEvent(), chain, status, [&calls] {
      if (++calls == 2) throw EScError(seTimeoutSession);
    });
    FAIL() << "no exception";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seTimeoutSession);
  }
  EXPECT_EQ(calls, 2);
}

TEST(ScChain, NullOrEmptyCertificatesRaise) {
  Fixtures f;
  TScCertificateStatusSet status;
  EXPECT_THROW(TScCertificateChain::VerifyChain(TScObtainCRLEvent(), {f.Get("leaf"), nullptr}, status), EScError);
  TScCertificate empty;
  try {
    TScCertificateChain::VerifyChain(TScObtainCRLEvent(), {&empty}, status);
    FAIL() << "no exception";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seStorageNoSet);
  }
}

TEST(ScChain, VerifyAddsToTheGivenFlags) {
  Fixtures f;
  TScCertificateStatusSet status{CS::csInvalidSubjectName};
  f.Get("leaf_expired")->Verify(TScObtainCRLEvent(), f.Get("inter"), status);
  EXPECT_EQ(status, (TScCertificateStatusSet{CS::csInvalidSubjectName, CS::csExpired}));
  // The last certificate: self-signed removes csUntrustedRoot and nothing else.
  status = {CS::csUntrustedRoot, CS::csExpired};
  f.Get("root")->Verify(TScObtainCRLEvent(), nullptr, status);
  EXPECT_EQ(status, TScCertificateStatusSet{CS::csExpired});
}

TEST(ScChain, KeyIdentifiers) {
  Fixtures f;
  EXPECT_EQ(f.Get("leaf")->GetAuthorityKeyIdentifier(), f.Get("inter")->GetSubjectKeyIdentifier());
  EXPECT_EQ(f.Get("inter")->GetSubjectKeyIdentifier(), f.Get("inter_cross")->GetSubjectKeyIdentifier());
  EXPECT_NE(f.Get("inter")->GetSubjectKeyIdentifier(), f.Get("inter_rekeyed")->GetSubjectKeyIdentifier());
  EXPECT_EQ(f.Get("inter")->GetSubjectKeyIdentifier().size(), 40u);
}

// A store holding two certificates with the leaf's issuer name: the re-keyed one
// first. The first-by-name look-up takes the wrong one; the issuer look-up takes
// the one whose key identifier fits and whose key verifies.
TEST(ScChain, StoreWithTwoCertificatesOfTheSameSubject) {
  Fixtures f;
  TScMemoryStorage store;
  store.AddCertificate("rekeyed", *f.Get("inter_rekeyed"));
  store.AddCertificate("other", *f.Get("inter_other"));
  store.AddCertificate("current", *f.Get("inter"));
  store.AddCertificate("root", *f.Get("root"));
  TScCertificateList& list = store.GetCertificates();
  TScCertificate* leaf = f.Get("leaf");

  TScCertificate* first = list.FindCertificateBySubject(leaf->GetIssuerName());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Equals(f.Get("inter_rekeyed")));
  EXPECT_EQ(list.FindCertificatesBySubject(leaf->GetIssuerName()).size(), 2u);

  TScCertificate* issuer = list.FindIssuer(*leaf);
  ASSERT_NE(issuer, nullptr);
  EXPECT_TRUE(issuer->Equals(f.Get("inter")));
  TScCertificate* anchor = list.FindIssuer(*issuer);
  ASSERT_NE(anchor, nullptr);
  EXPECT_TRUE(anchor->Equals(f.Get("root")));
  EXPECT_TRUE(Verify({leaf, issuer, anchor}).Empty());
  EXPECT_EQ(Verify({leaf, first, anchor}), TScCertificateStatusSet{CS::csInvalidSignature});

  // No certificate of that subject at all.
  EXPECT_EQ(list.FindIssuer(*f.Get("leaf_policy_a")), nullptr);
  // Only a wrong one: it is still returned, and the chain check reports it.
  TScMemoryStorage wrongOnly;
  wrongOnly.AddCertificate("rekeyed", *f.Get("inter_rekeyed"));
  EXPECT_TRUE(wrongOnly.GetCertificates().FindIssuer(*leaf)->Equals(f.Get("inter_rekeyed")));
}

// The search by subject follows every change of the list and of its certificates: a
// certificate given another subject in place, one added, one removed, and a name that
// is searched for again after each.
TEST(ScChain, SubjectSearchFollowsChangesOfTheList) {
  Fixtures f;
  TScMemoryStorage store;
  store.AddCertificate("current", *f.Get("inter"));
  store.AddCertificate("root", *f.Get("root"));
  TScCertificateList& list = store.GetCertificates();
  const TScDistinguishedName interName = [&] {
    TScDistinguishedName n;
    n.Assign(&f.Get("inter")->GetSubjectName());
    return n;
  }();
  const TScDistinguishedName rootName = [&] {
    TScDistinguishedName n;
    n.Assign(&f.Get("root")->GetSubjectName());
    return n;
  }();
  auto names = [&](const TScDistinguishedName& subject) {
    std::vector<std::string> out;
    for (TScCertificate* c : list.FindCertificatesBySubject(subject)) out.push_back(c->GetName());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(interName), V{"current"});
  EXPECT_EQ(names(rootName), V{"root"});

  // In place: the intermediate's entry now holds the root.
  TScCertificate* current = list.FindCertificate("current");
  ASSERT_NE(current, nullptr);
  current->SetRawData(f.Get("root")->GetRawData());
  EXPECT_EQ(names(interName), V{});
  EXPECT_EQ(names(rootName), (V{"current", "root"}));
  current->SetRawData(f.Get("inter")->GetRawData());
  EXPECT_EQ(names(interName), V{"current"});

  // Added and removed entries.
  store.AddCertificate("again", *f.Get("inter_rekeyed"));
  EXPECT_EQ(names(interName), (V{"current", "again"}));
  std::unique_ptr<TScStorageItem> removed(list.FindCertificate("current"));
  list.Remove(removed.get());
  EXPECT_EQ(names(interName), V{"again"});
  EXPECT_EQ(list.FindIssuer(*f.Get("leaf"))->GetName(), "again");
  EXPECT_EQ(names(rootName), V{"root"});

  // Taken out, given another subject while it is in no list, and put back in the
  // same place: the same object at the same position holds another name.
  std::unique_ptr<TScStorageItem> again(list.FindCertificate("again"));
  list.Remove(again.get());
  static_cast<TScCertificate*>(again.get())->SetRawData(f.Get("root")->GetRawData());
  list.Add(again.release());
  EXPECT_EQ(names(rootName), (V{"root", "again"}));
  EXPECT_EQ(names(interName), V{});
}

// The cross-signed intermediate and the one under the first root share subject
// and key: either one verifies the leaf, so the look-up takes the first.
TEST(ScChain, CrossSignedIntermediatesBothVerify) {
  Fixtures f;
  TScMemoryStorage store;
  store.AddCertificate("cross", *f.Get("inter_cross"));
  store.AddCertificate("current", *f.Get("inter"));
  TScCertificate* issuer = store.GetCertificates().FindIssuer(*f.Get("leaf"));
  ASSERT_NE(issuer, nullptr);
  EXPECT_TRUE(issuer->Equals(f.Get("inter_cross")));
  EXPECT_TRUE(Verify({f.Get("leaf"), issuer, f.Get("root2")}).Empty());
}

TEST(ScChain, StatusToErrorCodeTable) {
  const std::pair<CS, TScErrorCode> rows[] = {
      {CS::csValid, seSuccess},
      {CS::csOtherError, TScErrorCode(182)},
      {CS::csExpired, TScErrorCode(183)},
      {CS::csInvalidBasicConstraints, TScErrorCode(184)},
      {CS::csInvalidKeyUsage, TScErrorCode(185)},
      {CS::csIssuerNotEqualSubject, TScErrorCode(186)},
      {CS::csInvalidSubjectName, TScErrorCode(187)},
      {CS::csUntrustedRoot, TScErrorCode(188)},
      {CS::csInvalidSignature, TScErrorCode(189)},
      {CS::csInsecureSignature, TScErrorCode(190)},
      {CS::csForbiddenSignature, TScErrorCode(191)},
      {CS::csInvalidPolicies, TScErrorCode(192)},
      {CS::csUnknownCriticalExtension, TScErrorCode(193)},
      {CS::csCRLNotFound, TScErrorCode(194)},
      {CS::csCRLIsNotValid, TScErrorCode(195)},
      {CS::csCertificateIsRevoked, TScErrorCode(196)},
  };
  for (const auto& [status, code] : rows) {
    SCOPED_TRACE(CertificateStatusName(status));
    EXPECT_EQ(CertificateStatusToErrorCode(status), code);
  }
  EXPECT_EQ(CertificateStatusToErrorCode(static_cast<CS>(16)), seSuccess);
  EXPECT_STREQ(CertificateStatusName(static_cast<CS>(200)), "");
  EXPECT_EQ(std::string(ScErrorText(CertificateStatusToErrorCode(CS::csUntrustedRoot))),
            "The certificate is not trusted by the trust provider");
}

TEST(ScChain, StatusSetIsSixteenBits) {
  TScCertificateStatusSet s{CS::csValid, CS::csInvalidSignature};
  EXPECT_EQ(s.Bits(), 0x8001);
  s.Exclude(CS::csValid);
  EXPECT_EQ(s.Bits(), 0x8000);
  EXPECT_EQ((TScCertificateStatusSet{CS::csExpired, CS::csUntrustedRoot} - TScCertificateStatusSet{CS::csExpired}),
            TScCertificateStatusSet{CS::csUntrustedRoot});
  EXPECT_EQ(CertificateStatusSetToString(TScCertificateStatusSet::FromBits(0x4004)), "csExpired, csUntrustedRoot");
}

TEST(ScChain, CheckPoliciesRules) {
  auto policies = [](std::initializer_list<const char*> oids) {
    // DER of certificatePolicies with bare policy identifiers.
    std::vector<uint8_t> body;
    for (const char* o : oids) {
      const std::vector<uint8_t> oid = ASN1EncodeOID(o);
      std::vector<uint8_t> info = {0x06, uint8_t(oid.size())};
      info.insert(info.end(), oid.begin(), oid.end());
      body.push_back(0x30);
      body.push_back(uint8_t(info.size()));
      body.insert(body.end(), info.begin(), info.end());
    }
    std::vector<uint8_t> value = {0x30, uint8_t(body.size())};
    value.insert(value.end(), body.begin(), body.end());
    auto e = CreateExtension("2.5.29.32", true, value);
    return std::unique_ptr<TScCertPoliciesExtension>(static_cast<TScCertPoliciesExtension*>(e.release()));
  };
  auto a = policies({"1.2.3.4"});
  auto ab = policies({"1.2.3.4", "1.2.3.5"});
  auto any = policies({"2.5.29.32.0"});
  auto none = policies({});
  EXPECT_TRUE(CheckPolicies(a.get(), ab.get()));
  EXPECT_FALSE(CheckPolicies(ab.get(), a.get()));
  EXPECT_TRUE(CheckPolicies(ab.get(), any.get()));
  EXPECT_TRUE(CheckPolicies(none.get(), a.get()));
  EXPECT_FALSE(CheckPolicies(a.get(), nullptr));
  EXPECT_FALSE(CheckPolicies(nullptr, a.get()));
}

// A certificate whose issuer certificate carries a key this program cannot
// read (or of another kind than the signature) is reported, not raised.
TEST(ScChain, UnusableIssuerKeyIsAnInvalidSignature) {
  Fixtures f;
  // The RSA leaf's signature checked with the EC intermediate's key.
  TScCertificateStatusSet status;
  f.Get("leaf_rsa_pss")->Verify(TScObtainCRLEvent(), f.Get("inter"), status);
  EXPECT_TRUE(status.Contains(CS::csInvalidSignature));
  EXPECT_TRUE(status.Contains(CS::csIssuerNotEqualSubject));
  // The EC leaf's signature checked with the RSA intermediate's key.
  status.Clear();
  f.Get("leaf")->Verify(TScObtainCRLEvent(), f.Get("inter_rsa"), status);
  EXPECT_TRUE(status.Contains(CS::csInvalidSignature));
}

}  // namespace
}  // namespace lorimand
