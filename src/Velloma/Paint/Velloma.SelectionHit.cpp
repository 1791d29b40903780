// Where the selection meets the painted boxes: the run under a point (or the nearest
// one) and the caret index a point falls on in a run, both read from the runs' boxes
// where they are painted, moved by the scrolling boxes around them.
#include "Velloma/Dom/Velloma.Selection.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "Velloma/Paint/Velloma.Painting.h"

#include <cstdint>
#include <limits>
#include <string>

namespace lorimand {

namespace {

// A run's box where it is painted: moved by the scrolling boxes around it.
TVellomaPosition ShownBox(const TVellomaRenderItem& box) {
  float dx = 0, dy = 0;
  VellomaScrollShift(box, dx, dy);
  TVellomaPosition p = box.Pos;
  p.X -= dx;
  p.Y -= dy;
  return p;
}

} // namespace

TVellomaElement* TVellomaDocument::SelectionRunAt(float x, float y, bool nearest) {
  if (!FRoot || !FRootRender)
    return nullptr;
  TVellomaElement* best = nullptr;
  double bestDy = std::numeric_limits<double>::infinity(), bestDx = bestDy;
  for (TVellomaElement* run : SelectionRuns()) {
    if (!VellomaIsSelectionRun(run))
      continue;
    const TVellomaPosition p = ShownBox(*run->FirstRenderItem());
    // Later runs win on a tie (they are painted over earlier ones).
    if (p.IsPointInside(x, y)) {
      best = run;
      bestDx = bestDy = -1;
      continue;
    }
    if (!nearest || bestDy < 0 || p.Width <= 0)
      continue;
    const double dy = y < p.Y ? p.Y - y : (y >= p.Bottom() ? y - p.Bottom() : 0);
    const double dx = x < p.X ? p.X - x : (x >= p.Right() ? x - p.Right() : 0);
    if (dy < bestDy || (dy == bestDy && dx < bestDx)) {
      best = run;
      bestDy = dy;
      bestDx = dx;
    }
  }
  return best;
}

size_t TVellomaDocument::CaretIndexAtPoint(const TVellomaElement* element, float x) const {
  if (!element || !FRootRender)
    return 0;
  const TVellomaRenderItem* box = element->FirstRenderItem();
  if (!box || !element->Parent())
    return 0;
  const std::string text = element->GetText();
  const float local = x - ShownBox(*box).X;
  // A white-space run is one piece: before it or after it.
  if (element->IsWhiteSpace())
    return local * 2 < box->Pos.Width ? 0 : text.size();
  if (!FContainer || !element->Css().Font)
    return 0;
  return FContainer->CaretIndexAtX(text, element->Css().Font, local);
}

} // namespace lorimand
