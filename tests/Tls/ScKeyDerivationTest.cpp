// TLS key derivation against outside references: `openssl kdf` (TLS1-PRF, HKDF,
// TLS13-KDF) and Python's hashlib for SSL 3.0, recorded by data/make_kdf_vectors.py;
// RFC 5869 test cases.

#include <gtest/gtest.h>

#include <map>

#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScHash.h"
#include "Tls/ScSSL3HandshakeLayer.h"
#include "Tls/ScTLS13HandshakeLayer.h"
#include "Tls/ScTLS1HandshakeLayer.h"
#include "TlsTestUtil.h"

namespace lorimand {
namespace {

using tlstest::Bytes;
using tlstest::Hex;
using tlstest::ToHex;

using tlstest::ExpectCode;

TEST(TlsPrf, MatchesOpenssl) {
  int seen = 0;
  for (const auto& r : tlstest::LoadVectors("kdf_vectors.txt")) {
    if (r[0] != "prf") continue;
    ++seen;
    const std::string& digest = r[1];
    auto secret = Hex(r[2]);
    std::string label = "key expansion";
    auto seed = Hex(r[4]);
    int n = std::stoi(r[5]);
    std::vector<uint8_t> out;
    if (digest == "MD5-SHA1") {
      out = TPseudoRandomDeriveBytes1(secret, label, seed, htSHA1).GetBytes(n);
    } else {
      out = TPseudoRandomDeriveBytes12(secret, label, seed, digest == "SHA384" ? htSHA2_384 : htSHA2_256).GetBytes(n);
    }
    EXPECT_EQ(ToHex(out), r[6]) << digest << " secret " << secret.size() << " bytes, " << n;
  }
  // Without this count, a vector file with no "prf" rows would let the test pass with nothing
  // compared.
  EXPECT_GT(seen, 0);
}

// Two equal generators are read differently, one in a single call and one in pieces, and must give
// the same 100 bytes. This holds only if unused bytes of a hash block are kept for the next call.
TEST(TlsPrf, StreamContinuesAcrossCallsAndLabelIsRequired) {
  auto secret = Hex("0102030405");
  auto seed = Bytes("seed");
  for (int v = 0; v < 2; ++v) {
    std::unique_ptr<TPseudoRandomDeriveBytes> whole, pieces;
    if (v == 0) {
      whole = std::make_unique<TPseudoRandomDeriveBytes1>(secret, "x", seed, htSHA1);
      pieces = std::make_unique<TPseudoRandomDeriveBytes1>(secret, "x", seed, htSHA1);
    } else {
      whole = std::make_unique<TPseudoRandomDeriveBytes12>(secret, "x", seed, htSHA2_256);
      pieces = std::make_unique<TPseudoRandomDeriveBytes12>(secret, "x", seed, htSHA2_256);
    }
    auto all = whole->GetBytes(100);
    std::vector<uint8_t> joined;
    // The pieces add up to 100 and end at 0, 1, 16, 32, 49, 80 and 100. That covers an empty read,
    // cuts inside a block and cuts exactly on the 16-byte MD5 and 32-byte SHA-256 block ends.
    for (int n : {0, 1, 15, 16, 17, 31, 20}) {
      auto part = pieces->GetBytes(n);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, all);
    ExpectCode(seInvalidInputArgs, [&] { pieces->GetBytes(-1); });
  }
  ExpectCode(seInvalidInputArgs, [&] { TPseudoRandomDeriveBytes12 p(secret, "", seed, htSHA2_256); });
  ExpectCode(seInvalidInputArgs, [&] { TExpansionDeriveBytes e(nullptr, secret, seed); });
}

// Runs a client and a server object side by side for each version, from the premaster secret to
// the Finished messages, and compares each step with a PRF built by hand from the same label and
// seed.
TEST(TlsPrf, MasterSecretKeyBlockAndFinished) {
  // The same operations as a handshake runs them; values from the openssl PRF vectors'
  // construction (label + seed), checked here against the PRF objects directly.
  auto pre = Hex(std::string(96, 'a'));
  std::vector<uint8_t> cr(32, 0x11), sr(32, 0x22);
  for (TScSSLProtocol p : {spTls1, spTls11, spTls12}) {
    TTlsCustomHandshakeProtocol client(p, false), server(p, true);
    auto seed = TTlsCustomHandshakeProtocol::MasterSecretSeed(cr, sr);
    client.PRF(pre, seed, "master secret", htSHA2_384);
    server.PRF(pre, seed, "master secret", htSHA2_384);
    ASSERT_EQ(client.MasterSecret.size(), 48u);
    auto expect = client.CreatePRF(pre, "master secret", seed, htSHA2_384)->GetBytes(48);
    EXPECT_EQ(client.MasterSecret, expect);

    // 3DES-CBC-SHA: 2 x 20 + 2 x 24 + 2 x 8 = 104 bytes, server_random first in the seed.
    auto block = client.KeyBlock(caRSA_3DES_168_CBC_SHA, cr, sr);
    EXPECT_EQ(block.size(), 104u);
    // The order of the randoms is the reverse of the master secret's seed, which takes the
    // client's first. Swapping them here would give a different block of the same length.
    std::vector<uint8_t> ks(sr);
    ks.insert(ks.end(), cr.begin(), cr.end());
    EXPECT_EQ(block, client.CreatePRF(client.MasterSecret, "key expansion", ks, htSHA1)->GetBytes(104));
    // AES-128-GCM: no MAC keys, 4-byte implicit nonces.
    EXPECT_EQ(client.KeyBlock(caECDHE_RSA_AES_128_GCM_SHA256, cr, sr).size(), 40u);
    auto keys = client.CreateKeySet(caECDHE_RSA_AES_128_GCM_SHA256, cr, sr);
    ASSERT_TRUE(keys->WriteCipher && keys->ReadCipher);
    EXPECT_FALSE(keys->WriteMAC);
    auto gcm = client.KeyBlock(caECDHE_RSA_AES_128_GCM_SHA256, cr, sr);
    // The two 16-byte keys fill bytes 0 to 31, then the client's IV takes 32 to 35 and the
    // server's 36 to 39. This object is the client, so it writes with the first and reads with the
    // second.
    EXPECT_EQ(keys->WriteIV, std::vector<uint8_t>(gcm.begin() + 32, gcm.begin() + 36));
    EXPECT_EQ(keys->ReadIV, std::vector<uint8_t>(gcm.begin() + 36, gcm.begin() + 40));
    auto cbc = client.CreateKeySet(caECDHE_RSA_AES_128_CBC_SHA, cr, sr);
    EXPECT_TRUE(cbc->WriteMAC && cbc->ReadMAC);

    // Finished: what the server writes the client accepts, and the reverse.
    std::vector<uint8_t> th(p == spTls12 ? 48 : 36, 0x5A);
    auto sf = server.WriteFinished(th, htSHA2_384);
    EXPECT_EQ(sf.size(), 12u);
    EXPECT_EQ(sf, client.CreatePRF(client.MasterSecret, "server finished", th, htSHA2_384)->GetBytes(12));
    EXPECT_NO_THROW(client.VerifyFinished(sf, th, htSHA2_384));
    EXPECT_NO_THROW(server.VerifyFinished(client.WriteFinished(th, htSHA2_384), th, htSHA2_384));
    // The server refuses its own Finished, because the label names the sending side. A message
    // sent back to its sender therefore does not verify.
    ExpectCode(seHashVerificationNotCorrespond, [&] { server.VerifyFinished(sf, th, htSHA2_384); });
    sf[11] ^= 1;
    ExpectCode(seHashVerificationNotCorrespond, [&] { client.VerifyFinished(sf, th, htSHA2_384); });
    // This removes the very byte that was flipped, so the 11 bytes left are a correct prefix and
    // the refusal rests on the length alone. A wrong length has its own error code, apart from a
    // wrong value.
    sf.pop_back();
    ExpectCode(seInvalidMessage, [&] { client.VerifyFinished(sf, th, htSHA2_384); });
  }
}

// The suite is there to select SHA-256. An output of 42 bytes needs two 32-byte blocks, the second
// cut after 10 bytes, so both the chaining and the truncation are covered. A dash in the table
// marks an empty salt or info.
TEST(Hkdf, Rfc5869TestCases) {
  TTls13HandshakeProtocol p(caAES_128_GCM_SHA256);
  struct Case {
    const char *ikm, *salt, *info;
    int length;
    const char *prk, *okm;
  } cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "-", "-", 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    auto prk = p.HkdfExtract(Hex(c.salt), Hex(c.ikm));
    EXPECT_EQ(ToHex(prk), c.prk);
    EXPECT_EQ(ToHex(p.HkdfExpand(prk, Hex(c.info), c.length)), c.okm);
  }
}

TEST(Hkdf, MatchesOpenssl) {
  for (const auto& r : tlstest::LoadVectors("kdf_vectors.txt")) {
    if (r[0] != "hkdf") continue;
    // The suite decides which hash the extract and expand steps use.
    TTls13HandshakeProtocol p(r[1] == "SHA384" ? caAES_256_GCM_SHA384 : caAES_128_GCM_SHA256);
    auto prk = p.HkdfExtract(Hex(r[2]), Hex(r[3]));
    EXPECT_EQ(ToHex(prk), r[6]);
    // The stream hands out the same bytes in pieces.
    THMACDeriveKeyBytes stream(p.HashClass(), prk, Hex(r[4]));
    // Stopping after 5 bytes leaves a block partly used, and the second call must go on from
    // there. The rows therefore need a length of at least 5.
    auto a = stream.GetBytes(5);
    auto b = stream.GetBytes(std::stoi(r[5]) - 5);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(ToHex(a), r[7]);
  }
  TTls13HandshakeProtocol p(caAES_128_GCM_SHA256);
  // HKDF numbers its blocks with a single byte from 1, so 255 blocks are the most it can give.
  // With SHA-256 that is 8160 bytes: 8161 is refused here and 8160 is accepted below.
  ExpectCode(seInvalidInputArgs, [&] { p.HkdfExpand(Hex("00"), {}, 255 * 32 + 1); });
  EXPECT_EQ(p.HkdfExpand(Hex("00"), {}, 255 * 32).size(), 255u * 32u);
}

TEST(Tls13KeySchedule, HkdfLabelLayout) {
  // Reading the expected bytes: 0010 is the output length 16, 09 the length of the label with its
  // prefix, 746c73313320 the prefix "tls13 ", 6b6579 is "key", and the final 00 says that the
  // context is empty.
  EXPECT_EQ(ToHex(TTls13HandshakeProtocol::HkdfLabel("key", {}, 16)), "001009746c73313320" "6b6579" "00");
  // The context length is a single byte, so 256 bytes are refused and 255 accepted. The 13 other
  // bytes are 2 for the output length, 1 + 9 for the label and 1 for the context length.
  std::vector<uint8_t> big(256, 1);
  ExpectCode(seInvalidInputArgs, [&] { TTls13HandshakeProtocol::HkdfLabel("key", big, 16); });
  big.pop_back();
  EXPECT_EQ(TTls13HandshakeProtocol::HkdfLabel("key", big, 16).size(), 13u + 255u);
}

// Walks a client through the whole schedule in its required order: early secret, shared secret,
// application secrets, resumption secret. Each stage starts from what the stage before left
// behind, so the checks stand between the calls and can't be moved past the next one.
TEST(Tls13KeySchedule, EveryStageMatchesOpenssl) {
  // Expected values by digest and then by name. A name absent from the file reads as an empty
  // string, so its comparison fails and isn't skipped.
  std::map<std::string, std::map<std::string, std::string>> want;
  std::map<std::string, std::vector<std::string>> inputs;
  for (const auto& r : tlstest::LoadVectors("kdf_vectors.txt")) {
    if (r[0] == "tls13") want[r[1]][r[2]] = r[3];
    // The whole row is kept, so the inputs start at index 2, after the row kind and the digest.
    if (r[0] == "tls13in") inputs[r[1]] = r;
  }
  // One entry for each of the two digests; a missing one would otherwise drop out of the loop
  // unnoticed.
  ASSERT_EQ(want.size(), 2u);
  for (auto& [digest, w] : want) {
    const auto& in = inputs[digest];
    TScSSLCipherAlgorithm suite = digest == "SHA384" ? caAES_256_GCM_SHA384 : caAES_128_GCM_SHA256;
    TTls13HandshakeProtocol c(suite, false);
    // An empty PSK, as in a full handshake without resumption.
    c.InitEarlySecret({});
    EXPECT_EQ(ToHex(c.EarlySecret), w["early"]) << digest;
    EXPECT_EQ(ToHex(c.CurrentSecret), w["derived1"]);
    c.SetSharedSecret(Hex(in[2]), Hex(in[3]));
    EXPECT_EQ(ToHex(c.HandshakeSecret), w["handshake"]);
    EXPECT_EQ(ToHex(c.ClientHandshakeTrafficSecret), w["c_hs"]);
    EXPECT_EQ(ToHex(c.ServerHandshakeTrafficSecret), w["s_hs"]);
    EXPECT_EQ(ToHex(c.CurrentSecret), w["derived2"]);
    auto sk = c.TrafficKeys(c.ServerTrafficSecret);
    EXPECT_EQ(ToHex(sk.Key), w["s_hs_key"]);
    EXPECT_EQ(ToHex(sk.IV), w["s_hs_iv"]);
    auto ck = c.TrafficKeys(c.ClientTrafficSecret);
    EXPECT_EQ(ToHex(ck.Key), w["c_hs_key"]);
    EXPECT_EQ(ToHex(ck.IV), w["c_hs_iv"]);
    // At this point the key set comes from the handshake traffic secrets. The object is a client,
    // so it writes with the client's IV and reads with the server's.
    auto keys = c.CreateKeySet();
    EXPECT_EQ(ToHex(keys->WriteIV), w["c_hs_iv"]);
    EXPECT_EQ(ToHex(keys->ReadIV), w["s_hs_iv"]);

    // Finished: HMAC over the transcript hash with the "finished" key.
    auto th = Hex(in[4]);
    // A server with the same inputs reaches the same secrets, so its Finished can be given to the
    // client.
    TTls13HandshakeProtocol s(suite, true);
    s.InitEarlySecret({});
    s.SetSharedSecret(Hex(in[2]), Hex(in[3]));
    auto fin = s.WriteFinished(th);
    // The key comes from the vector file and not from the schedule, which keeps the expected value
    // independent of the code under test.
    EXPECT_EQ(fin, THMAC::Compute(c.HashClass(), Hex(w["s_fin_key"]), th));
    EXPECT_NO_THROW(c.VerifyFinished(fin, th));
    fin[0] ^= 1;
    ExpectCode(seHashVerificationNotCorrespond, [&] { c.VerifyFinished(fin, th); });
    // The first byte is still wrong here, yet the error is the one for a bad message, so the
    // length is checked before the contents.
    fin.pop_back();
    ExpectCode(seInvalidMessage, [&] { c.VerifyFinished(fin, th); });

    c.DeriveApplicationSecrets(th);
    EXPECT_EQ(ToHex(c.MasterSecret), w["master"]);
    EXPECT_EQ(ToHex(c.ClientApplicationTrafficSecret), w["c_ap"]);
    EXPECT_EQ(ToHex(c.ServerApplicationTrafficSecret), w["s_ap"]);
    EXPECT_TRUE(c.EarlySecret.empty() && c.HandshakeSecret.empty()) << "the earlier stages' secrets are released";
    c.DeriveResumptionSecret(Hex(in[5]));
    EXPECT_EQ(ToHex(c.ResumptionMasterSecret), w["res_master"]);
    EXPECT_TRUE(c.CurrentSecret.empty()) << "the schedule's running secret is released";
    EXPECT_TRUE(c.MasterSecret.empty()) << "the master secret is released";
    // The PSK depends on the ticket nonce as well, here the two bytes 00 01. The resumption secret
    // is still available although the master secret it came from has been released.
    EXPECT_EQ(ToHex(c.ResumptionPSK(c.ResumptionMasterSecret, Hex("0001"))), w["psk"]);
    c.UpdateClientTrafficSecret();
    EXPECT_EQ(ToHex(c.ClientApplicationTrafficSecret), w["c_ap_upd"]);
    // A key update must also move the secret in current use, or later keys would still be made
    // from the old one.
    EXPECT_EQ(c.ClientTrafficSecret, c.ClientApplicationTrafficSecret);
  }
}

// The schedule keys its HMACs by the secrets' values: a secret changed in place (as the
// handshake does when a direction moves to its application secret), a secret given back
// its old value, and more secrets than it keeps MACs for all give what a fresh schedule
// gives for the same secret.
TEST(Tls13KeySchedule, SecretsChangedInPlaceKeyTheirOwnMacs) {
  for (auto suite : {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384}) {
    SCOPED_TRACE(suite == caAES_256_GCM_SHA384 ? "SHA-384" : "SHA-256");
    // The reference result: a new schedule for each call has no MAC left from an earlier secret.
    auto fresh = [&](const std::vector<uint8_t>& secret) {
      TTls13HandshakeProtocol q(suite);
      return q.TrafficKeys(secret);
    };
    TTls13HandshakeProtocol p(suite);
    p.InitEarlySecret({});
    p.SetSharedSecret(std::vector<uint8_t>(32, 9), std::vector<uint8_t>(static_cast<size_t>(p.HashLength()), 3));
    const std::vector<uint8_t> original = p.ClientTrafficSecret;
    const TTls13TrafficKeys first = p.TrafficKeys(p.ClientTrafficSecret);
    EXPECT_EQ(first.Key, fresh(original).Key);
    // The vector keeps its address and its length and just its contents change, so a MAC looked up
    // by either of those would still give the old keys.
    p.ClientTrafficSecret[0] ^= 1;
    const TTls13TrafficKeys changed = p.TrafficKeys(p.ClientTrafficSecret);
    EXPECT_NE(changed.Key, first.Key);
    EXPECT_EQ(changed.Key, fresh(p.ClientTrafficSecret).Key);
    EXPECT_EQ(changed.IV, fresh(p.ClientTrafficSecret).IV);
    p.ClientTrafficSecret = original;
    EXPECT_EQ(p.TrafficKeys(p.ClientTrafficSecret).Key, first.Key);
    // Many secrets, twice over.
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> secret(static_cast<size_t>(p.HashLength()), static_cast<uint8_t>(i));
        const TTls13TrafficKeys k = p.TrafficKeys(secret);
        EXPECT_EQ(k.Key, fresh(secret).Key) << "secret " << i << " round " << round;
        // The expected value comes from an HMAC stream keyed directly with the secret, past
        // whatever the schedule keeps.
        EXPECT_EQ(p.HkdfExpandLabel(secret, "finished", {}, p.HashLength()),
                  THMACDeriveKeyBytes(p.HashClass(), secret, TTls13HandshakeProtocol::HkdfLabel("finished", {}, p.HashLength()))
                      .GetBytes(p.HashLength()));
      }
    // The Finished of the changed-in-place secret after its traffic keys.
    TTls13HandshakeProtocol other(suite, true);
    other.InitEarlySecret({});
    // The same inputs as for p, so both objects hold equal secrets and p can check what the other
    // one writes.
    other.SetSharedSecret(std::vector<uint8_t>(32, 9), std::vector<uint8_t>(static_cast<size_t>(p.HashLength()), 3));
    const std::vector<uint8_t> th(static_cast<size_t>(p.HashLength()), 0x77);
    (void)other.TrafficKeys(other.ServerTrafficSecret);
    const std::vector<uint8_t> fin = other.WriteFinished(th);
    EXPECT_EQ(fin, p.FinishedData(other.ServerTrafficSecret, th));
    EXPECT_NO_THROW(p.VerifyFinished(fin, th));
  }
}

