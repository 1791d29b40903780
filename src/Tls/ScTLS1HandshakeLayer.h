#pragma once
// TLS 1.0 to 1.2 key derivation: P_hash, the two PRFs, master secret (plain and
// extended), the key block and the Finished verify data.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScHashAlgorithm.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLTypes.h"

namespace lorimand {

class THMAC;
class THandshakeMessage;
class TScKey;
class TScCertificate;

// Sends a TLS alert (the description code) before an error is raised; may be empty.
using TScAlertFunc = std::function<void(uint8_t Description)>;
constexpr uint8_t TLSAlertHandshakeFailure = 40;
constexpr uint8_t TLSAlertUnsupportedCertificate = 43;
constexpr uint8_t TLSAlertDecodeError = 50;
constexpr uint8_t TLSAlertDecryptError = 51;
constexpr uint8_t TLSAlertInsufficientSecurity = 71;
constexpr uint8_t TLSAlertMissingExtension = 109;

// The key kinds the signature rules tell apart (one set for the whole TLS library).
// An Ed25519 key (signs, RFC 8032).
bool IsEd25519Key(const TScKey& Key);
// An X25519 key (key agreement only, RFC 7748): it signs nothing.
bool IsX25519Key(const TScKey& Key);
// A certificate whose subject key is an RSASSA-PSS key (RFC 4055), which signs only with
// the rsa_pss_pss schemes.
bool IsPssCertificate(const TScCertificate& Certificate);

// Signatures with a TLS signature scheme (RFC 8446 section 4.2.3 codes, used by TLS 1.2
// and 1.3): the scheme's hash, padding and key kind.
class TScSignatureSchemes {
 public:
  // The key's algorithm is the scheme's; an Ed25519 key fits ed25519 only, and ed25519
  // needs an Ed25519 key.
  static bool KeyFits(const TScKey& Key, TScSSLSignatureScheme Scheme);
  // For a PSS scheme: the scheme's hash for content and MGF1, salt as long as the digest.
  static void SetPSSParameters(TScKey& Key, TScSSLSignatureScheme Scheme);
  // Signs Data (the whole content; hashed here with the scheme's hash).
  static std::vector<uint8_t> Sign(TScKey& Key, TScSSLSignatureScheme Scheme, std::span<const uint8_t> Data);
  // False for a key that does not fit or a signature that does not verify.
  static bool Verify(TScKey& Key, TScSSLSignatureScheme Scheme, std::span<const uint8_t> Data,
                     std::span<const uint8_t> Signature);

