// Items looked up shared outlive every update of their list: removal,
// replacement, clearing, re-listing and the storage dropping its lists. The
// plain-pointer look-ups and the hand-over of an item to a caller (Remove,
// detaching) keep working as before.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"

namespace lorimand {
namespace {

std::vector<uint8_t> Fixture(const std::string& path) {
  std::ifstream in(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/" + path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::unique_ptr<TScCertificate> Cert(const std::string& path, const std::string& name = "") {
  auto c = std::make_unique<TScCertificate>();
  c->SetRawData(Fixture(path));
  if (!name.empty()) c->SetName(name);
  return c;
}

std::unique_ptr<TScCRL> CRL(const std::string& file) {
  auto c = std::make_unique<TScCRL>();
  c->SetRawData(Fixture("crl/" + file));
  return c;
}

TEST(ScStorageSharing, SharedCertificatesOutliveListUpdates) {
  TScMemoryStorage storage;
  TScCertificateList& certs = storage.GetCertificates();
  certs.Add(Cert("crl/ca.der", "ca"));
  certs.Add(Cert("store/rsa2048_self.der", "self"));
  certs.Add(Cert("crl/good.der", "good"));

  const std::shared_ptr<TScCertificate> ca = certs.FindCertificateShared("CA");
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca.get(), certs.FindCertificate("ca"));  // the same object as the plain look-up
  EXPECT_EQ(certs.GetCertificateShared(0), ca);
  const auto good = Cert("crl/good.der");
  EXPECT_EQ(certs.FindIssuerShared(*good), ca);
  EXPECT_EQ(certs.FindIssuer(*good), ca.get());
  const auto bySubject = certs.FindCertificatesBySubjectShared(ca->GetSubjectName());
  ASSERT_EQ(bySubject.size(), 1u);
  EXPECT_EQ(bySubject[0], ca);
  EXPECT_EQ(certs.FindCertificateShared("nobody"), nullptr);

  // The storage drops its lists: the shared certificate stays whole, in no list.
  const std::shared_ptr<TScCertificate> self = storage.GetCertificates().FindCertificateShared("self");
  storage.Invalidate();
  EXPECT_EQ(ca->GetStorageList(), nullptr);
  EXPECT_EQ(ca->GetSubjectName().GetValue("CN"), "CRL Test CA");
  EXPECT_TRUE(self->GetSelfSigned());
  // The new list makes new objects for the same names.
  const std::shared_ptr<TScCertificate> again = storage.GetCertificates().FindCertificateShared("ca");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, ca);
  EXPECT_TRUE(again->Equals(ca.get()));

  // Clearing the list deletes from the medium; the share keeps its object.
  storage.GetCertificates().Clear();
  EXPECT_EQ(storage.GetCertificates().GetCount(), 0u);
  storage.Invalidate();
  EXPECT_EQ(storage.GetCertificates().GetCount(), 0u);
  EXPECT_EQ(again->GetStorageList(), nullptr);
  EXPECT_TRUE(again->Equals(ca.get()));
}

TEST(ScStorageSharing, ReplacedAndRemovedRevocationListsStayWithTheirHolders) {
  TScMemoryStorage storage;
  TScCRLList& crls = storage.GetCRLs();
  crls.Add("point", CRL("base.der"));
  const std::shared_ptr<TScCRL> base = crls.FindCRLShared("POINT");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(crls.GetCRLShared(0), base);

  // Replace: one entry under the name, the new list; the old one lives on.
  const std::shared_ptr<TScCRL> delta = crls.Replace("point", CRL("delta.der"));
  EXPECT_EQ(crls.GetCount(), 1u);
  EXPECT_EQ(crls.FindCRLShared("point"), delta);
  EXPECT_NE(delta, base);
  EXPECT_EQ(base->GetRawData(), Fixture("crl/base.der"));
  EXPECT_EQ(base->GetStorageList(), nullptr);
  storage.Invalidate();  // the CRL list stays; the medium holds the new list
  EXPECT_EQ(storage.GetCRLs().FindCRL("point")->GetRawData(), Fixture("crl/delta.der"));

  // Replace refuses what Add refuses and keeps the old entry.
  EXPECT_THROW(crls.Replace("point", std::make_unique<TScCRL>()), EScError);
  EXPECT_THROW(crls.Replace("", CRL("base.der")), EScError);
  EXPECT_EQ(crls.FindCRLShared("point"), delta);

  // Remove by name: gone from the list and the medium, alive for its holder.
  crls.Remove("point");
  EXPECT_EQ(crls.GetCount(), 0u);
  EXPECT_EQ(delta->GetRawData(), Fixture("crl/delta.der"));
  crls.Refresh();
  EXPECT_EQ(crls.GetCount(), 0u);

  // A read-only storage refuses the replacement.
  crls.Add("kept", CRL("base.der"));
  storage.SetReadOnly(true);
  EXPECT_THROW(storage.GetCRLs().Replace("kept", CRL("delta.der")), EScError);
  EXPECT_EQ(storage.GetCRLs().FindCRL("kept")->GetRawData(), Fixture("crl/base.der"));
}

// A memory medium that takes no writes while Full is set, as a full disk or a
// failing medium would; deletions still work.
class TFullStorage : public TScMemoryStorage {
 public:
  bool Full = false;

