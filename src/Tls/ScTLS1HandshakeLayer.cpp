/*
 * Derives the TLS 1.0 to 1.2 key material and Finished values, and makes and checks the handshake
 * signatures. The PRF classes run one HMAC expansion stream, or two XORed together before TLS 1.2,
 * and CreatePRF picks between them by protocol. PRF fills MasterSecret, which must be set before
 * KeyBlock, CreateKeySet or the Finished methods can derive anything from it. Signing and checking
 * go through TScSignatureSchemes, which matches a scheme to the key first; the peer's list kept by
 * ReadSignatureAlgorithms decides what a client signs with. Failures surface as EScError, in the
 * signature paths often after an alert has been sent to the peer.
 */
#include "Tls/ScTLS1HandshakeLayer.h"

#include <algorithm>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScMD5SHA1CSP.h"
#include "Crypto/ScSecureZero.h"
#include "Crypto/ScBridge.h"
#include "Crypto/ScECCryptography.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScSSLMessages.h"

namespace lorimand {

namespace {
std::vector<uint8_t> Concat(std::span<const uint8_t> A, std::span<const uint8_t> B) {
  std::vector<uint8_t> out;
  out.reserve(A.size() + B.size());
  out.insert(out.end(), A.begin(), A.end());
  out.insert(out.end(), B.begin(), B.end());
  return out;
}

// The label's bytes run straight into the seed, with no length or terminator between them, as the
// TLS PRF requires. An empty label is refused.
std::vector<uint8_t> LabelSeed(std::string_view Label, std::span<const uint8_t> Seed) {
  if (Label.empty()) throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> out(Label.begin(), Label.end());
  out.insert(out.end(), Seed.begin(), Seed.end());
  return out;
}
}  // namespace

// Collects all differences before deciding, so the running time does not show where the first
// mismatch lies. Only a difference in length returns early, and two empty spans count as equal.
bool BytesEqualConstTime(std::span<const uint8_t> A, std::span<const uint8_t> B) {
  if (A.size() != B.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < A.size(); ++i) diff = static_cast<uint8_t>(diff | (A[i] ^ B[i]));
  return diff == 0;
}

// P_hash of RFC 5246 section 5: A(0) is the seed, A(i) = HMAC(secret, A(i-1)), and output block i
// is HMAC(secret, A(i) | seed). The first block is made here, so NextBlock is needed only once
// that one is used up.
TExpansionDeriveBytes::TExpansionDeriveBytes(THashClass HashClass, std::span<const uint8_t> Secret,
                                             std::span<const uint8_t> Seed)
    : FSeed(Seed.begin(), Seed.end()) {
  if (HashClass == nullptr) throw EScError(seInvalidInputArgs);
  FHMAC = std::make_unique<THMAC>(HashClass, Secret);
  FA = FHMAC->ComputeHash(FSeed);  // A(1)
  FBlock = FHMAC->ComputeHash(Concat(FA, FSeed));
}

TExpansionDeriveBytes::~TExpansionDeriveBytes() {
  SecureZero(FSeed);
  SecureZero(FBlock);
  SecureZero(FA);
}

// A must advance before the block is computed, since each block hashes its own A(i) in front of
// the seed. Resetting FOffset makes GetBytes read the new block from its start.
void TExpansionDeriveBytes::NextBlock() {
  std::vector<uint8_t> next = FHMAC->ComputeHash(FA);  // A(i+1)
  SecureZero(FA);
  FA = std::move(next);
  std::vector<uint8_t> input = Concat(FA, FSeed);
  SecureZero(FBlock);
  FBlock = FHMAC->ComputeHash(input);
  SecureZero(input);
  FOffset = 0;
}

// Continues the stream where the last call stopped, so asking for 16 and then 32 bytes gives the
// same output as asking for 48 at once. A count of zero returns an empty vector.
std::vector<uint8_t> TExpansionDeriveBytes::GetBytes(int32_t Count) {
  if (Count < 0) throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(Count));
  while (static_cast<int32_t>(out.size()) < Count) {
    // Refilling before the copy keeps take above zero, so the loop always advances. With 32-byte
    // blocks and a fresh stream, Count 48 takes 32 bytes, refills, takes 16 and leaves FOffset at
    // 16 for the next call.
    if (FOffset >= static_cast<int32_t>(FBlock.size())) NextBlock();
    int32_t take = std::min<int32_t>(Count - static_cast<int32_t>(out.size()),
                                     static_cast<int32_t>(FBlock.size()) - FOffset);
    out.insert(out.end(), FBlock.begin() + FOffset, FBlock.begin() + FOffset + take);
    FOffset += take;
  }
  return out;
}