TEST(Tls13KeySchedule, HelloRetryTranscriptAndBinder) {
  for (auto suite : {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384}) {
    TTls13HandshakeProtocol p(suite);
    auto h = p.Hash(Bytes("ClientHello1"));
    auto m = p.MessageHash(h);
    // After a HelloRetryRequest the first ClientHello is replaced in the transcript by a synthetic
    // message: type 0xFE, a 3-byte length and the hash. As the hash is under 256 bytes, its size
    // fits in the last length byte.
    ASSERT_EQ(m.size(), 4u + h.size());
    EXPECT_EQ(m[0], 0xFE);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[2], 0);
    EXPECT_EQ(m[3], h.size());

    // Binder: HMAC(binder finished key, Hash(ClientHello without the binders list)).
    p.InitEarlySecret(std::vector<uint8_t>(p.HashLength(), 7));
    // 120 bytes of hello, then the binders list: 2-byte length, 1-byte binder length, binder.
    std::vector<uint8_t> hello(123 + static_cast<size_t>(p.HashLength()), 0x42);
    hello[120] = 0;
    // The list length counts the binder's own length byte too. With SHA-256 the three bytes are 00
    // 21 20: a list of 33 bytes holding a binder of 32.
    hello[121] = static_cast<uint8_t>(p.HashLength() + 1);
    hello[122] = static_cast<uint8_t>(p.HashLength());
    p.WritePskBinders(hello);
    // Cuts off the binder and the 3 length bytes before it, leaving the first 120 bytes. The
    // binder can't cover itself, so it is made over this part and then written in place at the end
    // of the hello.
    std::vector<uint8_t> truncated(hello.begin(), hello.end() - 3 - p.HashLength());
    auto binder = THMAC::Compute(p.HashClass(), p.BinderFinishedKey, p.Hash(truncated));
    EXPECT_EQ(std::vector<uint8_t>(hello.end() - p.HashLength(), hello.end()), binder);
    EXPECT_EQ(p.BinderKey, p.DeriveSecret(p.EarlySecret, "res binder", p.GetEmptyHash()));
    // Changing a byte before the binders changes the binder.
    hello[5] ^= 1;
    p.WritePskBinders(hello);
    EXPECT_NE(std::vector<uint8_t>(hello.end() - p.HashLength(), hello.end()), binder);
  }
  // The constructor refuses a suite that does not belong to TLS 1.3.
  ExpectCode(seInvalidInputArgs, [] { TTls13HandshakeProtocol bad(caRSA_AES_128_CBC_SHA); });
}

