// Revocation lists made with `openssl ca -gencrl` (scripts/gen/crl_fixtures.sh):
// reading DER and PEM, revoked serials and reasons, issuer, key usage and
// signature checks, distribution-point and delta scope, the checks of a chain
// through the CRL callback, retrieval, and damaged lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/ScBridge.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"
#include "CryptoTestUtil.h"

namespace lorimand {
namespace {

using CS = TScCertificateStatus;

const char* const BaseURL = "http://crl.example/ca.crl";
const char* const DeltaURL = "http://crl.example/delta.crl";

std::vector<uint8_t> ReadCRLFile(const std::string& file) {
  const std::string path = std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/crl/" + file;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Fixtures {
 public:
  TScCertificate* Cert(const std::string& name) {
    auto& c = FCerts[name];
    if (!c) {
      c = std::make_unique<TScCertificate>();
      c->SetRawData(ReadCRLFile(name + ".der"));
    }
    return c.get();
  }
  TScCRL* CRL(const std::string& name) {
    auto& c = FCRLs[name];
    if (!c) {
      c = std::make_unique<TScCRL>();
      c->SetRawData(ReadCRLFile(name + ".der"));
    }
    return c.get();
  }

 private:
  std::map<std::string, std::unique_ptr<TScCertificate>> FCerts;
  std::map<std::string, std::unique_ptr<TScCRL>> FCRLs;
};

// A CRL source keyed by URL: what the first request and an update get.
struct Source {
  std::map<std::string, TScCRL*> First;
  std::map<std::string, TScCRL*> Update;
  bool Throw = false;
  int Calls = 0;

  TScObtainCRLEvent Event() {
    return [this](const TScCertificate&, const TScGeneralNames& names, bool update, TScCRL*& crl) {
      ++Calls;
      if (Throw) throw std::runtime_error("no network");
      crl = nullptr;
      const std::string url = names.Count() > 0 ? names.GetItem(0)->GetValue() : std::string();
      auto& m = update ? Update : First;
      auto it = m.find(url);
      if (it != m.end()) crl = it->second;
    };
  }
};

TEST(ScCRL, ReadsDERAndPEMAlike) {
  TScCRL der, pem;
  der.SetRawData(ReadCRLFile("base.der"));
  std::stringstream in(std::string("junk before\n") + [] {
    const auto b = ReadCRLFile("base.pem");
    return std::string(b.begin(), b.end());
  }() + "after");
  pem.LoadFromStream(in);
  EXPECT_TRUE(der.Equals(&pem));
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest, "\nafter");

  std::stringstream out;
  der.SaveToStream(out, cePEM);
  TScCRL again;
  again.LoadFromStream(out);
  EXPECT_TRUE(again.Equals(&der));
  std::stringstream raw;
  der.SaveToStream(raw, ceDER);
  EXPECT_EQ(raw.str(), std::string(der.GetRawData().begin(), der.GetRawData().end()));

  EXPECT_EQ(der.GetIssuerName().GetValue("CN"), "CRL Test CA");
  EXPECT_GT(der.GetNextUpdate(), der.GetThisUpdate());
  EXPECT_EQ(der.GetSignatureAlgorithm().GetHashAlgorithm(), htSHA2_256);
  ASSERT_NE(der.GetExtensions().FindByClass<TScCRLNumberExtension>(), nullptr);
}

TEST(ScCRL, EveryFixtureReads) {
  for (const char* name : {"base", "base_empty", "delta", "delta_idp", "ca_only", "outdated", "nosign"}) {
    SCOPED_TRACE(name);
    TScCRL c;
    EXPECT_NO_THROW(c.SetRawData(ReadCRLFile(std::string(name) + ".der")));
    EXPECT_NO_THROW(c.GetExtensions());
  }
}

TEST(ScCRL, RevokedSerialsAndReasons) {
  Fixtures f;
  TScCRLReason reason = crKeyCompromise;
  EXPECT_FALSE(f.CRL("base")->IsRevoked(f.Cert("good"), reason));
  EXPECT_EQ(reason, crUnspecified);
  EXPECT_TRUE(f.CRL("base")->IsRevoked(f.Cert("revoked"), reason));
  EXPECT_EQ(reason, crKeyCompromise);
  EXPECT_TRUE(f.CRL("base")->IsRevoked(f.Cert("hold"), reason));
  EXPECT_EQ(reason, crCertificateHold);
  EXPECT_TRUE(f.CRL("delta")->IsRevoked(f.Cert("hold"), reason));
  EXPECT_EQ(reason, crRemoveFromCRL);
  EXPECT_FALSE(f.CRL("base_empty")->IsRevoked(f.Cert("revoked"), reason));
  EXPECT_FALSE(f.CRL("base_empty")->IsRevoked(f.Cert("revoked"), reason));  // second look-up, cached list

  const auto entries = f.CRL("base")->GetRevokedCertificates();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].SerialNumber, f.Cert("revoked")->GetSerialNumber());
  EXPECT_EQ(entries[0].SerialNumber, "1001");
  EXPECT_GT(entries[0].RevocationDate, 0);
  EXPECT_TRUE(f.CRL("base_empty")->GetRevokedCertificates().empty());
  EXPECT_THROW(f.CRL("base")->IsRevoked(nullptr, reason), EScError);
}

