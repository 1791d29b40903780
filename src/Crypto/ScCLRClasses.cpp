/*
 * Holds the platform-independent half of the encodings, string builder, byte copies, cancellation
 * token and event factory. The range forms of GetBytes and GetString check their indexes first,
 * then hand a slice to the virtual encode or decode method of the concrete class; ANSIEncoding
 * passes on to ScPlatform. The builder's buffer may be longer than its text, so the used length is
 * tracked separately. The token guards its flag and callback list with one mutex and runs
 * callbacks only after releasing it.
 */
#include "Crypto/ScCLRClasses.h"

#include <cstring>
#include <limits>

#include "Crypto/ScFunctions.h"

namespace lorimand {

namespace {

[[noreturn]] void RaiseBadRange() { throw EScError(seInvalidInputArgs); }

// Checks that [index, index + count) lies inside a sequence of the given size.
void CheckRange(int64_t index, int64_t count, size_t size) {
  // Subtracting from size avoids the overflow that index + count could cause. With size 5, index 3
  // and count 3, the count exceeds the 2 left and raises; index 5 with count 0 passes.
  if (index < 0 || count < 0 || static_cast<uint64_t>(index) > size ||
      static_cast<uint64_t>(count) > size - static_cast<uint64_t>(index))
    RaiseBadRange();
}

// Never resizes bytes: the result must fit from byteIndex on, and the check comes before the
// write, so a failure leaves the array unchanged. Returns the number of bytes written.
int32_t CopyInto(const TBytes& encoded, TBytes& bytes, int32_t byteIndex) {
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) > bytes.size() ||
      encoded.size() > bytes.size() - static_cast<size_t>(byteIndex))
    throw ELorimandError("Invalid buffer length");
  if (!encoded.empty()) std::memcpy(bytes.data() + byteIndex, encoded.data(), encoded.size());
  return static_cast<int32_t>(encoded.size());
}

int32_t CheckedProduct(int32_t count, int32_t factor) {
  // Dividing the limit keeps the product from overflowing: with factor 3 the largest count
  // accepted is 715827882. The factor must be positive.
  if (count < 0 || count > std::numeric_limits<int32_t>::max() / factor) RaiseBadRange();
  return count * factor;
}

}  // namespace

// --- Encoding -----------------------------------------------------------------

int32_t Encoding::GetBytes(std::string_view text, int32_t charIndex, int32_t charCount, TBytes& bytes,
                           int32_t byteIndex) const {
  // Widened before the subtraction so that the lowest int32_t cannot overflow; a charIndex of 0
  // becomes -1 and is refused.
  CheckRange(int64_t{charIndex} - 1, charCount, text.size());
  return CopyInto(EncodeText(text.substr(static_cast<size_t>(charIndex) - 1, static_cast<size_t>(charCount))),
                  bytes, byteIndex);
}

int32_t Encoding::GetBytes(std::u16string_view text, int32_t charIndex, int32_t charCount, TBytes& bytes,
                           int32_t byteIndex) const {
  CheckRange(int64_t{charIndex} - 1, charCount, text.size());
  return CopyInto(EncodeWide(text.substr(static_cast<size_t>(charIndex) - 1, static_cast<size_t>(charCount))),
                  bytes, byteIndex);
}

std::string Encoding::GetString(TByteSpan bytes, int32_t index, int32_t count) const {
  CheckRange(index, count, bytes.size());
  return DecodeText(bytes.subspan(static_cast<size_t>(index), static_cast<size_t>(count)));
}

std::u16string Encoding::GetWideString(TByteSpan bytes, int32_t index, int32_t count) const {
  CheckRange(index, count, bytes.size());
  return DecodeWide(bytes.subspan(static_cast<size_t>(index), static_cast<size_t>(count)));
}

const Encoding& Encoding::UTF8() {
  // Initialising a local static is thread-safe, and as the object is never destroyed, destructors
  // of other statics can still use it.
  static const Encoding* instance = new UTF8Encoding;
  return *instance;
}

const Encoding& Encoding::ASCII() {
  static const Encoding* instance = new ASCIIEncoding;
  return *instance;
}

