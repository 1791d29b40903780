/*
 * Runs the TLS 1.3 key schedule of a connection and reads and writes the handshake messages tied
 * to it. The stages go in order: InitEarlySecret, SetSharedSecret, DeriveApplicationSecrets,
 * DeriveResumptionSecret; CurrentSecret carries the result of one stage into the next.
 * CreateKeySet turns the current traffic secrets into record ciphers and must be called again when
 * they change. HMACs already keyed with a secret wait in a small cache under a mutex, and
 * ReplaceSecret drops a secret's cached HMAC together with its old value.
 */
#include "Tls/ScTLS13HandshakeLayer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScSecureZero.h"
#include "Tls/ScTLS1HandshakeLayer.h"
#include "Crypto/ScBridge.h"
#include "Tls/ScSSLMessages.h"
#include "Tls/ScSSLExtensions.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

// HKDF-Expand as a byte stream. FInfo holds the info followed by one counter byte; it starts at 0
// and is raised before each block, so the first block is computed with 1.
THMACDeriveKeyBytes::THMACDeriveKeyBytes(THashClass HashClass, std::span<const uint8_t> PRK,
                                         std::span<const uint8_t> Info)
    : FInfo(Info.begin(), Info.end()) {
  if (HashClass == nullptr) throw EScError(seInvalidInputArgs);
  FHMAC = std::make_unique<THMAC>(HashClass, PRK);
  FInfo.push_back(0);
}

THMACDeriveKeyBytes::~THMACDeriveKeyBytes() {
  SecureZero(FBlock);
  SecureZero(FPrevious);
}

// Calls continue where the last one stopped. With SHA-256, two calls for 20 bytes give the same
// bytes as one call for 40: the second takes the 12 left of block one, then 8 of block two.
std::vector<uint8_t> THMACDeriveKeyBytes::GetBytes(int32_t Count) {
  if (Count < 0) throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(Count));
  while (static_cast<int32_t>(out.size()) < Count) {
    if (FOffset >= static_cast<int32_t>(FBlock.size())) {
      // The counter is a single byte, so the stream ends after 255 blocks, 8160 bytes with
      // SHA-256. Wrapping to 0 would break the block numbering, so a further block raises instead.
      if (FInfo.back() == 255) throw EScError(seInvalidInputArgs);
      ++FInfo.back();
      std::vector<uint8_t> input = FPrevious;
      input.insert(input.end(), FInfo.begin(), FInfo.end());
      SecureZero(FPrevious);
      FPrevious = FHMAC->ComputeHash(input);
      SecureZero(input);
      FBlock = FPrevious;
      FOffset = 0;
    }
    int32_t take = std::min<int32_t>(Count - static_cast<int32_t>(out.size()),
                                     static_cast<int32_t>(FBlock.size()) - FOffset);
    out.insert(out.end(), FBlock.begin() + FOffset, FBlock.begin() + FOffset + take);
    FOffset += take;
  }
  return out;
}

// Accepts GCM suites only. Apart from SHA-384, any hash named by the suite is treated as SHA-256,
// and FHashLength then sets the size of every secret, Finished value and binder.
TTls13HandshakeProtocol::TTls13HandshakeProtocol(TScSSLCipherAlgorithm Suite, bool IsServer)
    : FSuite(Suite), FIsServer(IsServer) {
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(Suite);
  if (info.CipherMode != cmGCM) throw EScError(seInvalidInputArgs);
  FHashType = info.HashAlgorithm == htSHA2_384 ? htSHA2_384 : htSHA2_256;
  FHashLength = FHashType == htSHA2_384 ? 48 : 32;
}

// A secret member added to the class must be added to this list too, or its bytes stay in freed
// memory.
TTls13HandshakeProtocol::~TTls13HandshakeProtocol() {
  for (auto* v : {&CurrentSecret, &BinderKey, &BinderFinishedKey, &ClientTrafficSecret, &ServerTrafficSecret,
                  &ClientHandshakeTrafficSecret, &ServerHandshakeTrafficSecret, &ClientApplicationTrafficSecret,
                  &ServerApplicationTrafficSecret, &ResumptionMasterSecret, &EarlySecret, &HandshakeSecret,
                  &MasterSecret})
    SecureZero(*v);
  FMacs.clear();
}

// Takes the MAC out of the cache, so the caller alone owns it and can update it without the lock.
// A second thread asking for the same secret meanwhile gets a newly keyed one. Hand it back with
// KeepMac; if an exception intervenes it is simply destroyed, and the next call keys another.
std::unique_ptr<THMAC> TTls13HandshakeProtocol::TakeMac(std::span<const uint8_t> Secret) const {
  {
    std::lock_guard<std::mutex> guard(FMacLock);
    for (auto it = FMacs.begin(); it != FMacs.end(); ++it) {
      const std::vector<uint8_t>& key = (*it)->Key;
      if (key.size() == Secret.size() && BytesEqualConstTime(key, Secret)) {
        std::unique_ptr<THMAC> mac = std::move(*it);
        FMacs.erase(it);
        return mac;
      }
    }
  }
  return std::make_unique<THMAC>(HashClass(), Secret);
}

// Duplicates are not looked for, as ForgetMac erases every match. Dropping an entry costs only a
// new keying, never a wrong result.
void TTls13HandshakeProtocol::KeepMac(std::unique_ptr<THMAC> Mac) const {
  // A handshake keys no more than a few secrets at once: the oldest MAC goes first.
  static constexpr size_t MostKept = 8;
  std::lock_guard<std::mutex> guard(FMacLock);
  FMacs.push_back(std::move(Mac));
  if (FMacs.size() > MostKept) FMacs.erase(FMacs.begin());
}

bool TTls13HandshakeProtocol::KeepsMacFor(std::span<const uint8_t> Secret) const {
  std::lock_guard<std::mutex> guard(FMacLock);
  return std::any_of(FMacs.begin(), FMacs.end(), [&](const std::unique_ptr<THMAC>& m) {
    return m->Key.size() == Secret.size() && BytesEqualConstTime(m->Key, Secret);
  });
}

