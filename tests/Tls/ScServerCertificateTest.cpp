// Server-certificate processing: key policy, host names, usages, chain order and anchors.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "Crypto/ScBase64.h"
#include "Crypto/ScCryptoAPIStorage.h"
#include "Crypto/ScStorage.h"
#include "Tls/ScSSLExtensions.h"
#include "HandshakeTestUtil.h"
#include "HostNameCases.h"
#include "Tls/ScServerCertificate.h"

using namespace lorimand;
using namespace lorimand::hstest;

// The host-name rule's shared table (the monitoring core's tests run the same rows).
TEST(ServerCertificate, MatchHostName) {
  for (const auto& c : hostnames::PatternCases) {
    SCOPED_TRACE(std::string(c.host) + " ~ " + c.pattern);
    EXPECT_EQ(TScTLSCertificateChain::MatchHostName(c.host, c.pattern), c.match);
  }
}

TEST(ServerCertificate, ParseIPAddress) {
  for (const auto& c : hostnames::AddressCases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> b;
    EXPECT_EQ(TScTLSCertificateChain::ParseIPAddress(c.text, b), !c.bytes.empty());
    if (!c.bytes.empty()) {
      EXPECT_EQ(b, c.bytes);
    }
  }
}

TEST(ServerCertificate, LeafNameAndUsageChecks) {
  struct Case {
    const char* cert;
    const char* host;
    bool mismatch;
    bool usage;
  } cases[] = {
      // The star name matches; the common name (www.example.test) is never consulted.
      {"leaf_rsa", "api.example.test", false, false},
      {"leaf_rsa", "www.example.test", false, false},
      {"leaf_rsa", "other.example.org", false, false},
      {"leaf_rsa", "example.test", true, false},
      // Neither a DNS alternative name nor a common name: a mismatch, not a failure.
      {"noname", "www.example.test", true, false},
      {"noname", "", false, false},
      // An IP-literal host matches the iPAddress names only.
      {"ip", "127.0.0.1", false, false},
      {"ip", "::1", false, false},
      {"ip", "127.0.0.2", true, false},
      // No DNS alternative name: a DNS host falls back to the common name.
      {"ip", "not-an-address.test", false, false},
      {"ip", "other.test", true, false},
      // Only an IP alternative name: the common name stands for DNS hosts.
      {"iponly_cn", "cn.example.test", false, false},
      {"iponly_cn", "10.0.0.1", false, false},
      // Leading zeros make no address (and then no DNS name matches either).
      {"iponly_cn", "010.0.0.1", true, false},
      // Names with "?" or "[" are outside the host-name alphabet and passed over; a
      // partial-label "w*" is refused.
      {"literal", "www.example.test", true, false},
      {"literal", "w?w.example.test", true, false},
      {"literal", "a.example.test", true, false},
      // Extended key usage for clients only: not critical, no flag; critical, flagged.
      {"eku_client", "www.example.test", false, false},
      {"eku_client_crit", "www.example.test", false, true},
      // Key usage without digital signature.
      {"ku_nosig", "www.example.test", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " " + c.host);
    auto cert = LoadCert(c.cert);
    const auto r = TScTLSCertificateChain::CheckLeaf(*cert, c.host);
    EXPECT_EQ(r.NameMismatch, c.mismatch);
    EXPECT_EQ(r.InvalidKeyUsage, c.usage);
  }
}

