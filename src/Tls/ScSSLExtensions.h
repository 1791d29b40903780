#pragma once
// The per-connection security options and the TLS hello extensions: the extension
// base class and kind table, the owning extension list that writes and parses an
// extensions block, the 23 extension classes, the session ticket with its own
// extension list, the client's composition of its ClientHello extensions and its
// checks on the extensions a server sends back.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScBigInteger.h"
#include "Crypto/ScECCryptography.h"
#include "Tls/ScSSLMessages.h"
#include "Tls/ScSSLTypes.h"

namespace lorimand {

class TScCertificate;
class TScStorage;
class TScKey;
class TScGeneralNames;
class TScCRL;
class TTLSHelloExtensions;
class TScECDHAgreement;

// ---------------------------------------------------------------------------
// Random source of the handshake

// The bytes the TLS code draws (GREASE values, key-share keys, ffdhe exponents, and
// whatever the handshake takes through TLSRandomBytes) come from the process-wide
// generator, unless a TScTLSRandomOverride is alive on the calling thread.
void TLSRandomBytes(uint8_t* Data, size_t Count);
// The source in force on this thread, for calls that take a TScRandomSource.
TScRandomSource TLSRandomSource();

// Test hook: while alive, this thread's TLS random bytes come from Source.
// Overrides nest; each restores the one before it.
class TScTLSRandomOverride {
 public:
  explicit TScTLSRandomOverride(TScRandomSource Source);
  ~TScTLSRandomOverride();
  TScTLSRandomOverride(const TScTLSRandomOverride&) = delete;
  TScTLSRandomOverride& operator=(const TScTLSRandomOverride&) = delete;

 private:
  TScRandomSource FSource;
  const TScRandomSource* FPrevious;
};

// A reproducible byte stream for tests (SHA-256 of the seed and a block counter).
// Not for keys that protect anything.
class TScDeterministicRandom {
 public:
  explicit TScDeterministicRandom(uint64_t Seed);
  void operator()(uint8_t* Data, size_t Count);
  // A source that shares this generator's state (the generator must outlive it).
  TScRandomSource Source();

 private:
  uint64_t FSeed;
  uint64_t FCounter = 0;
  std::vector<uint8_t> FBlock;
  size_t FOffset = 0;
};

// ---------------------------------------------------------------------------
// Security options

// Certificate status flags of chain validation: bit n = status n (16 bits).
using TScCertificateStatusBits = uint16_t;

// The server certificate, the chain built for it (not to be kept: freed after the call,
// its certificates belong to others) and the status flags, which the handler may change.
using TScRemoteCertificateValidationEvent =
    std::function<void(void* Sender, TScCertificate* RemoteCertificate,
                       const std::vector<TScCertificate*>& CertificateList, TScCertificateStatusBits& Errors)>;
// Asked for a revocation list; CRL stays null when none can be had. The handler
// answers with a share of the list, which the chain check holds while it uses it
// (a list the handler keeps itself comes as a share that owns nothing).
using TScSecurityObtainCRLEvent = std::function<void(void* Sender, const TScGeneralNames& DistributionPointName,
                                                     bool Update, std::shared_ptr<TScCRL>& CRL)>;
// Asked for the client certificates when the server requests one: the acceptable issuer
// names (DER of each distinguished name) and the list to fill (not owned).
using TScCertificateRequestEvent =
    std::function<void(const std::vector<std::vector<uint8_t>>& AcceptableIssuers,
                       std::vector<TScCertificate*>& LocalCertificates)>;
using TScNeedValidationEvent = std::function<void(bool& NeedValidation)>;

struct TScSessionTicketKey;
struct TScTicketContent;

// Groups the server role accepts; bit n = TScKExNamedGroupType ordinal n.
using TScKExNamedGroupTypes = uint32_t;

// Filled by the client component each time a connection turns secure and handed to the
// handshake. Shared references (extension lists, certificate, storage, session) are not
// owned.
class TScSecurityOptions {
 public:
  TScSecurityOptions() = default;
  // Copies every field; the cipher array is copied, the references are shared.
  void AssignTo(TScSecurityOptions& Dest) const { Dest = *this; }