// An empty secret is left alone on purpose: the MAC with the empty key serves as the salt of the
// early secret, holds nothing secret and can stay cached.
void TTls13HandshakeProtocol::ForgetMac(std::span<const uint8_t> Secret) const {
  if (Secret.empty()) return;
  std::lock_guard<std::mutex> guard(FMacLock);
  std::erase_if(FMacs, [&](const std::unique_ptr<THMAC>& m) {
    return m->Key.size() == Secret.size() && BytesEqualConstTime(m->Key, Secret);
  });
}

// The order matters: ForgetMac finds the cache entry by the old value, so it must run before the
// wipe, and the wipe before the assignment releases the old buffer. Value is passed by value, so a
// member given here is copied and keeps its content, and a secret can be replaced by one derived
// from itself.
void TTls13HandshakeProtocol::ReplaceSecret(std::vector<uint8_t>& Target, std::vector<uint8_t> Value) {
  ForgetMac(Target);
  SecureZero(Target);
  Target = std::move(Value);
}

THashClass TTls13HandshakeProtocol::HashClass() const {
  return FHashType == htSHA2_384 ? THash_SHA2_384::Class() : THash_SHA2_256::Class();
}

std::unique_ptr<THashAlgorithm> TTls13HandshakeProtocol::CreateHashAlgorithm() const { return HashClass()->Create(); }

std::vector<uint8_t> TTls13HandshakeProtocol::Hash(std::span<const uint8_t> Data) const {
  return CreateHashAlgorithm()->ComputeHash(Data);
}

// Two statics are needed because the hash differs between objects: a single one would keep the
// hash of whichever handshake came first and give wrong secrets to the others.
const std::vector<uint8_t>& TTls13HandshakeProtocol::GetEmptyHash() {
  // The same for every handshake with the hash: each made when first reached,
  // and never destroyed, since a detached check may still be in a handshake
  // while the process ends.
  if (FHashType == htSHA2_384) {
    static const std::vector<uint8_t>& sha384 = *new std::vector<uint8_t>(Hash({}));
    return sha384;
  }
  static const std::vector<uint8_t>& sha256 = *new std::vector<uint8_t>(Hash({}));
  return sha256;
}

// The salt is the HMAC key and the input key material the message, as RFC 5869 defines. An empty
// salt equals a salt of zeros, since HMAC pads its key with zeros to the block size.
std::vector<uint8_t> TTls13HandshakeProtocol::HkdfExtract(std::span<const uint8_t> Salt,
                                                          std::span<const uint8_t> IKM) const {
  std::unique_ptr<THMAC> mac = TakeMac(Salt);
  // The secret straight from the MAC: the MAC kept for the salt holds no copy of it in
  // its last digest (the empty salt's MAC outlives the early secret of a PSK).
  mac->Initialize();
  mac->Update(IKM);
  std::vector<uint8_t> out = mac->HashFinal();
  // Puts the MAC back at its keyed start before it is cached, with nothing of this computation
  // left pending.
  mac->Initialize();
  KeepMac(std::move(mac));
  return out;
}

// Keys an HMAC of its own for one use and leaves the cache alone, unlike HkdfExpandLabel.
std::vector<uint8_t> TTls13HandshakeProtocol::HkdfExpand(std::span<const uint8_t> PRK, std::span<const uint8_t> Info,
                                                         int32_t Length) const {
  return THMACDeriveKeyBytes(HashClass(), PRK, Info).GetBytes(Length);
}

namespace {
// The longest HkdfLabel: length, label and context with their length bytes.
constexpr size_t MaxHkdfLabel = 2 + 1 + 255 + 1 + 255;

// Writes the HkdfLabel structure (RFC 8446 7.1) into Out and returns its size.
size_t WriteHkdfLabel(uint8_t (&Out)[MaxHkdfLabel], std::string_view Label, std::span<const uint8_t> Context,
                      int32_t Length) {
  // For the label "key", no context and Length 16 the result is 00 10, then 09 and the nine
  // characters "tls13 key", then 00: 13 bytes in all.
  static constexpr std::string_view Prefix = "tls13 ";
  // These limits also guarantee that the fixed buffer is large enough, so they must stay ahead of
  // the first write.
  if (Context.size() > 255 || Label.size() + Prefix.size() > 255 || Length < 0 || Length > 0xFFFF)
    throw EScError(seInvalidInputArgs);
  size_t n = 0;
  Out[n++] = static_cast<uint8_t>(Length >> 8);
  Out[n++] = static_cast<uint8_t>(Length);
  Out[n++] = static_cast<uint8_t>(Prefix.size() + Label.size());
  std::memcpy(Out + n, Prefix.data(), Prefix.size());
  n += Prefix.size();
  // The empty case is skipped because an empty view may hold a null pointer, which memcpy must not
  // be given even for zero bytes.
  if (!Label.empty()) std::memcpy(Out + n, Label.data(), Label.size());
  n += Label.size();
  Out[n++] = static_cast<uint8_t>(Context.size());
  if (!Context.empty()) std::memcpy(Out + n, Context.data(), Context.size());
  return n + Context.size();
}
}  // namespace

std::vector<uint8_t> TTls13HandshakeProtocol::HkdfLabel(std::string_view Label, std::span<const uint8_t> Context,
                                                        int32_t Length) {
  uint8_t label[MaxHkdfLabel];
  const size_t n = WriteHkdfLabel(label, Label, Context, Length);
  return std::vector<uint8_t>(label, label + n);
}

namespace {
// HKDF-Expand-Label (RFC 8446 7.1) under an HMAC already keyed with the secret, so that the
// labels of one secret share its padded key states: T(i) = HMAC(Secret, T(i-1) | info | i).
std::vector<uint8_t> ExpandLabelWith(THMAC& Mac, std::string_view Label, std::span<const uint8_t> Context,
                                     int32_t Length) {
  uint8_t info[MaxHkdfLabel];
  const size_t infoLength = WriteHkdfLabel(info, Label, Context, Length);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(Length));
  std::vector<uint8_t> previous;
  // The MAC is brought to its keyed start here and again after each block, so the caller can use
  // it at once for the next label of the same secret.
  Mac.Initialize();
  for (uint8_t counter = 1; static_cast<int32_t>(out.size()) < Length; ++counter) {
    if (counter == 0) throw EScError(seInvalidInputArgs);  // more than 255 blocks
    // Empty in the first round, so block one covers just the info and the counter.
    Mac.Update(previous);
    Mac.Update(std::span<const uint8_t>(info, infoLength));
    Mac.Update(std::span<const uint8_t>(&counter, 1));
    SecureZero(previous);
    // The block straight from the MAC: no copy of it stays in the MAC's last digest.
    previous = Mac.HashFinal();
    Mac.Initialize();
    // The last block is cut to what is still wanted: 12 bytes with SHA-256 use the first 12 of one
    // 32-byte block.
    const size_t take = std::min(previous.size(), static_cast<size_t>(Length) - out.size());
    out.insert(out.end(), previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(take));
  }
  SecureZero(previous);
  return out;
}
}  // namespace

