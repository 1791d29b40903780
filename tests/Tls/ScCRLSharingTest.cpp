// Revocation lists shared between connections: one thread keeps fetching a
// newer list (which replaces the one in the process cache and in the client's
// storage) while another checks certificates against the list it obtained.
// The checking thread holds a share of its list, so the replacement cannot
// free it under the check; run under AddressSanitizer and ThreadSanitizer this
// is a use-after-free or a data race when it can.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"

namespace lorimand {
namespace {

using CS = TScCertificateStatus;

std::vector<uint8_t> CRLFixture(const std::string& file) {
  const std::string path = std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/crl/" + file;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::unique_ptr<TScCertificate> CertFixture(const std::string& name) {
  auto c = std::make_unique<TScCertificate>();
  c->SetRawData(CRLFixture(name + ".der"));
  return c;
}

const TScGeneralNames& PointOf(const TScCertificate& cert) {
  return cert.GetExtensions().FindByClass<TScCertCRLDistributionPointsExtension>()->Points().GetPoint(0)
      ->FDistributionPointName;
}

TEST(ScCRLSharing, ObtainedListsSurviveAConcurrentReplacement) {
  const auto good = CertFixture("good");
  const auto revoked = CertFixture("revoked");
  const auto ca = CertFixture("ca");
  const TScGeneralNames& names = PointOf(*good);
  const std::string url = names.GetItem(0)->GetValue();
  const std::vector<uint8_t> baseDer = CRLFixture("base.der");
  // The "network": every fetch answers the same list, parsed into a new object.
  const TScCRL::TDownloader fetch = [&baseDer](const std::string& asked) {
    if (asked.rfind("http://", 0) != 0) throw std::runtime_error("unexpected URL " + asked);
    return baseDer;
  };

  // A writable storage that already holds the list: each fetch replaces it there too.
  TScMemoryStorage storage;
  auto first = std::make_unique<TScCRL>();
  first->SetRawData(baseDer);
  storage.GetCRLs().Add(TScCRLList::CRLNameFromURL(url), std::move(first));

  std::atomic<bool> stop{false};
  std::atomic<int> replaced{0};
  std::thread updater([&] {
    while (!stop.load()) {
      try {
        (void)TScCRLList::ObtainCRL(*good, &storage, true, fetch, TScObtainCRLEvent(), names, true);
        ++replaced;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return;
      }
    }
  });

  // What the TLS client's chain check does with each certificate.
  const TScObtainSharedCRLEvent event = [&](const TScCertificate& sender, const TScGeneralNames& point, bool update,
                                            std::shared_ptr<TScCRL>& crl) {
    crl = TScCRLList::ObtainCRL(sender, &storage, false, fetch, TScObtainCRLEvent(), point, update);
  };
  for (int round = 0; round < 100 || replaced.load() < 20; ++round) {
    const std::shared_ptr<TScCRL> crl =
        TScCRLList::ObtainCRL(*good, &storage, false, fetch, TScObtainCRLEvent(), names, false);
    ASSERT_NE(crl, nullptr);
    // Let the updater replace it while this thread still reads it.
    std::this_thread::yield();
    TScCRLReason reason = crUnspecified;
    EXPECT_TRUE(crl->IsRevoked(revoked.get(), reason));
    EXPECT_FALSE(crl->IsRevoked(good.get(), reason));
    EXPECT_EQ(crl->GetRawData(), baseDer);
    TScCertificateStatusSet signature;
    crl->Verify(ca.get(), signature);
    EXPECT_TRUE(signature.Empty());

    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(event, {revoked.get(), ca.get()}, status);
    EXPECT_TRUE(status.Contains(CS::csCertificateIsRevoked));
    TScCertificateChain::VerifyChain(event, {good.get(), ca.get()}, status);
    EXPECT_FALSE(status.Contains(CS::csCertificateIsRevoked));
    EXPECT_FALSE(status.Contains(CS::csCRLNotFound));
    if (round > 100000) break;  // the updater is stuck: the counts below say so
  }
  stop = true;
  updater.join();
  EXPECT_GE(replaced.load(), 20);
  // The cache and the storage each hold one list under the URL's name.
  EXPECT_EQ(ScCRLCache().GetCRLs().GetCount(), 1u);
  EXPECT_EQ(storage.GetCRLs().GetCount(), 1u);
}

}  // namespace
}  // namespace lorimand
