#include "Crypto/ScMD5SHA1CSP.h"

#include "Crypto/ScError.h"
#include "Crypto/ScSecureZero.h"

namespace lorimand {

THashClass TMD5SHA1CryptoServiceProvider::Class() {
  static const THashClassInfo info{"TMD5SHA1CryptoServiceProvider", HashSize(),
                                   []() -> std::unique_ptr<THashAlgorithm> {
                                     return std::make_unique<TMD5SHA1CryptoServiceProvider>();
                                   }};
  return &info;
}

TMD5SHA1CryptoServiceProvider::TMD5SHA1CryptoServiceProvider() { Initialize(); }

TMD5SHA1CryptoServiceProvider::~TMD5SHA1CryptoServiceProvider() { SecureZero(MasterSecret); }

std::vector<uint8_t> TMD5SHA1CryptoServiceProvider::Ssl3HandshakeMac(THashAlgorithm& Member,
                                                                     std::span<const uint8_t> Secret) {
  const int32_t padLength = Member.GetHashSize() == 16 ? 48 : 40;
  std::vector<uint8_t> pad1(static_cast<size_t>(padLength), 0x36), pad2(static_cast<size_t>(padLength), 0x5C);
  Member.Update(Secret);
  Member.Update(pad1);
  std::vector<uint8_t> inner = Member.Final();
  Member.Update(Secret);
  Member.Update(pad2);
  Member.Update(inner);
  return Member.Final();
}

void TMD5SHA1CryptoServiceProvider::Initialize() {
  FMD5.Initialize();
  FSHA1.Initialize();
}

void TMD5SHA1CryptoServiceProvider::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  FMD5.HashCore(Data, Offset, Count);
  FSHA1.HashCore(Data, Offset, Count);
}

void TMD5SHA1CryptoServiceProvider::SetMasterSecret(std::span<const uint8_t> Secret) {
  SecureZero(MasterSecret);
  MasterSecret.assign(Secret.begin(), Secret.end());
}

std::vector<uint8_t> TMD5SHA1CryptoServiceProvider::HashFinal() {
  std::vector<uint8_t> md5, sha1;
  if (IsTLS) {
    md5 = FMD5.HashFinal();
    sha1 = FSHA1.HashFinal();
  } else {
    md5 = Ssl3HandshakeMac(FMD5, MasterSecret);
    sha1 = Ssl3HandshakeMac(FSHA1, MasterSecret);
  }
  md5.insert(md5.end(), sha1.begin(), sha1.end());
  return md5;
}

}  // namespace lorimand
