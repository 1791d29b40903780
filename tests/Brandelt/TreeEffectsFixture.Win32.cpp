/*
 * Gives the window tests plain functions for driving a tree, so that they need not use its class
 * themselves. Some functions write a setting or read back a hit test or rectangle, and others
 * install event handlers that report through pointers shared with the test. Three factories build
 * subclasses that override painting or animation. Each makes a temporary demo tree, copies its
 * handlers and settings onto the subclass and returns a raw pointer that the caller must take
 * over.
 */
#include "TreeEffectsFixture.h"

#include <memory>

#include "Brandelt/Brandelt.Canvas.h"
#include "Brandelt/Brandelt.Core.h"
#include "TreeWindowFixture.h"

namespace lorimand::test {

void SetImagesWidths(TBaseVirtualTree* Tree, int32_t Normal, int32_t State) {
  Tree->SetImagesWidth(Normal);
  Tree->SetStateImagesWidth(State);
}

void SetHeaderImagesWidth(TBaseVirtualTree* Tree, int32_t Width) { Tree->Header().SetImagesWidth(Width); }

std::string HitPart(TBaseVirtualTree* Tree, int32_t X, int32_t Y) {
  const THitInfo hit = Tree->GetHitTestInfoAt(X, Y, true);
  if (!hit.HitNode) return "none";
  // The first match wins, so the order matters when the hit set holds several positions: one with
  // both a state icon and the indent gives "state icon".
  if (hit.HitPositions.Contains(hiOnStateIcon)) return "state icon";
  if (hit.HitPositions.Contains(hiOnNormalIcon)) return "normal icon";
  if (hit.HitPositions.Contains(hiOnItemLabel)) return "label";
  if (hit.HitPositions.Contains(hiOnItemIndent)) return "indent";
  return "other";
}

RECT TextRect(TBaseVirtualTree* Tree, uint32_t Number) {
  const TRect r = Tree->GetDisplayRect(Row(Tree, Number), 0, true);
  return RECT{r.Left, r.Top, r.Right, r.Bottom};
}

TDragCounts* CountTreeDrags(TBaseVirtualTree* Tree) {
  // The two handlers share ownership of the counts. The returned pointer stays valid only while at
  // least one of them is installed, so don't read it after the tree is gone. Installing another
  // OnStartDrag later, as SupplyDragObject does, ends the counting of starts.
  auto counts = std::make_shared<TDragCounts>();
  // Whatever the events carry: only how often they come counts.
  Tree->OnStartDrag = [counts](auto&&...) { ++counts->Starts; };
  Tree->OnEndDrag = [counts](auto&&...) { ++counts->Ends; };
  return counts.get();
}

void SupplyDragObject(TBaseVirtualTree* Tree, void* Object, bool* InUserState) {
  // Object and InUserState are captured as bare pointers and must outlive the handlers.
  // InUserState keeps the value of the last drag-over and stays untouched if none arrives.
  Tree->OnStartDrag = [Object](TBaseVirtualTree*, void*& object) { object = Object; };
  Tree->OnDragOver = [InUserState](TBaseVirtualTree* sender, void*, TShiftState, TDragState, TPoint, TDropMode,
                                   bool& accept) {
    *InUserState = sender->TreeStates().Contains(tsUserDragObject);
    accept = true;
  };
}

void SearchAndRecordKeys(TBaseVirtualTree* Tree, std::string* Seen, bool* Swallow) {
  Tree->SetIncrementalSearch(isAll);
  // Swallow is read again at each key, so a test can flip it between keystrokes. The key is
  // recorded before it is emptied, so Seen holds swallowed keys too.
  Tree->OnUTF8KeyPress = [Seen, Swallow](TBaseVirtualTree*, std::string& key) {
    *Seen += key;
    if (*Swallow) key.clear();
  };
}

namespace {
class TCellPaintingTree : public TBrandeltStringTree {
 public:
  explicit TCellPaintingTree(COLORREF Color) : FColor(Color) {}
  // The base is not called, which is why no text appears in the cells.
  void DoPaintNode(TVTCellPaintContext& PaintInfo) override {
    HBRUSH brush = CreateSolidBrush(FColor);
    const TRect& c = PaintInfo.ContentRect;
    const RECT r{c.Left, c.Top, c.Right, c.Bottom};
    FillRect(CanvasHandle(PaintInfo.Canvas), &r, brush);
    DeleteObject(brush);
  }

