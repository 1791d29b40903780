// The window's calls into the tree: each hands its plain arguments to the
// tree's own operation.
//
// Never sees the class library and never decides anything itself.

#include "Brandelt/Brandelt.WindowLink.h"

#include "Brandelt/Brandelt.Core.h"
#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

namespace {

// Unpacks a plain bit mask into the model's shift set: bit 0 is Shift, bit 1 Ctrl, bit 2 Alt. A
// mask of 5 (1 + 4) gives ssShift and ssAlt; higher bits are dropped, and 0 gives the empty set.
TShiftState ShiftOf(uint32_t Keys) {
  TShiftState s;
  if (Keys & 1) s.Include(ssShift);
  if (Keys & 2) s.Include(ssCtrl);
  if (Keys & 4) s.Include(ssAlt);
  return s;
}

}  // namespace

// Hint carries data both ways: the cursor and hint positions go in through a request of the tree's
// own type, and the answer is copied back field by field. When the tree has no hint the function
// returns before the copying, so the request's results never reach Hint's result fields.
bool TreeGetHint(TBaseVirtualTree& Tree, TTreeHint& Hint) {
  TBaseVirtualTree::THintRequest r;
  r.CursorPos = Hint.CursorPos;
  r.HintPos = Hint.HintPos;
  if (!Tree.GetHint(r, Hint.MouseCaptured, Hint.Active)) return false;
  Hint.CursorRect = r.CursorRect;
  Hint.HintPos = r.HintPos;
  Hint.HintMaxWidth = r.HintMaxWidth;
  Hint.Text = r.HintText;
  Hint.Node = r.Node;
  Hint.Column = r.Column;
  Hint.MultiLine = r.LineBreakStyle == hlbForceMultiLine;
  Hint.OwnerDraw = r.Kind == vhkOwnerDraw;
  Hint.HintRect = r.HintRect;
  // The mode alone is not enough: a hint without a node, or one for the header, is not a tooltip
  // even in hmTooltip mode.
  Hint.Tooltip = Tree.HintMode() == hmTooltip && r.Node && !r.Header;
  return true;
}

void TreeMouseLeft(TBaseVirtualTree& Tree) { Tree.ClearLastHintRect(); }

bool TreeDragOver(TBaseVirtualTree& Tree, void* Source, uint32_t Keys, int32_t State, TPoint P) {
  // 0 maps to enter and 1 to leave; every other value, not just 2, counts as a move.
  const TDragState state = State == 0 ? dsDragEnter : State == 1 ? dsDragLeave : dsDragMove;
  return Tree.DragOver(Source, ShiftOf(Keys), state, P);
}

void TreeDragDrop(TBaseVirtualTree& Tree, void* Source, uint32_t Keys, TPoint P) {
  Tree.DragDrop(Source, ShiftOf(Keys), P);
}

void TreeStartDrag(TBaseVirtualTree& Tree, void*& DragObject) { Tree.DoStartDrag(DragObject); }

void TreeEndDrag(TBaseVirtualTree& Tree, void* Target, TPoint P) { Tree.DoEndDrag(Target, P); }

void TreeCreateWindowBegin(TBaseVirtualTree& Tree) { Tree.CreateWindowBegin(); }

void TreeCreateWindowEnd(TBaseVirtualTree& Tree) { Tree.CreateWindowEnd(); }

void TreeScaleForPixelsPerInch(TBaseVirtualTree& Tree, int32_t FromPpi, int32_t ToPpi) {
  Tree.ScaleForPixelsPerInch(FromPpi, ToPpi);
}

int32_t TreePixelsPerInch(const TBaseVirtualTree& Tree) { return Tree.FontPixelsPerInch(); }

TTreeHeaderFont TreeHeaderFont(const TBaseVirtualTree& Tree) {
  const TVTHeader& header = Tree.Header();
  const TVTFont& font = header.Font();
  // Filled by position, so the order here must follow the field order of TTreeHeaderFont.
  return {header.ParentFont(), font.Name, font.Height, font.Bold, font.Italic, font.Underline, font.Color};
}

