#include "Brandelt/Brandelt.Themes.h"

#include "Forms/Forms.Types.h"

namespace lorimand {

bool IsDarkMode() { return IsDarkBackground(ColorToRGB(clWindow)); }

}  // namespace lorimand