const Encoding& Encoding::Unicode() {
  static const Encoding* instance = new UnicodeEncoding;
  return *instance;
}

const Encoding& Encoding::BigEndianUnicode() {
  static const Encoding* instance = new BigEndianUnicodeEncoding;
  return *instance;
}

const Encoding& Encoding::Default() {
  // Runs once, so a later change of code page has no effect. The four listed pages reuse the
  // shared instances, so the result can be the same object that UTF8() returns.
  static const Encoding* instance = [] () -> const Encoding* {
    switch (ScPlatform::AnsiCodePage()) {
      case 1200: return &Unicode();
      case 1201: return &BigEndianUnicode();
      case 20127: return &ASCII();
      case 65001: return &UTF8();
      default: return new ANSIEncoding;
    }
  }();
  return *instance;
}

// --- ANSIEncoding -------------------------------------------------------------

ANSIEncoding::ANSIEncoding() { FIsSingleByte = ScPlatform::AnsiCodePageIsSingleByte(); }

TBytes ANSIEncoding::EncodeText(std::string_view text) const { return ScPlatform::WideToAnsiBytes(AnsiToWide(text)); }

TBytes ANSIEncoding::EncodeWide(std::u16string_view text) const { return ScPlatform::WideToAnsiBytes(text); }

std::string ANSIEncoding::DecodeText(TByteSpan bytes) const {
  return bytes.empty() ? std::string() : WideToAnsi(ScPlatform::AnsiBytesToWide(bytes));
}

std::u16string ANSIEncoding::DecodeWide(TByteSpan bytes) const {
  return bytes.empty() ? std::u16string() : ScPlatform::AnsiBytesToWide(bytes);
}

// --- UnicodeEncoding ----------------------------------------------------------

int32_t UnicodeEncoding::GetMaxByteCount(int32_t charCount) const { return CheckedProduct(charCount, 2); }

TBytes UnicodeEncoding::EncodeText(std::string_view text) const { return EncodeWide(AnsiToWide(text)); }

TBytes UnicodeEncoding::EncodeWide(std::u16string_view text) const {
  TBytes out(text.size() * 2);
  // Offset of the high byte in each pair. U+20AC gives AC 20 with hi = 1 and 20 AC with hi = 0.
  const int hi = BigEndian() ? 0 : 1;
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i + static_cast<size_t>(hi)] = static_cast<uint8_t>(text[i] >> 8);
    out[2 * i + static_cast<size_t>(1 - hi)] = static_cast<uint8_t>(text[i] & 0xFF);
  }
  return out;
}

std::string UnicodeEncoding::DecodeText(TByteSpan bytes) const { return WideToAnsi(DecodeWide(bytes)); }

std::u16string UnicodeEncoding::DecodeWide(TByteSpan bytes) const {
  std::u16string out(bytes.size() / 2, u'\0');
  const int hi = BigEndian() ? 0 : 1;
  // The bound is out.size(), so 5 bytes give 2 units and the index never reaches the fifth byte.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(bytes[2 * i + static_cast<size_t>(hi)] << 8 | bytes[2 * i + static_cast<size_t>(1 - hi)]);
  return out;
}

// --- UTF8Encoding -------------------------------------------------------------

int32_t UTF8Encoding::GetMaxByteCount(int32_t charCount) const { return CheckedProduct(charCount, 3); }

TBytes UTF8Encoding::EncodeWide(std::u16string_view text) const { return BytesOf(WideToAnsi(text)); }

