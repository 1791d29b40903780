#pragma once

// The CryptoAPI entry points of advapi32 and crypt32, bound by name at run
// time. The process-wide binding is made on first use (or by
// ScCryptoAPIStart) and kept until ScCryptoAPIStop. A library that cannot be
// loaded raises "Cannot load <library>"; an entry point a library does not
// export is bound to a routine that raises "Function is not linked" when it is
// called, so a missing function fails only where it is used.
// The function table itself is Windows-only (ScCryptoAPIIntf.Win32.h); this
// header is what portable code may see. Outside Windows every call raises
// "CryptoAPI is not supported on this platform".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Crypto/ScError.h"

namespace lorimand {

// A call of the operating system failed: its error code and the system's text.
class EOSError : public ELorimandError {
 public:
  EOSError(uint32_t code, std::string message) : ELorimandError(std::move(message)), FErrorCode(code) {}
  uint32_t ErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "EOSError"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<EOSError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

 private:
  uint32_t FErrorCode;
};

// Raises EOSError for `code` with the system's message:
// "System Error.  Code: <code>.\r\n<text>".
[[noreturn]] void RaiseOSError(uint32_t code);

// Binds the process-wide table now (nothing when it is bound already).
void ScCryptoAPIStart();
// Frees the libraries of the process-wide table. Only for the end of the
// process, when no storage uses the table any more.
void ScCryptoAPIStop();
// The names of the entry points of the process-wide table that are bound to
// the "Function is not linked" routine (binds first).
std::vector<std::string> ScCryptoAPIUnboundFunctions();

}  // namespace lorimand
