/*
 * Drives a cipher's block primitives, supplied by the derived class, through the ECB, CBC, CTR and
 * GCM modes. The public encode and decode calls check their arguments, move the data to its
 * destination and then work on it in place, ending in EncryptInPlace or DecryptInPlace. State
 * carries over between calls: FFeedback holds the CBC chaining value, FIV doubles as the running
 * counter in CTR and GCM, and FWork is one block of scratch space. The key comes first, since
 * checking a key clears the IV; GCM decryption also needs the expected tag beforehand.
 */
#include "Crypto/ScSymmetricAlgorithm.h"

#include <cstring>

#include "Crypto/ScError.h"
#include "Crypto/ScRNG.h"
#include "Crypto/ScSecureZero.h"

namespace lorimand {

void RaiseCipherError(const std::string& Message) { throw ELorimandError(Message); }

// FKeySize starts at the largest legal size, so GenerateKey works before any key was set: a
// MaxSize of 256 bits gives 32 bytes.
TSymmetricAlgorithm::TSymmetricAlgorithm(int32_t BlockSize, int32_t KeyScheduleSize, TKeySizes KeySizes)
    : FLegalKeySizes(KeySizes), FKeyScheduleSize(KeyScheduleSize), FKeySize(KeySizes.MaxSize / 8), FBlockSize(BlockSize) {
  FFeedback.assign(static_cast<size_t>(BlockSize), 0);
  FWork.assign(static_cast<size_t>(BlockSize), 0);
  FIV.assign(static_cast<size_t>(BlockSize), 0);
  // Rounds the byte count up to whole 32-bit words: 10 bytes need (10 + 3) / 4 = 3 words.
  FKeySchedule.assign(static_cast<size_t>((KeyScheduleSize + 3) / 4), 0);
  FTag.assign(16, 0);
}

TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  ClearState();
  // ClearState leaves the associated data and the expected tag alone, so they are wiped separately
  // here.
  SecureZero(FAssociatedData);
  SecureZero(FExpectedTag);
}

void TSymmetricAlgorithm::ClearState() {
  SecureZero(FIV);
  SecureZero(FFeedback);
  SecureZero(FWork);
  SecureZero(FKeySchedule);
  SecureZero(FTag);
  FKeyInitialized = false;
}

bool TSymmetricAlgorithm::IsLegalKeySize(int32_t Bits) const {
  const TKeySizes& k = FLegalKeySizes;
  // A step of 0 would keep the loop below from advancing, so a single legal size is compared
  // directly.
  if (k.SkipSize <= 0) return Bits == k.MinSize;
  // With sizes 128 to 256 and step 64, 192 is found on the second pass, while 160 fails once s
  // reaches 192. The 64-bit counter keeps the addition from overflowing.
  for (int64_t s = k.MinSize; s <= Bits && s <= k.MaxSize; s += k.SkipSize)
    if (s == Bits) return true;
  return false;
}

// The old key state is cleared before the length is judged, so a rejected length leaves the object
// without a usable key.
void TSymmetricAlgorithm::CheckKeySize(int32_t KeyLength) {
  FKeyInitialized = false;
  ClearState();
  const int64_t bits = static_cast<int64_t>(KeyLength) * 8;
  if (KeyLength < 0 || bits > INT32_MAX || !IsLegalKeySize(static_cast<int32_t>(bits)))
    RaiseCipherError(ScFormat("Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes",
                              {ClassName(), std::to_string(FLegalKeySizes.MinSize / 8),
                               std::to_string(FLegalKeySizes.MaxSize / 8)}));
}

// Last step of key setup. The key schedule must be built by now, because a null IV makes
// EncryptBlock run on the current content of FIV, and the result becomes the IV. SetKey passes
// FIV's own storage, in which case there is nothing to copy.
void TSymmetricAlgorithm::FinishKeySetup(const uint8_t* IV) {
  if (IV == nullptr)
    EncryptBlock(FIV.data(), 0);
  else if (IV != FIV.data())
    std::memcpy(FIV.data(), IV, FIV.size());
  FFeedback = FIV;
  FKeyInitialized = true;
  // Together with the AuthInit call in SetMode, this lets the key and the GCM mode be set in
  // either order.
  if (FMode == cmGCM) AuthInit();
}