// RFC 5280 5.3.1: reasonCode 7 is unused and codes above 10 are not defined; an entry
// that carries one is still revoked, for an unspecified reason, and the other entries of
// the list still read. base.der's entry 1001 carries keyCompromise (1), whose value byte
// is changed here.
TEST(ScCRL, UndefinedReasonCodesReadAsUnspecified) {
  Fixtures f;
  const std::vector<uint8_t> base = ReadCRLFile("base.der");
  // Extension { 2.5.29.21, OCTET STRING { ENUMERATED 1 } }
  const std::vector<uint8_t> reason = {0x06, 0x03, 0x55, 0x1D, 0x15, 0x04, 0x03, 0x0A, 0x01, 0x01};
  const auto at = std::search(base.begin(), base.end(), reason.begin(), reason.end());
  ASSERT_NE(at, base.end());
  const size_t value = static_cast<size_t>(at - base.begin()) + reason.size() - 1;
  const struct {
    uint8_t Code;
    TScCRLReason Reason;
  } cases[] = {{0, crUnspecified},     {1, crKeyCompromise},      {6, crCertificateHold},
               {7, crUnspecified},     {8, crRemoveFromCRL},      {9, crPrivilegeWithdrawn},
               {10, crAACompromise},   {11, crUnspecified},       {0x7F, crUnspecified},
               {0x80, crUnspecified},  {0xFF, crUnspecified}};
  for (const auto& c : cases) {
    SCOPED_TRACE("reasonCode " + std::to_string(c.Code));
    std::vector<uint8_t> d = base;
    d[value] = c.Code;
    TScCRL crl;
    ASSERT_NO_THROW(crl.SetRawData(d));
    TScCRLReason r = crKeyCompromise;
    ASSERT_NO_THROW(EXPECT_TRUE(crl.IsRevoked(f.Cert("revoked"), r)));
    EXPECT_EQ(r, c.Reason);
    ASSERT_NO_THROW(EXPECT_TRUE(crl.IsRevoked(f.Cert("hold"), r)));
    EXPECT_EQ(r, crCertificateHold);
    std::vector<TScRevokedCertificate> entries;
    ASSERT_NO_THROW(entries = crl.GetRevokedCertificates());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Reason, c.Reason);
    const auto* ext = entries[0].GetExtensions().FindByClass<TScCRLReasonCodeExtension>();
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->Reason(), c.Reason);
  }
}

// The entries' extensions as `openssl crl -text` lists them for base.der: 1001 with
// reason Key Compromise, 1002 with Certificate Hold and the hold instruction
// "reject" (2.5.29.23 holding OID 1.2.840.10040.2.3). Decoded on first use, and
// copied by the copy constructor, Clone and Assign.
TEST(ScCRL, RevokedEntriesAndTheirExtensions) {
  Fixtures f;
  const auto entries = f.CRL("base")->GetRevokedCertificates();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].SerialNumber, "1002");
  EXPECT_EQ(entries[1].Reason, crCertificateHold);
  const TScExtensions& first = entries[0].GetExtensions();
  ASSERT_EQ(first.Count(), 1);
  const auto* reason = first.FindByClass<TScCRLReasonCodeExtension>();
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->OId().GetValue(), "2.5.29.21");
  EXPECT_FALSE(reason->Critical());
  EXPECT_EQ(reason->Reason(), crKeyCompromise);
  const TScExtensions& second = entries[1].GetExtensions();
  ASSERT_EQ(second.Count(), 2);
  EXPECT_EQ(second.FindByClass<TScCRLReasonCodeExtension>()->Reason(), crCertificateHold);
  EXPECT_EQ(second.GetExtension(1)->OId().GetValue(), "2.5.29.23");
  EXPECT_EQ(second.GetExtension(1)->Value(),
            (std::vector<uint8_t>{0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x02, 0x03}));
  EXPECT_EQ(&entries[1].GetExtensions(), &second) << "decoded once";

  // Copies, of a decoded entry and of one not decoded yet.
  const TScRevokedCertificate fresh = f.CRL("base")->GetRevokedCertificates()[1];
  for (const TScRevokedCertificate* source : {&entries[1], &fresh}) {
    const std::unique_ptr<TScPersistent> clone = source->Clone();
    const auto* copy = dynamic_cast<const TScRevokedCertificate*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->SerialNumber, "1002");
    EXPECT_EQ(copy->RevocationDate, entries[1].RevocationDate);
    EXPECT_EQ(copy->Reason, crCertificateHold);
    ASSERT_EQ(copy->GetExtensions().Count(), 2);
    EXPECT_NE(&copy->GetExtensions(), &second) << "the copy owns its extensions";
    EXPECT_EQ(copy->GetExtensions().GetExtension(1)->Value(), second.GetExtension(1)->Value());

    TScRevokedCertificate assigned("77", 1.5, crSuperseded, {});
    ASSERT_EQ(assigned.GetExtensions().Count(), 0);
    assigned.Assign(source);
    EXPECT_EQ(assigned.SerialNumber, "1002");
    EXPECT_EQ(assigned.RevocationDate, entries[1].RevocationDate);
    EXPECT_EQ(assigned.Reason, crCertificateHold);
    EXPECT_EQ(assigned.GetExtensions().Count(), 2);
  }
  // Only another entry can be assigned.
  TScRevokedCertificate target;
  try {
    target.Assign(&f.CRL("base")->GetIssuerName());
    FAIL() << "no exception";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seAssignError);
    EXPECT_STREQ(e.what(), "Cannot assign a TScDistinguishedName to a TScRevokedCertificate");
  }
  try {
    target.Assign(nullptr);
    FAIL() << "no exception";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seAssignError);
  }
  target.Assign(&target);
  EXPECT_EQ(target.GetExtensions().Count(), 0);
}

