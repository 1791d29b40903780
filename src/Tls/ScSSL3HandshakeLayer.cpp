/*
 * Implements the SSL 3.0 key schedule and integrity checks on top of MD5 and SHA-1. PRF turns the
 * premaster secret into the 48-byte MasterSecret and has to run first, because KeyBlock and
 * ComputeFinished refuse any other length. CreateKeySet cuts the key block into MAC secrets, keys
 * and IVs and hands them to ciphers and record MACs according to the side this object plays.
 * ComputeFinished and VerifyFinished produce and check the Finished hash over the handshake
 * transcript, while CertificateVerifyHash works only from its arguments.
 */
#include "Tls/ScSSL3HandshakeLayer.h"

#include <algorithm>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScMD5SHA1CSP.h"
#include "Crypto/ScSecureZero.h"
#include "Tls/ScTLS1HandshakeLayer.h"

namespace lorimand {

TSsl3DeriveBytes::TSsl3DeriveBytes(std::span<const uint8_t> Secret, std::span<const uint8_t> Randoms, bool KeepOrder)
    : FSecret(Secret.begin(), Secret.end()) {
  if (Randoms.size() != 64) throw EScError(seInvalidInputArgs);
  if (KeepOrder) {
    FSeed.assign(Randoms.begin(), Randoms.end());
  } else {
    // The two 32-byte randoms swapped.
    FSeed.resize(64);
    std::rotate_copy(Randoms.begin(), Randoms.begin() + 32, Randoms.end(), FSeed.begin());
  }
}

TSsl3DeriveBytes::~TSsl3DeriveBytes() {
  SecureZero(FSecret);
  SecureZero(FBlock);
  SecureZero(FSeed);
}

// Each round yields 16 bytes: MD5(secret + SHA1(label + secret + seed)), where the label is
// FCounter copies of the letter 64 + FCounter, so "A" for 1 and "BB" for 2. Unused bytes stay in
// FBlock for the next call: after GetBytes(20) on a new object, 12 bytes of the second block are
// left and come first next time.
std::vector<uint8_t> TSsl3DeriveBytes::GetBytes(int32_t Count) {
  if (Count < 0) throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(Count));
  while (static_cast<int32_t>(out.size()) < Count) {
    if (FOffset >= static_cast<int32_t>(FBlock.size())) {
      // The labels end at 26 times "Z", which limits one object to 26 * 16 = 416 bytes.
      if (FCounter > 26) throw EScError(seSsl3PseudoRandomError);
      std::vector<uint8_t> inner(static_cast<size_t>(FCounter), static_cast<uint8_t>(64 + FCounter));
      inner.insert(inner.end(), FSecret.begin(), FSecret.end());
      inner.insert(inner.end(), FSeed.begin(), FSeed.end());
      THash_SHA1 sha;
      std::vector<uint8_t> d = sha.ComputeHash(inner);
      std::vector<uint8_t> outer = FSecret;
      outer.insert(outer.end(), d.begin(), d.end());
      THash_MD5 md5;
      // Wiped before the assignment, which may free the old storage with key bytes still in it.
      SecureZero(FBlock);
      FBlock = md5.ComputeHash(outer);
      SecureZero(inner);
      SecureZero(outer);
      SecureZero(d);
      FOffset = 0;
      ++FCounter;
    }
    int32_t take = std::min<int32_t>(Count - static_cast<int32_t>(out.size()),
                                     static_cast<int32_t>(FBlock.size()) - FOffset);
    out.insert(out.end(), FBlock.begin() + FOffset, FBlock.begin() + FOffset + take);
    FOffset += take;
  }
  return out;
}

namespace {
// The factory yields null: this MAC needs a hash type and a secret, so it can't be created from
// its class info alone.
const THashClassInfo Ssl3RecordMACClass = {"TSsl3RecordMAC", 0, [] { return std::unique_ptr<THashAlgorithm>(); }};
}  // namespace

THashClass TSsl3RecordMAC::Class() {
  return &Ssl3RecordMACClass;
}

