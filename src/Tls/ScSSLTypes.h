#pragma once
// The vocabulary shared by the TLS client: protocol versions, cipher algorithms,
// signature schemes and named groups; version, compression and record-kind helpers;
// the offered suite list; session information and tickets.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lorimand {

enum TScSSLProtocol : uint8_t { spSsl3 = 0, spTls1 = 1, spTls11 = 2, spTls12 = 3, spTls13 = 4 };

// Set of protocols: bit n is ordinal n.
using TScSSLProtocols = uint8_t;
constexpr TScSSLProtocols ProtocolBit(TScSSLProtocol p) { return static_cast<TScSSLProtocols>(1u << p); }
constexpr bool HasProtocol(TScSSLProtocols set, TScSSLProtocol p) { return (set & ProtocolBit(p)) != 0; }

enum TScSSLCipherAlgorithm : uint8_t {
  caNone,
  caAnon_RC4_128_MD5,
  caAnon_3DES_168_CBC_SHA,
  caAnon_AES_128_CBC_SHA,
  caAnon_AES_256_CBC_SHA,
  caAnon_AES_128_CBC_SHA256,
  caAnon_AES_256_CBC_SHA256,
  caRSA_RC4_128_MD5,
  caRSA_RC4_128_SHA,
  caRSA_DES_56_CBC_SHA,
  caRSA_3DES_168_CBC_SHA,
  caRSA_AES_128_CBC_SHA,
  caRSA_AES_256_CBC_SHA,
  caRSA_AES_128_CBC_SHA256,
  caRSA_AES_256_CBC_SHA256,
  caRSA_AES_128_GCM_SHA256,
  caRSA_AES_256_GCM_SHA384,
  caDHE_RSA_DES_56_CBC_SHA,
  caDHE_RSA_3DES_168_CBC_SHA,
  caDHE_RSA_AES_128_CBC_SHA,
  caDHE_RSA_AES_256_CBC_SHA,
  caDHE_RSA_AES_128_CBC_SHA256,
  caDHE_RSA_AES_256_CBC_SHA256,
  caDHE_RSA_AES_128_GCM_SHA256,
  caDHE_RSA_AES_256_GCM_SHA384,
  caDHE_RSA_CHACHA20_POLY1305_SHA256,
  caECDHE_RSA_RC4_128_SHA,
  caECDHE_RSA_3DES_168_CBC_SHA,
  caECDHE_RSA_AES_128_CBC_SHA,
  caECDHE_RSA_AES_256_CBC_SHA,
  caECDHE_RSA_AES_128_CBC_SHA256,
  caECDHE_RSA_AES_256_CBC_SHA384,
  caECDHE_RSA_AES_128_GCM_SHA256,
  caECDHE_RSA_AES_256_GCM_SHA384,
  caECDHE_RSA_CHACHA20_POLY1305_SHA256,
  caECDHE_ECDSA_RC4_128_SHA,
  caECDHE_ECDSA_3DES_168_CBC_SHA,
  caECDHE_ECDSA_AES_128_CBC_SHA,
  caECDHE_ECDSA_AES_256_CBC_SHA,
  caECDHE_ECDSA_AES_128_CBC_SHA256,
  caECDHE_ECDSA_AES_256_CBC_SHA384,
  caECDHE_ECDSA_AES_128_GCM_SHA256,
  caECDHE_ECDSA_AES_256_GCM_SHA384,
  caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
  caAES_128_GCM_SHA256,
  caAES_256_GCM_SHA384,
  caCHACHA20_POLY1305_SHA256,
};
constexpr int ScSSLCipherAlgorithmCount = 47;

