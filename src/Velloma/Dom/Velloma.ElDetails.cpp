/*
 * Shows or hides the children of details by its Open flag, which parsing reads from the open
 * attribute. A click on the summary flips both and requests a rebuild.
 */
#include "Velloma/Dom/Velloma.ElDetails.h"

#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Base/Velloma.StringId.h"

namespace lorimand {

void TVellomaElDetails::ParseAttributes() {
  Open = HasAttribute("open");
  TVellomaHtmlTag::ParseAttributes();
}

void TVellomaElDetails::ApplyStyles(bool recurse) {
  // The base must not descend here, because the loop below styles the children itself.
  TVellomaHtmlTag::ApplyStyles(false);
  if (!recurse)
    return;
  bool summaryShown = false;
  for (size_t i = 0; i < FChildren.size(); ++i) {
    TVellomaElement* c = FChildren[i];
    // The generated content of details itself and its first summary stay visible.
    const bool summary = !summaryShown && c->TagId() == vsid_summary && c->AsHtmlTag();
    if (summary)
      summaryShown = true;
    if (summary || Open || c->IsGenerated()) {
      c->ApplyStyles(true);
    } else {
      c->ApplyStyles(true);
      // Set after ApplyStyles, which computes the display anew, and on the child's own copy so
      // that elements sharing the style are not hidden too.
      c->UnsharedCss().Display = cdNone;
    }
  }
}

bool TVellomaElSummary::OnClick() {
  // A summary toggles just its direct parent; elsewhere it clicks like an ordinary element.
  auto* details = dynamic_cast<TVellomaElDetails*>(FParent);
  if (!details)
    return TVellomaHtmlTag::OnClick();
  details->Open = !details->Open;
  if (details->Open)
    details->SetAttribute("open", "");
  else
    details->RemoveAttribute("open");
  FDocument->RequestRebuild();
  return true;
}

} // namespace lorimand
