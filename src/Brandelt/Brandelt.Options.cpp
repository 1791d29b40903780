// The option sets, colours and scroll-bar options of a tree: storing a changed
// value and telling the owning tree.
//
// Never repaints or rearranges anything itself; the tree's reaction does.

#include "Brandelt/Brandelt.Options.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Options

TCustomVirtualTreeOptions::TCustomVirtualTreeOptions(TBaseVirtualTree* AOwner)
    : FOwner(AOwner),
      FPaintOptions(TVTPaintOptions::FromBits(DefaultPaintOptions)),
      FAutoOptions(TVTAutoOptions::FromBits(DefaultAutoOptions)),
      FSelectionOptions(TVTSelectionOptions::FromBits(DefaultSelectionOptions)),
      FMiscOptions(TVTMiscOptions::FromBits(DefaultMiscOptions)) {}

namespace {
// Stores a changed option set and tells the owning tree what it was before.
template <typename TSet>
void ChangeOptionSet(TBaseVirtualTree* Owner, TSet& Field, TSet Value,
                     void (TBaseVirtualTree::*Changed)(TSet OldOptions, TSet NewOptions)) {
  if (Value == Field) return;
  const TSet old = Field;
  Field = Value;
  if (Owner) (Owner->*Changed)(old, Value);
}
}  // namespace

void TCustomVirtualTreeOptions::SetPaintOptions(TVTPaintOptions Value) {
  if (Value == FPaintOptions) return;
  if (Value.Contains(toFixedIndent) && !FPaintOptions.Contains(toFixedIndent)) Value.Include(toShowRoot);
  // The worker reads these while it walks; let go of the tree before they change.
  if (FOwner) FOwner->InterruptValidation();
  ChangeOptionSet(FOwner, FPaintOptions, Value, &TBaseVirtualTree::OptionsChanged);
}

void TCustomVirtualTreeOptions::SetAnimationOptions(TVTAnimationOptions Value) { FAnimationOptions = Value; }

void TCustomVirtualTreeOptions::SetAutoOptions(TVTAutoOptions Value) {
  ChangeOptionSet(FOwner, FAutoOptions, Value, &TBaseVirtualTree::AutoOptionsChanged);
}

void TCustomVirtualTreeOptions::SetSelectionOptions(TVTSelectionOptions Value) {
  ChangeOptionSet(FOwner, FSelectionOptions, Value, &TBaseVirtualTree::SelectionOptionsChanged);
}

void TCustomVirtualTreeOptions::SetMiscOptions(TVTMiscOptions Value) {
  ChangeOptionSet(FOwner, FMiscOptions, Value, &TBaseVirtualTree::MiscOptionsChanged);
}

void TCustomVirtualTreeOptions::AssignTo(TCustomVirtualTreeOptions& Dest) const {
  Dest.SetPaintOptions(FPaintOptions);
  Dest.SetAnimationOptions(FAnimationOptions);
  Dest.SetAutoOptions(FAutoOptions);
  Dest.SetSelectionOptions(FSelectionOptions);
  Dest.SetMiscOptions(FMiscOptions);
}

TCustomStringTreeOptions::TCustomStringTreeOptions(TBaseVirtualTree* AOwner)
    : TCustomVirtualTreeOptions(AOwner), FStringOptions(TVTStringOptions{toAutoAcceptEditChange}) {}

void TCustomStringTreeOptions::SetStringOptions(TVTStringOptions Value) {
  if (Value == FStringOptions) return;
  const bool staticTextChanged = Value.Contains(toShowStaticText) != FStringOptions.Contains(toShowStaticText);
  FStringOptions = Value;
  // The static texts appear or go: a live tree paints its rows again, and
  // without columns its rows' widths, so its horizontal range, change too.
  TBaseVirtualTree* owner = Owner();
  if (staticTextChanged && owner && !owner->IsLoading() && owner->HandleAllocated()) {
    owner->Invalidate();
    if (owner->Header().Columns().Count() == 0) owner->UpdateHorizontalScrollBar(false);
  }
}

void TCustomStringTreeOptions::AssignTo(TCustomVirtualTreeOptions& Dest) const {
  if (auto* d = dynamic_cast<TCustomStringTreeOptions*>(&Dest)) d->SetStringOptions(FStringOptions);
  TCustomVirtualTreeOptions::AssignTo(Dest);
}

// ---------------------------------------------------------------------------
// Colours and scroll-bar options

TVTColors::TVTColors(TBaseVirtualTree* Owner)
    : FOwner(Owner),
      FColors{clGrayText, clHighlight, clHighlight, clHighlight, clGrayText, clGrayText, clBtnFace,
              clBtnFace,  clWindowText, clHighlight, clBtnFace, clHighlight, clHighlight, clHighlight,
              clGrayText, clHighlightText, clBtnFace, clNone, clNone} {}

void TVTColors::Set(TIndex Index, TColor Value) {
  if (FColors[Index] == Value) return;
  FColors[Index] = Value;
  if (!FOwner || FOwner->IsLoading() || !FOwner->HandleAllocated()) return;
  // The border colour is the frame's: the frame is redrawn, the others repaint the rows.
  if (Index == BorderColor && FOwner->FPlatform) FOwner->FPlatform->RedrawFrame();
  else FOwner->Invalidate();
}

void TVTColors::Assign(const TVTColors& Source) {
  std::copy(std::begin(Source.FColors), std::end(Source.FColors), std::begin(FColors));
  if (FOwner && FOwner->UpdateCount() == 0) FOwner->Invalidate();
}

// The window is created with the scroll bars these two settings ask for, so a
// change creates it anew (the new window sets its bars up as it is created).
void TScrollBarOptions::SetAlwaysVisible(bool Value) {
  if (Value == FAlwaysVisible) return;
  FAlwaysVisible = Value;
  if (FOwner && !FOwner->IsLoading() && FOwner->HandleAllocated() && FOwner->FPlatform)
    FOwner->FPlatform->RecreateWindow();
}

void TScrollBarOptions::SetScrollBars(TScrollStyle Value) {
  if (Value == FScrollBars) return;
  FScrollBars = Value;
  if (FOwner && !FOwner->IsLoading() && FOwner->HandleAllocated() && FOwner->FPlatform)
    FOwner->FPlatform->RecreateWindow();
}

void TScrollBarOptions::Assign(const TScrollBarOptions& Source) {
  SetAlwaysVisible(Source.FAlwaysVisible);
  FHorizontalIncrement = Source.FHorizontalIncrement;
  SetScrollBars(Source.FScrollBars);
  FScrollBarStyle = Source.FScrollBarStyle;
  FVerticalIncrement = Source.FVerticalIncrement;
}

}  // namespace lorimand
