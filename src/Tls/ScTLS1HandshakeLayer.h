#pragma once
// TLS 1.0 to 1.2 key derivation: P_hash, the two PRFs, master secret (plain and
// extended), the key block and the Finished verify data.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScHashAlgorithm.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLTypes.h"

namespace lorimand {

class THMAC;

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

  std::vector<uint8_t> MasterSecret;

 private:
  TScSSLProtocol FProtocol;
  bool FIsServer;
};

// Constant-time comparison of two byte ranges of equal length.
bool BytesEqualConstTime(std::span<const uint8_t> A, std::span<const uint8_t> B);

}  // namespace lorimand
