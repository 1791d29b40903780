#pragma once
// The client's key-exchange computations and ServerHello rules, kept apart from the
// handshake flow so each can be checked alone: ServerKeyExchange parsing and its
// signature, finite-field and elliptic-curve Diffie-Hellman, the RSA pre-master secret,
// and the version, downgrade, suite and HelloRetryRequest checks of a ServerHello.
//
// A failed check raises EScHandshakeCheck, which carries the alert the handshake layer
// sends before it raises the error code (haNone: no alert).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Crypto/ScBigInteger.h"
#include "Crypto/ScECCryptography.h"
#include "Crypto/ScError.h"
#include "Tls/ScSSLMessages.h"
#include "Tls/ScSSLTypes.h"

namespace lorimand {

class TScCertificate;
class TScKey;

// Alerts of the client's checks, as indices of the handshake layer's alert table.
enum TScHandshakeAlert : int8_t {
  haNone = -1,
  haUnexpectedMessage = 1,
  haHandshakeFailure = 6,
  haBadCertificate = 7,
  haIllegalParameter = 12,
  haDecodeError = 15,
  haDecryptError = 16,
  haProtocolVersion = 18,
  haInsufficientSecurity = 19,
  haInternalError = 20,
};

class EScHandshakeCheck : public EScError {
 public:
  EScHandshakeCheck(TScHandshakeAlert Alert, TScErrorCode Code) : EScError(Code), FAlert(Alert) {}
  EScHandshakeCheck(TScHandshakeAlert Alert, const EScError& Error) : EScError(Error), FAlert(Alert) {}
  TScHandshakeAlert Alert() const noexcept { return FAlert; }
  const char* ClassName() const noexcept override { return "EScHandshakeCheck"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<EScHandshakeCheck>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

 private:
  TScHandshakeAlert FAlert;
};

// Largest finite-field group the client computes with (bits of p); bigger ones are
// refused so that a server cannot make the client spend unbounded time.
constexpr int32_t ScMaxDHPrimeBits = 8192;
// How many exponents the client draws before it takes a shared secret with leading zero
// bytes stripped (RFC 5246 section 8.1.2).
constexpr int32_t ScMaxDHRedraws = 16;

// Finite-field Diffie-Hellman, the client's side.
class TScDHAgreement {
 public:
  // Checks the server's group and value (CheckDHParameters) and draws the own exponent:
  // 128 random bytes when p has at least 2048 bits, else 64.
  TScDHAgreement(const TBigInteger& P, const TBigInteger& G, int32_t MinDHKeySize,
                 const TScRandomSource& Random = {});
  ~TScDHAgreement();
  TScDHAgreement(const TScDHAgreement&) = delete;
  TScDHAgreement& operator=(const TScDHAgreement&) = delete;

  // Group checks: p odd, MinDHKeySize <= bits(p) <= ScMaxDHPrimeBits (too small:
  // insufficient_security and seErrorDiffieHelmanKeyLength; too big or even:
  // illegal_parameter and seInvalidMessage); 1 < g < p - 1 (illegal_parameter, seInvalidMessage).
  static void CheckGroup(const TBigInteger& P, const TBigInteger& G, int32_t MinDHKeySize);
  // 1 < Y < p - 1, else illegal_parameter and Code.
  static void CheckPublicValue(const TBigInteger& P, const TBigInteger& Y, TScErrorCode Code);

  // g^x mod p padded with leading zeros to the length of p.
  std::vector<uint8_t> PublicValue() const;
  // TLS 1.0-1.2: checks Ys, then Ys^x mod p. While that has a leading zero byte a new
  // exponent is drawn (at most ScMaxDHRedraws times; then the leading zeros are
  // stripped), so PublicValue must be read after Agree.
  std::vector<uint8_t> AgreeTls12(const TBigInteger& Ys);
  // TLS 1.3 (RFC 8446 section 7.4.1): checks Ys (seWrongExtensionData), the secret padded
  // to the length of p.
  std::vector<uint8_t> AgreePadded(const TBigInteger& Ys) const;

  int32_t PrimeLength() const;

 private:
  void DrawExponent();
  TBigInteger FP, FG, FX;
  TScRandomSource FRandom;
};

// Elliptic-curve Diffie-Hellman on a named curve or X25519, the client's side.
class TScECDHAgreement {
 public:
  // Generates the own key pair on the curve.
  explicit TScECDHAgreement(TScECName Curve, const TScRandomSource& Random = {});
  ~TScECDHAgreement();
  TScECDHAgreement(const TScECDHAgreement&) = delete;
  TScECDHAgreement& operator=(const TScECDHAgreement&) = delete;

