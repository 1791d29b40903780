/*
 * Translates between the numbers on the wire and the enums and kind indexes used inside the TLS
 * code, and holds session state with its secrets. Protocol choice works on a bit set ordered by
 * protocol age, and handshake codes go through a pair of tables built from one list. Session info
 * and ticket lists copy deeply, except for the certificate pointer, and wipe secrets before
 * replacing or releasing them. The finite-field group primes are parsed once, on first use, and
 * shared from then on.
 */
#include "Tls/ScSSLTypes.h"

#include <array>

#include "Crypto/ScBigInteger.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScSecureZero.h"
#include "Tls/ScCipherSuites.h"

namespace lorimand {

namespace {
#include "Tls/ScFFDHEPrimes.inc"
}  // namespace

// Walks down from the peer's protocol to the first enabled one. With TLS 1.0 and 1.2 enabled and a
// peer at TLS 1.1, it passes 1.1 and picks 1.0. Chosen is left untouched when the result is false.
bool TScSSLVersionHelper::ChooseProtocol(TScSSLProtocols Enabled, TScSSLProtocol Peer, TScSSLProtocol& Chosen) {
  int top = Peer > spTls13 ? static_cast<int>(spSsl3) : static_cast<int>(Peer);
  for (int p = top; p >= 0; --p) {
    if (HasProtocol(Enabled, static_cast<TScSSLProtocol>(p))) {
      Chosen = static_cast<TScSSLProtocol>(p);
      return true;
    }
  }
  return false;
}

TScSSLProtocol TScSSLVersionHelper::CheckedChooseProtocol(TScSSLProtocols Enabled, TScSSLProtocol Peer) {
  TScSSLProtocol chosen = spSsl3;
  if (!ChooseProtocol(Enabled, Peer, chosen)) throw EScError(seNotAgreeOnProtocol);
  return chosen;
}

// Never yields spTls13: version 3.4 counts as 34 and falls under spTls12 like 3.3. TLS 1.3 is
// negotiated through an extension, not through this version field.
TScSSLProtocol TScSSLVersionHelper::VersionToProtocol(uint8_t Major, uint8_t Minor) {
  int v = Major * 10 + Minor;
  if (v >= 33) return spTls12;
  if (v == 32) return spTls11;
  if (v == 31) return spTls1;
  return spSsl3;
}

void TScSSLVersionHelper::ProtocolToVersion(TScSSLProtocol Protocol, uint8_t& Major, uint8_t& Minor) {
  Major = 3;
  switch (Protocol) {
    case spSsl3: Minor = 0; break;
    case spTls1: Minor = 1; break;
    case spTls11: Minor = 2; break;
    // TLS 1.3 shares 3.3 with TLS 1.2, since it keeps that value in its legacy version fields.
    // Converting there and back therefore turns spTls13 into spTls12.
    default: Minor = 3; break;
  }
}

// An empty set also gives spSsl3, so a caller that must tell the two apart has to test the set for
// zero first.
TScSSLProtocol TScSSLVersionHelper::LowestProtocol(TScSSLProtocols Set) {
  for (int p = spSsl3; p <= spTls13; ++p)
    if (HasProtocol(Set, static_cast<TScSSLProtocol>(p))) return static_cast<TScSSLProtocol>(p);
  return spSsl3;
}

TScSSLProtocol TScSSLVersionHelper::HighestProtocol(TScSSLProtocols Set) {
  for (int p = spTls13; p >= spSsl3; --p)
    if (HasProtocol(Set, static_cast<TScSSLProtocol>(p))) return static_cast<TScSSLProtocol>(p);
  return spSsl3;
}

TScCompression TScCompressionHelper::MethodToCompression(uint8_t Method) {
  if (Method == 0) return csNone;
  if (Method == 1) return csRequired;
  throw EScError(seInvalidCompressionAlgorithm);
}

// Method 0 is listed even for csRequired, so the list alone does not tell that policy from
// csAllowed. An unknown policy leaves Methods as it was.
void TScCompressionHelper::CompressionMethods(TScCompression Policy, std::vector<uint8_t>& Methods) {
  if (Policy == csNone) Methods = {0};
  else if (Policy == csAllowed || Policy == csRequired) Methods = {0, 1};
}

uint8_t TScLayersHelper::ContentTypeToKind(uint8_t ContentType) {
  if (ContentType >= 20 && ContentType <= 24) return static_cast<uint8_t>(ContentType - 20);
  return 5;
}

namespace {
// The index of a code in this list is its message kind, for example code 11 is kind 6. Inserting
// or reordering entries renumbers the kinds after that point, and the unknown marker 19 below must
// stay equal to the number of entries.
constexpr std::array<uint8_t, 19> KindCodes = {0, 1, 2, 4, 5, 8, 11, 12, 13, 14, 15, 16, 20, 24, 254, 201, 202, 203, 204};

constexpr std::array<uint8_t, 256> MakeCodeToKind() {
  std::array<uint8_t, 256> t{};
  // Every code starts as unknown, then the listed ones are overwritten.
  for (auto& v : t) v = 19;
  for (size_t k = 0; k < KindCodes.size(); ++k) t[KindCodes[k]] = static_cast<uint8_t>(k);
  return t;
}
constexpr std::array<uint8_t, 256> CodeToKind = MakeCodeToKind();
}  // namespace

// A uint8_t cannot exceed the 256 entries, so no range check is needed.
uint8_t TScLayersHelper::HandshakeTypeToKind(uint8_t Code) { return CodeToKind[Code]; }

uint8_t TScLayersHelper::KindToHandshakeType(uint8_t Kind) {
  return Kind < KindCodes.size() ? KindCodes[Kind] : static_cast<uint8_t>(255);
}

std::string TScSSLCipherSuiteItem::GetDisplayName() const { return TCipherSuites::CipherAlgorithmToName(CipherAlgorithm); }

void TScSSLCipherSuiteItem::SetDisplayName(const std::string& Name) {
  CipherAlgorithm = TCipherSuites::NameToCipherAlgorithm(Name);
}

std::vector<TScSSLCipherAlgorithm> TScSSLCipherSuites::GetCipherSuites(const TScSSLCipherSuites& Suites) {
  std::vector<TScSSLCipherAlgorithm> out;
  out.reserve(Suites.Items.size());
  for (const auto& item : Suites.Items) out.push_back(item.CipherAlgorithm);
  return out;
}

TScNewSessionTicket::~TScNewSessionTicket() {
  SecureZero(Ticket);
  SecureZero(Nonce);
}

// The reference stays valid when more tickets are added, because each ticket is a separate heap
// object; Clear and Assign destroy it.
TScNewSessionTicket& TScNewSessionTicketList::Tickets(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EScError(seInvalidInputArgs);
  return *FItems[static_cast<size_t>(Index)];
}

void TScNewSessionTicketList::Assign(const TScNewSessionTicketList& Other) {
  std::vector<std::unique_ptr<TScNewSessionTicket>> copy;
  copy.reserve(Other.FItems.size());
  // Clone keeps the ticket's own class, where a plain copy would slice it. The copies are gathered
  // in a local list first, so an exception leaves FItems unchanged. Entries must not be null.
  for (const auto& t : Other.FItems) copy.push_back(t->Clone());
  FItems = std::move(copy);
}

TScSSLSessionInfo::~TScSSLSessionInfo() {
  SecureZero(MasterSecret);
  SecureZero(SecondSecret);
}

// Other must be a different object, as the secrets here are wiped before they are copied;
// operator= checks for that. ServerCertificate is copied as a pointer, so both sessions refer to
// the same certificate, which must outlive them while in use.
void TScSSLSessionInfo::AssignFrom(const TScSSLSessionInfo& Other) {
  FResumable = Other.FResumable;
  CipherAlgorithm = Other.CipherAlgorithm;
  Compression = Other.Compression;
  Protocol = Other.Protocol;
  ServerCertificate = Other.ServerCertificate;
  DisableInsertEmptyFragment = Other.DisableInsertEmptyFragment;
  SessionId = Other.SessionId;
  // Wiped first, because the assignment may free the old storage with the secret still in it.
  SecureZero(MasterSecret);
  MasterSecret = Other.MasterSecret;
  ExtendedMasterSecret = Other.ExtendedMasterSecret;
  SecureZero(SecondSecret);
  SecondSecret = Other.SecondSecret;
  Tickets.Assign(Other.Tickets);
  LastField = Other.LastField;
}

void TScSSLSessionInfo::SetResumable(bool Value) {
  FResumable = Value;
  if (!Value) {
    // The wipe has to come before clear, which drops the length without erasing the bytes.
    SecureZero(MasterSecret);
    MasterSecret.clear();
    ExtendedMasterSecret = false;
    Tickets.Clear();
  }
}

namespace {
struct TFFDHEGroups {
  std::array<TBigInteger, 5> Primes;
  TBigInteger Generator;
  TFFDHEGroups()
      : Primes{TBigInteger::CreateFromString(FFDHE2048Prime, 16), TBigInteger::CreateFromString(FFDHE3072Prime, 16),
               TBigInteger::CreateFromString(FFDHE4096Prime, 16), TBigInteger::CreateFromString(FFDHE6144Prime, 16),
               TBigInteger::CreateFromString(FFDHE8192Prime, 16)},
        Generator(TBigInteger::CreateFromInt(2)) {}
};

// Built on first use, never destroyed (no static destructor can race a running thread).
const TFFDHEGroups& FFDHEGroups() {
  // Initialisation of a local static is thread-safe, so concurrent first calls build the groups
  // once. All five primes are parsed then, whichever group is asked for.
  static const TFFDHEGroups* groups = new TFFDHEGroups();
  return *groups;
}
}  // namespace

// Group is an index from 0, not a TScKExNamedGroupType value: kex_ffDHE2048 has ordinal 26 and
// would raise. The reference stays valid for the life of the process.
const TBigInteger& GetFFDHEPrime(int32_t Group) {
  if (Group < 0 || Group > 4)
    throw EScError::CreateMsg(ScFormat(SInternalErrorInvalidValue, {"FFDHE_PRIME", "FFGType", std::to_string(Group)}));
  return FFDHEGroups().Primes[static_cast<size_t>(Group)];
}

const TBigInteger& GetFFDHEGenerator() { return FFDHEGroups().Generator; }

}  // namespace lorimand