void TSymmetricAlgorithm::CheckKey() const {
  if (!FKeyInitialized) RaiseCipherError(ScFormat("%s is not initialized. Set Key first", {ClassName()}));
}

void TSymmetricAlgorithm::RaiseInvalidIV() const { RaiseCipherError("Invalid Initialization Vector"); }

void TSymmetricAlgorithm::SetMode(TCipherMode Mode) {
  if (Mode == FMode) return;
  // Relies on cmGCM being the last value of the enumeration.
  if (Mode > cmGCM) RaiseCipherError("Invalid input arguments");
  if (Mode == cmGCM) {
    // Multiples of 16 bytes pass, not just 16: a block size of 64 is accepted, 8 is refused.
    if (FBlockSize % 16 != 0)
      RaiseCipherError("GCM supports only symmetric block ciphers whose block size is 128 bits");
    FMode = Mode;
    if (FKeyInitialized) AuthInit();
    return;
  }
  FMode = Mode;
}

void TSymmetricAlgorithm::SetKey(std::span<const uint8_t> Key) {
  // The length -1 always makes CheckKeySize throw, so the casts to int32_t below only see sizes
  // that fit.
  if (Key.size() > static_cast<size_t>(INT32_MAX / 8)) CheckKeySize(-1);
  FKeySize = static_cast<int32_t>(Key.size());
  ExpandKey(Key.data(), static_cast<int32_t>(Key.size()), FIV.data());
}

void TSymmetricAlgorithm::SetIV(std::span<const uint8_t> Bytes) {
  if (Bytes.empty()) return;
  if (Bytes.size() > static_cast<size_t>(INT32_MAX)) RaiseInvalidIV();
  SetIV(Bytes.data(), 0, static_cast<int32_t>(Bytes.size()));
}

void TSymmetricAlgorithm::SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (GetBlockSize() == 1 && Count == 0) return;
  if (Count <= 0 || Count > FBlockSize || Offset < 0 || Buffer == nullptr) RaiseInvalidIV();
  // A shorter IV replaces only the leading bytes: 12 bytes given to a 16-byte block leave bytes 12
  // to 15 as they were.
  std::memcpy(FIV.data(), Buffer + Offset, static_cast<size_t>(Count));
  FFeedback = FIV;
}

void TSymmetricAlgorithm::SetAssociatedData(std::span<const uint8_t> Bytes) {
  // Wiped first, because assign may move to new storage or shrink the content and leave old bytes
  // behind in memory.
  SecureZero(FAssociatedData);
  FAssociatedData.assign(Bytes.begin(), Bytes.end());
}

void TSymmetricAlgorithm::SetTag(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Count < 0 || Offset < 0 || (Count > 0 && Buffer == nullptr)) RaiseCipherError("Invalid input arguments");
  // With a Count of 0 no offset is added to a pointer that may be null, and the expected tag
  // becomes empty. Other lengths are stored as given, but DecryptInPlace accepts only 16 bytes.
  FExpectedTag.assign(Buffer + (Count > 0 ? Offset : 0), Buffer + (Count > 0 ? Offset + Count : 0));
}

std::vector<uint8_t> TSymmetricAlgorithm::GetTag() const {
  if (FMode != cmGCM) RaiseCipherError("GCM mode must be used");
  return FTag;
}

// Restarts CBC chaining and leaves the previous chaining value in FWork. CTR and GCM count in FIV
// itself, so this does not rewind them; that takes a new SetIV.
void TSymmetricAlgorithm::ResetIV() {
  FWork = FFeedback;
  FFeedback = FIV;
}

void TSymmetricAlgorithm::IncrementCounter() {
  // Big-endian over bytes 1 .. FBlockSize - 1; byte 0 never changes.
  for (int32_t i = FBlockSize - 1; i >= 1; --i)
    if (++FIV[static_cast<size_t>(i)] != 0) break;
}