  TScECName Curve() const { return FCurve; }
  // Field element size in bytes (32 for X25519).
  int32_t Size() const;
  // The uncompressed point (0x04 | X | Y), or the 32-byte X25519 value.
  std::vector<uint8_t> PublicPoint() const;
  // The peer's encoded point must have the curve's length (32, else 2 * size + 1) and lie
  // on the curve: else illegal_parameter and seIllegalKeyShareParameters. The secret is
  // the x coordinate padded to the field size, or the X25519 result, which must not be
  // all zero (illegal_parameter, seIllegalKeyShareParameters).
  std::vector<uint8_t> Agree(std::span<const uint8_t> PeerPoint) const;

 private:
  TScECName FCurve;
  std::unique_ptr<TScCustomECCryptography> FCryptography;
  TScECKeyPair FKeyPair;
};

// The server's key-exchange parameters as read from a ServerKeyExchange.
struct TScServerKeyExchangeParams {
  bool IsEC = false;
  // DHE
  TBigInteger P, G, Ys;
  // ECDHE
  TScECName Curve = TScECName::x25519;
  std::vector<uint8_t> Point;
  // The parameter bytes the signature covers.
  std::vector<uint8_t> Params;
};

class TScClientKeyExchange {
 public:
  TScClientKeyExchange() = delete;

  // DHE parameters at the message position: p, g and Ys as 16-bit vectors (a short
  // message: decode_error and seInvalidMessage). Checks the group (TScDHAgreement::
  // CheckGroup) and Ys.
  static void ReadDHParams(THandshakeMessage& Message, int32_t MinDHKeySize, TScServerKeyExchangeParams& Result);
  // ECDHE parameters: curve type 3 (else seECurveDomainTypeNotSupported), the group
  // (unknown or not a curve: seInvalidEllipticCurveName), the point length byte (32 for
  // X25519, else 2 * size + 1) and that many bytes (else seInvalidMessage). Alerts:
  // handshake_failure for the curve type and group, decode_error for lengths.
  static void ReadECParams(THandshakeMessage& Message, TScServerKeyExchangeParams& Result);

  // The RSA pre-master secret: the wire version of Highest and 46 random bytes.
  static std::vector<uint8_t> MakeRSAPreMaster(TScSSLProtocol Highest, const TScRandomSource& Random = {});
  // PKCS #1 v1.5 encryption of the pre-master secret under the certificate's RSA key
  // (no certificate: seServerCertificateNotReceived; not an RSA key:
  // handshake_failure and seInvalidPublicKeyAlgorithm).
  static std::vector<uint8_t> EncryptRSAPreMaster(const TScCertificate* Certificate,
                                                  std::span<const uint8_t> PreMaster);
};

// The HelloRetryRequest random of RFC 8446 section 4.1.3.
extern const uint8_t ScHelloRetryRequestRandom[32];

class TScServerHelloChecks {
 public:
  TScServerHelloChecks() = delete;

  // The legacy version: a major version below 3 gives protocol_version and
  // seNotAgreeOnProtocol; 3.3 and above TLS 1.2, 3.2 TLS 1.1, 3.1 TLS 1.0, 3.0 SSL 3.0.
  static TScSSLProtocol CheckLegacyVersion(uint8_t Major, uint8_t Minor);
  static bool IsHelloRetryRequest(std::span<const uint8_t> ServerRandom);
  // A second HelloRetryRequest in one handshake: unexpected_message, seUnexpectedPacketType.
  static void CheckRetry(bool AlreadyRetried);
  // RFC 8446 section 4.1.3: with TLS 1.3 offered and an older version chosen, a random
  // ending in "DOWNGRD" 01 or 00; with TLS 1.2 offered and an older one chosen, ending in
  // "DOWNGRD" 00: illegal_parameter and seIllegalRandomParameter.
  static void CheckDowngrade(TScSSLProtocols Offered, TScSSLProtocol Version, std::span<const uint8_t> ServerRandom);
  // A HelloRetryRequest's group must be offered and must not be one a key share was
  // sent for: illegal_parameter and seVerifyKeyExAlgFailed.
  static void CheckRetryGroup(TScKExNamedGroupType Requested, std::span<const TScKExNamedGroupType> OfferedGroups,
                              std::span<const TScKExNamedGroupType> ShareGroups);
};

}  // namespace lorimand
