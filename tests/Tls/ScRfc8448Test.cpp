// The TLS 1.3 key schedule against the simple 1-RTT trace of RFC 8448 (section 3) and the
// resumed handshake of its section 4, TLS_AES_128_GCM_SHA256. The values in
// data/rfc8448_1rtt.txt and data/rfc8448_resumed.txt are checked against openssl and
// hashlib by data/check_rfc8448.py.
// The trace's transcript hashes are not part of the file: the traffic secrets are taken
// from it and checked through the keys and IVs the RFC lists for them.

#include <gtest/gtest.h>

#include <map>

#include "Crypto/ScECCryptography.h"
#include "Crypto/ScError.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScSSLMessages.h"
#include "Tls/ScTLS13HandshakeLayer.h"
#include "TlsTestUtil.h"

namespace lorimand {
namespace {

using tlstest::Hex;
using tlstest::ToHex;

std::map<std::string, std::vector<uint8_t>> Trace(const char* File = "rfc8448_1rtt.txt") {
  std::map<std::string, std::vector<uint8_t>> v;
  for (const auto& row : tlstest::LoadVectors(File)) v[row[0]] = Hex(row[1]);
  return v;
}

std::array<uint8_t, 32> Array32(const std::vector<uint8_t>& v) {
  std::array<uint8_t, 32> a{};
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

TEST(Rfc8448, SimpleOneRttSchedule) {
  auto v = Trace();
  ASSERT_EQ(v.size(), 26u);

  // The (EC)DHE input: both sides' x25519 keys agree on the RFC's shared secret.
  std::array<uint8_t, 32> base{};
  base[0] = 9;
  auto own = X25519(Array32(v["client_private"]), base);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(own.begin(), own.end())), ToHex(v["client_public"]));
  auto shared = X25519(Array32(v["client_private"]), Array32(v["server_public"]));
  EXPECT_EQ(ToHex(std::vector<uint8_t>(shared.begin(), shared.end())), ToHex(v["shared_secret"]));
  auto shared2 = X25519(Array32(v["server_private"]), Array32(v["client_public"]));
  EXPECT_EQ(ToHex(std::vector<uint8_t>(shared2.begin(), shared2.end())), ToHex(v["shared_secret"]));

  TTls13HandshakeProtocol p(caAES_128_GCM_SHA256);
  p.InitEarlySecret({});
  EXPECT_EQ(ToHex(p.EarlySecret), ToHex(v["early_secret"]));
  EXPECT_EQ(ToHex(p.CurrentSecret), ToHex(v["derived_early"]));
  EXPECT_TRUE(p.BinderKey.empty());

  const std::vector<uint8_t> anyHash(32, 0);
  p.SetSharedSecret(v["shared_secret"], anyHash);
  EXPECT_EQ(ToHex(p.HandshakeSecret), ToHex(v["handshake_secret"]));
  EXPECT_EQ(ToHex(p.CurrentSecret), ToHex(v["derived_handshake"]));
  p.DeriveApplicationSecrets(anyHash);
  EXPECT_EQ(ToHex(p.MasterSecret), ToHex(v["master_secret"]));

  for (const char* side : {"client_hs", "server_hs", "client_ap", "server_ap"}) {
    SCOPED_TRACE(side);
    const std::string s = side;
    TTls13TrafficKeys keys = p.TrafficKeys(v[s + "_traffic"]);
    EXPECT_EQ(ToHex(keys.Key), ToHex(v[s + "_key"]));
    EXPECT_EQ(ToHex(keys.IV), ToHex(v[s + "_iv"]));
  }

  // The record keys a client installs: the write side from the client's secret.
  p.ClientTrafficSecret = v["client_hs_traffic"];
  p.ServerTrafficSecret = v["server_hs_traffic"];
  auto set = p.CreateKeySet();
  EXPECT_EQ(ToHex(set->WriteIV), ToHex(v["client_hs_iv"]));
  EXPECT_EQ(ToHex(set->ReadIV), ToHex(v["server_hs_iv"]));
  // One direction alone: only its cipher and IV are made, the same as in the pair.
  auto write = p.CreateKeySet(true, false);
  EXPECT_TRUE(write->WriteCipher && !write->ReadCipher && write->ReadIV.empty());
  EXPECT_EQ(ToHex(write->WriteIV), ToHex(v["client_hs_iv"]));
  auto read = p.CreateKeySet(false, true);
  EXPECT_TRUE(read->ReadCipher && !read->WriteCipher && read->WriteIV.empty());
  EXPECT_EQ(ToHex(read->ReadIV), ToHex(v["server_hs_iv"]));

