#include "Reporting/Reporting.CSV.h"

namespace lorimand {

// Outside Windows the program has no regional list separator; the comma is the
// separator of English settings.
std::string SystemListSeparator() { return ","; }

}  // namespace lorimand