  std::vector<TScSSLCipherAlgorithm> CipherAlgorithms;
  TScCompression Compression = csNone;
  // The record-compression hooks. DEFLATE is offered and accepted only when both are
  // set (and TLS 1.3, which forbids compression, is not offered); csRequired without
  // them refuses to start the handshake.
  TScRecordCompressionFactory Compressor, Decompressor;
  TScSSLProtocols Protocols = 0;
  bool IsServer = false;
  TScCertificateRequestEvent OnCertificateRequest;
  TScRemoteCertificateValidationEvent OnServerCertificateValidation;
  TScSecurityObtainCRLEvent OnObtainCRL;
  TScNeedValidationEvent OnNeedValidation;
  TScCertificate* CACertificate = nullptr;
  TScStorage* Storage = nullptr;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  std::string HostName;
  bool BuildChainByIssuer = false;
  bool DisableInsertEmptyFragment = false;
  bool DisableCloseSocketOnShutdownAlert = false;
  bool AsyncMode = false;
  bool StartReading = false;
  int32_t MinDHKeySize = 1024;
  bool UseClientInitiatedRenegotiation = false;
  int32_t HandshakeTimeout = 0;  // milliseconds
  bool ServerFlag = true;        // server role only
  TTLSHelloExtensions* ClientHelloExtensions = nullptr;
  TTLSHelloExtensions* ServerHelloExtensions = nullptr;
  TScSSLSessionInfo* SessionInfo = nullptr;
  // Server role only (never used by the client).
  bool RequireClientCertificate = false;
  int32_t ServerRoleFlags = 0;
  void* ServerRoleContext = nullptr;
  bool ServerRoleSwitch = false;
  int32_t TicketLifetime = 600;  // seconds
  int32_t TicketCount = 0;
  TScKExNamedGroupTypes NamedGroups = 0x7ff00f01u;
  // Server role: session tickets (ScSessionTickets.h). Each event, when set, takes the
  // place of the process-wide ticket keys or of the built-in sealing.
  // The key that seals new tickets.
  std::function<void(TScSessionTicketKey& Key)> OnGetTicketKey;
  // The key of a received ticket by its 16-byte name; false when there is none.
  std::function<bool(std::span<const uint8_t> KeyName, TScSessionTicketKey& Key)> OnFindTicketKey;
  // Seals the state into a ticket.
  std::function<void(const TScTicketContent& Content, std::vector<uint8_t>& Ticket)> OnEncryptTicket;
  // Opens a ticket; false refuses it (the handshake then runs in full).
  std::function<bool(std::span<const uint8_t> Ticket, TScTicketContent& Content)> OnDecryptTicket;
  std::function<void()> OnServerRoleEvent5;
};

// ---------------------------------------------------------------------------
// Extension kinds and GREASE

enum TTLSExtensionKind : uint8_t {
  ekUnknown,
  ekServerName,
  ekMaxFragmentLength,
  ekRecordSizeLimit,
  ekExtendedMasterSecret,
  ekSessionTicket,
  ekSignatureAlgorithms,
  ekCertificateStatusRequest,
  ekSignedCertificateTimestamp,
  ekApplicationLayerProtocolNegotiation,
  ekChannelId,
  ekSupportedGroups,
  ekEllipticCurvePointFormats,
  ekRenegotiationIndication,
  ekClientHelloPadding,
  ekSupportedVersions,
  ekPskKeyExchangeModes,
  ekPreSharedKey,
  ekEarlyData,
  ekCookie,
  ekSignatureAlgorithmsCert,
  ekKeyShare,
  ekPostHandshakeAuth,
  ekGrease,
};
constexpr int TLSExtensionKindCount = 24;

// The wire code of a kind (ekUnknown 0xFFFF, ekGrease the placeholder 0x7A7A).
uint16_t TLSExtensionKindCode(TTLSExtensionKind Kind);
// The class name of a kind ("TTLSServerNameExtension").
const char* TLSExtensionKindClassName(TTLSExtensionKind Kind);

// GREASE table: index 0 is 0 (none), 1..16 are 0x0A0A, 0x1A1A, ... 0xFAFA.
uint16_t GreaseValue(int32_t Index);
bool IsGreaseValue(uint16_t Code);
// A fresh GREASE index 1..16 from the TLS random source.
int32_t NewGreaseIndex();

// ---------------------------------------------------------------------------
// Extension base

class TTLSHelloExtension {
 public:
  TTLSHelloExtension() = default;
  virtual ~TTLSHelloExtension() = default;
  TTLSHelloExtension(const TTLSHelloExtension&) = delete;
  TTLSHelloExtension& operator=(const TTLSHelloExtension&) = delete;

