/*
 * Turns TLS hello extensions into bytes and back, assembles the client's list for each ClientHello
 * and judges what the server answers. A list owns its extension objects; writing fixes their order
 * and calls each object's WriteData, while reading maps a wire code to a kind, creates the object
 * and calls its ReadData inside a byte limit. The IsServer flag, set on an object just before
 * either call, selects between the client and server layouts. For a new connection
 * ResetForConnection has to come before Prepare, because Prepare fills in groups and key shares
 * only when the group list is empty. The checker then compares the received list with the sent
 * one, and may store a cookie or renegotiation state in the sent list. Random bytes come from one
 * per-thread source that an override object can replace.
 */
#include "Tls/ScSSLExtensions.h"

#include "Tls/ScHostNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "Crypto/ScBridge.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScRNG.h"
#include "Crypto/ScSecureZero.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScClientHandshakeLayer.KeyExchange.h"
#include "Tls/ScTLS1HandshakeLayer.h"

namespace lorimand {

namespace {

// Points at the source inside the innermost live TScTLSRandomOverride of this thread; null selects
// the normal generator. Being thread-local, an override set on one thread does not change the keys
// or GREASE values drawn on another.
thread_local const TScRandomSource* tRandomOverride = nullptr;

[[noreturn]] void RaiseIndex(int32_t Index) {
  throw EScError::CreateMsg(ScFormat(SListIndexError, {std::to_string(Index)}));
}

[[noreturn]] void RaiseWrongData() { throw EScError(seWrongExtensionData); }

// Reads a length and checks it against the bytes that remain.
int32_t ReadLength8(THandshakeMessage& Msg) {
  int32_t n = Msg.ReadUInt8();
  // Within ReadExtensions the remaining count is cut down to the current extension, so a length
  // accepted here cannot reach into the extension that follows.
  if (n > Msg.RestCount()) throw EScError(seInvalidMessage);
  return n;
}

int32_t ReadLength16(THandshakeMessage& Msg) {
  int32_t n = Msg.ReadUInt16();
  if (n > Msg.RestCount()) throw EScError(seInvalidMessage);
  return n;
}

// The kind table: code and class name per ordinal.
struct TKindRow {
  uint16_t Code;
  const char* ClassName;
};

// Indexed by the TTLSExtensionKind ordinal, so the rows must stand in the order of that
// enumeration. A new kind needs a row here and a case in CreateExtension. The first row's code is
// a filler too: GetExtensionClass stops at it and reports the kind as unknown.
constexpr std::array<TKindRow, TLSExtensionKindCount> KindTable = {{
    {0xFFFF, "TTLSUnknownExtension"},
    {0, "TTLSServerNameExtension"},
    {1, "TTLSMaxFragmentLengthExtension"},
    {28, "TTLSRecordSizeLimitExtension"},
    {23, "TTLSExtendedMasterSecretExtension"},
    {35, "TTLSSessionTicketExtension"},
    {13, "TTLSSignatureAlgorithmsExtension"},
    {5, "TTLSCertificateStatusRequestExtension"},
    {18, "TTLSSignedCertificateTimestampExtension"},
    {16, "TTLSApplicationLayerProtocolNegotiationExtension"},
    {0x7550, "TTLSChannelIdExtension"},
    {10, "TTLSSupportedGroupsExtension"},
    {11, "TTLSEllipticCurvePointFormatsExtension"},
    {0xFF01, "TTLSRenegotiationIndicationExtension"},
    {21, "TTLSClientHelloPaddingExtension"},
    {43, "TTLSSupportedVersionsExtension"},
    {45, "TTLSPskKeyExchangeModesExtension"},
    {41, "TTLSPreSharedKeyExtension"},
    {42, "TTLSEarlyDataExtension"},
    {44, "TTLSCookieExtension"},
    {50, "TTLSSignatureAlgorithmsCertExtension"},
    {51, "TTLSKeyShareExtension"},
    {49, "TTLSPostHandshakeAuthExtension"},
    {0x7A7A, "TTLSGreaseExtension"},
}};

bool IsFFDHE(TScKExNamedGroupType Group) { return Group >= kex_ffDHE2048 && Group <= kex_ffDHE8192; }

// Meaningful only after IsFFDHE has returned true. kex_ffDHE2048 gives 0, which is the same
// numbering AddFFDHEGroup takes.
int32_t FFDHEIndex(TScKExNamedGroupType Group) { return static_cast<int32_t>(Group) - kex_ffDHE2048; }

// These are the values held in THandshakeMessage::Kind, which differ from the handshake codes on
// the wire: encrypted_extensions is 5 here and 8 in the message.
constexpr uint8_t KindServerHello = 2;         // message kind of server_hello (code 2)
constexpr uint8_t KindEncryptedExtensions = 5; // message kind of encrypted_extensions (code 8)
constexpr uint8_t KindClientHello = 1;

}  // namespace

// ---------------------------------------------------------------------------
// Random source

void TLSRandomBytes(uint8_t* Data, size_t Count) {
  if (Count == 0) return;
  // An override that holds an empty function counts as no override, so the call falls through to
  // the generator instead of invoking nothing.
  if (tRandomOverride != nullptr && *tRandomOverride) {
    (*tRandomOverride)(Data, Count);
    return;
  }
  while (Count > 0) {
    // The part is an int32_t while Count is a size_t, so large requests go out in pieces of at
    // most 2^30 bytes; a direct cast of a count above 2^31 - 1 would not fit.
    int32_t part = static_cast<int32_t>(std::min<size_t>(Count, 0x40000000));
    RandomGenerator().Random(Data, part);
    Data += part;
    Count -= static_cast<size_t>(part);
  }
}

// With an override active this returns a copy of its function, which keeps working after the
// override object has gone, provided whatever the function refers to still exists. Otherwise the
// returned function looks the source up again at each call, on the thread that calls it.
TScRandomSource TLSRandomSource() {
  if (tRandomOverride != nullptr && *tRandomOverride) return *tRandomOverride;
  return [](uint8_t* d, size_t n) { TLSRandomBytes(d, n); };
}

// Remembers the source that was active, so overrides can be nested. The thread-local pointer
// refers to this object's own member, so the object has to stay where it is while it is active.
TScTLSRandomOverride::TScTLSRandomOverride(TScRandomSource Source)
    : FSource(std::move(Source)), FPrevious(tRandomOverride) {
  tRandomOverride = &FSource;
}

// Puts back the source that was active at construction. Overrides must therefore end in reverse
// order and on the thread that made them, or the pointer would be left at the wrong source.
TScTLSRandomOverride::~TScTLSRandomOverride() { tRandomOverride = FPrevious; }

TScDeterministicRandom::TScDeterministicRandom(uint64_t Seed) : FSeed(Seed) {}

// Yields a repeatable stream: each 32-byte block is SHA-256 over the seed and a block counter,
// both as 8 big-endian bytes. Unused bytes are kept for the next call, so the way requests are
// split does not matter. From a fresh block, asking for 10 and then 30 bytes gives the same 40
// bytes as one request: 22 of the 30 finish the block and 8 come from the next.
void TScDeterministicRandom::operator()(uint8_t* Data, size_t Count) {
  while (Count > 0) {
    // This holds when the block is used up and also when none has been computed yet, since an
    // empty block has size 0.
    if (FOffset >= FBlock.size()) {
      uint8_t input[16];
      for (int i = 0; i < 8; ++i) {
        input[i] = static_cast<uint8_t>(FSeed >> (56 - 8 * i));
        input[8 + i] = static_cast<uint8_t>(FCounter >> (56 - 8 * i));
      }
      ++FCounter;
      THash_SHA2_256 h;
      FBlock = h.ComputeHash(std::span<const uint8_t>(input, 16));
      FOffset = 0;
    }
    size_t take = std::min(Count, FBlock.size() - FOffset);
    std::memcpy(Data, FBlock.data() + FOffset, take);
    FOffset += take;
    Data += take;
    Count -= take;
  }
}

// The returned function keeps a pointer to this generator, which must outlive it. Copies of the
// function share one stream and advance it for each other.
TScRandomSource TScDeterministicRandom::Source() {
  return [this](uint8_t* d, size_t n) { (*this)(d, n); };
}

// ---------------------------------------------------------------------------
// Kinds and GREASE

uint16_t TLSExtensionKindCode(TTLSExtensionKind Kind) {
  if (Kind >= TLSExtensionKindCount) throw EScError(seInvalidInputArgs);
  return KindTable[Kind].Code;
}

// Unlike TLSExtensionKindCode this does not raise for a kind out of range but falls back to the
// base class name, so it can be used while an error text is being put together.
const char* TLSExtensionKindClassName(TTLSExtensionKind Kind) {
  if (Kind >= TLSExtensionKindCount) return "TTLSHelloExtension";
  return KindTable[Kind].ClassName;
}

// Maps 1..16 to the sixteen reserved values 0x0A0A, 0x1A1A ... 0xFAFA. Index 3 gives (2 << 4) |
// 0x0A = 0x2A and so 0x2A2A. Any other index gives 0, which the group and key share writers take
// as "write no GREASE".
uint16_t GreaseValue(int32_t Index) {
  if (Index <= 0 || Index > 16) return 0;
  uint16_t b = static_cast<uint16_t>(((Index - 1) << 4) | 0x0A);
  return static_cast<uint16_t>((b << 8) | b);
}

bool IsGreaseValue(uint16_t Code) {
  // The mask asks for A in both low nibbles, the comparison for two equal bytes: 0x3A3A passes
  // both, 0x3A4A passes the first and fails the second.
  return (Code & 0x0F0F) == 0x0A0A && (Code >> 8) == (Code & 0xFF);
}

// The low four bits of one random byte plus 1 give 1..16 with equal chance, since 256 divides
// evenly by 16. A byte 0x37 gives 8, which GreaseValue turns into 0x7A7A. The result is never 0,
// so it cannot be mistaken for "no GREASE".
int32_t NewGreaseIndex() {
  uint8_t b = 0;
  TLSRandomBytes(&b, 1);
  return (b & 0x0F) + 1;
}

// ---------------------------------------------------------------------------
// Base

void TTLSHelloExtension::CheckSameClass(const TTLSHelloExtension& Dest) const {
  // Compares the exact dynamic classes; a derived class does not pass for its base. The AssignTo
  // overrides depend on this check having run before they static_cast the destination, which is
  // why they call the base method first.
  if (typeid(Dest) != typeid(*this)) throw EScError(seAssignError);
}

void TTLSHelloExtension::AssignTo(TTLSHelloExtension& Dest) const {
  CheckSameClass(Dest);
  Dest.IsServer = IsServer;
}

// Makes an empty object through CreateNew and fills it with AssignTo, so a clone holds just what
// AssignTo copies. For key shares that means the groups without their keys, and for GREASE nothing
// at all.
std::unique_ptr<TTLSHelloExtension> TTLSHelloExtension::Clone() const {
  auto copy = CreateNew();
  AssignTo(*copy);
  return copy;
}

// ---------------------------------------------------------------------------
// List

TTLSHelloExtension* TTLSHelloExtensions::GetExtension(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index);
  return FItems[static_cast<size_t>(Index)].get();
}

