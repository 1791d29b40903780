// Storage items and lists over the in-memory medium: lazy loading, saving,
// renaming, removing, clearing, moving between storages, read-only refusal,
// the error codes of the list rules, keys with their dependents and users
// with password verifiers.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"
#include "CryptoTestUtil.h"
#include "ScBridgeTestUtil.h"

namespace lorimand {
namespace {

using keytest::ErrorOf;
using keytest::KeyPath;
using keytest::PrivateKeyOf;
using keytest::PublicKeyOf;
using testutil::Hex;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// A memory medium that counts what the lists ask of it.
class TCountingStorage : public TScMemoryStorage {
 public:
  int Loads = 0, Saves = 0, Deletes = 0, Renames = 0, Listings = 0;

 protected:
  void LoadItem(TScStorageItem& item) override {
    ++Loads;
    TScMemoryStorage::LoadItem(item);
  }
  void SaveItem(TScStorageItem& item) override {
    ++Saves;
    TScMemoryStorage::SaveItem(item);
  }
  void DeleteItem(TScStorageItem& item) override {
    ++Deletes;
    TScMemoryStorage::DeleteItem(item);
  }
  void RenameItem(TScStorageItem& item, const std::string& newName, bool loaded) override {
    ++Renames;
    TScMemoryStorage::RenameItem(item, newName, loaded);
  }
  void GetNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names) override {
    ++Listings;
    TScMemoryStorage::GetNames(itemClass, names);
  }
};

std::unique_ptr<TScKey> NamedKey(const std::string& file, TScKeyAlgorithm alg, const std::string& name) {
  auto k = PrivateKeyOf(file, alg);
  k->SetName(name);
  return k;
}

std::vector<std::string> NamesOf(const TScStorageList& list) {
  std::vector<std::string> names;
  for (size_t i = 0; i < list.GetCount(); ++i) names.push_back(list.GetName(i));
  return names;
}

TEST(ScStorageItem, KeysLoadLazilyAndSurviveInvalidate) {
  TCountingStorage storage;
  auto original = PrivateKeyOf("rsa2048", kaRSA);
  TScKeyList& keys = storage.GetKeys();
  EXPECT_EQ(keys.GetCount(), 0u);
  TScKey* rsa = keys.Add(NamedKey("rsa2048", kaRSA, "server rsa"));
  keys.Add(NamedKey("ec-prime256v1", kaEC, "server ec"));
  EXPECT_EQ(storage.Saves, 2);
  EXPECT_EQ(keys.IndexOf(rsa), 0);
  EXPECT_EQ(rsa->GetStorageList(), &keys);

  storage.Invalidate();
  TScKeyList& fresh = storage.GetKeys();
  EXPECT_EQ(NamesOf(fresh), (std::vector<std::string>{"server rsa", "server ec"}));
  EXPECT_EQ(storage.Loads, 0);  // listing reads names only
  TScKey* ec = fresh.FindKey("SERVER EC");
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(storage.Loads, 1);
  EXPECT_EQ(ec->GetAlgorithm(), kaEC);
  EXPECT_TRUE(ec->GetIsPrivate());
  EXPECT_EQ(ec->GetName(), "server ec");
  EXPECT_TRUE(fresh.GetKey(0)->Equals(original.get()));
  EXPECT_EQ(storage.Loads, 2);
  fresh.GetKey(0);
  EXPECT_EQ(storage.Loads, 2);  // loaded once

  // Set not ready, the key frees its material and loads it again on next use.
  ec->SetReady(false);
  EXPECT_EQ(ec->GetKeySize(), 0);
  EXPECT_TRUE(ec->VerifySign(Hex("00"), Hex("00"), htSHA2_256, pmPKCS1) == false);
  EXPECT_EQ(storage.Loads, 3);
  EXPECT_EQ(ec->GetBitCount(), 256);
}

TEST(ScStorageItem, RenameRemoveClearAndClearStorage) {
  TCountingStorage storage;
  TScKeyList& keys = storage.GetKeys();
  TScKey* a = keys.Add(NamedKey("rsa1024", kaRSA, "a"));
  keys.Add(NamedKey("dsa1024", kaDSA, "b"));
  keys.Add(NamedKey("ec-secp384r1", kaEC, "c"));

  a->SetName("renamed");
  EXPECT_EQ(storage.Renames, 1);
  EXPECT_EQ(a->GetName(), "renamed");
  struct Bad {
    std::string Name;
    TScErrorCode Code;
  } bad[] = {{"", seObjNameMissing}, {"B", seDuplicateObjName}};
  for (const auto& b : bad) {
    EXPECT_EQ(ErrorOf([&] { a->SetName(b.Name); }), b.Code) << b.Name;
    EXPECT_EQ(a->GetName(), "renamed");
  }
  a->SetName("RENAMED");  // only its own name differs in letter case: allowed
  EXPECT_EQ(ErrorOf([&] { keys.Rename(nullptr, "x"); }), seInvalidInputArgs);

  storage.Invalidate();
  TScKeyList& again = storage.GetKeys();
  EXPECT_EQ(NamesOf(again), (std::vector<std::string>{"RENAMED", "b", "c"}));
  EXPECT_EQ(again.FindKey("a"), nullptr);
  EXPECT_EQ(again.FindKey("renamed")->GetBitCount(), 1024);

  // Removing deletes from the medium; the object is the caller's afterwards.
  std::unique_ptr<TScKey> removed(again.FindKey("b"));
  again.Remove(removed.get());
  EXPECT_EQ(removed->GetStorageList(), nullptr);
  EXPECT_EQ(removed->GetAlgorithm(), kaDSA);
  EXPECT_EQ(storage.Deletes, 1);
  again.Remove(removed.get());  // not in the list any more: nothing
  EXPECT_EQ(storage.Deletes, 1);
  storage.Invalidate();
  EXPECT_EQ(NamesOf(storage.GetKeys()), (std::vector<std::string>{"RENAMED", "c"}));

  // A detached item leaves its name behind: the list makes a fresh object for it.
  TScKeyList& list = storage.GetKeys();
  std::unique_ptr<TScKey> detached(list.GetKey(1));
  detached->SetStorageList(nullptr);
  TScKey* reloaded = list.GetKey(1);
  EXPECT_NE(reloaded, detached.get());
  EXPECT_TRUE(reloaded->Equals(detached.get()));

  // Clear deletes every entry from the medium.
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0u);
  storage.Invalidate();
  EXPECT_EQ(storage.GetKeys().GetCount(), 0u);

