#pragma once

// Text encodings, a byte-string builder, block copies, the small exception
// classes, cancellation tokens and event objects of the cryptography and TLS
// components.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto/ScError.h"
#include "Crypto/ScTypes.h"

namespace lorimand {

// --- exception classes ------------------------------------------------------

#define LORIMAND_SIMPLE_EXCEPTION(NAME)                                                                    \
  class NAME : public ELorimandError {                                                                     \
   public:                                                                                                 \
    explicit NAME(std::string message) : ELorimandError(std::move(message)) {}                             \
    const char* ClassName() const noexcept override { return #NAME; }                                      \
    std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<NAME>(*this); }       \
    [[noreturn]] void Raise() const override { throw *this; }                                              \
  };

class ArgumentException : public ELorimandError {
 public:
  ArgumentException() : ELorimandError(ScErrorText(seInvalidInputArgs)) {}
  explicit ArgumentException(std::string message) : ELorimandError(std::move(message)) {}
  static ArgumentException CreateMsg(std::string message) { return ArgumentException(std::move(message)); }
  const char* ClassName() const noexcept override { return "ArgumentException"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<ArgumentException>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};
LORIMAND_SIMPLE_EXCEPTION(InvalidDataException)
LORIMAND_SIMPLE_EXCEPTION(InvalidOperationException)
LORIMAND_SIMPLE_EXCEPTION(JSONException)
LORIMAND_SIMPLE_EXCEPTION(OperationCanceledException)

#undef LORIMAND_SIMPLE_EXCEPTION

// --- encodings --------------------------------------------------------------

// A text encoding. "Text" is UTF-8 in a std::string; "wide text" is UTF-16.
// Range forms take 1-based character indexes for texts (characters are bytes of
// an 8-bit text and 16-bit units of a wide text) and 0-based byte indexes; a
// range outside its text or array raises EScError seInvalidInputArgs, and a
// destination array without room for the result raises the standard exception
// "Invalid buffer length". Decoding never fails: bytes that do not form text in
// the encoding become U+FFFD.
class Encoding {
 public:
  virtual ~Encoding() = default;
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  bool IsSingleByte() const noexcept { return FIsSingleByte; }

  TBytes GetBytes(std::string_view text) const { return EncodeText(text); }
  int32_t GetBytes(std::string_view text, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const;
  TBytes GetBytes(std::u16string_view text) const { return EncodeWide(text); }
  int32_t GetBytes(std::u16string_view text, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const;

  std::string GetString(TByteSpan bytes) const { return DecodeText(bytes); }
  std::string GetString(TByteSpan bytes, int32_t index, int32_t count) const;
  std::u16string GetWideString(TByteSpan bytes) const { return DecodeWide(bytes); }
  std::u16string GetWideString(TByteSpan bytes, int32_t index, int32_t count) const;

  virtual int32_t GetMaxByteCount(int32_t charCount) const { return charCount; }
  virtual int32_t GetMaxCharCount(int32_t byteCount) const { return byteCount; }

  // The process-wide instances, created on first use and never freed.
  static const Encoding& UTF8();
  static const Encoding& GetUTF8() { return UTF8(); }
  static const Encoding& ASCII();
  static const Encoding& Unicode();
  static const Encoding& BigEndianUnicode();
  // Chosen from the system's ANSI code page: 1200 UTF-16LE, 1201 UTF-16BE,
  // 20127 ASCII, 65001 UTF-8, any other an ANSIEncoding.
  static const Encoding& Default();

 protected:
  Encoding() = default;
  virtual TBytes EncodeText(std::string_view text) const = 0;
  virtual TBytes EncodeWide(std::u16string_view text) const = 0;
  virtual std::string DecodeText(TByteSpan bytes) const = 0;
  virtual std::u16string DecodeWide(TByteSpan bytes) const = 0;

  bool FIsSingleByte = false;
};

// The system's ANSI code page.
class ANSIEncoding : public Encoding {
 public:
  ANSIEncoding();

 protected:
  TBytes EncodeText(std::string_view text) const override;
  TBytes EncodeWide(std::u16string_view text) const override;
  std::string DecodeText(TByteSpan bytes) const override;
  std::u16string DecodeWide(TByteSpan bytes) const override;
};

// The same ANSI code page, marked single-byte.
class ASCIIEncoding : public ANSIEncoding {
 public:
  ASCIIEncoding() { FIsSingleByte = true; }
};

// UTF-16 little-endian; an odd last byte is ignored when decoding.
class UnicodeEncoding : public Encoding {
 public:
  UnicodeEncoding() = default;
  int32_t GetMaxByteCount(int32_t charCount) const override;
  int32_t GetMaxCharCount(int32_t byteCount) const override { return byteCount / 2; }

 protected:
  TBytes EncodeText(std::string_view text) const override;
  TBytes EncodeWide(std::u16string_view text) const override;
  std::string DecodeText(TByteSpan bytes) const override;
  std::u16string DecodeWide(TByteSpan bytes) const override;
  virtual bool BigEndian() const noexcept { return false; }
};

// UTF-16 big-endian.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
 protected:
  bool BigEndian() const noexcept override { return true; }
};

// UTF-8: a text's bytes pass unchanged both ways; wide text is converted.
class UTF8Encoding : public Encoding {
 public:
  UTF8Encoding() = default;
  int32_t GetMaxByteCount(int32_t charCount) const override;