TEST(ScCRL, EntryExtensionsThatDoNotDecodeRaiseOnFirstUse) {
  struct Case {
    const char* Label;
    std::vector<uint8_t> Der;
    TScErrorCode Code;
  } cases[] = {
      {"no SEQUENCE", {0x04, 0x01, 0x00}, seWrongDataFormat},
      {"an extension without its value", {0x30, 0x07, 0x30, 0x05, 0x06, 0x03, 0x55, 0x1D, 0x15}, seWrongDataFormat},
      {"a length past the end", {0x30, 0x10, 0x30, 0x05}, seWrongDataFormat},
      {"bytes after the list", {0x30, 0x00, 0x00}, seWrongDataFormat},
      // A reason code whose value is no ENUMERATED.
      {"a reason that does not decode",
       {0x30, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x1D, 0x15, 0x04, 0x02, 0x05, 0x00},
       seWrongExtensionData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const TScRevokedCertificate entry("01", 0, crUnspecified, c.Der);  // nothing decoded yet
    const TScRevokedCertificate copy(entry);
    for (const TScRevokedCertificate* e : {&entry, &copy}) {
      try {
        e->GetExtensions();
        ADD_FAILURE() << "no exception";
      } catch (const EScError& err) {
        EXPECT_EQ(err.ErrorCode(), c.Code);
      }
    }
  }
  // The bytes of a reason code alone decode.
  const TScRevokedCertificate good("01", 0, crUnspecified,
                                   std::vector<uint8_t>{0x30, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x55, 0x1D, 0x15, 0x04,
                                                        0x03, 0x0A, 0x01, 0x04});
  ASSERT_EQ(good.GetExtensions().Count(), 1);
  EXPECT_EQ(good.GetExtensions().FindByClass<TScCRLReasonCodeExtension>()->Reason(), crSuperseded);
}

// Threads that ask one entry for its extensions at once get the one list.
TEST(ScCRL, EntryExtensionsAreBuiltOnceForConcurrentReaders) {
  Fixtures f;
  const TScRevokedCertificate entry = f.CRL("base")->GetRevokedCertificates()[1];
  std::vector<const TScExtensions*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &entry.GetExtensions(); });
  for (auto& t : threads) t.join();
  for (const TScExtensions* e : seen) EXPECT_EQ(e, seen[0]);
  EXPECT_EQ(seen[0]->Count(), 2);
}