// The PRF of TLS 1.0 and 1.1: an MD5 expansion keyed with the first half of the secret, XORed with
// a SHA-1 expansion keyed with the second. Hash is only recorded and does not change the output.
TPseudoRandomDeriveBytes1::TPseudoRandomDeriveBytes1(std::span<const uint8_t> Secret, std::string_view Label,
                                                     std::span<const uint8_t> Seed, TScHashType Hash) {
  HashType = Hash;
  std::vector<uint8_t> seed = LabelSeed(Label, Seed);
  // Rounds up, so the halves of an odd-length secret share the middle byte: 5 bytes give half = 3,
  // with s1 holding bytes 0 to 2 and s2 bytes 2 to 4. A 48-byte master secret splits into 24 and
  // 24.
  size_t half = (Secret.size() + 1) / 2;
  std::vector<uint8_t> s1(Secret.begin(), Secret.begin() + static_cast<std::ptrdiff_t>(half));
  std::vector<uint8_t> s2(Secret.end() - static_cast<std::ptrdiff_t>(half), Secret.end());
  FMD5 = std::make_unique<TExpansionDeriveBytes>(THash_MD5::Class(), s1, seed);
  FSHA1 = std::make_unique<TExpansionDeriveBytes>(THash_SHA1::Class(), s2, seed);
  SecureZero(s1);
  SecureZero(s2);
}

// Both streams are advanced by the same Count, which keeps them aligned over repeated calls
// although MD5 yields 16-byte blocks and SHA-1 20-byte ones.
std::vector<uint8_t> TPseudoRandomDeriveBytes1::GetBytes(int32_t Count) {
  std::vector<uint8_t> a = FMD5->GetBytes(Count);
  std::vector<uint8_t> b = FSHA1->GetBytes(Count);
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  SecureZero(b);
  return a;
}

// Any hash other than SHA-384 selects SHA-256, the TLS 1.2 default, so a suite whose MAC uses
// SHA-1 still gets a SHA-256 PRF.
TPseudoRandomDeriveBytes12::TPseudoRandomDeriveBytes12(std::span<const uint8_t> Secret, std::string_view Label,
                                                       std::span<const uint8_t> Seed, TScHashType Hash) {
  HashType = Hash;
  std::vector<uint8_t> seed = LabelSeed(Label, Seed);
  THashClass cls = Hash == htSHA2_384 ? THash_SHA2_384::Class() : THash_SHA2_256::Class();
  FExpansion = std::make_unique<TExpansionDeriveBytes>(cls, Secret, seed);
}

std::vector<uint8_t> TPseudoRandomDeriveBytes12::GetBytes(int32_t Count) { return FExpansion->GetBytes(Count); }

TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol(TScSSLProtocol Protocol, bool IsServer)
    : FProtocol(Protocol), FIsServer(IsServer) {
  if (Protocol != spTls1 && Protocol != spTls11 && Protocol != spTls12) throw EScError(seInvalidInputArgs);
}

TTlsCustomHandshakeProtocol::~TTlsCustomHandshakeProtocol() { SecureZero(MasterSecret); }

std::unique_ptr<TPseudoRandomDeriveBytes> TTlsCustomHandshakeProtocol::CreatePRF(std::span<const uint8_t> Secret,
                                                                                std::string_view Label,
                                                                                std::span<const uint8_t> Seed,
                                                                                TScHashType HashType) const {
  if (FProtocol == spTls12) return std::make_unique<TPseudoRandomDeriveBytes12>(Secret, Label, Seed, HashType);
  return std::make_unique<TPseudoRandomDeriveBytes1>(Secret, Label, Seed, HashType);
}

// The transcript hash has to match the PRF in use: one hash for TLS 1.2, with the same SHA-384 or
// SHA-256 choice as TPseudoRandomDeriveBytes12, and the joined MD5 and SHA-1 digests before it.
std::unique_ptr<THashAlgorithm> TTlsCustomHandshakeProtocol::CreateHashAlgorithm(TScHashType SuiteHash) const {
  if (FProtocol == spTls12) {
    if (SuiteHash == htSHA2_384) return std::make_unique<THash_SHA2_384>();
    return std::make_unique<THash_SHA2_256>();
  }
  auto h = std::make_unique<TMD5SHA1CryptoServiceProvider>();
  h->IsTLS = true;
  return h;
}

// The client random comes first here, while KeyBlock puts the server random first. TLS fixes both
// orders, and swapping either one gives keys the peer does not share.
std::vector<uint8_t> TTlsCustomHandshakeProtocol::MasterSecretSeed(std::span<const uint8_t> ClientRandom,
                                                                   std::span<const uint8_t> ServerRandom) {
  return Concat(ClientRandom, ServerRandom);
}

