#pragma once
// The TLS 1.3 key schedule (RFC 8446 section 7) on HKDF (RFC 5869): secrets of every
// stage, traffic keys and IVs, the HelloRetryRequest transcript, Finished, the
// resumption PSK and its binder, and key updates.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScHashAlgorithm.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLTypes.h"
#include "Tls/ScTLS1HandshakeLayer.h"

namespace lorimand {

class THMAC;
class THandshakeMessage;
class TScKey;
class TScCertificate;

// HKDF-Expand (RFC 5869) as a stream: T(i) = HMAC(PRK, T(i-1) | Info | i).
class THMACDeriveKeyBytes {
 public:
  // A null hash class raises seInvalidInputArgs.
  THMACDeriveKeyBytes(THashClass HashClass, std::span<const uint8_t> PRK, std::span<const uint8_t> Info);
  ~THMACDeriveKeyBytes();
  THMACDeriveKeyBytes(const THMACDeriveKeyBytes&) = delete;
  THMACDeriveKeyBytes& operator=(const THMACDeriveKeyBytes&) = delete;
  // More than 255 blocks in all raises seInvalidInputArgs.
  std::vector<uint8_t> GetBytes(int32_t Count);

 private:
  std::unique_ptr<THMAC> FHMAC;
  std::vector<uint8_t> FInfo;  // info followed by the counter byte
  std::vector<uint8_t> FBlock;
  int32_t FOffset = 0;
  std::vector<uint8_t> FPrevious;
};

// One direction's traffic key and IV.
struct TTls13TrafficKeys {
  std::vector<uint8_t> Key;
  std::vector<uint8_t> IV;
};

class TTls13HandshakeProtocol {
 public:
  // Suite: one of the three TLS 1.3 suites (the hash is SHA-384 for AES-256-GCM, else SHA-256).
  explicit TTls13HandshakeProtocol(TScSSLCipherAlgorithm Suite, bool IsServer = false);
  ~TTls13HandshakeProtocol();
  TTls13HandshakeProtocol(const TTls13HandshakeProtocol&) = delete;
  TTls13HandshakeProtocol& operator=(const TTls13HandshakeProtocol&) = delete;

  TScHashType GetHashType() const { return FHashType; }
  int32_t HashLength() const { return FHashLength; }
  THashClass HashClass() const;
  std::unique_ptr<THashAlgorithm> CreateHashAlgorithm() const;
  std::vector<uint8_t> Hash(std::span<const uint8_t> Data) const;
  const std::vector<uint8_t>& GetEmptyHash();

  std::vector<uint8_t> HkdfExtract(std::span<const uint8_t> Salt, std::span<const uint8_t> IKM) const;
  std::vector<uint8_t> HkdfExpand(std::span<const uint8_t> PRK, std::span<const uint8_t> Info, int32_t Length) const;
  // A context over 255 bytes raises seInvalidInputArgs.
  static std::vector<uint8_t> HkdfLabel(std::string_view Label, std::span<const uint8_t> Context, int32_t Length);
  std::vector<uint8_t> HkdfExpandLabel(std::span<const uint8_t> Secret, std::string_view Label,
                                       std::span<const uint8_t> Context, int32_t Length) const;
  std::vector<uint8_t> DeriveSecret(std::span<const uint8_t> Secret, std::string_view Label,
                                    std::span<const uint8_t> TranscriptHash) const;

  // The synthetic message_hash message that replaces ClientHello1 after a HelloRetryRequest:
  // FE 00 00 <Hash.length> Hash(ClientHello1).
  std::vector<uint8_t> MessageHash(std::span<const uint8_t> ClientHello1Hash) const;

  // Early stage: PSK empty for a full handshake.
  void InitEarlySecret(std::span<const uint8_t> PSK);
  // Handshake stage: H = transcript hash ClientHello..ServerHello. An empty SharedSecret (a
  // resumption without (EC)DHE, psk_ke) stands for Hash.length zero bytes (RFC 8446 7.1).
  void SetSharedSecret(std::span<const uint8_t> SharedSecret, std::span<const uint8_t> TranscriptHash);
  // Application stage: H = transcript hash ClientHello..server Finished.
  void DeriveApplicationSecrets(std::span<const uint8_t> TranscriptHash);
  // Resumption stage: H = transcript hash ClientHello..client Finished.
  void DeriveResumptionSecret(std::span<const uint8_t> TranscriptHash);
  // application_traffic_secret_N+1 for one side; the current traffic secret follows.
  void UpdateClientTrafficSecret();
  void UpdateServerTrafficSecret();

  // Key and IV from a traffic secret with the suite's key and nonce lengths.
  TTls13TrafficKeys TrafficKeys(std::span<const uint8_t> TrafficSecret) const;
  // AEAD ciphers keyed from the current traffic secrets; the IVs are the nonce bases. Only
  // the directions asked for are made: Own (the write side), Peer (the read side).
  std::unique_ptr<TCipherSuite> CreateKeySet(bool Own = true, bool Peer = true) const;