// Takes ownership and keeps kinds unique. A known kind may occur once; unknown extensions are told
// apart by code, so 0x1234 and 0x1235 can stand together while a second 0x1234 raises. The
// returned index holds until WriteExtensions reorders the list.
int32_t TTLSHelloExtensions::Add(std::unique_ptr<TTLSHelloExtension> Extension) {
  if (!Extension) throw EScError(seInvalidInputArgs);
  TTLSExtensionKind kind = Extension->GetKind();
  for (const auto& item : FItems) {
    if (kind != ekUnknown) {
      if (item->GetKind() == kind) {
        // A peer may send several GREASE extensions, so a repeat is no error: the first one stays,
        // the new one is destroyed and -1 tells the caller that nothing was added.
        if (kind == ekGrease) return -1;
        throw EScError::CreateFmt(seExtensionClassDuplicated, Extension->ClassName());
      }
    } else if (item->GetKind() == ekUnknown && item->GetType() == Extension->GetType()) {
      throw EScError::CreateFmt(seExtensionClassDuplicated, Extension->ClassName());
    }
  }
  FItems.push_back(std::move(Extension));
  return Count() - 1;
}

// Returns the first match or null. The pointer belongs to the list and ends with the element. For
// ekUnknown it finds just the first of possibly several unknown extensions.
TTLSHelloExtension* TTLSHelloExtensions::FindKind(TTLSExtensionKind Kind) const {
  for (const auto& e : FItems)
    if (e->GetKind() == Kind) return e.get();
  return nullptr;
}

void TTLSHelloExtensions::Assign(const TTLSHelloExtensions& Source) {
  // Without this test a self-assignment would clear the list before copying from it.
  if (&Source == this) return;
  Clear();
  for (const auto& item : Source.FItems) Add(item->Clone());
}

// Does not raise for an unlisted code, so that ReadExtensions can keep such an extension as raw
// bytes. The two filler rows leave the loop early: 0x7A7A is then recognised by IsGreaseValue,
// while 0xFFFF fails that test and comes back as ekUnknown.
TTLSExtensionKind TTLSHelloExtensions::GetExtensionClass(uint16_t Code) {
  for (int k = 0; k < TLSExtensionKindCount; ++k)
    if (KindTable[static_cast<size_t>(k)].Code == Code) {
      // The table's GREASE code is a placeholder: every GREASE value maps below.
      if (k == ekGrease || k == ekUnknown) break;
      return static_cast<TTLSExtensionKind>(k);
    }
  if (IsGreaseValue(Code)) return ekGrease;
  return ekUnknown;
}

std::unique_ptr<TTLSHelloExtension> TTLSHelloExtensions::CreateExtension(TTLSExtensionKind Kind) {
  switch (Kind) {
    case ekUnknown: return std::make_unique<TTLSUnknownExtension>();
    case ekServerName: return std::make_unique<TTLSServerNameExtension>();
    case ekMaxFragmentLength: return std::make_unique<TTLSMaxFragmentLengthExtension>();
    case ekRecordSizeLimit: return std::make_unique<TTLSRecordSizeLimitExtension>();
    case ekExtendedMasterSecret: return std::make_unique<TTLSExtendedMasterSecretExtension>();
    case ekSessionTicket: return std::make_unique<TTLSSessionTicketExtension>();
    case ekSignatureAlgorithms: return std::make_unique<TTLSSignatureAlgorithmsExtension>();
    case ekCertificateStatusRequest: return std::make_unique<TTLSCertificateStatusRequestExtension>();
    case ekSignedCertificateTimestamp: return std::make_unique<TTLSSignedCertificateTimestampExtension>();
    case ekApplicationLayerProtocolNegotiation:
      return std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
    case ekChannelId: return std::make_unique<TTLSChannelIdExtension>();
    case ekSupportedGroups: return std::make_unique<TTLSSupportedGroupsExtension>();
    case ekEllipticCurvePointFormats: return std::make_unique<TTLSEllipticCurvePointFormatsExtension>();
    case ekRenegotiationIndication: return std::make_unique<TTLSRenegotiationIndicationExtension>();
    case ekClientHelloPadding: return std::make_unique<TTLSClientHelloPaddingExtension>();
    case ekSupportedVersions: return std::make_unique<TTLSSupportedVersionsExtension>();
    case ekPskKeyExchangeModes: return std::make_unique<TTLSPskKeyExchangeModesExtension>();
    case ekPreSharedKey: return std::make_unique<TTLSPreSharedKeyExtension>();
    case ekEarlyData: return std::make_unique<TTLSEarlyDataExtension>();
    case ekCookie: return std::make_unique<TTLSCookieExtension>();
    case ekSignatureAlgorithmsCert: return std::make_unique<TTLSSignatureAlgorithmsCertExtension>();
    case ekKeyShare: return std::make_unique<TTLSKeyShareExtension>();
    case ekPostHandshakeAuth: return std::make_unique<TTLSPostHandshakeAuthExtension>();
    // The constructor draws a random byte for its value even when ReadExtensions replaces that
    // value at once, so received GREASE also moves a deterministic random stream forward.
    case ekGrease: return std::make_unique<TTLSGreaseExtension>();
  }
  throw EScError(seInvalidInputArgs);
}

// Writes the block in an order it first establishes in the list itself: GREASE to the front,
// pre_shared_key to the end, padding computed last. The list is changed by this, so indexes taken
// earlier no longer hold. An empty list writes nothing, not even a zero length, and ReadExtensions
// accepts such an absent block.
void TTLSHelloExtensions::WriteExtensions(THandshakeMessage& Msg, bool IsServer, TScSSLProtocol Protocol) {
  if (FItems.empty()) return;
  const int32_t blockPos = Msg.Reserve(2);

  // Padding left from an earlier write was sized for that message. It has to go before a new one
  // is computed, and Add below would refuse a second padding extension.
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if ((*it)->GetKind() == ekClientHelloPadding) {
      FItems.erase(it);
      break;
    }
  // The search starts at 1 because GREASE already at the front needs no move. One swap is enough,
  // as Add keeps at most one GREASE extension.
  for (size_t i = 1; i < FItems.size(); ++i)
    if (FItems[i]->GetKind() == ekGrease) {
      std::swap(FItems[0], FItems[i]);
      break;
    }
  // RFC 8446 4.2.11 requires pre_shared_key to be the last extension of a ClientHello. The last
  // element is left out of the search since it is already in place, and writing the bound as i + 1
  // keeps it correct for small lists with an unsigned size.
  for (size_t i = 0; i + 1 < FItems.size(); ++i)
    if (FItems[i]->GetKind() == ekPreSharedKey) {
      std::swap(FItems[i], FItems.back());
      break;
    }

  // Writes type, length and data. The length is not known until WriteData has run, so two bytes
  // are reserved and filled in afterwards: the end of the message minus the position of the length
  // minus its own 2 bytes. IsServer is set first because WriteData picks its layout by it.
  auto writeOne = [&Msg, IsServer](TTLSHelloExtension& e) {
    e.IsServer = IsServer;
    Msg.WriteUInt16(e.GetType());
    const int32_t lenPos = Msg.Reserve(2);
    e.WriteData(Msg);
    const int32_t len = Msg.Stop - lenPos - 2;
    if (len > 0xFFFF) throw EScError(seInvalidInputArgs);
    Msg.SetUInt16At(static_cast<uint16_t>(len), lenPos);
  };

  bool pskWritten = false;
  const bool tls13 = Protocol == spTls13;
  for (auto& item : FItems) {
    const TTLSExtensionKind k = item->GetKind();
    // Under TLS 1.3 a server's extensions are divided between two messages. These four kinds go
    // into the ServerHello and are left out of EncryptedExtensions, the others the reverse, so one
    // list can serve both writes. For older protocols and for the ClientHello nothing is left out.
    const bool helloKind = k == ekSupportedVersions || k == ekPreSharedKey || k == ekCookie || k == ekKeyShare;
    if (tls13 && Msg.Kind == KindServerHello && !helloKind) continue;
    if (tls13 && Msg.Kind == KindEncryptedExtensions && helloKind) continue;
    writeOne(*item);
    if (k == ekPreSharedKey) pskWritten = true;
  }

  const int32_t bodyLength = Msg.Stop - Msg.Start;
  // Short client messages are padded, except after pre_shared_key, which must stay last. With 300
  // bytes so far the padding data is 504 - 300 = 204 bytes, and its own 4 bytes of type and length
  // bring the total to 508. At 503 one byte of data is added, from 504 on there is no padding.
  if (!IsServer && !pskWritten && 504 - bodyLength > 0) {
    auto pad = std::make_unique<TTLSClientHelloPaddingExtension>();
    pad->Length = 504 - bodyLength;
    // Add takes the ownership, so a plain pointer is kept for writing; the object itself does not
    // move when the list grows. The padding stays in the list until the next write removes it.
    TTLSClientHelloPaddingExtension* raw = pad.get();
    Add(std::move(pad));
    writeOne(*raw);
  }

  const int32_t blockLen = Msg.Stop - blockPos - 2;
  if (blockLen > 0xFFFF) throw EScError(seInvalidInputArgs);
  Msg.SetUInt16At(static_cast<uint16_t>(blockLen), blockPos);
}

// IsServer tells which side is reading: true parses the client's form of each extension, false the
// server's. Extensions are added to whatever the list already holds, and a kind that occurs twice
// makes Add raise. A message that ends before the block is taken as having no extensions.
void TTLSHelloExtensions::ReadExtensions(THandshakeMessage& Msg, bool IsServer) {
  if (Msg.RestCount() <= 0) return;
  const int32_t total = ReadLength16(Msg);
  const int32_t outer = Msg.PushLimit(total);
  try {
    while (Msg.RestCount() > 0) {
      const uint16_t code = Msg.ReadUInt16();
      const int32_t n = ReadLength16(Msg);
      auto ext = CreateExtension(GetExtensionClass(code));
      ext->IsServer = IsServer;
      // The generic class does not know its own code. It has to be set before Add, which tells
      // unknown extensions apart by it.
      if (auto* u = dynamic_cast<TTLSUnknownExtension*>(ext.get())) u->ExtType = code;
      if (auto* g = dynamic_cast<TTLSGreaseExtension*>(ext.get())) g->ExtType = code;
      const int32_t dataStart = Msg.Position;
      // The inner limit lets each ReadData take "no bytes remain" as the end of its own data. On
      // success and on an exception alike the former limit is put back, so the caller gets the
      // message with the limit it had.
      const int32_t block = Msg.PushLimit(n);
      try {
        ext->ReadData(Msg);
      } catch (...) {
        Msg.RestoreLimit(block);
        throw;
      }
      Msg.RestoreLimit(block);
      // Moves on to the declared end whatever ReadData consumed, so data a reader left over is
      // skipped and the next extension starts in the right place.
      Msg.Position = dataStart + n;
      Add(std::move(ext));
    }
  } catch (...) {
    Msg.RestoreLimit(outer);
    throw;
  }
  Msg.RestoreLimit(outer);
}