TEST(ScCRL, IssuerKeyUsageAndSignature) {
  Fixtures f;
  struct Case {
    const char* Label;
    const char* List;
    const char* Issuer;
    TScCertificateStatusSet Expected;
  } cases[] = {
      {"own CA", "base", "ca", {}},
      {"delta of own CA", "delta", "ca", {}},
      {"signer without cRLSign", "nosign", "nosign_ca", {CS::csInvalidKeyUsage}},
      {"other CA", "base", "nosign_ca",
       {CS::csIssuerNotEqualSubject, CS::csInvalidKeyUsage, CS::csInvalidSignature}},
      {"a leaf as issuer", "base", "good",
       {CS::csIssuerNotEqualSubject, CS::csInvalidKeyUsage, CS::csInvalidSignature}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TScCertificateStatusSet status;
    f.CRL(c.List)->Verify(f.Cert(c.Issuer), status);
    EXPECT_EQ(CertificateStatusSetToString(status), CertificateStatusSetToString(c.Expected));
  }
  EXPECT_TRUE(f.CRL("nosign")->VerifySignature(f.Cert("nosign_ca")));
  EXPECT_FALSE(f.CRL("base")->VerifySignature(f.Cert("nosign_ca")));
  // The signature's BIT STRING claiming unused bits: the same signature octets, but
  // not the list's signature (`openssl crl -CAfile` refuses it too: "invalid bit
  // string bits left").
  std::vector<uint8_t> bits = ReadCRLFile("base.der");
  // The list ends in the BIT STRING 03 48 00 and the 71-byte ECDSA-Sig-Value.
  ASSERT_EQ(bits[bits.size() - 74], 0x03);
  ASSERT_EQ(bits[bits.size() - 73], 0x48);
  ASSERT_EQ(bits[bits.size() - 72], 0x00);
  bits[bits.size() - 72] = 0x01;
  TScCRL unusedBits;
  unusedBits.SetRawData(bits);
  EXPECT_TRUE(f.CRL("base")->VerifySignature(f.Cert("ca")));
  EXPECT_FALSE(unusedBits.VerifySignature(f.Cert("ca")));
  TScCertificateStatusSet status;
  EXPECT_THROW(f.CRL("base")->Verify(nullptr, status), EScError);
}

TEST(ScCRL, DistributionPointAndDeltaScope) {
  Fixtures f;
  auto point = [&](const char* cert) {
    return f.Cert(cert)->GetExtensions().FindByClass<TScCertCRLDistributionPointsExtension>()->Points().GetPoint(0);
  };
  EXPECT_TRUE(f.CRL("base")->MatchesDistributionPoint(f.Cert("good"), point("good")));
  // onlyContainsCACerts: covers the sub-CA, not the end-entity certificate.
  EXPECT_FALSE(f.CRL("ca_only")->MatchesDistributionPoint(f.Cert("good"), point("good")));
  EXPECT_TRUE(f.CRL("ca_only")->MatchesDistributionPoint(f.Cert("subca"), point("subca")));
  // Another issuer's list covers nothing of this CA.
  EXPECT_FALSE(f.CRL("nosign")->MatchesDistributionPoint(f.Cert("good"), point("good")));
  EXPECT_THROW(f.CRL("base")->MatchesDistributionPoint(f.Cert("good"), nullptr), EScError);

  EXPECT_TRUE(f.CRL("base")->HasSameScope(f.CRL("delta")));
  EXPECT_FALSE(f.CRL("base")->HasSameScope(f.CRL("delta_idp")));
  EXPECT_FALSE(f.CRL("base")->HasSameScope(f.CRL("nosign")));
  EXPECT_FALSE(f.CRL("ca_only")->HasSameScope(f.CRL("delta")));
  EXPECT_THROW(f.CRL("base")->HasSameScope(nullptr), EScError);
}

struct ChainCase {
  const char* Label;
  std::vector<std::string> Chain;
  std::string BaseFirst, BaseUpdate, DeltaFirst;
  TScCertificateStatusSet Expected;
};

TEST(ScCRL, ChainChecksThroughTheCallback) {
  const std::vector<ChainCase> cases = {
      {"not revoked", {"good", "ca"}, "base", "", "delta", {}},
      {"revoked", {"revoked", "ca"}, "base", "", "delta", {CS::csCertificateIsRevoked}},
      {"revoked, no delta", {"revoked", "ca"}, "base", "", "", {CS::csCertificateIsRevoked}},
      {"on hold in the base", {"hold", "ca"}, "base", "", "", {CS::csCertificateIsRevoked}},
      {"hold taken off by the delta", {"hold", "ca"}, "base", "", "delta", {}},
      {"delta of another scope", {"good", "ca"}, "base", "", "delta_idp", {CS::csCRLIsNotValid}},
      // RFC 5280 5.2.4: a delta list served where the complete one belongs vouches for nothing.
      {"a delta list in the base's place, revoked", {"revoked", "ca"}, "delta", "", "",
       {CS::csCRLIsNotValid, CS::csCertificateIsRevoked}},
      {"a delta list in the base's place, good", {"good", "ca"}, "delta", "", "", {CS::csCRLIsNotValid}},
      {"list before the revocation", {"revoked", "ca"}, "base_empty", "", "", {}},
      {"only CA certificates, end entity", {"good", "ca"}, "ca_only", "", "", {CS::csCRLIsNotValid}},
      {"only CA certificates, sub-CA", {"subca", "ca"}, "ca_only", "", "", {}},
      {"no list", {"good", "ca"}, "", "", "", {CS::csCRLNotFound}},
      {"out of date, fresh on update", {"good", "ca"}, "outdated", "base", "", {}},
      {"out of date, still on update", {"good", "ca"}, "outdated", "outdated", "", {CS::csCRLIsNotValid}},
      {"out of date, none on update", {"good", "ca"}, "outdated", "", "", {CS::csCRLNotFound}},
      {"signer without cRLSign", {"nosign_leaf", "nosign_ca"}, "nosign", "", "", {CS::csInvalidKeyUsage}},
      {"another CA's list", {"good", "ca"}, "nosign", "", "",
       {CS::csCRLIsNotValid, CS::csIssuerNotEqualSubject, CS::csInvalidSignature}},
      // The anchor itself is not looked up, and a certificate without distribution points neither.
      {"anchor alone", {"ca"}, "", "", "", {}},
  };
  Fixtures f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    Source src;
    if (!c.BaseFirst.empty()) src.First[BaseURL] = f.CRL(c.BaseFirst);
    if (!c.BaseUpdate.empty()) src.Update[BaseURL] = f.CRL(c.BaseUpdate);
    if (!c.DeltaFirst.empty()) src.First[DeltaURL] = f.CRL(c.DeltaFirst);
    std::vector<TScCertificate*> chain;
    for (const auto& n : c.Chain) chain.push_back(f.Cert(n));
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(src.Event(), chain, status);
    EXPECT_EQ(CertificateStatusSetToString(status), CertificateStatusSetToString(c.Expected));
  }
}

// A list whose authority key identifier does not decode: the list is reported
// as not valid, the check goes on.
TEST(ScCRL, UndecodableListIsNotValid) {
  Fixtures f;
  std::vector<uint8_t> d = ReadCRLFile("base.der");
  const uint8_t aki[] = {0x30, 0x16, 0x80, 0x14};
  auto at = std::search(d.begin(), d.end(), std::begin(aki), std::end(aki));
  ASSERT_NE(at, d.end());
  *at = 0x04;
  TScCRL broken;
  broken.SetRawData(d);
  EXPECT_THROW(broken.GetExtensions(), EScError);
  Source src;
  src.First[BaseURL] = &broken;
  TScCertificateStatusSet status;
  TScCertificateChain::VerifyChain(src.Event(), {f.Cert("revoked"), f.Cert("ca")}, status);
  EXPECT_EQ(status, TScCertificateStatusSet{CS::csCRLIsNotValid});
}