// Leaves the secret's MAC in the cache. A caller that passes a local copy of a secret must
// therefore call ForgetMac itself before it wipes the copy.
std::vector<uint8_t> TTls13HandshakeProtocol::HkdfExpandLabel(std::span<const uint8_t> Secret, std::string_view Label,
                                                              std::span<const uint8_t> Context, int32_t Length) const {
  std::unique_ptr<THMAC> mac = TakeMac(Secret);
  std::vector<uint8_t> out = ExpandLabelWith(*mac, Label, Context, Length);
  KeepMac(std::move(mac));
  return out;
}

// Takes the finished transcript hash, not the messages, which RFC 8446's Derive-Secret would hash
// itself. The result is as long as the hash.
std::vector<uint8_t> TTls13HandshakeProtocol::DeriveSecret(std::span<const uint8_t> Secret, std::string_view Label,
                                                           std::span<const uint8_t> TranscriptHash) const {
  return HkdfExpandLabel(Secret, Label, TranscriptHash, FHashLength);
}

// Builds the synthetic message that stands for the first ClientHello in the transcript after a
// HelloRetryRequest (RFC 8446 4.4.1). With SHA-256 it is FE 00 00 20 and the 32 hash bytes, 36 in
// all; the two upper length bytes stay zero.
std::vector<uint8_t> TTls13HandshakeProtocol::MessageHash(std::span<const uint8_t> Hash1) const {
  if (static_cast<int32_t>(Hash1.size()) != FHashLength) throw EScError(seInvalidInputArgs);
  // A handshake header (message_hash, 24-bit length) and the hash.
  std::vector<uint8_t> out(4 + Hash1.size());
  out[0] = 0xFE;
  out[3] = static_cast<uint8_t>(FHashLength);
  std::copy(Hash1.begin(), Hash1.end(), out.begin() + 4);
  return out;
}

namespace {
// Without a PSK the early secret (HKDF-Extract(0, 0...0)) and the secret derived from it
// for the handshake secret depend on the hash alone (RFC 8446 7.1): made once per hash.
struct TNoPskSecrets {
  std::vector<uint8_t> Early, Derived;
  // Keyed with Derived, the salt of the handshake secret: each handshake starts its MAC
  // from a copy.
  std::unique_ptr<THMAC> DerivedMac;
};
}  // namespace

// First stage of the schedule. It replaces the early, binder and current secrets whatever they
// held, so a second call with an empty PSK drops a PSK that was offered but not accepted.
// SetSharedSecret must follow the last such call, because it starts from the CurrentSecret left
// here.
void TTls13HandshakeProtocol::InitEarlySecret(std::span<const uint8_t> PSK) {
  if (PSK.empty()) {
    auto make = [this] {
      TNoPskSecrets s;
      s.Early = HkdfExtract({}, std::vector<uint8_t>(static_cast<size_t>(FHashLength), 0));
      s.Derived = DeriveSecret(s.Early, "derived", GetEmptyHash());
      // DeriveSecret has just cached a MAC for this secret. As the secret is no member,
      // ReplaceSecret will never drop that MAC, so it is removed by hand.
      ForgetMac(s.Early);
      s.DerivedMac = std::make_unique<THMAC>(HashClass(), s.Derived);
      return s;
    };
    // Each initialised when first reached, with its own hash, and never
    // destroyed (a detached check may outlive the end of the process).
    const TNoPskSecrets* fixed = nullptr;
    if (FHashType == htSHA2_384) {
      static const TNoPskSecrets* const sha384 = new TNoPskSecrets(make());
      fixed = sha384;
    } else {
      static const TNoPskSecrets* const sha256 = new TNoPskSecrets(make());
      fixed = sha256;
    }
    ReplaceSecret(EarlySecret, fixed->Early);
    ReplaceSecret(BinderKey, {});
    ReplaceSecret(BinderFinishedKey, {});
    ReplaceSecret(CurrentSecret, fixed->Derived);
    // Must come after CurrentSecret is replaced: if the old value was this same secret,
    // ReplaceSecret's ForgetMac would erase the MAC just stored. SetSharedSecret then finds it by
    // its salt and saves one keying.
    KeepMac(std::make_unique<THMAC>(*fixed->DerivedMac));
    return;
  }
  // Without a PSK the key material is a string of zeros as long as the hash.
  std::vector<uint8_t> ikm = PSK.empty() ? std::vector<uint8_t>(static_cast<size_t>(FHashLength), 0)
                                         : std::vector<uint8_t>(PSK.begin(), PSK.end());
  ReplaceSecret(EarlySecret, HkdfExtract({}, ikm));
  SecureZero(ikm);
  if (!PSK.empty()) {
    // This label is the one RFC 8446 gives to PSKs from resumption. The finished key derived from
    // the binder key is what WritePskBinders signs with, so the PSK must be set before the binder
    // is written.
    ReplaceSecret(BinderKey, DeriveSecret(EarlySecret, "res binder", GetEmptyHash()));
    ReplaceSecret(BinderFinishedKey, HkdfExpandLabel(BinderKey, "finished", {}, FHashLength));
  } else {
    ReplaceSecret(BinderKey, {});
    ReplaceSecret(BinderFinishedKey, {});
  }
  // Salt for the next extraction, in SetSharedSecret.
  ReplaceSecret(CurrentSecret, DeriveSecret(EarlySecret, "derived", GetEmptyHash()));
}