// ---------------------------------------------------------------------------
// Unknown

void TTLSUnknownExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  auto& d = static_cast<TTLSUnknownExtension&>(Dest);
  d.ExtType = ExtType;
  d.Data = Data;
}

void TTLSUnknownExtension::WriteData(THandshakeMessage& Msg) { Msg.WriteBytes(Data); }

void TTLSUnknownExtension::ReadData(THandshakeMessage& Msg) { Data = Msg.ReadBytes(Msg.RestCount()); }

// ---------------------------------------------------------------------------
// server_name

void TTLSServerNameExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSServerNameExtension&>(Dest).ServerNames = ServerNames;
}

void TTLSServerNameExtension::WriteData(THandshakeMessage& Msg) {
  // A server acknowledges server_name with empty data (RFC 6066 3); the names are the client's to
  // send.
  if (IsServer) return;
  // The name list on the wire may not be empty, so a nameless extension gains one empty name,
  // which also stays in the object afterwards.
  if (ServerNames.empty()) ServerNames.emplace_back();
  const int32_t listPos = Msg.Reserve(2);
  for (const std::string& name : ServerNames) {
    if (name.size() > 0xFFFF) throw EScError(seInvalidInputArgs);
    // Each entry is name type 0 (host_name), a 16-bit length and the bytes. For "example.org" that
    // is 1 + 2 + 11 = 14, which becomes the list length, and the extension data is 16 bytes.
    Msg.WriteUInt8(0);
    Msg.WriteVector16(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  }
  const int32_t len = Msg.Stop - listPos - 2;
  if (len > 0xFFFF) throw EScError(seInvalidInputArgs);
  Msg.SetUInt16At(static_cast<uint16_t>(len), listPos);
}

void TTLSServerNameExtension::ReadData(THandshakeMessage& Msg) {
  ServerNames.clear();
  // Empty data is the server's acknowledgement and leaves the list of names empty.
  if (Msg.RestCount() <= 0) return;
  const int32_t listLen = ReadLength16(Msg);
  const int32_t end = Msg.Position + listLen;
  while (Msg.Position < end) {
    if (Msg.ReadUInt8() != 0) RaiseWrongData();
    const int32_t n = ReadLength16(Msg);
    // ReadLength16 has compared the name with the rest of the extension; this compares it with the
    // end of the name list, which may come earlier.
    if (Msg.Position + n > end) throw EScError(seInvalidMessage);
    std::vector<uint8_t> bytes = Msg.ReadBytes(n);
    ServerNames.emplace_back(bytes.begin(), bytes.end());
  }
}

// ---------------------------------------------------------------------------
// max_fragment_length, record_size_limit

void TTLSMaxFragmentLengthExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSMaxFragmentLengthExtension&>(Dest).Code = Code;
}

void TTLSMaxFragmentLengthExtension::WriteData(THandshakeMessage& Msg) {
  // Code runs from 0 to 3 in the object and from 1 to 4 on the wire; WriteData adds the 1 and
  // ReadData takes it off.
  if (Code > 3) throw EScError(seInvalidInputArgs);
  Msg.WriteUInt8(static_cast<uint8_t>(Code + 1));
}

void TTLSMaxFragmentLengthExtension::ReadData(THandshakeMessage& Msg) {
  const uint8_t b = Msg.ReadUInt8();
  if (b < 1 || b > 4) RaiseWrongData();
  Code = static_cast<uint8_t>(b - 1);
}

int32_t TTLSMaxFragmentLengthExtension::GetFragmentLength() const {
  // Doubles from 512: code 0 gives 512, code 3 gives 4096. A code out of range stands for no
  // reduction and gives 2^14, the usual TLS plaintext maximum.
  return Code <= 3 ? (512 << Code) : 16384;
}

void TTLSRecordSizeLimitExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSRecordSizeLimitExtension&>(Dest).Limit = Limit;
}

// The range is that of RFC 8449: at least 64, and at most 2^14 + 1, where the extra byte is the
// content type TLS 1.3 puts inside the record. Values from the wire pass through here too, so a
// received limit outside the range raises.
void TTLSRecordSizeLimitExtension::SetLimit(int32_t Value) {
  if (Value < 64 || Value > 16385) RaiseWrongData();
  Limit = static_cast<uint16_t>(Value);
}

void TTLSRecordSizeLimitExtension::WriteData(THandshakeMessage& Msg) { Msg.WriteUInt16(Limit); }

void TTLSRecordSizeLimitExtension::ReadData(THandshakeMessage& Msg) { SetLimit(Msg.ReadUInt16()); }

// ---------------------------------------------------------------------------
// Empty and skipped ones

void TTLSExtendedMasterSecretExtension::ReadData(THandshakeMessage& Msg) {
  // The presence of this extension is its whole message, so any data in it is an error.
  if (Msg.RestCount() > 0) RaiseWrongData();
}

void TTLSPostHandshakeAuthExtension::ReadData(THandshakeMessage& Msg) {
  if (Msg.RestCount() > 0) RaiseWrongData();
}

void TTLSSignedCertificateTimestampExtension::ReadData(THandshakeMessage& Msg) { Msg.Skip(Msg.RestCount()); }

void TTLSChannelIdExtension::ReadData(THandshakeMessage& Msg) { Msg.Skip(Msg.RestCount()); }

void TTLSCertificateStatusRequestExtension::WriteData(THandshakeMessage& Msg) {
  // Status type 1 is OCSP. The four zero bytes are two empty 16-bit vectors, the responder list
  // and the request extensions, written in one go.
  Msg.WriteUInt8(1);
  Msg.WriteUInt32(0);
}

void TTLSCertificateStatusRequestExtension::ReadData(THandshakeMessage& Msg) {
  // A server acknowledges status_request with empty data (RFC 6066 section 8).
  if (Msg.RestCount() == 0) return;
  // Reads the type and the two vector lengths as one group of five bytes without using them. When
  // the vectors are not empty, ReadExtensions skips the rest.
  Msg.ReadUInt8();
  Msg.ReadUInt32();
}

// ---------------------------------------------------------------------------
// session_ticket

void TTLSSessionTicketExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSSessionTicketExtension&>(Dest).Ticket = Ticket;
}

// The ticket fills the data without a length of its own. An empty ticket therefore gives an
// extension of length 0, with which a client asks for a new ticket (RFC 5077).
void TTLSSessionTicketExtension::WriteData(THandshakeMessage& Msg) { Msg.WriteBytes(Ticket); }

void TTLSSessionTicketExtension::ReadData(THandshakeMessage& Msg) { Ticket = Msg.ReadBytes(Msg.RestCount()); }

// ---------------------------------------------------------------------------
// signature_algorithms

const std::vector<TScSSLSignatureScheme>& DefaultSignatureSchemes() {
  // The order here is the order offered, which a peer may read as preference. The list is built at
  // the first call and shared from then on.
  static const std::vector<TScSSLSignatureScheme> schemes = {
      ssRSA_PKCS1_SHA256,       ssRSA_PKCS1_SHA384,       ssRSA_PKCS1_SHA512,     ssECDSA_SECP256r1_SHA256,
      ssECDSA_SECP384r1_SHA384, ssECDSA_SECP521r1_SHA512, ssRSA_PSS_RSAE_SHA256,  ssRSA_PSS_RSAE_SHA384,
      ssRSA_PSS_RSAE_SHA512,    ssRSA_PSS_PSS_SHA256,     ssRSA_PSS_PSS_SHA384,   ssRSA_PSS_PSS_SHA512,
      ssRSA_PKCS1_SHA1,         ssECDSA_SHA1,             ssEd25519};
  return schemes;
}

void TTLSSignatureAlgorithmsExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSSignatureAlgorithmsExtension&>(Dest).Schemes = Schemes;
}

TScSSLSignatureScheme TTLSSignatureAlgorithmsExtension::GetScheme(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index);
  return Schemes[static_cast<size_t>(Index)];
}

// Keeps at most Capacity schemes and drops the rest from the end without raising.
void TTLSSignatureAlgorithmsExtension::SetSchemes(const std::vector<TScSSLSignatureScheme>& Value) {
  Schemes.assign(Value.begin(), Value.begin() + std::min<size_t>(Value.size(), Capacity));
}

void TTLSSignatureAlgorithmsExtension::WriteData(THandshakeMessage& Msg) {
  // Each scheme takes two bytes, so the 15 default schemes give a length of 30.
  Msg.WriteUInt16(static_cast<uint16_t>(2 * Count()));
  for (TScSSLSignatureScheme s : Schemes) Msg.WriteUInt16(TCipherSuites::SchemeToCode(s));
}

void TTLSSignatureAlgorithmsExtension::ReadData(THandshakeMessage& Msg) {
  Schemes.clear();
  // RFC 8446 4.2.3: SignatureSchemeList holds supported_signature_algorithms<2..2^16-2>,
  // whole two-byte schemes, and is all the extension holds; anything else is a decode_error.
  const int32_t len = ReadLength16(Msg);
  if (len < 2 || len % 2 != 0 || len != Msg.RestCount()) throw EScError(seInvalidMessage);
  for (int32_t i = 0; i < len / 2; ++i) {
    const uint8_t s = TCipherSuites::SchemeCodeToScheme(Msg.ReadUInt16());
    // Schemes this program does not know are passed over, as are those beyond Capacity. A
    // well-formed list can thus leave Schemes empty, and the code using it has to allow for that.
    if (s < ScSSLSignatureSchemeCount && Count() < Capacity) Schemes.push_back(static_cast<TScSSLSignatureScheme>(s));
  }
}

// ---------------------------------------------------------------------------
// ALPN

void TTLSApplicationLayerProtocolNegotiationExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSApplicationLayerProtocolNegotiationExtension&>(Dest).Protocols = Protocols;
}