std::u16string UTF8Encoding::DecodeWide(TByteSpan bytes) const {
  return AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// --- AnsiStringBuilder ----------------------------------------------------------

AnsiStringBuilder::AnsiStringBuilder(int32_t capacity) {
  if (capacity < 0) RaiseBadRange();
  FBuffer.resize(static_cast<size_t>(capacity));
}

void AnsiStringBuilder::Grow(int32_t needed) {
  int64_t size = static_cast<int64_t>(FBuffer.size());
  if (size - FLength >= needed) return;
  // Half the old size is added as slack so that repeated appends reallocate less often. With 16
  // bytes, 10 used and 10 needed, the new size is 10 + 10 + 8 = 28.
  int64_t newSize = int64_t{needed} + FLength + size / 2;
  if (newSize > std::numeric_limits<int32_t>::max()) RaiseBadRange();
  FBuffer.resize(static_cast<size_t>(newSize));
}

void AnsiStringBuilder::Append(std::string_view text) {
  if (text.empty()) return;
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) RaiseBadRange();
  Grow(static_cast<int32_t>(text.size()));
  std::memcpy(FBuffer.data() + FLength, text.data(), text.size());
  FLength += static_cast<int32_t>(text.size());
}

void AnsiStringBuilder::SetLength(int32_t length) {
  if (length < 0) RaiseBadRange();
  Grow(length);
  // Bytes that become part of the text after a shrink and grow are zero.
  if (length > FLength) std::memset(FBuffer.data() + FLength, 0, static_cast<size_t>(length - FLength));
  FLength = length;
}

// --- buffers ------------------------------------------------------------------

void Buffer::BlockCopy(TByteSpan src, int32_t srcOffset, std::span<uint8_t> dst, int32_t dstOffset, int32_t count) {
  CheckRange(srcOffset, count, src.size());
  CheckRange(dstOffset, count, dst.size());
  // memmove lets the two ranges overlap, as when moving data within one array.
  if (count > 0) std::memmove(dst.data() + dstOffset, src.data() + srcOffset, static_cast<size_t>(count));
}

void SwapWordBytes(std::span<uint8_t> buffer) {
  // Written as i + 1 < size because size - 1 would wrap on an empty buffer.
  for (size_t i = 0; i + 1 < buffer.size(); i += 2) std::swap(buffer[i], buffer[i + 1]);
}

void SwapWordBytesTo(TByteSpan source, std::span<uint8_t> destination) {
  if (destination.size() < source.size()) RaiseBadRange();
  size_t i = 0;
  for (; i + 1 < source.size(); i += 2) {
    // Both bytes are read before either is written, so source and destination may be the same
    // buffer.
    uint8_t a = source[i], b = source[i + 1];
    destination[i] = b;
    destination[i + 1] = a;
  }
  if (i < source.size()) destination[i] = source[i];
}

// --- TScCancellationToken -------------------------------------------------------

bool TScCancellationToken::IsCancellationRequested() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCancellationRequested;
}

void TScCancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException("Operation canceled");
}

void TScCancellationToken::Register(const TScMethod& callback) {
  if (!callback) return;
  bool runNow;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Cancel sets the flag and takes the list under this same lock, so a callback is either in the
    // list it takes or sees the flag here; none falls between.
    runNow = FCancellationRequested;
    if (!runNow) {
      bool known = false;
      for (const auto& c : FCallbacks) known = known || SameMethod(c, callback);
      if (!known) FCallbacks.push_back(callback);
    }
  }
  // Outside the lock, since the mutex is not recursive and the callback may use this token.
  if (runNow) callback();
}

void TScCancellationToken::Unregister(const TScMethod& callback) {
  if (!callback) return;
  std::lock_guard<std::mutex> lock(FLock);
  // Register keeps duplicates out, so the first match is the only one; after Cancel the list is
  // empty and nothing is found.
  for (auto it = FCallbacks.begin(); it != FCallbacks.end(); ++it)
    if (SameMethod(*it, callback)) {
      FCallbacks.erase(it);
      return;
    }
}

void TScCancellationToken::Cancel() {
  std::vector<TScMethod> callbacks;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Only the first call runs callbacks; later ones return at once, even if the first is still
    // running them.
    if (FCancellationRequested) return;
    FCancellationRequested = true;
    callbacks.swap(FCallbacks);
  }
  // They run on the calling thread in the order registered.
  for (const auto& c : callbacks) c();
}

// --- events ---------------------------------------------------------------------

std::unique_ptr<TScEvent> NewEventObject(bool initialState) {
  return std::make_unique<TScEvent>(true, initialState);
}

}  // namespace lorimand
