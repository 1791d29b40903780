// The document's layout and painting drivers: Render builds or updates the render
// tree, lays it out and finishes the layout with the paint bounds and scroll views;
// Draw paints the laid-out tree in stacking order. They stand here, above layout and
// painting, since they drive both.
#include "Velloma/Dom/Velloma.Document.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "Velloma/Paint/Velloma.Painting.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace lorimand {

float TVellomaDocument::Render(float maxWidth) {
  FRunsValid = false;
  FWidth = maxWidth;
  // Scrolled boxes keep their offsets through the new layout: a box that stays keeps
  // its scroll view until the layout's end; the offsets of boxes built again are
  // taken here, before the update drops them.
  std::vector<TVellomaScrollOffset> scrolled;
  FHeight = 0;
  // The render tree is built again only when an element it was built from changed,
  // and after a change only the boxes of the changed elements are made again.
  // A tree found current stays so while no element changes anything it is built from
  // (each such change counts) and no style anywhere is computed again.
  const uint64_t generation = TVellomaCssProperties::LastGeneration();
  bool current = FRootRender && !FRenderTreeStale && FCurrentStamp == FRenderInputStamp &&
                 FCurrentGeneration == generation;
  if (!current && FRootRender && !FRenderTreeStale && FRootRender->IsCurrent(FRoot, FRenderSerial)) {
    current = true;
    FCurrentStamp = FRenderInputStamp;
    FCurrentGeneration = generation;
  }
  if (!current) {
    if (FRootRender)
      scrolled = VellomaScrollOffsets(*FRootRender);
    // Update and Build work on a plain owner; the document's holds the tree again after.
    std::unique_ptr<TVellomaRenderItem> tree(FRootRender.release());
    if (!tree || FRenderTreeStale || !TVellomaRenderItem::Update(FRoot, tree, FRenderSerial))
      tree = TVellomaRenderItem::Build(FRoot, &FRenderSerial);
    FRootRender.reset(tree.release());
    FRenderTreeStale = false;
  }
  if (!FRootRender)
    return 0;
  TVellomaPosition viewport;
  if (FContainer)
    FContainer->GetViewport(viewport);
  const float answer = VellomaLayoutDocument(*FRootRender, maxWidth, viewport.Height);
  // The document's size: the margin edges of every box that moves with it.
  // With the paint bounds and the scroll views, in one walk of the tree.
  TVellomaSizeF extent;
  VellomaFinishLayout(*FRootRender, extent, scrolled);
  FWidth = std::max(extent.Width, 0.0f);
  FHeight = std::max(extent.Height, 0.0f);
  return answer;
}

void TVellomaDocument::Draw(TVellomaCanvas* canvas, float x, float y, const TVellomaPosition* clip) {
  if (!FRoot || !FRootRender)
    return;
  // The drawing handle goes through to the container untouched.
  const auto dc = reinterpret_cast<uintptr_t>(canvas);
  FRoot->Draw(dc, x, y, clip, FRootRender.get());
  FRootRender->DrawStackingContext(dc, x, y, clip, true);
}

} // namespace lorimand
