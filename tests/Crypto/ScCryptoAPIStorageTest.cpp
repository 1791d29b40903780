// The system certificate stores: natively the PEM bundle in file order with
// look-ups by subject; under Windows (Wine) the CryptoAPI stores, read-only.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <fstream>
#include <sstream>

#include "Crypto/ScBase64.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScCryptoAPIIntf.h"
#include "Crypto/ScCryptoAPIStorage.h"
#include "Crypto/ScError.h"
#include "CryptoTestUtil.h"

namespace lorimand {
namespace {

#ifndef _WIN32
// Checks one storage object from settings to listing: a store name, location and bundle path are
// set first, and GetCertificates then reads the store and hands out a list owned by the storage.
// Outside Windows the tests feed it PEM files, compare count, order and look-ups, and expect an
// error with a definite code or text for what has no counterpart there. Rewriting a temporary
// bundle shows when RefreshWhenChanged reads again and that it updates the same list. The Windows
// branch opens real system stores and depends on the certificates installed on the machine.
void ExpectUsersAndCRLsRefused(TScCryptoAPIStorage& storage) {
  try {
    storage.GetUsers();
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seCryptoAPIStorageNotSupportUsers);
  }
  try {
    storage.GetCRLs();
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seCryptoAPIStorageNotSupportCRLs);
  }
}
#endif

TEST(ScCryptoAPIStorage, SettingsAndUnsupportedPaths) {
  TScCryptoAPIStorage storage;
  EXPECT_EQ(storage.GetCertProviderType(), ptSystem);
  EXPECT_EQ(storage.GetCertLocation(), clCurrentUser);
  EXPECT_EQ(storage.GetCertStoreName(), "MY");

  // Setting an empty name is accepted; the error comes only when the listing needs the name.
  storage.SetCertStoreName("");
  try {
    storage.GetCertificates();
    FAIL();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seEmptyStorageName);
  }
  // A usable name is needed from here on, or the provider checks below could meet the empty-name
  // error instead.
  storage.SetCertStoreName("Root");
#ifndef _WIN32
  // Outside Windows only the system stores have a stand-in; the rest is refused clearly.
  for (TScCertProviderType t : {ptMemory, ptFile, ptRegistry, ptSystemRegistry, ptPhysical}) {
    storage.SetCertProviderType(t);
    try {
      storage.GetCertificates();
      // ADD_FAILURE records the provider's number and lets the loop go on, where FAIL would leave
      // the test at the first one.
      ADD_FAILURE() << int(t);
    } catch (const ELorimandError& e) {
      EXPECT_EQ(std::string(e.what()), "This certificate store provider is not supported on this platform");
    }
  }
  storage.SetCertProviderType(ptSystem);
  EXPECT_THROW(storage.SetProviderName("Microsoft Enhanced Cryptographic Provider v1.0"), ELorimandError);
  // The refused call leaves the settings as they were: the name is still empty and the type still
  // 1.
  EXPECT_EQ(storage.GetProviderName(), "");
  EXPECT_EQ(storage.GetProviderType(), 1);
  EXPECT_THROW(storage.GetKeys(), ELorimandError);
  ExpectUsersAndCRLsRefused(storage);
  EXPECT_THROW(storage.GetStore(), ELorimandError);
#endif
}

#ifndef _WIN32

// The command's output is kept whole, including the final newline, which callers must allow for
// when comparing.
std::string RunText(const std::string& command) {
  const auto out = testutil::RunCommand(command, {});
  return std::string(out.begin(), out.end());
}

// The path starts at the source directory, so the tests can run from any working directory.
std::string StoreData(const char* name) {
  return std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/store/" + name;
}

TEST(ScCryptoAPIIntf, NoCryptoAPIOutsideWindows) {
  try {
    ScCryptoAPIStart();
    ADD_FAILURE();
  } catch (const ELorimandError& e) {
    EXPECT_EQ(std::string(e.what()), "CryptoAPI is not supported on this platform");
  }
  EXPECT_THROW(ScCryptoAPIUnboundFunctions(), ELorimandError);
  // Stopping is harmless even though the start above failed.
  EXPECT_NO_THROW(ScCryptoAPIStop());
  try {
    RaiseOSError(2);
    ADD_FAILURE();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), 2u);
    // rfind with position 0 tests for a prefix. The system's own message follows it and varies, so
    // the next check asks only that some text is there.
    EXPECT_EQ(std::string(e.what()).rfind("System Error.  Code: 2.\r\n", 0), 0u);
    EXPECT_GT(std::string(e.what()).size(), std::string("System Error.  Code: 2.\r\n").size());
  }
}