  // The one check of a signature that names its scheme: the TLS 1.2 ServerKeyExchange
  // (RFC 5246 7.4.3; Tls13 false) and the TLS 1.3 CertificateVerify of either role (RFC
  // 8446 4.4.3; Tls13 true). At Msg's position: the 2-byte scheme and the signature as a
  // 16-bit vector, which end the message; Content is what was signed. Each failure sends
  // its alert through SendAlert, then raises:
  // - an unknown scheme: decrypt_error, seInvalidSignatureSchemeAlgorithm;
  // - a short, empty or overlong signature, bytes after it: decode_error, seInvalidMessage;
  // - a scheme for another key kind (algorithm, Ed25519 or ECDSA, an RSASSA-PSS or an
  //   rsaEncryption key): decrypt_error and seHashVerificationNotCorrespond (TLS 1.2), or
  //   seCertificateNotCorrespondToRequiredSignatureAlgorithms (TLS 1.3);
  // - TLS 1.3 only: a SHA-1 scheme: insufficient_security, seInvalidHashAlgorithm; an RSA
  //   PKCS #1 v1.5 scheme (RFC 8446 4.2.3) or an ECDSA scheme of another curve than the
  //   key's: illegal_parameter, seInvalidSignatureSchemeAlgorithm;
  // - a signature that does not verify: decrypt_error, seHashVerificationNotCorrespond.
  // Returns the scheme.
  static TScSSLSignatureScheme VerifyMessage(THandshakeMessage& Msg, TScKey& Key, bool KeyIsPss,
                                             std::span<const uint8_t> Content, bool Tls13,
                                             const TScAlertFunc& SendAlert = {});
  // The one check of the signatures of SSL 3.0, TLS 1.0 and 1.1 (ServerKeyExchange and
  // CertificateVerify): a 16-bit vector at Msg's position that ends the message, over
  // Hash(Ecdsa): the MD5 and SHA-1 pair for an RSA key, SHA-1 alone for an ECDSA key (RFC
  // 4492 5.4). A short signature or bytes after it: decode_error, seInvalidMessage;
  // another key (DSA, RSASSA-PSS, Ed25519, X25519): handshake_failure,
  // seInvalidPublicKeyAlgorithm; a bad signature: decrypt_error, seHashVerificationNotCorrespond.
  static void VerifyLegacy(THandshakeMessage& Msg, TScKey& Key, bool KeyIsPss,
                           const std::function<std::vector<uint8_t>(bool Ecdsa)>& Hash,
                           const TScAlertFunc& SendAlert = {});
};

// P_hash of RFC 5246 section 5 as a stream that continues across GetBytes calls.
class TExpansionDeriveBytes {
 public:
  // A null hash class raises seInvalidInputArgs.
  TExpansionDeriveBytes(THashClass HashClass, std::span<const uint8_t> Secret, std::span<const uint8_t> Seed);
  ~TExpansionDeriveBytes();
  TExpansionDeriveBytes(const TExpansionDeriveBytes&) = delete;
  TExpansionDeriveBytes& operator=(const TExpansionDeriveBytes&) = delete;
  std::vector<uint8_t> GetBytes(int32_t Count);

 private:
  void NextBlock();
  std::unique_ptr<THMAC> FHMAC;
  std::vector<uint8_t> FSeed;
  std::vector<uint8_t> FBlock;
  int32_t FOffset = 0;
  std::vector<uint8_t> FA;
};

class TPseudoRandomDeriveBytes {
 public:
  virtual ~TPseudoRandomDeriveBytes() = default;
  virtual std::vector<uint8_t> GetBytes(int32_t Count) = 0;
  TScHashType HashType = htNone;
};

// TLS 1.0/1.1: P_MD5 over the first half of the secret XOR P_SHA-1 over the second half.
class TPseudoRandomDeriveBytes1 : public TPseudoRandomDeriveBytes {
 public:
  // An empty label raises seInvalidInputArgs.
  TPseudoRandomDeriveBytes1(std::span<const uint8_t> Secret, std::string_view Label, std::span<const uint8_t> Seed,
                            TScHashType HashType);
  std::vector<uint8_t> GetBytes(int32_t Count) override;

 private:
  std::unique_ptr<TExpansionDeriveBytes> FMD5;
  std::unique_ptr<TExpansionDeriveBytes> FSHA1;
};

// TLS 1.2: P_SHA384 when HashType is htSHA2_384, otherwise P_SHA256.
class TPseudoRandomDeriveBytes12 : public TPseudoRandomDeriveBytes {
 public:
  TPseudoRandomDeriveBytes12(std::span<const uint8_t> Secret, std::string_view Label, std::span<const uint8_t> Seed,
                             TScHashType HashType);
  std::vector<uint8_t> GetBytes(int32_t Count) override;

 private:
  std::unique_ptr<TExpansionDeriveBytes> FExpansion;
};

// The key-derivation side of the TLS 1.0 to 1.2 protocol objects; the handshake flow
// drives it. Protocol is spTls1, spTls11 or spTls12.
class TTlsCustomHandshakeProtocol {
 public:
  explicit TTlsCustomHandshakeProtocol(TScSSLProtocol Protocol, bool IsServer = false);
  ~TTlsCustomHandshakeProtocol();