  // Copies this extension's state to Dest of the same class (else EScError seAssignError).
  virtual void AssignTo(TTLSHelloExtension& Dest) const;
  // The 16-bit wire type code.
  virtual uint16_t GetType() const { return TLSExtensionKindCode(GetKind()); }
  virtual TTLSExtensionKind GetKind() const = 0;
  const char* ClassName() const { return TLSExtensionKindClassName(GetKind()); }
  // Appends extension_data (without type and length).
  virtual void WriteData(THandshakeMessage& Msg) = 0;
  // Parses extension_data; Msg's readable end is the end of this extension's data.
  virtual void ReadData(THandshakeMessage& Msg) = 0;
  // The virtual constructor: a new default object of the same class.
  virtual std::unique_ptr<TTLSHelloExtension> CreateNew() const = 0;
  // CreateNew + AssignTo.
  std::unique_ptr<TTLSHelloExtension> Clone() const;

  // Set by the list before each write and parse: written or read by the server side.
  bool IsServer = false;

 protected:
  // Raises seAssignError unless Dest is of this object's exact class.
  void CheckSameClass(const TTLSHelloExtension& Dest) const;
};

// ---------------------------------------------------------------------------
// The extension list

class TTLSHelloExtensions {
 public:
  TTLSHelloExtensions() = default;
  TTLSHelloExtensions(const TTLSHelloExtensions&) = delete;
  TTLSHelloExtensions& operator=(const TTLSHelloExtensions&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Out of range: EScError "List index out of bounds (%d)".
  TTLSHelloExtension* GetExtension(int32_t Index) const;
  // Duplicate check, then appends and returns the new index. A second GREASE extension
  // is refused (-1, the extension is freed); another kind twice, or one unknown code twice,
  // raises seExtensionClassDuplicated.
  int32_t Add(std::unique_ptr<TTLSHelloExtension> Extension);
  // The first item of exactly class T, else null.
  template <class T>
  T* Find() const {
    for (const auto& e : FItems) {
      const TTLSHelloExtension& item = *e;
      if (typeid(item) == typeid(T)) return static_cast<T*>(e.get());
    }
    return nullptr;
  }
  template <class T>
  T* FindOrAdd() {
    if (T* found = Find<T>()) return found;
    auto created = std::make_unique<T>();
    T* raw = created.get();
    Add(std::move(created));
    return raw;
  }
  // Deletes the first item of exactly class T, if any.
  template <class T>
  void Remove() {
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
      const TTLSHelloExtension& item = **it;
      if (typeid(item) == typeid(T)) {
        FItems.erase(it);
        return;
      }
    }
  }
  // The first item of a kind, else null.
  TTLSHelloExtension* FindKind(TTLSExtensionKind Kind) const;
  void Clear() { FItems.clear(); }
  // Clears, then adds a copy of every item of Source (a GREASE copy draws its own value).
  void Assign(const TTLSHelloExtensions& Source);

  // The kind whose class handles a wire code: the kind table, then GREASE, else ekUnknown.
  static TTLSExtensionKind GetExtensionClass(uint16_t Code);
  // A new default extension of a kind.
  static std::unique_ptr<TTLSHelloExtension> CreateExtension(TTLSExtensionKind Kind);

  // Writes the whole extensions block (nothing at all for an empty list). Msg.Kind tells
  // a TLS 1.3 ServerHello or EncryptedExtensions apart. The client side pads the
  // ClientHello to 512 bytes unless a pre_shared_key was written.
  void WriteExtensions(THandshakeMessage& Msg, bool IsServer, TScSSLProtocol Protocol);
  // Parses an extensions block (nothing when the message has no byte left) and adds what
  // it finds.
  void ReadExtensions(THandshakeMessage& Msg, bool IsServer);

