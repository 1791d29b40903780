// Session tickets of the server role: sealing checked against openssl
// (data/make_ticket_vector.py), the refusal of damaged, forged, foreign and expired
// tickets, and the rotation of the process-wide ticket keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Crypto/ScCipher.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScHash.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScSessionTickets.h"
#include "TlsTestUtil.h"

namespace lorimand {
namespace {

using tlstest::Hex;

struct TTicketVector {
  TScSessionTicketKey Key;
  TScTicketContent Content;
  std::vector<uint8_t> Ticket;
};

template <size_t N>
void Fill(std::array<uint8_t, N>& to, const std::vector<uint8_t>& from) {
  ASSERT_EQ(from.size(), N);
  std::copy(from.begin(), from.end(), to.begin());
}

uint32_t UInt32(const std::vector<uint8_t>& b) {
  return static_cast<uint32_t>(b.at(0)) << 24 | static_cast<uint32_t>(b.at(1)) << 16 |
         static_cast<uint32_t>(b.at(2)) << 8 | b.at(3);
}

TTicketVector LoadVector() {
  TTicketVector v;
  for (const auto& row : tlstest::LoadVectors("ticket_vector.txt")) {
    const auto bytes = Hex(row.at(1));
    if (row[0] == "keyname") Fill(v.Key.KeyName, bytes);
    else if (row[0] == "aeskey") Fill(v.Key.AESKey, bytes);
    else if (row[0] == "hmackey") Fill(v.Key.HMACKey, bytes);
    else if (row[0] == "creation") v.Content.CreationTime = UInt32(bytes);
    else if (row[0] == "ageadd") v.Content.AgeAdd = UInt32(bytes);
    else if (row[0] == "ticketdata") Fill(v.Content.TicketData, bytes);
    else if (row[0] == "suite")
      v.Content.CipherAlgorithm = TCipherSuites::CodeToCipher(static_cast<uint16_t>(bytes.at(0) << 8 | bytes.at(1)));
    else if (row[0] == "sessionid") v.Content.SessionId = bytes;
    else if (row[0] == "master") v.Content.MasterSecret = bytes;
    else if (row[0] == "ticket") v.Ticket = bytes;
  }
  v.Content.Protocol = spTls12;
  v.Content.ExtendedMasterSecret = true;
  return v;
}

// The counter stream 00 01 02 ... as the TLS random source.
TScRandomSource CounterBytes() {
  auto next = std::make_shared<uint8_t>(0);
  return [next](uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) data[i] = (*next)++;
  };
}

TScTicketKeyLookup Only(const TScSessionTicketKey& key) {
  return [key](std::span<const uint8_t> name, TScSessionTicketKey& found) {
    if (!std::equal(name.begin(), name.end(), key.KeyName.begin(), key.KeyName.end())) return false;
    found = key;
    return true;
  };
}

// A ticket with an authentic MAC over a state the test chose (as a faulty issuer that
// holds the key would make it).
std::vector<uint8_t> SealRawState(const TScSessionTicketKey& key, std::vector<uint8_t> state) {
  std::vector<uint8_t> ticket(key.KeyName.begin(), key.KeyName.end());
  const std::vector<uint8_t> iv(16, 0x5A);
  ticket.insert(ticket.end(), iv.begin(), iv.end());
  TCipher_Rijndael aes;
  aes.SetMode(cmCBC);
  aes.SetKey(key.AESKey);
  aes.SetIV(iv);
  aes.Encrypt(state);
  ticket.insert(ticket.end(), state.begin(), state.end());
  const auto mac = THMAC::Compute(THash_SHA2_256::Class(), key.HMACKey, ticket);
  ticket.insert(ticket.end(), mac.begin(), mac.end());
  return ticket;
}

constexpr uint32_t kLifetime = 600;

}  // namespace