void TTLSApplicationLayerProtocolNegotiationExtension::WriteData(THandshakeMessage& Msg) {
  const int32_t listPos = Msg.Reserve(2);
  for (const std::string& p : Protocols) {
    // The name length is a single byte on the wire. For "h2" and "http/1.1" the entries take 1 + 2
    // and 1 + 8 bytes, which makes a list length of 12.
    if (p.size() > 255) throw EScError(seInvalidInputArgs);
    Msg.WriteVector8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
  }
  const int32_t len = Msg.Stop - listPos - 2;
  if (len > 0xFFFF) throw EScError(seInvalidInputArgs);
  Msg.SetUInt16At(static_cast<uint16_t>(len), listPos);
}

void TTLSApplicationLayerProtocolNegotiationExtension::ReadData(THandshakeMessage& Msg) {
  Protocols.clear();
  if (Msg.RestCount() <= 0) return;
  const int32_t listLen = ReadLength16(Msg);
  const int32_t end = Msg.Position + listLen;
  while (Msg.Position < end) {
    const int32_t n = ReadLength8(Msg);
    // A protocol name may fit the extension and still run past the end of the list, which is
    // refused here.
    if (Msg.Position + n > end) throw EScError(seInvalidMessage);
    std::vector<uint8_t> bytes = Msg.ReadBytes(n);
    Protocols.emplace_back(bytes.begin(), bytes.end());
  }
}

// ---------------------------------------------------------------------------
// supported_groups, ec_point_formats

void TTLSSupportedGroupsExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  auto& d = static_cast<TTLSSupportedGroupsExtension&>(Dest);
  d.Groups = Groups;
  d.GreaseIndex = GreaseIndex;
}

bool TTLSSupportedGroupsExtension::HasGroup(TScKExNamedGroupType Group) const {
  return std::find(Groups.begin(), Groups.end(), Group) != Groups.end();
}

// Rejects an unknown group, a repeated one and one too many.
// TTLSSupportedGroupsExtension::ReadData also adds through here, so a peer that lists a known
// group twice causes an exception.
void TTLSSupportedGroupsExtension::AddGroup(TScKExNamedGroupType Group) {
  if (Group >= ScKExNamedGroupTypeCount) throw EScError(seInvalidInputArgs);
  if (HasGroup(Group)) throw EScError(seDuplicateKExNamedGroup);
  if (Count() >= Capacity) throw EScError(seInvalidInputArgs);
  Groups.push_back(Group);
}

void TTLSSupportedGroupsExtension::AddFFDHEGroup(int32_t n) {
  if (n < 0 || n > 4) throw EScError(seInvalidInputArgs);
  AddGroup(static_cast<TScKExNamedGroupType>(kex_ffDHE2048 + n));
}

// Resets the GREASE index along with the groups. An empty list is what makes Prepare fill in the
// default groups, and with them a new key share under TLS 1.3.
void TTLSSupportedGroupsExtension::Clear() {
  Groups.clear();
  GreaseIndex = 0;
}

TScKExNamedGroupType TTLSSupportedGroupsExtension::GetGroup(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index);
  return Groups[static_cast<size_t>(Index)];
}

void TTLSSupportedGroupsExtension::WriteData(THandshakeMessage& Msg) {
  const uint16_t grease = GreaseValue(GreaseIndex);
  // GREASE counts as one more two-byte entry and goes first: 11 groups with GREASE give 2 * 11 + 2
  // = 24.
  Msg.WriteUInt16(static_cast<uint16_t>(2 * Count() + (grease != 0 ? 2 : 0)));
  if (grease != 0) Msg.WriteUInt16(grease);
  for (TScKExNamedGroupType g : Groups) Msg.WriteUInt16(TCipherSuites::GroupToCode(g));
}

void TTLSSupportedGroupsExtension::ReadData(THandshakeMessage& Msg) {
  Groups.clear();
  if (Msg.RestCount() <= 0) return;
  const int32_t len = ReadLength16(Msg);
  for (int32_t i = 0; i < len / 2; ++i) {
    TScKExNamedGroupType g;
    // Codes without a matching group, GREASE among them, are ignored, so Groups holds the peer's
    // known groups in the peer's order.
    if (TCipherSuites::CodeToGroup(Msg.ReadUInt16(), g) && Count() < Capacity) AddGroup(g);
  }
}

void TTLSEllipticCurvePointFormatsExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSEllipticCurvePointFormatsExtension&>(Dest).Formats = Formats;
}

void TTLSEllipticCurvePointFormatsExtension::WriteData(THandshakeMessage& Msg) {
  if (Formats == 0) Formats = 1;
  // The written list holds a single format, 0 (uncompressed), whatever other bits Formats has.
  Msg.WriteUInt8(1);
  Msg.WriteUInt8(0);
}

void TTLSEllipticCurvePointFormatsExtension::ReadData(THandshakeMessage& Msg) {
  Formats = 0;
  if (Msg.RestCount() <= 0) return;
  const int32_t n = ReadLength8(Msg);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t v = Msg.ReadUInt8();
    // Bit v stands for format v: a list with formats 0 and 2 gives 1 | 4 = 5. Values above 2 are
    // ignored.
    if (v <= 2) Formats = static_cast<uint8_t>(Formats | (1u << v));
  }
}

// ---------------------------------------------------------------------------
// renegotiation_info

void TTLSRenegotiationIndicationExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  auto& d = static_cast<TTLSRenegotiationIndicationExtension&>(Dest);
  d.Renegotiating = Renegotiating;
  d.ClientVerifyData = ClientVerifyData;
  d.ServerVerifyData = ServerVerifyData;
  d.ReceivedClientVerifyData = ReceivedClientVerifyData;
  d.ReceivedServerVerifyData = ReceivedServerVerifyData;
  d.SecureRenegotiation = SecureRenegotiation;
}

// Replacing the verify data also drops the copy received earlier, which belonged to the previous
// handshake.
void TTLSRenegotiationIndicationExtension::SetClientVerifyData(std::span<const uint8_t> Data) {
  ClientVerifyData.assign(Data.begin(), Data.end());
  ReceivedClientVerifyData.clear();
}

void TTLSRenegotiationIndicationExtension::SetServerVerifyData(std::span<const uint8_t> Data) {
  ServerVerifyData.assign(Data.begin(), Data.end());
  ReceivedServerVerifyData.clear();
}

void TTLSRenegotiationIndicationExtension::WriteData(THandshakeMessage& Msg) {
  // The first handshake sends an empty renegotiated_connection, one zero length byte. In a
  // renegotiation the client sends its own previous verify data, and the server sends the client's
  // followed by its own.
  if (!Renegotiating) {
    Msg.WriteUInt8(0);
    return;
  }
  if (!IsServer) {
    if (ClientVerifyData.size() > 255) throw EScError(seInvalidInputArgs);
    Msg.WriteVector8(ClientVerifyData);
    return;
  }
  if (ClientVerifyData.size() + ServerVerifyData.size() > 255) throw EScError(seInvalidInputArgs);
  Msg.WriteUInt8(static_cast<uint8_t>(2 * ClientVerifyData.size()));
  Msg.WriteBytes(ClientVerifyData);
  Msg.WriteBytes(ServerVerifyData);
}

void TTLSRenegotiationIndicationExtension::ReadData(THandshakeMessage& Msg) {
  const int32_t n = ReadLength8(Msg);
  // A client receives both values joined and splits them in the middle: 24 bytes give 12 and 12,
  // while 25 give 12 and 13, which cannot match two values of 12. A server receives the client's
  // value alone.
  if (!IsServer) {
    // The second half takes an odd byte, so that no byte of the field goes unchecked.
    ReceivedClientVerifyData = Msg.ReadBytes(n / 2);
    ReceivedServerVerifyData = Msg.ReadBytes(n - n / 2);
  } else {
    ReceivedClientVerifyData = Msg.ReadBytes(n);
  }
  // RFC 5746 3.2: the extension holds the renegotiated_connection vector and nothing else.
  if (Msg.RestCount() != 0) throw EScError(seInvalidMessage);
}

// Runs on the extension this side sent, which remembers the verify data, with the parsed one as
// argument. In the first handshake it sets SecureRenegotiation; a later renegotiation depends on
// that flag and raises without it.
void TTLSRenegotiationIndicationExtension::Check(const TTLSRenegotiationIndicationExtension& Received) {
  ReceivedClientVerifyData = Received.ReceivedClientVerifyData;
  ReceivedServerVerifyData = Received.ReceivedServerVerifyData;
  if (!Renegotiating) {
    // RFC 5746 3.4: the first handshake's renegotiated_connection is empty.
    if (!ReceivedClientVerifyData.empty() || !ReceivedServerVerifyData.empty()) throw EScError(seInvalidMessage);
    SecureRenegotiation = true;
    return;
  }
  if (!SecureRenegotiation) throw EScError(seRenegotiationDenied);
  if (ReceivedClientVerifyData.empty()) throw EScError(seInvalidMessage);
  auto same = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // The test for empty comes before memcmp because data() of an empty vector may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  };
  if (!same(ReceivedClientVerifyData, ClientVerifyData)) throw EScError(seInvalidRenegotiationInfo);
  // Only a client gets the server's half, so a server has nothing to compare here.
  if (!IsServer && !same(ReceivedServerVerifyData, ServerVerifyData)) throw EScError(seInvalidRenegotiationInfo);
}

// ---------------------------------------------------------------------------
// padding, supported_versions, psk modes, early_data, cookie, GREASE

void TTLSClientHelloPaddingExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSClientHelloPaddingExtension&>(Dest).Length = Length;
}

void TTLSClientHelloPaddingExtension::WriteData(THandshakeMessage& Msg) {
  if (Length < 0 || Length > 0xFFFF) throw EScError(seInvalidInputArgs);
  const int32_t pos = Msg.Reserve(Length);
  // The zeros are written one by one, so the padding does not rely on what Reserve leaves in the
  // buffer.
  for (int32_t i = 0; i < Length; ++i) Msg.SetUInt8At(0, pos + i);
}

void TTLSClientHelloPaddingExtension::ReadData(THandshakeMessage& Msg) {
  Length = Msg.RestCount();
  Msg.Skip(Length);
}

void TTLSSupportedVersionsExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  auto& d = static_cast<TTLSSupportedVersionsExtension&>(Dest);
  d.SelectedVersion = SelectedVersion;
  d.Versions = Versions;
}