  // ClearStorage empties every kind.
  storage.GetKeys().Add(NamedKey("rsa1024", kaRSA, "k"));
  auto user = std::make_unique<TScUser>();
  user->SetName("u");
  user->SetHomePath("/home/u");
  storage.GetUsers().Add(std::move(user));
  storage.ClearStorage();
  EXPECT_EQ(storage.GetKeys().GetCount(), 0u);
  EXPECT_EQ(storage.GetUsers().GetCount(), 0u);
}

TEST(ScStorageItem, ListRulesAndTheirErrors) {
  TScMemoryStorage storage;
  TScKeyList& keys = storage.GetKeys();
  TScCertificateList& certs = storage.GetCertificates();

  // the wrong kind of item
  auto key = NamedKey("rsa1024", kaRSA, "k");
  EXPECT_EQ(MessageOf([&] { certs.Add(key.get()); }),
            "Invalid object class: TScCertificate expected instead of TScKey");
  EXPECT_EQ(ErrorOf([&] { certs.Add(key.get()); }), seInvalidObjectClass);
  EXPECT_EQ(key->GetStorageList(), nullptr);
  // a key without data
  auto empty = std::make_unique<TScKey>();
  empty->SetName("empty");
  EXPECT_EQ(MessageOf([&] { keys.Add(empty.get()); }), "Storage is no set");
  // no name, a duplicate name
  auto unnamed = PrivateKeyOf("rsa1024", kaRSA);
  EXPECT_EQ(MessageOf([&] { keys.Add(unnamed.get()); }), "Object name missing");
  keys.Add(std::move(key));
  auto dup = NamedKey("rsa1024", kaRSA, "K");
  EXPECT_EQ(MessageOf([&] { keys.Add(dup.get()); }), "Object name is duplicated");
  EXPECT_EQ(keys.GetCount(), 1u);
  // without the check the duplicate goes in; look-up finds the first
  TScKey* second = keys.Add(std::move(dup), false);
  EXPECT_EQ(keys.GetCount(), 2u);
  EXPECT_NE(keys.FindKey("k"), second);

  // A list without a storage takes an item without a name and saves nothing.
  TScKeyList loose(nullptr);
  TScKey* anonymous = loose.Add(PrivateKeyOf("rsa1024", kaRSA));
  EXPECT_EQ(loose.GetCount(), 1u);
  EXPECT_EQ(anonymous->GetName(), "");

  // A free-standing item that is not ready cannot be made ready.
  TScKey lone;
  EXPECT_EQ(ErrorOf([&] { lone.CheckReady(); }), seStorageNoSet);
  EXPECT_EQ(ErrorOf([&] { lone.SetReady(true); }), seStorageNoSet);
  EXPECT_EQ(lone.DisplayName(), "Key");
  EXPECT_EQ(TScCRL().DisplayName(), "CRL");
  EXPECT_EQ(TScUser().DisplayName(), "User");

  // Assign takes only items of its own kind, and saves what it copied.
  TScKey* listed = keys.FindKey("k");
  auto ec = PrivateKeyOf("ec-prime256v1", kaEC);
  listed->Assign(ec.get());
  storage.Invalidate();
  EXPECT_EQ(storage.GetKeys().FindKey("k")->GetAlgorithm(), kaEC);
  TScUser user;
  EXPECT_EQ(ErrorOf([&] { storage.GetKeys().FindKey("k")->Assign(&user); }), seAssignError);
}

