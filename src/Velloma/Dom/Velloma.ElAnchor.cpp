/*
 * Gives an a element with a non-empty href its :link state and hands its clicks to the container;
 * without one the base class handles both.
 */
#include "Velloma/Dom/Velloma.ElAnchor.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Base/Velloma.StringId.h"

namespace lorimand {

bool TVellomaElAnchor::OnClick() {
  const std::string href = GetAttribute("href", "");
  if (href.empty())
    return TVellomaHtmlTag::OnClick();
  if (TVellomaContainer* c = Container())
    c->OnAnchorClick(href, this);
  return true;
}

void TVellomaElAnchor::ApplyStylesheet(const TVellomaStylesheet& sheet) {
  if (!GetAttribute("href", "").empty())
    SetPseudoClass(vsid_link, true);
  // Runs after the pseudo-class is set, so that rules with :link can match here.
  TVellomaHtmlTag::ApplyStylesheet(sheet);
}

} // namespace lorimand