void TTLSSupportedVersionsExtension::WriteData(THandshakeMessage& Msg) {
  if (IsServer) {
    // The server's form is the chosen version alone, 0x0304, without a list length.
    Msg.WriteUInt8(3);
    Msg.WriteUInt8(4);
    return;
  }
  const bool v13 = HasProtocol(Versions, spTls13);
  const bool v12 = HasProtocol(Versions, spTls12);
  const bool v11 = HasProtocol(Versions, spTls11);
  const bool v10 = HasProtocol(Versions, spTls1);
  // The length is in bytes. TLS 1.3 counts 4 because it is listed under two codes, the final
  // 0x0304 and the draft code 0x7F1C; all four protocols together give 4 + 2 + 2 + 2 = 10. The
  // newest version comes first, as the list is in order of preference.
  Msg.WriteUInt8(static_cast<uint8_t>((v13 ? 4 : 0) + (v12 ? 2 : 0) + (v11 ? 2 : 0) + (v10 ? 2 : 0)));
  if (v13) {
    Msg.WriteUInt16(0x0304);
    Msg.WriteUInt16(0x7F1C);
  }
  if (v12) Msg.WriteUInt16(0x0303);
  if (v11) Msg.WriteUInt16(0x0302);
  if (v10) Msg.WriteUInt16(0x0301);
}

void TTLSSupportedVersionsExtension::ReadData(THandshakeMessage& Msg) {
  if (IsServer) {
    Versions = 0;
    const int32_t n = ReadLength8(Msg);
    for (int32_t i = 0; i < n / 2; ++i) {
      const uint8_t major = Msg.ReadUInt8();
      const uint8_t minor = Msg.ReadUInt8();
      // Passes over GREASE and draft codes, whose first byte is not 3; the second byte then
      // selects the protocol.
      if (major != 3) continue;
      if (minor == 4) Versions |= ProtocolBit(spTls13);
      else if (minor == 3) Versions |= ProtocolBit(spTls12);
      else if (minor == 2) Versions |= ProtocolBit(spTls11);
      else if (minor == 1) Versions |= ProtocolBit(spTls1);
    }
    return;
  }
  const uint8_t major = Msg.ReadUInt8();
  const uint8_t minor = Msg.ReadUInt8();
  // A server's answer must be one of the two TLS 1.3 codes this client writes, and both are
  // recorded as spTls13. Older versions are not negotiated through this extension, so another
  // value is wrong data.
  if (!((major == 3 && minor == 4) || (major == 0x7F && minor == 0x1C))) RaiseWrongData();
  SelectedVersion = spTls13;
}

void TTLSPskKeyExchangeModesExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSPskKeyExchangeModesExtension&>(Dest).Modes = Modes;
}

void TTLSPskKeyExchangeModesExtension::WriteData(THandshakeMessage& Msg) {
  // Bit 0 stands for mode 0 (PSK alone), bit 1 for mode 1 (PSK with a Diffie-Hellman exchange).
  // Modes 3 is written as 2, 0, 1. When neither bit is set, mode 0 is written, so the list is not
  // empty.
  if ((Modes & 3) == 3) {
    Msg.WriteUInt8(2);
    Msg.WriteUInt8(0);
    Msg.WriteUInt8(1);
  } else if ((Modes & 3) == 2) {
    Msg.WriteUInt8(1);
    Msg.WriteUInt8(1);
  } else {
    Msg.WriteUInt8(1);
    Msg.WriteUInt8(0);
  }
}

void TTLSPskKeyExchangeModesExtension::ReadData(THandshakeMessage& Msg) {
  Modes = 0;
  if (Msg.RestCount() <= 0) return;
  const int32_t n = ReadLength8(Msg);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t v = Msg.ReadUInt8();
    if (v <= 1) Modes = static_cast<uint8_t>(Modes | (1u << v));
  }
}

void TTLSEarlyDataExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSEarlyDataExtension&>(Dest).MaxEarlyDataSize = MaxEarlyDataSize;
}

void TTLSEarlyDataExtension::WriteData(THandshakeMessage& Msg) {
  // The same code has two forms: empty in the hello messages, a four-byte size in a session
  // ticket. A size of 0 selects the empty form, and reading empty data gives 0 back.
  if (MaxEarlyDataSize != 0) Msg.WriteUInt32(MaxEarlyDataSize);
}

void TTLSEarlyDataExtension::ReadData(THandshakeMessage& Msg) {
  const int32_t n = Msg.RestCount();
  if (n == 0) MaxEarlyDataSize = 0;
  else if (n == 4) MaxEarlyDataSize = Msg.ReadUInt32();
  else RaiseWrongData();
}

void TTLSCookieExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  static_cast<TTLSCookieExtension&>(Dest).Cookie = Cookie;
}

void TTLSCookieExtension::WriteData(THandshakeMessage& Msg) {
  // The cookie and its two-byte length must together fit the extension's 16-bit length, which
  // leaves 65533 bytes for the cookie.
  if (Cookie.size() > 0xFFFF - 2) throw EScError(seInvalidInputArgs);
  Msg.WriteVector16(Cookie);
}

void TTLSCookieExtension::ReadData(THandshakeMessage& Msg) { Cookie = Msg.ReadBytes(ReadLength16(Msg)); }

// The value is drawn once per object, so repeated writes of the same object send the same code.
TTLSGreaseExtension::TTLSGreaseExtension() : ExtType(GreaseValue(NewGreaseIndex())) {}

// Copies neither the code nor IsServer: the destination keeps the GREASE value it already has.
void TTLSGreaseExtension::AssignTo(TTLSHelloExtension& Dest) const { CheckSameClass(Dest); }

void TTLSGreaseExtension::ReadData(THandshakeMessage& Msg) {
  // RFC 8701 3, 4: a server may send GREASE extensions of any length and content in a
  // CertificateRequest or NewSessionTicket, and they are taken as any unknown extension.
  Msg.Skip(Msg.RestCount());
}

// ---------------------------------------------------------------------------
// pre_shared_key

void TTLSPreSharedKeyExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  auto& d = static_cast<TTLSPreSharedKeyExtension&>(Dest);
  d.Identities.clear();
  // Tickets are cloned, so the two extensions own separate copies and either can be changed or
  // destroyed alone.
  for (const auto& t : Identities) d.Identities.push_back(t->Clone());
  d.SelectedIdentity = SelectedIdentity;
  d.HashType = HashType;
  d.Now = Now;
}

void TTLSPreSharedKeyExtension::AddIdentity(const TScNewSessionTicket& Ticket) { Identities.push_back(Ticket.Clone()); }

TScNewSessionTicket& TTLSPreSharedKeyExtension::GetIdentity(int32_t Index) const {
  if (Index < 0 || Index >= GetIdentityCount()) RaiseIndex(Index);
  return *Identities[static_cast<size_t>(Index)];
}

void TTLSPreSharedKeyExtension::WriteData(THandshakeMessage& Msg) {
  if (IsServer) {
    // The server answers with the index of the identity it accepted and nothing else.
    Msg.WriteUInt16(SelectedIdentity);
    return;
  }
  const int64_t now = Now ? static_cast<int64_t>(Now()) : GetUnixTime();
  // A binder is as long as the digest of the ticket's hash: 48 bytes for SHA-384, 64 for SHA-512,
  // and 32 for any other value.
  const int32_t digest = HashType == htSHA2_384 ? 48 : HashType == htSHA2_512 ? 64 : 32;
  const int32_t idPos = Msg.Reserve(2);
  for (const auto& t : Identities) {
    int64_t age = now - static_cast<int64_t>(t->ReceiveTime);
    // A clock set back since the ticket arrived would give a negative age; it is counted as 0. An
    // age above the lifetime raises, which aborts the write, so AddPskExtensions sorts out old
    // tickets beforehand.
    if (age < 0) age = 0;
    if (age > static_cast<int64_t>(t->Lifetime)) throw EScError(seSesionTicketTimeExpired);
    if (t->Ticket.empty() || t->Ticket.size() > 0xFFFF) throw EScError(seInvalidInputArgs);
    Msg.WriteVector16(t->Ticket);
    const uint64_t obfuscated = static_cast<uint64_t>(age) * 1000u + t->AgeAdd;
    Msg.WriteUInt32(static_cast<uint32_t>(obfuscated & 0xFFFFFFFFu));
  }
  Msg.SetUInt16At(static_cast<uint16_t>(Msg.Stop - idPos - 2), idPos);
  // Each binder has a length byte in front: one identity with a 32-byte digest makes a list of 33
  // bytes.
  Msg.WriteUInt16(static_cast<uint16_t>(GetIdentityCount() * (digest + 1)));
  for (int32_t i = 0; i < GetIdentityCount(); ++i) {
    Msg.WriteUInt8(static_cast<uint8_t>(digest));
    const int32_t pos = Msg.Reserve(digest);
    // A binder is computed over the ClientHello up to the binder list, with the length fields
    // already final. Zeros of the right size therefore hold its place here.
    for (int32_t j = 0; j < digest; ++j) Msg.SetUInt8At(0, pos + j);
  }
}

void TTLSPreSharedKeyExtension::ReadData(THandshakeMessage& Msg) {
  if (!IsServer) {
    SelectedIdentity = Msg.ReadUInt16();
    return;
  }
  Identities.clear();
  const int32_t idLen = ReadLength16(Msg);
  const int32_t idEnd = Msg.Position + idLen;
  while (Msg.Position < idEnd) {
    auto t = std::make_unique<TScNewSessionTicketExt>();
    const int32_t n = ReadLength16(Msg);
    // The 4 are the bytes of the ticket age, which follows the identity and has to lie within the
    // list as well.
    if (Msg.Position + n + 4 > idEnd) throw EScError(seInvalidMessage);
    t->Ticket = Msg.ReadBytes(n);
    t->AgeAdd = Msg.ReadUInt32();
    Identities.push_back(std::move(t));
  }
  const int32_t bLen = ReadLength16(Msg);
  const int32_t bEnd = Msg.Position + bLen;
  size_t i = 0;
  while (Msg.Position < bEnd) {
    const int32_t n = ReadLength8(Msg);
    // Binders belong to identities by position, so one without a partner is wrong data. The check
    // after the loop covers the opposite case, an identity left without a binder.
    if (Msg.Position + n > bEnd || i >= Identities.size()) RaiseWrongData();
    Identities[i++]->Binder = Msg.ReadBytes(n);
  }
  if (i != Identities.size()) RaiseWrongData();
}

// ---------------------------------------------------------------------------
// key_share

TTLSKeyShareEntry::TTLSKeyShareEntry() = default;
TTLSKeyShareEntry::~TTLSKeyShareEntry() = default;
TTLSKeyShareEntry::TTLSKeyShareEntry(TTLSKeyShareEntry&&) noexcept = default;
TTLSKeyShareEntry& TTLSKeyShareEntry::operator=(TTLSKeyShareEntry&&) noexcept = default;