  TScSSLProtocol GetProtocol() const { return FProtocol; }
  // A PRF object of the version's kind.
  std::unique_ptr<TPseudoRandomDeriveBytes> CreatePRF(std::span<const uint8_t> Secret, std::string_view Label,
                                                      std::span<const uint8_t> Seed, TScHashType HashType) const;
  // The handshake transcript hash of the version: MD5+SHA-1 below TLS 1.2; for TLS 1.2
  // SHA-384 when the suite's hash is SHA-384, else SHA-256.
  std::unique_ptr<THashAlgorithm> CreateHashAlgorithm(TScHashType SuiteHash) const;

  // MasterSecret := PRF(PreMaster, Label, Seed)[0..47]. Label "master secret" with
  // client_random + server_random, or "extended master secret" with the session hash.
  void PRF(std::span<const uint8_t> PreMaster, std::span<const uint8_t> Seed, std::string_view Label,
           TScHashType SuiteHash);
  // Seed of a plain master secret.
  static std::vector<uint8_t> MasterSecretSeed(std::span<const uint8_t> ClientRandom,
                                               std::span<const uint8_t> ServerRandom);

  // The key block of RFC 5246 section 6.3 split into ciphers, MACs and nonce bases.
  std::unique_ptr<TCipherSuite> CreateKeySet(TScSSLCipherAlgorithm Suite, std::span<const uint8_t> ClientRandom,
                                             std::span<const uint8_t> ServerRandom) const;
  // The raw key block bytes (for checks): MAC keys, write keys, IVs in RFC order.
  std::vector<uint8_t> KeyBlock(TScSSLCipherAlgorithm Suite, std::span<const uint8_t> ClientRandom,
                                std::span<const uint8_t> ServerRandom) const;

  // 12 bytes of PRF(MasterSecret, "client finished"/"server finished", TranscriptHash).
  std::vector<uint8_t> ComputeFinished(bool FromServer, std::span<const uint8_t> TranscriptHash,
                                       TScHashType SuiteHash) const;
  // Our own Finished body.
  std::vector<uint8_t> WriteFinished(std::span<const uint8_t> TranscriptHash, TScHashType SuiteHash) const {
    return ComputeFinished(FIsServer, TranscriptHash, SuiteHash);
  }
  // The peer's: a length other than 12 raises seInvalidMessage, a mismatch
  // seHashVerificationNotCorrespond.
  void VerifyFinished(std::span<const uint8_t> Body, std::span<const uint8_t> TranscriptHash,
                      TScHashType SuiteHash) const;

  // ---- TLS 1.2 signature handling

  // The 13 verification schemes with a 2-byte length (26).
  void WriteSignatureAlgorithms(THandshakeMessage& Msg) const;
  // The schemes of a CertificateRequest: an empty list leaves PeerSignatureSchemes as it
  // was; unknown codes are dropped.
  void ReadSignatureAlgorithms(THandshakeMessage& Msg);
  // TLS 1.2: the signature at Msg.Position of a ServerKeyExchange, checked with the
  // server's key (KeyIsPss: an RSASSA-PSS certificate key) over client_random +
  // server_random + Params (the parameters read before it) by
  // TScSignatureSchemes::VerifyMessage (RFC 5246 7.4.3). The client's handshake checks
  // every TLS 1.2 ServerKeyExchange here.
  void VerifyServerKeyExchangeSignature(THandshakeMessage& Msg, TScKey& ServerKey,
                                        std::span<const uint8_t> ClientRandom, std::span<const uint8_t> ServerRandom,
                                        std::span<const uint8_t> Params, const TScAlertFunc& SendAlert = {},
                                        bool KeyIsPss = false) const;
  // The client's CertificateVerify over the handshake messages so far: the first scheme of
  // PeerSignatureSchemes that fits the key (seCertificateNotCorrespondToCertificateRequest
  // with unsupported_certificate when none does; no key: seInvalidInputArgs). KeyIsPss: the
  // certificate's key is an RSASSA-PSS key.
  void WriteCertificateVerify(THandshakeMessage& Msg, TScKey* Key, std::span<const uint8_t> HandshakeMessages,
                              bool KeyIsPss = false, const TScAlertFunc& SendAlert = {}) const;
  // The scheme that CertificateVerify signs with for the key, none when no scheme of
  // PeerSignatureSchemes fits it.
  std::optional<TScSSLSignatureScheme> ClientSignatureScheme(const TScKey& Key, bool KeyIsPss) const;

