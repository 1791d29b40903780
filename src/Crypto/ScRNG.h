#pragma once
// Random numbers: the operating system's cryptographic source, and the process-wide
// generator (a 128-bit byte-oriented LFSR whose output is whitened by Blowfish-CBC
// under a random key, seeded from the operating system).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lorimand {

class TCipher_Blowfish;

// Fills Count bytes from the operating system's cryptographic random source
// (BCryptGenRandom on Windows, getrandom elsewhere). Raises EScError on failure.
void GetOSRandomBytes(void* Buffer, size_t Count);

class IScRandom {
 public:
  virtual ~IScRandom() = default;
  virtual void Seed(std::span<const uint8_t> Bytes) = 0;
  virtual void Random(uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual void Random(uint8_t* Buffer, int32_t Count) = 0;
};

// The base generator: a 32-bit multiplicative state.
class TScRandom : public IScRandom {
 public:
  TScRandom();
  ~TScRandom() override;
  TScRandom(const TScRandom&) = delete;
  TScRandom& operator=(const TScRandom&) = delete;

  // Count > 0: from the bytes; Count = 0: the default state; Count < 0: fresh entropy.
  virtual void Seed(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  void Seed(std::span<const uint8_t> Bytes) override;
  // Nothing for Count < 1.
  void Random(uint8_t* Buffer, int32_t Count) override;
  void Random(uint8_t* Buffer, int32_t Offset, int32_t Count) override { Random(Buffer + Offset, Count); }
  std::vector<uint8_t> RandomBytes(size_t Count);

  // Bytes produced so far (64 bits: never wraps).
  int64_t GetTotal() const;
  int32_t GetSizeBits() const { return FSizeBits; }

 protected:
  struct TLateInit {};
  explicit TScRandom(TLateInit);
  void Construct();
  virtual void InitGenerator();
  virtual void DoSeed(const uint8_t* Buffer, int32_t Count);
  virtual void DoRandom(uint8_t* Buffer, int32_t Count);
  void Whiten(uint8_t* Data, int32_t Count);

  std::unique_ptr<TCipher_Blowfish> FCipher;
  mutable std::mutex FLock;
  uint32_t FSeed = 0;
  int64_t FTotal = 0;
  int32_t FSizeBits = 0;
  uint32_t FDefaultSeed = 0;
};

// The generator the process uses: a 128-bit linear feedback register stepped bytewise.
class TScRandomLFSR : public TScRandom {
 public:
  TScRandomLFSR();
  ~TScRandomLFSR() override;

 protected:
  void InitGenerator() override;
  void DoSeed(const uint8_t* Buffer, int32_t Count) override;
  void DoRandom(uint8_t* Buffer, int32_t Count) override;

 private:
  int32_t FIndex = 0;
  uint16_t FStepTable[256] = {};
  uint8_t FRegister[256] = {};
};

// The process-wide generator, created on first use (thread-safe) and never destroyed
// by a static destructor.
IScRandom& RandomGenerator();

}  // namespace lorimand