  // Resumption (section 4): the PSK of the ticket with nonce 00 00 and the early secret it gives.
  EXPECT_EQ(ToHex(p.ResumptionPSK(v["resumption_master"], v["ticket_nonce"])), ToHex(v["resumption_psk"]));
  TTls13HandshakeProtocol resumed(caAES_128_GCM_SHA256);
  resumed.InitEarlySecret(v["resumption_psk"]);
  EXPECT_EQ(ToHex(resumed.EarlySecret), ToHex(v["resumed_early_secret"]));
  EXPECT_EQ(resumed.BinderKey.size(), 32u);
}

// Section 4: the ClientHello of the resumed handshake offers the ticket of section 3 (nonce
// 00 00) in its pre_shared_key, the last extension, with the binder over the message up to
// the binders list. From the first handshake's resumption secret the client's binder, its
// binder key and finished key come out as the RFC has them, and the identity is written
// as the RFC's: the ticket and its obfuscated age.
TEST(Rfc8448, ResumedClientHelloBinder) {
  auto v = Trace();
  auto r = Trace("rfc8448_resumed.txt");
  const std::vector<uint8_t>& hello = r["client_hello"];
  ASSERT_EQ(hello.size(), 512u);
  std::vector<uint8_t> blank = hello;
  std::fill(blank.end() - 32, blank.end(), 0);

  TTls13HandshakeProtocol p(caAES_128_GCM_SHA256);
  p.WritePskBinders(blank, v["resumption_master"], v["ticket_nonce"]);
  EXPECT_EQ(ToHex(blank), ToHex(hello));
  EXPECT_EQ(ToHex(p.EarlySecret), ToHex(v["resumed_early_secret"]));
  EXPECT_EQ(ToHex(p.BinderKey), ToHex(r["binder_key"]));
  EXPECT_EQ(ToHex(p.BinderFinishedKey), ToHex(r["binder_finished_key"]));
  // The handshake goes on from the PSK's early secret.
  EXPECT_EQ(ToHex(p.CurrentSecret), ToHex(p.DeriveSecret(p.EarlySecret, "derived", p.GetEmptyHash())));

  // Every byte before the binders list is covered, the header's first and the
  // obfuscated age's last among them.
  const auto binderOf = [](const std::vector<uint8_t>& m) {
    return ToHex(std::vector<uint8_t>(m.end() - 32, m.end()));
  };
  for (size_t at : {size_t(0), size_t(100), hello.size() - 36}) {
    std::vector<uint8_t> changed = hello;
    changed[at] ^= 1;
    p.WritePskBinders(changed);
    EXPECT_NE(binderOf(changed), binderOf(hello)) << at;
  }
  std::vector<uint8_t> changed;
  // A message that does not end in one binder of the suite's hash length is refused.
  for (size_t at : {hello.size() - 35, hello.size() - 34, hello.size() - 33}) {
    changed = hello;
    changed[at] ^= 1;
    tlstest::ExpectCode(seInvalidInputArgs, [&] { p.WritePskBinders(changed); });
  }
  TTls13HandshakeProtocol sha384(caAES_256_GCM_SHA384);
  changed = hello;
  tlstest::ExpectCode(seInvalidInputArgs,
                      [&] { sha384.WritePskBinders(changed, v["resumption_master"], v["ticket_nonce"]); });

  // The pre_shared_key as the client writes it: the ticket received just now, whose
  // age_add makes the RFC's obfuscated age, and room for one SHA-256 binder.
  TScNewSessionTicket ticket;
  ticket.Ticket = r["ticket"];
  ticket.Nonce = v["ticket_nonce"];
  ticket.Lifetime = 30;
  ticket.ReceiveTime = 1000;
  const std::vector<uint8_t>& age = r["obfuscated_ticket_age"];
  ticket.AgeAdd = uint32_t(age[0]) << 24 | uint32_t(age[1]) << 16 | uint32_t(age[2]) << 8 | age[3];
  TTLSPreSharedKeyExtension psk;
  psk.AddIdentity(ticket);
  psk.Now = [] { return 1000u; };
  THandshakeMessage m;
  m.Init(1);
  psk.WriteData(m);
  // In the RFC's message: type 00 29 and length 00 dd, then these 221 bytes.
  const std::vector<uint8_t> written(m.Body().begin(), m.Body().end());
  ASSERT_EQ(written.size(), 221u);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(hello.end() - 225, hello.end() - 221)), "002900dd");
  EXPECT_EQ(ToHex(written), ToHex(std::vector<uint8_t>(hello.end() - 221, hello.end() - 32)) + std::string(64, '0'));
  // psk_dhe_ke alone, as the RFC's client offers it: 00 2d 00 02 01 01.
  TTLSPskKeyExchangeModesExtension modes;
  modes.Modes = 2;
  THandshakeMessage mm;
  mm.Init(1);
  modes.WriteData(mm);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(mm.Body().begin(), mm.Body().end())), "0101");
  EXPECT_NE(ToHex(hello).find("002d00020101"), std::string::npos);
}

}  // namespace
}  // namespace lorimand