void TTLSKeyShareExtension::AssignTo(TTLSHelloExtension& Dest) const {
  TTLSHelloExtension::AssignTo(Dest);
  auto& d = static_cast<TTLSKeyShareExtension&>(Dest);
  d.Entries.clear();
  for (const auto& e : Entries) {
    // Copies the group alone, so two extensions do not share a private key. The copy gets its own
    // key pair when KeyExchange first asks for it.
    TTLSKeyShareEntry copy;
    copy.Group = e.Group;
    d.Entries.push_back(std::move(copy));
  }
  d.GroupOnly = GroupOnly;
  d.GreaseIndex = GreaseIndex;
}

// Creates the key pair of an entry that has none and does nothing otherwise, so it can be called
// before each use. The results are stored in the entry at the end, and an exception on the way
// leaves it as it was.
void TTLSKeyShareExtension::Generate(TTLSKeyShareEntry& Entry) {
  if (IsFFDHE(Entry.Group)) {
    if (Entry.PrivateValue) return;
    const TBigInteger& p = GetFFDHEPrime(FFDHEIndex(Entry.Group));
    // The private exponent has half as many bits as the prime: for 2048 bits, 2048 / 16 = 128
    // random bytes, or 1024 bits. The byte buffer is wiped as soon as the number has been made
    // from it.
    std::vector<uint8_t> x(static_cast<size_t>(p.BitCount() / 16));
    TLSRandomBytes(x.data(), x.size());
    auto priv = std::make_unique<TBigInteger>(TBigInteger::CreateFromBytes(x));
    SecureZero(x);
    auto pub = std::make_unique<TBigInteger>(GetFFDHEGenerator().ModPow(*priv, p));
    Entry.PrivateValue = std::move(priv);
    Entry.PublicValue = std::move(pub);
    return;
  }
  // For elliptic curves a present Key means the pair exists, even when the agreement has been
  // taken out; TakeAgreement has to allow for this. The cast that follows relies on the curve
  // groups having the same ordinals as TScECName.
  if (Entry.Key) return;
  // One key pair per share: the agreement that computes the shared secret holds it, and
  // Key carries its public half into the ClientHello.
  const auto curve = static_cast<TScECName>(static_cast<uint8_t>(Entry.Group));
  auto agreement = std::make_unique<TScECDHAgreement>(curve, TLSRandomSource());
  auto key = std::make_unique<TScKey>();
  if (curve == TScECName::x25519)
    key->ImportCurve25519PublicKey(agreement->PublicPoint(), false);
  else
    key->ImportECPublicKeyInfo(agreement->PublicPoint(), TCipherSuites::ECNameToParameters(curve));
  Entry.Key = std::move(key);
  Entry.Agreement = std::move(agreement);
}

void TTLSKeyShareExtension::AddShare(TScKExNamedGroupType Group) {
  if (Group >= ScKExNamedGroupTypeCount) throw EScError(seInvalidInputArgs);
  for (const auto& e : Entries)
    if (e.Group == Group) throw EScError(seDuplicateKExNamedGroup);
  TTLSKeyShareEntry entry;
  entry.Group = Group;
  // The key is generated before the entry joins the list, so a failure leaves the existing shares
  // unchanged.
  Generate(entry);
  Entries.push_back(std::move(entry));
}

void TTLSKeyShareExtension::AddECShare(TScKExNamedGroupType Group) {
  if (IsFFDHE(Group)) throw EScError(seInvalidInputArgs);
  AddShare(Group);
}

// Releases the key material of each entry before the entries themselves go. The GREASE index is
// reset too, so a list refilled after this has no GREASE share until an index is set again.
void TTLSKeyShareExtension::ClearShares() {
  for (auto& e : Entries) {
    if (e.Key) e.Key->FreeData();
    e.Agreement.reset();  // the agreement wipes its private key
    if (e.PrivateValue) e.PrivateValue->SetZero();
  }
  Entries.clear();
  GreaseIndex = 0;
}

TScKExNamedGroupType TTLSKeyShareExtension::GetGroup(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index);
  return Entries[static_cast<size_t>(Index)].Group;
}

// Null for a finite-field share, for an entry whose key has not been generated yet and for one
// read from the peer. The key remains owned by the entry.
TScKey* TTLSKeyShareExtension::GetKey(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index);
  return Entries[static_cast<size_t>(Index)].Key.get();
}

// Set by ReadData for elliptic-curve groups; a peer's finite-field value is found through
// GetPublicValue instead.
TScKey* TTLSKeyShareExtension::GetPeerKey(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index);
  return Entries[static_cast<size_t>(Index)].PeerKey.get();
}

const TBigInteger* TTLSKeyShareExtension::GetPrivateValue(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index);
  return Entries[static_cast<size_t>(Index)].PrivateValue.get();
}

const TBigInteger* TTLSKeyShareExtension::GetPublicValue(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index);
  return Entries[static_cast<size_t>(Index)].PublicValue.get();
}

std::vector<uint8_t> TTLSKeyShareExtension::KeyExchange(int32_t Index) {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index);
  TTLSKeyShareEntry& e = Entries[static_cast<size_t>(Index)];
  // Entries made by AssignTo carry no key, so one is generated here at first use.
  Generate(e);
  if (IsFFDHE(e.Group)) {
    const TBigInteger& p = GetFFDHEPrime(FFDHEIndex(e.Group));
    return e.PublicValue->GetBytesPadded(p.BitCount() / 8);
  }
  return e.Key->EncodedPublicPoint();
}

// Hands the private half over to the caller; the entry keeps the public Key, so the share can
// still be written. Finite-field groups have no agreement object and give null.
std::unique_ptr<TScECDHAgreement> TTLSKeyShareExtension::TakeAgreement(int32_t Index) {
  if (Index < 0 || Index >= Count()) RaiseIndex(Index);
  TTLSKeyShareEntry& e = Entries[static_cast<size_t>(Index)];
  if (IsFFDHE(e.Group)) return nullptr;
  // The agreement was taken before. The leftover Key would make Generate return at once, so it is
  // dropped and a new pair is made, whose public half differs from the one written earlier.
  if (!e.Agreement) e.Key.reset();
  Generate(e);
  return std::move(e.Agreement);
}

