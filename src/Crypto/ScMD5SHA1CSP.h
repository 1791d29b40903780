#pragma once
// MD5 and SHA-1 side by side: the handshake hash of TLS 1.0/1.1 (and, keyed, of SSL 3.0).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Crypto/ScHash.h"

namespace lorimand {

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

  void SetMasterSecret(std::span<const uint8_t> Secret);

  // True: the TLS form (MD5 || SHA-1). False: each member wrapped in the SSL 3.0
  // handshake MAC keyed with the master secret.
  bool IsTLS = true;

  // The SSL 3.0 handshake MAC over a member hash that has been fed with the handshake
  // messages and the sender label: H(secret || pad2 || H(messages || secret || pad1)),
  // pads of 0x36 / 0x5C, 48 bytes for MD5 and 40 for SHA-1. Re-initialises the member.
  static std::vector<uint8_t> Ssl3HandshakeMac(THashAlgorithm& Member, std::span<const uint8_t> MasterSecret);

 private:
  THash_MD5 FMD5;
  THash_SHA1 FSHA1;
  std::vector<uint8_t> MasterSecret;
};

}  // namespace lorimand