TEST(ServerCertificate, KeyPolicy) {
  struct Case {
    const char* cert;
    int code;
    int alert;
  } cases[] = {
      {"leaf_rsa", 0, haNone},
      {"leaf_ec", 0, haNone},
      {"rsa1016", seErrorPublicKeyLength, haInsufficientSecurity},
      {"dsa", seInvalidPublicKeyAlgorithm, haHandshakeFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    auto cert = LoadCert(c.cert);
    const auto f = FailureOf([&] { TScTLSCertificateChain::CheckKeyPolicy(*cert); });
    EXPECT_EQ(f.Code, c.code);
    EXPECT_EQ(f.Alert, c.alert);
  }
}

namespace {

std::shared_ptr<TScStorage> StoreOf(std::initializer_list<const char*> names) {
  auto s = std::make_shared<TScMemoryStorage>();
  for (const char* n : names) s->AddCertificate(n, *LoadCert(n));
  return s;
}

std::vector<std::string> Subjects(const std::vector<TScCertificate*>& chain) {
  std::vector<std::string> out;
  for (auto* c : chain) out.push_back(c->GetSubject());
  return out;
}

// Restores the default stores when a test ends.
struct StoresGuard {
  ~StoresGuard() { TScTLSCertificateChain::SetTrustStores(nullptr, nullptr); }
};

}  // namespace

TEST(ServerCertificate, ChainOrderAndAnchors) {
  StoresGuard guard;
  auto leaf = LoadCert("leaf_rsa");
  auto inter = LoadCert("inter");
  auto root = LoadCert("root");
  // Sent out of order: leaf, root, intermediate. The chain is leaf, intermediate; the
  // list is reordered; the root the server sent is not taken.
  std::vector<TScCertificate*> list = {leaf.get(), root.get(), inter.get()};
  auto chain = TScTLSCertificateChain::BuildChain(list, true);
  EXPECT_EQ(Subjects(chain), (std::vector<std::string>{"www.example.test", "Lorimand HS Intermediate"}));
  EXPECT_EQ(list[1], inter.get());
  EXPECT_EQ(list[2], root.get());
  // The anchor comes from the "Root" store when it is there.
  TScTLSCertificateChain::SetTrustStores(StoreOf({"root"}), StoreOf({}));
  auto anchors = TScTLSCertificateChain::AddTrustAnchors(chain, nullptr);
  ASSERT_EQ(anchors.size(), 1u);
  EXPECT_EQ(anchors[0].get(), chain.back());
  EXPECT_NE(chain.back(), root.get());  // the store's own copy
  // Without it nothing is added. The anchor taken before outlives the store it came
  // from, which is freed here.
  TScTLSCertificateChain::SetTrustStores(StoreOf({"dst"}), StoreOf({}));
  EXPECT_EQ(Subjects(chain), (std::vector<std::string>{"www.example.test", "Lorimand HS Intermediate",
                                                       "Lorimand HS Root"}));
  chain = TScTLSCertificateChain::BuildChain(list, true);
  EXPECT_TRUE(TScTLSCertificateChain::AddTrustAnchors(chain, nullptr).empty());
  EXPECT_EQ(chain.size(), 2u);
}

TEST(ServerCertificate, IntermediateFromTheCAStore) {
  StoresGuard guard;
  TScTLSCertificateChain::SetTrustStores(StoreOf({"root"}), StoreOf({"inter"}));
  auto leaf = LoadCert("leaf_ec");
  std::vector<TScCertificate*> list = {leaf.get()};
  auto chain = TScTLSCertificateChain::BuildChain(list, true);
  auto anchors = TScTLSCertificateChain::AddTrustAnchors(chain, nullptr);
  EXPECT_EQ(anchors.size(), 2u);
  EXPECT_EQ(Subjects(chain), (std::vector<std::string>{"ec.example.test", "Lorimand HS Intermediate",
                                                       "Lorimand HS Root"}));
  // The caller's storage is asked only when the stores found nothing.
  TScTLSCertificateChain::SetTrustStores(StoreOf({}), StoreOf({}));
  auto extra = StoreOf({"inter"});
  chain = TScTLSCertificateChain::BuildChain(list, true);
  anchors = TScTLSCertificateChain::AddTrustAnchors(chain, extra.get());
  EXPECT_EQ(Subjects(chain), (std::vector<std::string>{"ec.example.test", "Lorimand HS Intermediate"}));
}

#ifndef _WIN32
// A root added to the system's "Root" store after a check is found by the next one,
// without a restart (the store is looked at again; here at every check).
TEST(ServerCertificate, ARootAddedToTheSystemStoreIsFound) {
  StoresGuard guard;
  const std::string path = testing::TempDir() + "anchors-bundle.pem";
  auto write = [&](std::initializer_list<const char*> names) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const char* n : names) {
      const std::string b64 = TBase64::EncodeToString(LoadCert(n)->GetRawData());
      out << "-----BEGIN CERTIFICATE-----\n";
      for (size_t p = 0; p < b64.size(); p += 64) out << b64.substr(p, 64) << "\n";
      out << "-----END CERTIFICATE-----\n";
    }
  };
  write({"dst"});
  auto roots = std::make_shared<TScCryptoAPIStorage>();
  roots->SetCertStoreName("Root");
  roots->SetReadOnly(true);
  roots->SetPemBundlePath(path);
  roots->SetChangeCheckInterval(0);
  TScTLSCertificateChain::SetTrustStores(roots, StoreOf({}));
  auto leaf = LoadCert("leaf_rsa");
  auto inter = LoadCert("inter");
  std::vector<TScCertificate*> list = {leaf.get(), inter.get()};
  auto chain = TScTLSCertificateChain::BuildChain(list, true);
  EXPECT_TRUE(TScTLSCertificateChain::AddTrustAnchors(chain, nullptr).empty());
  write({"dst", "root"});
  chain = TScTLSCertificateChain::BuildChain(list, true);
  EXPECT_EQ(TScTLSCertificateChain::AddTrustAnchors(chain, nullptr).size(), 1u);
  EXPECT_EQ(Subjects(chain), (std::vector<std::string>{"www.example.test", "Lorimand HS Intermediate",
                                                       "Lorimand HS Root"}));
  std::remove(path.c_str());
}
#endif