 private:
  std::vector<std::unique_ptr<TTLSHelloExtension>> FItems;
};

// ---------------------------------------------------------------------------
// The extension classes

template <TTLSExtensionKind K, class Self>
class TTLSExtensionOf : public TTLSHelloExtension {
 public:
  static constexpr TTLSExtensionKind Kind = K;
  TTLSExtensionKind GetKind() const override { return K; }
  std::unique_ptr<TTLSHelloExtension> CreateNew() const override { return std::make_unique<Self>(); }
};

class TTLSUnknownExtension : public TTLSExtensionOf<ekUnknown, TTLSUnknownExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  uint16_t GetType() const override { return ExtType; }
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  uint16_t ExtType = 0xFFFF;
  std::vector<uint8_t> Data;
};

class TTLSServerNameExtension : public TTLSExtensionOf<ekServerName, TTLSServerNameExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  std::vector<std::string> ServerNames;
};

class TTLSMaxFragmentLengthExtension
    : public TTLSExtensionOf<ekMaxFragmentLength, TTLSMaxFragmentLengthExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  // 512, 1024, 2048 or 4096 for codes 0..3, else 16384.
  int32_t GetFragmentLength() const;
  uint8_t Code = 0;  // 0..3 for 2^9..2^12
};

class TTLSRecordSizeLimitExtension : public TTLSExtensionOf<ekRecordSizeLimit, TTLSRecordSizeLimitExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  // 64..16385, else seWrongExtensionData.
  void SetLimit(int32_t Value);
  uint16_t Limit = 16384;
};

class TTLSExtendedMasterSecretExtension
    : public TTLSExtensionOf<ekExtendedMasterSecret, TTLSExtendedMasterSecretExtension> {
 public:
  void WriteData(THandshakeMessage&) override {}
  void ReadData(THandshakeMessage& Msg) override;
};

class TTLSSessionTicketExtension : public TTLSExtensionOf<ekSessionTicket, TTLSSessionTicketExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  std::vector<uint8_t> Ticket;
};

// The default list of signature_algorithms (15 schemes, in the order offered).
const std::vector<TScSSLSignatureScheme>& DefaultSignatureSchemes();

class TTLSSignatureAlgorithmsExtension
    : public TTLSExtensionOf<ekSignatureAlgorithms, TTLSSignatureAlgorithmsExtension> {
 public:
  static constexpr int32_t Capacity = 15;
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  // Out of range: EScError "List index out of bounds (%d)".
  TScSSLSignatureScheme GetScheme(int32_t Index) const;
  // Replaces the list (at most Capacity kept).
  void SetSchemes(const std::vector<TScSSLSignatureScheme>& Value);
  void SetDefaultSchemes() { SetSchemes(DefaultSignatureSchemes()); }
  std::vector<TScSSLSignatureScheme> Schemes;  // Count = Schemes.size()
  int32_t Count() const { return static_cast<int32_t>(Schemes.size()); }
};

class TTLSSignatureAlgorithmsCertExtension : public TTLSSignatureAlgorithmsExtension {
 public:
  static constexpr TTLSExtensionKind Kind = ekSignatureAlgorithmsCert;
  TTLSExtensionKind GetKind() const override { return ekSignatureAlgorithmsCert; }
  std::unique_ptr<TTLSHelloExtension> CreateNew() const override {
    return std::make_unique<TTLSSignatureAlgorithmsCertExtension>();
  }
};

class TTLSCertificateStatusRequestExtension
    : public TTLSExtensionOf<ekCertificateStatusRequest, TTLSCertificateStatusRequestExtension> {
 public:
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
};

class TTLSSignedCertificateTimestampExtension
    : public TTLSExtensionOf<ekSignedCertificateTimestamp, TTLSSignedCertificateTimestampExtension> {
 public:
  void WriteData(THandshakeMessage&) override {}
  void ReadData(THandshakeMessage& Msg) override;
};

class TTLSApplicationLayerProtocolNegotiationExtension
    : public TTLSExtensionOf<ekApplicationLayerProtocolNegotiation,
                             TTLSApplicationLayerProtocolNegotiationExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  std::vector<std::string> Protocols;
};

class TTLSChannelIdExtension : public TTLSExtensionOf<ekChannelId, TTLSChannelIdExtension> {
 public:
  void WriteData(THandshakeMessage&) override {}
  void ReadData(THandshakeMessage& Msg) override;
};