// A resumption makes its PSK from the saved session's resumption secret (RFC 8446
// 4.6.1); that secret belongs to the old connection, and no MAC keyed with it stays in
// the schedule: neither once the binder is written nor when the handshake is done.
TEST(Tls13KeySchedule, TheResumedSecretKeysNoKeptMac) {
  for (auto suite : {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384}) {
    SCOPED_TRACE(suite == caAES_256_GCM_SHA384 ? "SHA-384" : "SHA-256");
    TTls13HandshakeProtocol p(suite);
    const size_t n = static_cast<size_t>(p.HashLength());
    const std::vector<uint8_t> resumed(n, 0x5A), nonce = {0, 1}, th(n, 0x33);
    // The same layout as in the binder test above: 120 bytes of hello, 3 length bytes and room for
    // one binder.
    std::vector<uint8_t> hello(123 + n, 0x42);
    hello[120] = 0;
    hello[121] = static_cast<uint8_t>(n + 1);
    hello[122] = static_cast<uint8_t>(n);
    // This form takes the saved secret and the ticket nonce and derives the PSK itself, so the old
    // secret is used inside the call.
    p.WritePskBinders(hello, resumed, nonce);
    EXPECT_FALSE(p.KeepsMacFor(resumed)) << "after the binder";
    // The binder is still the one of the PSK made from that secret.
    const std::vector<uint8_t> psk = p.ResumptionPSK(resumed, nonce);
    EXPECT_EQ(psk, THMACDeriveKeyBytes(p.HashClass(), resumed, TTls13HandshakeProtocol::HkdfLabel("resumption", nonce, p.HashLength()))
                       .GetBytes(p.HashLength()));
    // Making the PSK used the old secret once more, so the check is repeated.
    EXPECT_FALSE(p.KeepsMacFor(resumed)) << "after the PSK";
    // The client's stages of a resumed handshake.
    p.SetSharedSecret(std::vector<uint8_t>(32, 9), th);
    (void)p.CreateKeySet();
    p.DeriveApplicationSecrets(th);
    (void)p.WriteFinished(th);
    (void)p.CreateKeySet();
    p.DeriveResumptionSecret(th);
    EXPECT_FALSE(p.KeepsMacFor(resumed)) << "after the handshake";
    // The application traffic secret, which keys the records, keeps its MAC.
    EXPECT_TRUE(p.KeepsMacFor(p.ClientTrafficSecret));
  }
}

