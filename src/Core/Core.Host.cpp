#include "Core/Core.Host.h"

#include "Core/Common.Lang.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

void ResetCertificateInfo(TCertificateInfo& info) { info = TCertificateInfo{}; }

THost::THost() : CreatedAt(Now()) {}

int32_t THost::DaysLeft() const { return CalcDaysLeft(Certificate.NotAfter, Now()); }

std::string HostAddressProblem(std::string_view address) {
  if (address.empty()) return Translate("the address is empty");
  if (address.size() > MaxHostAddressBytes)
    return Format(Translate("the address is %d bytes long (at most %d)"), address.size(), MaxHostAddressBytes);
  if (!IsValidUtf8(address)) return Translate("the address is not UTF-8 text");
  if (address.find(' ') != std::string_view::npos || HasControlCharacter(address))
    return Translate("the address holds a space or a control character");
  return {};
}

std::string HostPortProblem(int64_t port) {
  if (port < 1 || port > 65535) return Format(Translate("port %d is outside 1 to 65535"), port);
  return {};
}

std::string DisplayNameProblem(std::string_view displayName) {
  if (displayName.size() > MaxDisplayNameBytes)
    return Format(Translate("the display name is %d bytes long (at most %d)"), displayName.size(),
                  MaxDisplayNameBytes);
  if (!IsValidUtf8(displayName)) return Translate("the display name is not UTF-8 text");
  if (HasControlCharacter(displayName)) return Translate("the display name holds a control character");
  return {};
}

std::string HostFieldsProblem(std::string_view address, int64_t port, std::string_view displayName) {
  std::string problem = HostAddressProblem(address);
  if (problem.empty()) problem = HostPortProblem(port);
  if (problem.empty()) problem = DisplayNameProblem(displayName);
  return problem;
}

}  // namespace lorimand