// The old master secret is wiped before the new one is derived, so PreMaster and Seed must not be
// views into MasterSecret. The result is 48 bytes for every suite, the length KeyBlock insists on.
void TTlsCustomHandshakeProtocol::PRF(std::span<const uint8_t> PreMaster, std::span<const uint8_t> Seed,
                                      std::string_view Label, TScHashType SuiteHash) {
  SecureZero(MasterSecret);
  MasterSecret = CreatePRF(PreMaster, Label, Seed, SuiteHash)->GetBytes(48);
}

std::vector<uint8_t> TTlsCustomHandshakeProtocol::KeyBlock(TScSSLCipherAlgorithm Suite,
                                                           std::span<const uint8_t> ClientRandom,
                                                           std::span<const uint8_t> ServerRandom) const {
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(Suite);
  // Catches a call made before the master secret has been derived, as well as one of the wrong
  // length.
  if (MasterSecret.size() != 48) throw EScError(seInvalidInputArgs);
  bool aead = info.CipherMode == cmGCM;
  int32_t mac = aead ? 0 : CipherFactory::GetHashSize(info.HashAlgorithm);
  // Each side gets its own MAC key, cipher key and IV. A 20-byte MAC, 16-byte key and 16-byte IV
  // need 2 * 52 = 104 bytes; a GCM suite has no MAC key, so a 16-byte key and 4-byte IV need 40.
  int32_t total = 2 * (mac + info.KeyLength + info.IVLength);
  std::vector<uint8_t> seed = Concat(ServerRandom, ClientRandom);
  std::vector<uint8_t> block = CreatePRF(MasterSecret, "key expansion", seed, info.HashAlgorithm)->GetBytes(total);
  SecureZero(seed);
  return block;
}

// Cuts the key block into the six secrets of the connection and hands them out by role, so that
// one side's write keys are the other side's read keys.
std::unique_ptr<TCipherSuite> TTlsCustomHandshakeProtocol::CreateKeySet(TScSSLCipherAlgorithm Suite,
                                                                        std::span<const uint8_t> ClientRandom,
                                                                        std::span<const uint8_t> ServerRandom) const {
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(Suite);
  if (info.CreateCipher == nullptr) throw EScError(seInvalidCipherAlgorithm);
  bool aead = info.CipherMode == cmGCM;
  int32_t mac = aead ? 0 : CipherFactory::GetHashSize(info.HashAlgorithm);
  std::vector<uint8_t> block = KeyBlock(Suite, ClientRandom, ServerRandom);
  // Copies the next n bytes and moves the caller's position past them; n = 0, as for the MAC keys
  // of a GCM suite, gives an empty vector and leaves the position alone.
  auto part = [&block](size_t& at, int32_t n) {
    std::vector<uint8_t> out(block.begin() + static_cast<std::ptrdiff_t>(at),
                             block.begin() + static_cast<std::ptrdiff_t>(at) + n);
    at += static_cast<size_t>(n);
    return out;
  };
  size_t at = 0;
  // The order of these calls is the key block layout TLS prescribes, client before server in each
  // pair. With lengths 20, 16 and 16 the MAC keys take bytes 0 to 39, the cipher keys 40 to 71 and
  // the IVs 72 to 103.
  std::vector<uint8_t> clientMac = part(at, mac), serverMac = part(at, mac);
  std::vector<uint8_t> clientKey = part(at, info.KeyLength), serverKey = part(at, info.KeyLength);
  std::vector<uint8_t> clientIV = part(at, info.IVLength), serverIV = part(at, info.IVLength);
  SecureZero(block);

  // A GCM cipher gets no IV here: its IV is only the fixed part of a nonce that changes with each
  // record, so it is handed over through WriteIV and ReadIV instead.
  auto makeCipher = [&info, aead](const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv) {
    std::unique_ptr<TSymmetricAlgorithm> c = info.CreateCipher();
    c->SetMode(info.CipherMode);
    c->SetKey(key);
    if (!aead && !iv.empty()) c->SetIV(iv);
    return c;
  };
  auto keys = std::make_unique<TCipherSuite>();
  auto clientCipher = makeCipher(clientKey, clientIV);
  auto serverCipher = makeCipher(serverKey, serverIV);
  bool client = !FIsServer;
  // A client writes with the client secrets and reads with the server's; a server does the
  // reverse. The IVs and MACs below must follow the same choice.
  keys->WriteCipher = client ? std::move(clientCipher) : std::move(serverCipher);
  keys->ReadCipher = client ? std::move(serverCipher) : std::move(clientCipher);
  if (aead) {
    keys->WriteIV = client ? clientIV : serverIV;
    keys->ReadIV = client ? serverIV : clientIV;
  } else {
    THashClass cls = CipherFactory::GetHashClass(info.HashAlgorithm);
    keys->WriteMAC = std::make_unique<THMAC>(cls, client ? clientMac : serverMac);
    keys->ReadMAC = std::make_unique<THMAC>(cls, client ? serverMac : clientMac);
  }
  // The IVs in the key set were assigned as copies, so wiping these locals leaves the set usable.
  for (auto* v : {&clientMac, &serverMac, &clientKey, &serverKey, &clientIV, &serverIV}) SecureZero(*v);
  return keys;
}