 protected:
  TBytes EncodeText(std::string_view text) const override { return BytesOf(text); }
  TBytes EncodeWide(std::u16string_view text) const override;
  std::string DecodeText(TByteSpan bytes) const override { return StringOf(bytes); }
  std::u16string DecodeWide(TByteSpan bytes) const override;
};

// --- bytes and buffers ------------------------------------------------------

// A growable byte string: when the free space is too small the buffer grows to
// the needed length plus half its current length.
class AnsiStringBuilder {
 public:
  explicit AnsiStringBuilder(int32_t capacity = 16);
  void Append(std::string_view text);
  void SetLength(int32_t length);
  int32_t Length() const noexcept { return FLength; }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(FBuffer.size()); }
  std::string ToString() const { return std::string(FBuffer.data(), static_cast<size_t>(FLength)); }

 private:
  void Grow(int32_t needed);
  std::vector<char> FBuffer;
  int32_t FLength = 0;
};

struct Buffer {
  // Copies count bytes; a range outside either array raises EScError seInvalidInputArgs.
  static void BlockCopy(TByteSpan src, int32_t srcOffset, std::span<uint8_t> dst, int32_t dstOffset, int32_t count);
};

struct BitConverter {
  static constexpr bool IsLittleEndian = true;
};

// Swaps the two bytes of every 16-bit unit (an odd last byte stays).
void SwapWordBytes(std::span<uint8_t> buffer);
void SwapWordBytesTo(TByteSpan source, std::span<uint8_t> destination);

// --- method references and cancellation ---------------------------------------

// A callback that can be compared: a function and the object it is called for.
struct TScMethod {
  void (*Code)(void* data) = nullptr;
  void* Data = nullptr;

  explicit operator bool() const noexcept { return Code != nullptr; }
  bool operator==(const TScMethod&) const = default;
  void operator()() const { Code(Data); }

  // TScMethod::Of<&TClass::Method>(object)
  template <auto Method, typename T>
  static TScMethod Of(T* object) noexcept {
    return TScMethod{[](void* data) { (static_cast<T*>(data)->*Method)(); }, object};
  }
};

inline bool SameMethod(const TScMethod& a, const TScMethod& b) noexcept { return a == b; }

class TScCancellationToken {
 public:
  bool CanBeCanceled() const noexcept { return true; }
  bool IsCancellationRequested() const;
  // Raises OperationCanceledException "Operation canceled" once cancellation was requested.
  void ThrowIfCancellationRequested() const;
  // Registers callback (once); when cancellation was already requested the
  // callback runs at once instead.
  void Register(const TScMethod& callback);
  void Unregister(const TScMethod& callback);
  // Requests cancellation and runs the registered callbacks (outside the lock).
  void Cancel();

 private:
  mutable std::mutex FLock;
  bool FCancellationRequested = false;
  std::vector<TScMethod> FCallbacks;
};

// --- event objects ------------------------------------------------------------

enum class TWaitResult { wrSignaled, wrTimeout, wrError };

inline constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

// An event object: manual-reset (stays set until reset) or auto-reset (one
// waiter passes and resets it). On Windows it wraps a kernel event.
class TScEvent {
 public:
  TScEvent(bool manualReset, bool initialState);
  ~TScEvent();
  TScEvent(const TScEvent&) = delete;
  TScEvent& operator=(const TScEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits up to timeoutMs milliseconds (INFINITE_WAIT for no limit).
  TWaitResult WaitFor(uint32_t timeoutMs);
  // The kernel handle on Windows, null elsewhere.
  void* Handle() const noexcept;

  struct TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
};

// A manual-reset event in the given state. A failure raises the standard
// exception "Cannot create event:\r\n<system text>.\r\nError Code: <n>".
std::unique_ptr<TScEvent> NewEventObject(bool initialState);

// --- platform part (ScCLRClasses.Win32.cpp / ScCLRClasses.Posix.cpp) ----------

namespace ScPlatform {
uint32_t AnsiCodePage();
// Whether every character of the ANSI code page is one byte.
bool AnsiCodePageIsSingleByte();
std::u16string AnsiBytesToWide(TByteSpan bytes);
TBytes WideToAnsiBytes(std::u16string_view text);
}  // namespace ScPlatform

}  // namespace lorimand