  // ---- TLS 1.2 signatures of the server role

  // The scheme of the server's ServerKeyExchange signature. Without the client's
  // signature_algorithms list (ClientSchemes null): rsa_pkcs1_sha256 for an RSA key
  // (rsa_pss_pss_sha256 for an RSASSA-PSS key, KeyIsPss), ecdsa_secp256r1_sha256 for an
  // ECDSA key, ed25519 for an Ed25519 key. With the list: its first scheme that fits the
  // key and its certificate kind and does not hash with SHA-1 (RFC 5246 7.4.3: the
  // signature must use a scheme the client offered); none fits: handshake_failure and
  // seCertificateNotCorrespondToRequiredSignatureAlgorithms. A key that cannot sign (no
  // private part, another algorithm): unsupported_certificate and seCannotSignData.
  TScSSLSignatureScheme ChooseServerSignatureScheme(const TScKey& Key, bool KeyIsPss,
                                                    const std::vector<TScSSLSignatureScheme>* ClientSchemes,
                                                    const TScAlertFunc& SendAlert = {}) const;
  // Writes the scheme and the signature (2-byte length) over client_random +
  // server_random + Params; returns the scheme. No key: seServerCertificateNotSpecified.
  TScSSLSignatureScheme WriteServerKeyExchangeSignature(THandshakeMessage& Msg, TScKey* Key,
                                                        std::span<const uint8_t> ClientRandom,
                                                        std::span<const uint8_t> ServerRandom,
                                                        std::span<const uint8_t> Params, bool KeyIsPss,
                                                        const std::vector<TScSSLSignatureScheme>* ClientSchemes,
                                                        const TScAlertFunc& SendAlert = {}) const;
  // The client's CertificateVerify, checked over the handshake messages before it; returns
  // the scheme. No key: sePeerCertificateNotReceived. Unknown scheme: decrypt_error and
  // seInvalidSignatureSchemeAlgorithm; a scheme for another key algorithm or certificate
  // kind: decrypt_error and seCertificateNotCorrespondToRequiredSignatureAlgorithms; a
  // scheme outside the verification list (SHA-1): insufficient_security and the same
  // code; an empty or overlong signature: decode_error and seInvalidMessage; a bad
  // signature: decrypt_error and seHashVerificationNotCorrespond.
  TScSSLSignatureScheme ReadCertificateVerify(THandshakeMessage& Msg, TScKey* PeerKey,
                                              std::span<const uint8_t> HandshakeMessages, bool KeyIsPss = false,
                                              const TScAlertFunc& SendAlert = {}) const;

  std::vector<TScSSLSignatureScheme> PeerSignatureSchemes;
  std::vector<uint8_t> MasterSecret;

 private:
  TScSSLProtocol FProtocol;
  bool FIsServer;
};

// The protocol objects of each version, under their own names.
class TTls10HandshakeProtocol : public TTlsCustomHandshakeProtocol {
 public:
  explicit TTls10HandshakeProtocol(bool IsServer = false) : TTlsCustomHandshakeProtocol(spTls1, IsServer) {}
};
class TTls11HandshakeProtocol : public TTlsCustomHandshakeProtocol {
 public:
  explicit TTls11HandshakeProtocol(bool IsServer = false) : TTlsCustomHandshakeProtocol(spTls11, IsServer) {}
};
class TTls12HandshakeProtocol : public TTlsCustomHandshakeProtocol {
 public:
  explicit TTls12HandshakeProtocol(bool IsServer = false) : TTlsCustomHandshakeProtocol(spTls12, IsServer) {}
};

// Constant-time comparison of two byte ranges of equal length.
bool BytesEqualConstTime(std::span<const uint8_t> A, std::span<const uint8_t> B);

}  // namespace lorimand
