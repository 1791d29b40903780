/*
 * Carries out the client's side of the key exchange and checks the ServerHello. For DHE and ECDHE
 * the server's parameters are read from its message, and an agreement object holds the client's
 * private value and yields both the public value to send and the shared secret. For RSA a
 * pre-master secret is made and encrypted to the certificate's key. Peer data that fails a check
 * raises EScHandshakeCheck, which pairs an alert with an error code.
 */
#include "Tls/ScClientHandshakeLayer.KeyExchange.h"

#include <algorithm>
#include <cstring>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScBridge.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScSecureZero.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScTLS1HandshakeLayer.h"

namespace lorimand {

namespace {

[[noreturn]] void Fail(TScHandshakeAlert Alert, TScErrorCode Code) { throw EScHandshakeCheck(Alert, Code); }

// The server certificate's public key; a missing certificate fails with `missing`,
// a key that cannot be read with handshake_failure.
TScKey& ServerKey(const TScCertificate* Certificate, TScHandshakeAlert Missing) {
  if (Certificate == nullptr) Fail(Missing, seServerCertificateNotReceived);
  try {
    return Certificate->GetKey();
  } catch (const EScError& e) {
    throw EScHandshakeCheck(haHandshakeFailure, e);
  }
}

void FillRandom(const TScRandomSource& Random, uint8_t* Data, size_t Count) {
  if (Count == 0) return;
  if (Random)
    Random(Data, Count);
  else
    DefaultRandomSource()(Data, Count);
}

// Reads a 16-bit vector; a short message is a decode_error.
std::vector<uint8_t> ReadVector16(THandshakeMessage& Message) {
  try {
    const int32_t n = Message.ReadUInt16();
    return Message.ReadBytes(n);
  } catch (const EScError& e) {
    throw EScHandshakeCheck(haDecodeError, e);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Finite-field Diffie-Hellman

void TScDHAgreement::CheckGroup(const TBigInteger& P, const TBigInteger& G, int32_t MinDHKeySize) {
  // Zero and negative values are ruled out before the bits are counted. A prime that is too short
  // gets insufficient_security, the other failures illegal_parameter. The upper limit bounds the
  // cost of ModPow, and the generator must lie in the same range as a public value.
  if (P.IsNegative() || P.IsZero()) Fail(haIllegalParameter, seInvalidMessage);
  const int32_t bits = P.BitCount();
  if (bits < MinDHKeySize) Fail(haInsufficientSecurity, seErrorDiffieHelmanKeyLength);
  if (bits > ScMaxDHPrimeBits || !P.IsOdd()) Fail(haIllegalParameter, seInvalidMessage);
  CheckPublicValue(P, G, seInvalidMessage);
}

void TScDHAgreement::CheckPublicValue(const TBigInteger& P, const TBigInteger& Y, TScErrorCode Code) {
  // 1 < Y < p - 1: rules out 0, 1 and p - 1, whose powers reveal the secret.
  const TBigInteger one = TBigInteger::CreateFromInt(1);
  // For P = 23 this accepts 2 to 21. The caller picks the error code; the alert stays the same.
  if (Y.IsNegative() || !Y.GreaterThan(one) || !Y.LessThan(P.Subtract(one))) Fail(haIllegalParameter, Code);
}

TScDHAgreement::TScDHAgreement(const TBigInteger& P, const TBigInteger& G, int32_t MinDHKeySize,
                               const TScRandomSource& Random)
    : FP(P), FG(G), FRandom(Random) {
  CheckGroup(P, G, MinDHKeySize);
  DrawExponent();
}

TScDHAgreement::~TScDHAgreement() = default;  // TBigInteger wipes its limbs

// The exponent has 128 bytes for primes of 2048 bits or more, otherwise 64. Its leading byte is
// brought into 1 to 127 (200 becomes 100, 0 becomes 1), which fixes the byte length and keeps the
// top bit clear.
void TScDHAgreement::DrawExponent() {
  std::vector<uint8_t> x(FP.BitCount() >= 2048 ? 128 : 64);
  FillRandom(FRandom, x.data(), x.size());
  if (x[0] > 127) x[0] = static_cast<uint8_t>(x[0] / 2);
  if (x[0] == 0) x[0] = 1;
  FX = TBigInteger::CreateFromBytes(x);
  // The buffer still holds the secret exponent, and freeing a vector does not clear it.
  SecureZero(x.data(), x.size());
}

// Rounds up to whole bytes: 2048 bits give 256, 2049 give 257.
int32_t TScDHAgreement::PrimeLength() const { return (FP.BitCount() + 7) / 8; }

std::vector<uint8_t> TScDHAgreement::PublicValue() const {
  return FG.ModPow(FX, FP).GetBytesPadded(PrimeLength());
}

// TLS 1.2 uses the secret without leading zero bytes. A short secret is dropped and a new exponent
// drawn, so that a peer that keeps the zeros still gets the same bytes. As this can replace FX,
// PublicValue must be called afterwards; a value taken earlier may not match the secret.
std::vector<uint8_t> TScDHAgreement::AgreeTls12(const TBigInteger& Ys) {
  CheckPublicValue(FP, Ys, seInvalidMessage);
  const size_t len = static_cast<size_t>(PrimeLength());
  std::vector<uint8_t> z;
  // When the attempts run out, the last secret is returned even if it is short.
  for (int32_t attempt = 0;; ++attempt) {
    z = Ys.ModPow(FX, FP).GetBytes();
    // GetBytes gives the minimal form: no leading zero byte.
    if (z.size() >= len || attempt + 1 >= ScMaxDHRedraws) break;
    SecureZero(z.data(), z.size());
    DrawExponent();
  }
  return z;
}

// Leaves the exponent alone, so a public value already sent in a key share still matches. Leading
// zeros are kept, giving PrimeLength bytes as TLS 1.3 requires.
std::vector<uint8_t> TScDHAgreement::AgreePadded(const TBigInteger& Ys) const {
  CheckPublicValue(FP, Ys, seWrongExtensionData);
  return Ys.ModPow(FX, FP).GetBytesPadded(PrimeLength());
}

// ---------------------------------------------------------------------------
// Elliptic-curve Diffie-Hellman

TScECDHAgreement::TScECDHAgreement(TScECName Curve, const TScRandomSource& Random)
    : FCurve(Curve), FCryptography(TScCustomECCryptography::CreateFromParameters(Curve)) {
  FCryptography->GenerateKeyPair(FKeyPair, Random ? Random : DefaultRandomSource());
}

TScECDHAgreement::~TScECDHAgreement() = default;

int32_t TScECDHAgreement::Size() const { return FCryptography->FSize; }

std::vector<uint8_t> TScECDHAgreement::PublicPoint() const { return FCryptography->EncodePoint(*FKeyPair.PublicPoint); }

std::vector<uint8_t> TScECDHAgreement::Agree(std::span<const uint8_t> PeerPoint) const {
  const bool x25519 = FCurve == TScECName::x25519;
  // An uncompressed point is one format byte and two coordinates, so a 32-byte field gives 65;
  // x25519 has a bare 32-byte value.
  const size_t expected = x25519 ? 32u : 2u * static_cast<size_t>(Size()) + 1u;
  if (PeerPoint.size() != expected) Fail(haIllegalParameter, seIllegalKeyShareParameters);
  std::unique_ptr<TScCustomECPoint> peer;
  try {
    peer = FCryptography->DecodePoint(PeerPoint);
  } catch (const EScError&) {
    Fail(haIllegalParameter, seIllegalKeyShareParameters);
  }
  if (x25519) {
    auto shared = FCryptography->MultiplyPoint(*peer, FKeyPair.PrivateKey25519);
    const auto& data = static_cast<const TScECPointX25519&>(*shared).Data;
    uint8_t any = 0;
    // ORs all bytes without leaving early, so the time does not depend on the secret. Zero means
    // the peer sent a small-order point, which would make the secret predictable.
    for (uint8_t b : data) any |= b;
    std::vector<uint8_t> secret(data.begin(), data.end());
    if (any == 0) Fail(haIllegalParameter, seIllegalKeyShareParameters);
    return secret;
  }
  std::unique_ptr<TScCustomECPoint> shared;
  try {
    shared = FCryptography->MultiplyPoint(*peer, FKeyPair.PrivateKey);
  } catch (const EScError&) {
    // The point at infinity: the peer's point lies in a small subgroup.
    Fail(haIllegalParameter, seIllegalKeyShareParameters);
  }
  const auto& point = static_cast<const TScECPointBI&>(*shared);
  // The shared secret is the X coordinate alone; Y is dropped.
  return FCryptography->EncodeFieldElement(point.X);
}

// ---------------------------------------------------------------------------
// ServerKeyExchange

void TScClientKeyExchange::ReadDHParams(THandshakeMessage& Message, int32_t MinDHKeySize,
                                        TScServerKeyExchangeParams& Result) {
  // Kept so that Params gets the raw vectors with their length fields, the part the server's
  // signature covers. With 256-byte p and Ys and a 1-byte g that is 258 + 3 + 258 = 519 bytes.
  const int32_t start = Message.Position;
  const auto p = ReadVector16(Message);
  const auto g = ReadVector16(Message);
  const auto ys = ReadVector16(Message);
  Result.IsEC = false;
  Result.P = TBigInteger::CreateFromBytes(p);
  Result.G = TBigInteger::CreateFromBytes(g);
  Result.Ys = TBigInteger::CreateFromBytes(ys);
  Result.Params.assign(Message.Bytes() + start, Message.Bytes() + Message.Position);
  // Result is already filled here, so after an exception the caller must not use it.
  TScDHAgreement::CheckGroup(Result.P, Result.G, MinDHKeySize);
  TScDHAgreement::CheckPublicValue(Result.P, Result.Ys, seInvalidMessage);
}

void TScClientKeyExchange::ReadECParams(THandshakeMessage& Message, TScServerKeyExchangeParams& Result) {
  const int32_t start = Message.Position;
  uint8_t curveType = 0;
  uint16_t group = 0;
  uint8_t length = 0;
  try {
    curveType = Message.ReadUInt8();
    // Type 3 is named_curve; explicit curve parameters are refused.
    if (curveType != 3) Fail(haHandshakeFailure, seECurveDomainTypeNotSupported);
    group = Message.ReadUInt16();
  } catch (const EScHandshakeCheck&) {
    // Passes the chosen alert on; the next handler would replace it with decode_error.
    throw;
  } catch (const EScError& e) {
    throw EScHandshakeCheck(haDecodeError, e);
  }
  TScECName curve;
  try {
    // Finite-field group codes fail here too, as GroupToECName knows just the curves.
    curve = TCipherSuites::GroupToECName(group);
  } catch (const EScError& e) {
    throw EScHandshakeCheck(haHandshakeFailure, e);
  }
  const int32_t size = GetECParameters(curve).Size;
  const int32_t expected = curve == TScECName::x25519 ? 32 : 2 * size + 1;
  try {
    length = Message.ReadUInt8();
    // The length must fit the curve exactly, 65 for secp256r1. The point is not decoded here;
    // TScECDHAgreement::Agree does that.
    if (length != expected || Message.RestCount() < length) Fail(haDecodeError, seInvalidMessage);
    Result.Point = Message.ReadBytes(length);
  } catch (const EScHandshakeCheck&) {
    throw;
  } catch (const EScError& e) {
    throw EScHandshakeCheck(haDecodeError, e);
  }
  Result.IsEC = true;
  Result.Curve = curve;
  Result.Params.assign(Message.Bytes() + start, Message.Bytes() + Message.Position);
}

std::vector<uint8_t> TScClientKeyExchange::MakeRSAPreMaster(TScSSLProtocol Highest, const TScRandomSource& Random) {
  std::vector<uint8_t> pm(48);
  // These two bytes must name the highest version the client offered, not the negotiated one,
  // since the server compares them to detect a rollback.
  TScSSLVersionHelper::ProtocolToVersion(Highest, pm[0], pm[1]);
  FillRandom(Random, pm.data() + 2, 46);
  return pm;
}

std::vector<uint8_t> TScClientKeyExchange::EncryptRSAPreMaster(const TScCertificate* Certificate,
                                                              std::span<const uint8_t> PreMaster) {
  TScKey* key = &ServerKey(Certificate, haNone);
  if (key->GetAlgorithm() != kaRSA) Fail(haHandshakeFailure, seInvalidPublicKeyAlgorithm);
  return key->Encrypt(PreMaster, pmPKCS1Encryption);
}

// ---------------------------------------------------------------------------
// ServerHello

const uint8_t ScHelloRetryRequestRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                               0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                               0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

TScSSLProtocol TScServerHelloChecks::CheckLegacyVersion(uint8_t Major, uint8_t Minor) {
  if (Major < 3) Fail(haProtocolVersion, seNotAgreeOnProtocol);
  return TScSSLVersionHelper::VersionToProtocol(Major, Minor);
}

// A HelloRetryRequest has the form of a ServerHello and is told apart by this fixed random. The
// length test keeps memcmp inside the span.
bool TScServerHelloChecks::IsHelloRetryRequest(std::span<const uint8_t> ServerRandom) {
  return ServerRandom.size() == 32 && std::memcmp(ServerRandom.data(), ScHelloRetryRequestRandom, 32) == 0;
}

void TScServerHelloChecks::CheckRetry(bool AlreadyRetried) {
  if (AlreadyRetried) Fail(haUnexpectedMessage, seUnexpectedPacketType);
}

void TScServerHelloChecks::CheckDowngrade(TScSSLProtocols Offered, TScSSLProtocol Version,
                                          std::span<const uint8_t> ServerRandom) {
  if (ServerRandom.size() != 32) Fail(haDecodeError, seInvalidMessage);
  static const uint8_t sentinel[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};
  if (std::memcmp(ServerRandom.data() + 24, sentinel, 7) != 0) return;
  const uint8_t last = ServerRandom[31];
  if (HasProtocol(Offered, spTls13) && Version < spTls13) {
    if (last == 1 || last == 0) Fail(haIllegalParameter, seIllegalRandomParameter);
  } else if (HasProtocol(Offered, spTls12) && Version < spTls12) {
    if (last == 0) Fail(haIllegalParameter, seIllegalRandomParameter);
  }
}

void TScServerHelloChecks::CheckRetryGroup(TScKExNamedGroupType Requested,
                                           std::span<const TScKExNamedGroupType> OfferedGroups,
                                           std::span<const TScKExNamedGroupType> ShareGroups) {
  // The requested group must be one the client listed but sent no share for; asking for a share it
  // already sent would make the retry pointless.
  if (std::find(OfferedGroups.begin(), OfferedGroups.end(), Requested) == OfferedGroups.end())
    Fail(haIllegalParameter, seVerifyKeyExAlgFailed);
  if (std::find(ShareGroups.begin(), ShareGroups.end(), Requested) != ShareGroups.end())
    Fail(haIllegalParameter, seVerifyKeyExAlgFailed);
}

}  // namespace lorimand