// Second stage, after InitEarlySecret. The hash must cover the messages from ClientHello to
// ServerHello (RFC 8446 7.1); another range gives keys the peer does not have.
void TTls13HandshakeProtocol::SetSharedSecret(std::span<const uint8_t> SharedSecret,
                                              std::span<const uint8_t> TranscriptHash) {
  if (CurrentSecret.empty()) throw EScError(seInvalidInputArgs);
  // Without a key exchange, zeros as long as the hash take the place of the shared secret, so the
  // stage still runs and its labels still change the secrets.
  if (SharedSecret.empty()) {
    const std::vector<uint8_t> zeros(static_cast<size_t>(FHashLength), 0);
    ReplaceSecret(HandshakeSecret, HkdfExtract(CurrentSecret, zeros));
  } else {
    ReplaceSecret(HandshakeSecret, HkdfExtract(CurrentSecret, SharedSecret));
  }
  // Taken once and used for all three labels below. It goes back into the cache afterwards, and
  // replacing HandshakeSecret later removes it from there.
  std::unique_ptr<THMAC> handshake = TakeMac(HandshakeSecret);
  ReplaceSecret(ClientHandshakeTrafficSecret, ExpandLabelWith(*handshake, "c hs traffic", TranscriptHash, FHashLength));
  ReplaceSecret(ServerHandshakeTrafficSecret, ExpandLabelWith(*handshake, "s hs traffic", TranscriptHash, FHashLength));
  // Copies, because the two pairs have different lives: CreateKeySet reads the current traffic
  // secrets, while the handshake ones are kept for the Finished messages and emptied as each is
  // used.
  ReplaceSecret(ClientTrafficSecret, ClientHandshakeTrafficSecret);
  ReplaceSecret(ServerTrafficSecret, ServerHandshakeTrafficSecret);
  ReplaceSecret(CurrentSecret, ExpandLabelWith(*handshake, "derived", GetEmptyHash(), FHashLength));
  KeepMac(std::move(handshake));
}

// Third stage, with the transcript hash up to the server's Finished. The current traffic secrets
// are not changed, so a CreateKeySet right after this call still makes handshake keys. The
// handshake traffic secrets are also left out of the final clearing, since a Finished may still
// need them.
void TTls13HandshakeProtocol::DeriveApplicationSecrets(std::span<const uint8_t> TranscriptHash) {
  if (CurrentSecret.empty()) throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> zeros(static_cast<size_t>(FHashLength), 0);
  ReplaceSecret(MasterSecret, HkdfExtract(CurrentSecret, zeros));
  ReplaceSecret(CurrentSecret, MasterSecret);
  std::unique_ptr<THMAC> master = TakeMac(MasterSecret);
  ReplaceSecret(ClientApplicationTrafficSecret, ExpandLabelWith(*master, "c ap traffic", TranscriptHash, FHashLength));
  ReplaceSecret(ServerApplicationTrafficSecret, ExpandLabelWith(*master, "s ap traffic", TranscriptHash, FHashLength));
  // Kept for the resumption secret.
  KeepMac(std::move(master));
  // The earlier stages are done: nothing derives from their secrets any more.
  for (auto* v : {&EarlySecret, &HandshakeSecret, &BinderKey, &BinderFinishedKey}) ReplaceSecret(*v, {});
}

// Last stage, with the hash up to the client's Finished. It empties CurrentSecret and
// MasterSecret, so calling this or either of the two stages before it afterwards raises, until
// InitEarlySecret starts a new schedule.
void TTls13HandshakeProtocol::DeriveResumptionSecret(std::span<const uint8_t> TranscriptHash) {
  if (MasterSecret.empty()) throw EScError(seInvalidInputArgs);
  ReplaceSecret(ResumptionMasterSecret, DeriveSecret(MasterSecret, "res master", TranscriptHash));
  // The schedule ends here: nothing derives from the master secret any more.
  ReplaceSecret(CurrentSecret, {});
  ReplaceSecret(MasterSecret, {});
}

// One step of a KeyUpdate for the client's direction. The new secret is computed from the old one
// before that is wiped, and the old one cannot be worked out from the new. It overwrites the
// current secret as well, so application keys must already be in use, and the ciphers change only
// with the next CreateKeySet.
void TTls13HandshakeProtocol::UpdateClientTrafficSecret() {
  ReplaceSecret(ClientApplicationTrafficSecret, HkdfExpandLabel(ClientApplicationTrafficSecret, "traffic upd", {}, FHashLength));
  ReplaceSecret(ClientTrafficSecret, ClientApplicationTrafficSecret);
}

// The same step for the server's direction. The two directions advance independently, so each side
// may update a different number of times.
void TTls13HandshakeProtocol::UpdateServerTrafficSecret() {
  ReplaceSecret(ServerApplicationTrafficSecret, HkdfExpandLabel(ServerApplicationTrafficSecret, "traffic upd", {}, FHashLength));
  ReplaceSecret(ServerTrafficSecret, ServerApplicationTrafficSecret);
}

// Both labels use an empty context, and their lengths come from the suite's table entry. The
// caller receives the raw key and has to wipe it.
TTls13TrafficKeys TTls13HandshakeProtocol::TrafficKeys(std::span<const uint8_t> TrafficSecret) const {
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(FSuite);
  // Kept after: a handshake traffic secret keys its side's Finished too.
  std::unique_ptr<THMAC> traffic = TakeMac(TrafficSecret);
  TTls13TrafficKeys keys{ExpandLabelWith(*traffic, "key", {}, info.KeyLength),
                         ExpandLabelWith(*traffic, "iv", {}, info.IVLength)};
  KeepMac(std::move(traffic));
  return keys;
}

// Own gives the write cipher, Peer the read cipher; a side not asked for stays unset, so one
// direction can be switched alone. A server writes with the server secret and reads with the
// client's, and a client the reverse. Both secrets must exist even when one side is wanted.
std::unique_ptr<TCipherSuite> TTls13HandshakeProtocol::CreateKeySet(bool Own, bool Peer) const {
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(FSuite);
  auto make = [&](const std::vector<uint8_t>& secret, std::vector<uint8_t>& iv) {
    TTls13TrafficKeys k = TrafficKeys(secret);
    std::unique_ptr<TSymmetricAlgorithm> c = info.CreateCipher();
    c->SetMode(cmGCM);
    c->SetKey(k.Key);
    // The cipher has taken the key by now, so this copy is wiped; the IV moves into the key set,
    // where the record layer needs it.
    SecureZero(k.Key);
    iv = std::move(k.IV);
    return c;
  };
  auto keys = std::make_unique<TCipherSuite>();
  const auto& own = FIsServer ? ServerTrafficSecret : ClientTrafficSecret;
  const auto& peer = FIsServer ? ClientTrafficSecret : ServerTrafficSecret;
  if (own.empty() || peer.empty()) throw EScError(seInvalidInputArgs);
  if (Own) keys->WriteCipher = make(own, keys->WriteIV);
  if (Peer) keys->ReadCipher = make(peer, keys->ReadIV);
  return keys;
}