// The label names the sender, so the client's and the server's Finished differ even over the same
// hash. TranscriptHash should come from the algorithm CreateHashAlgorithm gives for the same
// SuiteHash.
std::vector<uint8_t> TTlsCustomHandshakeProtocol::ComputeFinished(bool FromServer,
                                                                  std::span<const uint8_t> TranscriptHash,
                                                                  TScHashType SuiteHash) const {
  if (MasterSecret.empty()) throw EScError(seInvalidInputArgs);
  return CreatePRF(MasterSecret, FromServer ? "server finished" : "client finished", TranscriptHash, SuiteHash)
      ->GetBytes(12);
}

void TTlsCustomHandshakeProtocol::VerifyFinished(std::span<const uint8_t> Body,
                                                 std::span<const uint8_t> TranscriptHash,
                                                 TScHashType SuiteHash) const {
  if (Body.size() != 12) throw EScError(seInvalidMessage);
  // The expected value is the peer's, hence the negation: a client checks against "server
  // finished". The hash must cover the messages before the peer's Finished, not that message
  // itself.
  std::vector<uint8_t> expected = ComputeFinished(!FIsServer, TranscriptHash, SuiteHash);
  if (!BytesEqualConstTime(expected, Body)) throw EScError(seHashVerificationNotCorrespond);
}

// ---------------------------------------------------------------------------
// Signature schemes

// The Curve25519 cryptography class serves both key kinds: key mode 1 is Ed25519.
bool IsEd25519Key(const TScKey& Key) {
  // The cast gives null for a key whose cryptography object is absent or of another class, so RSA
  // and ordinary curve keys simply answer false.
  auto* c = dynamic_cast<const TScECCryptographyX25519*>(Key.ECCryptography());
  return c != nullptr && c->FKeyMode == 1;
}

// Any key mode but 1 counts as X25519, so no key is both kinds at once.
bool IsX25519Key(const TScKey& Key) {
  auto* c = dynamic_cast<const TScECCryptographyX25519*>(Key.ECCryptography());
  return c != nullptr && c->FKeyMode != 1;
}

bool IsPssCertificate(const TScCertificate& Certificate) {
  // The OID is id-RSASSA-PSS, which marks a key restricted to PSS signatures, in contrast to the
  // general rsaEncryption. The KeyIsPss parameters carry this same distinction.
  return Certificate.GetPublicKeyAlgorithm() == "1.2.840.113549.1.1.10";
}

namespace {

// The alert goes out before the exception unwinds the handshake. Being noreturn, it lets callers
// carry on as if the check had passed, with no return or dummy value after it.
[[noreturn]] void Fail(const TScAlertFunc& SendAlert, uint8_t Alert, TScErrorCode Code) {
  if (SendAlert) SendAlert(Alert);
  throw EScError(Code);
}

// The signature as a 16-bit vector that ends the message (decode_error otherwise).
std::vector<uint8_t> ReadFinalSignature(THandshakeMessage& Msg, const TScAlertFunc& SendAlert) {
  if (Msg.RestCount() < 2) Fail(SendAlert, TLSAlertDecodeError, seInvalidMessage);
  const int32_t n = Msg.ReadUInt16();
  if (n == 0 || n != Msg.RestCount()) Fail(SendAlert, TLSAlertDecodeError, seInvalidMessage);
  return Msg.ReadBytes(n);
}

}  // namespace

// Compares the kind of key only. An RSA key fits every RSA scheme, whatever its padding, and an
// ECDSA key fits whatever its curve, since TLS 1.2 schemes bind just the hash; callers add the
// certificate kind and, for TLS 1.3, the curve.
bool TScSignatureSchemes::KeyFits(const TScKey& Key, TScSSLSignatureScheme Scheme) {
  // The range test has to come before GetSchemeInfo, because callers may pass a value that stands
  // for no known scheme.
  if (Scheme >= ScSSLSignatureSchemeCount || !Key.GetReady()) return false;
  const TSignatureSchemeInfo& info = TCipherSuites::GetSchemeInfo(Scheme);
  if (Key.GetAlgorithm() != info.KeyAlgorithm) return false;
  if (info.KeyAlgorithm != kaEC) return true;
  if (IsX25519Key(Key)) return false;
  // Both sides must agree: an Ed25519 key takes only the Ed25519 scheme, and that scheme takes no
  // other EC key.
  return (Scheme == ssEd25519) == IsEd25519Key(Key);
}