// Covers SSL 3.0 from the master secret through the key block and record MACs to the Finished
// values. The rows are sorted by kind first, because the later parts build on the master secret
// made from the "master" row.
TEST(Ssl3, DerivationAndMacsMatchHashlib) {
  std::map<std::string, std::vector<std::string>> v;
  std::vector<std::vector<std::string>> macs, fins;
  for (const auto& r : tlstest::LoadVectors("kdf_vectors.txt")) {
    if (r[0] == "ssl3") v[r[1]] = r;
    if (r[0] == "ssl3mac") macs.push_back(r);
    if (r[0] == "ssl3fin") fins.push_back(r);
  }
  const auto& m = v["master"];
  auto cr = Hex(m[3]), sr = Hex(m[4]);
  // Client random first, then server random: 64 bytes together.
  std::vector<uint8_t> randoms(cr);
  randoms.insert(randoms.end(), sr.begin(), sr.end());
  TSsl3HandshakeProtocol client(false);
  client.PRF(Hex(m[2]), randoms);
  EXPECT_EQ(ToHex(client.MasterSecret), m[5]);
  // 416 bytes from one derivation, the 417th refused.
  TSsl3DeriveBytes d(client.MasterSecret, randoms, false);
  auto a = d.GetBytes(100);
  auto b = d.GetBytes(316);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(ToHex(a), v["keyblock416"][2]);
  ExpectCode(seSsl3PseudoRandomError, [&] { d.GetBytes(1); });
  // A single 32-byte random is refused where both are needed.
  ExpectCode(seInvalidInputArgs, [&] { TSsl3DeriveBytes x(client.MasterSecret, cr, true); });
  // Key block sizes: RC4-128-MD5 2x16 + 2x16; 3DES-CBC-SHA 104.
  EXPECT_EQ(client.KeyBlock(caRSA_RC4_128_MD5, cr, sr).size(), 64u);
  auto block = client.KeyBlock(caRSA_3DES_168_CBC_SHA, cr, sr);
  // 208 hex digits are the first 104 bytes, so the key block is the start of the same stream as
  // above.
  EXPECT_EQ(ToHex(block), v["keyblock416"][2].substr(0, 208));
  auto keys = client.CreateKeySet(caRSA_3DES_168_CBC_SHA, cr, sr);
  ASSERT_TRUE(keys->WriteMAC && keys->ReadMAC);
  EXPECT_EQ(keys->WriteMAC->GetHashSize(), 20);

  for (const auto& r : macs) {
    TSsl3RecordMAC mac(r[1] == "md5" ? htMD5 : htSHA1, Hex(r[2]));
    auto data = Hex(r[3]);
    mac.Initialize();
    // Feeding 3 bytes and then the rest must give the same MAC as one piece. After a new
    // Initialize the object has to work again with no trace of the first run.
    mac.HashCore(data.data(), 0, 3);
    mac.HashCore(data.data(), 3, static_cast<int32_t>(data.size()) - 3);
    EXPECT_EQ(ToHex(mac.HashFinal()), r[4]) << r[1];
    mac.Initialize();
    EXPECT_EQ(ToHex(mac.ComputeHash(data)), r[4]) << "again";
  }
  try {
    TSsl3RecordMAC bad(htSHA2_256, Hex("00"));
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_STREQ(e.what(), "Internal error in TSsl3RecordMAC.Create.\r\nInvalid HashAlg: 2");
  }
  ExpectCode(seInvalidInputArgs, [&] { TSsl3RecordMAC empty(htMD5, {}); });
  ExpectCode(seInvalidInputArgs, [&] { TSsl3RecordMAC empty(htSHA1, std::vector<uint8_t>()); });

  TSsl3HandshakeProtocol server(true);
  // The server gets the client's master secret directly, so the two agree without a derivation of
  // its own.
  server.MasterSecret = client.MasterSecret;
  for (const auto& r : fins) {
    bool fromServer = r[1] == "SRVR";
    auto transcript = Hex(r[2]);
    // The sender is an argument here, so one object can compute the values of both sides.
    EXPECT_EQ(ToHex(client.ComputeFinished(fromServer, transcript)), r[3]) << r[1];
    auto body = Hex(r[3]);
    // Each side accepts the other's Finished and refuses its own, as the sender is part of what is
    // hashed.
    if (fromServer) {
      EXPECT_NO_THROW(client.VerifyFinished(body, transcript));
      ExpectCode(seHashVerificationNotCorrespond, [&] { server.VerifyFinished(body, transcript); });
    } else {
      EXPECT_NO_THROW(server.VerifyFinished(body, transcript));
      ExpectCode(seHashVerificationNotCorrespond, [&] { client.VerifyFinished(body, transcript); });
    }
    body.pop_back();
    // In the client's rows this object would refuse the contents as well, but the code is the one
    // for a bad message: the length is checked first.
    ExpectCode(seInvalidMessage, [&] { client.VerifyFinished(body, transcript); });
  }
}