// Two steps: a finished key is expanded from the base key, then used as HMAC key over the
// transcript hash. The expansion caches a MAC for the base key, which both callers forget
// afterwards.
std::vector<uint8_t> TTls13HandshakeProtocol::FinishedData(std::span<const uint8_t> BaseKey,
                                                           std::span<const uint8_t> TranscriptHash) const {
  std::vector<uint8_t> key = HkdfExpandLabel(BaseKey, "finished", {}, FHashLength);
  std::vector<uint8_t> out = THMAC::Compute(HashClass(), key, TranscriptHash);
  SecureZero(key);
  return out;
}

namespace {
// RFC 8446 4.4.4: the Finished of the handshake is keyed with the side's handshake
// traffic secret, which is released once used; a post-handshake Finished (after a
// post-handshake CertificateRequest, 4.6.2) with the side's current application
// traffic secret.
std::vector<uint8_t> TakeFinishedBaseKey(std::vector<uint8_t>& HandshakeSecret, const std::vector<uint8_t>& Current) {
  // The emptiness of the handshake secret is the only sign that this side's handshake Finished has
  // been done, so it selects between the two cases.
  if (HandshakeSecret.empty()) {
    if (Current.empty()) throw EScError(seInvalidInputArgs);
    return Current;
  }
  std::vector<uint8_t> key = std::move(HandshakeSecret);
  HandshakeSecret.clear();
  return key;
}
}  // namespace

// The first call uses up this side's handshake secret, so it must happen exactly once in the
// handshake. A further call is taken as post-handshake and uses the current traffic secret, which
// is only copied and stays usable.
std::vector<uint8_t> TTls13HandshakeProtocol::WriteFinished(std::span<const uint8_t> TranscriptHash) {
  std::vector<uint8_t> key = FIsServer ? TakeFinishedBaseKey(ServerHandshakeTrafficSecret, ServerTrafficSecret)
                                       : TakeFinishedBaseKey(ClientHandshakeTrafficSecret, ClientTrafficSecret);
  std::vector<uint8_t> out = FinishedData(key, TranscriptHash);
  // The key is a local copy, so ReplaceSecret will not drop its MAC. For a post-handshake Finished
  // this also removes the current secret's MAC, which is simply keyed again when needed.
  ForgetMac(key);
  SecureZero(key);
  return out;
}

// Uses up the peer's handshake secret even when the check fails, so a refused Finished cannot be
// tried again with the same key. A wrong length raises seInvalidMessage, and a wrong value
// seHashVerificationNotCorrespond.
void TTls13HandshakeProtocol::VerifyFinished(std::span<const uint8_t> Body, std::span<const uint8_t> TranscriptHash) {
  std::vector<uint8_t> key = FIsServer ? TakeFinishedBaseKey(ClientHandshakeTrafficSecret, ClientTrafficSecret)
                                       : TakeFinishedBaseKey(ServerHandshakeTrafficSecret, ServerTrafficSecret);
  std::vector<uint8_t> expected = FinishedData(key, TranscriptHash);
  ForgetMac(key);
  SecureZero(key);
  if (static_cast<int32_t>(Body.size()) != FHashLength) throw EScError(seInvalidMessage);
  if (!BytesEqualConstTime(expected, Body)) throw EScError(seHashVerificationNotCorrespond);
}

// The signed text is 64 spaces, a context string, a zero byte and the transcript hash; with
// SHA-256 that is 64 + 33 + 1 + 32 = 130 bytes. The string names the sender's role, so a server's
// signature never counts as a client's.
std::vector<uint8_t> TTls13HandshakeProtocol::CertificateVerifyContent(bool FromServer,
                                                                       std::span<const uint8_t> TranscriptHash) {
  std::string_view ctx = FromServer ? "TLS 1.3, server CertificateVerify" : "TLS 1.3, client CertificateVerify";
  std::vector<uint8_t> out;
  out.reserve(64 + ctx.size() + 1 + TranscriptHash.size());
  out.insert(out.end(), 64, 0x20);
  out.insert(out.end(), ctx.begin(), ctx.end());
  out.push_back(0);
  out.insert(out.end(), TranscriptHash.begin(), TranscriptHash.end());
  return out;
}

// The ticket's nonce goes in as the context, so several tickets from one session each lead to a
// different PSK.
std::vector<uint8_t> TTls13HandshakeProtocol::ResumptionPSK(std::span<const uint8_t> ResumptionSecret,
                                                            std::span<const uint8_t> Nonce) const {
  // The secret is the saved session's, not one of this schedule's: its MAC is not kept.
  THMAC mac(HashClass(), ResumptionSecret);
  return ExpandLabelWith(mac, "resumption", Nonce, FHashLength);
}

// Fills in the binder of a ClientHello that is otherwise complete. Room for exactly one binder
// must already stand at the very end with its length bytes set; with SHA-256 the tail is 35 bytes
// and begins 00 21 20.
void TTls13HandshakeProtocol::WritePskBinders(std::span<uint8_t> ClientHello) const {
  // The binders list: 2-byte length (Hash.length + 1), 1-byte length (Hash.length), binder.
  const size_t tail = 3 + static_cast<size_t>(FHashLength);
  if (BinderFinishedKey.empty() || ClientHello.size() < tail + 4) throw EScError(seInvalidInputArgs);
  const std::span<const uint8_t> list = ClientHello.last(tail);
  if (list[0] != 0 || list[1] != FHashLength + 1 || list[2] != FHashLength) throw EScError(seInvalidInputArgs);
  // The hash stops before the binders list, yet the message's earlier length fields already count
  // that list. They must therefore have their final values before this call.
  std::vector<uint8_t> h = Hash(ClientHello.first(ClientHello.size() - tail));
  std::vector<uint8_t> binder = THMAC::Compute(HashClass(), BinderFinishedKey, h);
  std::copy(binder.begin(), binder.end(), ClientHello.end() - FHashLength);
}