// Stores the parameters in the key itself, so it has to run before each PSS operation: a previous
// one may have left another hash there. The OID is MGF1, and the salt is as long as the digest, 32
// bytes for SHA-256. Other schemes leave the key as it is.
void TScSignatureSchemes::SetPSSParameters(TScKey& Key, TScSSLSignatureScheme Scheme) {
  const TSignatureSchemeInfo& info = TCipherSuites::GetSchemeInfo(Scheme);
  if (info.Padding != pmPSS) return;
  TScPSSParams& pss = Key.PSSParams();
  pss.HashAlgorithm = info.Hash;
  pss.MGFAlgorithm = "1.2.840.113549.1.1.8";
  pss.MGFHashAlgorithm = info.Hash;
  pss.SaltLength = CipherFactory::GetHashSize(info.Hash);
  pss.TrailerField = 1;
}

std::vector<uint8_t> TScSignatureSchemes::Sign(TScKey& Key, TScSSLSignatureScheme Scheme,
                                               std::span<const uint8_t> Data) {
  if (!KeyFits(Key, Scheme)) throw EScError(seCannotSignData);
  const TSignatureSchemeInfo& info = TCipherSuites::GetSchemeInfo(Scheme);
  SetPSSParameters(Key, Scheme);
  // Ed25519 signs the whole content (RFC 8032); the others sign its digest.
  return Key.Sign(Data, info.Hash, info.KeyAlgorithm == kaRSA ? info.Padding : pmNone);
}

// Reads the scheme and the signature, and only then tests whether they suit the key, so a
// malformed message is reported as decode_error before any mismatch. Content is the full signed
// data, not a digest.
TScSSLSignatureScheme TScSignatureSchemes::VerifyMessage(THandshakeMessage& Msg, TScKey& Key, bool KeyIsPss,
                                                         std::span<const uint8_t> Content, bool Tls13,
                                                         const TScAlertFunc& SendAlert) {
  if (Msg.RestCount() < 2) Fail(SendAlert, TLSAlertDecodeError, seInvalidMessage);
  const uint8_t s = TCipherSuites::SchemeCodeToScheme(Msg.ReadUInt16());
  if (s >= ScSSLSignatureSchemeCount) Fail(SendAlert, TLSAlertDecryptError, seInvalidSignatureSchemeAlgorithm);
  const auto scheme = static_cast<TScSSLSignatureScheme>(s);
  const std::vector<uint8_t> signature = ReadFinalSignature(Msg, SendAlert);
  const TSignatureSchemeInfo& info = TCipherSuites::GetSchemeInfo(scheme);
  // The scheme must suit the key and, for RSA, the certificate's kind: rsa_pss_pss an
  // RSASSA-PSS key, rsa_pss_rsae and rsa_pkcs1 an rsaEncryption key (RFC 8446 4.2.3).
  const TScPaddingMode kind = Key.GetAlgorithm() == kaRSA ? (KeyIsPss ? pmPSS : pmPKCS1) : pmNone;
  // An RSA scheme without a stated certificate kind is held to a plain RSA key: with KeyIsPss set,
  // kind is pmPSS, which is not pmPKCS1, and the scheme is refused. For keys other than RSA the
  // kind plays no part.
  const bool kindFits = info.KeyAlgorithm != kaRSA || (info.CertificateKey == pmNone ? kind == pmPKCS1
                                                                                      : info.CertificateKey == kind);
  if (!KeyFits(Key, scheme) || !kindFits)
    Fail(SendAlert, TLSAlertDecryptError,
         Tls13 ? seCertificateNotCorrespondToRequiredSignatureAlgorithms : seHashVerificationNotCorrespond);
  if (Tls13) {
    if (info.Hash == htSHA1) Fail(SendAlert, TLSAlertInsufficientSecurity, seInvalidHashAlgorithm);
    // RFC 8446 4.2.3: PKCS #1 v1.5 signs certificates only, and each ECDSA scheme names its curve.
    if (info.KeyAlgorithm == kaRSA && info.Padding != pmPSS)
      Fail(SendAlert, TLSAlertIllegalParameter, seInvalidSignatureSchemeAlgorithm);
    // Indexed by the distance from the first ECDSA scheme, so the curves must stay in the order of
    // the three scheme constants.
    const TScECName curves[] = {TScECName::secp256r1, TScECName::secp384r1, TScECName::secp521r1};
    if (scheme >= ssECDSA_SECP256r1_SHA256 && scheme <= ssECDSA_SECP521r1_SHA512 &&
        Key.GetECName() != curves[scheme - ssECDSA_SECP256r1_SHA256])
      Fail(SendAlert, TLSAlertIllegalParameter, seInvalidSignatureSchemeAlgorithm);
  }
  if (!Verify(Key, scheme, Content, signature)) Fail(SendAlert, TLSAlertDecryptError, seHashVerificationNotCorrespond);
  return scheme;
}