// Lists that `openssl ca -gencrl` makes at test time with an extension of a private
// arc (1.3.6.1.4.1.55555.1), critical or not: RFC 5280 5.2 says a list with a critical
// extension the program cannot process must not decide a certificate's status, so such
// a base list neither revokes nor clears, and such a delta list takes nothing off; both
// are reported as not valid. A non-critical one is ignored.
class TCriticalExtensionLists {
 public:
  TCriticalExtensionLists() {
    std::mt19937_64 rng(std::random_device{}());
    FDir = std::filesystem::temp_directory_path() / ("lorimand-crltest-" + std::to_string(rng()));
    std::filesystem::create_directories(FDir / "new");
    Write("index.txt", "");
    Write("serial", "1000\n");
    Write("crlnumber", "01\n");
    Write("ca.cnf", "[ ca ]\ndefault_ca = this\n[ this ]\ndir = " + FDir.string() +
                        "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/new\ncertificate = $dir/ca.pem\n"
                        "private_key = $dir/ca.key\nserial = $dir/serial\ncrlnumber = $dir/crlnumber\n"
                        "default_md = sha256\ndefault_days = 9000\ndefault_crl_days = 9000\npolicy = anything\n"
                        "unique_subject = no\n[ anything ]\ncommonName = supplied\n[ req ]\n"
                        "distinguished_name = dn\n[ dn ]\n"
                        "[ ca_ext ]\nbasicConstraints = critical,CA:true\nkeyUsage = critical,keyCertSign,cRLSign\n"
                        "subjectKeyIdentifier = hash\n"
                        "[ leaf_ext ]\nbasicConstraints = critical,CA:false\nauthorityKeyIdentifier = keyid\n"
                        "crlDistributionPoints = URI:" + std::string(BaseURL) + "\nfreshestCRL = URI:" +
                        std::string(DeltaURL) + "\n"
                        "[ plain ]\nauthorityKeyIdentifier = keyid\n"
                        "[ private ]\nauthorityKeyIdentifier = keyid\n1.3.6.1.4.1.55555.1 = DER:05:00\n"
                        "[ private_critical ]\nauthorityKeyIdentifier = keyid\n"
                        "1.3.6.1.4.1.55555.1 = critical,DER:05:00\n"
                        "[ delta_critical ]\nauthorityKeyIdentifier = keyid\n2.5.29.27 = critical,DER:02:01:01\n"
                        "1.3.6.1.4.1.55555.1 = critical,DER:05:00\n");
    const std::string cnf = " -config " + Path("ca.cnf");
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + Path("ca.key") +
        " -out " + Path("ca.pem") + " -days 9000 -subj /CN=Critical-CRL-CA" + cnf + " -extensions ca_ext");
    for (const char* leaf : {"good", "revoked"}) {
      const std::string name = leaf;
      Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + Path(name + ".key") +
          " -out " + Path(name + ".csr") + " -subj /CN=" + name + ".example" + cnf);
      Run("openssl ca -batch" + cnf + " -extensions leaf_ext -in " + Path(name + ".csr") + " -out " +
          Path(name + ".pem") + " -notext");
      Certificates[name] = Load<TScCertificate>("x509", name + ".pem");
    }
    Certificates["ca"] = Load<TScCertificate>("x509", "ca.pem");
    Run("openssl ca -batch" + cnf + " -revoke " + Path("revoked.pem") + " -crl_reason keyCompromise");
    for (const char* list : {"plain", "private", "private_critical", "delta_critical"}) {
      Run("openssl ca -gencrl -batch" + cnf + " -crlexts " + list + " -out " + Path(std::string(list) + ".crl"));
      Lists[list] = Load<TScCRL>("crl", std::string(list) + ".crl");
    }
  }
  ~TCriticalExtensionLists() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  std::map<std::string, std::unique_ptr<TScCertificate>> Certificates;
  std::map<std::string, std::unique_ptr<TScCRL>> Lists;

 private:
  std::string Path(const std::string& name) const { return (FDir / name).string(); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << text;
  }
  static void Run(const std::string& command) { testutil::RunCommand(command + " 2>&1", {}); }
  template <class T>
  std::unique_ptr<T> Load(const char* kind, const std::string& pem) const {
    const std::vector<uint8_t> der =
        testutil::RunCommand("openssl " + std::string(kind) + " -in " + Path(pem) + " -outform DER", {});
    auto item = std::make_unique<T>();
    item->SetRawData(der);
    return item;
  }
  std::filesystem::path FDir;
};

