/*
 * On builds other than Windows, starting the CryptoAPI or listing its unbound functions throws
 * ELorimandError. Stopping it does nothing, so shutdown code can call it on either platform.
 */
#ifndef _WIN32
#include <cstring>

#include "Crypto/ScCryptoAPIIntf.h"

namespace lorimand {

namespace {
[[noreturn]] void NotSupported() { throw ELorimandError("CryptoAPI is not supported on this platform"); }
}  // namespace

[[noreturn]] void RaiseOSError(uint32_t code) {
  throw EOSError(code, "System Error.  Code: " + std::to_string(code) + ".\r\n" +
                           std::strerror(static_cast<int>(code)));
}

void ScCryptoAPIStart() { NotSupported(); }

void ScCryptoAPIStop() {}

std::vector<std::string> ScCryptoAPIUnboundFunctions() { NotSupported(); }

}  // namespace lorimand
#endif
