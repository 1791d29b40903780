#pragma once
// Start with Windows: the program's value under the current user's Run key, which
// makes Windows start it at log-on. The value holds this executable's quoted path;
// a value that names another copy of the program does not count as enabled here.

#include <memory>
#include <string>

#include "Crypto/ScError.h"

namespace lorimand {

// A registry key or value could not be opened, written or deleted.
class ERegistryException : public ELorimandError {
 public:
  using ELorimandError::ELorimandError;
  const char* ClassName() const noexcept override { return "ERegistryException"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<ERegistryException>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};

class TAutoStart {
 public:
  static constexpr const char* RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const char* ValueName = "Vantorel Lorimand";

  // For the running executable.
  TAutoStart();
  // For the executable at this full path.
  explicit TAutoStart(std::string executablePath);

  const std::string ExecutablePath;
  // The value data: the path in double quotes.
  std::string Command() const;

  // True when the Run value exists and names this executable (the path compared
  // without regard to letter case, quotes optional).
  bool GetEnabled() const;
  // Makes the registry agree; does nothing when it already does. Raises
  // ERegistryException when the key cannot be opened or the value not be written
  // or deleted. Disabling leaves a value that names another copy alone.
  void SetEnabled(bool value);
};

// The process-wide object, created on first use and freed by FinalizeAutoStart.
TAutoStart& AutoStart();
void FinalizeAutoStart();

}  // namespace lorimand