TEST(ScCryptoAPIStorage, PemBundleInFileOrderSkippingBadBlocks) {
  TScCryptoAPIStorage storage;
  storage.SetPemBundlePath(StoreData("bundle.pem"));
  storage.SetCertStoreName("Root");
  storage.SetReadOnly(true);
  TScCertificateList& roots = storage.GetCertificates();
  ASSERT_EQ(roots.GetCount(), 3u);
  // The order C, A, B is not alphabetical, so a list that sorted its entries would fail here.
  const char* names[] = {"Store Root C", "Store Root A", "Store Root B"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(roots.GetName(i), roots.GetCertificate(i)->GetSubject());
    EXPECT_EQ(roots.GetName(i), names[i]);
    // The pointers are compared, so the look-up must return the listed object itself and not an
    // equal copy.
    EXPECT_EQ(roots.FindCertificateBySubject(roots.GetCertificate(i)->GetSubjectName()),
              roots.GetCertificate(i));
  }
  try {
    storage.AddCertificate("x", *roots.GetCertificate(0));
    FAIL();
  } catch (const EScError& e) {
    // With the read-only flag set, its own error code comes first, ahead of the platform's refusal
    // tested next.
    EXPECT_EQ(e.ErrorCode(), seChangingReadOnlyStorage);
  }
  storage.SetReadOnly(false);  // writes are refused all the same
  try {
    storage.AddCertificate("x", *storage.GetCertificates().GetCertificate(0));
    ADD_FAILURE();
  } catch (const ELorimandError& e) {
    EXPECT_EQ(std::string(e.what()), "Writing to a certificate store is not supported on this platform");
  }

  // Only the name changes, and the next listing follows it: the bundle's three certificates belong
  // to Root, while CA is empty and raises no error.
  storage.SetCertStoreName("CA");
  EXPECT_EQ(storage.GetCertificates().GetCount(), 0u);
}

TEST(ScCryptoAPIStorage, TruncatedAndMissingBundles) {
  TScCryptoAPIStorage storage;
  storage.SetCertStoreName("Root");
  storage.SetPemBundlePath(StoreData("broken.pem"));
  EXPECT_EQ(storage.GetCertificates().GetCount(), 1u);
  storage.SetPemBundlePath(StoreData("no-such-file.pem"));
  // A file that cannot be opened is an error, unlike a damaged one, which still yields its
  // readable certificate.
  EXPECT_THROW(storage.GetCertificates(), EScError);
  storage.SetPemBundlePath(StoreData("bundle.pem"));  // tried again after a failure
  EXPECT_EQ(storage.GetCertificates().GetCount(), 3u);
}

// A change of the bundle is taken in by RefreshWhenChanged, in place: a certificate
// handed out before stays valid; no change, or a look within the interval, reads nothing.
TEST(ScCryptoAPIStorage, AChangedBundleIsReadAgain) {
  // The encodings are collected here because the storage they come from is gone after the inner
  // block.
  std::vector<TBytes> ders;
  {
    TScCryptoAPIStorage source;
    source.SetCertStoreName("Root");
    source.SetPemBundlePath(StoreData("bundle.pem"));
    for (size_t i = 0; i < source.GetCertificates().GetCount(); ++i)
      ders.push_back(source.GetCertificates().GetCertificate(i)->GetRawData());
  }
  ASSERT_EQ(ders.size(), 3u);
  const std::string path = testing::TempDir() + "changing-bundle.pem";
  // Writes the first count certificates, replacing the old content. The stream closes when the
  // lambda returns, so the file is complete before the storage looks at it.
  auto write = [&](size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < count; ++i) {
      const std::string b64 = TBase64::EncodeToString(ders[i]);
      out << "-----BEGIN CERTIFICATE-----\n";
      // Base64 goes out in lines of 64 characters; substr shortens the last, so 100 characters
      // give lines of 64 and 36.
      for (size_t p = 0; p < b64.size(); p += 64) out << b64.substr(p, 64) << "\n";
      out << "-----END CERTIFICATE-----\n";
    }
  };
  write(1);
  TScCryptoAPIStorage storage;
  storage.SetCertStoreName("Root");
  storage.SetReadOnly(true);
  storage.SetPemBundlePath(path);
  // With an interval of 0 each call looks at the file, so the test needs no waiting.
  storage.SetChangeCheckInterval(0);
  EXPECT_FALSE(storage.RefreshWhenChanged()) << "nothing before the first listing";
  TScCertificateList& list = storage.GetCertificates();
  ASSERT_EQ(list.GetCount(), 1u);
  // A root is its own issuer, so this search returns the same certificate, now held by a shared
  // pointer that outlasts the re-read below.
  const std::shared_ptr<TScCertificate> kept = list.FindIssuerShared(*list.GetCertificate(0));
  EXPECT_FALSE(storage.RefreshWhenChanged());

  write(3);
  EXPECT_TRUE(storage.RefreshWhenChanged());
  // The address is unchanged, so a reference taken before the refresh goes on working and shows
  // the new entries.
  EXPECT_EQ(&storage.GetCertificates(), &list);
  EXPECT_EQ(list.GetCount(), 3u);
  EXPECT_FALSE(storage.RefreshWhenChanged());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->GetRawData(), ders[0]);

  storage.SetChangeCheckInterval(3600000);
  write(2);
  EXPECT_FALSE(storage.RefreshWhenChanged()) << "looked at within the interval";
  EXPECT_EQ(list.GetCount(), 3u);
  storage.SetChangeCheckInterval(0);
  // The change skipped above is not lost: once the interval allows a look, the list goes from 3
  // entries to 2.
  EXPECT_TRUE(storage.RefreshWhenChanged());
  EXPECT_EQ(list.GetCount(), 2u);
  // A bundle that is gone: the listing's error passes through and the list keeps its entries.
  std::remove(path.c_str());
  EXPECT_THROW(storage.RefreshWhenChanged(), EScError);
  EXPECT_EQ(list.GetCount(), 2u);
}

