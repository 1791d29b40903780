#include "Crypto/ScHMAC.h"

#include <algorithm>
#include <cstring>

#include "Crypto/ScError.h"
#include "Crypto/ScSecureZero.h"

namespace lorimand {

TKeyedHashAlgorithm::~TKeyedHashAlgorithm() { SecureZero(Key); }

THashClass THMAC::Class() {
  // No virtual constructor without arguments: an HMAC needs its hash class and key.
  static const THashClassInfo info{"THMAC", 0, nullptr};
  return &info;
}

THMAC::THMAC(THashClass HashClass, std::span<const uint8_t> AKey) {
  if (HashClass == nullptr || HashClass->Create == nullptr) throw ELorimandError("Invalid input arguments");
  FHashClass = HashClass;
  FHashAlgorithm = HashClass->Create();
  FBlockSize = FHashAlgorithm->GetHashSize() >= 33 ? 128 : 64;
  Key.assign(AKey.begin(), AKey.end());
  // The key as one block: hashed when longer, padded with zeros.
  uint8_t k[128] = {};
  if (Key.size() > static_cast<size_t>(FBlockSize)) {
    FHashAlgorithm->Initialize();
    std::vector<uint8_t> digest = FHashAlgorithm->ComputeHash(Key);
    std::memcpy(k, digest.data(), std::min(digest.size(), sizeof k));
    SecureZero(digest);
  } else if (!Key.empty()) {
    std::memcpy(k, Key.data(), Key.size());
  }
  uint8_t pad[128];
  auto makePad = [&](uint8_t x) {
    for (int32_t i = 0; i < FBlockSize; ++i) pad[i] = static_cast<uint8_t>(k[i] ^ x);
  };
  SecureZero(FHashAlgorithm->Hash);
  FHashAlgorithm->Initialize();
  FInnerKeyed = FHashAlgorithm->Clone();
  if (FInnerKeyed) {
    makePad(0x36);
    FInnerKeyed->HashCore(pad, 0, FBlockSize);
    FOuterKeyed = FHashAlgorithm->Clone();
    makePad(0x5C);
    FOuterKeyed->HashCore(pad, 0, FBlockSize);
  } else {
    // A hash whose state cannot be copied hashes the pads for every MAC: keep them.
    makePad(0x36);
    FInnerPad.assign(pad, pad + FBlockSize);
    makePad(0x5C);
    FOuterPad.assign(pad, pad + FBlockSize);
  }
  SecureZero(pad, sizeof pad);
  SecureZero(k, sizeof k);
  Initialize();
}

THMAC::THMAC(const THMAC& Other)
    : TKeyedHashAlgorithm(Other),
      FHashClass(Other.FHashClass),
      FStarted(false),
      FInnerPad(Other.FInnerPad),
      FOuterPad(Other.FOuterPad),
      FBlockSize(Other.FBlockSize) {
  // The copy starts with no MAC of its own: the original's last one is wiped, not only
  // forgotten.
  SecureZero(Hash);
  Hash.clear();
  State = 0;
  if (Other.FInnerKeyed) {
    FInnerKeyed = Other.FInnerKeyed->Clone();
    FOuterKeyed = Other.FOuterKeyed->Clone();
    FHashAlgorithm = Other.FInnerKeyed->Clone();
  } else {
    FHashAlgorithm = FHashClass->Create();
  }
  Initialize();
}

THMAC::~THMAC() {
  SecureZero(FInnerPad);
  SecureZero(FOuterPad);
  SecureZero(Hash);
}

void THMAC::Initialize() {
  // The inner hash starts at the first bytes fed (from the keyed state, or from the pad).
  if (!FInnerKeyed) FHashAlgorithm->Initialize();
  FStarted = false;
  State = 0;
}

void THMAC::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (!FStarted) {
    if (FInnerKeyed) {
      // The keyed state copied into the working hash, or into a new one where the class
      // cannot take it in place.
      if (!FHashAlgorithm->AssignState(*FInnerKeyed)) FHashAlgorithm = FInnerKeyed->Clone();
    } else
      FHashAlgorithm->HashCore(FInnerPad.data(), 0, FBlockSize);
    FStarted = true;
  }
  FHashAlgorithm->HashCore(Data, Offset, Count);
}

std::vector<uint8_t> THMAC::HashFinal() {
  if (!FStarted) HashCore(nullptr, 0, 0);
  std::vector<uint8_t> inner = FHashAlgorithm->HashFinal();
  if (FOuterKeyed) {
    if (!FOuterHash || !FOuterHash->AssignState(*FOuterKeyed)) FOuterHash = FOuterKeyed->Clone();
  } else {
    FHashAlgorithm->Initialize();
    FHashAlgorithm->HashCore(FOuterPad.data(), 0, FBlockSize);
  }
  THashAlgorithm& h = FOuterKeyed ? *FOuterHash : *FHashAlgorithm;
  h.HashCore(inner.data(), 0, static_cast<int32_t>(inner.size()));
  std::vector<uint8_t> mac = h.HashFinal();
  SecureZero(inner);
  // Neither hash keeps what it finished (the inner digest, the MAC) until the next
  // message: a MAC object kept for its key holds its key states alone.
  h.Initialize();
  if (&h != FHashAlgorithm.get()) FHashAlgorithm->Initialize();
  FStarted = false;
  return mac;
}

std::vector<uint8_t> THMAC::Compute(THashClass HashClass, std::span<const uint8_t> AKey, std::span<const uint8_t> Data) {
  THMAC mac(HashClass, AKey);
  return mac.ComputeHash(Data);
}

}  // namespace lorimand
