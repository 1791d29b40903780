#include "Brandelt/Brandelt.Themes.h"

namespace lorimand {

bool IsDarkMode() { return false; }

}  // namespace lorimand