// Starts the schedule from a saved session and then writes the binder. The schedule stays based on
// this PSK: if the server does not select it, InitEarlySecret must be called with an empty PSK
// before SetSharedSecret.
void TTls13HandshakeProtocol::WritePskBinders(std::span<uint8_t> ClientHello, std::span<const uint8_t> ResumptionSecret,
                                              std::span<const uint8_t> Nonce) {
  if (ResumptionSecret.empty()) throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> psk = ResumptionPSK(ResumptionSecret, Nonce);
  InitEarlySecret(psk);
  SecureZero(psk);
  WritePskBinders(ClientHello);
}

// ---------------------------------------------------------------------------
// CertificateVerify

TScSSLSignatureScheme TTls13HandshakeProtocol::ReadCertificateVerify(THandshakeMessage& Msg,
                                                                     const TScCertificate* Certificate,
                                                                     std::span<const uint8_t> TranscriptHash,
                                                                     const TScAlertFunc& SendAlert) const {
  if (Certificate == nullptr) throw EScError(sePeerCertificateNotReceived);
  return ReadCertificateVerify(Msg, &Certificate->GetKey(), TranscriptHash, SendAlert,
                               IsPssCertificate(*Certificate));
}

TScSSLSignatureScheme TTls13HandshakeProtocol::ReadCertificateVerify(THandshakeMessage& Msg, TScKey* PeerKey,
                                                                     std::span<const uint8_t> TranscriptHash,
                                                                     const TScAlertFunc& SendAlert,
                                                                     bool KeyIsPss) const {
  if (PeerKey == nullptr) throw EScError(sePeerCertificateNotReceived);
  // Built for the other side's role: a client checks a server's signature, and a server a
  // client's.
  const std::vector<uint8_t> content = CertificateVerifyContent(!FIsServer, TranscriptHash);
  return TScSignatureSchemes::VerifyMessage(Msg, *PeerKey, KeyIsPss, content, true, SendAlert);
}

// Tells whether the key may make a TLS 1.3 handshake signature with the scheme. SHA-1 and RSA with
// PKCS#1 padding are excluded here, as RFC 8446 bars them from CertificateVerify even though a
// peer may list them for certificates.
bool TTls13HandshakeProtocol::CanSignWith(const TScKey& Key, bool KeyIsPss, TScSSLSignatureScheme Scheme) {
  // Must come first, since the value is used to look up the scheme's table entry.
  if (Scheme >= ScSSLSignatureSchemeCount) return false;
  const TSignatureSchemeInfo& info = TCipherSuites::GetSchemeInfo(Scheme);
  if (info.Hash == htSHA1 || (info.KeyAlgorithm == kaRSA && info.Padding != pmPSS)) return false;
  if (!TScSignatureSchemes::KeyFits(Key, Scheme)) return false;
  // An RSA key counts as PSS or PKCS#1 by its certificate, not by the signature's padding: an
  // ordinary RSA certificate signs with the RSAE schemes and a PSS certificate with the PSS ones.
  // A scheme whose entry says pmNone makes no such demand.
  const TScPaddingMode kind = Key.GetAlgorithm() == kaRSA ? (KeyIsPss ? pmPSS : pmPKCS1) : pmNone;
  if (info.CertificateKey != pmNone && info.CertificateKey != kind) return false;
  // TLS 1.3 ties each ECDSA scheme to one curve, so a P-384 key cannot use the SHA-256 scheme. The
  // index relies on the three schemes being consecutive in the enumeration and in the order of
  // this array.
  if (Scheme >= ssECDSA_SECP256r1_SHA256 && Scheme <= ssECDSA_SECP521r1_SHA512) {
    const TScECName curves[] = {TScECName::secp256r1, TScECName::secp384r1, TScECName::secp521r1};
    if (Key.GetECName() != curves[Scheme - ssECDSA_SECP256r1_SHA256]) return false;
  }
  return true;
}

// The peer's order decides: the first of its schemes that the key can sign with is taken, and
// nothing is returned when the list is empty or none fits.
std::optional<TScSSLSignatureScheme> TTls13HandshakeProtocol::FirstSchemeFor(
    const TScKey& Key, bool KeyIsPss, const std::vector<TScSSLSignatureScheme>& PeerSchemes) {
  for (TScSSLSignatureScheme s : PeerSchemes)
    if (CanSignWith(Key, KeyIsPss, s)) return s;
  return std::nullopt;
}

TScSSLSignatureScheme TTls13HandshakeProtocol::WriteCertificateVerify(
    THandshakeMessage& Msg, TScKey* Key, std::span<const uint8_t> TranscriptHash, bool KeyIsPss,
    const std::vector<TScSSLSignatureScheme>* PeerSchemes, const TScAlertFunc& SendAlert) const {
  // A null list and an empty one differ: null means no list was given and the key's own scheme is
  // used, while an empty list matches nothing and ends in handshake_failure. Msg is written only
  // after signing, so a failure before that leaves it unchanged.
  if (Key == nullptr) throw EScError(seInvalidInputArgs);
  auto fail = [&SendAlert]() {
    if (SendAlert) SendAlert(TLSAlertUnsupportedCertificate);
    throw EScError(seCannotSignData);
  };
  // The key's own scheme, taken when the peer named no list.
  std::optional<TScSSLSignatureScheme> scheme;
  // Runs even when the peer sent a list, so that a key unfit for any of these schemes is reported
  // as unsupported_certificate rather than as a mismatch with the peer.
  for (TScSSLSignatureScheme s : {ssRSA_PSS_PSS_SHA256, ssRSA_PSS_RSAE_SHA256, ssEd25519, ssECDSA_SECP256r1_SHA256,
                                  ssECDSA_SECP384r1_SHA384, ssECDSA_SECP521r1_SHA512}) {
    if (CanSignWith(*Key, KeyIsPss, s)) {
      scheme = s;
      break;
    }
  }
  if (!scheme) fail();
  // The peer's list: the ClientHello's on a server, the CertificateRequest's on a client
  // (empty when it named no scheme known here). The scheme MUST be one of them (RFC 8446
  // 4.4.3); none that the key can sign with ends the handshake (RFC 8446 4.1.1: no
  // acceptable set of parameters).
  if (PeerSchemes != nullptr) {
    scheme = FirstSchemeFor(*Key, KeyIsPss, *PeerSchemes);
    if (!scheme) {
      if (SendAlert) SendAlert(TLSAlertHandshakeFailure);
      throw EScError(seCertificateNotCorrespondToRequiredSignatureAlgorithms,
                     std::string(ScErrorText(seCertificateNotCorrespondToRequiredSignatureAlgorithms)) +
                         ": none of the peer's signature schemes fits the certificate's key");
    }
  }
  const std::vector<uint8_t> content = CertificateVerifyContent(FIsServer, TranscriptHash);
  const std::vector<uint8_t> signature = TScSignatureSchemes::Sign(*Key, *scheme, content);
  // On the wire: the two-byte scheme code, then the signature with a two-byte length.
  Msg.WriteUInt16(TCipherSuites::SchemeToCode(*scheme));
  Msg.WriteVector16(signature);
  return *scheme;
}