// The per-version protocol objects under their own names.
TEST(TlsProtocolObjects, VersionNames) {
  EXPECT_EQ(TTls10HandshakeProtocol().GetProtocol(), spTls1);
  EXPECT_EQ(TTls11HandshakeProtocol(true).GetProtocol(), spTls11);
  TTls12HandshakeProtocol tls12;
  EXPECT_EQ(tls12.GetProtocol(), spTls12);
  // Goes through the base class, to show that the hash factory works on a version object handled
  // as its general type.
  TTlsCustomHandshakeProtocol& base = tls12;
  EXPECT_EQ(base.CreateHashAlgorithm(htSHA2_384)->GetHashSize(), 48);
}

// RFC 6101 5.6.8: CertificateVerify signs MD5(ms + pad_2 + MD5(messages + ms + pad_1)) and
// the same with SHA. The expected values were computed with Python's hashlib from the
// formula (master secret 30..5F, two 8-byte handshake messages).
TEST(Ssl3, HandshakeMacAndCertificateVerifyHash) {
  std::vector<uint8_t> master(48);
  for (size_t i = 0; i < 48; ++i) master[i] = static_cast<uint8_t>(0x30 + i);
  // Two messages, each a type byte, the 3-byte length 000004 and 4 bytes of body.
  const auto transcript = Hex("0100000401020304" "0200000405060708");
  const std::string md5 = "d7046313a7ce90d2a6c541c24ce5dd6e", sha = "21a959ca2baad0d95370029b9a7f570b6e693ada";
  // With false the result is the MD5 value followed by the SHA-1 value, 16 + 20 = 36 bytes. With
  // true it is the SHA-1 value alone, 20 bytes.
  EXPECT_EQ(ToHex(TSsl3HandshakeProtocol::CertificateVerifyHash(transcript, master, false)), md5 + sha);
  EXPECT_EQ(ToHex(TSsl3HandshakeProtocol::CertificateVerifyHash(transcript, master, true)), sha);
  ExpectCode(seInvalidInputArgs, [&] { TSsl3HandshakeProtocol::CertificateVerifyHash(transcript, {}, false); });

  // The MAC object over a caller's hash, fed in two pieces.
  THash_MD5 inner;
  TSsl3HandshakeMac mac(htMD5, &inner, master);
  EXPECT_EQ(mac.GetHashSize(), 16);
  // The cut after 5 of the 16 bytes falls inside the first message, so the result can't depend on
  // message boundaries.
  mac.HashCore(transcript.data(), 0, 5);
  mac.HashCore(transcript.data(), 5, static_cast<int32_t>(transcript.size()) - 5);
  EXPECT_EQ(ToHex(mac.HashFinal()), md5);
  try {
    TSsl3HandshakeMac bad(htSHA2_256, &inner, master);
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_STREQ(e.what(), "Internal error in TSsl3HandshakeMac.Create.\r\nInvalid HashAlg: 2");
  }
  ExpectCode(seInvalidInputArgs, [&] { TSsl3HandshakeMac m(htMD5, nullptr, master); });
  ExpectCode(seInvalidInputArgs, [&] { TSsl3HandshakeMac m(htMD5, &inner, {}); });
  // The algorithm named and the hash object passed in have to agree, so SHA-1 with an MD5 object
  // is refused at construction.
  ExpectCode(seInvalidInputArgs, [&] { TSsl3HandshakeMac m(htSHA1, &inner, master); });  // an MD5 object
}

}  // namespace
}  // namespace lorimand