// The pad length depends on the hash: 48 bytes for MD5, 40 for SHA-1. Other hash types are
// refused.
TSsl3RecordMAC::TSsl3RecordMAC(TScHashType HashType, std::span<const uint8_t> Secret) {
  size_t n;
  if (HashType == htMD5) {
    FInner = std::make_unique<THash_MD5>();
    n = 48;
  } else if (HashType == htSHA1) {
    FInner = std::make_unique<THash_SHA1>();
    n = 40;
  } else {
    throw EScError::CreateMsg(ScFormat(SInternalErrorInvalidValue,
                                       {"TSsl3RecordMAC.Create", "HashAlg", std::to_string(static_cast<int>(HashType))}));
  }
  // Without a secret the MAC would be keyed by the pads alone.
  if (Secret.empty()) throw EScError(seInvalidInputArgs);
  Key.assign(Secret.begin(), Secret.end());
  FPad1.assign(n, 0x36);
  FPad2.assign(n, 0x5C);
}

TSsl3RecordMAC::~TSsl3RecordMAC() = default;

int32_t TSsl3RecordMAC::GetHashSize() const { return FInner->GetHashSize(); }

// The key and pads are kept; clearing FStarted makes the next HashCore feed them again ahead of
// the data.
void TSsl3RecordMAC::Initialize() {
  FInner->Initialize();
  FStarted = false;
}

void TSsl3RecordMAC::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (!FStarted) {
    FInner->Update(Key);
    FInner->Update(FPad1);
    FStarted = true;
  }
  if (Data != nullptr && Count > 0) FInner->Update(std::span<const uint8_t>(Data + Offset, static_cast<size_t>(Count)));
}

// The result is H(Key + FPad2 + H(Key + FPad1 + data)). One hash object serves both passes, so
// this relies on Final leaving FInner ready for a new message.
std::vector<uint8_t> TSsl3RecordMAC::HashFinal() {
  // With no data hashed so far, the key and first pad must still go in, so that an empty message
  // gets a proper MAC.
  if (!FStarted) HashCore(nullptr, 0, 0);
  std::vector<uint8_t> d = FInner->Final();
  FInner->Update(Key);
  FInner->Update(FPad2);
  FInner->Update(d);
  Hash = FInner->Final();
  FStarted = false;
  return Hash;
}

TSsl3HandshakeProtocol::~TSsl3HandshakeProtocol() { SecureZero(MasterSecret); }

// Seed must be 64 bytes and is used in the order given, unlike in KeyBlock. The 48 bytes take
// three rounds of the derivation.
void TSsl3HandshakeProtocol::PRF(std::span<const uint8_t> PreMaster, std::span<const uint8_t> Seed) {
  SecureZero(MasterSecret);
  MasterSecret = TSsl3DeriveBytes(PreMaster, Seed, true).GetBytes(48);
}

std::vector<uint8_t> TSsl3HandshakeProtocol::KeyBlock(TScSSLCipherAlgorithm Suite,
                                                      std::span<const uint8_t> ClientRandom,
                                                      std::span<const uint8_t> ServerRandom) const {
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(Suite);
  // Suites without a cipher, with GCM or with another hash are refused, as TSsl3RecordMAC handles
  // only MD5 and SHA-1.
  if (info.CreateCipher == nullptr || info.CipherMode == cmGCM ||
      (info.HashAlgorithm != htMD5 && info.HashAlgorithm != htSHA1))
    throw EScError(seInvalidCipherAlgorithm);
  if (ClientRandom.size() != 32 || ServerRandom.size() != 32 || MasterSecret.size() != 48)
    throw EScError(seInvalidInputArgs);
  int32_t mac = CipherFactory::GetHashSize(info.HashAlgorithm);
  std::vector<uint8_t> randoms(ClientRandom.begin(), ClientRandom.end());
  randoms.insert(randoms.end(), ServerRandom.begin(), ServerRandom.end());
  // The randoms are joined client first, and KeepOrder = false swaps them, so the seed is server
  // random + client random. With SHA-1, a 16-byte key and a 16-byte IV, the block is 2 * (20 + 16
  // + 16) = 104 bytes.
  return TSsl3DeriveBytes(MasterSecret, randoms, false).GetBytes(2 * (mac + info.KeyLength + info.IVLength));
}

