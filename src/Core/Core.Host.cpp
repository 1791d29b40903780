#include "Core/Core.Host.h"

namespace lorimand {

void ResetCertificateInfo(TCertificateInfo& info) { info = TCertificateInfo{}; }

THost::THost() : CreatedAt(Now()) {}

int32_t THost::DaysLeft() const { return CalcDaysLeft(Certificate.NotAfter, Now()); }

}  // namespace lorimand