// The ticket equals the one openssl sealed from the same state, key and random bytes,
// and opens to the same content.
TEST(SessionTickets, SealMatchesOpensslAndOpens) {
  TTicketVector v = LoadVector();
  ASSERT_EQ(v.Ticket.size(), 192u);
  {
    TScTLSRandomOverride fixed(CounterBytes());
    EXPECT_EQ(tlstest::ToHex(TScSessionTickets::Seal(v.Content, v.Key)), tlstest::ToHex(v.Ticket));
  }
  TScTicketContent opened;
  ASSERT_EQ(TScSessionTickets::Open(v.Ticket, Only(v.Key), v.Content.CreationTime + 10, kLifetime, opened),
            TScTicketRefusal::trNone);
  EXPECT_EQ(opened.CreationTime, v.Content.CreationTime);
  EXPECT_EQ(opened.AgeAdd, v.Content.AgeAdd);
  EXPECT_EQ(opened.TicketData, v.Content.TicketData);
  EXPECT_EQ(opened.Protocol, spTls12);
  EXPECT_EQ(opened.CipherAlgorithm, caECDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_TRUE(opened.ExtendedMasterSecret);
  EXPECT_EQ(opened.SessionId, v.Content.SessionId);
  EXPECT_EQ(opened.MasterSecret, v.Content.MasterSecret);

  // With the real random source every ticket of one state differs (fresh IV and filler),
  // and the master secret never shows in the clear.
  const auto a = TScSessionTickets::Seal(v.Content, v.Key);
  const auto b = TScSessionTickets::Seal(v.Content, v.Key);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::search(a.begin(), a.end(), v.Content.MasterSecret.begin(), v.Content.MasterSecret.begin() + 8),
            a.end());

  // Sealing refuses a state that cannot fit its slots.
  TScTicketContent tooLong = v.Content;
  tooLong.SessionId.assign(33, 1);
  tlstest::ExpectCode(seInvalidInputArgs, [&] { TScSessionTickets::Seal(tooLong, v.Key); });
  TScTicketContent noSecret = v.Content;
  noSecret.MasterSecret.clear();
  tlstest::ExpectCode(seInvalidInputArgs, [&] { TScSessionTickets::Seal(noSecret, v.Key); });
}

// Every damaged, forged, foreign or stale ticket is refused with its reason, and the
// content is left alone.
TEST(SessionTickets, RefusedTickets) {
  const TTicketVector v = LoadVector();
  const int64_t now = v.Content.CreationTime + 10;
  TScSessionTicketKey otherKey = v.Key;
  otherKey.HMACKey[0] ^= 1;
  auto flip = [&](size_t at) {
    auto t = v.Ticket;
    t[at] ^= 0x01;
    return t;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(v.Ticket.begin(), v.Ticket.begin() + n); };
  auto longer = v.Ticket;
  longer.push_back(0);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Ticket;
    TScTicketKeyLookup Lookup;
    int64_t Now;
    TScTicketRefusal Expected;
  } cases[] = {
      {"empty", {}, Only(v.Key), now, TScTicketRefusal::trLength},
      {"truncated by one byte", cut(191), Only(v.Key), now, TScTicketRefusal::trLength},
      {"key name only", cut(16), Only(v.Key), now, TScTicketRefusal::trLength},
      {"one byte longer", longer, Only(v.Key), now, TScTicketRefusal::trLength},
      {"unknown key name", flip(3), Only(v.Key), now, TScTicketRefusal::trUnknownKey},
      {"no key lookup", v.Ticket, nullptr, now, TScTicketRefusal::trUnknownKey},
      {"IV changed", flip(20), Only(v.Key), now, TScTicketRefusal::trBadMAC},
      {"state changed", flip(100), Only(v.Key), now, TScTicketRefusal::trBadMAC},
      {"MAC changed", flip(191), Only(v.Key), now, TScTicketRefusal::trBadMAC},
      {"same name, other MAC key", v.Ticket, Only(otherKey), now, TScTicketRefusal::trBadMAC},
      {"lifetime passed", v.Ticket, Only(v.Key), v.Content.CreationTime + kLifetime + 1, TScTicketRefusal::trExpired},
      {"made in the future", v.Ticket, Only(v.Key), v.Content.CreationTime - 61, TScTicketRefusal::trExpired},
      {"at the end of its lifetime", v.Ticket, Only(v.Key), v.Content.CreationTime + kLifetime,
       TScTicketRefusal::trNone},
      {"within the clock skew", v.Ticket, Only(v.Key), v.Content.CreationTime - 60, TScTicketRefusal::trNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScTicketContent content;
    content.SessionId = {9, 9};
    EXPECT_EQ(TScSessionTickets::Open(c.Ticket, c.Lookup, c.Now, kLifetime, content), c.Expected);
    if (c.Expected != TScTicketRefusal::trNone) {
      EXPECT_EQ(content.SessionId, (std::vector<uint8_t>{9, 9}));
      EXPECT_TRUE(content.MasterSecret.empty());
    }
  }

  // Authentic tickets whose fields are out of range (an issuer that shares the key but
  // writes a broken state) are refused as well.
  auto state = [&] {
    std::vector<uint8_t> s(128, 0);
    const uint32_t t = v.Content.CreationTime;
    s[0] = static_cast<uint8_t>(t >> 24), s[1] = static_cast<uint8_t>(t >> 16), s[2] = static_cast<uint8_t>(t >> 8),
    s[3] = static_cast<uint8_t>(t);
    s[16] = spTls12;
    s[17] = 0xC0, s[18] = 0x2F;
    s[20] = 32;
    s[53] = 48;
    return s;
  };
  struct Bad {
    const char* Name;
    size_t At;
    uint8_t Value;
    TScTicketRefusal Expected;
  } bad[] = {
      {"well formed", 0, 0, TScTicketRefusal::trNone},
      {"unknown protocol", 16, 5, TScTicketRefusal::trBadContent},
      {"unknown suite", 18, 0x00, TScTicketRefusal::trBadContent},
      {"flag not 0 or 1", 19, 2, TScTicketRefusal::trBadContent},
      {"session id of 33 bytes", 20, 33, TScTicketRefusal::trBadContent},
      {"session id of 255 bytes", 20, 255, TScTicketRefusal::trBadContent},
      {"master secret of 49 bytes", 53, 49, TScTicketRefusal::trBadContent},
      {"no master secret", 53, 0, TScTicketRefusal::trBadContent},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.Name);
    auto s = state();
    if (b.At != 0) s[b.At] = b.Value;
    TScTicketContent content;
    EXPECT_EQ(TScSessionTickets::Open(SealRawState(v.Key, s), Only(v.Key), now, kLifetime, content), b.Expected);
  }
}