void TreeSetFont(TBaseVirtualTree& Tree, const std::string& Name, int32_t Height, bool Bold, bool Italic,
                 bool Underline, uint32_t Color) {
  // The description is built whole first, so it can be compared with the tree's font and handed
  // over in one call.
  TVTFont font;
  font.Name = Name;
  font.Height = Height;
  font.Bold = Bold;
  font.Italic = Italic;
  font.Underline = Underline;
  font.Color = Color;
  if (font == Tree.Font())
    Tree.CMFontChanged();  // the same description may measure differently (a new resolution)
  else
    Tree.SetFont(font);
}

void TreeSetCheckImageKind(TBaseVirtualTree& Tree, uint8_t Kind) {
  // The range check comes before the cast: a number above ckSystemDefault is ignored and the tree
  // keeps the kind it had.
  if (Kind <= ckSystemDefault) Tree.SetCheckImageKind(static_cast<TCheckImageKind>(Kind));
}

uint8_t TreeCheckImageKind(const TBaseVirtualTree& Tree) { return Tree.CheckImageKind(); }

void TreeSetColor(TBaseVirtualTree& Tree, uint32_t Color) { Tree.SetColor(Color); }

TTreeLook TreeLook(const TBaseVirtualTree& Tree) {
  const TVTFont& f = Tree.Font();
  // Also filled by position: the six font values, the tree's colour, then the normal, state and
  // header image lists.
  return TTreeLook{f.Name, f.Height, f.Bold, f.Italic, f.Underline, f.Color, Tree.Color(), Tree.WindowImages,
                   Tree.WindowStateImages, Tree.Header().Images()};
}

void TreeSetHeaderImages(TBaseVirtualTree& Tree, void* Images) {
  // The cast from void* checks nothing, so the caller must pass a pointer that started as a
  // TImageList*.
  Tree.Header().SetImages(static_cast<TImageList*>(Images));
}

void TreeSetImageLists(TBaseVirtualTree& Tree, void* Images, void* StateImages) {
  Tree.WindowImages = Images;
  Tree.WindowStateImages = StateImages;
}

void TreeSetRightToLeft(TBaseVirtualTree& Tree, bool RightToLeft) {
  Tree.SetBiDiMode(RightToLeft ? bdRightToLeft : bdLeftToRight);
}

bool TreeRightToLeft(const TBaseVirtualTree& Tree) { return Tree.BiDiMode() == bdRightToLeft; }

bool TreePopupMenuShown(const TBaseVirtualTree& Tree) { return Tree.TreeStates().Contains(tsPopupMenuShown); }

bool TreeKeyboardPopupMenu(TBaseVirtualTree& Tree) { return Tree.PopupMenuAtFocusedNode(); }

// Enters no state and leaves only tsPopupMenuShown, which is the flag TreePopupMenuShown reads.
void TreeForgetPopupMenu(TBaseVirtualTree& Tree) { Tree.DoStateChange({}, {tsPopupMenuShown}); }

bool TreeDrags(const TBaseVirtualTree& Tree) { return Tree.DragKind() == dkDrag; }

// Runs Press with the drag mode switched to dmAutomatic for just that call. The restoring guard is
// set up before Press, so it also runs when Press throws.
void TreePressWithAutomaticDrag(TBaseVirtualTree& Tree, const std::function<void()>& Press) {
  const TDragMode old = Tree.DragMode();
  Tree.SetDragMode(dmAutomatic);
  // What the press set stays (a handler may have chosen a mode of its own).
  TFinally restore([&] {
    // If the mode was dmManual and Press leaves dmAutomatic in place, dmManual comes back; if
    // Press ends in another mode, that one is kept.
    if (Tree.DragMode() == dmAutomatic) Tree.SetDragMode(old);
  });
  Press();
}

}  // namespace lorimand
