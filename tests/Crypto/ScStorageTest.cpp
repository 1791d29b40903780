// Storages: PEM block extraction, the cached certificate list, name and subject
// look-ups, read-only refusal and a failed listing that is tried again.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Crypto/ScBase64.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"

namespace lorimand {
namespace {

// Binary mode keeps line ends as they are stored. A path that cannot be opened gives an empty
// string instead of an error, so callers see a missing file as text without blocks.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string StoreData(const char* name) {
  return std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/store/" + name;
}

TEST(ScStorage, ExtractPEMBlockCases) {
  struct Case {
    const char* Text;
    const char* Label;
    const char* Content;
    // Offset just past the end marker, or 0 when no block is found. In the third case the begin
    // marker takes 27 characters, the line break, space and tab 3, QUJD 4, the line ends 3 and the
    // end marker 25, which makes 62; the trailing xx is not counted.
    size_t End;
  } cases[] = {
      {"", "CERTIFICATE", "", 0},
      {"-----BEGIN X509 CRL-----\nAA\n-----END X509 CRL-----", "CERTIFICATE", "", 0},
      {"-----BEGIN CERTIFICATE-----\n \tQUJD\r\n\n-----END CERTIFICATE-----xx", "CERTIFICATE", "QUJD", 62},
      {"junk-----BEGIN CERTIFICATE----------END CERTIFICATE-----", "CERTIFICATE", "", 56},
      // letter case of the label counts
      {"-----BEGIN certificate-----\nAA\n-----END certificate-----", "CERTIFICATE", "", 0},
  };
  for (const auto& c : cases) {
    // Starts non-empty so that the cases without a block also show that old content is cleared.
    std::string content = "stale";
    EXPECT_EQ(ExtractPEMBlock(c.Text, c.Label, content), c.End) << c.Text;
    EXPECT_EQ(content, c.Content) << c.Text;
  }
  std::string content;
  // A begin marker without its end marker is an error, unlike a text without a begin marker, which
  // returns 0.
  try {
    ExtractPEMBlock("-----BEGIN CERTIFICATE-----\nQUJD\n", "CERTIFICATE", content);
    FAIL() << "no error for a missing end marker";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seUnexpectedEndStorageContent);
    EXPECT_STREQ(e.what(), "Unexpected end of storage item content");
  }
  // a start beyond the text finds nothing
  EXPECT_EQ(ExtractPEMBlock("abc", "CERTIFICATE", content, 10), 0u);
}

TEST(ScStorage, ExtractPEMBlockWalksABundle) {
  const std::string text = ReadFile(StoreData("bundle.pem"));
  std::vector<std::string> blocks;
  // Each returned offset is the start of the next search. A found block ends after its markers, so
  // its offset is above 0 and 0 can end the loop.
  size_t pos = 0;
  std::string content;
  while ((pos = ExtractPEMBlock(text, "CERTIFICATE", content, pos)) != 0) blocks.push_back(content);
  ASSERT_EQ(blocks.size(), 4u);  // three roots and the block that is no certificate
  EXPECT_EQ(blocks[1], "AAECAwQFBgcICQ==");
}

// The caller's vector owns the certificate and the returned pointer only borrows it. Growing the
// vector moves the unique_ptrs, not the certificates, so earlier pointers stay valid as long as
// the vector lives.
TScCertificate* NewCert(std::vector<std::unique_ptr<TScCertificate>>& keep, const std::string& pem) {
  std::string content;
  ExtractPEMBlock(pem, "CERTIFICATE", content);
  keep.push_back(std::make_unique<TScCertificate>());
  keep.back()->SetRawData(TBase64::Decode(content));
  return keep.back().get();
}

// Returns the blocks with their markers, because NewCert runs ExtractPEMBlock on each text again
// and needs them.
std::vector<std::string> PemBlocks(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    std::string content;
    // Searches from the same offset as ExtractPEMBlock, so both settle on the same block. Without
    // a further block this is npos, which is not used because the loop ends first.
    const size_t b = text.find("-----BEGIN CERTIFICATE-----", pos);
    const size_t next = ExtractPEMBlock(text, "CERTIFICATE", content, pos);
    if (next == 0) break;
    out.push_back(text.substr(b, next - b));
    pos = next;
  }
  return out;
}

