// The TLS 1.3 key schedule against the simple 1-RTT trace of RFC 8448 (section 3) and the
// resumption values of its section 4, TLS_AES_128_GCM_SHA256. The values in
// data/rfc8448_1rtt.txt are checked against openssl and hashlib by data/check_rfc8448.py.
// The trace's transcript hashes are not part of the file: the traffic secrets are taken
// from it and checked through the keys and IVs the RFC lists for them.

#include <gtest/gtest.h>

#include <map>

#include "Crypto/ScECCryptography.h"
#include "Tls/ScTLS13HandshakeLayer.h"
#include "TlsTestUtil.h"

namespace lorimand {
namespace {

using tlstest::Hex;
using tlstest::ToHex;

std::map<std::string, std::vector<uint8_t>> Trace() {
  std::map<std::string, std::vector<uint8_t>> v;
  for (const auto& row : tlstest::LoadVectors("rfc8448_1rtt.txt")) v[row[0]] = Hex(row[1]);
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

  // Resumption (section 4): the PSK of the ticket with nonce 00 00 and the early secret it gives.
  EXPECT_EQ(ToHex(p.ResumptionPSK(v["resumption_master"], v["ticket_nonce"])), ToHex(v["resumption_psk"]));
  TTls13HandshakeProtocol resumed(caAES_128_GCM_SHA256);
  resumed.InitEarlySecret(v["resumption_psk"]);
  EXPECT_EQ(ToHex(resumed.EarlySecret), ToHex(v["resumed_early_secret"]));
  EXPECT_EQ(resumed.BinderKey.size(), 32u);
}

}  // namespace
}  // namespace lorimand