enum TScSSLSignatureScheme : uint8_t {
  ssRSA_PKCS1_SHA256,
  ssRSA_PKCS1_SHA384,
  ssRSA_PKCS1_SHA512,
  ssECDSA_SECP256r1_SHA256,
  ssECDSA_SECP384r1_SHA384,
  ssECDSA_SECP521r1_SHA512,
  ssRSA_PSS_RSAE_SHA256,
  ssRSA_PSS_RSAE_SHA384,
  ssRSA_PSS_RSAE_SHA512,
  ssRSA_PSS_PSS_SHA256,
  ssRSA_PSS_PSS_SHA384,
  ssRSA_PSS_PSS_SHA512,
  ssEd25519,
  ssRSA_PKCS1_SHA1,
  ssECDSA_SHA1,
};
constexpr int ScSSLSignatureSchemeCount = 15;

enum TScKExNamedGroupType : uint8_t {
  kex_x25519,
  kex_secp160r1,
  kex_secp160r2,
  kex_secp160k1,
  kex_secp192r1,
  kex_secp192k1,
  kex_secp224r1,
  kex_secp224k1,
  kex_secp256r1,
  kex_secp256k1,
  kex_secp384r1,
  kex_secp521r1,
  kex_sect163r1,
  kex_sect163r2,
  kex_sect163k1,
  kex_sect193r1,
  kex_sect193r2,
  kex_sect233r1,
  kex_sect233k1,
  kex_sect239k1,
  kex_sect283r1,
  kex_sect283k1,
  kex_sect409r1,
  kex_sect409k1,
  kex_sect571r1,
  kex_sect571k1,
  kex_ffDHE2048,
  kex_ffDHE3072,
  kex_ffDHE4096,
  kex_ffDHE6144,
  kex_ffDHE8192,
};
constexpr int ScKExNamedGroupTypeCount = 31;

enum TScCompression : uint8_t { csNone = 0, csAllowed = 1, csRequired = 2 };

// A record-compression hook (DEFLATE, RFC 3749): one object serves one direction of one
// connection and keeps its state from record to record. Process answers the compressed
// (or, for a decompressor, the inflated) form of one record's content; it raises on
// data it cannot process.
class IScRecordCompression {
 public:
  virtual ~IScRecordCompression() = default;
  virtual std::vector<uint8_t> Process(std::span<const uint8_t> Data) = 0;
};
using TScRecordCompressionFactory = std::function<std::unique_ptr<IScRecordCompression>()>;

class TScSSLVersionHelper {
 public:
  // The highest enabled protocol not above the peer's; false when none is enabled.
  static bool ChooseProtocol(TScSSLProtocols Enabled, TScSSLProtocol Peer, TScSSLProtocol& Chosen);
  // The same; raises seNotAgreeOnProtocol when there is none.
  static TScSSLProtocol CheckedChooseProtocol(TScSSLProtocols Enabled, TScSSLProtocol Peer);
  static TScSSLProtocol VersionToProtocol(uint8_t Major, uint8_t Minor);
  static void ProtocolToVersion(TScSSLProtocol Protocol, uint8_t& Major, uint8_t& Minor);
  static TScSSLProtocol LowestProtocol(TScSSLProtocols Set);
  static TScSSLProtocol HighestProtocol(TScSSLProtocols Set);
};

class TScCompressionHelper {
 public:
  // 0 -> csNone, 1 -> csRequired; anything else raises seInvalidCompressionAlgorithm.
  static TScCompression MethodToCompression(uint8_t Method);
  // The compression-methods list of a ClientHello for a policy.
  static void CompressionMethods(TScCompression Policy, std::vector<uint8_t>& Methods);
};

class TScLayersHelper {
 public:
  // Record content type -> kind 0..4, 5 for unknown.
  static uint8_t ContentTypeToKind(uint8_t ContentType);
  // Handshake type code -> message kind 0..18, 19 for unknown.
  static uint8_t HandshakeTypeToKind(uint8_t Code);
  // Message kind -> handshake type code (kind 19 and above give 255).
  static uint8_t KindToHandshakeType(uint8_t Kind);
};

struct TScSSLCipherSuiteItem {
  TScSSLCipherAlgorithm CipherAlgorithm = caNone;
  std::string GetDisplayName() const;
  // Stores the algorithm whose name this is (raises seInvalidCipherAlgorithm for an unknown one).
  void SetDisplayName(const std::string& Name);
};

