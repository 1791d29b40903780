// The folder storage and the key files: round trips of every item kind
// through a temporary folder (lazy loading, rename, delete, clear), keys at
// rest only encrypted and readable by `openssl pkcs8`, openssl's PKCS #8 files
// read back, and damaged files or a wrong password that lose nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFileStorage.h"
#include "Crypto/ScKeyFile.h"
#include "CryptoTestUtil.h"
#include "ScBridgeTestUtil.h"

namespace lorimand {
namespace {

namespace fs = std::filesystem;
using keytest::ErrorOf;
using keytest::KeyPath;
using keytest::PemBody;
using keytest::PrivateKeyOf;
using keytest::PublicKeyOf;
using keytest::ReadFileBytes;

class TTempDir {
 public:
  TTempDir() {
    std::mt19937_64 rng(std::random_device{}());
    FPath = fs::temp_directory_path() / ("lorimand-storetest-" + std::to_string(rng()));
    fs::create_directories(FPath);
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  std::string Path() const { return FPath.string(); }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }
  std::string Read(const std::string& name) const {
    std::ifstream in(FPath / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& name, const std::string& data) const {
    std::ofstream out(FPath / name, std::ios::binary | std::ios::trunc);
    out << data;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(FPath)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path FPath;
};

std::unique_ptr<TScKey> Ed25519Key() { return keytest::Ed25519PrivateKey(); }

std::unique_ptr<TScCertificate> StoreCert(const std::string& file) {
  auto c = std::make_unique<TScCertificate>();
  c->SetRawData(ReadFileBytes(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/store/" + file));
  return c;
}

std::unique_ptr<TScCRL> FixtureCRL() {
  auto c = std::make_unique<TScCRL>();
  c->SetRawData(ReadFileBytes(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/crl/base.der"));
  return c;
}

void Configure(TScFileStorage& s, const std::string& dir, const std::string& password) {
  s.SetPath(dir);
  s.SetPassword(password);
  s.SetKeyIterations(1000);
}

struct TKeyCase {
  const char* Name;
  std::function<std::unique_ptr<TScKey>()> Make;
};

std::vector<TKeyCase> KeyCases() {
  return {
      {"rsa", [] { return PrivateKeyOf("rsa2048", kaRSA); }},
      {"dsa", [] { return PrivateKeyOf("dsa2048", kaDSA); }},
      {"p256", [] { return PrivateKeyOf("ec-prime256v1", kaEC); }},
      {"p521", [] { return PrivateKeyOf("ec-secp521r1", kaEC); }},
      {"secp256k1", [] { return PrivateKeyOf("ec-secp256k1", kaEC); }},
      {"ed25519", [] { return Ed25519Key(); }},
      {"x25519",
       [] {
         auto k = std::make_unique<TScKey>();
         k->GenerateEC(TScECName::x25519);
         return k;
       }},
      {"sect283k1",
       [] {
         auto k = std::make_unique<TScKey>();
         k->GenerateEC(TScECName::sect283k1);
         return k;
       }},
      {"rsa public", [] { return PublicKeyOf("rsa3072"); }},
  };
}

TEST(ScFileStorage, EveryKindRoundTripsThroughAFolder) {
  TTempDir dir;
  const std::vector<TKeyCase> cases = KeyCases();
  std::vector<std::unique_ptr<TScKey>> originals;
  {
    TScFileStorage storage;
    Configure(storage, dir / "store", "s3cret pass");
    for (const auto& c : cases) {
      originals.push_back(c.Make());
      auto k = std::unique_ptr<TScKey>(static_cast<TScKey*>(originals.back()->Clone().release()));
      k->SetName(c.Name);
      storage.GetKeys().Add(std::move(k));
    }
    storage.GetCertificates().Add([] {
      auto c = StoreCert("rsa2048_self.der");
      c->SetName("server/cert");  // a separator stays inside the folder
      return c;
    }());
    storage.GetCRLs().Add("ca list", FixtureCRL());
    auto user = std::make_unique<TScUser>();
    user->SetName("alice");
    user->SetPassword("pw", 1000);
    user->SetHomePath("/home/älice");
    user->GetKey().ImportSubjectPublicKeyInfo(PemBody(KeyPath("ec-secp384r1.pub.pem")));
    storage.GetUsers().Add(std::move(user));
  }
  // No secret in the clear: private key files are encrypted PKCS #8, the user file has a verifier.
  // Only item files, no temporary ones left behind.
  for (const auto& e : fs::directory_iterator(dir / "store")) {
    const std::string ext = e.path().extension().string();
    EXPECT_TRUE(ext == ".key" || ext == ".crt" || ext == ".crl" || ext == ".usr") << e.path();
  }
  TTempDir& d = dir;
  const std::string rsaFile = d.Read("store/rsa.key");
  EXPECT_NE(rsaFile.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
  EXPECT_NE(d.Read("store/rsa public.key").find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
  EXPECT_EQ(d.Read("store/alice.usr").find("pw "), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "store/server%2Fcert.crt"));

  TScFileStorage again;
  Configure(again, dir / "store", "s3cret pass");
  TScKeyList& keys = again.GetKeys();
  ASSERT_EQ(keys.GetCount(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    TScKey* k = keys.FindKey(cases[i].Name);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->GetIsPrivate(), originals[i]->GetIsPrivate());
    EXPECT_TRUE(k->Equals(originals[i].get()));
  }
  TScCertificate* cert = again.GetCertificates().FindCertificate("SERVER/CERT");
  ASSERT_NE(cert, nullptr);
  EXPECT_TRUE(cert->Equals(StoreCert("rsa2048_self.der").get()));
  EXPECT_TRUE(again.GetCRLs().FindCRL("ca list")->Equals(FixtureCRL().get()));
  TScUser* alice = again.GetUsers().FindUser("alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_TRUE(alice->CheckPassword("pw"));
  EXPECT_EQ(alice->GetHomePath(), "/home/älice");
  EXPECT_TRUE(alice->GetKey().Equals(PublicKeyOf("ec-secp384r1").get()));

  // Rename, delete, clear.
  keys.FindKey("dsa")->SetName("dsa renamed");
  EXPECT_FALSE(fs::exists(dir / "store/dsa.key"));
  EXPECT_TRUE(fs::exists(dir / "store/dsa renamed.key"));
  EXPECT_EQ(ErrorOf([&] { keys.FindKey("p256")->SetName("RSA"); }), seDuplicateObjName);
  std::unique_ptr<TScKey> removed(keys.FindKey("x25519"));
  keys.Remove(removed.get());
  EXPECT_FALSE(fs::exists(dir / "store/x25519.key"));
  again.Invalidate();
  EXPECT_EQ(again.GetKeys().GetCount(), cases.size() - 1);
  EXPECT_TRUE(again.GetKeys().FindKey("dsa renamed")->Equals(originals[1].get()));
  again.Flush();
  dir.Write("store/notes.txt", "not the storage's");
  again.ClearStorage();
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"store"});
  EXPECT_EQ(fs::directory_iterator(dir / "store")->path().filename().string(), "notes.txt");
  EXPECT_EQ(again.GetKeys().GetCount(), 0u);
  EXPECT_EQ(again.GetCRLs().GetCount(), 0u);
}

TEST(ScFileStorage, DamagedFilesAndWrongPasswordsLoseNothing) {
  TTempDir dir;
  {
    TScFileStorage storage;
    Configure(storage, dir.Path(), "right");
    auto k = PrivateKeyOf("ec-secp384r1", kaEC);
    k->SetName("k");
    storage.GetKeys().Add(std::move(k));
    auto user = std::make_unique<TScUser>();
    user->SetName("u");
    user->SetDomain("example");
    storage.GetUsers().Add(std::move(user));
  }
  const std::string keyFile = dir.Read("k.key");

  // A wrong password: the key does not load, the file stays as it was.
  TScFileStorage wrong;
  Configure(wrong, dir.Path(), "wrong");
  EXPECT_EQ(ErrorOf([&] { wrong.GetKeys().FindKey("k"); }), seWrongDataFormat);
  TScKey* k = wrong.GetKeys().FindKey("k");  // the object is there, not ready
  ASSERT_NE(k, nullptr);
  EXPECT_FALSE(k->Ready());
  EXPECT_EQ(ErrorOf([&] { k->CheckReady(); }), seWrongDataFormat);
  EXPECT_EQ(k->GetBitCount(), 0);
  EXPECT_EQ(dir.Read("k.key"), keyFile);
  wrong.SetPassword("right");  // the right one later: the key loads
  EXPECT_EQ(wrong.GetKeys().FindKey("k")->GetBitCount(), 384);

  // Damaged files of every kind.
  struct Damage {
    const char* File;
    std::string Content;
  } damages[] = {
      {"k.key", keyFile.substr(0, keyFile.size() / 2)},
      {"k.key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n!!!!\n-----END ENCRYPTED PRIVATE KEY-----\n"},
      {"k.key", ""},
      {"u.usr", "LorimandUser 1\npassword pbkdf2-sha256 4294967295 AAAA AAAA\n"},
      {"u.usr", "LorimandUser 1\nkey AAAA\n"},
      {"u.usr", "something else\n"},
  };
  for (const auto& dmg : damages) {
    SCOPED_TRACE(std::string(dmg.File) + ": " + dmg.Content.substr(0, 40));
    dir.Write(dmg.File, dmg.Content);
    TScFileStorage s;
    Configure(s, dir.Path(), "right");
    if (std::string(dmg.File) == "k.key")
      EXPECT_EQ(ErrorOf([&] { s.GetKeys().FindKey("k"); }), seWrongDataFormat);
    else
      EXPECT_EQ(ErrorOf([&] { s.GetUsers().FindUser("u"); }), seWrongDataFormat);
    EXPECT_EQ(dir.Read(dmg.File), dmg.Content);
  }
}

TEST(ScFileStorage, SecretsAreNeverWrittenInTheClear) {
  TTempDir dir;
  TScFileStorage storage;
  storage.SetPath(dir.Path());
  auto k = PrivateKeyOf("rsa1024", kaRSA);
  k->SetName("k");
  EXPECT_THROW(storage.GetKeys().Add(k.get()), EScError);
  EXPECT_EQ(k->GetStorageList(), nullptr);
  EXPECT_TRUE(dir.Files().empty());
  // A public key needs no password.
  auto pub = PublicKeyOf("rsa1024");
  pub->SetName("pub");
  storage.GetKeys().Add(std::move(pub));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"pub.key"});

  // Users without StoreUserPassword keep no verifier on disk.
  storage.SetStoreUserPassword(false);
  auto user = std::make_unique<TScUser>();
  user->SetName("bob");
  user->SetPassword("secret", 1000);
  storage.GetUsers().Add(std::move(user));
  EXPECT_EQ(dir.Read("bob.usr").find("password"), std::string::npos);
  storage.Invalidate();
  EXPECT_FALSE(storage.GetUsers().FindUser("bob")->HasPassword());

  // Read-only: nothing is written.
  storage.SetReadOnly(true);
  auto other = PublicKeyOf("rsa2048");
  other->SetName("other");
  EXPECT_EQ(ErrorOf([&] { storage.GetKeys().Add(other.get()); }), seChangingReadOnlyStorage);
  EXPECT_FALSE(fs::exists(dir / "other.key"));
  EXPECT_EQ(ErrorOf([&] { storage.ClearStorage(); }), seChangingReadOnlyStorage);
  EXPECT_TRUE(fs::exists(dir / "pub.key"));
  // An empty path is refused.
  TScFileStorage nowhere;
  EXPECT_EQ(ErrorOf([&] { nowhere.GetKeys(); }), seEmptyStorageName);
}

TEST(ScFileStorage, FileNamesStayInsideTheFolder) {
  struct Case {
    const char* Name;
    const char* File;
  } cases[] = {
      {"plain-name_1", "plain-name_1.key"},
      {"../up", "%2E%2E%2Fup.key"},
      {"a\\b:c", "a%5Cb%3Ac.key"},
      {".hidden", "%2Ehidden.key"},
      {" lead and trail ", "%20lead and trail%20.key"},
      {"CON", "%43ON.key"},  // a device name on Windows: escaped to an ordinary file
      {"nul", "%6Eul.key"},
      {"Com1", "%43om1.key"},
      {"LPT9", "%4CPT9.key"},
      {"aux", "%61ux.key"},
      {"PrN", "%50rN.key"},
      {"con.txt", "con%2Etxt.key"},
      {"CONSOLE", "CONSOLE.key"},
      {"COM10", "COM10.key"},
      {"trailing.", "trailing%2E.key"},
      {"trailing ", "trailing%20.key"},
      {"ünï", "%C3%BCn%C3%AF.key"},
      {"100%", "100%25.key"},
      {"%41", "%2541.key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TScFileStorage::FileNameOf(c.Name, "key"), c.File);
    std::string back;
    const std::string file = c.File;
    EXPECT_TRUE(TScFileStorage::NameOfFile(file.substr(0, file.size() - 4), back)) << c.File;
    EXPECT_EQ(back, c.Name);
  }
  // Files this storage did not write are not items.
  std::string name;
  for (const char* stem : {"a.b", "%2", "%zz", "", "lower%2e", "ab%4", "%G1", "%%41", "%\xC3\xBC", "%41", "CON", "nul",
                           "com1"})
    EXPECT_FALSE(TScFileStorage::NameOfFile(stem, name)) << stem;
}

// Windows refuses or opens a device for these names when they are not escaped
// (under Wine too); every one must round-trip as an ordinary file.
TEST(ScFileStorage, ReservedWindowsNamesRoundTripAsOrdinaryFiles) {
  const std::vector<std::string> names = {"CON",      "nul",       "Com1",   "lpt9",   "AUX",     "prn",
                                          "con.txt",  "NUL.key",   "COM0",   "lPt1.x", "CONIN$",  "CONOUT$",
                                          "trailing.", "trailing ", "dots..", "CONSOLE", "COM10", " CON"};
  TTempDir dir;
  {
    TScFileStorage storage(dir.Path());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      auto c = StoreCert("ec256_self.der");
      c->SetName(name);
      EXPECT_NO_THROW(storage.GetCertificates().Add(std::move(c)));
      auto crl = FixtureCRL();
      EXPECT_NO_THROW(storage.GetCRLs().Add(name, std::move(crl)));
    }
  }
  // One ordinary file per item, and nothing else.
  const std::vector<std::string> files = dir.Files();
  EXPECT_EQ(files.size(), names.size() * 2);
  for (const std::string& f : files) EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;

  TScFileStorage again(dir.Path());
  TScCertificateList& certs = again.GetCertificates();
  ASSERT_EQ(certs.GetCount(), names.size());
  std::vector<std::string> listed;
  for (size_t i = 0; i < certs.GetCount(); ++i) listed.push_back(certs.GetName(i));
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  const auto original = StoreCert("ec256_self.der");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TScCertificate* c = certs.FindCertificate(name);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->Equals(original.get()));
    TScCRL* crl = again.GetCRLs().FindCRL(name);
    ASSERT_NE(crl, nullptr);
    EXPECT_TRUE(crl->Equals(FixtureCRL().get()));
  }
  // Rename onto and away from a device name, then delete it.
  certs.FindCertificate("CON")->SetName("LPT2");
  certs.FindCertificate("LPT2")->SetName("renamed");
  ASSERT_NE(certs.FindCertificate("renamed"), nullptr);
  std::unique_ptr<TScCertificate> removed(certs.FindCertificate("nul"));
  certs.Remove(removed.get());
  again.Invalidate();
  EXPECT_EQ(again.GetCertificates().GetCount(), names.size() - 1);
  EXPECT_EQ(again.GetCertificates().FindCertificate("nul"), nullptr);
  again.ClearStorage();
  EXPECT_TRUE(dir.Files().empty());
}

TEST(ScFileStorage, LeftoverTemporaryFilesAreSweptAndOtherFilesKept) {
  TTempDir dir;
  {
    TScFileStorage storage(dir.Path());
    auto c = StoreCert("ec256_self.der");
    c->SetName("a");
    storage.GetCertificates().Add(std::move(c));
  }
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto justNow = fs::file_time_type::clock::now();
  struct Leftover {
    const char* File;
    bool Old;
    bool Swept;
  } leftovers[] = {
      // What a write that never reached its rename leaves behind.
      {"a.crt.tmp0123456789abcdef", true, true},
      {"gone.key.tmpfedcba9876543210", true, true},
      {"%43ON.usr.tmp00000000000000ff", true, true},
      {"x y.crl.tmp5555555555555555", true, true},
      // A write that may be under way in another process right now.
      {"b.crt.tmp00112233445566aa", false, false},
      // Not of our naming: never touched, however old.
      {"notes.txt", true, false},
      {"a.crt.tmp", true, false},
      {"c.crt.tmp0123456789ABCDEF", true, false},  // not "a.crt...": one file on Windows
      {"a.crt.tmp0123456789abcde", true, false},
      {"a.crt.tmp0123456789abcdef0", true, false},
      {"a.txt.tmp0123456789abcdef", true, false},
      {"tmp0123456789abcdef", true, false},
      {".crt.tmp0123456789abcdef", true, false},
      {"a%2e.crt.tmp0123456789abcdef", true, false},  // our escapes are upper case
      {"a.b.crt.tmp0123456789abcdef", true, false},
  };
  for (const auto& l : leftovers) {
    dir.Write(l.File, "half a file");
    fs::last_write_time(fs::path(dir / l.File), l.Old ? longAgo : justNow);
  }
  // A read-only storage lists without touching the folder.
  {
    TScFileStorage readOnly(dir.Path());
    readOnly.SetReadOnly(true);
    EXPECT_EQ(readOnly.GetCertificates().GetCount(), 1u);
    for (const auto& l : leftovers) EXPECT_TRUE(fs::exists(dir / l.File)) << l.File;
  }
  TScFileStorage storage(dir.Path());
  TScCertificateList& certs = storage.GetCertificates();
  ASSERT_EQ(certs.GetCount(), 1u);
  EXPECT_EQ(certs.GetName(0), "a");
  for (const auto& l : leftovers) {
    EXPECT_EQ(TScFileStorage::IsTempFileName(l.File), l.Swept || !l.Old) << l.File;
    EXPECT_EQ(fs::exists(dir / l.File), !l.Swept) << l.File;
  }
  EXPECT_EQ(storage.GetKeys().GetCount(), 0u);
  EXPECT_EQ(storage.GetUsers().GetCount(), 0u);
  EXPECT_EQ(storage.GetCRLs().GetCount(), 0u);
  EXPECT_TRUE(certs.FindCertificate("a")->Equals(StoreCert("ec256_self.der").get()));
}

TEST(ScFileStorage, LeftoversAreSweptOnTheFirstListingNotOnEveryOne) {
  TTempDir dir;
  const std::string leftover = "a.crt.tmp0123456789abcdef";
  const auto leave = [&] {
    dir.Write(leftover, "half a file");
    fs::last_write_time(fs::path(dir / leftover), fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  TScFileStorage storage(dir.Path());
  EXPECT_EQ(storage.GetCertificates().GetCount(), 0u);  // the first listing tidies the folder
  // Listings soon after leave the folder alone, whatever kind they list.
  leave();
  storage.Invalidate();
  EXPECT_EQ(storage.GetCertificates().GetCount(), 0u);
  EXPECT_EQ(storage.GetKeys().GetCount(), 0u);
  EXPECT_EQ(storage.GetCRLs().GetCount(), 0u);
  EXPECT_TRUE(fs::exists(dir / leftover));
  // Another storage on the folder tidies it on its first listing.
  {
    TScFileStorage other(dir.Path());
    EXPECT_EQ(other.GetUsers().GetCount(), 0u);
    EXPECT_FALSE(fs::exists(dir / leftover));
  }
  // A read-only storage lists without tidying, and tidies once it may write.
  leave();
  TScFileStorage later(dir.Path());
  later.SetReadOnly(true);
  EXPECT_EQ(later.GetKeys().GetCount(), 0u);
  EXPECT_TRUE(fs::exists(dir / leftover));
  later.SetReadOnly(false);
  EXPECT_EQ(later.GetKeys().GetCount(), 0u);
  EXPECT_FALSE(fs::exists(dir / leftover));
  // A new path is a folder of its own: its first listing tidies it.
  leave();
  TTempDir elsewhere;
  later.SetPath(elsewhere.Path());
  EXPECT_EQ(later.GetKeys().GetCount(), 0u);
  later.SetPath(dir.Path());
  EXPECT_EQ(later.GetKeys().GetCount(), 0u);
  EXPECT_FALSE(fs::exists(dir / leftover));
}

// A folder whose files cannot all be deleted: the storage's medium refuses the
// files named in Stuck, as a file held open or a read-only folder would.
class TStuckFileStorage : public TScFileStorage {
 public:
  using TScFileStorage::TScFileStorage;
  std::vector<std::string> Stuck;

 protected:
  void RemoveFile(const std::string& path, std::error_code& ec) override {
    const std::string file = fs::path(path).filename().string();
    if (std::find(Stuck.begin(), Stuck.end(), file) != Stuck.end()) {
      ec = std::make_error_code(std::errc::permission_denied);
      return;
    }
    TScFileStorage::RemoveFile(path, ec);
  }
};

TEST(ScFileStorage, DeleteFailuresAreReportedAndTheItemsKept) {
  TTempDir dir;
  TStuckFileStorage storage(dir.Path());
  for (const char* name : {"a", "b", "c"}) {
    auto c = StoreCert("rsa2048_self.der");
    c->SetName(name);
    storage.GetCertificates().Add(std::move(c));
  }
  storage.GetCRLs().Add("list", FixtureCRL());
  const auto messageOf = [](auto&& f) {
    try {
      f();
    } catch (const EScError& e) {
      return std::to_string(int(e.ErrorCode())) + " " + e.Message();
    }
    return std::string("nothing raised");
  };
  const std::string denied = std::make_error_code(std::errc::permission_denied).message();

  // Deleting one item: the error comes out, the entry and the file stay.
  storage.Stuck = {"b.crt"};
  TScCertificateList& certs = storage.GetCertificates();
  TScCertificate* b = certs.FindCertificate("b");
  const std::string oneFailure = messageOf([&] { certs.Remove(b); });
  EXPECT_EQ(oneFailure.rfind(std::to_string(int(seInternalError)) + " Cannot delete the storage file ", 0), 0u)
      << oneFailure;
  EXPECT_NE(oneFailure.find("b.crt"), std::string::npos) << oneFailure;
  EXPECT_NE(oneFailure.find(denied), std::string::npos) << oneFailure;
  EXPECT_EQ(certs.IndexOf(b), 1);
  EXPECT_EQ(b->GetStorageList(), &certs);
  EXPECT_TRUE(fs::exists(dir / "b.crt"));
  // Clearing the list stops at the item it cannot delete and keeps it.
  EXPECT_EQ(ErrorOf([&] { certs.Clear(); }), seInternalError);
  EXPECT_FALSE(fs::exists(dir / "c.crt"));
  EXPECT_EQ(certs.GetCount(), 2u);
  EXPECT_NE(certs.FindCertificate("b"), nullptr);

  // Clearing the storage tries every file and keeps what it could not delete.
  storage.Stuck = {"a.crt", "list.crl"};
  const std::string twoFailures = messageOf([&] { storage.ClearStorage(); });
  EXPECT_EQ(twoFailures.rfind(std::to_string(int(seInternalError)) + " Cannot delete the storage file ", 0), 0u)
      << twoFailures;
  EXPECT_NE(twoFailures.find(denied), std::string::npos) << twoFailures;
  EXPECT_NE(twoFailures.find("1 more"), std::string::npos) << twoFailures;
  std::vector<std::string> left = dir.Files();
  EXPECT_EQ(left, (std::vector<std::string>{"a.crt", "list.crl"}));
  ASSERT_EQ(storage.GetCertificates().GetCount(), 1u);
  EXPECT_TRUE(storage.GetCertificates().FindCertificate("a")->Equals(StoreCert("rsa2048_self.der").get()));
  ASSERT_EQ(storage.GetCRLs().GetCount(), 1u);
  EXPECT_TRUE(storage.GetCRLs().FindCRL("list")->Equals(FixtureCRL().get()));

  // Once the medium lets go, the same call finishes the job.
  storage.Stuck.clear();
  storage.ClearStorage();
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_EQ(storage.GetCertificates().GetCount(), 0u);
  EXPECT_EQ(storage.GetCRLs().GetCount(), 0u);
}

TEST(ScFileStorage, ItemsThatDoNotLoadAreStillDeletedByName) {
  TTempDir dir;
  dir.Write("bad.crl", "not a revocation list");
  dir.Write("worse.crl", "-----BEGIN X509 CRL-----\n!!!\n-----END X509 CRL-----\n");
  dir.Write("bad.crt", "not a certificate");
  TScFileStorage storage(dir.Path());
  TScCRLList& crls = storage.GetCRLs();
  ASSERT_EQ(crls.GetCount(), 2u);
  EXPECT_EQ(ErrorOf([&] { crls.FindCRL("bad")->CheckReady(); }), seWrongDataFormat);
  // Removed by a name in another letter case: the file goes all the same.
  crls.Remove("BAD");
  EXPECT_FALSE(fs::exists(dir / "bad.crl"));
  storage.GetCertificates().Clear();
  EXPECT_FALSE(fs::exists(dir / "bad.crt"));
  // A replacement takes the damaged list's place.
  auto fresh = std::make_unique<TScCRL>();
  fresh->SetRawData(ReadFileBytes(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/crl/base.der"));
  crls.Replace("worse", std::move(fresh));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"worse.crl"});
  TScFileStorage again(dir.Path());
  ASSERT_EQ(again.GetCRLs().GetCount(), 1u);
  EXPECT_TRUE(again.GetCRLs().FindCRL("worse")->Equals(FixtureCRL().get()));
}

// A folder that takes no writes while Full is set, as a full disk, a
// read-only folder or a failing medium would; deletions still work.
class TFullFileStorage : public TScFileStorage {
 public:
  using TScFileStorage::TScFileStorage;
  bool Full = false;

 protected:
  void SaveItem(TScStorageItem& item) override {
    if (Full) throw EScError::CreateMsg("No space left on the device");
    TScFileStorage::SaveItem(item);
  }
};

TEST(ScFileStorage, AFailedReplacementLosesNoRevocationList) {
  const auto crlOf = [](const char* file) {
    auto c = std::make_unique<TScCRL>();
    c->SetRawData(ReadFileBytes(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/crl/" + file));
    return c;
  };
  TTempDir dir;
  TFullFileStorage storage(dir.Path());
  storage.GetCRLs().Add("list", crlOf("base.der"));

  storage.Full = true;
  try {
    storage.GetCRLs().Replace("list", crlOf("delta.der"));
    ADD_FAILURE() << "the failed write was not reported";
  } catch (const EScError& e) {
    EXPECT_EQ(e.Message(), "No space left on the device");
  }
  // The old file is where it was, and another storage on the folder reads it.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"list.crl"});
  ASSERT_EQ(storage.GetCRLs().GetCount(), 1u);
  EXPECT_TRUE(storage.GetCRLs().FindCRL("list")->Equals(crlOf("base.der").get()));
  {
    TScFileStorage again(dir.Path());
    ASSERT_EQ(again.GetCRLs().GetCount(), 1u);
    EXPECT_TRUE(again.GetCRLs().FindCRL("list")->Equals(crlOf("base.der").get()));
  }

  // A replacement that is written leaves one file of the name with the new
  // list, also under another letter case (one file or two, as the file
  // system has it: on Windows both names are the same file).
  storage.Full = false;
  storage.GetCRLs().Replace("LIST", crlOf("delta.der"));
  EXPECT_EQ(dir.Files().size(), 1u);
  TScFileStorage again(dir.Path());
  ASSERT_EQ(again.GetCRLs().GetCount(), 1u);
  EXPECT_EQ(CompareTextAscii(again.GetCRLs().GetName(0), "list"), 0);
  EXPECT_TRUE(again.GetCRLs().GetCRL(0)->Equals(crlOf("delta.der").get()));
}

TEST(ScFileStorage, KeyFileReaderRefusesMalformedInput) {
  TScKey k;
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x30},
      {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x30, 0x03, 0x02, 0x01, 0x00},
      {0x30, 0x81, 0x03, 0x02, 0x01, 0x00},  // length not in its shortest form
  };
  for (const auto& b : bad) {
    EXPECT_EQ(ErrorOf([&] { TScKeyFile::ImportPrivateKeyInfo(k, b); }), seWrongDataFormat);
    EXPECT_EQ(ErrorOf([&] { TScKeyFile::Decrypt(b, "x"); }), seWrongDataFormat);
    EXPECT_FALSE(k.Ready());
  }
  // An iteration count beyond the bound is refused before any work.
  auto info = TScKeyFile::ExportPrivateKeyInfo(*PrivateKeyOf("rsa1024", kaRSA));
  EXPECT_EQ(ErrorOf([&] { TScKeyFile::Encrypt(info, "x", TScKeyFile::MaxIterations + 1); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { TScKeyFile::Encrypt(info, "", 10); }), seInvalidInputArgs);
  auto enc = TScKeyFile::Encrypt(info, "x", 10);
  EXPECT_EQ(TScKeyFile::Decrypt(enc, "x"), info);
  EXPECT_EQ(ErrorOf([&] { TScKeyFile::Decrypt(enc, "y"); }), seWrongDataFormat);
  // About one wrong password in 256 gets through the padding; every one is refused.
  const auto quick = TScKeyFile::Encrypt(info, "right", 1);
  int accepted = 0;
  for (int i = 0; i < 1500; ++i)
    if (ErrorOf([&] { TScKeyFile::Decrypt(quick, "wrong" + std::to_string(i)); }) != seWrongDataFormat)
      ++accepted;
  EXPECT_EQ(accepted, 0);
  // What comes out must be one DER sequence.
  const std::vector<uint8_t> notDer = {'n', 'o', 't', ' ', 'a', ' ', 'k', 'e', 'y'};
  EXPECT_EQ(ErrorOf([&] { TScKeyFile::Decrypt(TScKeyFile::Encrypt(notDer, "x", 1), "x"); }), seWrongDataFormat);
  // Public keys have no private key info.
  EXPECT_EQ(ErrorOf([&] { TScKeyFile::ExportPrivateKeyInfo(*PublicKeyOf("rsa1024")); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { TScKeyFile::ExportPrivateKeyInfo(TScKey()); }), seKeyNotReady);
}

#ifndef _WIN32

// ---------------------------------------------------------------------------
// Against the openssl command

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

class ScKeyFileOpenSsl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::CommandWorks("openssl version")) GTEST_SKIP() << "no openssl command";
  }
};

// The fixture keys that openssl holds as PEM, and how we read the DER fixture.
struct TFixtureKey {
  const char* Name;
  TScKeyAlgorithm Algorithm;
};
const TFixtureKey FixtureKeys[] = {
    {"rsa2048", kaRSA}, {"dsa2048", kaDSA}, {"ec-prime256v1", kaEC}, {"ec-secp384r1", kaEC}, {"ed25519", kaEC},
};

std::unique_ptr<TScKey> FixturePrivate(const TFixtureKey& f) {
  return std::string(f.Name) == "ed25519" ? Ed25519Key() : PrivateKeyOf(f.Name, f.Algorithm);
}

TEST_F(ScKeyFileOpenSsl, OurKeyFilesOpenWithOpensslPkcs8) {
  TTempDir dir;
  TScFileStorage storage;
  Configure(storage, dir.Path(), "pass phrase");
  for (const auto& f : FixtureKeys) {
    SCOPED_TRACE(f.Name);
    auto k = FixturePrivate(f);
    k->SetName(f.Name);
    storage.GetKeys().Add(std::move(k));
    const std::string file = dir / (std::string(f.Name) + ".key");
    // openssl decrypts our file and finds the fixture's public key in it.
    const std::string pub = Text(testutil::RunCommand(
        "(openssl pkcs8 -in '" + file + "' -passin 'pass:pass phrase' | openssl pkey -pubout)", {}));
    const std::string expected = Text(ReadFileBytes(KeyPath(std::string(f.Name) + ".pub.pem")));
    const std::string fromFixture =
        Text(testutil::RunCommand("openssl pkey -pubin -in " + KeyPath(std::string(f.Name) + ".pub.pem") + " -pubout", {}));
    EXPECT_EQ(pub, fromFixture) << expected;
    // and refuses it under another password
    EXPECT_FALSE(testutil::CommandWorks("openssl pkcs8 -in '" + file + "' -passin pass:other"));
    // Public key files are what openssl writes for the public key.
    EXPECT_EQ(Text(TScKeyFile::ExportSubjectPublicKeyInfo(*FixturePrivate(f))),
              Text(PemBody(KeyPath(std::string(f.Name) + ".pub.pem"))));
  }
}

TEST_F(ScKeyFileOpenSsl, OpensslPkcs8FilesReadBack) {
  for (const auto& f : FixtureKeys) {
    SCOPED_TRACE(f.Name);
    const std::string pem = KeyPath(std::string(f.Name) + ".pem");
    auto expected = FixturePrivate(f);
    // unencrypted PKCS #8
    const auto plain = testutil::RunCommand("openssl pkcs8 -topk8 -nocrypt -outform DER -in " + pem, {});
    TScKey k;
    TScKeyFile::ImportPrivateKeyInfo(k, plain);
    EXPECT_TRUE(k.GetIsPrivate());
    EXPECT_TRUE(k.Equals(expected.get()));
    // PBES2 with PBKDF2-HMAC-SHA256 and AES-256-CBC, as openssl writes it
    const auto enc = testutil::RunCommand("openssl pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA256 -iter 2048 "
                                          "-passout pass:opensslpw -outform DER -in " + pem,
                                          {});
    TScKey e;
    TScKeyFile::ImportPrivateKeyInfo(e, TScKeyFile::Decrypt(enc, "opensslpw"));
    EXPECT_TRUE(e.Equals(expected.get()));
    EXPECT_EQ(ErrorOf([&] { TScKeyFile::Decrypt(enc, "opensslpW"); }), seWrongDataFormat);
    // Our own PrivateKeyInfo has the same content as openssl's for deterministic encodings.
    if (f.Algorithm != kaEC) {
      EXPECT_EQ(TScKeyFile::ExportPrivateKeyInfo(*expected), plain);
    }
  }
  // Other encryption schemes are refused, not misread.
  const auto des = testutil::RunCommand("openssl pkcs8 -topk8 -v2 des3 -passout pass:x -outform DER -in " +
                                            KeyPath("rsa1024.pem"),
                                        {});
  EXPECT_EQ(ErrorOf([&] { TScKeyFile::Decrypt(des, "x"); }), seWrongDataFormat);
}

#endif

// Loading an item takes the list's lock before the storage's; changing the folder or the
// password and clearing the storage drop the lists, which takes their locks, so they do
// that outside the storage's lock. Under ThreadSanitizer the other order is reported as
// a potential deadlock.
TEST(ScFileStorage, ChangingTheFolderOrPasswordAndClearingKeepTheListBeforeTheStorage) {
  TTempDir dir;
  TScFileStorage storage;
  Configure(storage, dir / "store", "first");
  auto cert = StoreCert("rsa2048_self.der");
  cert->SetName("a");
  storage.GetCertificates().Add(std::move(cert));
  const auto loadsAgain = [&storage] {
    storage.Invalidate();
    std::shared_ptr<TScCertificate> c = storage.GetCertificates().GetCertificateShared(0);
    return c && c->GetSelfSigned();
  };
  EXPECT_TRUE(loadsAgain());
  storage.SetPassword("second");
  EXPECT_TRUE(loadsAgain());
  storage.SetPath(dir / "store");  // the same folder: nothing changes
  storage.SetPath(dir.Path());
  storage.SetPath(dir / "store");
  EXPECT_TRUE(loadsAgain());
  storage.ClearStorage();
  EXPECT_EQ(storage.GetCertificates().GetCount(), 0u);
}

}  // namespace
}  // namespace lorimand