 protected:
  void SaveItem(TScStorageItem& item) override {
    if (Full) throw EScError::CreateMsg("The medium is full");
    TScMemoryStorage::SaveItem(item);
  }
};

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EScError& e) {
    return e.Message();
  }
  return "nothing raised";
}

TEST(ScStorageSharing, AFailedReplacementKeepsTheOldRevocationList) {
  TFullStorage storage;
  TScCRLList& crls = storage.GetCRLs();
  crls.Add("point", CRL("base.der"));
  const std::shared_ptr<TScCRL> base = crls.FindCRLShared("point");

  // The new list cannot be written: the error reaches the caller and the old
  // list stays listed, loadable and in the medium.
  storage.Full = true;
  EXPECT_EQ(MessageOf([&] { crls.Replace("point", CRL("delta.der")); }), "The medium is full");
  ASSERT_EQ(crls.GetCount(), 1u);
  EXPECT_EQ(crls.FindCRLShared("point"), base);
  EXPECT_EQ(base->GetStorageList(), &crls);
  crls.Refresh();
  ASSERT_EQ(crls.GetCount(), 1u);
  EXPECT_EQ(crls.FindCRL("point")->GetRawData(), Fixture("crl/base.der"));

  // Once the medium takes it, the new list is the only one of the name, also
  // under another letter case (the memory medium keeps one entry for both).
  storage.Full = false;
  const std::shared_ptr<TScCRL> delta = crls.Replace("POINT", CRL("delta.der"));
  ASSERT_EQ(crls.GetCount(), 1u);
  EXPECT_EQ(crls.FindCRLShared("point"), delta);
  crls.Refresh();
  ASSERT_EQ(crls.GetCount(), 1u);
  EXPECT_EQ(crls.FindCRL("point")->GetRawData(), Fixture("crl/delta.der"));
}

TEST(ScStorageSharing, ADownloadReachesTheCacheWhenTheStorageRefusesIt) {
  // A URL of this test only: the CRL cache is the process's.
  const std::string url = "http://crl.example/full-medium.crl";
  const std::string name = TScCRLList::CRLNameFromURL(url);
  TScGeneralNames point;
  auto n = std::make_unique<TScGeneralName>();
  n->SetName("URL");
  n->SetValue(url);
  point.Add(std::move(n));
  TFullStorage storage;
  storage.GetCRLs().Add(name, CRL("base.der"));
  const auto good = Cert("crl/good.der");
  int downloads = 0;
  const TScCRL::TDownloader fetch = [&](const std::string& asked) {
    EXPECT_EQ(asked, url);
    ++downloads;
    return Fixture("crl/delta.der");
  };

  // The storage cannot take the fresh list: its error passes out, it keeps the
  // old list, and the cache has the new one for the next request.
  storage.Full = true;
  EXPECT_EQ(MessageOf([&] { TScCRLList::ObtainCRL(*good, &storage, true, fetch, TScObtainCRLEvent(), point, true); }),
            "The medium is full");
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(storage.GetCRLs().FindCRL(name)->GetRawData(), Fixture("crl/base.der"));
  const std::shared_ptr<TScCRL> cached = ScCRLCache().GetCRLs().FindCRLShared(name);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->GetRawData(), Fixture("crl/delta.der"));

  // Once the storage takes it, both hold the fresh list.
  storage.Full = false;
  const std::shared_ptr<TScCRL> fresh =
      TScCRLList::ObtainCRL(*good, &storage, true, fetch, TScObtainCRLEvent(), point, true);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetRawData(), Fixture("crl/delta.der"));
  EXPECT_EQ(storage.GetCRLs().FindCRL(name)->GetRawData(), Fixture("crl/delta.der"));
  EXPECT_EQ(downloads, 2);
  ScCRLCache().GetCRLs().Remove(name);
}

TEST(ScStorageSharing, HandingAnItemToTheCallerStillWorks) {
  TScMemoryStorage storage;
  TScCertificateList& certs = storage.GetCertificates();
  certs.Add(Cert("crl/ca.der", "ca"));
  certs.Add(Cert("crl/good.der", "good"));

  // Remove: the caller owns the object and frees it.
  std::unique_ptr<TScCertificate> removed(certs.FindCertificate("good"));
  certs.Remove(removed.get());
  EXPECT_EQ(removed->GetStorageList(), nullptr);
  EXPECT_EQ(certs.GetCount(), 1u);
  removed.reset();

  // Detaching: the list keeps the name and makes a fresh object on the next look-up.
  std::unique_ptr<TScCertificate> detached(certs.FindCertificate("ca"));
  detached->SetStorageList(nullptr);
  TScCertificate* fresh = certs.FindCertificate("ca");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, detached.get());
  EXPECT_TRUE(fresh->Equals(detached.get()));

  // Moving an item to another list leaves an equal copy behind; a share of the
  // moved item follows it.
  TScMemoryStorage other;
  const std::shared_ptr<TScCertificate> moving = certs.FindCertificateShared("ca");
  moving->SetStorageList(&other.GetCertificates());
  EXPECT_EQ(moving->GetStorageList(), &other.GetCertificates());
  EXPECT_EQ(other.GetCertificates().FindCertificateShared("ca"), moving);
  TScCertificate* copy = certs.FindCertificate("ca");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, moving.get());
  EXPECT_TRUE(copy->Equals(moving.get()));
}

}  // namespace
}  // namespace lorimand