TEST(ScCRL, ListsWithAnUnknownCriticalExtensionDecideNothing) {
  if (!testutil::CommandWorks("openssl version")) GTEST_SKIP() << "no openssl command";
  TCriticalExtensionLists f;
  const struct {
    const char* Label;
    const char* Leaf;
    const char* Base;
    const char* Delta;  // empty: none
    TScCertificateStatusSet Expected;
  } cases[] = {
      {"revoked, plain list", "revoked", "plain", "", {CS::csCertificateIsRevoked}},
      {"good, plain list", "good", "plain", "", {}},
      {"revoked, non-critical private extension", "revoked", "private", "", {CS::csCertificateIsRevoked}},
      {"good, non-critical private extension", "good", "private", "", {}},
      {"revoked, critical private extension", "revoked", "private_critical", "", {CS::csCRLIsNotValid}},
      {"good, critical private extension", "good", "private_critical", "", {CS::csCRLIsNotValid}},
      {"good, delta with a critical private extension", "good", "plain", "delta_critical", {CS::csCRLIsNotValid}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    Source src;
    src.First[BaseURL] = f.Lists.at(c.Base).get();
    if (*c.Delta != 0) src.First[DeltaURL] = f.Lists.at(c.Delta).get();
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(src.Event(), {f.Certificates.at(c.Leaf).get(), f.Certificates.at("ca").get()},
                                     status);
    EXPECT_EQ(CertificateStatusSetToString(status), CertificateStatusSetToString(c.Expected));
  }
}

// RFC 5280 5.3: an entry extension that is critical and not acted on here (a
// certificate issuer, which attributes the entries of an indirect list to another CA,
// or one of a private arc) makes the whole list unusable; a critical invalidity date,
// or an unknown extension that is not critical, does not. The reason code extension of
// base.der's entry for "revoked" is rewritten in place into each of them (its
// signature then fails, which an unusable list is not checked for).
TEST(ScCRL, EntriesWithAnUnknownCriticalExtension) {
  Fixtures f;
  const std::vector<uint8_t> base = ReadCRLFile("base.der");
  // Extension { 2.5.29.21, OCTET STRING { ENUMERATED 1 } }, 12 bytes.
  const std::vector<uint8_t> reason = {0x30, 0x0A, 0x06, 0x03, 0x55, 0x1D, 0x15, 0x04, 0x03, 0x0A, 0x01, 0x01};
  const auto at = std::search(base.begin(), base.end(), reason.begin(), reason.end());
  ASSERT_NE(at, base.end());
  // Extension { OID 2.5.29.<arc>, BOOLEAN critical, OCTET STRING {} }, also 12 bytes.
  auto rewritten = [&](uint8_t arc, bool critical) {
    std::vector<uint8_t> d = base;
    const std::vector<uint8_t> ext = {0x30, 0x0A, 0x06, 0x03, 0x55, 0x1D, arc, 0x01, 0x01,
                                      static_cast<uint8_t>(critical ? 0xFF : 0x00), 0x04, 0x00};
    std::copy(ext.begin(), ext.end(), d.begin() + (at - base.begin()));
    return d;
  };
  const struct {
    const char* Label;
    uint8_t Arc;
    bool Critical;
    const char* Leaf;
    TScCertificateStatusSet Expected;
  } cases[] = {
      {"critical private extension, revoked", 99, true, "revoked", {CS::csCRLIsNotValid}},
      {"critical private extension, good", 99, true, "good", {CS::csCRLIsNotValid}},
      {"critical certificate issuer, good", 29, true, "good", {CS::csCRLIsNotValid}},
      {"critical invalidity date, revoked", 24, true, "revoked",
       {CS::csCertificateIsRevoked, CS::csInvalidSignature}},
      {"non-critical private extension, revoked", 99, false, "revoked",
       {CS::csCertificateIsRevoked, CS::csInvalidSignature}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TScCRL crl;
    ASSERT_NO_THROW(crl.SetRawData(rewritten(c.Arc, c.Critical)));
    EXPECT_EQ(crl.HasUnhandledCriticalEntryExtension(), c.Critical && c.Arc != 24);
    Source src;
    src.First[BaseURL] = &crl;
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(src.Event(), {f.Cert(c.Leaf), f.Cert("ca")}, status);
    EXPECT_EQ(CertificateStatusSetToString(status), CertificateStatusSetToString(c.Expected));
  }
  EXPECT_FALSE(f.CRL("base")->HasUnhandledCriticalEntryExtension());
}

TEST(ScCRL, CallbackErrorsNeverLeaveTheCheck) {
  Fixtures f;
  Source src;
  src.Throw = true;
  TScCertificateStatusSet status;
  TScCertificateChain::VerifyChain(src.Event(), {f.Cert("revoked"), f.Cert("ca")}, status);
  EXPECT_EQ(status, TScCertificateStatusSet{CS::csCRLNotFound});
  EXPECT_GE(src.Calls, 1);
  // Without a callback no list is asked for and nothing is reported.
  TScCertificateChain::VerifyChain(TScObtainCRLEvent(), {f.Cert("revoked"), f.Cert("ca")}, status);
  EXPECT_TRUE(status.Empty());
}

TEST(ScCRL, RetrievalFromStoragesAndTheCallback) {
  Fixtures f;
  EXPECT_EQ(TScCRLList::CRLNameFromURL(BaseURL), "ec1849a3483eb9d6c6dbc55a7a5be2d54dc51ce4");
  const TScGeneralNames& names =
      f.Cert("good")->GetExtensions().FindByClass<TScCertCRLDistributionPointsExtension>()->Points().GetPoint(0)
          ->FDistributionPointName;
  ASSERT_EQ(names.GetItem(0)->GetValue(), BaseURL);

  TScMemoryStorage storage;
  auto stored = std::make_unique<TScCRL>();
  stored->AssignData(*f.CRL("base"));
  TScCRL* kept = storage.GetCRLs().Add(TScCRLList::CRLNameFromURL(BaseURL), std::move(stored));
  EXPECT_EQ(storage.GetCRLs().FindCRL(TScCRLList::CRLNameFromURL(BaseURL).substr(0, 8)), nullptr);
  EXPECT_EQ(storage.GetCRLs().FindCRL("EC1849A3483EB9D6C6DBC55A7A5BE2D54DC51CE4"), kept);

  Source src;
  src.First[BaseURL] = f.CRL("base_empty");
  src.Update[BaseURL] = f.CRL("base_empty");
  TScCRL* got = nullptr;
  TScCRLList::ObtainCRL(*f.Cert("good"), &storage, false, src.Event(), names, false, got);
  EXPECT_EQ(got, kept);
  EXPECT_EQ(src.Calls, 0);
  // Asking for a fresher list, without network retrieval, goes to the callback.
  TScCRLList::ObtainCRL(*f.Cert("good"), &storage, false, src.Event(), names, true, got);
  EXPECT_EQ(got, f.CRL("base_empty"));
  EXPECT_EQ(src.Calls, 1);
  // Network retrieval needs the downloader the TLS library installs (tested there):
  // without one, a clear error before the callback.
  try {
    TScCRLList::ObtainCRL(*f.Cert("good"), &storage, true, src.Event(), names, true, got);
    FAIL() << "no exception";
  } catch (const EScError& e) {
    EXPECT_NE(std::string(e.what()).find("No downloader is installed"), std::string::npos);
  }
  // Names without an http URL go straight to the callback; none, no list.
  TScGeneralNames ldap;
  auto n = std::make_unique<TScGeneralName>();
  n->SetName("URL");
  n->SetValue("ldap://crl.example/cn=CA");
  ldap.Add(std::move(n));
  TScCRLList::ObtainCRL(*f.Cert("good"), &storage, true, src.Event(), ldap, false, got);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(src.Calls, 2);
  TScCRLList::ObtainCRL(*f.Cert("good"), &storage, true, TScObtainCRLEvent(), ldap, false, got);
  EXPECT_EQ(got, nullptr);
}

TEST(ScCRL, ListRules) {
  Fixtures f;
  TScMemoryStorage storage;
  TScCRLList& list = storage.GetCRLs();
  EXPECT_THROW(list.Add("", std::make_unique<TScCRL>()), EScError);
  try {
    list.Add("x", std::make_unique<TScCRL>());
    FAIL() << "no exception";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seCRLNotReady);
  }
  auto a = std::make_unique<TScCRL>();
  a->AssignData(*f.CRL("base"));
  list.Add("a", std::move(a));
  auto b = std::make_unique<TScCRL>();
  b->AssignData(*f.CRL("base"));
  EXPECT_THROW(list.Add("A", std::move(b)), EScError);
  EXPECT_EQ(list.GetCount(), 1u);
  storage.SetReadOnly(true);
  try {
    list.Remove("a");
    FAIL() << "no exception";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seChangingReadOnlyStorage);
  }
  storage.SetReadOnly(false);
  list.Remove("A");
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_THROW(list.GetCRL(0), EScError);
}