 private:
  COLORREF FColor;
};
}  // namespace

TBaseVirtualTree* NewCellPaintingTree(uint32_t Rows, COLORREF Color) {
  // The demo tree is only a source to copy from and is destroyed when this function returns.
  std::unique_ptr<TBaseVirtualTree> demo(NewDemoTree(Rows));
  auto* tree = new TCellPaintingTree(Color);
  tree->OnInitNode = demo->OnInitNode;
  // The cast is unchecked: it relies on NewDemoTree returning a TBrandeltStringTree.
  tree->OnGetText = static_cast<TBrandeltStringTree*>(demo.get())->OnGetText;
  tree->Assign(*demo);
  return tree;
}

namespace {
// FillRect leaves out the right and bottom edges, so a rectangle from x to x + 16 colours exactly
// 16 columns. The tests' pixel counts depend on this.
void Fill(TCanvas* Canvas, const RECT& R, COLORREF Color) {
  HBRUSH brush = CreateSolidBrush(Color);
  FillRect(CanvasHandle(Canvas), &R, brush);
  DeleteObject(brush);
}

class TPrimitivePaintingTree : public TBrandeltStringTree {
 public:
  explicit TPrimitivePaintingTree(const TPrimitiveColors& Colors) : FColors(Colors) {}
  void PaintNodeButton(TCanvas* Canvas, PVirtualNode, TColumnIndex, const TRect& R, int32_t ButtonX, int32_t ButtonY,
                       TBiDiMode) override {
    // ButtonX and ButtonY are offsets within R: with R.Left 20 and ButtonX 4, the square starts at
    // x = 24.
    const int32_t x = R.Left + ButtonX, y = R.Top + ButtonY;
    Fill(Canvas, RECT{x, y, x + ButtonSize(), y + ButtonSize()}, FColors.Button);
  }
  void PaintCheckImage(TCanvas* Canvas, const TVTCellImage& Image, bool) override {
    const int32_t side = ImageSize(iiCheck).cx;
    Fill(Canvas, RECT{Image.XPos, Image.YPos, Image.XPos + side, Image.YPos + side}, FColors.Check);
  }
  void PaintImage(TVTCellPaintContext& Info, TVTCellImageSlot Slot, bool) override {
    const TVTCellImage& image = Info.Images[Slot];
    // The side is fixed at 16 and does not follow the tree's image width settings.
    Fill(Info.Canvas, RECT{image.XPos, image.YPos, image.XPos + 16, image.YPos + 16}, FColors.Image);
  }
  void PaintTreeLines(const TVTCellPaintContext& Info, int32_t, int32_t IndentSize,
                      const std::vector<TVTLineType>&) override {
    // The line types are ignored, so each level gets a bar whatever it would normally show. With
    // CellRect.Left 0, an indent of 18 and two levels, the bars cover x 0-1 and 18-19.
    for (int32_t level = 0; level < IndentSize; ++level) {
      const int32_t x = Info.CellRect.Left + level * static_cast<int32_t>(Indent());
      Fill(Info.Canvas, RECT{x, Info.CellRect.Top, x + 2, Info.CellRect.Bottom}, FColors.Lines);
    }
  }
  void GetImageIndex(TVTCellPaintContext& Info, TVTImageKind Kind, TVTCellImageSlot Slot,
                     TImageList* DefaultImages) override {
    // The base must run first, or its own choice could overwrite the state image set below for row
    // 3. PaintImage then draws that image as a square like the others.
    TBrandeltStringTree::GetImageIndex(Info, Kind, Slot, DefaultImages);
    if (Kind == ikState && Info.Column <= 0 && NumberOf(this, Info.Node) == 3) {
      Info.Images[Slot].Index = 0;
      Info.Images[Slot].Images = DefaultImages;
    }
  }
  void PaintSelectionRectangle(TCanvas* Target, int32_t, const TRect& S, const TRect& T) override {
    // The band is clipped to T, and nothing is filled when the two do not overlap.
    const TRect inside = IntersectRect(OrderRect(S), T);
    if (!inside.IsEmpty()) Fill(Target, RECT{inside.Left, inside.Top, inside.Right, inside.Bottom}, FColors.Band);
  }
  void PaintItemBackground(TVTCellPaintContext& Info, bool Offset, const TRect& R) override {
    if (NumberOf(this, Info.Node) == 5) Fill(Info.Canvas, RECT{R.Left, R.Top, R.Right, R.Bottom}, FColors.Row);
    else TBrandeltStringTree::PaintItemBackground(Info, Offset, R);
  }
  void PaintCellBackground(TVTCellPaintContext& Info, int32_t WindowOrgX, int32_t MaxWidth) override {
    const TRect& c = Info.CellRect;
    if (NumberOf(this, Info.Node) == 6 && Info.Column == 1) Fill(Info.Canvas, RECT{c.Left, c.Top, c.Right, c.Bottom}, FColors.Cell);
    else TBrandeltStringTree::PaintCellBackground(Info, WindowOrgX, MaxWidth);
  }
  void DrawHorizontalLine(const TVTCellPaintContext& Info, int32_t Left, int32_t Right, int32_t Position) override {
    // Only the colour is set here; the base then draws the line with the DC's brush.
    SetDCBrushColor(CanvasHandle(Info.Canvas), FColors.Grid);
    TBrandeltStringTree::DrawHorizontalLine(Info, Left, Right, Position);
  }