// Ordered, as offered; duplicates are kept.
class TScSSLCipherSuites {
 public:
  std::vector<TScSSLCipherSuiteItem> Items;
  void Add(TScSSLCipherAlgorithm Algorithm) { Items.push_back({Algorithm}); }
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  static std::vector<TScSSLCipherAlgorithm> GetCipherSuites(const TScSSLCipherSuites& Suites);
};

class TScCertificate;

// The longest a session ticket lives: servers name no longer lifetime, clients keep
// none longer (RFC 8446 4.6.1), in seconds.
constexpr uint32_t MaxTicketLifetime = 604800;
// Tickets one session keeps: a TLS 1.3 server may send any number (RFC 8446 4.6.1); the
// first are kept, resumption offers the first of them.
constexpr int32_t MaxSessionTickets = 8;

class TScNewSessionTicket {
 public:
  virtual ~TScNewSessionTicket();
  TScNewSessionTicket() = default;
  TScNewSessionTicket(const TScNewSessionTicket&) = default;
  TScNewSessionTicket& operator=(const TScNewSessionTicket&) = default;
  // A new object of this ticket's own class holding a copy of it.
  virtual std::unique_ptr<TScNewSessionTicket> Clone() const { return std::make_unique<TScNewSessionTicket>(*this); }

  uint32_t ReceiveTime = 0;  // Unix time in seconds
  uint32_t Lifetime = 0;
  uint64_t AgeAdd = 0;
  std::vector<uint8_t> Nonce;
  std::vector<uint8_t> Ticket;
  std::vector<uint8_t> Binder;
};

class TScNewSessionTicketList {
 public:
  TScNewSessionTicketList() = default;
  TScNewSessionTicketList(const TScNewSessionTicketList& Other) { Assign(Other); }
  TScNewSessionTicketList& operator=(const TScNewSessionTicketList& Other) {
    if (this != &Other) Assign(Other);
    return *this;
  }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TScNewSessionTicket& Tickets(int32_t Index) const;
  void Add(std::unique_ptr<TScNewSessionTicket> Ticket) { FItems.push_back(std::move(Ticket)); }
  void Clear() { FItems.clear(); }
  void Assign(const TScNewSessionTicketList& Other);

 private:
  std::vector<std::unique_ptr<TScNewSessionTicket>> FItems;
};

class TScSSLSessionInfo {
 public:
  TScSSLSessionInfo() = default;
  ~TScSSLSessionInfo();
  TScSSLSessionInfo(const TScSSLSessionInfo& Other) { AssignFrom(Other); }
  TScSSLSessionInfo& operator=(const TScSSLSessionInfo& Other) {
    if (this != &Other) AssignFrom(Other);
    return *this;
  }
  void AssignFrom(const TScSSLSessionInfo& Other);

  bool GetResumable() const { return FResumable; }
  // False wipes the master secret, clears the extended-master-secret flag and the tickets.
  void SetResumable(bool Value);

  TScSSLCipherAlgorithm CipherAlgorithm = caNone;
  TScCompression Compression = csNone;
  TScSSLProtocol Protocol = spSsl3;
  const TScCertificate* ServerCertificate = nullptr;  // not owned
  bool DisableInsertEmptyFragment = false;
  std::vector<uint8_t> SessionId;
  std::vector<uint8_t> MasterSecret;
  bool ExtendedMasterSecret = false;
  std::vector<uint8_t> SecondSecret;
  TScNewSessionTicketList Tickets;
  int64_t LastField = 0;

 private:
  bool FResumable = false;
};

class TBigInteger;

// The RFC 7919 group primes, Group 0..4 = ffdhe2048 .. ffdhe8192.
// Any other group raises the internal-error exception.
const TBigInteger& GetFFDHEPrime(int32_t Group);
// The generator of all five groups (2).
const TBigInteger& GetFFDHEGenerator();

}  // namespace lorimand