// Missing arguments raise Invalid input arguments; AssignData takes only a list
// (Invalid object class, naming both classes) and takes over its Ready state.
TEST(ScCRL, ArgumentsAndAssignment) {
  Fixtures f;
  const TScCRL& base = *f.CRL("base");
  const TScCRLDistributionPoint* point =
      f.Cert("good")->GetExtensions().FindByClass<TScCertCRLDistributionPointsExtension>()->Points().GetPoint(0);
  TScCRLReason reason;
  TScCertificateStatusSet status;
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"IsRevoked", [&] { base.IsRevoked(nullptr, reason); }},
      {"Verify", [&] { base.Verify(nullptr, status); }},
      {"VerifySignature", [&] { base.VerifySignature(nullptr); }},
      {"MatchesDistributionPoint without certificate", [&] { base.MatchesDistributionPoint(nullptr, point); }},
      {"MatchesDistributionPoint without point", [&] { base.MatchesDistributionPoint(f.Cert("good"), nullptr); }},
      {"HasSameScope", [&] { base.HasSameScope(nullptr); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      ADD_FAILURE() << name << ": no exception";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs) << name;
    }
  }

  TScCRL target;
  try {
    target.AssignData(f.Cert("good"));
    FAIL() << "no exception";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidObjectClass);
    EXPECT_STREQ(e.what(), "Invalid object class: TScCRL expected instead of TScCertificate");
  }
  EXPECT_FALSE(target.Ready());
  target.AssignData(base);
  EXPECT_TRUE(target.Ready());
  EXPECT_TRUE(target.Equals(&base));
  EXPECT_EQ(target.GetIssuerName().GetValue("CN"), "CRL Test CA");
  const TScCRL notReady;
  target.AssignData(notReady);
  EXPECT_FALSE(target.Ready());
}

TEST(ScCRL, NotReadyAndMalformedLists) {
  TScCRL empty;
  std::stringstream out;
  try {
    empty.SaveToStream(out, cePEM);
    FAIL() << "no exception";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seCRLNotReady);
  }
  try {
    empty.GetExtensions();
    FAIL() << "no exception";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seObjNotReady);
    EXPECT_STREQ(e.what(), "TScCRL is not ready");
  }
  const std::vector<uint8_t> base = ReadCRLFile("base.der");
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>(), std::vector<uint8_t>{0x30, 0x00}, std::vector<uint8_t>(base.begin(), base.end() - 1),
        std::vector<uint8_t>{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}}) {
    TScCRL c;
    try {
      c.SetRawData(bad);
      FAIL() << "no exception";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seWrongCRLContext);
    }
    EXPECT_FALSE(c.Ready());
  }
  std::stringstream truncatedPem("-----BEGIN X509 CRL-----\nMIIB\n");
  TScCRL c;
  EXPECT_THROW(c.LoadFromStream(truncatedPem), EScError);
}