// For signatures that carry no scheme code, as before TLS 1.2: the key alone decides the form.
// Hash is called with true for ECDSA and must then return the SHA-1 digest, otherwise the MD5 and
// SHA-1 pair.
void TScSignatureSchemes::VerifyLegacy(THandshakeMessage& Msg, TScKey& Key, bool KeyIsPss,
                                       const std::function<std::vector<uint8_t>(bool Ecdsa)>& Hash,
                                       const TScAlertFunc& SendAlert) {
  const std::vector<uint8_t> signature = ReadFinalSignature(Msg, SendAlert);
  const bool rsa = Key.GetAlgorithm() == kaRSA && !KeyIsPss;
  const bool ecdsa = Key.GetAlgorithm() == kaEC && !IsEd25519Key(Key) && !IsX25519Key(Key);
  // PSS, Ed25519 and X25519 keys have no signature form in this older format, so they are refused
  // before Hash is called.
  if (!rsa && !ecdsa) Fail(SendAlert, TLSAlertHandshakeFailure, seInvalidPublicKeyAlgorithm);
  bool ok = false;
  try {
    // RSA signs the MD5 and SHA-1 pair without a DigestInfo; ECDSA the SHA-1 hash.
    ok = Key.VerifyHashSign(Hash(ecdsa), signature, ecdsa ? htSHA1 : htNone, pmPKCS1);
  } catch (const EScError&) {
    ok = false;  // a malformed signature is a bad signature
  }
  if (!ok) Fail(SendAlert, TLSAlertDecryptError, seHashVerificationNotCorrespond);
}

// Answers false for an unsuitable key, an empty signature or an EScError from the check itself,
// which leaves the choice of alert to the caller. Exceptions of other types pass through.
bool TScSignatureSchemes::Verify(TScKey& Key, TScSSLSignatureScheme Scheme, std::span<const uint8_t> Data,
                                 std::span<const uint8_t> Signature) {
  if (!KeyFits(Key, Scheme) || Signature.empty()) return false;
  const TSignatureSchemeInfo& info = TCipherSuites::GetSchemeInfo(Scheme);
  SetPSSParameters(Key, Scheme);
  try {
    return Key.VerifySign(Data, Signature, info.Hash, info.KeyAlgorithm == kaRSA ? info.Padding : pmNone);
  } catch (const EScError&) {
    return false;  // a malformed signature is a bad signature
  }
}

void TTlsCustomHandshakeProtocol::WriteSignatureAlgorithms(THandshakeMessage& Msg) const {
  const auto schemes = TCipherSuites::VerificationSchemes();
  // The prefix counts bytes, not entries, at two bytes for each scheme code.
  Msg.WriteUInt16(static_cast<uint16_t>(2 * schemes.size()));
  for (TScSSLSignatureScheme s : schemes) Msg.WriteUInt16(TCipherSuites::SchemeToCode(s));
}

// Keeps the peer's order, which ClientSignatureScheme treats as preference, and drops codes that
// are not known. A list of unknown codes alone therefore leaves PeerSignatureSchemes empty.
void TTlsCustomHandshakeProtocol::ReadSignatureAlgorithms(THandshakeMessage& Msg) {
  const int32_t n = Msg.ReadUInt16();
  // RFC 5246 7.4.4: supported_signature_algorithms<2..2^16-2>, whole two-byte schemes; an
  // empty or odd-length list is a decode_error.
  if (n < 2 || n % 2 != 0 || n > Msg.RestCount()) throw EScError(seInvalidMessage);
  std::vector<TScSSLSignatureScheme> schemes;
  for (int32_t i = 0; i < n / 2; ++i) {
    const uint8_t s = TCipherSuites::SchemeCodeToScheme(Msg.ReadUInt16());
    if (s < ScSSLSignatureSchemeCount) schemes.push_back(static_cast<TScSSLSignatureScheme>(s));
  }
  // Replaced only after the whole list has been read, so a malformed message leaves the previous
  // list in place.
  PeerSignatureSchemes = std::move(schemes);
}