class TTLSSupportedGroupsExtension : public TTLSExtensionOf<ekSupportedGroups, TTLSSupportedGroupsExtension> {
 public:
  static constexpr int32_t Capacity = 31;
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  // A group already present raises seDuplicateKExNamedGroup.
  void AddGroup(TScKExNamedGroupType Group);
  void AddCurve(TScECName Curve) { AddGroup(static_cast<TScKExNamedGroupType>(static_cast<uint8_t>(Curve))); }
  // n = 0..4: ffdhe2048..ffdhe8192 (else seInvalidInputArgs).
  void AddFFDHEGroup(int32_t n);
  // Empties the list and resets GreaseIndex.
  void Clear();
  TScKExNamedGroupType GetGroup(int32_t Index) const;
  bool HasGroup(TScKExNamedGroupType Group) const;
  int32_t Count() const { return static_cast<int32_t>(Groups.size()); }
  std::vector<TScKExNamedGroupType> Groups;
  int32_t GreaseIndex = 0;
};

class TTLSEllipticCurvePointFormatsExtension
    : public TTLSExtensionOf<ekEllipticCurvePointFormats, TTLSEllipticCurvePointFormatsExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  // Bit 0 uncompressed, bit 1 ansiX962_compressed_prime, bit 2 ansiX962_compressed_char2.
  uint8_t Formats = 1;
};

class TTLSRenegotiationIndicationExtension
    : public TTLSExtensionOf<ekRenegotiationIndication, TTLSRenegotiationIndicationExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  void SetRenegotiating(bool Value) { Renegotiating = Value; }
  // A copy of this side's last Finished verify data; clears the received one of that side.
  void SetClientVerifyData(std::span<const uint8_t> Data);
  void SetServerVerifyData(std::span<const uint8_t> Data);
  // RFC 5746 check of the peer's renegotiation_info (Received's data is copied in first).
  void Check(const TTLSRenegotiationIndicationExtension& Received);

  bool Renegotiating = false;
  std::vector<uint8_t> ClientVerifyData;
  std::vector<uint8_t> ServerVerifyData;
  std::vector<uint8_t> ReceivedClientVerifyData;
  std::vector<uint8_t> ReceivedServerVerifyData;
  bool SecureRenegotiation = false;
};

class TTLSClientHelloPaddingExtension
    : public TTLSExtensionOf<ekClientHelloPadding, TTLSClientHelloPaddingExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  int32_t Length = 0;
};

class TTLSSupportedVersionsExtension
    : public TTLSExtensionOf<ekSupportedVersions, TTLSSupportedVersionsExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  TScSSLProtocol SelectedVersion = spSsl3;
  TScSSLProtocols Versions = 0;
};

class TTLSPskKeyExchangeModesExtension
    : public TTLSExtensionOf<ekPskKeyExchangeModes, TTLSPskKeyExchangeModesExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  uint8_t Modes = 3;  // bit 0 psk_ke, bit 1 psk_dhe_ke
};

class TTLSPreSharedKeyExtension : public TTLSExtensionOf<ekPreSharedKey, TTLSPreSharedKeyExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  // Appends a copy of the ticket (of the ticket's own class).
  void AddIdentity(const TScNewSessionTicket& Ticket);
  TScNewSessionTicket& GetIdentity(int32_t Index) const;
  int32_t GetIdentityCount() const { return static_cast<int32_t>(Identities.size()); }

  std::vector<std::unique_ptr<TScNewSessionTicket>> Identities;
  uint16_t SelectedIdentity = 0;
  TScHashType HashType = htSHA2_256;
  // The clock of the ticket age (Unix seconds); unset: the current time.
  std::function<uint32_t()> Now;
};

class TTLSEarlyDataExtension : public TTLSExtensionOf<ekEarlyData, TTLSEarlyDataExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  uint32_t MaxEarlyDataSize = 0;
};

class TTLSCookieExtension : public TTLSExtensionOf<ekCookie, TTLSCookieExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  std::vector<uint8_t> Cookie;
};