TEST(ServerCertificate, CrossSignedRootIsDropped) {
  StoresGuard guard;
  auto leaf = LoadCert("leaf_r3");
  auto r3 = LoadCert("r3");
  auto cross = LoadCert("isrg_cross");
  std::vector<TScCertificate*> list = {leaf.get(), r3.get(), cross.get()};
  auto chain = TScTLSCertificateChain::BuildChain(list, true);
  EXPECT_EQ(Subjects(chain), (std::vector<std::string>{"le.example.test", "Lorimand HS R3"}));
  // The anchor is then looked up for the intermediate.
  TScTLSCertificateChain::SetTrustStores(StoreOf({"isrg", "dst"}), StoreOf({}));
  auto anchors = TScTLSCertificateChain::AddTrustAnchors(chain, nullptr);
  EXPECT_EQ(Subjects(chain), (std::vector<std::string>{"le.example.test", "Lorimand HS R3", "ISRG Root X1"}));
  EXPECT_TRUE(chain.back()->GetSelfSigned());
}

TEST(ServerCertificate, SelfIssuedAndEmptyLists) {
  auto self = LoadCert("self");
  std::vector<TScCertificate*> list = {self.get()};
  EXPECT_EQ(TScTLSCertificateChain::BuildChain(list, true).size(), 1u);
  std::vector<TScCertificate*> none;
  EXPECT_EQ(FailureOf([&] { TScTLSCertificateChain::BuildChain(none, true); }).Code, seCertificateNotExists);
  // Without ordering by issuer every certificate is taken as received.
  auto leaf = LoadCert("leaf_rsa");
  auto root = LoadCert("root");
  std::vector<TScCertificate*> two = {leaf.get(), root.get()};
  EXPECT_EQ(TScTLSCertificateChain::BuildChain(two, false).size(), 2u);
}

namespace {

struct TVerifyResult {
  uint16_t Status = 0;
  std::vector<std::string> EventChain;
  int Events = 0;
};

TVerifyResult VerifyList(std::vector<TScCertificate*> list, TScSecurityOptions options) {
  TVerifyResult r;
  options.BuildChainByIssuer = true;
  options.OnServerCertificateValidation = [&r](void* sender, TScCertificate* leaf,
                                               const std::vector<TScCertificate*>& chain, uint16_t& errors) {
    EXPECT_EQ(sender, nullptr);
    EXPECT_EQ(leaf, chain.front());
    r.EventChain = Subjects(chain);
    ++r.Events;
    (void)errors;
  };
  r.Status = TScTLSCertificateChain::Verify(list, options);
  return r;
}

uint16_t Bits(std::initializer_list<TScCertificateStatus> s) { return TScCertificateStatusSet(s).Bits(); }

}  // namespace

