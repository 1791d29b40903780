/*
 * Computes the paired MD5 and SHA-1 handshake digest, plain for TLS or keyed for SSL 3.0.
 * TMD5SHA1CryptoServiceProvider feeds the same bytes to both member hashes. When finishing with
 * IsTLS false, it wraps each in a short-lived TSsl3HandshakeMac, which borrows the hash with the
 * messages already in it. SetMasterSecret must therefore come before HashFinal in that mode.
 */
#include "Crypto/ScMD5SHA1CSP.h"

#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScSecureZero.h"

namespace lorimand {

namespace {
// No virtual constructor without arguments: the MAC needs its hash object and secret.
const THashClassInfo Ssl3HandshakeMacClass = {"TSsl3HandshakeMac", 0,
                                              [] { return std::unique_ptr<THashAlgorithm>(); }};
}  // namespace

THashClass TSsl3HandshakeMac::Class() { return &Ssl3HandshakeMacClass; }

TSsl3HandshakeMac::TSsl3HandshakeMac(TScHashType HashType, THashAlgorithm* HashObject,
                                     std::span<const uint8_t> MasterSecret)
    : FInner(HashObject) {
  // Zero marks a hash type this MAC does not support; the lengths also serve to check HashObject
  // below.
  const int32_t size = HashType == htMD5 ? 16 : HashType == htSHA1 ? 20 : 0;
  if (size == 0)
    throw EScError::CreateMsg(ScFormat(SInternalErrorInvalidValue, {"TSsl3HandshakeMac.Create", "HashAlg",
                                                                    std::to_string(static_cast<int>(HashType))}));
  if (HashObject == nullptr || MasterSecret.empty()) throw EScError(seInvalidInputArgs);
  // The object must be of the kind named: a wrong one would give a MAC of another length.
  if (HashObject->GetHashSize() != size) throw EScError(seInvalidInputArgs);
  Key.assign(MasterSecret.begin(), MasterSecret.end());
  const size_t n = HashType == htMD5 ? 48 : 40;
  FPad1.assign(n, 0x36);
  FPad2.assign(n, 0x5C);
}

void TSsl3HandshakeMac::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (Data != nullptr && Count > 0) FInner->HashCore(Data, Offset, Count);
}

std::vector<uint8_t> TSsl3HandshakeMac::HashFinal() {
  FInner->Update(Key);
  FInner->Update(FPad1);
  // Final also re-initialises FInner, so the outer hash starts empty without a separate
  // Initialize.
  std::vector<uint8_t> inner = FInner->Final();
  FInner->Update(Key);
  FInner->Update(FPad2);
  FInner->Update(inner);
  Hash = FInner->Final();
  return Hash;
}

THashClass TMD5SHA1CryptoServiceProvider::Class() {
  // A function-local static is built once and lives on, so the returned pointer stays valid and is
  // the same on each call.
  static const THashClassInfo info{"TMD5SHA1CryptoServiceProvider", HashSize(),
                                   []() -> std::unique_ptr<THashAlgorithm> {
                                     return std::make_unique<TMD5SHA1CryptoServiceProvider>();
                                   }};
  return &info;
}

TMD5SHA1CryptoServiceProvider::TMD5SHA1CryptoServiceProvider() { Initialize(); }

TMD5SHA1CryptoServiceProvider::~TMD5SHA1CryptoServiceProvider() { SecureZero(MasterSecret); }

void TMD5SHA1CryptoServiceProvider::Initialize() {
  // Only the running hashes are reset; IsTLS and MasterSecret carry over to the next message.
  FMD5.Initialize();
  FSHA1.Initialize();
}

void TMD5SHA1CryptoServiceProvider::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  FMD5.HashCore(Data, Offset, Count);
  FSHA1.HashCore(Data, Offset, Count);
}

void TMD5SHA1CryptoServiceProvider::SetMasterSecret(std::span<const uint8_t> Secret) {
  // Wiped first, because assign may move to new storage and release the old with the secret still
  // in it.
  SecureZero(MasterSecret);
  MasterSecret.assign(Secret.begin(), Secret.end());
}

std::vector<uint8_t> TMD5SHA1CryptoServiceProvider::HashFinal() {
  std::vector<uint8_t> md5, sha1;
  if (IsTLS) {
    md5 = FMD5.HashFinal();
    sha1 = FSHA1.HashFinal();
  } else {
    // An empty MasterSecret makes this constructor throw seInvalidInputArgs.
    md5 = TSsl3HandshakeMac(htMD5, &FMD5, MasterSecret).HashFinal();
    sha1 = TSsl3HandshakeMac(htSHA1, &FSHA1, MasterSecret).HashFinal();
  }
  // MD5 comes first: 16 + 20 = 36 bytes, matching HashSize.
  md5.insert(md5.end(), sha1.begin(), sha1.end());
  return md5;
}

}  // namespace lorimand