void TTlsCustomHandshakeProtocol::VerifyServerKeyExchangeSignature(THandshakeMessage& Msg, TScKey& ServerKey,
                                                                   std::span<const uint8_t> ClientRandom,
                                                                   std::span<const uint8_t> ServerRandom,
                                                                   std::span<const uint8_t> Params,
                                                                   const TScAlertFunc& SendAlert,
                                                                   bool KeyIsPss) const {
  // The signed content is client random, server random, then the parameters.
  // WriteServerKeyExchangeSignature builds it in the same order, and the two must change together.
  std::vector<uint8_t> content(ClientRandom.begin(), ClientRandom.end());
  content.insert(content.end(), ServerRandom.begin(), ServerRandom.end());
  content.insert(content.end(), Params.begin(), Params.end());
  TScSignatureSchemes::VerifyMessage(Msg, ServerKey, KeyIsPss, content, false, SendAlert);
}

// HandshakeMessages are the raw messages, not their hash, because TLS 1.2 lets the signature
// scheme choose its own digest. The signature is made before anything is written, so a failed Sign
// leaves Msg untouched.
void TTlsCustomHandshakeProtocol::WriteCertificateVerify(THandshakeMessage& Msg, TScKey* Key,
                                                         std::span<const uint8_t> HandshakeMessages, bool KeyIsPss,
                                                         const TScAlertFunc& SendAlert) const {
  if (Key == nullptr) throw EScError(seInvalidInputArgs);
  const std::optional<TScSSLSignatureScheme> scheme = ClientSignatureScheme(*Key, KeyIsPss);
  if (!scheme) Fail(SendAlert, TLSAlertUnsupportedCertificate, seCertificateNotCorrespondToCertificateRequest);
  const std::vector<uint8_t> signature = TScSignatureSchemes::Sign(*Key, *scheme, HandshakeMessages);
  Msg.WriteUInt16(TCipherSuites::SchemeToCode(*scheme));
  Msg.WriteVector16(signature);
}