void TTLSKeyShareExtension::WriteData(THandshakeMessage& Msg) {
  const size_t count = IsServer ? std::min<size_t>(Entries.size(), 1) : Entries.size();
  std::vector<std::vector<uint8_t>> exchanges(count);
  // The public values are computed before this method writes anything, so a failure in key
  // generation adds no bytes here. With GroupOnly the form is that of a HelloRetryRequest, which
  // names a group and carries no key.
  if (!GroupOnly)
    for (size_t i = 0; i < count; ++i) exchanges[i] = KeyExchange(static_cast<int32_t>(i));
  int32_t lenPos = -1;
  if (!IsServer) {
    lenPos = Msg.Reserve(2);
    const uint16_t grease = GreaseValue(GreaseIndex);
    if (grease != 0) {
      // The GREASE share carries one zero byte as its key and takes 2 + 2 + 1 = 5 bytes. With an
      // x25519 share of 2 + 2 + 32 = 36 the list length is 41.
      Msg.WriteUInt16(grease);
      Msg.WriteUInt16(1);
      Msg.WriteUInt8(0);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    Msg.WriteUInt16(TCipherSuites::GroupToCode(Entries[i].Group));
    if (!GroupOnly) {
      if (exchanges[i].size() > 0xFFFF) throw EScError(seInvalidInputArgs);
      Msg.WriteVector16(exchanges[i]);
    }
  }
  if (lenPos >= 0) {
    const int32_t len = Msg.Stop - lenPos - 2;
    if (len > 0xFFFF) throw EScError(seInvalidInputArgs);
    Msg.SetUInt16At(static_cast<uint16_t>(len), lenPos);
  }
}

void TTLSKeyShareExtension::ReadData(THandshakeMessage& Msg) {
  ClearShares();
  if (Msg.RestCount() <= 0) return;
  // A client sends a list with a length in front, a server a single share without one, so for the
  // latter the end of the data is the end of the share.
  const int32_t vecLen = IsServer ? ReadLength16(Msg) : Msg.RestCount();
  const int32_t end = Msg.Position + vecLen;
  while (Msg.Position < end) {
    const uint16_t code = Msg.ReadUInt16();
    TScKExNamedGroupType group;
    if (!TCipherSuites::CodeToGroup(code, group)) {
      // A server passes over client groups it does not know. For a client an unknown group in the
      // answer cannot be one it offered, so the handshake fails.
      if (!IsServer) throw EScError(seInvalidEllipticCurveName);
      const int32_t n = Msg.ReadUInt16();
      if (Msg.Position + n > end) RaiseWrongData();
      Msg.Skip(n);
      continue;
    }
    for (const auto& e : Entries)
      if (e.Group == group) throw EScError(seDuplicateKExNamedGroup);
    TTLSKeyShareEntry entry;
    entry.Group = group;
    // Nothing after the group means the HelloRetryRequest form: the entry is kept with its group
    // and without any key.
    if (end - Msg.Position > 1) {
      const int32_t n = Msg.ReadUInt16();
      if (Msg.Position + n > end) RaiseWrongData();
      std::vector<uint8_t> data = Msg.ReadBytes(n);
      if (IsFFDHE(group)) {
        const TBigInteger& p = GetFFDHEPrime(FFDHEIndex(group));
        // The value must be exactly as long as the prime, because the sender pads it; a shorter
        // one is refused even if the number would be in range.
        if (n != p.BitCount() / 8) RaiseWrongData();
        TBigInteger y = TBigInteger::CreateFromBytes(data);
        // 1 < Y < p - 1 (RFC 7919 section 5.1).
        if (!y.GreaterThan(TBigInteger::CreateFromInt(1)) || !y.LessThan(p.Subtract(TBigInteger::CreateFromInt(1))))
          RaiseWrongData();
        entry.PublicValue = std::make_unique<TBigInteger>(std::move(y));
      } else {
        const TScECName curve = static_cast<TScECName>(static_cast<uint8_t>(group));
        auto peer = std::make_unique<TScKey>();
        if (curve == TScECName::x25519) {
          if (n != 32) throw EScError(seWrongECPointFormat);
          peer->ImportCurve25519PublicKey(data, false);
        } else {
          auto crypto = TScCustomECCryptography::CreateFromParameters(curve);
          // The point is decoded for checking before the import, which takes the raw bytes again.
          // A malformed encoding and the point at infinity are thus met before a peer key is
          // stored.
          auto point = crypto->DecodePoint(data);
          auto* bi = dynamic_cast<TScECPointBI*>(point.get());
          if (bi != nullptr && bi->IsInfinity()) throw EScError(seWrongECPointFormat);
          peer->ImportECPublicKeyInfo(data, TCipherSuites::ECNameToParameters(curve));
        }
        entry.PeerKey = std::move(peer);
      }
    }
    Entries.push_back(std::move(entry));
  }
  // A server selects one group, so data that holds shares for two different groups is refused.
  if (!IsServer && Entries.size() != 1) throw EScError(seInvalidEllipticCurveName);
}

// ---------------------------------------------------------------------------
// Session ticket with extensions

TScNewSessionTicketExt::TScNewSessionTicketExt() : Extensions(std::make_unique<TTLSHelloExtensions>()) {}

TScNewSessionTicketExt::~TScNewSessionTicketExt() = default;

TScNewSessionTicketExt::TScNewSessionTicketExt(const TScNewSessionTicketExt& Other)
    : TScNewSessionTicket(Other), Extensions(std::make_unique<TTLSHelloExtensions>()) {
  // The list is rebuilt by cloning, since each ticket owns its extensions; key shares among them
  // would lose their keys, as in any clone.
  Extensions->Assign(*Other.Extensions);
}

TScNewSessionTicketExt& TScNewSessionTicketExt::operator=(const TScNewSessionTicketExt& Other) {
  if (this != &Other) {
    Extensions->Assign(*Other.Extensions);
    TScNewSessionTicket::operator=(Other);
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Server name

std::string TLSServerNameFor(std::string_view HostName) {
  std::string_view h = HostName;
  // Server names are sent without the final dot of a fully qualified name: "example.org." becomes
  // "example.org". One dot is taken off, no more.
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  // RFC 6066 3: no address literal is sent as a server name.
  std::vector<uint8_t> address;
  std::string zone;
  // An empty result means that no name is to be sent, and SetServerName then removes the
  // extension.
  if (ParseIPAddress(h, address, &zone)) return {};
  return std::string(h);
}

// ---------------------------------------------------------------------------
// ClientHello composition

void TTLSClientHelloExtensionsBuilder::SetUseExtendedMasterSecret(TTLSHelloExtensions& List, bool Value) {
  if (Value) List.FindOrAdd<TTLSExtendedMasterSecretExtension>();
  else List.Remove<TTLSExtendedMasterSecretExtension>();
}

void TTLSClientHelloExtensionsBuilder::SetUseSecureRenegotiation(TTLSHelloExtensions& List, bool Value) {
  if (Value) List.FindOrAdd<TTLSRenegotiationIndicationExtension>();
  else List.Remove<TTLSRenegotiationIndicationExtension>();
}

void TTLSClientHelloExtensionsBuilder::SetUseSignatureAlgorithms(TTLSHelloExtensions& List, bool Value) {
  if (!Value) {
    List.Remove<TTLSSignatureAlgorithmsExtension>();
    return;
  }
  // An extension already in the list may carry schemes chosen by the caller, so the defaults are
  // set only on a newly added one.
  if (List.Find<TTLSSignatureAlgorithmsExtension>()) return;
  List.FindOrAdd<TTLSSignatureAlgorithmsExtension>()->SetDefaultSchemes();
}

void TTLSClientHelloExtensionsBuilder::InitClientDefaults(TTLSHelloExtensions& List) {
  SetUseExtendedMasterSecret(List, true);
  SetUseSecureRenegotiation(List, true);
  SetUseSignatureAlgorithms(List, true);
}

void TTLSClientHelloExtensionsBuilder::SetServerName(TTLSHelloExtensions& List, std::string_view HostName) {
  const std::string name = TLSServerNameFor(HostName);
  if (name.empty()) {
    List.Remove<TTLSServerNameExtension>();
    return;
  }
  // Replaces whatever names were there, so a name from an earlier connection is not sent along.
  List.FindOrAdd<TTLSServerNameExtension>()->ServerNames = {name};
}

void TTLSClientHelloExtensionsBuilder::ResetForConnection(TTLSHelloExtensions& List) {
  // Settings of the list survive a reset, values tied to one connection do not. Clearing the
  // groups matters most: if they stayed, Prepare would take the list as already filled and add no
  // new key share.
  if (auto* g = List.Find<TTLSSupportedGroupsExtension>()) g->Clear();
  if (auto* k = List.Find<TTLSKeyShareExtension>()) k->ClearShares();
  // A cookie answers one server's HelloRetryRequest (RFC 8446 4.2.2).
  List.Remove<TTLSCookieExtension>();
  // Renegotiation state belongs to one connection.
  if (auto* r = List.Find<TTLSRenegotiationIndicationExtension>()) {
    r->Renegotiating = false;
    r->SecureRenegotiation = false;
    r->ClientVerifyData.clear();
    r->ServerVerifyData.clear();
    r->ReceivedClientVerifyData.clear();
    r->ReceivedServerVerifyData.clear();
  }
}

void TTLSClientHelloExtensionsBuilder::Prepare(TTLSHelloExtensions& List,
                                               const std::vector<TScSSLCipherAlgorithm>& Suites,
                                               TScSSLProtocols Protocols, bool ResumingTls13) {
  const bool tls13 = HasProtocol(Protocols, spTls13);
  // An elliptic-curve suite counts only when one of the enabled protocols can use it. The test
  // relies on the enumeration keeping these suites together between the two names compared.
  bool ecSuite = false;
  for (TScSSLCipherAlgorithm s : Suites)
    if (s >= caECDHE_RSA_RC4_128_SHA && s <= caCHACHA20_POLY1305_SHA256 && TCipherSuites::IsUsableWith(s, Protocols)) {
      ecSuite = true;
      break;
    }

  // Without such a suite there is nothing to negotiate a curve for, so both curve extensions are
  // withdrawn.
  if (!ecSuite) {
    List.Remove<TTLSEllipticCurvePointFormatsExtension>();
    List.Remove<TTLSSupportedGroupsExtension>();
  } else {
    List.FindOrAdd<TTLSEllipticCurvePointFormatsExtension>()->Formats = 1;
    auto* groups = List.FindOrAdd<TTLSSupportedGroupsExtension>();
    groups->GreaseIndex = NewGreaseIndex();
    List.FindOrAdd<TTLSGreaseExtension>();
    // Groups already present are left alone. The default is 11 curves in order of preference,
    // x25519 first; TLS 1.3 adds the five finite-field groups, which makes 16.
    if (groups->Count() == 0) {
      for (TScKExNamedGroupType g : {kex_x25519, kex_secp384r1, kex_secp256r1, kex_secp521r1, kex_sect571r1,
                                     kex_sect571k1, kex_sect409r1, kex_sect409k1, kex_sect283r1, kex_sect283k1,
                                     kex_secp256k1})
        groups->AddGroup(g);
      if (tls13) {
        for (int32_t n = 0; n < 5; ++n) groups->AddFFDHEGroup(n);
        auto* shares = List.FindOrAdd<TTLSKeyShareExtension>();
        // Only x25519 gets a key in advance. A server that prefers another offered group asks for
        // it with a HelloRetryRequest, which ApplyHelloRetryRequest answers.
        if (shares->Count() == 0) shares->AddECShare(kex_x25519);
        // A key share has to belong to a group that is offered, so the GREASE share uses the same
        // value as the GREASE group.
        shares->GreaseIndex = groups->GreaseIndex;
      }
    }
  }

  // A list kept from a connection with TLS 1.3 must not offer it when it is now off.
  if (tls13) {
    auto* versions = List.FindOrAdd<TTLSSupportedVersionsExtension>();
    // Starts from TLS 1.3 alone, so versions left from an earlier connection are dropped. When a
    // TLS 1.3 session is resumed it stays at that, since the ticket is of no use in an older
    // version.
    versions->Versions = ProtocolBit(spTls13);
    // Every version the client would accept is listed (RFC 8446, 4.2.1): a server that
    // knows the extension negotiates from it alone, so leaving TLS 1.1 and 1.0 out would
    // make a current server limited to them refuse the connection.
    if (!ResumingTls13)
      for (TScSSLProtocol p : {spTls12, spTls11, spTls1})
        if (HasProtocol(Protocols, p)) versions->Versions |= ProtocolBit(p);
  } else {
    List.Remove<TTLSSupportedVersionsExtension>();
    List.Remove<TTLSKeyShareExtension>();
  }
}

void TTLSClientHelloExtensionsBuilder::AddPskExtensions(TTLSHelloExtensions& List, const TScNewSessionTicket* Ticket,
                                                        TScHashType TicketHash, uint32_t Now) {
  bool offerPsk = false;
  if (Ticket != nullptr) {
    const int64_t now = Now != 0 ? static_cast<int64_t>(Now) : GetUnixTime();
    // A ticket younger than its lifetime, and never one kept longer than 7 days
    // (RFC 8446 4.6.1, whatever lifetime the server named).
    const int64_t lifetime = std::min<int64_t>(Ticket->Lifetime, MaxTicketLifetime);
    // The comparison is strict: a ticket received at 1000 with a lifetime of 7200 is offered up to
    // 8199 and no longer at 8200. A lifetime of 0 is thus not offered at all.
    offerPsk = now - static_cast<int64_t>(Ticket->ReceiveTime) < lifetime;
  }
  if (offerPsk) {
    // A client that offers a pre-shared key must also send the exchange modes (RFC 8446 4.2.9), so
    // the two extensions are added and removed together.
    List.FindOrAdd<TTLSPskKeyExchangeModesExtension>();
    auto* psk = List.FindOrAdd<TTLSPreSharedKeyExtension>();
    psk->HashType = TicketHash;
    // Exactly one ticket is offered; those of an earlier attempt are cleared first.
    psk->Identities.clear();
    psk->AddIdentity(*Ticket);
    // Clears a clock left from an earlier call. A given time is then captured by value, so
    // WriteData computes the ticket age from the same moment that was used to accept the ticket
    // above.
    psk->Now = nullptr;
    if (Now != 0) psk->Now = [Now] { return Now; };
  } else {
    List.Remove<TTLSPreSharedKeyExtension>();
    List.Remove<TTLSPskKeyExchangeModesExtension>();
  }
}

void TTLSClientHelloExtensionsBuilder::ApplyHelloRetryRequest(TTLSHelloExtensions& List, TScKExNamedGroupType Group,
                                                              const TTLSCookieExtension* Cookie) {
  // RFC 8446 4.1.2: the second ClientHello is the first one with only the key shares
  // replaced, a cookie added, the PSK updated or removed and the padding changed; the
  // supported groups (and their GREASE value) stay as they were.
  auto* shares = List.FindOrAdd<TTLSKeyShareExtension>();
  // Drops the keys of the first hello, which the server did not accept, along with the GREASE
  // share. AddShare then makes a new pair for the group the server named.
  shares->ClearShares();
  shares->AddShare(Group);
  if (Cookie != nullptr) {
    // A cookie already in the list means one has been stored before. CheckServerHello stores the
    // cookie of a HelloRetryRequest in the list it checks, so when that same list is used here,
    // Cookie has to be null.
    if (List.Find<TTLSCookieExtension>()) throw EScError(seCookiesInInitialClientHello);
    List.FindOrAdd<TTLSCookieExtension>()->Cookie = Cookie->Cookie;
  }
}

std::vector<uint8_t> TTLSClientHelloExtensionsBuilder::BuildBlock(TTLSHelloExtensions& List, int32_t PrefixLength) {
  if (PrefixLength < 0) throw EScError(seInvalidInputArgs);
  THandshakeMessage msg;
  msg.Init(KindClientHello);
  // Zeros stand in for the part of the hello before the extensions, so that WriteExtensions
  // measures the full length when it decides on the padding. They are cut off again at the end.
  // The list is reordered and may gain a padding extension, as in any write.
  const int32_t pos = msg.Reserve(PrefixLength);
  for (int32_t i = 0; i < PrefixLength; ++i) msg.SetUInt8At(0, pos + i);
  List.WriteExtensions(msg, false, spTls13);
  std::span<const uint8_t> body = msg.Body();
  return std::vector<uint8_t>(body.begin() + PrefixLength, body.end());
}

// ---------------------------------------------------------------------------
// Checks on the server's extensions

namespace {

void CheckFragmentPair(const TTLSHelloExtensions& Sent, const TTLSHelloExtensions& Received,
                       TTLSServerExtensionsResult& Result, const TTLSServerExtensionsChecker::TAlertFunc& SendAlert) {
  auto* mfl = Received.Find<TTLSMaxFragmentLengthExtension>();
  auto* rsl = Received.Find<TTLSRecordSizeLimitExtension>();
  auto fail = [&SendAlert]() {
    // The alert goes out before the exception, while the connection can still carry it. The
    // callback is optional.
    if (SendAlert) SendAlert(TLSAlertIllegalParameter);
    throw EScError(seWrongExtensionData);
  };
  // RFC 8449 5 forbids a server to answer with both extensions, because they would set two
  // different limits.
  if (mfl != nullptr && rsl != nullptr) fail();
  if (mfl != nullptr) {
    auto* mine = Sent.Find<TTLSMaxFragmentLengthExtension>();
    // max_fragment_length is an echo: the server has to return the very code the client asked for.
    // record_size_limit needs no such match, as each side states its own limit.
    if (mine == nullptr || mine->Code != mfl->Code) fail();
    Result.FragmentLimit = mfl->GetFragmentLength();
  }
  if (rsl != nullptr) Result.RecordSizeLimit = rsl->Limit;
}

// Raises for codes without a class, GREASE from the server (RFC 8701 section 3.1) and
// kinds the client did not send.
void CheckSentKinds(const TTLSHelloExtensions& Sent, const TTLSHelloExtension& e) {
  const TTLSExtensionKind k = e.GetKind();
  if (k == ekUnknown) throw EScError::CreateFmt(seUnknownExtensionClass, std::to_string(e.GetType()));
  // GREASE needs its own test: the client usually has a GREASE extension in its list, so the
  // lookup alone would accept one from the server.
  if (k == ekGrease || Sent.FindKind(k) == nullptr) throw EScError::CreateFmt(seUnsupportedExtension, e.ClassName());
}

}  // namespace

// Not a pure check: it stores a HelloRetryRequest's cookie in Sent and updates the renegotiation
// state there. ResumedEMS is 1 when the server must confirm extended master secret and 2 when it
// must not; another value makes no demand.
TTLSServerExtensionsResult TTLSServerExtensionsChecker::CheckServerHello(TTLSHelloExtensions& Sent,
                                                                         const TTLSHelloExtensions& Received,
                                                                         TScSSLProtocol LegacyVersion,
                                                                         bool HelloRetryRequest, int32_t ResumedEMS,
                                                                         const TAlertFunc& SendAlert) {
  TTLSServerExtensionsResult result;
  // supported_versions first: it decides whether TLS 1.3 rules apply to the rest.
  if (auto* sv = Received.Find<TTLSSupportedVersionsExtension>()) {
    if (Sent.Find<TTLSSupportedVersionsExtension>() == nullptr)
      throw EScError::CreateFmt(seUnsupportedExtension, sv->ClassName());
    // The TLS 1.3 answer comes in a ServerHello whose old version field still reads TLS 1.2, so
    // together with an older version there the extension makes no sense.
    if (LegacyVersion != spTls12 && LegacyVersion != spTls13) throw EScError::CreateFmt(seUnsupportedExtension, "43");
    if (sv->SelectedVersion != spTls13) throw EScError(seWrongExtensionData);
    result.Tls13 = true;
  }

  bool renegotiationSeen = false;
  for (int32_t i = 0; i < Received.Count(); ++i) {
    const TTLSHelloExtension& e = *Received.GetExtension(i);
    const TTLSExtensionKind k = e.GetKind();
    if (k == ekUnknown) throw EScError::CreateFmt(seUnknownExtensionClass, std::to_string(e.GetType()));
    // These kinds are refused even though the client may have offered them, because a server does
    // not answer them in its hello.
    if (k == ekSignatureAlgorithms || k == ekSignatureAlgorithmsCert || k == ekPostHandshakeAuth)
      throw EScError::CreateFmt(seUnsupportedExtension, e.ClassName());
    // A cookie is the one extension accepted without having been offered, so it is handled before
    // CheckSentKinds, which would refuse it.
    if (k == ekCookie) {
      if (!HelloRetryRequest) throw EScError::CreateFmt(seUnsupportedExtension, e.ClassName());
      // A cookie in the sent list means a retry was already answered in this handshake; a second
      // one is refused.
      if (Sent.Find<TTLSCookieExtension>() != nullptr) throw EScError(seCookiesInInitialClientHello);
      Sent.FindOrAdd<TTLSCookieExtension>()->Cookie = static_cast<const TTLSCookieExtension&>(e).Cookie;
      result.HelloRetryCookie = true;
      continue;
    }
    CheckSentKinds(Sent, e);
    switch (k) {
      case ekExtendedMasterSecret:
        result.ExtendedMasterSecret = true;
        // The session being resumed was made without extended master secret, so a server that now
        // confirms it does not agree with that session (RFC 7627 5.3).
        if (ResumedEMS == 2) throw EScError::CreateFmt(seUnsupportedExtension, e.ClassName());
        break;
      case ekRenegotiationIndication:
        if (result.Tls13) {
          // RFC 8446 4.2: not an extension of a TLS 1.3 ServerHello.
          if (SendAlert) SendAlert(TLSAlertIllegalParameter);
          throw EScError(seRenegotiationDenied);
        }
        renegotiationSeen = true;
        try {
          // The lookup cannot give null here, because CheckSentKinds has just found this kind in
          // Sent.
          Sent.Find<TTLSRenegotiationIndicationExtension>()->Check(
              static_cast<const TTLSRenegotiationIndicationExtension&>(e));
        } catch (const EScError&) {
          // RFC 5746 3.4, 3.5: a wrong renegotiated_connection aborts with handshake_failure.
          if (SendAlert) SendAlert(TLSAlertHandshakeFailure);
          throw;
        }
        break;
      default:
        break;
    }
    // RFC 8446 4.2: a TLS 1.3 ServerHello carries only key_share, pre_shared_key and
    // supported_versions, a HelloRetryRequest only key_share, cookie and
    // supported_versions; any other extension there (ALPN, server_name, max_fragment_length
    // and the like belong in EncryptedExtensions) is an illegal_parameter.
    if (result.Tls13 && k != ekKeyShare && k != ekSupportedVersions && (HelloRetryRequest || k != ekPreSharedKey)) {
      if (SendAlert) SendAlert(TLSAlertIllegalParameter);
      throw EScError(seWrongExtensionData, std::string(ScErrorText(seWrongExtensionData)) + ": " + e.ClassName() +
                                               (HelloRetryRequest ? " in HelloRetryRequest" : " in ServerHello"));
    }
  }
  // The counterpart of the test above: the session used extended master secret and the server left
  // it out. TLS 1.3 is exempt, as its key schedule does not use the extension.
  if (ResumedEMS == 1 && !result.ExtendedMasterSecret && !result.Tls13)
    throw EScError::CreateFmt(seUnsupportedExtension, TLSExtensionKindClassName(ekExtendedMasterSecret));
  // A missing answer fails only in the renegotiation of a connection marked secure. A first
  // handshake goes on without it, and SecureRenegotiation stays as it was.
  if (!result.Tls13 && !HelloRetryRequest && !renegotiationSeen) {
    auto* mine = Sent.Find<TTLSRenegotiationIndicationExtension>();
    if (mine != nullptr && mine->SecureRenegotiation && mine->Renegotiating) {
      // RFC 5746 3.5: a renegotiation of a secure connection needs the server's extension.
      if (SendAlert) SendAlert(TLSAlertHandshakeFailure);
      throw EScError(seRenegotiationDenied);
    }
  }
  // Runs last, when each received extension is known to be one the client offered.
  CheckFragmentPair(Sent, Received, result, SendAlert);
  return result;
}

TTLSServerExtensionsResult TTLSServerExtensionsChecker::CheckEncryptedExtensions(const TTLSHelloExtensions& Sent,
                                                                                 const TTLSHelloExtensions& Received,
                                                                                 const TAlertFunc& SendAlert) {
  TTLSServerExtensionsResult result;
  result.Tls13 = true;
  for (int32_t i = 0; i < Received.Count(); ++i) {
    const TTLSHelloExtension& e = *Received.GetExtension(i);
    // RFC 8446 4.2: a known extension that the table does not place in
    // EncryptedExtensions is an illegal_parameter, offered or not (RFC 8449 4 adds
    // record_size_limit); unknown and unoffered ones fail as in the ServerHello.
    switch (e.GetKind()) {
      // Unknown and GREASE extensions pass this switch on purpose: CheckSentKinds below raises for
      // them with its own error, without the illegal_parameter alert.
      case ekUnknown:
      case ekGrease:
      case ekServerName:
      case ekMaxFragmentLength:
      case ekRecordSizeLimit:
      case ekSupportedGroups:
      case ekApplicationLayerProtocolNegotiation:
      case ekEarlyData:
        break;
      default:
        if (SendAlert) SendAlert(TLSAlertIllegalParameter);
        throw EScError(seWrongExtensionData, std::string(ScErrorText(seWrongExtensionData)) + ": " + e.ClassName() +
                                                 " in EncryptedExtensions");
    }
    // Being allowed in this message is not enough; the client must also have offered the
    // extension.
    CheckSentKinds(Sent, e);
  }
  CheckFragmentPair(Sent, Received, result, SendAlert);
  return result;
}

}  // namespace lorimand