// A medium that names an item it cannot give.
class THollowStorage : public TScMemoryStorage {
 protected:
  void GetNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names) override {
    if (itemClass == icKey || itemClass == icCertificate) names.push_back({"ghost", nullptr});
  }
};

TEST(ScStorageItem, AnItemTheMediumCannotGiveIsNotReady) {
  THollowStorage storage;
  TScKey* ghost = storage.GetKeys().FindKey("ghost");
  ASSERT_NE(ghost, nullptr);
  EXPECT_FALSE(ghost->Ready());
  EXPECT_EQ(ErrorOf([&] { ghost->CheckReady(); }), seStorageNoSet);
  EXPECT_EQ(ErrorOf([&] { ghost->Sign(Hex("00"), htSHA2_256, pmPKCS1); }), seStorageNoSet);
  EXPECT_EQ(ghost->GetBitCount(), 0);
  TScCertificate* cert = storage.GetCertificates().FindCertificate("ghost");
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(MessageOf([&] { cert->GetSubject(); }), "Storage is no set");
  EXPECT_EQ(ErrorOf([&] { cert->VerifySign(Hex("00"), Hex("00"), htSHA2_256, pmPKCS1); }), seStorageNoSet);
  // The chain search passes over what it cannot load.
  TScCertificate other;
  other.SetRawData(keytest::ReadFileBytes(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/store/ec256_self.der"));
  EXPECT_EQ(storage.GetCertificates().FindIssuer(other), nullptr);
}

TEST(ScStorageItem, AnItemMadeWithAListIsSavedOnceNamedAndReady) {
  TCountingStorage storage;
  TScKeyList& keys = storage.GetKeys();
  auto* k = new TScKey(&keys);  // owned by the list from here on
  EXPECT_EQ(keys.GetCount(), 1u);
  EXPECT_EQ(keys.GetName(0), "");
  EXPECT_EQ(keys.GetKey(0), k);
  k->GenerateEC(TScECName::secp256r1);  // no name yet: nothing is saved
  EXPECT_EQ(storage.Saves, 0);
  k->SetName("made");
  EXPECT_EQ(storage.Saves, 1);
  EXPECT_EQ(storage.Renames, 0);
  k->GenerateEC(TScECName::secp384r1);  // named and listed: saved again
  EXPECT_EQ(storage.Saves, 2);
  storage.Invalidate();
  EXPECT_EQ(storage.GetKeys().FindKey("made")->GetBitCount(), 384);
}

// A medium that refuses to write while Refuse is set.
class TRefusingStorage : public TScMemoryStorage {
 public:
  bool Refuse = false;

 protected:
  void SaveItem(TScStorageItem& item) override {
    if (Refuse) throw EScError(seInternalError, "medium full");
    TScMemoryStorage::SaveItem(item);
  }
};

// Naming a listed item for the first time writes it to the medium; when the
// medium refuses, the item keeps no name, so asking again tries again instead
// of passing for done.
TEST(ScStorageItem, ARefusedFirstNameLeavesTheItemUnnamed) {
  TRefusingStorage storage;
  TScKeyList& keys = storage.GetKeys();
  auto* k = new TScKey(&keys);  // owned by the list from here on
  k->GenerateEC(TScECName::secp256r1);
  storage.Refuse = true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(MessageOf([&] { k->SetName("made"); }), "medium full");
    EXPECT_EQ(k->GetName(), "");
    EXPECT_EQ(keys.GetName(0), "");
  }
  storage.Refuse = false;
  k->SetName("made");
  EXPECT_EQ(keys.GetName(0), "made");
  storage.Invalidate();
  ASSERT_NE(storage.GetKeys().FindKey("made"), nullptr);
  EXPECT_EQ(storage.GetKeys().FindKey("made")->GetBitCount(), 256);
}

TEST(ScStorageItem, ListedCertificatesAndListsSaveWhatTheyLoad) {
  const std::string dir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/";
  TCountingStorage storage;
  storage.AddCertificate("c", *[&] {
    auto c = std::make_unique<TScCertificate>();
    c->SetRawData(keytest::ReadFileBytes(dir + "store/rsa2048_self.der"));
    return c;
  }());
  TScCertificate* listed = storage.GetCertificates().FindCertificate("c");
  const int saves = storage.Saves;
  std::ifstream pem(dir + "store/bundle.pem", std::ios::binary);
  listed->LoadFromStream(pem);  // the first certificate of the bundle replaces it, in the medium too
  EXPECT_EQ(storage.Saves, saves + 1);
  const std::string subject = listed->GetSubject();
  EXPECT_EQ(subject, "Store Root C");
  storage.Invalidate();
  EXPECT_EQ(storage.GetCertificates().FindCertificate("c")->GetSubject(), subject);

  auto crl = std::make_unique<TScCRL>();
  crl->SetRawData(keytest::ReadFileBytes(dir + "crl/base_empty.der"));
  TScCRL* kept = storage.GetCRLs().Add("list", std::move(crl));
  std::ifstream base(dir + "crl/base.pem", std::ios::binary);
  kept->LoadFromStream(base);
  storage.ClearStorage();
  EXPECT_EQ(storage.GetCRLs().GetCount(), 0u);
}

TEST(ScStorageItem, ThreadsShareListsAndLoadEachItemOnce) {
  TCountingStorage storage;
  for (const char* name : {"a", "b", "c", "d"}) storage.GetKeys().Add(NamedKey("ec-prime256v1", kaEC, name));
  storage.Invalidate();
  storage.Loads = 0;
  std::vector<TScKeyList*> lists(8);
  std::vector<std::vector<TScKey*>> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      lists[t] = &storage.GetKeys();
      for (const char* name : {"d", "c", "b", "a"}) {
        TScKey* k = lists[t]->FindKey(name);
        if (k && k->GetBitCount() == 256) seen[t].push_back(k);
      }
    });
  for (auto& th : threads) th.join();
  for (size_t t = 1; t < 8; ++t) {
    EXPECT_EQ(lists[t], lists[0]);
    EXPECT_EQ(seen[t], seen[0]);
  }
  EXPECT_EQ(seen[0].size(), 4u);
  EXPECT_EQ(storage.Loads, 4);
}