// ---------------------------------------------------------------------------
// Certificate, CertificateRequest, NewSessionTicket

void TTls13HandshakeProtocol::ReadCertificateList(THandshakeMessage& Msg,
                                                  std::vector<std::unique_ptr<TScCertificate>>& List,
                                                  const TScAlertFunc& SendAlert) const {
  auto fail = [&SendAlert]() {
    if (SendAlert) SendAlert(TLSAlertDecodeError);
    throw EScError(seInvalidMessage);
  };
  const int32_t ctxLen = Msg.ReadUInt8();
  // The context must repeat the one WriteCertificateRequest sent. It is empty for a request within
  // the handshake, so a certificate carrying any context is then refused.
  if (ctxLen > Msg.RestCount() || ctxLen != static_cast<int32_t>(CertificateRequestContext.size())) fail();
  const std::vector<uint8_t> ctx = Msg.ReadBytes(ctxLen);
  if (!BytesEqualConstTime(ctx, CertificateRequestContext)) fail();
  const int32_t listLen = static_cast<int32_t>(Msg.ReadUInt24());
  if (listLen > Msg.RestCount()) fail();
  // Entries are measured against the end of the list, not of the message, so a length that runs
  // past the list is refused even if more bytes follow. An empty list passes and adds nothing; the
  // caller has to decide whether that is acceptable.
  const int32_t end = Msg.Position + listLen;
  while (Msg.Position < end) {
    const int32_t n = static_cast<int32_t>(Msg.ReadUInt24());
    if (n > end - Msg.Position) fail();
    // An entry that is no certificate makes the message undecodable (decode_error).
    try {
      // Certificates are appended as they are read, so after a failure List still holds those
      // before the bad entry.
      List.push_back(LoadPeerCertificate(
          std::span<const uint8_t>(Msg.Bytes() + Msg.Position, static_cast<size_t>(n)), List.size()));
    } catch (const ELorimandError&) {
      fail();
    }
    Msg.Skip(n);
    if (end - Msg.Position < 2) fail();
    const int32_t extLen = Msg.ReadUInt16();
    if (extLen > end - Msg.Position) fail();
    // The entry's extensions are checked for length only and skipped unread.
    Msg.Skip(extLen);
  }
  // RFC 8446 6.2: bytes after the list make the message's length wrong (decode_error).
  if (Msg.RestCount() != 0) fail();
}

// Repeats the context of the request received, as the peer compares it. An empty vector writes a
// list of length zero, the way a client says it has no certificate.
void TTls13HandshakeProtocol::WriteCertificateList(THandshakeMessage& Msg,
                                                   const std::vector<const TScCertificate*>& Certificates) const {
  if (ReceivedRequestContext.size() > 255) throw EScError(seInvalidInputArgs);
  Msg.WriteVector8(ReceivedRequestContext);
  // The list's length is known only after the entries, so three bytes are held back and filled in
  // at the end. One 1000-byte certificate gives 3 + 1000 + 2 = 1005.
  const int32_t listPos = Msg.Reserve(3);
  for (const TScCertificate* c : Certificates) {
    if (c == nullptr) throw EScError(seInvalidInputArgs);
    Msg.WriteVector24(c->GetRawData());
    Msg.WriteUInt16(0);
  }
  const int32_t len = Msg.Stop - listPos - 3;
  if (len > 0xFFFFFF) throw EScError(seInvalidInputArgs);
  Msg.SetUInt24At(static_cast<uint32_t>(len), listPos);
}

// The received context and schemes are stored only after the whole message has been accepted, so a
// refused request leaves those of an earlier one in place. WriteCertificateList later sends the
// context back.
void TTls13HandshakeProtocol::ReadCertificateRequest(THandshakeMessage& Msg, const TScAlertFunc& SendAlert,
                                                     bool PostHandshake) {
  const int32_t n = Msg.ReadUInt8();
  std::vector<uint8_t> context = Msg.ReadBytes(n);
  // RFC 8446 4.3.2: the context SHALL be zero length unless used for post-handshake
  // authentication; a field of the message that contradicts where it came is an
  // illegal_parameter (RFC 8446 6.2).
  if (!PostHandshake && !context.empty()) {
    if (SendAlert) SendAlert(TLSAlertIllegalParameter);
    throw EScError(seInvalidMessage, std::string(ScErrorText(seInvalidMessage)) +
                                         ": a CertificateRequest of the handshake with a certificate_request_context");
  }
  if (Msg.RestCount() < 2) throw EScError(seInvalidMessage);
  TTLSHelloExtensions extensions;
  try {
    extensions.ReadExtensions(Msg, FIsServer);
  } catch (const EScError& e) {
    // A kind twice, or an extension that does not parse.
    if (e.ErrorCode() != seInvalidMessage && SendAlert) SendAlert(TLSAlertIllegalParameter);
    throw;
  }
  if (Msg.RestCount() != 0) throw EScError(seInvalidMessage);
  // RFC 8446 4.2, 4.3.2: signature_algorithms must be there; other extensions defined for
  // CertificateRequest are allowed, unknown ones ignored, and a known extension of another
  // message is an illegal_parameter.
  bool schemes = false;
  // Kept apart from the flag above because a list naming no known scheme can be empty, which is
  // not the same as a missing extension.
  std::vector<TScSSLSignatureScheme> requested;
  for (int32_t i = 0; i < extensions.Count(); ++i) {
    const TTLSHelloExtension& e = *extensions.GetExtension(i);
    switch (e.GetKind()) {
      case ekSignatureAlgorithms:
        schemes = true;
        requested = static_cast<const TTLSSignatureAlgorithmsExtension&>(e).Schemes;
        break;
      case ekUnknown:
      case ekGrease:
      case ekCertificateStatusRequest:
      case ekSignedCertificateTimestamp:
      case ekSignatureAlgorithmsCert:
        break;
      default:
        if (SendAlert) SendAlert(TLSAlertIllegalParameter);
        throw EScError(seWrongExtensionData, std::string(ScErrorText(seWrongExtensionData)) + ": " + e.ClassName() +
                                                 " in CertificateRequest");
    }
  }
  if (!schemes) {
    if (SendAlert) SendAlert(TLSAlertMissingExtension);
    throw EScError(seMissingExtension);
  }
  SecureZero(ReceivedRequestContext);
  ReceivedRequestContext = std::move(context);
  ReceivedRequestSchemes = std::move(requested);
}

