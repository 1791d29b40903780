// The look of a column and of the header, model side: the cells' colour, the
// header cell's caption alignment, check box, image, layout, margin, spacing
// and style, the header's background and image list.
//
// Stores values and asks the tree to repaint; it never draws (the window's
// painter reads these when it paints).

#include "Brandelt/Brandelt.Header.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

void TVirtualTreeColumn::LookChanged(bool HeaderOnly) {
  TVTHeader* header = FOwner->Header();
  TBaseVirtualTree* tree = header->Tree();
  if (!tree || tree->UpdateCount() > 0 || !tree->HandleAllocated()) return;
  if (HeaderOnly) header->InvalidateHeader();
  else tree->Invalidate();
}

void TVirtualTreeColumn::SetColor(TColor Value) {
  const bool parent = FOptions.Contains(coParentColor);
  if (Value == FColor && !parent) return;
  FColor = Value;
  FOptions.Exclude(coParentColor);
  LookChanged(false);
}

void TVirtualTreeColumn::SetCaptionAlignment(TAlignment Value) {
  if (Value == FCaptionAlignment && FOptions.Contains(coUseCaptionAlignment)) return;
  FCaptionAlignment = Value;
  FOptions.Include(coUseCaptionAlignment);
  LookChanged(true);
}

void TVirtualTreeColumn::SetCheckBox(bool Value) {
  if (Value == FCheckBox) return;
  FCheckBox = Value;
  LookChanged(true);
}

void TVirtualTreeColumn::SetCheckType(TCheckType Value) {
  if (Value == FCheckType) return;
  FCheckType = Value;
  LookChanged(true);
}

void TVirtualTreeColumn::SetCheckState(TCheckState Value) {
  if (Value == FCheckState) return;
  FCheckState = Value;
  LookChanged(true);
}

void TVirtualTreeColumn::SetImageIndex(int32_t Value) {
  if (Value == FImageIndex) return;
  FImageIndex = Value;
  LookChanged(true);
}

void TVirtualTreeColumn::SetLayout(TVTHeaderColumnLayout Value) {
  if (Value == FLayout) return;
  FLayout = Value;
  LookChanged(true);
}

void TVirtualTreeColumn::SetMargin(int32_t Value) {
  if (Value < 0) Value = 4;
  if (Value == FMargin) return;
  FMargin = Value;
  LookChanged(true);
}

void TVirtualTreeColumn::SetSpacing(int32_t Value) {
  if (Value == FSpacing) return;
  FSpacing = Value;
  LookChanged(true);
}

void TVirtualTreeColumn::SetStyle(TVirtualTreeColumnStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  LookChanged(true);
}

void TVTHeader::SetBackground(TColor Value) {
  if (Value == FBackground) return;
  FBackground = Value;
  InvalidateHeader();
}

void TVTHeader::SetImages(TImageList* Value) {
  if (Value == FImages) return;
  FImages = Value;
  InvalidateHeader();
}

}  // namespace lorimand