TEST(ScStorage, MemoryStorageListsFindsAndRefusesWhenReadOnly) {
  const auto blocks = PemBlocks(ReadFile(StoreData("bundle.pem")));
  std::vector<std::unique_ptr<TScCertificate>> keep;
  TScCertificate* c = NewCert(keep, blocks[0]);
  // Block 1 of the bundle is the one that is no certificate, so it is passed over here.
  TScCertificate* a = NewCert(keep, blocks[2]);

  TScMemoryStorage storage;
  // Reads the list while it is still empty, so the count of 2 below shows that later additions are
  // not hidden by the cached list.
  EXPECT_EQ(storage.GetCertificates().GetCount(), 0u);
  storage.AddCertificate("Root C", *c);
  storage.AddCertificate("Root A", *a);
  TScCertificateList& list = storage.GetCertificates();
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.GetName(0), "Root C");
  EXPECT_TRUE(list.GetCertificate(1)->Equals(a));
  EXPECT_EQ(&storage.GetCertificates(), &list);  // cached until invalidated
  EXPECT_TRUE(list.FindCertificate("root a")->Equals(a));
  EXPECT_EQ(list.FindCertificate("Root B"), nullptr);
  EXPECT_TRUE(list.FindCertificateBySubject(c->GetSubjectName())->Equals(c));
  // A root names itself as issuer, so searching by its issuer name leads back to a certificate
  // with the same subject.
  EXPECT_EQ(list.FindCertificateBySubject(c->GetIssuerName())->GetSubject(), c->GetSubject());
  EXPECT_THROW(list.GetCertificate(2), EScError);

  // Names are compared without letter case, so "ROOT C" collides with the stored "Root C".
  struct Bad {
    std::string Name;
    TScErrorCode Code;
  } bad[] = {{"", seObjNameMissing}, {"ROOT C", seDuplicateObjName}};
  for (const auto& b : bad) {
    try {
      storage.AddCertificate(b.Name, *c);
      FAIL() << b.Name;
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), b.Code) << b.Name;
    }
  }
  // A certificate that was never given raw data is refused even under a free name.
  TScCertificate empty;
  EXPECT_THROW(storage.AddCertificate("x", empty), EScError);

  storage.SetReadOnly(true);
  try {
    storage.AddCertificate("Root X", *c);
    FAIL();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seChangingReadOnlyStorage);
    EXPECT_STREQ(e.what(), "Cannot change read-only storage");
  }
  // The refused additions left nothing behind, and a read-only storage can still be listed.
  EXPECT_EQ(storage.GetCertificates().GetCount(), 2u);
}

// A medium that fails once, then lists one certificate.
class TFlakyStorage : public TScStorage {
 public:
  // Counts listings including the failed one, since it is raised before the throw; the tests use
  // it to tell a cached list from a new listing.
  int Calls = 0;
  TBytes Der;

 protected:
  void GetCertificateEntries(std::vector<TScStorageEntry>& entries) override {
    if (++Calls == 1) throw EScError::CreateMsg("medium not there");
    auto cert = std::make_unique<TScCertificate>();
    cert->SetRawData(Der);
    entries.push_back({"only", std::move(cert)});
  }
  void SaveCertificate(const std::string&, const TScCertificate&) override {}
};

// A listing that throws must not be cached as an empty list. The calls go 1 for the failure, 2 for
// the retry, still 2 for the cached look-up, and 3 once Invalidate has dropped the list.
TEST(ScStorage, FailedListingIsTriedAgain) {
  const auto blocks = PemBlocks(ReadFile(StoreData("bundle.pem")));
  std::vector<std::unique_ptr<TScCertificate>> keep;
  TFlakyStorage storage;
  storage.Der = NewCert(keep, blocks[0])->GetRawData();
  EXPECT_THROW(storage.GetCertificates(), EScError);
  EXPECT_EQ(storage.GetCertificates().GetCount(), 1u);
  EXPECT_EQ(storage.Calls, 2);
  storage.GetCertificates();
  EXPECT_EQ(storage.Calls, 2);
  storage.Invalidate();
  storage.GetCertificates();
  EXPECT_EQ(storage.Calls, 3);
}

}  // namespace
}  // namespace lorimand