TEST(ServerCertificate, VerifyChainCases) {
  using CS = TScCertificateStatus;
  StoresGuard guard;
  auto leaf = LoadCert("leaf_rsa");
  auto inter = LoadCert("inter");
  auto root = LoadCert("root");
  TScSecurityOptions options;
  options.HostName = "www.example.test";

  // Out of order, anchor in "Root": valid; the event gets leaf, intermediate, anchor.
  TScTLSCertificateChain::SetTrustStores(StoreOf({"root"}), StoreOf({}));
  auto r = VerifyList({leaf.get(), root.get(), inter.get()}, options);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Events, 1);
  EXPECT_EQ(r.EventChain, (std::vector<std::string>{"www.example.test", "Lorimand HS Intermediate",
                                                    "Lorimand HS Root"}));
  // Without the anchor: untrusted (the root the server sent is not taken).
  TScTLSCertificateChain::SetTrustStores(StoreOf({}), StoreOf({}));
  r = VerifyList({leaf.get(), root.get(), inter.get()}, options);
  EXPECT_EQ(r.Status, Bits({CS::csUntrustedRoot}));
  // The leaf alone with its intermediate in the "CA" store.
  TScTLSCertificateChain::SetTrustStores(StoreOf({"root"}), StoreOf({"inter"}));
  r = VerifyList({leaf.get()}, options);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.EventChain.size(), 3u);
  // A name the certificate does not hold.
  options.HostName = "example.test";
  EXPECT_EQ(VerifyList({leaf.get(), inter.get()}, options).Status, Bits({CS::csInvalidSubjectName}));
  // The caller's CA certificate instead of the stores.
  options.HostName = "www.example.test";
  TScTLSCertificateChain::SetTrustStores(StoreOf({}), StoreOf({}));
  options.CACertificate = root.get();
  r = VerifyList({leaf.get(), inter.get()}, options);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.EventChain.size(), 2u);  // the CA certificate is taken off again
}

TEST(ServerCertificate, VerifyCrossSignedAndSelfSigned) {
  using CS = TScCertificateStatus;
  StoresGuard guard;
  TScTLSCertificateChain::SetTrustStores(StoreOf({"isrg", "dst"}), StoreOf({}));
  auto leaf = LoadCert("leaf_r3");
  auto r3 = LoadCert("r3");
  auto cross = LoadCert("isrg_cross");
  TScSecurityOptions options;
  options.HostName = "le.example.test";
  auto r = VerifyList({leaf.get(), r3.get(), cross.get()}, options);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.EventChain, (std::vector<std::string>{"le.example.test", "Lorimand HS R3", "ISRG Root X1"}));

  auto self = LoadCert("self");
  options.HostName = "self.example.test";
  EXPECT_EQ(VerifyList({self.get()}, options).Status, Bits({CS::csOtherError, CS::csUntrustedRoot}));
  options.TrustSelfSignedCertificate = true;
  EXPECT_EQ(VerifyList({self.get()}, options).Status, 0);
  options.HostName = "other.example.test";
  EXPECT_EQ(VerifyList({self.get()}, options).Status, Bits({CS::csInvalidSubjectName}));
}

TEST(ServerCertificate, FirstFailureAndIgnoreMasks) {
  using CS = TScCertificateStatus;
  TScSecurityOptions options;
  struct Case {
    uint16_t status;
    bool validity, constraints, insecurity;
    int code;
  } cases[] = {
      {0, false, false, false, seSuccess},
      {Bits({CS::csUntrustedRoot, CS::csExpired}), false, false, false, seCertNotTrusted},
      {Bits({CS::csExpired, CS::csInvalidSubjectName}), true, false, false, seInvalidSubjectName},
      {Bits({CS::csExpired, CS::csOtherError}), true, false, false, seSuccess},
      {Bits({CS::csInvalidKeyUsage, CS::csInvalidBasicConstraints}), false, true, false, seSuccess},
      {Bits({CS::csInvalidKeyUsage}), false, false, false, seCertKeyUsageNotValid},
      {Bits({CS::csInsecureSignature}), false, false, true, seSuccess},
      {Bits({CS::csInsecureSignature, CS::csInvalidSignature}), false, false, true, seCertSignatureNotValid},
  };
  for (const auto& c : cases) {
    options.IgnoreServerCertificateValidity = c.validity;
    options.IgnoreServerCertificateConstraints = c.constraints;
    options.IgnoreServerCertificateInsecurity = c.insecurity;
    EXPECT_EQ(TScTLSCertificateChain::FirstFailure(c.status, options), c.code) << c.status;
  }
}