// Remembers the context it sends, since ReadCertificateList compares the answer with it; a second
// request replaces it, and only an answer to the latest one is then accepted. After the handshake
// it is 16 random bytes, which tie the answer to this request.
void TTls13HandshakeProtocol::WriteCertificateRequest(THandshakeMessage& Msg, bool PostHandshake) {
  SecureZero(CertificateRequestContext);
  CertificateRequestContext.assign(PostHandshake ? 16 : 0, 0);
  if (PostHandshake) TLSRandomBytes(CertificateRequestContext.data(), CertificateRequestContext.size());
  Msg.WriteVector8(CertificateRequestContext);
  const std::vector<TScSSLSignatureScheme>& schemes = DefaultSignatureSchemes();
  // Each length counts what lies inside it. Eight schemes, for example, give a list of 16 bytes,
  // extension data of 18 and an extensions block of 22.
  const uint16_t listLength = static_cast<uint16_t>(2 * schemes.size());
  Msg.WriteUInt16(static_cast<uint16_t>(4 + 2 + listLength));  // the extensions block
  Msg.WriteUInt16(13);                                          // signature_algorithms
  Msg.WriteUInt16(static_cast<uint16_t>(2 + listLength));
  Msg.WriteUInt16(listLength);
  for (TScSSLSignatureScheme scheme : schemes) Msg.WriteUInt16(TCipherSuites::SchemeToCode(scheme));
}

// Call it after DeriveResumptionSecret, because the session receives the resumption secret here;
// the ticket's nonce and that secret together give the PSK of a later connection. The session is
// changed only once the whole message has been accepted.
void TTls13HandshakeProtocol::ReadNewSessionTicket(THandshakeMessage& Msg, TScSSLSessionInfo& Session,
                                                   uint32_t Now, const TScAlertFunc& SendAlert) const {
  auto ticket = std::make_unique<TScNewSessionTicketExt>();
  ticket->Lifetime = Msg.ReadUInt32();
  ticket->AgeAdd = Msg.ReadUInt32();
  ticket->Nonce = Msg.ReadBytes(Msg.ReadUInt8());
  const int32_t n = Msg.ReadUInt16();
  if (n == 0) throw EScError(seInvalidMessage);  // ticket<1..2^16-1>
  ticket->Ticket = Msg.ReadBytes(n);
  try {
    ticket->Extensions->ReadExtensions(Msg, FIsServer);
  } catch (const EScError& e) {
    // A kind twice, or an extension that does not parse.
    if (e.ErrorCode() != seInvalidMessage && SendAlert) SendAlert(TLSAlertIllegalParameter);
    throw;
  }
  if (Msg.RestCount() != 0) throw EScError(seInvalidMessage);
  // RFC 8446 4.2: early_data is the one extension of a NewSessionTicket; unknown ones are
  // ignored, and a known extension of another message is an illegal_parameter.
  for (int32_t i = 0; i < ticket->Extensions->Count(); ++i) {
    const TTLSHelloExtension& e = *ticket->Extensions->GetExtension(i);
    if (e.GetKind() == ekEarlyData || e.GetKind() == ekUnknown || e.GetKind() == ekGrease) continue;
    if (SendAlert) SendAlert(TLSAlertIllegalParameter);
    throw EScError(seWrongExtensionData,
                   std::string(ScErrorText(seWrongExtensionData)) + ": " + e.ClassName() + " in NewSessionTicket");
  }
  // Zero for Now means the system clock is read.
  ticket->ReceiveTime = Now != 0 ? Now : static_cast<uint32_t>(GetUnixTime());
  // A server may go on sending tickets: the session keeps its first ones only.
  if (Session.Tickets.Count() < MaxSessionTickets) Session.Tickets.Add(std::move(ticket));
  // Wiped before the assignment, which might otherwise release the old buffer with the secret
  // still in it. This happens even when the ticket itself was not kept, and the secret is the same
  // for each ticket of the connection.
  SecureZero(Session.MasterSecret);
  Session.MasterSecret = ResumptionMasterSecret;
}

// The bounds are those of the length fields, one byte for the nonce and two for the ticket, and
// they are tested before anything is written. The final zero is an empty extensions block, so no
// early data is offered.
void TTls13HandshakeProtocol::WriteNewSessionTicket(THandshakeMessage& Msg, const TScNewSessionTicket& Ticket) const {
  if (Ticket.Nonce.size() > 255 || Ticket.Ticket.empty() || Ticket.Ticket.size() > 0xFFFF)
    throw EScError(seInvalidInputArgs);
  Msg.WriteUInt32(Ticket.Lifetime);
  Msg.WriteUInt32(static_cast<uint32_t>(Ticket.AgeAdd));
  Msg.WriteVector8(Ticket.Nonce);
  Msg.WriteVector16(Ticket.Ticket);
  Msg.WriteUInt16(0);
}

}  // namespace lorimand