  // Finished verify data: HMAC(finished_key(BaseKey), TranscriptHash).
  std::vector<uint8_t> FinishedData(std::span<const uint8_t> BaseKey, std::span<const uint8_t> TranscriptHash) const;
  // This side's Finished, keyed with its handshake traffic secret, which is released; once
  // that is gone (a post-handshake Finished) with its current traffic secret.
  std::vector<uint8_t> WriteFinished(std::span<const uint8_t> TranscriptHash);
  // Checks the peer's Finished, keyed as WriteFinished does for the other side (its
  // handshake traffic secret is released): wrong length seInvalidMessage, mismatch
  // seHashVerificationNotCorrespond.
  void VerifyFinished(std::span<const uint8_t> Body, std::span<const uint8_t> TranscriptHash);

  // The content signed in a CertificateVerify (RFC 8446 section 4.4.3).
  static std::vector<uint8_t> CertificateVerifyContent(bool FromServer, std::span<const uint8_t> TranscriptHash);

  // The peer's CertificateVerify (either role), checked over the transcript hash before
  // it by TScSignatureSchemes::VerifyMessage with the TLS 1.3 rules; no certificate
  // sePeerCertificateNotReceived. Returns the scheme. KeyIsPss: the key is an RSASSA-PSS
  // certificate key.
  TScSSLSignatureScheme ReadCertificateVerify(THandshakeMessage& Msg, const TScCertificate* Certificate,
                                              std::span<const uint8_t> TranscriptHash,
                                              const TScAlertFunc& SendAlert = {}) const;
  TScSSLSignatureScheme ReadCertificateVerify(THandshakeMessage& Msg, TScKey* PeerKey,
                                              std::span<const uint8_t> TranscriptHash,
                                              const TScAlertFunc& SendAlert = {}, bool KeyIsPss = false) const;
  // Signs this side's CertificateVerify with the first scheme of the peer's list
  // (PeerSchemes: the client's on a server, the CertificateRequest's on a client) that
  // the key can sign with in TLS 1.3 (RFC 8446 4.2.3, 4.4.3): no SHA-1, RSA with PSS of
  // the certificate's kind (rsa_pss_pss for an RSASSA-PSS key), ECDSA on the curve the
  // scheme names, Ed25519. None in the list (also an empty list):
  // seCertificateNotCorrespondToRequiredSignatureAlgorithms with handshake_failure.
  // Without a list the key's own scheme. No key: seInvalidInputArgs; a key with no TLS 1.3
  // scheme: seCannotSignData (unsupported_certificate).
  // Whether the key can sign a TLS 1.3 CertificateVerify with the scheme (RFC 8446 4.2.3,
  // 4.4.3): no SHA-1, RSA only with PSS and of the certificate's kind, an ECDSA scheme only
  // on the curve it names.
  static bool CanSignWith(const TScKey& Key, bool KeyIsPss, TScSSLSignatureScheme Scheme);
  // The first scheme of the peer's list the key can sign with, if any.
  static std::optional<TScSSLSignatureScheme> FirstSchemeFor(const TScKey& Key, bool KeyIsPss,
                                                             const std::vector<TScSSLSignatureScheme>& PeerSchemes);
  TScSSLSignatureScheme WriteCertificateVerify(THandshakeMessage& Msg, TScKey* Key,
                                               std::span<const uint8_t> TranscriptHash, bool KeyIsPss = false,
                                               const std::vector<TScSSLSignatureScheme>* PeerSchemes = nullptr,
                                               const TScAlertFunc& SendAlert = {}) const;

  // Certificate (RFC 8446 section 4.4.2): the request context must equal
  // CertificateRequestContext (empty on a client), the list and entry lengths must fit what
  // remains (else seInvalidMessage with decode_error); each DER entry becomes a certificate
  // appended to List, its extensions are skipped.
  void ReadCertificateList(THandshakeMessage& Msg, std::vector<std::unique_ptr<TScCertificate>>& List,
                           const TScAlertFunc& SendAlert = {}) const;
  // ReceivedRequestContext, then every certificate's DER with an empty extensions block.
  void WriteCertificateList(THandshakeMessage& Msg, const std::vector<const TScCertificate*>& Certificates) const;
  // CertificateRequest (client role): keeps the context in ReceivedRequestContext; the
  // extensions are parsed, checked (RFC 8446 4.3.2: signature_algorithms is required,
  // seMissingExtension with missing_extension; a known extension of another message
  // seWrongExtensionData with illegal_parameter; unknown ones are ignored) and dropped.
  // Bytes after them raise seInvalidMessage. Only a request after the handshake
  // (PostHandshake) may carry a context: one during it raises seInvalidMessage with
  // illegal_parameter (RFC 8446 4.3.2).
  void ReadCertificateRequest(THandshakeMessage& Msg, const TScAlertFunc& SendAlert = {}, bool PostHandshake = false);
  // CertificateRequest (server role, RFC 8446 4.3.2): an empty context during the
  // handshake, 16 fresh random bytes after it (PostHandshake), kept in
  // CertificateRequestContext for the client's Certificate; then signature_algorithms
  // with the default list.
  void WriteCertificateRequest(THandshakeMessage& Msg, bool PostHandshake);
  // NewSessionTicket (RFC 8446 section 4.6.1): a TScNewSessionTicketExt with lifetime, age
  // addition, nonce, ticket (not empty) and its own extensions is appended to the session's
  // tickets, received at Now (0: the current Unix time); the session's master secret becomes
  // ResumptionMasterSecret. Bytes after the extensions raise seInvalidMessage; an
  // extension of another message seWrongExtensionData with illegal_parameter (RFC 8446
  // 4.2; early_data and unknown ones are taken).
  void ReadNewSessionTicket(THandshakeMessage& Msg, TScSSLSessionInfo& Session, uint32_t Now = 0,
                            const TScAlertFunc& SendAlert = {}) const;
  void WriteNewSessionTicket(THandshakeMessage& Msg, const TScNewSessionTicket& Ticket) const;