// Returns the first scheme in the peer's list that suits both the key and the certificate's kind,
// or nothing when the list is empty or none fits.
std::optional<TScSSLSignatureScheme> TTlsCustomHandshakeProtocol::ClientSignatureScheme(const TScKey& Key,
                                                                                      bool KeyIsPss) const {
  const TScPaddingMode kind = Key.GetAlgorithm() == kaRSA ? (KeyIsPss ? pmPSS : pmPKCS1) : pmNone;
  for (TScSSLSignatureScheme scheme : PeerSignatureSchemes) {
    const TSignatureSchemeInfo& info = TCipherSuites::GetSchemeInfo(scheme);
    if (!TScSignatureSchemes::KeyFits(Key, scheme)) continue;
    if (info.CertificateKey != pmNone && info.CertificateKey != kind) continue;
    return scheme;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Server role

namespace {

// The certificate kind a scheme needs (pmNone any, pmPKCS1 plain RSA, pmPSS RSASSA-PSS).
bool CertificateKindFits(const TScKey& Key, bool KeyIsPss, TScSSLSignatureScheme Scheme) {
  const TSignatureSchemeInfo& info = TCipherSuites::GetSchemeInfo(Scheme);
  if (info.CertificateKey == pmNone) return true;
  const TScPaddingMode kind = Key.GetAlgorithm() == kaRSA ? (KeyIsPss ? pmPSS : pmPKCS1) : pmNone;
  return info.CertificateKey == kind;
}

bool IsVerificationScheme(TScSSLSignatureScheme Scheme) {
  const auto list = TCipherSuites::VerificationSchemes();
  return std::find(list.begin(), list.end(), Scheme) != list.end();
}

}  // namespace

// Without a client list the key's default scheme is used; with one, the client's order decides.
// For an RSA key and a list of an ECDSA scheme followed by RSA PKCS #1 with SHA-384, the first
// fails KeyFits and the second is returned.
TScSSLSignatureScheme TTlsCustomHandshakeProtocol::ChooseServerSignatureScheme(
    const TScKey& Key, bool KeyIsPss, const std::vector<TScSSLSignatureScheme>* ClientSchemes,
    const TScAlertFunc& SendAlert) const {
  if (!Key.GetReady() || !Key.GetIsPrivate()) Fail(SendAlert, TLSAlertUnsupportedCertificate, seCannotSignData);
  // The default is worked out even when a list is given, so a key that cannot sign at all fails
  // here with unsupported_certificate rather than later with handshake_failure.
  TScSSLSignatureScheme scheme;
  if (Key.GetAlgorithm() == kaRSA)
    scheme = KeyIsPss ? ssRSA_PSS_PSS_SHA256 : ssRSA_PKCS1_SHA256;
  else if (TScSignatureSchemes::KeyFits(Key, ssEd25519))
    scheme = ssEd25519;  // RFC 8422 section 5.1.3
  else if (TScSignatureSchemes::KeyFits(Key, ssECDSA_SECP256r1_SHA256))
    scheme = ssECDSA_SECP256r1_SHA256;
  else
    Fail(SendAlert, TLSAlertUnsupportedCertificate, seCannotSignData);
  // A null pointer means no list was given. An empty list is different: it skips the loop and ends
  // in handshake_failure.
  if (ClientSchemes == nullptr) return scheme;
  // RFC 5246 7.4.1.4.1 and 7.4.3: the signature uses a pair the client listed.
  for (TScSSLSignatureScheme s : *ClientSchemes) {
    if (s >= ScSSLSignatureSchemeCount) continue;
    // SHA-1 pairs are passed over even if listed first, so a client that offers nothing else gets
    // handshake_failure.
    if (TCipherSuites::GetSchemeInfo(s).Hash == htSHA1) continue;
    if (!TScSignatureSchemes::KeyFits(Key, s) || !CertificateKindFits(Key, KeyIsPss, s)) continue;
    return s;
  }
  Fail(SendAlert, TLSAlertHandshakeFailure, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
}

TScSSLSignatureScheme TTlsCustomHandshakeProtocol::WriteServerKeyExchangeSignature(
    THandshakeMessage& Msg, TScKey* Key, std::span<const uint8_t> ClientRandom, std::span<const uint8_t> ServerRandom,
    std::span<const uint8_t> Params, bool KeyIsPss, const std::vector<TScSSLSignatureScheme>* ClientSchemes,
    const TScAlertFunc& SendAlert) const {
  if (Key == nullptr) Fail(SendAlert, TLSAlertHandshakeFailure, seServerCertificateNotSpecified);
  const TScSSLSignatureScheme scheme = ChooseServerSignatureScheme(*Key, KeyIsPss, ClientSchemes, SendAlert);
  std::vector<uint8_t> content(ClientRandom.begin(), ClientRandom.end());
  content.insert(content.end(), ServerRandom.begin(), ServerRandom.end());
  content.insert(content.end(), Params.begin(), Params.end());
  const std::vector<uint8_t> signature = TScSignatureSchemes::Sign(*Key, scheme, content);
  Msg.WriteUInt16(TCipherSuites::SchemeToCode(scheme));
  Msg.WriteVector16(signature);
  return scheme;
}

TScSSLSignatureScheme TTlsCustomHandshakeProtocol::ReadCertificateVerify(THandshakeMessage& Msg, TScKey* PeerKey,
                                                                         std::span<const uint8_t> HandshakeMessages,
                                                                         bool KeyIsPss,
                                                                         const TScAlertFunc& SendAlert) const {
  if (PeerKey == nullptr) throw EScError(sePeerCertificateNotReceived);
  // Four bytes are the scheme code and the signature length, so both 16-bit reads below are
  // covered by this one test.
  if (Msg.RestCount() < 4) Fail(SendAlert, TLSAlertDecodeError, seInvalidMessage);
  const uint8_t s = TCipherSuites::SchemeCodeToScheme(Msg.ReadUInt16());
  if (s >= ScSSLSignatureSchemeCount) Fail(SendAlert, TLSAlertDecryptError, seInvalidSignatureSchemeAlgorithm);
  const auto scheme = static_cast<TScSSLSignatureScheme>(s);
  if (!TScSignatureSchemes::KeyFits(*PeerKey, scheme) || !CertificateKindFits(*PeerKey, KeyIsPss, scheme))
    Fail(SendAlert, TLSAlertDecryptError, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  // Even a scheme that fits the key must be among those WriteSignatureAlgorithms advertises;
  // otherwise the peer has used one it was not offered.
  if (!IsVerificationScheme(scheme))
    Fail(SendAlert, TLSAlertInsufficientSecurity, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  const int32_t n = Msg.ReadUInt16();
  if (n == 0 || n != Msg.RestCount()) Fail(SendAlert, TLSAlertDecodeError, seInvalidMessage);
  const std::vector<uint8_t> signature = Msg.ReadBytes(n);
  if (!TScSignatureSchemes::Verify(*PeerKey, scheme, HandshakeMessages, signature))
    Fail(SendAlert, TLSAlertDecryptError, seHashVerificationNotCorrespond);
  return scheme;
}

}  // namespace lorimand