TEST(ScStorageItem, ReadOnlyRefusesEveryWriteAndKeepsTheItems) {
  TCountingStorage storage;
  storage.GetKeys().Add(NamedKey("rsa1024", kaRSA, "k"));
  storage.SetReadOnly(true);
  storage.SetReadOnly(true);  // the same value keeps the lists
  TScKeyList& keys = storage.GetKeys();
  const int listings = storage.Listings;
  storage.SetReadOnly(true);
  EXPECT_EQ(&storage.GetKeys(), &keys);
  EXPECT_EQ(storage.Listings, listings);

  TScKey* k = keys.FindKey("k");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->GetBitCount(), 1024);  // reading is allowed
  const std::string readOnly = "Cannot change read-only storage";
  EXPECT_EQ(MessageOf([&] { keys.Add(NamedKey("rsa1024", kaRSA, "x")); }), readOnly);
  EXPECT_EQ(MessageOf([&] { keys.Remove(k); }), readOnly);
  EXPECT_EQ(MessageOf([&] { k->SetName("y"); }), readOnly);
  EXPECT_EQ(MessageOf([&] { k->GenerateEC(TScECName::secp256r1); }), readOnly);
  EXPECT_EQ(MessageOf([&] { storage.Flush(); }), readOnly);
  EXPECT_EQ(MessageOf([&] { keys.Flush(); }), readOnly);
  EXPECT_EQ(MessageOf([&] { storage.ClearStorage(); }), readOnly);
  EXPECT_EQ(storage.Saves + storage.Deletes + storage.Renames, 1);  // only the first add

  storage.SetReadOnly(false);  // lists the medium again: the key is as it was
  EXPECT_EQ(NamesOf(storage.GetKeys()), (std::vector<std::string>{"k"}));
  EXPECT_GT(storage.Listings, listings);
  EXPECT_EQ(storage.GetKeys().GetKey(0)->GetAlgorithm(), kaRSA);
  storage.Flush();
}

