// Keys: RSA, DSA, elliptic-curve and Curve25519 keys read from and written to
// DER, blobs and their storage, and what a key computes: RSA with its paddings,
// DSA and ECDSA signatures, encryption and decryption. Certificates, which carry a
// key, stand in ScBridge.Certificate.cpp.
#include "Crypto/ScBridge.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <iterator>

#include "Crypto/ScBase64.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScASN1.h"
#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScError.h"
#include "Crypto/ScRNG.h"
#include "Crypto/ScSecureZero.h"
#include "Crypto/ScStorage.h"

namespace lorimand {

namespace {

using TBI = TBigInteger;

// The bytes are a big-endian magnitude: DER integers arrive that way, and BlobField reverses its
// little-endian input before calling here.
std::unique_ptr<TBI> NewBI(std::span<const uint8_t> bytes) {
  return std::make_unique<TBI>(TBI::CreateFromBytes(bytes));
}

// An absent number stays absent, so the copy of a public key has no private part and GetIsPrivate
// gives the same answer for both.
std::unique_ptr<TBI> CopyBI(const std::unique_ptr<TBI>& v) { return v ? std::make_unique<TBI>(*v) : nullptr; }

// Two absent numbers count as equal and an absent one differs from any present one. Equals relies
// on this for parts that a key may lack.
bool SameBI(const std::unique_ptr<TBI>& a, const std::unique_ptr<TBI>& b) {
  if (!a || !b) return !a && !b;
  return a->Equals(*b);
}

// An absent number counts as 0 bits, which makes the size of a key without its modulus 0 instead
// of a null dereference.
int32_t BitsOf(const std::unique_ptr<TBI>& v) { return v ? v->BitCount() : 0; }

// Ends the switches over FAlgorithm for a value that no case handles. Being noreturn, it lets
// those functions finish without a dummy return value.
[[noreturn]] void RaiseInternal(const char* routine, int value) {
  throw ELorimandError(ScFormat(SInternalErrorInvalidValue, {routine, "FAlgorithm", std::to_string(value)}));
}

[[noreturn]] void RaiseEncrypting(const char* detail) { throw EScError::CreateFmt(seErrorEncryptingData, detail); }

// A zero count returns before the generator is touched, because an empty vector, such as a PSS
// salt of length 0, may have a null data pointer.
void RandomBytes(uint8_t* data, size_t count) {
  if (count == 0) return;
  RandomGenerator().Random(data, static_cast<int32_t>(count));
}

std::vector<uint8_t> HashOf(TScHashType hash, std::span<const uint8_t> data) {
  auto h = CipherFactory::CreateHash(hash);
  return h->ComputeHash(data);
}

// A parsed value of one description, or nothing when the data does not fit it.
struct TParsed {
  TScASN1Compiler C;
  bool Ok = false;
  // A parse error raised as EScError becomes Ok == false, so callers have one test for data that
  // does not fit. Exceptions of other types still pass through.
  TParsed(TScASN1Description d, std::span<const uint8_t> data) {
    try {
      Ok = C.Parse(d, data);
    } catch (const EScError&) {
      Ok = false;
    }
  }
  TScLexemInfo* operator[](std::string_view name) const { return C.Items(name); }
  // The item is dereferenced unchecked: ask for names that the description contains, and do so
  // after testing Ok.
  std::vector<uint8_t> Int(std::string_view name) const { return C.Items(name)->AsBigInteger(); }
};

// Reads a little-endian magnitude of a blob as a big integer.
std::unique_ptr<TBI> BlobField(std::span<const uint8_t> data, size_t& pos, size_t count) {
  // The test subtracts rather than adds, so a huge count cannot wrap around. With 20 bytes and pos
  // 16, a count of 4 passes and 5 throws. The test on pos comes first because ImportBlobData moves
  // pos forward by itself when it skips fields, and size - pos would wrap if pos were past the
  // end.
  if (pos > data.size() || count > data.size() - pos) throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> be(data.begin() + static_cast<std::ptrdiff_t>(pos),
                          data.begin() + static_cast<std::ptrdiff_t>(pos + count));
  std::reverse(be.begin(), be.end());
  pos += count;
  auto r = NewBI(be);
  // The reversed copy may hold a prime or a private exponent, so it is wiped before its memory is
  // released.
  SecureZero(be.data(), be.size());
  return r;
}

// Writes v as exactly count bytes, lowest byte first, the inverse of BlobField. Blob fields have
// no length of their own, so a value that does not fit throws instead of shifting the fields after
// it.
void PutLE(std::vector<uint8_t>& out, const TBI& v, size_t count) {
  std::vector<uint8_t> be = v.GetBytesPadded(static_cast<int32_t>(count));
  if (be.size() != count) throw EScError(seWrongDataFormat);
  out.insert(out.end(), be.rbegin(), be.rend());
  SecureZero(be.data(), be.size());
}

// Lowest byte first whatever the byte order of the machine: 0x2400 is written as 00 24 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// There is no bounds check here: the caller must have pos + 4 bytes. ImportBlobData tests for 16
// bytes first, and its last read covers bytes 12 to 15. The widening to uint32_t comes before the
// shift, so a top byte of 0x80 or more does not reach the sign bit of an int.
uint32_t GetU32(std::span<const uint8_t> d, size_t pos) {
  return uint32_t(d[pos]) | uint32_t(d[pos + 1]) << 8 | uint32_t(d[pos + 2]) << 16 | uint32_t(d[pos + 3]) << 24;
}

// A curve object of the prime or binary class whose parameters the caller replaces
// (then calls Prepare). Built from a table row so that no arithmetic is left unset.
std::unique_ptr<TScECCryptographyBI> NewCurveObject(bool binary) {
  auto c = TScCustomECCryptography::CreateFromParameters(binary ? TScECName::sect163k1 : TScECName::secp256r1);
  auto* bi = dynamic_cast<TScECCryptographyBI*>(c.get());
  // The cast is tested before c gives up ownership, so on failure the object is still freed by c.
  if (!bi) throw EScError(seInternalError);
  c.release();
  std::unique_ptr<TScECCryptographyBI> r(bi);
  // Seed and cofactor are optional in explicit parameters. Those of the table row are cleared
  // here, or a curve that states none would inherit values of another curve.
  r->FSeed.clear();
  r->FCofactor = 0;
  return r;
}

// Algorithm identifiers of CryptoAPI key blobs. Import accepts both RSA identifiers, while
// ExportTo writes kBlobRSAKeyX.
constexpr uint32_t kBlobRSASign = 0x2400, kBlobRSAKeyX = 0xA400, kBlobDSS = 0x2200;
// The magic must agree with the blob type: the constants ending in 1 go with a public blob (type
// 6), those ending in 2 with a private one (type 7).
constexpr uint32_t kMagicRSA1 = 0x31415352, kMagicRSA2 = 0x32415352, kMagicDSS1 = 0x31535344,
                   kMagicDSS2 = 0x32535344;

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

std::vector<uint8_t> ScMGF1(std::span<const uint8_t> seed, int32_t length, TScHashType hash) {
  // The mask is the concatenation of hash(seed || counter) for counter 0, 1, 2 and so on, cut to
  // length. For 50 bytes with a 20-byte hash, three rounds give 20 + 20 + 10. A length of zero or
  // less gives an empty mask.
  std::vector<uint8_t> out;
  if (length <= 0) return out;
  out.reserve(static_cast<size_t>(length));
  auto h = CipherFactory::CreateHash(hash);
  std::vector<uint8_t> block(seed.begin(), seed.end());
  block.resize(seed.size() + 4);
  for (uint32_t counter = 0; out.size() < static_cast<size_t>(length); ++counter) {
    // The counter goes into the four bytes after the seed, highest byte first, as MGF1 in PKCS #1
    // defines it. Another byte order would give masks that no other implementation could remove.
    for (int i = 0; i < 4; ++i) block[seed.size() + static_cast<size_t>(i)] = static_cast<uint8_t>(counter >> (24 - 8 * i));
    auto d = h->ComputeHash(block);
    size_t take = std::min(d.size(), static_cast<size_t>(length) - out.size());
    out.insert(out.end(), d.begin(), d.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return out;
}

// Gives the bytes that stand before the digest in a PKCS #1 v1.5 signature block. RSASign writes
// them and RSAVerify compares them, so both sides must use this one table. For htNone the prefix
// is empty and the caller's bytes are padded as they are.
std::vector<uint8_t> ScDigestInfoPrefix(TScHashType hash) {
  switch (hash) {
    case htNone:
      return {};
    case htSHA1:
      return {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    case htSHA2_256:
      return {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    case htSHA2_384:
      return {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    case htSHA2_512:
      return {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    case htSHA2_224:
      return {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c};
    case htMD5:
      return {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
    case htMD4:
      return {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x04, 0x05, 0x00, 0x04, 0x10};
    case htMD2:
      return {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
  }
  // Reached for a value outside the listed hashes. RSAVerify depends on this throw to refuse an
  // unknown hash before it looks at the signature.
  throw EScError(seInvalidHashAlgorithm);
}

// ---------------------------------------------------------------------------
// Life cycle, copies, queries

TScKey::TScKey() : FPSSParams(std::make_unique<TScPSSParams>()), FOAEPParams(std::make_unique<TScOAEPParams>()) {}

// Both constructors create the two padding parameter objects, because the PSS and OAEP code
// dereferences them without a null test.
TScKey::TScKey(TScStorageList* list)
    : TScStorageItem(list),
      FPSSParams(std::make_unique<TScPSSParams>()),
      FOAEPParams(std::make_unique<TScOAEPParams>()) {}

// The order matters: the key leaves its storage list first, then tells its dependents, and
// releases its numbers last, so the dependents are called while the key is still whole.
TScKey::~TScKey() {
  DetachFromList();
  std::vector<TScStorageItem*> dependents;
  {
    TLock lock(FLock);
    // Swapping the list out lets the callbacks run without the lock and over a vector that nothing
    // else changes. A dependent that calls RemoveDependent during KeyDestroyed finds an empty list
    // and does no harm.
    dependents.swap(FDependents);
  }
  for (TScStorageItem* d : dependents) d->KeyDestroyed(this);
  FreeDataLocked();
}

// Certificates and user items are accepted; null and items of another class are ignored without an
// error.
void TScKey::AddDependent(TScStorageItem* item) {
  if (!item || (item->GetItemClass() != icCertificate && item->GetItemClass() != icUser)) return;
  TLock lock(FLock);
  // An item is registered once at most. RemoveDependent erases the first match and stops, so a
  // duplicate would leave a pointer to an item that believes it is gone.
  for (TScStorageItem* d : FDependents)
    if (d == item) return;
  FDependents.push_back(item);
}

// An item that is not registered is ignored, so a dependent may call this without knowing whether
// it was ever added.
void TScKey::RemoveDependent(TScStorageItem* item) noexcept {
  TLock lock(FLock);
  for (auto it = FDependents.begin(); it != FDependents.end(); ++it)
    if (*it == item) {
      FDependents.erase(it);
      return;
    }
}

size_t TScKey::GetDependentCount() const {
  TLock lock(FLock);
  return FDependents.size();
}

void TScKey::SetStorageList(TScStorageList* list) {
  {
    TLock lock(FLock);
    // Moving to another list is refused while a certificate depends on the key; setting the same
    // list again passes, and user items do not prevent a move. The lock is released before the
    // base method runs.
    if (list != FStorageList)
      for (TScStorageItem* d : FDependents)
        if (d->GetItemClass() == icCertificate) throw EScError(seCertStorageCannotBeChanged);
  }
  TScStorageItem::SetStorageList(list);
}

// Dependents are told after the key itself has been stored. They are called on a snapshot and
// outside the lock, since a certificate takes its own lock before its key's and the reverse order
// could deadlock. Callers must therefore not hold FLock either.
void TScKey::SaveToStorage() {
  TScStorageItem::SaveToStorage();
  std::vector<TScStorageItem*> dependents;
  {
    TLock lock(FLock);
    dependents = FDependents;
  }
  for (TScStorageItem* d : dependents) d->KeySaved(this);
}

// The clone receives the key material through AssignData. It belongs to no storage list, has no
// dependents and starts with fresh padding parameters.
std::unique_ptr<TScPersistent> TScKey::Clone() const {
  auto k = std::make_unique<TScKey>();
  k->AssignData(this);
  return k;
}

// The caller must hold FLock or be the last user of the key, as the destructor is. FReady and
// FAlgorithm are left alone, so a caller that goes on using the key has to set them itself.
void TScKey::FreeDataLocked() {
  for (auto* p : {&FDSA_X, &FDSA_G, &FDSA_P, &FDSA_Q, &FDSA_Y, &FRSA_D, &FRSA_P, &FRSA_Q, &FRSA_U, &FRSA_DP,
                  &FRSA_DQ, &FRSA_E, &FRSA_N, &FPrivateKeyBI})
    p->reset();  // big integers wipe their limbs when released
  // The prepared modulus is derived from N, so it goes together with N.
  FRSA_NMont.reset();
  FPrivateKey25519.reset();
  FPublicPoint.reset();
  FECCryptography.reset();
}

void TScKey::FreeData() {
  TLock lock(FLock);
  FreeDataLocked();
}

void TScKey::AssignData(const TScPersistent* source) {
  auto* src = dynamic_cast<const TScKey*>(source);
  if (!src)
    throw EScError::CreateFmt(seInvalidObjectClass, "TScKey", source ? source->ClassName() : "nil");
  // Assigning a key to itself has to stop here: the next steps would lock one mutex twice and then
  // free the very data to be copied.
  if (src == this) return;
  // Taking both locks in one step avoids a deadlock when one thread assigns a to b while another
  // assigns b to a.
  std::scoped_lock lock(FLock, src->FLock);
  FreeDataLocked();
  // The key stays unready until the last line. If a copy step throws, a half-filled key is left
  // marked as unusable.
  FReady = false;
  FAlgorithm = src->FAlgorithm;
  FECName = src->FECName;
  // A source that is not ready passes on its algorithm and curve name, and the target ends up
  // unready too.
  if (!src->FReady) return;
  switch (FAlgorithm) {
    case kaDSA:
      FDSA_X = CopyBI(src->FDSA_X);
      FDSA_G = CopyBI(src->FDSA_G);
      FDSA_P = CopyBI(src->FDSA_P);
      FDSA_Q = CopyBI(src->FDSA_Q);
      FDSA_Y = CopyBI(src->FDSA_Y);
      break;
    // The prepared modulus FRSA_NMont is not copied; RSAPublic builds it again on first use.
    case kaRSA:
      FRSA_D = CopyBI(src->FRSA_D);
      FRSA_P = CopyBI(src->FRSA_P);
      FRSA_Q = CopyBI(src->FRSA_Q);
      FRSA_U = CopyBI(src->FRSA_U);
      FRSA_DP = CopyBI(src->FRSA_DP);
      FRSA_DQ = CopyBI(src->FRSA_DQ);
      FRSA_E = CopyBI(src->FRSA_E);
      FRSA_N = CopyBI(src->FRSA_N);
      break;
    case kaEC:
      // The curve is held through a base class pointer, so its concrete class is found first. A
      // Curve25519 object is copied whole, while prime and binary curves are rebuilt from their
      // parameters.
      if (src->FECCryptography) {
        if (auto* x = dynamic_cast<const TScECCryptographyX25519*>(src->FECCryptography.get())) {
          FECCryptography = std::make_unique<TScECCryptographyX25519>(*x);
        } else if (auto* fp = dynamic_cast<const TScECCryptographyFp*>(src->FECCryptography.get())) {
          auto c = NewCurveObject(false);
          c->FNamedCurve = fp->FNamedCurve;
          c->FSize = fp->FSize;
          c->FP = fp->FP, c->FA = fp->FA, c->FB = fp->FB, c->FOrder = fp->FOrder;
          c->FGenerator = fp->FGenerator, c->FSeed = fp->FSeed, c->FCofactor = fp->FCofactor;
          // Prepare has to follow the assignments above: until then the object's arithmetic still
          // belongs to the table curve it was built from. The same holds for the binary curve
          // below.
          c->Prepare();
          FECCryptography = std::move(c);
        } else if (auto* fm = dynamic_cast<const TScECCryptographyF2m*>(src->FECCryptography.get())) {
          auto c = NewCurveObject(true);
          c->FNamedCurve = fm->FNamedCurve;
          c->FSize = fm->FSize;
          c->FP = fm->FP, c->FA = fm->FA, c->FB = fm->FB, c->FOrder = fm->FOrder;
          c->FGenerator = fm->FGenerator, c->FSeed = fm->FSeed, c->FCofactor = fm->FCofactor;
          c->Prepare();
          FECCryptography = std::move(c);
        }
      }
      if (src->FPublicPoint) FPublicPoint = src->FPublicPoint->Clone();
      FPrivateKeyBI = CopyBI(src->FPrivateKeyBI);
      if (src->FPrivateKey25519) FPrivateKey25519 = std::make_unique<T32BytesField>(*src->FPrivateKey25519);
      break;
  }
  FReady = true;
}

// Size in whole bytes, rounded up: a 1025-bit modulus gives (1025 + 7) / 8 = 129. RSA blocks and
// signatures have exactly this length. A key that is not ready has size 0.
int32_t TScKey::GetKeySize() const {
  if (!FReady) return 0;
  switch (FAlgorithm) {
    case kaDSA:
      return (BitsOf(FDSA_P) + 7) / 8;
    case kaRSA:
      return (BitsOf(FRSA_N) + 7) / 8;
    case kaEC:
      return FECCryptography ? FECCryptography->FSize : 0;
  }
  RaiseInternal("TScKey.GetKeySize", FAlgorithm);
}

// The exact bit length, not rounded to bytes. The PSS code needs it, since the number of bits it
// clears at the top of a block depends on it.
int32_t TScKey::GetBitCount() const {
  if (!FReady) return 0;
  switch (FAlgorithm) {
    case kaDSA:
      return BitsOf(FDSA_P);
    case kaRSA:
      return BitsOf(FRSA_N);
    case kaEC:
      return FECCryptography ? FECCryptography->GetBitCount() : 0;
  }
  RaiseInternal("TScKey.GetBitCount", FAlgorithm);
}

// Tells whether a quiet import succeeded: ImportFromDER does not throw when the data does not fit
// the expected structure, it leaves the key unready.
bool TScKey::ReadyAfterImport() const {
  TLock lock(FLock);
  return FReady;
}

// A key is private when its secret number is present: X for DSA, D for RSA, and either of two
// forms for curves. Callers such as SignHash already hold FLock here, so that lock must stay
// recursive.
bool TScKey::GetIsPrivate() const {
  TLock lock(FLock);
  if (!FReady) return false;
  switch (FAlgorithm) {
    case kaDSA:
      return FDSA_X != nullptr;
    case kaRSA:
      return FRSA_D != nullptr;
    case kaEC:
      return FPrivateKeyBI != nullptr || FPrivateKey25519 != nullptr;
  }
  RaiseInternal("TScKey.GetIsPrivate", FAlgorithm);
}

bool TScKey::Equals(const TScPersistent* item) const {
  auto* other = dynamic_cast<const TScKey*>(item);
  if (!other) return false;
  // The same object is handled apart because the scoped_lock below would be given one mutex twice.
  // The readiness check still applies, so an unready key is not simply reported as equal to
  // itself.
  if (other == this) {
    TLock lock(FLock);
    CheckReady();
    return true;
  }
  // Readiness is checked under both locks: a key replaced by another thread after a
  // check made outside them would be compared with its material gone, and two such
  // keys would look equal.
  std::scoped_lock lock(FLock, other->FLock);
  CheckReady();
  other->CheckReady();
  if (FAlgorithm != other->FAlgorithm) return false;
  // Private parts are compared when both keys have them. A private key therefore equals the public
  // key that belongs to it.
  const bool both = GetIsPrivate() && other->GetIsPrivate();
  switch (FAlgorithm) {
    case kaDSA:
      if (!SameBI(FDSA_G, other->FDSA_G) || !SameBI(FDSA_P, other->FDSA_P) || !SameBI(FDSA_Q, other->FDSA_Q) ||
          !SameBI(FDSA_Y, other->FDSA_Y))
        return false;
      return !both || SameBI(FDSA_X, other->FDSA_X);
    case kaRSA:
      if (!SameBI(FRSA_E, other->FRSA_E) || !SameBI(FRSA_N, other->FRSA_N)) return false;
      // DP and DQ are left out because they follow from D, P and Q.
      return !both || (SameBI(FRSA_D, other->FRSA_D) && SameBI(FRSA_P, other->FRSA_P) &&
                       SameBI(FRSA_Q, other->FRSA_Q) && SameBI(FRSA_U, other->FRSA_U));
    case kaEC:
      if (!FECCryptography || !other->FECCryptography || !FPublicPoint || !other->FPublicPoint) return false;
      if (!FECCryptography->IsEqual(*other->FECCryptography) || !FPublicPoint->IsEqual(*other->FPublicPoint))
        return false;
      if (!both) return true;
      // The two private forms belong to different curve classes. One key with a big integer and
      // one with a 32-byte field falls through to false.
      if (FPrivateKeyBI && other->FPrivateKeyBI) return FPrivateKeyBI->Equals(*other->FPrivateKeyBI);
      if (FPrivateKey25519 && other->FPrivateKey25519) return FPrivateKey25519->Equals(*other->FPrivateKey25519);
      return false;
  }
  return false;
}

std::vector<uint8_t> TScKey::EncodedPublicPoint() const {
  CheckReady();
  TLock lock(FLock);
  // Other algorithms have no point to give and are refused, as is a curve key whose curve or point
  // is absent.
  if (FAlgorithm != kaEC || !FECCryptography || !FPublicPoint) throw EScError(seInvalidInputArgs);
  return FECCryptography->EncodePoint(*FPublicPoint);
}

void TScKey::GenerateEC(TScECName name, const TScRandomSource& random) {
  {
    TLock lock(FLock);
    SetReady(false);
    FECName = name;
    FECCryptography = TScCustomECCryptography::CreateFromParameters(name);
    TScRandomSource source = random;
    // An empty source means the library's own generator; a caller may pass another, which then
    // supplies the random bytes for the whole key pair.
    if (!source) source = [](uint8_t* d, size_t n) { RandomBytes(d, n); };
    TScECKeyPair pair;
    FECCryptography->GenerateKeyPair(pair, source);
    FPublicPoint = std::move(pair.PublicPoint);
    // One of the two private fields is filled, according to the class of the curve. SignHash
    // chooses its path by which one is present.
    if (dynamic_cast<TScECCryptographyX25519*>(FECCryptography.get()))
      FPrivateKey25519 = std::make_unique<T32BytesField>(pair.PrivateKey25519);
    else
      FPrivateKeyBI = std::make_unique<TBI>(std::move(pair.PrivateKey));
    FAlgorithm = kaEC;
    FReady = true;
  }
  // Called after the inner block has released the lock, because saving notifies the dependents.
  SaveToStorage();
}

// Takes over the numbers in parts and marks the key ready without computing anything. DP, DQ and U
// must be supplied for private use, since CompleteRSA is not run and RSAPrivate throws seBrokenKey
// when one is absent. The size limits are applied later, by the RSA operations themselves.
void TScKeyUtils::SetRSAData(TScKey& key, TScRSAParts parts) {
  TScKey::TLock lock(key.FLock);
  // Also drops the prepared modulus of the previous key.
  key.FreeDataLocked();
  key.FRSA_D = std::move(parts.D);
  key.FRSA_P = std::move(parts.P);
  key.FRSA_Q = std::move(parts.Q);
  key.FRSA_U = std::move(parts.U);
  key.FRSA_DP = std::move(parts.DP);
  key.FRSA_DQ = std::move(parts.DQ);
  key.FRSA_E = std::move(parts.E);
  key.FRSA_N = std::move(parts.N);
  key.FAlgorithm = kaRSA;
  key.FReady = true;
}

// ---------------------------------------------------------------------------
// Checks of outside key material

void TScKey::CheckRSAPublicBounds() const {
  if (!FRSA_N || !FRSA_E) throw EScError(seBrokenKey);
  const int32_t nb = FRSA_N->BitCount(), eb = FRSA_E->BitCount();
  // The upper limits keep the cost of an operation bounded when the numbers come from outside, for
  // instance from a certificate. They are tested before any arithmetic on the numbers.
  if (nb > ScMaxRSAModulusBits || eb > ScMaxRSAExponentBits)
    throw EScError(seBrokenKey, std::string(ScErrorText(seBrokenKey)) + ": key material too large");
  // A modulus of at least 2 bits that is odd, and an exponent that is not zero (0 has no bits).
  // The Montgomery arithmetic in RSAPublic needs an odd modulus.
  if (nb < 2 || eb < 1 || !FRSA_N->IsOdd()) throw EScError(seBrokenKey);
}

void TScKey::CheckDSABounds() const {
  // P, Q and G must be present, while X and Y may be absent: a public key has no X, and a private
  // blob is checked before its Y has been computed.
  if (!FDSA_P || !FDSA_Q || !FDSA_G) throw EScError(seBrokenKey);
  const int32_t pb = FDSA_P->BitCount();
  if (pb > ScMaxDSAPrimeBits)
    throw EScError(seBrokenKey, std::string(ScErrorText(seBrokenKey)) + ": key material too large");
  // The group order sets the size of the exponents in every signature check: FIPS 186-4 uses
  // 160 to 256 bits; a larger one (up to the size of P) would make each check as slow as a
  // private-key operation on a huge modulus.
  if (FDSA_Q->BitCount() > ScMaxDSAOrderBits)
    throw EScError(seBrokenKey, std::string(ScErrorText(seBrokenKey)) + ": key material too large");
  // No number may have more bits than P, and P and Q need at least 2 bits. Only lengths are
  // compared here, so the test costs nothing even for numbers from outside.
  if (pb < 2 || FDSA_Q->BitCount() < 2 || FDSA_Q->BitCount() > pb || FDSA_G->BitCount() > pb ||
      (FDSA_Y && FDSA_Y->BitCount() > pb) || (FDSA_X && FDSA_X->BitCount() > pb))
    throw EScError(seBrokenKey);
}

// Prepares the CRT values that RSAPrivate uses, from P, Q, U and D. The minimum of 2 bits excludes
// primes 0 and 1, for which P - 1 would be no usable modulus below.
void TScKey::CompleteRSA() {
  if (!FRSA_P || !FRSA_Q || !FRSA_U || !FRSA_D || FRSA_P->BitCount() < 2 || FRSA_Q->BitCount() < 2)
    throw EScError(seBrokenKey);
  if (FRSA_P->BitCount() > ScMaxRSAModulusBits || FRSA_Q->BitCount() > ScMaxRSAModulusBits ||
      FRSA_D->BitCount() > ScMaxRSAModulusBits || FRSA_U->BitCount() > ScMaxRSAModulusBits)
    throw EScError(seBrokenKey);
  // U is the CRT coefficient Q^-1 mod P, or P^-1 mod Q when the primes come the other way
  // round. Checked by one product (u in 0 .. m-1 with a * u = 1 mod m) rather than by
  // computing the inverse, which costs thousands of division steps on large primes.
  auto isInverse = [](const TBI& u, const TBI& a, const TBI& m) {
    return !u.IsNegative() && u.LessThan(m) && a.Multiply(u).Modulo(m).IsOne();
  };
  // Small example: P = 11, Q = 3, U = 4 fits at once, as 3 * 4 = 12 = 1 mod 11. With P = 3, Q =
  // 11, U = 4 the first test fails because 4 is not below 3, the second holds, and the swap
  // restores P = 11, Q = 3. Afterwards U is always the inverse of Q modulo P, as RSAPrivate
  // expects.
  if (!isInverse(*FRSA_U, *FRSA_Q, *FRSA_P)) {
    if (!isInverse(*FRSA_U, *FRSA_P, *FRSA_Q)) throw EScError(seBrokenKey);
    std::swap(FRSA_P, FRSA_Q);
  }
  const TBI one = TBI::CreateFromInt(1);
  // Computed after the possible swap, so that DP belongs to the final P. With D = 7, P = 11 and Q
  // = 3 this gives DP = 7 mod 10 = 7 and DQ = 7 mod 2 = 1.
  FRSA_DP = std::make_unique<TBI>(FRSA_D->Modulo(FRSA_P->Subtract(one)));
  FRSA_DQ = std::make_unique<TBI>(FRSA_D->Modulo(FRSA_Q->Subtract(one)));
}

// ---------------------------------------------------------------------------
// Import

void TScKey::ImportFrom(std::span<const uint8_t> data, TScKeyDataFormat format, TScKeyAlgorithm algorithm,
                        bool publicOnly) {
  {
    TLock lock(FLock);
    SetReady(false);
    try {
      switch (format) {
        case kdfDER:
          ImportDERData(data, algorithm, publicOnly);
          break;
        case kdfCryptoAPIBlob:
          ImportBlobData(data);
          break;
        default:  // textual key files are not supported
          throw EScError(seWrongDataFormat);
      }
    } catch (...) {
      // A throw may come after some fields were filled, so the key is marked unready again before
      // the error goes on to the caller.
      SetReady(false);
      throw;
    }
    // ImportDERData returns without an error when the data does not match the structure. This line
    // turns that quiet result into an exception.
    if (!FReady) throw EScError(seBrokenKey);
  }
  // Outside the key's lock: saving tells the certificates that depend on the key, and
  // a certificate takes its own lock before its key's (GetKey, KeyChanged).
  SaveToStorage();
}

// Unlike ImportFrom, this does not throw for data of another structure: the key is left unready
// and nothing is saved. Numbers that parse but break the limits still throw.
void TScKey::ImportFromDER(std::span<const uint8_t> data, TScKeyAlgorithm algorithm, bool publicOnly) {
  ImportDERData(data, algorithm, publicOnly);
  if (FReady) SaveToStorage();
}

void TScKey::ImportFromCryptoAPIBlob(std::span<const uint8_t> data) {
  ImportBlobData(data);
  if (FReady) SaveToStorage();
}

// Has three outcomes: the key is ready, the method returns with the key unready because the outer
// structure did not fit, or it throws because the structure fitted and its content was refused. It
// does not save; that is left to the callers, which do so outside the lock.
void TScKey::ImportDERData(std::span<const uint8_t> data, TScKeyAlgorithm algorithm, bool publicOnly) {
  TLock lock(FLock);
  SetReady(false);
  FAlgorithm = algorithm;
  switch (algorithm) {
    case kaDSA: {
      TParsed p(publicOnly ? asn1_DSA_PUBLIC_KEY_PKCS1_DESC : asn1_DSA_PRIVATE_KEY_PKCS1_DESC, data);
      if (!p.Ok) return;
      // X is requested from the private description alone; Int would otherwise look up a name that
      // the public form does not supply.
      if (!publicOnly) FDSA_X = NewBI(p.Int("X"));
      FDSA_P = NewBI(p.Int("P"));
      FDSA_Q = NewBI(p.Int("Q"));
      FDSA_G = NewBI(p.Int("G"));
      FDSA_Y = NewBI(p.Int("Y"));
      CheckDSABounds();
      break;
    }
    case kaRSA: {
      if (publicOnly) {
        TParsed p(asn1_RSA_PUBLIC_KEY_PKCS1_DESC, data);
        if (!p.Ok) return;
        FRSA_N = NewBI(p.Int("PubMod"));
        FRSA_E = NewBI(p.Int("PubExp"));
        CheckRSAPublicBounds();
      } else {
        TParsed p(asn1_RSA_PRIVATE_KEY_PKCS1_DESC, data);
        if (!p.Ok) return;
        FRSA_D = NewBI(p.Int("D"));
        FRSA_P = NewBI(p.Int("P"));
        FRSA_Q = NewBI(p.Int("Q"));
        FRSA_U = NewBI(p.Int("U"));
        FRSA_N = NewBI(p.Int("PubMod"));
        FRSA_E = NewBI(p.Int("PubExp"));
        CheckRSAPublicBounds();
        // DP and DQ are not taken from the file. CompleteRSA derives them again, after it may have
        // exchanged P and Q to suit U.
        CompleteRSA();
      }
      break;
    }
    case kaEC: {
      if (publicOnly) {
        TParsed p(asn1_EC_PUBLIC_KEY_DESC, data);
        if (!p.Ok) return;
        // The algorithm's OID decides how its parameters are read. The curve has to be set before
        // the point is decoded, since the curve object does the decoding.
        TScLexemInfo* alg = p["Algorithm"];
        const std::string oid = alg->GetLexemByName("Algorithm")->AsOID();
        const std::vector<uint8_t> params = alg->GetLexemByName("Parameters")->EncodedData();
        if (oid == "1.2.840.10045.2.1") {
          ImportECParameters(params);
        } else if (oid == "1.2.840.10045.2.2") {
          // Under this OID the domain parameters are wrapped in a further structure, so EcDomain
          // is taken out first and then read like ordinary EC parameters.
          TParsed r(asn1_EC_PK_RESTRICTIONS_DESC, params);
          if (!r.Ok) throw EScError(seUnknownECParametersFormat);
          ImportECParameters(r["EcDomain"]->EncodedData());
        } else if (oid == "1.3.101.100" || oid == "1.3.101.110") {
          // The OID gives the default form, Montgomery here and Edwards in the next branch;
          // parameters that are present can override it.
          SetCurve25519Parameters(params, false);
        } else if (oid == "1.3.101.112") {
          SetCurve25519Parameters(params, true);
        } else {
          throw EScError(seUnknownECParametersFormat);
        }
        FPublicPoint = FECCryptography->DecodePoint(p["SubjectPublicKey"]->AsBytes());
        FAlgorithm = kaEC;
      } else {
        // Two formats are tried in turn. Data that does not fit the EC private key structure
        // leaves the key unready, and the second call then tries it as a bare 32-byte X25519 key.
        // Data that fits but has a bad curve or number throws, and the second format is not tried.
        ImportECPrivateKey(data, {});
        if (!FReady) ImportCurve25519PrivateKey(data, false);
        if (!FReady) return;
      }
      break;
    }
    default:
      return;
  }
  FReady = true;
}

// The form of subjectPublicKey depends on the OID: DER for RSA and DSA, an encoded point for the
// curves. An OID that is not listed throws before the key is touched, so its earlier content
// remains.
void TScKey::ImportPublicKeyInfo(std::string_view oid, std::span<const uint8_t> parameters,
                                 std::span<const uint8_t> subjectPublicKey) {
  // An RSASSA-PSS key (RFC 4055) carries the same RSAPublicKey; its parameters only
  // narrow the hashes it may be used with.
  if (oid == "1.2.840.113549.1.1.1" || oid == "1.2.840.113549.1.1" || oid == "1.2.840.113549.1.1.10")
    ImportFrom(subjectPublicKey, kdfDER, kaRSA, true);
  else if (oid == "1.2.840.10040.4.1")
    ImportDSAPublicKeyInfo(subjectPublicKey, parameters);
  else if (oid == "1.2.840.10045.2.1")
    ImportECPublicKeyInfo(subjectPublicKey, parameters);
  else if (oid == "1.3.101.110")
    ImportCurve25519PublicKey(subjectPublicKey, false);
  else if (oid == "1.3.101.112")
    ImportCurve25519PublicKey(subjectPublicKey, true);
  else
    throw EScError(seInvalidPublicKeyAlgorithm);
}

void TScKey::ImportSubjectPublicKeyInfo(std::span<const uint8_t> spki) {
  // The EC description serves for other algorithms too, because the outer structure, an algorithm
  // identifier followed by a bit string, is common to them. What the bit string holds is left to
  // ImportPublicKeyInfo.
  TParsed p(asn1_EC_PUBLIC_KEY_DESC, spki);
  if (!p.Ok) {
    SetReady(false);
    throw EScError(seBrokenKey);
  }
  TScLexemInfo* alg = p["Algorithm"];
  ImportPublicKeyInfo(alg->GetLexemByName("Algorithm")->AsOID(), alg->GetLexemByName("Parameters")->EncodedData(),
                      p["SubjectPublicKey"]->AsBytes());
}

// A DSA key arrives in two pieces: Y in the bit string and P, Q, G in the algorithm parameters.
// The limits are checked once both are read, because they compare the numbers with P.
void TScKey::ImportDSAPublicKeyInfo(std::span<const uint8_t> y, std::span<const uint8_t> parameters) {
  TLock lock(FLock);
  SetReady(false);
  FAlgorithm = kaDSA;
  TParsed py(asn1_DSA_CERT_PUBLIC_KEY_DESC, y);
  if (!py.Ok) throw EScError(seBrokenKey);
  TParsed pp(asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC, parameters);
  if (!pp.Ok) throw EScError(seBrokenKey);
  FDSA_Y = NewBI(py.Int("Y"));
  FDSA_P = NewBI(pp.Int("P"));
  FDSA_Q = NewBI(pp.Int("Q"));
  FDSA_G = NewBI(pp.Int("G"));
  CheckDSABounds();
  FReady = true;
}

void TScKey::ImportECPublicKeyInfo(std::span<const uint8_t> point, std::span<const uint8_t> parameters) {
  TLock lock(FLock);
  SetReady(false);
  FAlgorithm = kaEC;
  // The parameters come first: they create the curve object that decodes the point on the next
  // line.
  ImportECParameters(parameters);
  FPublicPoint = FECCryptography->DecodePoint(point);
  FReady = true;
}

void TScKey::ImportCurve25519PublicKey(std::span<const uint8_t> point, bool edwards) {
  TLock lock(FLock);
  SetReady(false);
  FAlgorithm = kaEC;
  FECName = TScECName::x25519;
  auto c = std::make_unique<TScECCryptographyX25519>();
  // FKeyMode tells the two uses of this curve class apart: 1 for Edwards keys, which sign, and 0
  // for X25519 keys, which SignHash and VerifyHashSign refuse. It is set before the point is
  // decoded.
  c->FKeyMode = edwards ? 1 : 0;
  FECCryptography = std::move(c);
  FPublicPoint = FECCryptography->DecodePoint(point);
  FReady = true;
}

// Explicit parameters take precedence over the edwards argument: value 1 selects mode 0 and value
// 2 selects mode 1. So a value of 2 with edwards == false still gives an Edwards key. Without
// parameters the argument decides.
void TScKey::SetCurve25519Parameters(std::span<const uint8_t> parameters, bool edwards) {
  TLock lock(FLock);
  FECName = TScECName::x25519;
  auto c = std::make_unique<TScECCryptographyX25519>();
  c->FKeyMode = edwards ? 1 : 0;
  if (!parameters.empty()) {
    TParsed p(asn1_X25519_PUBLIC_KEY_PARAMS_DESC, parameters);
    if (!p.Ok) throw EScError(seUnknownECParametersFormat);
    int64_t v = 0;
    // An integer that cannot be read is reported like any other unknown parameter, so callers see
    // one error code.
    try {
      v = p["Parameters"]->AsInteger();
    } catch (const EScError&) {
      throw EScError(seUnknownECParametersFormat);
    }
    if (v == 1)
      c->FKeyMode = 0;
    else if (v == 2)
      c->FKeyMode = 1;
    else
      throw EScError(seUnknownECParametersFormat);
  }
  // Installed at the end, so refused parameters do not replace the curve object that was there.
  FECCryptography = std::move(c);
}

std::vector<uint8_t> TScKey::GetCurve25519Parameters() const {
  TLock lock(FLock);
  auto* c = dynamic_cast<const TScECCryptographyX25519*>(FECCryptography.get());
  if (!c || c->FKeyMode > 1) throw EScError(seUnsupportedECParameters);
  TScASN1Compiler comp;
  if (!comp.Prepare(asn1_X25519_PUBLIC_KEY_PARAMS_DESC)) throw EScError(seUnsupportedECParameters);
  // The inverse of SetCurve25519Parameters: mode 0 is written as 1 and mode 1 as 2.
  comp["Parameters"]->SetAsInteger(c->FKeyMode == 0 ? 1 : 2);
  return comp.Encode();
}

void TScKey::ImportECParameters(std::span<const uint8_t> parameters) {
  TLock lock(FLock);
  TParsed p(asn1_EC_DOMAIN_PARAMS_DESC, parameters);
  if (!p.Ok || !p.C.RootLexem()) throw EScError(seUnknownECParametersFormat);
  // The root is a choice between alternatives; GetActual gives the one that the data contains, and
  // SetCurveFromDomain tells them apart by name.
  SetCurveFromDomain(p.C.RootLexem()->GetActual());
}

// A named curve is looked up by OID and built from the table. A specified one is assembled from
// field, coefficients, order and base point, with the sizes limited before any arithmetic starts.
// FECName is updated for named curves alone.
void TScKey::SetCurveFromDomain(TScLexemInfo* domain) {
  if (!domain || domain->IsEmpty()) throw EScError(seUnknownECParametersFormat);
  if (domain->Name == "Named") {
    const std::string oid = domain->AsOID();
    for (int i = 0; i < kECNameCount; ++i) {
      const auto name = static_cast<TScECName>(i);
      const TScECParameters& row = GetECParameters(name);
      // The row's OID is tested for null before the comparison, as building on a null string would
      // be undefined.
      if (row.OID && oid == row.OID) {
        FECCryptography = TScCustomECCryptography::CreateFromParameters(name);
        FECName = name;
        return;
      }
    }
    throw EScError(seUnknownEllipticCurveId);
  }
  if (domain->Name != "Specified") throw EScError(seUnknownECParametersFormat);
  auto bad = [] { return EScError(seUnknownECParametersFormat); };
  try {
    const std::string fieldType = FindLexem(domain, "FieldType")->AsOID();
    TScLexemInfo* fieldParams = FindLexem(domain, "FieldID")->GetLexemByName("Params")->GetActual();
    std::unique_ptr<TScECCryptographyBI> curve;
    int32_t fieldBits = 0;
    if (fieldType == "1.2.840.10045.1.1") {
      if (fieldParams->Name != "PrimeP" || fieldParams->IsNegativeInteger()) throw bad();
      auto c = NewCurveObject(false);
      c->FP = TBI::CreateFromBytes(fieldParams->AsBigInteger());
      fieldBits = c->FP.BitCount();
      // The field prime comes from outside: the limit bounds the cost of the arithmetic, and a
      // modulus below 3 bits or an even one cannot serve.
      if (fieldBits > ScMaxExplicitPrimeBits || fieldBits < 3 || !c->FP.IsOdd()) throw bad();
      curve = std::move(c);
    } else if (fieldType == "1.2.840.10045.1.2") {
      if (fieldParams->Name != "CharacteristicTwo") throw bad();
      // The degree and the basis exponents are signed INTEGERs: a negative one is refused.
      const int64_t m = fieldParams->GetLexemByName("M")->AsSignedInteger();
      if (m < 2 || m > ScMaxBinaryFieldDegree) throw bad();
      // The reduction polynomial is kept as a number with one bit for each term. It starts as the
      // constant term 1 and then gets bit m. For m = 163 with exponents 3, 6 and 7, bits 163, 7,
      // 6, 3 and 0 end up set.
      TBI poly = TBI::CreateFromInt(1);
      poly.SetBit(static_cast<int32_t>(m));
      TScLexemInfo* basis = fieldParams->GetLexemByName("Params")->GetActual();
      auto setExp = [&](TScLexemInfo* l) {
        const int64_t k = l->AsSignedInteger();
        // A middle exponent must lie strictly between 0 and m, or it would coincide with the
        // constant or the leading term and the polynomial would lose a term.
        if (k < 1 || k >= m) throw bad();
        poly.SetBit(static_cast<int32_t>(k));
      };
      if (basis->Name == "Trinomial") {
        setExp(basis);
      } else if (basis->Name == "Pentanomial") {
        setExp(basis->GetLexemByName("k1"));
        setExp(basis->GetLexemByName("k2"));
        setExp(basis->GetLexemByName("k3"));
      } else {
        throw bad();
      }
      auto c = NewCurveObject(true);
      c->FP = poly;
      fieldBits = c->FP.BitCount();
      curve = std::move(c);
    } else {
      throw bad();
    }
    curve->FNamedCurve = false;
    curve->FSize = (fieldBits + 7) / 8;
    curve->FA = TBI::CreateFromBytes(FindLexem(domain, "A")->AsBytes());
    curve->FB = TBI::CreateFromBytes(FindLexem(domain, "B")->AsBytes());
    TScLexemInfo* seed = FindLexem(domain, "Seed");
    if (!seed->IsEmpty()) curve->FSeed = seed->AsBytes();
    TScLexemInfo* order = FindLexem(domain, "Order");
    if (order->IsNegativeInteger()) throw bad();
    curve->FOrder = TBI::CreateFromBytes(order->AsBigInteger());
    // The coefficients must fit the field. The order may have one bit more, because a curve can
    // have slightly more points than its field has elements.
    if (curve->FA.BitCount() > fieldBits || curve->FB.BitCount() > fieldBits ||
        curve->FOrder.BitCount() > fieldBits + 1 || curve->FOrder.BitCount() < 2)
      throw bad();
    TScLexemInfo* cof = FindLexem(domain, "Cofactor");
    if (!cof->IsEmpty()) {
      // SEC 1 C.2: the cofactor is a positive INTEGER; read it with its sign so
      // that -1 (content FF) is not taken for 255.
      const int64_t h = cof->AsSignedInteger();
      if (h < 1 || h > INT32_MAX) throw bad();
      curve->FCofactor = static_cast<int32_t>(h);
    }
    // Prepare must run after field, coefficients and order are set and before the base point is
    // decoded, since decoding calculates in this field.
    curve->Prepare();
    auto base = curve->DecodePoint(FindLexem(domain, "Base")->AsBytes());
    auto* g = dynamic_cast<TScECPointBI*>(base.get());
    if (!g) throw bad();
    curve->FGenerator = *g;
    // The curve is installed when everything has succeeded. Until then a throw leaves
    // FECCryptography as it was and frees the unfinished curve.
    FECCryptography = std::move(curve);
  } catch (const EScError& e) {
    if (e.ErrorCode() == seUnknownECParametersFormat || e.ErrorCode() == seUnknownEllipticCurveId) throw;
    // Errors from reading single items or decoding the base point are reported as unknown
    // parameters; the two codes let through above are already precise.
    throw EScError(seUnknownECParametersFormat);
  }
}

// Returns quietly with the key unready when the data is not an EC private key, which lets
// ImportDERData try another format. Once the structure fits, a fault in it throws.
void TScKey::ImportECPrivateKey(std::span<const uint8_t> data, std::span<const uint8_t> parameters) {
  TLock lock(FLock);
  SetReady(false);
  FAlgorithm = kaEC;
  TParsed p(asn1_EC_PRIVATE_KEY_DESC, data);
  if (!p.Ok) return;
  TScLexemInfo* params = p["Params"];  // the chosen alternative when present
  // The curve stated in the key itself wins. The parameters argument is the fallback for a key
  // that leaves it out, as one inside a container may; without either there is no curve to work
  // on.
  if (!params || params->IsEmpty() || params->DataType == dtChoice) {
    if (parameters.empty()) throw EScError(seUnknownECParametersFormat);
    ImportECParameters(parameters);
  } else {
    SetCurveFromDomain(params);
  }
  auto* curve = dynamic_cast<TScECCryptographyBI*>(FECCryptography.get());
  if (!curve) throw EScError(seUnknownECParametersFormat);
  TBI d = TBI::CreateFromBytes(p["PrivateKey"]->AsBytes());
  // The private number must lie in 1 .. order - 1. Zero would give the point at infinity as public
  // point, and larger values repeat smaller ones.
  if (d.IsZero() || d.GreaterOrEqual(curve->Order())) throw EScError(seBrokenKey);
  // The public point is computed from the private number. One that the file may carry is not read,
  // so the two halves always match.
  FPublicPoint = curve->MultiplyPoint(curve->Generator(), d);
  FPrivateKeyBI = std::make_unique<TBI>(std::move(d));
  FReady = true;
}

void TScKey::ImportCurve25519PrivateKey(std::span<const uint8_t> data, bool edwards) {
  TLock lock(FLock);
  SetReady(false);
  FAlgorithm = kaEC;
  TParsed p(asn1_EC_POINT_DESC, data);
  if (!p.Ok || !p.C.RootLexem()) return;
  std::vector<uint8_t> raw = p.C.RootLexem()->AsBytes();
  // Anything but 32 bytes returns quietly and leaves the key unready, which ImportFrom later
  // reports as a broken key.
  if (raw.size() != 32) return;
  FECName = TScECName::x25519;
  auto c = std::make_unique<TScECCryptographyX25519>();
  c->FKeyMode = edwards ? 1 : 0;
  FECCryptography = std::move(c);
  FPrivateKey25519 = std::make_unique<T32BytesField>(raw);
  SecureZero(raw.data(), raw.size());
  auto pub = std::make_unique<TScECPointX25519>();
  if (edwards) {
    pub->Data = Ed25519PublicKey(FPrivateKey25519->Data);
  } else {
    std::array<uint8_t, 32> base{};
    // The X25519 base point has the coordinate 9, stored little-endian, so the 9 goes into byte 0.
    base[0] = 9;
    pub->Data = X25519(FPrivateKey25519->Data, base);
  }
  FPublicPoint = std::move(pub);
  FReady = true;
}

void TScKey::ImportBlobData(std::span<const uint8_t> data) {
  TLock lock(FLock);
  SetReady(false);
  // The fixed header is 16 bytes: type at 0, algorithm at 4, magic at 8 and bit length at 12.
  // GetU32 does no check of its own and relies on this one.
  if (data.size() < 16) throw EScError(seBrokenKey);
  const uint8_t type = data[0];
  if (type != 6 && type != 7) throw EScError(seWrongDataFormat);
  const uint32_t alg = GetU32(data, 4), magic = GetU32(data, 8), bits = GetU32(data, 12);
  const bool priv = type == 7;
  if (alg == kBlobRSASign || alg == kBlobRSAKeyX) {
    if (magic != (priv ? kMagicRSA2 : kMagicRSA1)) throw EScError(seBrokenKey);
    // The stated length is limited before it is used to compute any field size.
    if (bits > static_cast<uint32_t>(ScMaxRSAModulusBits))
      throw EScError(seBrokenKey, std::string(ScErrorText(seBrokenKey)) + ": key material too large");
    FAlgorithm = kaRSA;
    // For 2048 bits, full is 256 and half is 128. A private blob then takes 16 + 4 + 256 + 5 * 128
    // + 256 = 1172 bytes. The fields carry no lengths, so they have to be read in this exact
    // order.
    const size_t full = bits / 8, half = bits / 16;
    size_t pos = 16;
    FRSA_E = BlobField(data, pos, 4);
    FRSA_N = BlobField(data, pos, full);
    if (priv) {
      FRSA_P = BlobField(data, pos, half);
      FRSA_Q = BlobField(data, pos, half);
      // The skip itself is unchecked. If it passes the end of the data, the next BlobField sees
      // pos beyond the size and throws.
      pos += 2 * half;  // exponent1 and exponent2 are recomputed
      FRSA_U = BlobField(data, pos, half);
      FRSA_D = BlobField(data, pos, full);
    }
    CheckRSAPublicBounds();
    if (priv) CompleteRSA();
  } else if (alg == kBlobDSS) {
    if (magic != (priv ? kMagicDSS2 : kMagicDSS1)) throw EScError(seBrokenKey);
    if (bits > static_cast<uint32_t>(ScMaxDSAPrimeBits))
      throw EScError(seBrokenKey, std::string(ScErrorText(seBrokenKey)) + ": key material too large");
    FAlgorithm = kaDSA;
    const size_t full = bits / 8;
    size_t pos = 16;
    FDSA_P = BlobField(data, pos, full);
    // This blob format gives Q and X a fixed 20 bytes, while P and G have the length stated in the
    // header.
    FDSA_Q = BlobField(data, pos, 20);
    FDSA_G = BlobField(data, pos, full);
    if (priv) {
      FDSA_X = BlobField(data, pos, 20);
      CheckDSABounds();
      // A private DSS blob has no Y, so it is computed as G^X mod P. The limits are checked first,
      // which keeps the exponentiation bounded.
      FDSA_Y = std::make_unique<TBI>(FDSA_G->ModPow(*FDSA_X, *FDSA_P));
    } else {
      FDSA_Y = BlobField(data, pos, full);
      CheckDSABounds();
    }
  } else {
    throw EScError(seWrongDataFormat);
  }
  FReady = true;
}

std::vector<uint8_t> TScKey::ExportTo() const {
  TLock lock(FLock);
  if (!FReady) throw EScError(seKeyNotReady);
  // These blobs have a layout for RSA and DSA, and none here for curve keys.
  if (FAlgorithm == kaEC) throw EScError(seNotCompatibleFormatWithECKey);
  const bool priv = GetIsPrivate();
  std::vector<uint8_t> out{static_cast<uint8_t>(priv ? 7 : 6), 2, 0, 0};
  if (FAlgorithm == kaRSA) {
    // The length is rounded up to whole bytes, so a 1023-bit modulus is written as 1024 bits.
    // ImportBlobData computes its field sizes from this number.
    const uint32_t bits = static_cast<uint32_t>(GetKeySize()) * 8;
    PutU32(out, kBlobRSAKeyX);
    PutU32(out, priv ? kMagicRSA2 : kMagicRSA1);
    PutU32(out, bits);
    PutLE(out, *FRSA_E, 4);
    PutLE(out, *FRSA_N, bits / 8);
    if (priv) {
      // The same order that ImportBlobData reads. A prime that does not fit into half the modulus
      // length makes PutLE throw, as does an exponent E of more than 4 bytes above.
      for (const auto* v : {&FRSA_P, &FRSA_Q, &FRSA_DP, &FRSA_DQ, &FRSA_U}) PutLE(out, **v, bits / 16);
      PutLE(out, *FRSA_D, bits / 8);
    }
  } else {
    const uint32_t bits = static_cast<uint32_t>(GetKeySize()) * 8;
    PutU32(out, kBlobDSS);
    PutU32(out, priv ? kMagicDSS2 : kMagicDSS1);
    PutU32(out, bits);
    PutLE(out, *FDSA_P, bits / 8);
    PutLE(out, *FDSA_Q, 20);
    PutLE(out, *FDSA_G, bits / 8);
    // A private blob carries X and leaves Y to be recomputed on import; a public one carries Y
    // instead.
    if (priv)
      PutLE(out, *FDSA_X, 20);
    else
      PutLE(out, *FDSA_Y, bits / 8);
    // DSSSEED: counter 0xFFFFFFFF means no seed follows
    for (int i = 0; i < 4; ++i) out.push_back(0xFF);
    out.insert(out.end(), 20, 0);
  }
  return out;
}

// ---------------------------------------------------------------------------
// RSA primitives

std::vector<uint8_t> TScKey::RSAPublic(std::span<const uint8_t> input) const {
  const TBI c = TBI::CreateFromBytes(input);
  // Montgomery arithmetic needs an odd modulus above 1, so other values take the general path. The
  // result is padded to the key size because the padding checks look at fixed positions, and
  // leading zeros must not be lost.
  if (!FRSA_N->IsOdd() || FRSA_N->IsOne()) return c.ModPow(*FRSA_E, *FRSA_N).GetBytesPadded(GetKeySize());
  std::shared_ptr<const TMontgomeryModulus> mont;
  {
    TLock lock(FLock);
    // The prepared modulus is kept between calls, as a key is often used many times. It is
    // compared with N before use, so one left from an earlier N is replaced.
    if (!FRSA_NMont || !FRSA_NMont->Value().Equals(*FRSA_N)) FRSA_NMont = TMontgomeryModulus::Public(*FRSA_N);
    // A shared copy of the pointer keeps the object alive for the calculation, even if the cached
    // one is replaced after the lock is released.
    mont = FRSA_NMont;
  }
  return mont->ModPow(c, *FRSA_E).GetBytesPadded(GetKeySize());
}

// Computes input^D mod N through the two primes, which is cheaper than one exponentiation with the
// full modulus. With P = 11, Q = 3, U = 4, DP = 7, DQ = 1 and input 4: m1 = 5, m2 = 1, h = 4 * (5
// - 1) mod 11 = 5, and the result is 1 + 5 * 3 = 16. U must be the inverse of Q modulo P, which
// CompleteRSA arranges.
std::vector<uint8_t> TScKey::RSAPrivate(std::span<const uint8_t> input) const {
  if (!FRSA_P || !FRSA_Q || !FRSA_DP || !FRSA_DQ || !FRSA_U) throw EScError(seBrokenKey);
  const TBI c = TBI::CreateFromBytes(input);
  const TBI m1 = c.ModPow(*FRSA_DP, *FRSA_P);
  const TBI m2 = c.ModPow(*FRSA_DQ, *FRSA_Q);
  TBI h = m1.Subtract(m2);
  h = FRSA_U->Multiply(h).Modulo(*FRSA_P);  // Modulo gives 0 .. P-1 also for a negative h
  const TBI m = m2.Add(h.Multiply(*FRSA_Q));
  // Below P * Q; when the primes are not those of N, the result need not be below N, nor
  // fit its length: no block of this key.
  if (!m.LessThan(*FRSA_N)) throw EScError(seIPCorruptData);
  return m.GetBytesPadded(GetKeySize());
}

std::vector<uint8_t> TScKey::PSSEncode(std::span<const uint8_t> digest, TScHashType hash) const {
  // The block has one bit less than the modulus, so as a number it stays below N. A 2048-bit key
  // gives 2047 bits in 256 bytes; a 1025-bit key gives 1024 bits in 128 bytes, one byte less than
  // the modulus.
  const int32_t emBits = GetBitCount() - 1;
  const int32_t emLen = (emBits + 7) / 8;
  const int32_t hLen = static_cast<int32_t>(digest.size());
  const int32_t sLen = FPSSParams->SaltLength;
  if (hash == htNone) throw EScError(seInvalidHashAlgorithm);
  // In 64 bits: the salt length may come from a certificate, up to the largest 32-bit value.
  if (sLen < 0 || emLen < int64_t{sLen} + hLen + 2) RaiseEncrypting(SInvalidSaltLength);
  std::vector<uint8_t> salt(static_cast<size_t>(sLen));
  RandomBytes(salt.data(), salt.size());
  std::vector<uint8_t> mp(8, 0);
  mp.insert(mp.end(), digest.begin(), digest.end());
  mp.insert(mp.end(), salt.begin(), salt.end());
  const std::vector<uint8_t> H = HashOf(hash, mp);
  const int32_t dbLen = emLen - static_cast<int32_t>(H.size()) - 1;
  // A second test is needed because the first used the length of the digest passed in, and the
  // hash named by the caller may have another length. A negative padding length would otherwise
  // become a huge size.
  if (dbLen < sLen + 1) RaiseEncrypting(SInvalidSaltLength);
  // The data block is zeros, a 01 byte and the salt. For a 2048-bit key with SHA-256 and a 32-byte
  // salt, dbLen is 256 - 32 - 1 = 223, which leaves 190 zeros.
  std::vector<uint8_t> db(static_cast<size_t>(dbLen - sLen - 1), 0);
  db.push_back(1);
  db.insert(db.end(), salt.begin(), salt.end());
  const auto mask = ScMGF1(H, dbLen, FPSSParams->MGFHashAlgorithm);
  for (size_t i = 0; i < db.size(); ++i) db[i] ^= mask[i];
  // Clears the bits above emBits, which the mask may have set. For 2048 bits one bit is cleared
  // (mask 0x7F).
  db[0] &= static_cast<uint8_t>(0xFF >> (8 * emLen - emBits));
  std::vector<uint8_t> em = std::move(db);
  em.insert(em.end(), H.begin(), H.end());
  em.push_back(0xBC);
  return em;
}

// Undoes PSSEncode and recomputes the hash from the recovered salt. The block must be k bytes
// long, as RSAPublic returns it. A salt length that the key cannot hold throws, while a block that
// does not match gives false.
bool TScKey::PSSVerify(std::span<const uint8_t> digest, std::span<const uint8_t> block, TScHashType hash) const {
  const int32_t k = GetKeySize();
  const int32_t emBits = GetBitCount() - 1;
  const int32_t emLen = (emBits + 7) / 8;
  const int32_t hLen = static_cast<int32_t>(digest.size());
  const int32_t sLen = FPSSParams->SaltLength;
  // In 64 bits: the salt length may come from a certificate, up to the largest 32-bit value.
  if (sLen < 0 || k < int64_t{sLen} + hLen + 2) throw EScError(seIPCorruptData);
  // Differs from the test above when the modulus length is one more than a multiple of 8, because
  // emLen is then k - 1.
  if (emLen < int64_t{sLen} + hLen + 2) return false;
  // The block has k bytes; with emLen = k - 1 its first byte must be zero.
  if (emLen < k && block[0] != 0) return false;
  std::span<const uint8_t> em = block.subspan(static_cast<size_t>(k - emLen));
  if (em.back() != 0xBC) return false;
  // Selects the bits that PSSEncode cleared: one spare bit gives 0x80. They must still be zero in
  // the recovered block.
  const uint8_t topMask = static_cast<uint8_t>(0xFF << (8 - (8 * emLen - emBits)));
  if ((8 * emLen - emBits) > 0 && (em[0] & topMask) != 0) return false;
  const int32_t dbLen = emLen - hLen - 1;
  std::span<const uint8_t> H = em.subspan(static_cast<size_t>(dbLen), static_cast<size_t>(hLen));
  std::vector<uint8_t> db(em.begin(), em.begin() + dbLen);
  const auto mask = ScMGF1(H, dbLen, FPSSParams->MGFHashAlgorithm);
  for (size_t i = 0; i < db.size(); ++i) db[i] ^= mask[i];
  db[0] &= static_cast<uint8_t>(0xFF >> (8 * emLen - emBits));
  // The number of zeros is fixed by the salt length: 256 - 32 - 32 - 2 = 190 for the 2048-bit
  // example. A salt of another length moves the 01 byte, and the signature is refused.
  const int32_t zeros = emLen - hLen - sLen - 2;
  for (int32_t i = 0; i < zeros; ++i)
    if (db[static_cast<size_t>(i)] != 0) return false;
  if (db[static_cast<size_t>(zeros)] != 1) return false;
  std::vector<uint8_t> mp(8, 0);
  mp.insert(mp.end(), digest.begin(), digest.end());
  mp.insert(mp.end(), db.end() - sLen, db.end());
  const std::vector<uint8_t> H2 = HashOf(hash, mp);
  return H2.size() == H.size() && std::equal(H2.begin(), H2.end(), H.begin());
}

// The caller must hold FLock and have checked that the key is private. The signature is verified
// with the public half before it is returned, so a wrong result of the private operation is
// reported as an error.
std::vector<uint8_t> TScKey::RSASign(std::span<const uint8_t> digest, TScHashType hash, TScPaddingMode padding) {
  if (padding != pmPKCS1 && padding != pmPSS) throw EScError(seImproperPaddingMode);
  CheckRSAPublicBounds();
  const int32_t k = GetKeySize();
  std::vector<uint8_t> em;
  if (padding == pmPKCS1) {
    std::vector<uint8_t> t = ScDigestInfoPrefix(hash);
    t.insert(t.end(), digest.begin(), digest.end());
    // Eleven bytes are the minimum overhead: 00 01, at least eight FF and a closing 00. With k =
    // 256 and SHA-256, t has 19 + 32 = 51 bytes and 202 bytes of FF are written.
    if (k - static_cast<int32_t>(t.size()) < 11) RaiseEncrypting(SMessageTooLong);
    em = {0x00, 0x01};
    em.insert(em.end(), static_cast<size_t>(k) - t.size() - 3, 0xFF);
    em.push_back(0);
    em.insert(em.end(), t.begin(), t.end());
  } else {
    em = PSSEncode(digest, hash);
  }
  // A faulty private operation gives a block the check may find malformed rather than
  // merely different, or one that is no block of the key at all: either way the
  // signature does not verify.
  std::vector<uint8_t> sig;
  bool verifies = false;
  try {
    sig = RSAPrivate(em);
    verifies = RSAVerify(digest, sig, hash, padding);
  } catch (const EScError& e) {
    // Only the code for a malformed block counts as a failed verification; a broken key or an
    // unknown hash is passed on with its own code.
    if (e.ErrorCode() != seIPCorruptData) throw;
  }
  if (!verifies)
    throw EScError(seErrorSigningData,
                   ScFormat(ScErrorText(seErrorSigningData), {"the signature does not verify"}));
  return sig;
}

// Callers have to expect two kinds of refusal. A signature that does not match gives false,
// whereas a recovered PKCS #1 block without the right framing throws seIPCorruptData.
bool TScKey::RSAVerify(std::span<const uint8_t> digest, std::span<const uint8_t> signature, TScHashType hash,
                       TScPaddingMode padding) const {
  if (padding != pmPKCS1 && padding != pmPSS) throw EScError(seImproperPaddingMode);
  CheckRSAPublicBounds();
  const int32_t k = GetKeySize();
  // The hashes first: an unknown one is refused whatever the signature holds.
  std::vector<uint8_t> prefix;
  if (padding == pmPSS) {
    for (TScHashType h : {hash, FPSSParams->MGFHashAlgorithm})
      if (CipherFactory::GetHashSize(h) <= 0) throw EScError(seInvalidHashAlgorithm);  // 0 for htNone, 13 when unknown
  } else {
    prefix = ScDigestInfoPrefix(hash);
  }
  // A signature of another length, or one not below the modulus, is not a signature of this key.
  if (static_cast<int32_t>(signature.size()) != k) return false;
  if (!TBI::CreateFromBytes(signature).LessThan(*FRSA_N)) return false;
  const std::vector<uint8_t> em = RSAPublic(signature);
  if (padding == pmPSS) return PSSVerify(digest, em, hash);
  if (em.size() < 12 || em[0] != 0 || em[1] != 1) throw EScError(seIPCorruptData);
  size_t i = 2;
  while (i < em.size() && em[i] == 0xFF) ++i;
  if (i >= em.size() || em[i] != 0) throw EScError(seIPCorruptData);
  ++i;
  const size_t rest = em.size() - i;
  // What follows the separator must be exactly prefix and digest, with nothing after them. Since
  // the block length is fixed, this also fixes the number of FF bytes: for k = 256 and a rest of
  // 51 there are 202.
  if (rest != prefix.size() + digest.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), em.begin() + static_cast<std::ptrdiff_t>(i)) &&
         std::equal(digest.begin(), digest.end(), em.begin() + static_cast<std::ptrdiff_t>(i + prefix.size()));
}

// ---------------------------------------------------------------------------
// DSA

namespace {

// The leftmost bits of the digest, as many as the group order has (FIPS 186-4, 4.6).
TBI DSAHash(std::span<const uint8_t> digest, const TBI& q) {
  const int32_t n = q.BitCount();
  const int64_t dbits = static_cast<int64_t>(digest.size()) * 8;
  TBI h = TBI::CreateFromBytes(digest);
  // A 32-byte digest with a 160-bit order is shifted right by 256 - 160 = 96 bits. A digest no
  // longer than the order is used whole.
  if (dbits > n) h = h.ShiftRight(static_cast<int32_t>(dbits - n));
  return h;
}

}  // namespace

// Returns r and s one after the other, each padded to the same length, so that DSAVerify can split
// the signature in the middle. The caller must hold the lock and have checked the key's numbers.
std::vector<uint8_t> TScKey::DSASign(std::span<const uint8_t> digest) const {
  const TBI& q = *FDSA_Q;
  const TBI h = DSAHash(digest, q);
  const int32_t qBytes = (q.BitCount() + 7) / 8;
  // Each half is as long as the digest or the order, whichever is longer: SHA-256 with a 160-bit
  // order gives halves of 32 bytes and a signature of 64.
  const int32_t half = std::max(static_cast<int32_t>(digest.size()), qBytes);
  const TBI one = TBI::CreateFromInt(1);
  const TBI qm1 = q.Subtract(one);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The 8 bytes beyond the length of Q make the later reduction practically uniform; reducing a
    // number of Q's own length would favour small values of k.
    std::vector<uint8_t> rnd(static_cast<size_t>(qBytes + 8));
    RandomBytes(rnd.data(), rnd.size());
    const TBI k = TBI::CreateFromBytes(rnd).Modulo(qm1).Add(one);  // 1 .. Q-1
    // Anyone who knows k can compute X from the signature, so the bytes it was made from are
    // wiped.
    SecureZero(rnd.data(), rnd.size());
    const TBI r = FDSA_G->ModPow(k, *FDSA_P).Modulo(q);
    // A zero r or s is no valid signature part, and DSACheck refuses it, so another k is drawn.
    // The limit on attempts ends the loop for key numbers that can give nothing else.
    if (r.IsZero()) continue;
    const TBI s = k.ModInverse(q).Multiply(h.Add(FDSA_X->Multiply(r))).Modulo(q);
    if (s.IsZero()) continue;
    std::vector<uint8_t> sig = r.GetBytesPadded(half);
    const auto sb = s.GetBytesPadded(half);
    sig.insert(sig.end(), sb.begin(), sb.end());
    return sig;
  }
  throw ELorimandError("Internal Error");
}

namespace {

bool DSACheck(std::span<const uint8_t> digest, const TBI& r, const TBI& s, const TBI& p, const TBI& q, const TBI& g,
              const TBI& y) {
  // The range test comes first: s must have an inverse modulo Q, and values of Q or more would be
  // second spellings of the same signature.
  if (r.IsZero() || s.IsZero() || !r.LessThan(q) || !s.LessThan(q)) return false;
  const TBI h = DSAHash(digest, q);
  const TBI w = s.ModInverse(q);
  const TBI u1 = h.Multiply(w).Modulo(q);
  const TBI u2 = r.Multiply(w).Modulo(q);
  const TBarrettModulus pm(p);
  // Recomputes r as (G^u1 * Y^u2 mod P) mod Q; the signature holds when the two agree.
  const TBI v = pm.MulMod(g.ModPow(u1, p), y.ModPow(u2, p)).Modulo(q);
  return v.Equals(r);
}

}  // namespace

// The signature is r || s (two halves of equal length, as DSASign makes it) or the DER
// Dss-Sig-Value that certificates (RFC 3279) and TLS carry. Bytes that are strict DER are
// checked in that form first; an even-length signature that does not verify so is then
// taken as r || s, so a plain signature that happens to look like DER still verifies.
bool TScKey::DSAVerify(std::span<const uint8_t> digest, std::span<const uint8_t> signature) const {
  TBI r, s;
  if (ScDecodeSignatureRS(signature, r, s) && DSACheck(digest, r, s, *FDSA_P, *FDSA_Q, *FDSA_G, *FDSA_Y))
    return true;
  // Reached when the DER reading failed or did not verify. An empty or odd-length signature has no
  // two equal halves, so it is refused here.
  if (signature.empty() || signature.size() % 2 != 0) return false;
  const size_t half = signature.size() / 2;
  r = TBI::CreateFromBytes(signature.subspan(0, half));
  s = TBI::CreateFromBytes(signature.subspan(half));
  return DSACheck(digest, r, s, *FDSA_P, *FDSA_Q, *FDSA_G, *FDSA_Y);
}

// ---------------------------------------------------------------------------
// Signatures

std::vector<uint8_t> TScKey::Sign(std::span<const uint8_t> data, TScHashType hash, TScPaddingMode padding) {
  // With htNone the data is passed on unhashed, for callers that have the digest already. RSA with
  // PKCS #1 padding then adds no hash prefix, and PSS refuses it because it needs a hash.
  if (hash == htNone) return SignHash(data, hash, padding);
  const auto digest = HashOf(hash, data);
  return SignHash(digest, hash, padding);
}

// Each operation takes the key's lock before it looks at the key at all: another thread
// may replace the key (a copy, an import) between a check made outside it and the work.
std::vector<uint8_t> TScKey::SignHash(std::span<const uint8_t> digest, TScHashType hash, TScPaddingMode padding) {
  TLock lock(FLock);
  CheckReady();
  if (!GetIsPrivate()) throw EScError(seCannotSignData);
  switch (FAlgorithm) {
    case kaDSA:
      CheckDSABounds();
      if (!FDSA_Y) throw EScError(seBrokenKey);
      return DSASign(digest);
    case kaRSA:
      return RSASign(digest, hash, padding);
    case kaEC: {
      TScECKeyPair pair;
      if (FPrivateKey25519) {
        // The public half always comes from the seed, never from the stored point.
        auto pub = std::make_unique<TScECPointX25519>();
        auto* c = dynamic_cast<const TScECCryptographyX25519*>(FECCryptography.get());
        // An X25519 key (mode 0) agrees on secrets and does not sign, so it is refused.
        if (!c || c->FKeyMode != 1) throw EScError(seCannotSignData);
        pub->Data = Ed25519PublicKey(FPrivateKey25519->Data);
        pair.PublicPoint = std::move(pub);
        pair.PrivateKey25519 = *FPrivateKey25519;
      } else {
        if (!FPublicPoint || !FPrivateKeyBI || !FECCryptography) throw EScError(seBrokenKey);
        // The pair owns its point, so it gets a copy and the key keeps its own.
        pair.PublicPoint = FPublicPoint->Clone();
        pair.PrivateKey = *FPrivateKeyBI;
      }
      return FECCryptography->Sign(digest, pair);
    }
  }
  throw EScError(seCannotSignData);
}

bool TScKey::VerifySign(std::span<const uint8_t> data, std::span<const uint8_t> signature, TScHashType hash,
                        TScPaddingMode padding) {
  if (hash == htNone) return VerifyHashSign(data, signature, hash, padding);
  const auto digest = HashOf(hash, data);
  return VerifyHashSign(digest, signature, hash, padding);
}

// The result false means that the signature does not match. RSA and DSA keys may also throw, for a
// broken key, a wrong padding mode or a malformed RSA block, whereas errors raised by the curve's
// Verify are turned into false.
bool TScKey::VerifyHashSign(std::span<const uint8_t> digest, std::span<const uint8_t> signature, TScHashType hash,
                            TScPaddingMode padding) {
  TLock lock(FLock);
  CheckReady();
  switch (FAlgorithm) {
    case kaDSA:
      CheckDSABounds();
      if (!FDSA_Y) throw EScError(seBrokenKey);
      return DSAVerify(digest, signature);
    case kaRSA:
      return RSAVerify(digest, signature, hash, padding);
    case kaEC:
      if (!FECCryptography || !FPublicPoint) return false;
      if (auto* c = dynamic_cast<const TScECCryptographyX25519*>(FECCryptography.get()); c && c->FKeyMode != 1)
        return false;  // an X25519 key does not sign
      try {
        return FECCryptography->Verify(digest, signature, *FPublicPoint);
      } catch (const EScError&) {
        return false;  // a malformed signature or point is not a valid signature
      }
  }
  return false;
}

// ---------------------------------------------------------------------------
// RSA encryption

std::vector<uint8_t> TScKey::Encrypt(std::span<const uint8_t> data, TScPaddingMode padding) {
  TLock lock(FLock);
  CheckReady();
  if (FAlgorithm == kaDSA) throw EScError(seDSACannotEncrypt);
  if (FAlgorithm == kaEC) throw EScError(seECCannotEncrypt);
  if (padding != pmPKCS1Encryption && padding != pmOAEP && padding != pmNone) throw EScError(seImproperPaddingMode);
  CheckRSAPublicBounds();
  const int32_t k = GetKeySize();
  const int32_t mLen = static_cast<int32_t>(data.size());
  std::vector<uint8_t> em;
  if (padding == pmPKCS1Encryption) {
    // PKCS #1 padding needs 11 bytes, so a 256-byte key takes a message of at most 245 bytes.
    if (k - mLen < 11) RaiseEncrypting(SMessageTooLong);
    std::vector<uint8_t> ps(static_cast<size_t>(k - mLen - 3));
    RandomBytes(ps.data(), ps.size());
    // The padding must contain no zero byte, since Decrypt takes the first zero after the header
    // as its end. Each zero is drawn again until it is something else.
    for (auto& b : ps)
      while (b == 0) RandomBytes(&b, 1);
    em = {0x00, 0x02};
    em.insert(em.end(), ps.begin(), ps.end());
    em.push_back(0);
    em.insert(em.end(), data.begin(), data.end());
  } else if (padding == pmOAEP) {
    TBytes lHash;
    FOAEPParams->GetLabelHash(lHash);
    const int32_t hLen = static_cast<int32_t>(lHash.size());
    // OAEP needs two hash lengths and 2 bytes: with k = 256 and a 20-byte hash the longest message
    // has 214 bytes.
    if (k - mLen < 2 * hLen + 2) RaiseEncrypting(SMessageTooLong);
    std::vector<uint8_t> db(lHash.begin(), lHash.end());
    // The zeros fill the data block to k - hLen - 1 bytes. For a 100-byte message in the same
    // example: 20 of hash, 114 zeros, the 01 byte and 100 of message make 235.
    db.insert(db.end(), static_cast<size_t>(k - mLen - 2 * hLen - 2), 0);
    db.push_back(1);
    db.insert(db.end(), data.begin(), data.end());
    std::vector<uint8_t> seed(static_cast<size_t>(hLen));
    RandomBytes(seed.data(), seed.size());
    const auto dbMask = ScMGF1(seed, k - hLen - 1, FOAEPParams->MGFHashAlgorithm);
    for (size_t i = 0; i < db.size(); ++i) db[i] ^= dbMask[i];
    // The seed mask is made from the data block after that has been masked, so this step cannot
    // move up. Decrypt takes the masks off in the opposite order.
    const auto seedMask = ScMGF1(db, hLen, FOAEPParams->MGFHashAlgorithm);
    for (size_t i = 0; i < seed.size(); ++i) seed[i] ^= seedMask[i];
    em = {0x00};
    em.insert(em.end(), seed.begin(), seed.end());
    em.insert(em.end(), db.begin(), db.end());
  } else {
    // Without padding the caller supplies the whole block: exactly k bytes and, as a number, below
    // N. A larger number would come back reduced modulo N and not as it was sent.
    if (mLen != k) RaiseEncrypting(SInvalidLength);
    em.assign(data.begin(), data.end());
    if (!TBI::CreateFromBytes(em).LessThan(*FRSA_N)) RaiseEncrypting(SInvalidLength);
  }
  auto out = RSAPublic(em);
  // The padded block contains the plaintext, so it is wiped once it has been encrypted.
  SecureZero(em.data(), em.size());
  return out;
}

std::vector<uint8_t> TScKey::Decrypt(std::span<const uint8_t> data, TScPaddingMode padding) {
  TLock lock(FLock);
  CheckReady();
  if (FAlgorithm == kaDSA) throw EScError(seDSACannotEncrypt);
  if (FAlgorithm == kaEC) throw EScError(seECCannotEncrypt);
  if (!GetIsPrivate()) throw EScError(seCannotDecryptData);
  if (padding != pmPKCS1Encryption && padding != pmOAEP && padding != pmNone) throw EScError(seImproperPaddingMode);
  CheckRSAPublicBounds();
  const int32_t k = GetKeySize();
  if (static_cast<int32_t>(data.size()) != k) RaiseEncrypting(SInvalidLength);
  // A ciphertext of this key is a remainder modulo N, so a number of N or more cannot be one.
  if (!TBI::CreateFromBytes(data).LessThan(*FRSA_N)) throw EScError(seIPCorruptData);
  std::vector<uint8_t> em = RSAPrivate(data);
  struct TWipe {
    std::vector<uint8_t>& V;
    ~TWipe() { SecureZero(V.data(), V.size()); }
  } wipe{em};
  if (padding == pmNone) return em;
  if (padding == pmPKCS1Encryption) {
    if (em.size() < 12 || em[0] != 0 || em[1] != 2) throw EScError(seIPCorruptData);
    for (size_t i = 2; i < em.size(); ++i)
      if (em[i] == 0) return std::vector<uint8_t>(em.begin() + static_cast<std::ptrdiff_t>(i + 1), em.end());
    throw EScError(seIPCorruptData);
  }
  TBytes lHash;
  FOAEPParams->GetLabelHash(lHash);
  const size_t hLen = lHash.size();
  if (2 * hLen + 2 >= em.size() || em[0] != 0) throw EScError(seIPCorruptData);
  std::vector<uint8_t> seed(em.begin() + 1, em.begin() + 1 + static_cast<std::ptrdiff_t>(hLen));
  std::vector<uint8_t> db(em.begin() + 1 + static_cast<std::ptrdiff_t>(hLen), em.end());
  // The masked data block gives back the seed first, and the seed then gives the mask of the data
  // block.
  const auto seedMask = ScMGF1(db, static_cast<int32_t>(hLen), FOAEPParams->MGFHashAlgorithm);
  for (size_t i = 0; i < hLen; ++i) seed[i] ^= seedMask[i];
  const auto dbMask = ScMGF1(seed, static_cast<int32_t>(db.size()), FOAEPParams->MGFHashAlgorithm);
  for (size_t i = 0; i < db.size(); ++i) db[i] ^= dbMask[i];
  // The hash of the label must match, so sender and receiver need the same label and the same hash
  // settings in FOAEPParams.
  if (!std::equal(lHash.begin(), lHash.end(), db.begin())) throw EScError(seIPCorruptData);
  // Skips the zero filling up to the 01 byte that marks the start of the message. In the 235-byte
  // example the zeros are at 20 to 133, the 01 at 134 and the message at 135 to 234.
  size_t i = hLen;
  while (i < db.size() && db[i] == 0) ++i;
  if (i >= db.size() || db[i] != 1) throw EScError(seIPCorruptData);
  std::vector<uint8_t> out(db.begin() + static_cast<std::ptrdiff_t>(i + 1), db.end());
  SecureZero(db.data(), db.size());
  return out;
}

}  // namespace lorimand