std::unique_ptr<TCipherSuite> TSsl3HandshakeProtocol::CreateKeySet(TScSSLCipherAlgorithm Suite,
                                                                   std::span<const uint8_t> ClientRandom,
                                                                   std::span<const uint8_t> ServerRandom) const {
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(Suite);
  std::vector<uint8_t> block = KeyBlock(Suite, ClientRandom, ServerRandom);
  int32_t mac = CipherFactory::GetHashSize(info.HashAlgorithm);
  size_t at = 0;
  auto part = [&](int32_t n) {
    std::vector<uint8_t> v(block.begin() + static_cast<std::ptrdiff_t>(at), block.begin() + static_cast<std::ptrdiff_t>(at) + n);
    at += static_cast<size_t>(n);
    return v;
  };
  // The order of these calls is the layout of the key block, since each one moves the offset on.
  // With the sizes 20, 16 and 16, the MAC secrets start at 0 and 20, the keys at 40 and 56, and
  // the IVs at 72 and 88.
  auto cm = part(mac), sm = part(mac), ck = part(info.KeyLength), sk = part(info.KeyLength);
  auto civ = part(info.IVLength), siv = part(info.IVLength);
  SecureZero(block);
  auto make = [&](const std::vector<uint8_t>& k, const std::vector<uint8_t>& iv) {
    auto c = info.CreateCipher();
    c->SetMode(info.CipherMode);
    c->SetKey(k);
    // A suite with IVLength 0 gets empty slices, and its cipher is then left without an IV.
    if (!iv.empty()) c->SetIV(iv);
    return c;
  };
  auto keys = std::make_unique<TCipherSuite>();
  bool client = !FIsServer;
  // Each side writes with its own half and reads with the peer's, so a client's WriteCipher
  // matches the server's ReadCipher.
  keys->WriteCipher = make(client ? ck : sk, client ? civ : siv);
  keys->ReadCipher = make(client ? sk : ck, client ? siv : civ);
  keys->WriteMAC = std::make_unique<TSsl3RecordMAC>(info.HashAlgorithm, client ? cm : sm);
  keys->ReadMAC = std::make_unique<TSsl3RecordMAC>(info.HashAlgorithm, client ? sm : cm);
  for (auto* v : {&cm, &sm, &ck, &sk, &civ, &siv}) SecureZero(*v);
  return keys;
}

// FromServer names the sender of the message, not the local side; it picks the label hashed after
// the transcript, so the two sides' hashes differ even for equal transcripts.
std::vector<uint8_t> TSsl3HandshakeProtocol::ComputeFinished(bool FromServer,
                                                             std::span<const uint8_t> Transcript) const {
  if (MasterSecret.size() != 48) throw EScError(seInvalidInputArgs);
  TMD5SHA1CryptoServiceProvider h;
  h.IsTLS = false;
  h.SetMasterSecret(MasterSecret);
  h.Update(Transcript);
  static const uint8_t Client[4] = {'C', 'L', 'N', 'T'};
  static const uint8_t Server[4] = {'S', 'R', 'V', 'R'};
  h.Update(FromServer ? std::span<const uint8_t>(Server) : std::span<const uint8_t>(Client));
  return h.Final();
}

// Uses the MasterSecret parameter, which hides the member of that name. The result is the 20-byte
// SHA-1 part alone, or 36 bytes with the 16 MD5 bytes in front, although SHA-1 is computed first.
std::vector<uint8_t> TSsl3HandshakeProtocol::CertificateVerifyHash(std::span<const uint8_t> Transcript,
                                                                   std::span<const uint8_t> MasterSecret,
                                                                   bool ShaOnly) {
  if (MasterSecret.size() != 48) throw EScError(seInvalidInputArgs);
  THash_SHA1 sha;
  TSsl3HandshakeMac shaMac(htSHA1, &sha, MasterSecret);
  shaMac.Update(Transcript);
  std::vector<uint8_t> shaHash = shaMac.HashFinal();
  if (ShaOnly) return shaHash;
  THash_MD5 md5;
  TSsl3HandshakeMac md5Mac(htMD5, &md5, MasterSecret);
  md5Mac.Update(Transcript);
  std::vector<uint8_t> out = md5Mac.HashFinal();
  out.insert(out.end(), shaHash.begin(), shaHash.end());
  return out;
}

// Checks the peer's message, hence the negated FIsServer: a client expects the "SRVR" label.
// Transcript must be the handshake bytes the peer hashed, or the comparison fails.
void TSsl3HandshakeProtocol::VerifyFinished(std::span<const uint8_t> Body, std::span<const uint8_t> Transcript) const {
  if (Body.size() != 36) throw EScError(seInvalidMessage);
  // Compared in constant time, so that the duration doesn't tell how many leading bytes matched.
  if (!BytesEqualConstTime(ComputeFinished(!FIsServer, Transcript), Body))
    throw EScError(seHashVerificationNotCorrespond);
}

}  // namespace lorimand