TEST(ScStorageItem, MovingBetweenStoragesLeavesAnEqualCopy) {
  TScMemoryStorage from, to;
  TScKey* k = from.GetKeys().Add(NamedKey("ec-secp256k1", kaEC, "moving"));
  k->SetStorageList(&to.GetKeys());
  EXPECT_EQ(k->GetStorageList(), &to.GetKeys());
  EXPECT_EQ(to.GetKeys().FindKey("moving"), k);
  TScKey* left = from.GetKeys().FindKey("moving");
  ASSERT_NE(left, nullptr);
  EXPECT_NE(left, k);
  EXPECT_TRUE(left->Equals(k));
  // Both media hold it.
  from.Invalidate();
  to.Invalidate();
  EXPECT_TRUE(from.GetKeys().FindKey("moving")->Equals(to.GetKeys().FindKey("moving")));
  // A name taken in the target refuses the move.
  TScKey* other = from.GetKeys().FindKey("moving");
  EXPECT_EQ(ErrorOf([&] { other->SetStorageList(&to.GetKeys()); }), seDuplicateObjName);
  EXPECT_EQ(other->GetStorageList(), &from.GetKeys());
}

TEST(ScStorageItem, CertificateKeyIsBoundToItsCertificate) {
  TScMemoryStorage storage;
  TScCertificate cert;
  cert.SetRawData(keytest::ReadFileBytes(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/x509/ecdsa_p384.der"));
  TScKey& key = cert.GetKey();
  EXPECT_EQ(key.GetDependentCount(), 1u);
  EXPECT_EQ(MessageOf([&] { key.SetStorageList(&storage.GetKeys()); }), "Ceritificate's storage cannot be changed");
  EXPECT_EQ(key.GetStorageList(), nullptr);
  EXPECT_EQ(storage.GetKeys().GetCount(), 0u);
}

TEST(ScStorageItem, UsersKeepOnlyAPasswordVerifier) {
  // RFC 7914 section 11 (PBKDF2-HMAC-SHA256)
  EXPECT_EQ(ScPBKDF2SHA256("passwd", testutil::Bytes("salt"), 1, 64),
            Hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
  EXPECT_EQ(ScPBKDF2SHA256("Password", testutil::Bytes("NaCl"), 80000, 64),
            Hex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"));
  EXPECT_EQ(ErrorOf([] { ScPBKDF2SHA256("p", {}, 0, 32); }), seInvalidInputArgs);

  TScMemoryStorage storage;
  auto user = std::make_unique<TScUser>();
  user->SetName("alice");
  user->SetPassword("correct horse", 1000);
  const TScPasswordVerifier v = user->GetPasswordVerifier();
  EXPECT_EQ(v.Salt.size(), 16u);
  EXPECT_EQ(v.Iterations, 1000u);
  EXPECT_EQ(v.Hash, ScPBKDF2SHA256("correct horse", v.Salt, 1000, 32));
  TScUser* alice = storage.GetUsers().Add(std::move(user));
  alice->GetKey().ImportSubjectPublicKeyInfo(keytest::PemBody(KeyPath("rsa2048.pub.pem")));
  alice->GetKey().SaveToStorage();  // the key tells its user, which saves itself

  storage.Invalidate();
  TScUser* loaded = storage.GetUsers().FindUser("ALICE");
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->CheckPassword("correct horse"));
  EXPECT_FALSE(loaded->CheckPassword("correct horse "));
  EXPECT_FALSE(loaded->CheckPassword(""));
  ASSERT_TRUE(loaded->HasKey());
  EXPECT_TRUE(loaded->GetKey().Equals(PublicKeyOf("rsa2048").get()));

  // The storage's checks, with the events having the last word.
  EXPECT_TRUE(storage.CheckUserPass({"alice", "host"}, "correct horse"));
  EXPECT_FALSE(storage.CheckUserPass({"alice", "host"}, "wrong"));
  EXPECT_FALSE(storage.CheckUserPass({"bob", "host"}, "correct horse"));
  auto rsa = PublicKeyOf("rsa2048");
  auto other = PublicKeyOf("rsa1024");
  EXPECT_TRUE(storage.CheckUserKey({"alice", "host"}, *rsa));
  EXPECT_FALSE(storage.CheckUserKey({"alice", "host"}, *other));
  std::string seen;
  storage.OnCheckUserPass = [&](TScStorage&, const TScClientInfo& c, const std::string&, bool& accept) {
    seen = c.User + "@" + c.Host + (accept ? " yes" : " no");
    accept = c.Host == "trusted";
  };
  EXPECT_TRUE(storage.CheckUserPass({"bob", "trusted"}, "x"));
  EXPECT_EQ(seen, "bob@trusted no");
  EXPECT_FALSE(storage.CheckUserPass({"alice", "elsewhere"}, "correct horse"));
  EXPECT_EQ(seen, "alice@elsewhere yes");
  storage.OnCheckUserKey = [](TScStorage&, const TScClientInfo&, TScKey&, bool& accept) { accept = !accept; };
  EXPECT_FALSE(storage.CheckUserKey({"alice", "host"}, *rsa));

  // Without StoreUserPassword a saved user keeps no verifier.
  storage.SetStoreUserPassword(false);
  EXPECT_TRUE(TScMemoryStorage().GetStoreUserPassword());
  auto bob = std::make_unique<TScUser>();
  bob->SetName("bob");
  bob->SetPassword("secret", 1000);
  storage.GetUsers().Add(std::move(bob));
  storage.Invalidate();
  EXPECT_FALSE(storage.GetUsers().FindUser("bob")->HasPassword());
  storage.OnCheckUserPass = nullptr;
  EXPECT_FALSE(storage.CheckUserPass({"bob", "h"}, "secret"));
}

TEST(ScStorageItem, WriteWrappedLinesCases) {
  struct Case {
    size_t Length;
    int32_t LineLength;
    bool Continuation;
    std::vector<size_t> Lines;  // characters per line, line feed excluded
  } cases[] = {
      {130, 64, false, {64, 64, 2}},
      {128, 64, false, {64, 64}},
      {0, 64, false, {}},
      {130, 64, true, {64, 64, 4}},  // 63 characters and a backslash on the full lines
      {126, 64, true, {64, 63}},
  };
  for (const auto& c : cases) {
    std::string data;
    for (size_t i = 0; i < c.Length; ++i) data += char('A' + i % 26);
    std::ostringstream out;
    WriteWrappedLines(out, data, c.LineLength, c.Continuation);
    std::vector<size_t> lines;
    std::string joined;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line.size());
      if (c.Continuation && line.size() == size_t(c.LineLength)) {
        EXPECT_EQ(line.back(), '\\');
        line.pop_back();
      }
      joined += line;
    }
    EXPECT_EQ(lines, c.Lines) << c.Length << " " << c.Continuation;
    EXPECT_EQ(joined, data);
    if (!data.empty()) {
      EXPECT_EQ(out.str().back(), '\n');
    }
  }
  // A large block goes through the buffer in pieces and comes out whole.
  const std::string big(200000, 'x');
  std::ostringstream out;
  WriteWrappedLines(out, big, 76, false);
  EXPECT_EQ(out.str().size(), big.size() + (big.size() + 75) / 76);
}

}  // namespace
}  // namespace lorimand
