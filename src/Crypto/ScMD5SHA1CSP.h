#pragma once
// MD5 and SHA-1 side by side: the handshake hash of TLS 1.0/1.1 (and, keyed, of SSL 3.0).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScHash.h"

namespace lorimand {

// RFC 6101 5.6.8 and 5.6.9: the keyed hash of SSL 3.0's Finished and CertificateVerify
// over an MD5 or SHA-1 object that the caller owns:
//   H(master_secret + pad_2 + H(handshake_messages [+ sender] + master_secret + pad_1)),
// pads of 48 (MD5) or 40 (SHA-1) bytes of 0x36 and 0x5C. The data goes straight to the
// inner hash; HashFinal adds the secret and the pads.
class TSsl3HandshakeMac : public TKeyedHashAlgorithm {
 public:
  // HashType htMD5 or htSHA1 and a HashObject of that kind, else the internal-error
  // exception; a null HashObject or an empty MasterSecret raise seInvalidInputArgs.
  TSsl3HandshakeMac(TScHashType HashType, THashAlgorithm* HashObject, std::span<const uint8_t> MasterSecret);
  static THashClass Class();
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  std::vector<uint8_t> HashFinal() override;
  int32_t GetHashSize() const override { return FInner->GetHashSize(); }
  void Initialize() override { FInner->Initialize(); }
  THashClass GetClass() const override { return Class(); }

 private:
  THashAlgorithm* FInner;  // not owned
  std::vector<uint8_t> FPad1, FPad2;
};

class TMD5SHA1CryptoServiceProvider : public THashAlgorithm {
 public:
  TMD5SHA1CryptoServiceProvider();
  ~TMD5SHA1CryptoServiceProvider() override;

  static constexpr int32_t HashSize() { return 36; }
  static THashClass Class();
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  std::vector<uint8_t> HashFinal() override;
  int32_t GetHashSize() const override { return HashSize(); }
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override {
    return std::make_unique<TMD5SHA1CryptoServiceProvider>(*this);
  }

  void SetMasterSecret(std::span<const uint8_t> Secret);

  // True: the TLS form (MD5 || SHA-1). False: each member wrapped in the SSL 3.0
  // handshake MAC (TSsl3HandshakeMac) keyed with the master secret.
  bool IsTLS = true;

 private:
  THash_MD5 FMD5;
  THash_SHA1 FSHA1;
  std::vector<uint8_t> MasterSecret;
};

}  // namespace lorimand