  // Resumption: PSK from a ticket nonce.
  std::vector<uint8_t> ResumptionPSK(std::span<const uint8_t> ResumptionSecret, std::span<const uint8_t> Nonce) const;
  // Fills the binder of a complete ClientHello (header included) whose pre_shared_key ends
  // it with one binder of Hash.length bytes (RFC 8446 4.2.11.2): HMAC(BinderFinishedKey,
  // Hash(the message up to the binders list)); needs InitEarlySecret(PSK). A message that
  // does not end in such a binders list raises seInvalidInputArgs.
  void WritePskBinders(std::span<uint8_t> ClientHello) const;
  // The same for the PSK of a ticket: PSK := ResumptionPSK(ResumptionSecret, Nonce), then
  // InitEarlySecret(PSK), which the handshake keeps when the server accepts the PSK.
  void WritePskBinders(std::span<uint8_t> ClientHello, std::span<const uint8_t> ResumptionSecret,
                       std::span<const uint8_t> Nonce);

  // Whether a MAC keyed with Secret is kept for the schedule's next use of it (for tests).
  bool KeepsMacFor(std::span<const uint8_t> Secret) const;

  std::vector<uint8_t> ClientHello1Hash;
  std::vector<uint8_t> CurrentSecret;
  std::vector<uint8_t> BinderKey;
  std::vector<uint8_t> BinderFinishedKey;
  std::vector<uint8_t> ClientTrafficSecret;
  std::vector<uint8_t> ServerTrafficSecret;
  std::vector<uint8_t> ClientHandshakeTrafficSecret;
  std::vector<uint8_t> ServerHandshakeTrafficSecret;
  std::vector<uint8_t> ClientApplicationTrafficSecret;
  std::vector<uint8_t> ServerApplicationTrafficSecret;
  std::vector<uint8_t> ResumptionMasterSecret;
  std::vector<uint8_t> CertificateRequestContext;
  std::vector<uint8_t> ReceivedRequestContext;
  // The signature_algorithms of the CertificateRequest received (client role): the
  // client's CertificateVerify takes one of them (RFC 8446 4.4.3).
  std::vector<TScSSLSignatureScheme> ReceivedRequestSchemes;
  // The schedule's intermediate secrets, kept for checks until the next stage is done
  // with them: the early and handshake secrets (and the binder keys) until the
  // application secrets are derived, the master secret until the resumption secret is.
  std::vector<uint8_t> EarlySecret;
  std::vector<uint8_t> HandshakeSecret;
  std::vector<uint8_t> MasterSecret;

 private:
  // HMACs keyed with the schedule's secrets, found by the secret's value: where one
  // secret keys several expansions or extractions (key and iv, the Finished key,
  // Derive-Secret after Derive-Secret), its padded key blocks are hashed once. TakeMac
  // hands out the MAC of a secret (a new one when none is kept) for the caller alone;
  // KeepMac puts it back for the next use, ForgetMac drops the MAC of a secret that is
  // replaced or released.
  std::unique_ptr<THMAC> TakeMac(std::span<const uint8_t> Secret) const;
  void KeepMac(std::unique_ptr<THMAC> Mac) const;
  void ForgetMac(std::span<const uint8_t> Secret) const;
  // Target := Value, the old value wiped and its MAC dropped.
  void ReplaceSecret(std::vector<uint8_t>& Target, std::vector<uint8_t> Value);

  TScSSLCipherAlgorithm FSuite;
  bool FIsServer;
  TScHashType FHashType;
  int32_t FHashLength;
  mutable std::mutex FMacLock;
  mutable std::vector<std::unique_ptr<THMAC>> FMacs;
};

}  // namespace lorimand