// Counts big-endian in bytes 4 to 11 and leaves the others alone. Blocks under 12 bytes have no
// such field and stay unchanged.
void TSymmetricAlgorithm::IncrementNonce() {
  if (FBlockSize < 12) return;
  for (int i = 11; i >= 4; --i)
    if (++FIV[static_cast<size_t>(i)] != 0) break;
}

// Authenticates the data without changing it. The counter moves once per call here, not once per
// block as in GCM encryption.
std::vector<uint8_t> TSymmetricAlgorithm::ComputeTag(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  CheckKey();
  if (Count < 0 || Offset < 0 || (Count > 0 && Buffer == nullptr)) RaiseCipherError("Invalid input arguments");
  AuthStart();
  IncrementCounter();
  for (int32_t done = 0; done < Count; done += FBlockSize) {
    // The last piece may be short: 40 bytes with a 16-byte block are fed as 16, 16 and 8.
    const int32_t n = Count - done < FBlockSize ? Count - done : FBlockSize;
    AuthUpdate(Buffer + Offset + done, n);
  }
  AuthFinish(Count);
  return FTag;
}

// SetKey clears the IV, so a random IV has to be generated after the key.
void TSymmetricAlgorithm::GenerateKey() {
  std::vector<uint8_t> key(static_cast<size_t>(FKeySize));
  GetOSRandomBytes(key.data(), key.size());
  SetKey(key);
  SecureZero(key);
}

void TSymmetricAlgorithm::GenerateIV() {
  std::vector<uint8_t> iv(static_cast<size_t>(FBlockSize));
  GetOSRandomBytes(iv.data(), iv.size());
  SetIV(iv);
}

void TSymmetricAlgorithm::EncodeBuffer(const uint8_t* Src, int32_t SrcOffset, int32_t Count, uint8_t* Dst,
                                       int32_t DstOffset) {
  if (Count < 0 || SrcOffset < 0 || DstOffset < 0) RaiseCipherError("Invalid input arguments");
  if (Count == 0) {
    // An empty message still gets its tag in the authenticated mode.
    CheckKey();
    if (FMode == cmGCM) {
      AuthStart();
      AuthFinish(0);
    }
    return;
  }
  if (Src == nullptr || Dst == nullptr) RaiseCipherError("Invalid input arguments");
  // memmove is used because source and destination may overlap.
  if (Src + SrcOffset != Dst + DstOffset) std::memmove(Dst + DstOffset, Src + SrcOffset, static_cast<size_t>(Count));
  EncryptInPlace(Dst + DstOffset, Count);
}

void TSymmetricAlgorithm::DecodeBuffer(const uint8_t* Src, int32_t SrcOffset, int32_t Count, uint8_t* Dst,
                                       int32_t DstOffset) {
  if (Count < 0 || SrcOffset < 0 || DstOffset < 0) RaiseCipherError("Invalid input arguments");
  if (Count > 0) {
    if (Src == nullptr || Dst == nullptr) RaiseCipherError("Invalid input arguments");
    if (Src + SrcOffset != Dst + DstOffset) std::memmove(Dst + DstOffset, Src + SrcOffset, static_cast<size_t>(Count));
  }
  // An empty message is passed on too, so that GCM still checks its tag.
  DecryptInPlace(Count > 0 ? Dst + DstOffset : nullptr, Count);
}

void TSymmetricAlgorithm::Encrypt(std::span<uint8_t> Data) {
  if (Data.size() > static_cast<size_t>(INT32_MAX)) RaiseCipherError("Invalid input arguments");
  EncodeBuffer(Data.data(), 0, static_cast<int32_t>(Data.size()), Data.data(), 0);
}

void TSymmetricAlgorithm::Decrypt(std::span<uint8_t> Data) {
  if (Data.size() > static_cast<size_t>(INT32_MAX)) RaiseCipherError("Invalid input arguments");
  DecodeBuffer(Data.data(), 0, static_cast<int32_t>(Data.size()), Data.data(), 0);
}

