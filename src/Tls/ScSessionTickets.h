#pragma once
// Session tickets of the server role (RFC 5077): the ticket keys, the process-wide store
// that rotates them, and the sealing and opening of the session state a ticket carries.
//
// A ticket is 192 bytes:
//   key name (16) | IV (16) | AES-128-CBC of the 128-byte state | HMAC-SHA-256 (32)
// The HMAC covers the first 160 bytes and is checked before anything is decrypted
// (encrypt-then-MAC); the cipher key and the MAC key are separate random keys, as RFC 5077
// section 4 recommends. The client never looks inside a ticket.
//
// This unit never keeps a key or a master secret longer than its owner needs it: every
// holder wipes them when it is destroyed.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Tls/ScSSLTypes.h"

namespace lorimand {

// One ticket key: its public name (the first 16 bytes of every ticket it seals) and two
// secret keys.
struct TScSessionTicketKey {
  TScSessionTicketKey() = default;
  TScSessionTicketKey(const TScSessionTicketKey&) = default;
  TScSessionTicketKey& operator=(const TScSessionTicketKey&) = default;
  ~TScSessionTicketKey();
  // Random name and keys, created at Now (Unix seconds).
  static TScSessionTicketKey Generate(int64_t Now);
  void Wipe();

  std::array<uint8_t, 16> KeyName{};
  std::array<uint8_t, 16> AESKey{};
  std::array<uint8_t, 32> HMACKey{};
  int64_t CreationTime = 0;  // Unix seconds
};

// The session state inside a ticket.
struct TScTicketContent {
  TScTicketContent() = default;
  TScTicketContent(const TScTicketContent&) = default;
  TScTicketContent& operator=(const TScTicketContent&) = default;
  ~TScTicketContent();

  uint32_t CreationTime = 0;  // Unix seconds
  uint32_t AgeAdd = 0;
  std::array<uint8_t, 8> TicketData{};
  TScSSLProtocol Protocol = spTls12;
  TScSSLCipherAlgorithm CipherAlgorithm = caNone;
  bool ExtendedMasterSecret = false;
  std::vector<uint8_t> SessionId;     // at most 32 bytes
  std::vector<uint8_t> MasterSecret;  // 1 to 48 bytes
};

// Why a ticket was refused; the handshake then falls back to a full one.
enum class TScTicketRefusal : uint8_t {
  trNone,        // accepted
  trLength,      // not 192 bytes
  trUnknownKey,  // key name neither current nor previous
  trBadMAC,      // forged or damaged
  trBadContent,  // authentic but out of range (a key shared with a faulty issuer)
  trExpired,     // older than the lifetime, or created in the future
  trRefused,     // the application's ticket event refused it
};

constexpr int32_t ScSessionTicketLength = 192;
// A ticket key seals new tickets for one day; afterwards it only opens them for one more.
constexpr int64_t ScTicketKeyRotationSeconds = 86400;
// Clock skew accepted for a ticket's creation time.
constexpr int64_t ScTicketClockSkewSeconds = 60;

// Finds the key of a ticket by its name; false when none has that name.
using TScTicketKeyLookup = std::function<bool(std::span<const uint8_t> KeyName, TScSessionTicketKey& Key)>;

// The process-wide ticket keys: the current key and the one it replaced, under one lock.
class TScSessionTicketKeys {
 public:
  TScSessionTicketKeys() = default;
  ~TScSessionTicketKeys();
  TScSessionTicketKeys(const TScSessionTicketKeys&) = delete;
  TScSessionTicketKeys& operator=(const TScSessionTicketKeys&) = delete;

  // The store every server-role connection of the process shares (created on first use).
  static TScSessionTicketKeys& Global();

  // The key that seals new tickets: made at the first call, replaced once it is
  // ScTicketKeyRotationSeconds old (the replaced key is kept as the previous one).
  TScSessionTicketKey GetCurrentKey(int64_t Now);
  // The current or the previous key of that name. The previous key opens tickets only
  // until it is two rotation periods old.
  bool FindKey(std::span<const uint8_t> KeyName, int64_t Now, TScSessionTicketKey& Key);
  // Forgets (and wipes) both keys.
  void Clear();

 private:
  void RotateIfDue(int64_t Now);
  std::mutex FLock;
  std::optional<TScSessionTicketKey> FCurrent;
  std::optional<TScSessionTicketKey> FPrevious;
};

class TScSessionTickets {
 public:
  // Seals Content under Key with a fresh IV and random filler: 192 bytes. A session id
  // above 32 bytes or a master secret outside 1..48 bytes raises seInvalidInputArgs.
  static std::vector<uint8_t> Seal(const TScTicketContent& Content, const TScSessionTicketKey& Key);
  // Opens a ticket: length, key name, HMAC (constant time), then the decrypted fields
  // (known protocol and suite, lengths in range) and the age (created no later than
  // Now + skew and no earlier than Now - Lifetime). Never raises on bad input.
  static TScTicketRefusal Open(std::span<const uint8_t> Ticket, const TScTicketKeyLookup& FindKey, int64_t Now,
                               uint32_t Lifetime, TScTicketContent& Content);
};

}  // namespace lorimand
