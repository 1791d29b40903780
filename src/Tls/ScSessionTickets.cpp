/*
 * Packs a resumable session into an opaque 192-byte ticket and unpacks it again, so the session's
 * state travels with the client. The key store keeps a current and a previous key under one mutex
 * and hands out copies. GetCurrentKey supplies the key to seal with, and Open gets its key through
 * a callback that looks up the name in the ticket's first 16 bytes. Seal and Open share the offset
 * constants, so moving a slot makes tickets already issued unreadable.
 */
#include "Tls/ScSessionTickets.h"

#include <algorithm>

#include "Crypto/ScByteRoutines.h"
#include "Crypto/ScCipher.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScSecureZero.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScTLS1HandshakeLayer.h"

namespace lorimand {

namespace {

// The ticket: name | IV | encrypted state | MAC.
constexpr size_t kNameAt = 0, kIVAt = 16, kStateAt = 32, kStateLength = 128, kMACAt = 160;

// The 128-byte state, fixed slots so that no length read from it can reach past it:
//   creation time (4) | age add (4) | ticket data (8) | protocol (1) | suite code (2) |
//   extended master secret (1) | session id length (1) + 32 | master secret length (1) + 48 |
//   random filler (26). Unused slot bytes are random too.
constexpr size_t kTimeAt = 0, kAgeAddAt = 4, kDataAt = 8, kProtocolAt = 16, kSuiteAt = 17, kEMSAt = 19,
                 kSessionIdAt = 20, kMasterAt = 53;
// These limits are the slot widths: the id slot at 20 takes 1 + 32 bytes and ends at 53, where the
// master secret's slot begins; that one takes 1 + 48 and ends at 102, leaving 26 bytes of filler.
constexpr size_t kMaxSessionId = 32, kMaxMaster = 48;

std::vector<uint8_t> TicketMAC(const TScSessionTicketKey& Key, std::span<const uint8_t> Authenticated) {
  return THMAC::Compute(THash_SHA2_256::Class(), Key.HMACKey, Authenticated);
}

// Works in place, so the length cannot change: the 128-byte state is eight whole AES blocks and
// CBC needs no padding.
void CryptState(const TScSessionTicketKey& Key, std::span<const uint8_t> IV, std::span<uint8_t> State, bool Encrypt) {
  TCipher_Rijndael aes;
  aes.SetMode(cmCBC);
  aes.SetKey(Key.AESKey);
  aes.SetIV(IV);
  if (Encrypt)
    aes.Encrypt(State);
  else
    aes.Decrypt(State);
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys

TScSessionTicketKey::~TScSessionTicketKey() { Wipe(); }

// CreationTime stays, and nothing marks the key as unusable, so a wiped key must not seal or open
// anything.
void TScSessionTicketKey::Wipe() {
  SecureZero(KeyName.data(), KeyName.size());
  SecureZero(AESKey.data(), AESKey.size());
  SecureZero(HMACKey.data(), HMACKey.size());
}

TScSessionTicketKey TScSessionTicketKey::Generate(int64_t Now) {
  TScSessionTicketKey key;
  TLSRandomBytes(key.KeyName.data(), key.KeyName.size());
  TLSRandomBytes(key.AESKey.data(), key.AESKey.size());
  TLSRandomBytes(key.HMACKey.data(), key.HMACKey.size());
  key.CreationTime = Now;
  return key;
}

TScTicketContent::~TScTicketContent() {
  SecureZero(MasterSecret);
  SecureZero(TicketData.data(), TicketData.size());
}

TScSessionTicketKeys::~TScSessionTicketKeys() { Clear(); }

TScSessionTicketKeys& TScSessionTicketKeys::Global() {
  // Never destroyed: server threads may still seal tickets while the process exits.
  static TScSessionTicketKeys* keys = new TScSessionTicketKeys();
  return *keys;
}

// The caller must hold FLock. A key made at 1000000 still serves at 1086399 and is replaced at
// 1086400. One call rotates once however old the key is, so after days without use a stale key
// becomes the previous one and FindKey's own age test has to refuse it.
void TScSessionTicketKeys::RotateIfDue(int64_t Now) {
  // Callers read the clock before they take the lock, so a slightly older Now is normal;
  // a clock that went back by more than a period also starts a new key.
  const int64_t age = FCurrent ? Now - FCurrent->CreationTime : 0;
  if (FCurrent && age < ScTicketKeyRotationSeconds && age > -ScTicketKeyRotationSeconds) return;
  // The key type declares copying but no move, so this copies the key; the assignment below then
  // overwrites the old bytes.
  FPrevious = std::move(FCurrent);
  FCurrent = TScSessionTicketKey::Generate(Now);
}

// Returns a copy, so the caller can seal outside the lock while another thread rotates or clears
// the keys.
TScSessionTicketKey TScSessionTicketKeys::GetCurrentKey(int64_t Now) {
  std::lock_guard<std::mutex> guard(FLock);
  RotateIfDue(Now);
  return *FCurrent;
}

bool TScSessionTicketKeys::FindKey(std::span<const uint8_t> KeyName, int64_t Now, TScSessionTicketKey& Key) {
  if (KeyName.size() != 16) return false;
  std::lock_guard<std::mutex> guard(FLock);
  // Tested before rotating, since RotateIfDue would otherwise create a key that this name cannot
  // match.
  if (!FCurrent) return false;  // nothing was ever sealed here
  RotateIfDue(Now);
  if (BytesEqualConstTime(FCurrent->KeyName, KeyName)) {
    Key = *FCurrent;
    return true;
  }
  // Counted from creation, not from replacement: a key made at 0 and replaced at 86400 still opens
  // tickets at 172799 but not at 172800.
  if (FPrevious && Now - FPrevious->CreationTime < 2 * ScTicketKeyRotationSeconds &&
      BytesEqualConstTime(FPrevious->KeyName, KeyName)) {
    Key = *FPrevious;
    return true;
  }
  return false;
}

void TScSessionTicketKeys::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FCurrent.reset();
  FPrevious.reset();
}

// ---------------------------------------------------------------------------
// Sealing and opening

std::vector<uint8_t> TScSessionTickets::Seal(const TScTicketContent& Content, const TScSessionTicketKey& Key) {
  // The slots are fixed, so these tests must precede the copies. An empty master secret is refused
  // because Open would reject such a ticket as trBadContent.
  if (Content.SessionId.size() > kMaxSessionId || Content.MasterSecret.empty() ||
      Content.MasterSecret.size() > kMaxMaster)
    throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> ticket(ScSessionTicketLength);
  std::copy(Key.KeyName.begin(), Key.KeyName.end(), ticket.begin() + kNameAt);
  TLSRandomBytes(ticket.data() + kIVAt, 16);
  uint8_t* state = ticket.data() + kStateAt;
  // Must come before the fields are written, or it would overwrite them.
  TLSRandomBytes(state, kStateLength);  // filler, and the unused parts of the slots
  PutUInt32BE(Content.CreationTime, state + kTimeAt);
  PutUInt32BE(Content.AgeAdd, state + kAgeAddAt);
  std::copy(Content.TicketData.begin(), Content.TicketData.end(), state + kDataAt);
  // Stored as the enumeration's value, whereas the suite goes in as its wire code; renumbering
  // TScSSLProtocol would change what issued tickets mean.
  state[kProtocolAt] = static_cast<uint8_t>(Content.Protocol);
  const uint16_t suite = TCipherSuites::CipherToCode(Content.CipherAlgorithm);
  state[kSuiteAt] = static_cast<uint8_t>(suite >> 8);
  state[kSuiteAt + 1] = static_cast<uint8_t>(suite);
  state[kEMSAt] = Content.ExtendedMasterSecret ? 1 : 0;
  state[kSessionIdAt] = static_cast<uint8_t>(Content.SessionId.size());
  std::copy(Content.SessionId.begin(), Content.SessionId.end(), state + kSessionIdAt + 1);
  state[kMasterAt] = static_cast<uint8_t>(Content.MasterSecret.size());
  std::copy(Content.MasterSecret.begin(), Content.MasterSecret.end(), state + kMasterAt + 1);
  CryptState(Key, std::span<const uint8_t>(ticket.data() + kIVAt, 16), std::span<uint8_t>(state, kStateLength), true);
  const std::vector<uint8_t> mac = TicketMAC(Key, std::span<const uint8_t>(ticket.data(), kMACAt));
  std::copy(mac.begin(), mac.end(), ticket.begin() + kMACAt);
  return ticket;
}

// Content is written only after every test has passed, so a refusal leaves the caller's object
// unchanged.
TScTicketRefusal TScSessionTickets::Open(std::span<const uint8_t> Ticket, const TScTicketKeyLookup& FindKey,
                                         int64_t Now, uint32_t Lifetime, TScTicketContent& Content) {
  if (Ticket.size() != static_cast<size_t>(ScSessionTicketLength)) return TScTicketRefusal::trLength;
  TScSessionTicketKey key;
  if (!FindKey || !FindKey(Ticket.subspan(kNameAt, 16), key)) return TScTicketRefusal::trUnknownKey;
  // Encrypt-then-MAC: nothing is decrypted before the MAC matched.
  const std::vector<uint8_t> mac = TicketMAC(key, Ticket.first(kMACAt));
  if (!BytesEqualConstTime(mac, Ticket.subspan(kMACAt))) return TScTicketRefusal::trBadMAC;

  std::array<uint8_t, kStateLength> state{};
  std::copy(Ticket.begin() + kStateAt, Ticket.begin() + kStateAt + kStateLength, state.begin());
  // Declared right after the buffer, so the decrypted state is wiped on every return below and
  // also when an exception leaves the function.
  struct TWipe {
    std::array<uint8_t, kStateLength>& State;
    ~TWipe() { SecureZero(State.data(), State.size()); }
  } wipe{state};
  CryptState(key, Ticket.subspan(kIVAt, 16), state, false);

  const uint8_t protocol = state[kProtocolAt];
  const uint16_t suiteCode = static_cast<uint16_t>(state[kSuiteAt] << 8 | state[kSuiteAt + 1]);
  const TScSSLCipherAlgorithm suite = TCipherSuites::CodeToCipher(suiteCode);
  const uint8_t ems = state[kEMSAt];
  const size_t idLength = state[kSessionIdAt];
  const size_t masterLength = state[kMasterAt];
  if (protocol > spTls13 || suite == caNone || ems > 1 || idLength > kMaxSessionId || masterLength == 0 ||
      masterLength > kMaxMaster)
    return TScTicketRefusal::trBadContent;

  // Held in 64 bits so that the subtraction can go negative. With Now 1000 and Lifetime 300,
  // creation times 700 to 1060 pass, while 699 and 1061 give trExpired.
  const int64_t created = GetUInt32BE(state.data() + kTimeAt);
  if (created > Now + ScTicketClockSkewSeconds || Now - created > static_cast<int64_t>(Lifetime))
    return TScTicketRefusal::trExpired;

  Content.CreationTime = static_cast<uint32_t>(created);
  Content.AgeAdd = GetUInt32BE(state.data() + kAgeAddAt);
  std::copy(state.begin() + kDataAt, state.begin() + kDataAt + 8, Content.TicketData.begin());
  Content.Protocol = static_cast<TScSSLProtocol>(protocol);
  Content.CipherAlgorithm = suite;
  Content.ExtendedMasterSecret = ems == 1;
  Content.SessionId.assign(state.begin() + kSessionIdAt + 1,
                           state.begin() + kSessionIdAt + 1 + static_cast<std::ptrdiff_t>(idLength));
  SecureZero(Content.MasterSecret);
  Content.MasterSecret.assign(state.begin() + kMasterAt + 1,
                              state.begin() + kMasterAt + 1 + static_cast<std::ptrdiff_t>(masterLength));
  return TScTicketRefusal::trNone;
}

}  // namespace lorimand
