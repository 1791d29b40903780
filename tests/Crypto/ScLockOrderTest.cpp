// Certificates, keys, storage lists and storages on many threads at once. Their locks
// are taken in one order on every path: many threads at once take the paths that used
// to take two of them the other way round, on the same objects. Under ThreadSanitizer (the tsan preset) an
// inverted order is reported as a potential deadlock and fails the run; in any build a
// real deadlock would hang the test.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"
#include "ScBridgeTestUtil.h"

namespace lorimand {
namespace {

constexpr int kThreads = 8;

std::vector<uint8_t> StoreFixture(const std::string& name) {
  return keytest::ReadFileBytes(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/store/" + name);
}

// Runs body(thread, failures) on kThreads threads at once, waits for them all and
// answers how many failures the bodies counted (an exception counts as one).
int OnManyThreads(const std::function<void(int, std::atomic<int>&)>& body) {
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      try {
        body(t, failures);
      } catch (const std::exception&) {
        ++failures;
      }
    });
  go = true;
  for (std::thread& th : threads) th.join();
  return failures.load();
}

// A certificate makes its key under its own lock (GetKey), and checks a change of the
// key under its own lock against the key (KeyChanged); importing into the key tells
// the certificate (ImportFrom saves the key, which runs KeyChanged).
TEST(ScLockOrder, CertificateAndItsKeyOnManyThreads) {
  const std::vector<uint8_t> raw = StoreFixture("rsa2048_self.der");  // over keys/rsa2048
  const std::vector<uint8_t> privateKey = keytest::ReadFileBytes(keytest::KeyPath("rsa2048.der"));
  TScCertificate shared;
  shared.SetRawData(raw);
  TScKey& key = shared.GetKey();
  key.ImportFrom(privateKey, kdfDER, kaRSA, false);  // from now on each check accepts the key
  const int failures = OnManyThreads(
      [&](int t, std::atomic<int>& failed) {
        for (int i = 0; i < 6; ++i) {
          switch ((t + i) % 3) {
            case 0:  // the certificate's own private key again: key, then certificate
              key.ImportFrom(privateKey, kdfDER, kaRSA, false);
              break;
            case 1:  // the certificate checks its key: certificate, then key
              shared.KeyChanged();
              break;
            default: {  // a key made under its certificate's lock, then imported into
              TScCertificate own;
              own.SetRawData(raw);
              own.GetKey().ImportFrom(privateKey, kdfDER, kaRSA, false);
              if (!own.GetKey().GetIsPrivate()) ++failed;
            }
          }
        }
      });
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(key.GetIsPrivate());
  EXPECT_TRUE(key.Equals(keytest::PrivateKeyOf("rsa2048", kaRSA).get()));
}

// Threads that ask the certificate for its key while others import the certificate's
// private key into that same key: the key is the same object throughout (an import
// under way leaves it not ready for a moment, and the certificate must not discard it
// then), and it ends up holding the private key that was imported.
TEST(ScCertificateThreads, KeyStaysWhileAnotherThreadImportsIntoIt) {
  const std::vector<uint8_t> raw = StoreFixture("rsa2048_self.der");  // over keys/rsa2048
  const std::vector<uint8_t> privateKey = keytest::ReadFileBytes(keytest::KeyPath("rsa2048.der"));
  TScCertificate shared;
  shared.SetRawData(raw);
  TScKey* const key = &shared.GetKey();
  const int failures = OnManyThreads(
      [&](int t, std::atomic<int>& failed) {
        for (int i = 0; i < 40; ++i) {
          if (t % 2 == 0) {
            shared.GetKey().ImportFrom(privateKey, kdfDER, kaRSA, false);
          } else {
            if (&shared.GetKey() != key) ++failed;
          }
        }
      });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(&shared.GetKey(), key);
  EXPECT_TRUE(shared.GetKey().GetIsPrivate());
  EXPECT_EQ(shared.GetKey().GetKeySize(), 256);
}

// A list loads an item it has only the name of under the list's lock (ItemAt: the
// storage reads the item's name and fills it), while items already made save
// themselves through the storage and are looked up again.
TEST(ScLockOrder, StorageListLoadsWhileItsItemsSaveOnManyThreads) {
  constexpr int kCertificates = 6;
  TScMemoryStorage storage;
  {
    TScCertificate c;
    c.SetRawData(StoreFixture("rsa2048_self.der"));
    for (int i = 0; i < kCertificates; ++i) storage.AddCertificate("cert" + std::to_string(i), c);
  }
  int failures = 0;
  for (int round = 0; round < 4; ++round) {
    storage.Invalidate();  // a new list: every entry a name without an object
    TScCertificateList& list = storage.GetCertificates();
    failures += OnManyThreads(
        [&](int t, std::atomic<int>& failed) {
          for (int i = 0; i < kCertificates; ++i) {
            const size_t index = static_cast<size_t>((t + i) % kCertificates);
            std::shared_ptr<TScCertificate> c = list.GetCertificateShared(index);
            if (!c || c->GetName() != "cert" + std::to_string(index)) {
              ++failed;
              continue;
            }
            if (t % 2 == 0)
              c->SaveToStorage();  // item, then storage
            else if (list.FindCertificateShared(c->GetName()) != c)  // list, then item
              ++failed;
            if (!c->GetSelfSigned()) ++failed;
          }
        });
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(storage.GetCertificates().GetCount(), static_cast<size_t>(kCertificates));
}

// Items that rename themselves, leave their list, move between the lists of two storages
// (both ways at once) or are removed, while other threads load entries of the same lists:
// each path takes the lists' locks before the items'.
TEST(ScLockOrder, ItemsRenameMoveAndLeaveWhileTheirListsLoadOnManyThreads) {
  constexpr int kCertificates = 4;
  const std::vector<uint8_t> raw = StoreFixture("rsa2048_self.der");
  TScMemoryStorage storages[2];
  {
    TScCertificate c;
    c.SetRawData(raw);
    for (TScMemoryStorage& s : storages)
      for (int i = 0; i < kCertificates; ++i) s.AddCertificate("cert" + std::to_string(i), c);
  }
  TScCertificateList* lists[2] = {&storages[0].GetCertificates(), &storages[1].GetCertificates()};
  const int failures = OnManyThreads(
      [&](int t, std::atomic<int>& failed) {
        TScCertificateList& own = *lists[t % 2];
        TScCertificateList& other = *lists[1 - t % 2];
        for (int i = 0; i < 6; ++i) {
          const std::string tag = std::to_string(t) + "-" + std::to_string(i);
          switch ((t / 2 + i) % 4) {
            case 0: {  // a loaded entry renames itself (item, then its list)
              std::shared_ptr<TScCertificate> c = own.GetCertificateShared(size_t(i % kCertificates));
              c->SetName("renamed" + tag);
              break;
            }
            case 1: {  // an item of one list moves to the other (both lists, then the item)
              auto moving = std::make_unique<TScCertificate>();
              moving->SetRawData(raw);
              moving->SetName("moving" + tag);
              TScCertificate* m = own.Add(std::move(moving));
              other.Add(m);
              other.Remove(m);
              delete m;
              break;
            }
            case 2: {  // an item leaves its list by itself (item, then the list)
              auto leaving = std::make_unique<TScCertificate>();
              leaving->SetRawData(raw);
              leaving->SetName("leaving" + tag);
              TScCertificate* l = own.Add(std::move(leaving));
              l->SetStorageList(nullptr);
              delete l;
              break;
            }
            default:  // entries loaded and checked (the list, then the item)
              for (size_t k = 0; k < size_t(kCertificates); ++k)
                if (!own.GetCertificateShared(k)->GetSelfSigned()) ++failed;
          }
        }
      });
  EXPECT_EQ(failures, 0);
}

// Two threads move one item out of its list into two other lists at the same moment:
// the one that comes second finds the item in the list of the first, not in the one it
// saw before it locked, and locks that list before the item too.
TEST(ScLockOrder, OneItemMovesIntoTwoListsAtOnce) {
  const std::vector<uint8_t> raw = StoreFixture("rsa2048_self.der");
  for (int round = 0; round < 200; ++round) {
    TScCertificateList from(nullptr), first(nullptr), second(nullptr);
    TScCertificateList* const to[2] = {&first, &second};
    auto made = std::make_unique<TScCertificate>();
    made->SetRawData(raw);
    made->SetName("moving");
    TScCertificate* const item = from.Add(std::move(made));
    std::atomic<int> ready{0};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
      threads[t] = std::thread([&, t] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        to[t]->Add(item, false);
      });
    for (std::thread& th : threads) th.join();
    // The item ends in one of the two lists; the other two keep equal copies.
    ASSERT_EQ(from.GetCount() + first.GetCount() + second.GetCount(), 3u) << round;
    ASSERT_TRUE(first.IndexOf(item) >= 0 || second.IndexOf(item) >= 0) << round;
    for (TScCertificateList* list : {&from, &first, &second})
      ASSERT_TRUE(list->GetCertificateShared(0)->GetSelfSigned()) << round;
  }
}

}  // namespace
}  // namespace lorimand