// The byte ranges of a DER list's parts: [Begin, End) of each top-level element of
// its TBSCertList, found by walking the lengths.
struct TRange {
  size_t Begin = 0, End = 0;
  bool Holds(size_t i) const { return i >= Begin && i < End; }
};

std::vector<TRange> TbsParts(const std::vector<uint8_t>& der) {
  // Header of one element at `pos`: returns the offset of its content and sets `length`.
  auto content = [&](size_t pos, size_t& length) {
    size_t p = pos + 1;
    length = der.at(p++);
    if (length & 0x80) {
      const size_t n = length & 0x7F;
      length = 0;
      for (size_t k = 0; k < n; ++k) length = (length << 8) | der.at(p++);
    }
    return p;
  };
  size_t outerLength = 0, tbsLength = 0;
  const size_t tbs = content(0, outerLength);
  size_t p = content(tbs, tbsLength);
  const size_t end = p + tbsLength;
  std::vector<TRange> parts;
  while (p < end) {
    size_t length = 0;
    const size_t c = content(p, length);
    parts.push_back({p, c + length});
    p = c + length;
  }
  return parts;
}

// Every single-byte change of a real list (base.der: version, signature, issuer,
// thisUpdate, nextUpdate, revokedCertificates, crlExtensions), each answer checked:
// - reading raises seWrongCRLContext, or seUnknownHashAlgorithm for an algorithm
//   it does not know, or gives a list that no longer equals the original;
// - a list that reads never passes the signature check of its CA;
// - outside the revoked entries the revocation look-up answers as the original
//   does; inside them it answers or raises seWrongCRLContext;
// - outside nextUpdate the next update is the original's;
// - nothing raises anything but EScError.
TEST(ScCRL, DamagedListsRaiseOrAnswer) {
  Fixtures f;
  const std::vector<uint8_t> base = ReadCRLFile("base.der");
  const std::vector<TRange> parts = TbsParts(base);
  ASSERT_EQ(parts.size(), 7u);
  const TRange nextUpdate = parts[4], revoked = parts[5];
  ASSERT_EQ(base[revoked.Begin], 0x30);
  TScCRL original;
  original.SetRawData(base);
  const TDateTime next = original.GetNextUpdate();
  const bool sameScope = original.HasSameScope(f.CRL("delta"));
  int read = 0;
  for (size_t i = 0; i < base.size(); ++i) {
    for (uint8_t x : {uint8_t(0x01), uint8_t(0xFF)}) {
      SCOPED_TRACE("byte " + std::to_string(i) + " xor " + std::to_string(x));
      std::vector<uint8_t> d = base;
      d[i] ^= x;
      TScCRL c;
      try {
        c.SetRawData(d);
      } catch (const EScError& e) {
        EXPECT_TRUE(e.ErrorCode() == seWrongCRLContext || e.ErrorCode() == seUnknownHashAlgorithm) << e.what();
        EXPECT_FALSE(c.Ready());
        continue;
      }
      ++read;
      EXPECT_FALSE(c.Equals(&original));
      TScCertificateStatusSet status;
      c.Verify(f.Cert("ca"), status);
      EXPECT_TRUE(status.Contains(CS::csInvalidSignature));
      for (const char* cert : {"revoked", "good"}) {
        TScCRLReason r = crUnspecified;
        bool listed = false;
        try {
          listed = c.IsRevoked(f.Cert(cert), r);
        } catch (const EScError& e) {
          EXPECT_TRUE(revoked.Holds(i)) << cert << ": " << e.what();
          EXPECT_EQ(e.ErrorCode(), seWrongCRLContext);
          continue;
        }
        if (!revoked.Holds(i)) {
          const bool expected = std::string(cert) == "revoked";
          EXPECT_EQ(listed, expected) << cert;
          EXPECT_EQ(r, expected ? crKeyCompromise : crUnspecified) << cert;
        }
      }
      try {
        const TDateTime n = c.GetNextUpdate();
        if (!nextUpdate.Holds(i)) {
          EXPECT_EQ(n, next);
        }
      } catch (const EScError& e) {
        EXPECT_TRUE(nextUpdate.Holds(i)) << e.what();
      }
      // The scope compares the issuer and the list's extensions alone: a change elsewhere
      // answers as the original does; one inside them answers, or raises the error of an
      // extension that no longer decodes.
      const bool scopePart = parts[2].Holds(i) || parts[6].Holds(i);
      try {
        const bool same = c.HasSameScope(f.CRL("delta"));
        if (!scopePart) {
          EXPECT_EQ(same, sameScope);
        }
      } catch (const EScError& e) {
        EXPECT_TRUE(parts[6].Holds(i)) << e.what();
        EXPECT_TRUE(e.ErrorCode() == seWrongCRLContext || e.ErrorCode() == seWrongExtensionData ||
                    e.ErrorCode() == seWrongDataFormat)
            << e.what();
      }
    }
  }
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace lorimand