void TSymmetricAlgorithm::EncryptInPlaceAndReset(uint8_t* Data, int32_t Count) {
  EncodeBuffer(Data, 0, Count, Data, 0);
  ResetIV();
}

// Serves both directions, since XOR with the same key stream undoes itself. A 5-byte tail uses 5
// bytes of the encrypted chaining value, but FFeedback absorbs the whole block, so it advances
// alike when encrypting and decrypting, and the length stays unchanged.
void TSymmetricAlgorithm::CbcTail(uint8_t* Data, int32_t Tail) {
  // The tail is handled like CFB: key stream from the chaining value, which then absorbs it.
  std::memcpy(FWork.data(), FFeedback.data(), FWork.size());
  EncryptBlock(FWork.data(), 0);
  XorBuffer(Data, FWork.data(), static_cast<size_t>(Tail));
  XorBuffer(FFeedback.data(), FWork.data(), FFeedback.size());
}

size_t TSymmetricAlgorithm::SkipBulk(uint8_t*& p, size_t full, bool decrypting) {
  // The returned count is the index where the callers' block loops resume; 0 leaves them all the
  // blocks.
  const size_t done = TransformBlocks(p, full, decrypting);
  p += done * static_cast<size_t>(FBlockSize);
  return done;
}

void TSymmetricAlgorithm::EncryptInPlace(uint8_t* Data, int32_t Count) {
  CheckKey();
  const size_t bs = static_cast<size_t>(FBlockSize);
  // For 40 bytes and a 16-byte block, full is 2 and tail is 8.
  const size_t full = static_cast<size_t>(Count) / bs;
  const size_t tail = static_cast<size_t>(Count) % bs;
  uint8_t* p = Data;
  switch (FMode) {
    case cmECB:
      for (size_t i = 0; i < full; ++i, p += bs) EncryptBlock(p, 0);
      if (tail > 0) {
        // FWork gives the primitive a whole block of room, so nothing past the end of the caller's
        // buffer is touched.
        std::memcpy(FWork.data(), p, tail);
        EncryptBlock(FWork.data(), static_cast<int32_t>(tail));
        std::memcpy(p, FWork.data(), tail);
      }
      break;
    case cmCBC:
      for (size_t i = SkipBulk(p, full, false); i < full; ++i, p += bs) {
        XorBuffer(p, FFeedback.data(), bs);
        EncryptBlock(p, 0);
        std::memcpy(FFeedback.data(), p, bs);
      }
      if (tail > 0) CbcTail(p, static_cast<int32_t>(tail));
      break;
    case cmCTR:
      // The extra pass at i == full handles the tail and stops at once if there is none. A partial
      // block uses up a whole counter value, so encrypting 5 and then 11 bytes differs from
      // encrypting 16 in one call.
      for (size_t i = SkipBulk(p, full, false); i <= full; ++i, p += bs) {
        const size_t n = i < full ? bs : tail;
        if (n == 0) break;
        std::memcpy(FWork.data(), FIV.data(), bs);
        EncryptBlock(FWork.data(), 0);
        XorBuffer(p, FWork.data(), n);
        IncrementCounter();
      }
      break;
    case cmGCM:
      AuthStart();
      for (size_t i = SkipBulk(p, full, false); i <= full; ++i, p += bs) {
        const size_t n = i < full ? bs : tail;
        if (n == 0) break;
        // Unlike CTR, the counter moves before use, so the starting value never encrypts data.
        IncrementCounter();
        std::memcpy(FWork.data(), FIV.data(), bs);
        EncryptBlock(FWork.data(), 0);
        XorBuffer(p, FWork.data(), n);
        // The tag covers ciphertext, so this follows the XOR here, while decryption authenticates
        // before its XOR.
        AuthUpdate(p, static_cast<int32_t>(n));
      }
      AuthFinish(Count);
      break;
  }
}

