#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Crypto/ScConsts.h"

namespace lorimand {

// Base of every exception the program raises itself: a message text.
class ELorimandError : public std::exception {
 public:
  explicit ELorimandError(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  // The class name used when an exception is copied to another thread.
  virtual const char* ClassName() const noexcept { return "Exception"; }
  virtual std::unique_ptr<ELorimandError> Clone() const { return std::make_unique<ELorimandError>(*this); }
  [[noreturn]] virtual void Raise() const { throw *this; }

 private:
  std::string FMessage;
};

// Formats a catalogue text: each %s or %d takes the next argument in order,
// %% is a percent sign. Missing arguments leave the directive as it stands.
std::string ScFormat(std::string_view format, const std::vector<std::string>& args);

namespace detail {
template <typename T>
std::string ScFormatArg(const T& value) {
  if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_convertible_v<const T&, const char*>) {
    const char* text = value;
    return text ? std::string(text) : std::string();  // a null text formats as empty
  } else {
    return std::string(value);
  }
}
}  // namespace detail

// The one exception type of the cryptography and TLS components: a catalogue code and its text.
class EScError : public ELorimandError {
 public:
  explicit EScError(TScErrorCode code) : ELorimandError(ScErrorText(code)), FErrorCode(code) {}
  EScError(TScErrorCode code, std::string message) : ELorimandError(std::move(message)), FErrorCode(code) {}

  // The catalogue text of the code formatted with the arguments.
  template <typename... Args>
  static EScError CreateFmt(TScErrorCode code, const Args&... args) {
    return EScError(code, ScFormat(ScErrorText(code), {detail::ScFormatArg(args)...}));
  }
  // A bare message: the code is seInternalError.
  static EScError CreateMsg(std::string message) { return EScError(seInternalError, std::move(message)); }

  TScErrorCode ErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "EScError"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<EScError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

 private:
  TScErrorCode FErrorCode;
};

// A copy of a caught exception that another thread can raise again. EScError and its
// descendants keep their class and code; other classes are chosen by class name, and
// those not registered become a plain error. Null for no exception.
std::unique_ptr<ELorimandError> CloneException(const std::exception* e);

}  // namespace lorimand