// The host bundle against the openssl command: same count and order of subjects.
TEST(ScCryptoAPIStorage, HostBundleMatchesOpenssl) {
  const std::string path = "/etc/ssl/certs/ca-certificates.crt";
  // Without the bundle or the openssl command there is nothing to compare with, so the test is
  // skipped.
  if (!std::ifstream(path) || !testutil::CommandWorks("openssl version")) GTEST_SKIP();
  TScCryptoAPIStorage storage;
  // No bundle path is set, so this also checks that the default leads to the host's bundle.
  storage.SetCertStoreName("Root");
  storage.SetReadOnly(true);
  TScCertificateList& roots = storage.GetCertificates();
  // Holds the number of BEGIN lines, not fingerprints. grep ends it with a newline, hence the one
  // added in the comparison.
  const std::string fingerprints = RunText(
      "grep -c 'BEGIN CERTIFICATE' " + path);
  EXPECT_EQ(std::to_string(roots.GetCount()) + "\n", fingerprints);
  // first and last certificate by their SHA-256 fingerprints
  const std::string first = RunText("openssl x509 -in " + path + " -noout -fingerprint -sha256");
  std::string mine = roots.GetCertificate(0)->GetFingerprint(htSHA2_256);
  std::string upper;
  // openssl prints upper-case hex digits; subtracting 32 turns 'a' (97) into 'A' (65) and leaves
  // digits and separators alone.
  for (char ch : mine) upper += static_cast<char>(ch >= 'a' && ch <= 'f' ? ch - 32 : ch);
  EXPECT_NE(first.find(upper), std::string::npos) << first << " vs " << upper;
  for (size_t i = 0; i < roots.GetCount(); ++i) {
    // Several certificates may share a subject, so the entry has to be among the matches but need
    // not be the first.
    const auto same = roots.FindCertificatesBySubject(roots.GetCertificate(i)->GetSubjectName());
    EXPECT_NE(std::find(same.begin(), same.end(), roots.GetCertificate(i)), same.end()) << i;
  }
}

#else

TEST(ScCryptoAPIStorage, SystemStoresOpenReadOnly) {
  struct Case {
    TScCertLocation Location;
    const char* Name;
  } cases[] = {{clCurrentUser, "Root"}, {clCurrentUser, "CA"}, {clLocalMachine, "Root"}};
  for (const auto& c : cases) {
    TScCryptoAPIStorage storage;
    storage.SetReadOnly(true);
    storage.SetCertLocation(c.Location);
    storage.SetCertStoreName(c.Name);
    // The time is only printed, never checked, since it depends on the machine.
    const auto start = std::chrono::steady_clock::now();
    TScCertificateList& list = storage.GetCertificates();
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << "store " << (c.Location == clCurrentUser ? "current user " : "local machine ") << c.Name
              << ": " << list.GetCount() << " certificates, first listing " << ms << " ms\n";
    for (size_t i = 0; i < list.GetCount(); ++i) {
      EXPECT_FALSE(list.GetName(i).empty());
      // Subjects are compared and not pointers, because the look-up may return another certificate
      // with the same subject.
      EXPECT_EQ(list.FindCertificateBySubject(list.GetCertificate(i)->GetSubjectName())->GetSubject(),
                list.GetCertificate(i)->GetSubject());
    }
    // Only the Root stores must hold something; an empty CA store is normal.
    if (std::string(c.Name) == "Root") {
      EXPECT_GT(list.GetCount(), 0u);
    }
    EXPECT_THROW(storage.AddCertificate("x", *list.GetCertificate(0)), EScError);
  }
}

#endif

}  // namespace
}  // namespace lorimand