 private:
  TPrimitiveColors FColors;
};
}  // namespace

// Colors is copied into the tree, so the caller may pass a temporary.
TBaseVirtualTree* NewPrimitivePaintingTree(uint32_t Rows, const TPrimitiveColors& Colors) {
  std::unique_ptr<TBaseVirtualTree> demo(NewDemoTree(Rows));
  auto* tree = new TPrimitivePaintingTree(Colors);
  tree->OnInitNode = demo->OnInitNode;
  tree->OnGetText = static_cast<TBrandeltStringTree*>(demo.get())->OnGetText;
  tree->Assign(*demo);
  return tree;
}

int32_t ButtonSize(TBaseVirtualTree* Tree) { return Tree->ButtonSize(); }

namespace {
class TAnimationWatchingTree : public TBrandeltStringTree {
 public:
  explicit TAnimationWatchingTree(std::function<void(uint32_t, uint32_t)> AfterStep) : FAfterStep(std::move(AfterStep)) {}
  bool Animate(uint32_t Steps, uint32_t Duration, const std::function<bool(uint32_t, uint32_t, void*)>& Callback,
               void* Data) override {
    // The lambda holds Callback by reference, so it relies on the base making its calls before
    // Animate returns.
    return TBrandeltStringTree::Animate(
        Steps, Duration,
        [&](uint32_t Step, uint32_t StepSize, void* D) {
          // The real step runs before AfterStep, so the observer sees the pixels already moved.
          // The step's own result is returned, so the observer cannot stop the animation.
          const bool go = Callback(Step, StepSize, D);
          // Steps of size 0 are not reported: sizes 4, 0 and 5 give two calls that add up to 9.
          if (StepSize > 0 && FAfterStep) FAfterStep(Step, StepSize);
          return go;
        },
        Data);
  }

 private:
  std::function<void(uint32_t, uint32_t)> FAfterStep;
};
}  // namespace

TBaseVirtualTree* NewAnimationWatchingTree(uint32_t Rows, std::function<void(uint32_t, uint32_t)> AfterStep) {
  std::unique_ptr<TBaseVirtualTree> demo(NewDemoTree(Rows));
  auto* tree = new TAnimationWatchingTree(std::move(AfterStep));
  tree->OnInitNode = demo->OnInitNode;
  tree->OnGetText = static_cast<TBrandeltStringTree*>(demo.get())->OnGetText;
  tree->Assign(*demo);
  return tree;
}

void SetAnimationDuration(TBaseVirtualTree* Tree, uint32_t Milliseconds) { Tree->SetAnimationDuration(Milliseconds); }

void SetTreeFont(TBaseVirtualTree* Tree, const std::string& Name, int32_t Height, bool Bold, uint32_t Color) {
  // This starts from a fresh TVTFont, so a field not set below takes its default and not the
  // tree's present value.
  TVTFont font;
  font.Name = Name;
  font.Height = Height;
  font.Bold = Bold;
  font.Color = Color;
  Tree->SetFont(font);
}

void SetTreeColor(TBaseVirtualTree* Tree, uint32_t Color) { Tree->SetColor(Color); }

void AssignTree(TBaseVirtualTree* Target, TBaseVirtualTree* Source) { Target->Assign(*Source); }

void SetBorderColor(TBaseVirtualTree* Tree, COLORREF Color) { Tree->Colors().Set(TVTColors::BorderColor, Color); }

void SetScrollBars(TBaseVirtualTree* Tree, int32_t Bars) {
  // The cast has no range check, so callers must keep to the values listed in the header.
  Tree->ScrollBarOptions().SetScrollBars(static_cast<TScrollStyle>(Bars));
}

}  // namespace lorimand::test