// One key-share entry: the group and its key material.
struct TTLSKeyShareEntry {
  TScKExNamedGroupType Group = kex_x25519;
  std::unique_ptr<TScKey> Key;      // own public key (elliptic-curve groups)
  std::unique_ptr<TScECDHAgreement> Agreement;  // own key pair, until the handshake takes it
  std::unique_ptr<TScKey> PeerKey;  // the peer's public key (elliptic-curve groups)
  std::unique_ptr<TBigInteger> PrivateValue;  // ffdhe: own exponent
  std::unique_ptr<TBigInteger> PublicValue;   // ffdhe: own public value, or the peer's once read
  TTLSKeyShareEntry();
  ~TTLSKeyShareEntry();
  TTLSKeyShareEntry(TTLSKeyShareEntry&&) noexcept;
  TTLSKeyShareEntry& operator=(TTLSKeyShareEntry&&) noexcept;
};

class TTLSKeyShareExtension : public TTLSExtensionOf<ekKeyShare, TTLSKeyShareExtension> {
 public:
  void AssignTo(TTLSHelloExtension& Dest) const override;
  void WriteData(THandshakeMessage& Msg) override;
  void ReadData(THandshakeMessage& Msg) override;
  // An elliptic-curve group with its key pair generated at once; duplicate: seDuplicateKExNamedGroup.
  void AddECShare(TScKExNamedGroupType Group);
  // Any group; an ffdhe group draws its exponent and computes its public value at once.
  void AddShare(TScKExNamedGroupType Group);
  void ClearShares();
  int32_t Count() const { return static_cast<int32_t>(Entries.size()); }
  // Accessors; out of range: EScError "List index out of bounds (%d)". Null when absent.
  TScKExNamedGroupType GetGroup(int32_t Index) const;
  TScKey* GetKey(int32_t Index) const;
  TScKey* GetPeerKey(int32_t Index) const;
  const TBigInteger* GetPrivateValue(int32_t Index) const;
  const TBigInteger* GetPublicValue(int32_t Index) const;
  // The key_exchange bytes of an entry (generating what is missing).
  std::vector<uint8_t> KeyExchange(int32_t Index);
  // The key pair of an elliptic-curve entry, for the handshake that sends it: the one Key
  // holds the public half of, handed over once; an entry whose pair was handed over gets
  // a new one first (a pair serves one handshake). Null for an ffdhe entry.
  std::unique_ptr<TScECDHAgreement> TakeAgreement(int32_t Index);

  std::vector<TTLSKeyShareEntry> Entries;
  bool GroupOnly = false;
  int32_t GreaseIndex = 0;

 private:
  void Generate(TTLSKeyShareEntry& Entry);
};

class TTLSPostHandshakeAuthExtension
    : public TTLSExtensionOf<ekPostHandshakeAuth, TTLSPostHandshakeAuthExtension> {
 public:
  void WriteData(THandshakeMessage&) override {}
  void ReadData(THandshakeMessage& Msg) override;
};

class TTLSGreaseExtension : public TTLSExtensionOf<ekGrease, TTLSGreaseExtension> {
 public:
  // Draws the GREASE value.
  TTLSGreaseExtension();
  // Copies nothing: the copy keeps its own value.
  void AssignTo(TTLSHelloExtension& Dest) const override;
  uint16_t GetType() const override { return ExtType; }
  void WriteData(THandshakeMessage&) override {}
  void ReadData(THandshakeMessage& Msg) override;
  uint16_t ExtType;
};

// ---------------------------------------------------------------------------
// Session ticket with its own extensions

class TScNewSessionTicketExt : public TScNewSessionTicket {
 public:
  TScNewSessionTicketExt();
  ~TScNewSessionTicketExt() override;
  TScNewSessionTicketExt(const TScNewSessionTicketExt& Other);
  TScNewSessionTicketExt& operator=(const TScNewSessionTicketExt& Other);
  std::unique_ptr<TScNewSessionTicket> Clone() const override { return std::make_unique<TScNewSessionTicketExt>(*this); }

  std::unique_ptr<TTLSHelloExtensions> Extensions;
};

// ---------------------------------------------------------------------------
// The client's ClientHello extensions and its checks on the server's

// The server name as sent in server_name: trailing dot removed; empty for an address
// literal (ParseIPAddress of Tls/ScHostNames.h, a zone allowed), which gets no
// server_name (RFC 6066 section 3).
std::string TLSServerNameFor(std::string_view HostName);

