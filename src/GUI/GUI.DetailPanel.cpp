#include "GUI/GUI.DetailPanel.h"

#include "Velloma/Velloma.PageText.h"

namespace lorimand {

std::string EscapeDetailText(std::string_view text) { return PageText(text); }

}  // namespace lorimand