namespace {

// chain20.bin: 20 small certificates, each with a 3-byte length; certificate i has
// subject "hostile%08d" % i and issuer "hostile%08d" % (i + 1) (signatures do not verify).
std::vector<std::unique_ptr<TScCertificate>> LoadChain20() {
  const std::vector<uint8_t> bytes = ReadFile("chain20.bin");
  std::vector<std::unique_ptr<TScCertificate>> out;
  for (size_t p = 0; p + 3 <= bytes.size();) {
    const size_t n = static_cast<size_t>(bytes[p] << 16 | bytes[p + 1] << 8 | bytes[p + 2]);
    auto c = std::make_unique<TScCertificate>();
    c->SetRawData(std::vector<uint8_t>(bytes.begin() + static_cast<long>(p + 3),
                                       bytes.begin() + static_cast<long>(p + 3 + n)));
    out.push_back(std::move(c));
    p += 3 + n;
  }
  return out;
}

std::string Cn(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "hostile%08d", i);
  return name;
}

}  // namespace

TEST(ServerCertificate, ChainByIssuerInAnyOrderUpToTheDepthLimit) {
  const auto certs = LoadChain20();
  ASSERT_EQ(certs.size(), 20u);
  // The leaf and n - 1 issuers, the issuers sent in reverse order with strangers between.
  auto reversed = [&](size_t n) {
    std::vector<TScCertificate*> list = {certs[0].get()};
    for (size_t i = n - 1; i >= 1; --i) {
      list.push_back(certs[i].get());
      if (i == n / 2) list.push_back(certs[19].get());  // not in the chain
    }
    return list;
  };
  auto list = reversed(16);
  const auto chain = TScTLSCertificateChain::BuildChain(list, true);
  ASSERT_EQ(chain.size(), 16u);
  for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(chain[i]->GetSubjectName().GetValue("2.5.4.3"), Cn(static_cast<int>(i)));
  // The list holds the chain in order, then what was left.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(list[i], chain[i]);
  EXPECT_EQ(list.back(), certs[19].get());
  // One more link is refused, whatever the order, and so is a long list taken as sent.
  for (bool byIssuer : {true, false}) {
    SCOPED_TRACE(byIssuer);
    auto longer = reversed(17);
    const auto f = FailureOf([&] { TScTLSCertificateChain::BuildChain(longer, byIssuer); });
    EXPECT_EQ(f.Code, seCertificateNotValid);
    EXPECT_EQ(f.Alert, haBadCertificate);
  }
}

TEST(ServerCertificate, SubjectIndexAgreesWithNameEquality) {
  // SEQUENCE { SET { CN=a, O=b } } and the same with the SET's attributes swapped;
  // SEQUENCE { SET { CN=a, CN=a } } repeats a type within one RDN.
  const std::vector<uint8_t> cnA = {0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x01, 'a'};
  const std::vector<uint8_t> oB = {0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x0A, 0x0C, 0x01, 'b'};
  auto name = [](const std::vector<std::vector<uint8_t>>& attributes) {
    std::vector<uint8_t> set;
    for (const auto& a : attributes) set.insert(set.end(), a.begin(), a.end());
    std::vector<uint8_t> der = {0x30, static_cast<uint8_t>(set.size() + 2), 0x31, static_cast<uint8_t>(set.size())};
    der.insert(der.end(), set.begin(), set.end());
    auto n = std::make_unique<TScDistinguishedName>();
    n->Decode(der, 0, static_cast<int32_t>(der.size()));
    return n;
  };
  const auto ab = name({cnA, oB}), ba = name({oB, cnA}), aa = name({cnA, cnA}), a = name({cnA});
  ASSERT_EQ(ab->Count(), 1);
  ASSERT_TRUE(ab->Equals(ba.get()));
  std::string k1, k2, k3;
  EXPECT_TRUE(TScSubjectIndex::NameKey(*ab, k1));
  EXPECT_TRUE(TScSubjectIndex::NameKey(*ba, k2));
  EXPECT_EQ(k1, k2);
  EXPECT_TRUE(TScSubjectIndex::NameKey(*a, k3));
  EXPECT_NE(k1, k3);
  EXPECT_FALSE(TScSubjectIndex::NameKey(*aa, k3));

  // Found by key, and by comparison for the subject without one.
  const auto certs = LoadChain20();
  TScSubjectIndex index;
  for (size_t i = 0; i < certs.size(); ++i) index.Add(*certs[i], i);
  index.Add(*certs[7], 42);
  EXPECT_EQ(index.Find(certs[3]->GetIssuerName()), (std::vector<size_t>{4}));
  EXPECT_EQ(index.Find(certs[6]->GetIssuerName()), (std::vector<size_t>{7, 42}));
  EXPECT_TRUE(index.Find(certs[19]->GetIssuerName()).empty());
}
