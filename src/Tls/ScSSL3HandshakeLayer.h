#pragma once
// SSL 3.0 (RFC 6101) key derivation, record MAC and Finished.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScMD5SHA1CSP.h"  // TSsl3HandshakeMac, the keyed hash of Finished and CertificateVerify
#include "Tls/ScCipherSuites.h"

namespace lorimand {

// Block i = MD5(Secret + SHA-1(S_i + Secret + Seed)), S_i = i copies of 'A' + i - 1; at most 26 blocks.
class TSsl3DeriveBytes {
 public:
  // Randoms: client_random + server_random (64 bytes, else seInvalidInputArgs). Without
  // KeepOrder the two halves are exchanged (server_random first).
  TSsl3DeriveBytes(std::span<const uint8_t> Secret, std::span<const uint8_t> Randoms, bool KeepOrder);
  ~TSsl3DeriveBytes();
  TSsl3DeriveBytes(const TSsl3DeriveBytes&) = delete;
  TSsl3DeriveBytes& operator=(const TSsl3DeriveBytes&) = delete;
  // More than 416 bytes in all raise seSsl3PseudoRandomError.
  std::vector<uint8_t> GetBytes(int32_t Count);

 private:
  std::vector<uint8_t> FSecret;
  std::vector<uint8_t> FBlock;
  std::vector<uint8_t> FSeed;
  int32_t FOffset = 0;
  int32_t FCounter = 1;
};

// hash(secret + pad2 + hash(secret + pad1 + data)), pads of 48 (MD5) or 40 (SHA-1) bytes.
class TSsl3RecordMAC : public TKeyedHashAlgorithm {
 public:
  // HashType htMD5 or htSHA1, else the internal-error exception; an empty secret raises
  // seInvalidInputArgs.
  TSsl3RecordMAC(TScHashType HashType, std::span<const uint8_t> Secret);
  ~TSsl3RecordMAC() override;
  static THashClass Class();
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  std::vector<uint8_t> HashFinal() override;
  int32_t GetHashSize() const override;
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }

 private:
  std::unique_ptr<THashAlgorithm> FInner;
  std::vector<uint8_t> FPad1, FPad2;
  bool FStarted = false;
};

class TSsl3HandshakeProtocol {
 public:
  explicit TSsl3HandshakeProtocol(bool IsServer = false) : FIsServer(IsServer) {}
  ~TSsl3HandshakeProtocol();

  // MasterSecret := first 48 bytes of TSsl3DeriveBytes(PreMaster, Seed, KeepOrder). Seed must
  // be client_random + server_random.
  void PRF(std::span<const uint8_t> PreMaster, std::span<const uint8_t> Seed);
  // The raw key block: MAC secrets, keys, IVs.
  std::vector<uint8_t> KeyBlock(TScSSLCipherAlgorithm Suite, std::span<const uint8_t> ClientRandom,
                                std::span<const uint8_t> ServerRandom) const;
  std::unique_ptr<TCipherSuite> CreateKeySet(TScSSLCipherAlgorithm Suite, std::span<const uint8_t> ClientRandom,
                                             std::span<const uint8_t> ServerRandom) const;
  // 36-byte Finished of the side (FromServer: "SRVR", else "CLNT") over the transcript.
  std::vector<uint8_t> ComputeFinished(bool FromServer, std::span<const uint8_t> Transcript) const;
  std::vector<uint8_t> WriteFinished(std::span<const uint8_t> Transcript) const {
    return ComputeFinished(FIsServer, Transcript);
  }
  void VerifyFinished(std::span<const uint8_t> Body, std::span<const uint8_t> Transcript) const;
  // RFC 6101 5.6.8: the hash a CertificateVerify signs: the MD5 and SHA handshake MACs
  // (36 bytes), or the SHA one alone (20 bytes, ShaOnly: ECDSA and DSA keys), keyed
  // with the 48-byte master secret (else seInvalidInputArgs).
  static std::vector<uint8_t> CertificateVerifyHash(std::span<const uint8_t> Transcript,
                                                    std::span<const uint8_t> MasterSecret, bool ShaOnly);

  std::vector<uint8_t> MasterSecret;

 private:
  bool FIsServer;
};

}  // namespace lorimand