// The process-wide keys: one key seals for a day, then the next takes over while the
// old one still opens for one more day; a clock that goes back starts a new key.
TEST(SessionTickets, KeyRotation) {
  TScSessionTicketKeys keys;
  const int64_t t0 = 1'800'000'000;
  TScSessionTicketKey found;
  EXPECT_FALSE(keys.FindKey(std::vector<uint8_t>(16, 0), t0, found));  // nothing sealed yet

  const TScSessionTicketKey first = keys.GetCurrentKey(t0);
  EXPECT_EQ(keys.GetCurrentKey(t0 + ScTicketKeyRotationSeconds - 1).KeyName, first.KeyName);
  ASSERT_TRUE(keys.FindKey(first.KeyName, t0 + 5, found));
  EXPECT_EQ(found.HMACKey, first.HMACKey);
  EXPECT_EQ(found.AESKey, first.AESKey);
  EXPECT_NE(first.AESKey, (std::array<uint8_t, 16>{}));

  const TScSessionTicketKey second = keys.GetCurrentKey(t0 + ScTicketKeyRotationSeconds);
  EXPECT_NE(second.KeyName, first.KeyName);
  EXPECT_NE(second.HMACKey, first.HMACKey);
  EXPECT_TRUE(keys.FindKey(first.KeyName, t0 + ScTicketKeyRotationSeconds + 10, found));
  EXPECT_TRUE(keys.FindKey(second.KeyName, t0 + ScTicketKeyRotationSeconds + 10, found));
  // Two periods after its creation the first key opens nothing.
  EXPECT_FALSE(keys.FindKey(first.KeyName, t0 + 2 * ScTicketKeyRotationSeconds, found));
  // The look-up rotated: the second key is now the previous one and still opens.
  EXPECT_TRUE(keys.FindKey(second.KeyName, t0 + 2 * ScTicketKeyRotationSeconds, found));
  EXPECT_NE(keys.GetCurrentKey(t0 + 2 * ScTicketKeyRotationSeconds).KeyName, second.KeyName);

  // A clock a little behind (read before another thread rotated) keeps the key; one that
  // went back by a whole period starts a new one.
  const TScSessionTicketKey now = keys.GetCurrentKey(t0 + 2 * ScTicketKeyRotationSeconds);
  EXPECT_EQ(keys.GetCurrentKey(t0 + 2 * ScTicketKeyRotationSeconds - 100).KeyName, now.KeyName);
  EXPECT_NE(keys.GetCurrentKey(t0 + ScTicketKeyRotationSeconds - 1).KeyName, now.KeyName);

  keys.Clear();
  EXPECT_FALSE(keys.FindKey(now.KeyName, t0 + 2 * ScTicketKeyRotationSeconds, found));
}

// Connections seal and open on several threads at once across a key rotation.
TEST(SessionTickets, KeysSharedByThreads) {
  TScSessionTicketKeys keys;
  TTicketVector v = LoadVector();
  std::atomic<int> opened{0}, failures{0}, tick{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        const int64_t now = v.Content.CreationTime + int64_t{tick++} * 1000;  // crosses two rotations
        TScTicketContent content = v.Content;
        content.CreationTime = static_cast<uint32_t>(now);
        const auto ticket = TScSessionTickets::Seal(content, keys.GetCurrentKey(now));
        TScTicketContent back;
        const auto refusal = TScSessionTickets::Open(
            ticket, [&](std::span<const uint8_t> name, TScSessionTicketKey& key) { return keys.FindKey(name, now, key); },
            now, kLifetime, back);
        // Other threads may have moved the clock two periods on meanwhile: then the key is gone.
        if (refusal == TScTicketRefusal::trNone && back.MasterSecret == v.Content.MasterSecret)
          ++opened;
        else if (refusal != TScTicketRefusal::trUnknownKey)
          ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(opened.load(), 0);
}

}  // namespace lorimand