void TSymmetricAlgorithm::DecryptInPlace(uint8_t* Data, int32_t Count) {
  CheckKey();
  const size_t bs = static_cast<size_t>(FBlockSize);
  const size_t full = static_cast<size_t>(Count) / bs;
  const size_t tail = static_cast<size_t>(Count) % bs;
  uint8_t* p = Data;
  switch (FMode) {
    case cmECB:
      for (size_t i = 0; i < full; ++i, p += bs) DecryptBlock(p, 0);
      if (tail > 0) {
        std::memcpy(FWork.data(), p, tail);
        EncryptBlock(FWork.data(), static_cast<int32_t>(tail));
        std::memcpy(p, FWork.data(), tail);
      }
      break;
    case cmCBC: {
      // Keeps the ciphertext block, which DecryptBlock overwrites but the next block needs for
      // chaining. Its size limits CBC to blocks of at most 64 bytes.
      uint8_t saved[64];
      for (size_t i = SkipBulk(p, full, true); i < full; ++i, p += bs) {
        std::memcpy(saved, p, bs);
        DecryptBlock(p, 0);
        XorBuffer(p, FFeedback.data(), bs);
        std::memcpy(FFeedback.data(), saved, bs);
      }
      if (tail > 0) CbcTail(p, static_cast<int32_t>(tail));
      SecureZero(saved, sizeof saved);
      break;
    }
    case cmCTR:
      // CTR decryption is the same XOR with the same key stream, given the same starting counter.
      EncryptInPlace(Data, Count);
      break;
    case cmGCM: {
      AuthStart();
      for (size_t i = SkipBulk(p, full, true); i <= full; ++i, p += bs) {
        const size_t n = i < full ? bs : tail;
        if (n == 0) break;
        AuthUpdate(p, static_cast<int32_t>(n));
        IncrementCounter();
        std::memcpy(FWork.data(), FIV.data(), bs);
        EncryptBlock(FWork.data(), 0);
        XorBuffer(p, FWork.data(), n);
      }
      AuthFinish(Count);
      // The size test comes first so that the comparison never reads past a shorter tag; with no
      // tag set, decryption fails. The expected tag is kept after use, so each message needs its
      // own SetTag.
      const bool ok = FExpectedTag.size() == 16 && CompareBytesConstTime(FExpectedTag.data(), FTag.data(), 16) == 0;
      if (!ok) {
        // Unauthenticated plaintext is not handed out.
        if (Count > 0) SecureZero(Data, static_cast<size_t>(Count));
        RaiseCipherError("Encrypted data is corrupt");
      }
      break;
    }
  }
}

// Returns this same object, not a new one. A later CreateDecryptor therefore switches the
// direction for references handed out earlier as well, and the caller must not delete the result.
IScSymmetricTransform& TSymmetricAlgorithm::CreateEncryptor() {
  FDecrypting = false;
  return *this;
}

IScSymmetricTransform& TSymmetricAlgorithm::CreateDecryptor() {
  FDecrypting = true;
  return *this;
}

void TSymmetricAlgorithm::TransformBlock(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (FDecrypting)
    DecodeBuffer(Buffer, Offset, Count, Buffer, Offset);
  else
    EncodeBuffer(Buffer, Offset, Count, Buffer, Offset);
}

int32_t TSymmetricAlgorithm::TransformBlock(const uint8_t* InBuffer, int32_t InOffset, int32_t Count,
                                            uint8_t* OutBuffer, int32_t OutOffset) {
  if (FDecrypting)
    DecodeBuffer(InBuffer, InOffset, Count, OutBuffer, OutOffset);
  else
    EncodeBuffer(InBuffer, InOffset, Count, OutBuffer, OutOffset);
  // No bytes are held back for a later call, since a partial block is processed immediately.
  return Count;
}

// Adds no padding and closes no pending message. In GCM each transform call starts and finishes
// its own tag, so a message has to be passed in a single call.
void TSymmetricAlgorithm::TransformFinalBlock(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  TransformBlock(Buffer, Offset, Count);
}

}  // namespace lorimand