// The steps the client takes on its ClientHello extension list (its own list, kept
// across handshakes).
class TTLSClientHelloExtensionsBuilder {
 public:
  // The security switches of the client: on adds the extension if absent, off removes it.
  // SignatureAlgorithms is added with the default scheme list.
  static void SetUseExtendedMasterSecret(TTLSHelloExtensions& List, bool Value);
  static void SetUseSecureRenegotiation(TTLSHelloExtensions& List, bool Value);
  static void SetUseSignatureAlgorithms(TTLSHelloExtensions& List, bool Value);
  // A new client's list: extended_master_secret, renegotiation_info, signature_algorithms.
  static void InitClientDefaults(TTLSHelloExtensions& List);
  // server_name holds exactly the one name (replacing an earlier one); none for an IP
  // literal or an empty host.
  static void SetServerName(TTLSHelloExtensions& List, std::string_view HostName);
  // Empties supported groups and key shares (a new connection generates its own keys) and
  // drops a cookie and the renegotiation state of the last connection.
  static void ResetForConnection(TTLSHelloExtensions& List);
  // Before each ClientHello: ec_point_formats, supported_groups (fresh GREASE index),
  // GREASE, the default groups, key_share; supported_versions (TLS 1.3 alone when a TLS 1.3
  // session is resumed).
  static void Prepare(TTLSHelloExtensions& List, const std::vector<TScSSLCipherAlgorithm>& Suites,
                      TScSSLProtocols Protocols, bool ResumingTls13 = false);
  // psk_key_exchange_modes and pre_shared_key (HashType TicketHash, a copy of Ticket as its
  // one identity) when Ticket, the first ticket of a TLS 1.3 session to resume, is younger
  // than its lifetime and than MaxTicketLifetime at Now (0: the current Unix time); both are
  // removed otherwise (no ticket, an old one).
  static void AddPskExtensions(TTLSHelloExtensions& List, const TScNewSessionTicket* Ticket, TScHashType TicketHash,
                               uint32_t Now = 0);
  // After a HelloRetryRequest naming Group: key_share = one share for it (no GREASE share);
  // supported_groups stays as it was (RFC 8446 4.1.2); a cookie from the HelloRetryRequest
  // is copied in (seCookiesInInitialClientHello when one is there already).
  static void ApplyHelloRetryRequest(TTLSHelloExtensions& List, TScKExNamedGroupType Group,
                                     const TTLSCookieExtension* Cookie = nullptr);
  // The whole extensions block as the ClientHello carries it (for a ClientHello whose
  // body before the extensions is PrefixLength bytes, so padding comes out right).
  static std::vector<uint8_t> BuildBlock(TTLSHelloExtensions& List, int32_t PrefixLength);
};

// What the client takes from the server's extensions.
struct TTLSServerExtensionsResult {
  bool Tls13 = false;                 // supported_versions selected TLS 1.3
  bool ExtendedMasterSecret = false;  // extended_master_secret present
  int32_t FragmentLimit = 0;          // max_fragment_length: 0 none, else the fragment size both ways
  int32_t RecordSizeLimit = 0;        // the server's record_size_limit: 0 none, else its value
  bool HelloRetryCookie = false;      // a cookie was copied into the client's list
};

// TLS alert descriptions the checks ask to send before they raise.
constexpr uint8_t TLSAlertIllegalParameter = 47;

class TTLSServerExtensionsChecker {
 public:
  using TAlertFunc = std::function<void(uint8_t Description)>;
  // The checks after the (Hello Retry Request or) ServerHello extensions were read into
  // Received. LegacyVersion: the ServerHello's version field. ResumedEMS: 0 no resumption,
  // 1 the resumed session used extended master secret, 2 it did not.
  static TTLSServerExtensionsResult CheckServerHello(TTLSHelloExtensions& Sent, const TTLSHelloExtensions& Received,
                                                     TScSSLProtocol LegacyVersion, bool HelloRetryRequest,
                                                     int32_t ResumedEMS = 0, const TAlertFunc& SendAlert = {});
  // TLS 1.3: the extensions of EncryptedExtensions alone. A known kind that RFC 8446 4.2
  // does not allow there raises seWrongExtensionData (illegal_parameter); unknown and
  // unoffered kinds raise as in the ServerHello.
  static TTLSServerExtensionsResult CheckEncryptedExtensions(const TTLSHelloExtensions& Sent,
                                                             const TTLSHelloExtensions& Received,
                                                             const TAlertFunc& SendAlert = {});
};

}  // namespace lorimand
