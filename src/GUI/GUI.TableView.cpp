// The hosts table over the program's string tree (model side; the window's
// painter draws the colours and the grade badges through the hooks set here).

#include "GUI/GUI.TableView.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "Brandelt/Brandelt.Canvas.h"
#include "Brandelt/Brandelt.Painter.h"
#include "Core/Common.Lang.h"
#include "Crypto/ScFunctions.h"
#include "Forms/Forms.Bitmap.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/GUI.CommonTree.h"

namespace lorimand {

namespace {

// Titles are the untranslated texts. They serve as keys for Translate, so the table keeps them
// even after the headers show another language.
struct TColumnSpec {
  const char* Title;
  int32_t Width, MinWidth;
  TAlignment Alignment;
};
// The position in this table is the column number used throughout: the text, compare and paint
// handlers all switch on 0 to 4 in this order. A column added or moved here has to be changed
// there too.
constexpr TColumnSpec Columns[5] = {{"Name", 170, 80, taLeftJustify},
                                    {"Host", 160, 80, taLeftJustify},
                                    {"Grade", 60, 40, taCenter},
                                    {"Expires", 150, 80, taLeftJustify},
                                    {"Status", 100, 60, taLeftJustify}};

COLORREF ToColorRef(TColor color) { return static_cast<COLORREF>(color & 0xFFFFFF); }

// Halves go to the even neighbour in the default rounding mode: 18 * 1.25 = 22.5 gives 22.
int32_t Round(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

// The delete stands here, where the tree's full definition is included, because its destructor has
// to be known.
void TCommonStringTreeDeleter::operator()(TCommonStringTree* tree) const { delete tree; }
TCommonStringTreePtr NewCommonStringTree() { return TCommonStringTreePtr(new TCommonStringTree()); }
TBaseVirtualTree* BaseTree(TCommonStringTree* tree) { return tree; }
TCommonTreeShell* TreeShell(TCommonStringTree* tree) { return tree ? &tree->Shell : nullptr; }

// The results are positions in the image list, so the order of the images must match. Expired,
// chain error and mismatch share image 2, and any status not named here gets image 5.
int32_t StatusImageIndex(TCertStatus status) {
  switch (status) {
    case csOK: return 0;
    case csExpiring: return 1;
    case csExpired:
    case csChainError:
    case csMismatch: return 2;
    case csUnreachable: return 3;
    case csTLSError: return 4;
    case csChecking: return 6;
    default: return 5;
  }
}

// The limits are inclusive and are tested from the most urgent up: 7 days gives the first colour,
// 8 the second, 30 the third. Expired certificates have negative days and fall under the first. A
// COLORREF made by RGB is never negative, so -1 can stand for "no colour of its own".
int32_t ExpiryTextColor(int32_t daysLeft) {
  if (daysLeft <= 7) return static_cast<int32_t>(RGB(0xE7, 0x53, 0x29));
  if (daysLeft <= 14) return static_cast<int32_t>(RGB(0xF9, 0x73, 0x16));
  if (daysLeft <= 30) return static_cast<int32_t>(RGB(0xFF, 0xC6, 0x1A));
  return -1;
}

// The badge bitmap is kept between cell paints so that it need not be made anew for each one. The
// painter is only pointed to and is not freed here.
struct TTableViewHelper::TImpl {
  std::unique_ptr<TBGRABitmap> BadgeBitmap = std::make_unique<TBGRABitmap>(0, 0);
  TTreePainter* Painter = nullptr;
};

TTableViewHelper::TTableViewHelper(TCommonStringTree* tree, TImageList* images)
    : FTree(tree), FImages(images), FImpl(std::make_unique<TImpl>()) {
  FTree->SetCommonOptions(ctoDragReorder | ctoHeaderSort | ctoCopyMenu | ctoMultiSelect | ctoHeader);
  FTree->SetEmptyListMessage(Translate("No hosts configured. Click Add Host to add one."));
  // The tree's own sorting on a header click is switched off because HeaderClick runs a cycle of
  // three states, including a return to unsorted.
  FTree->Header().SetOptions(FTree->Header().Options() - TVTHeaderOptions{hoHeaderClickAutoSort});
  // -1 stands for unsorted, the hosts' own order.
  FSortColumn = -1;
  FSortDescending = false;
  TStringTreeOptions& o = FTree->TreeOptions();
  o.SetPaintOptions(o.PaintOptions() - TVTPaintOptions{toShowTreeLines, toShowButtons} +
                    TVTPaintOptions{toShowDropmark});
  InstallHandlers();
  TVirtualTreeColumns& columns = FTree->Header().Columns();
  columns.Clear();
  for (const TColumnSpec& spec : Columns) {
    TVirtualTreeColumn* c = columns.Add();
    c->SetText(spec.Title);
    c->SetMinWidth(spec.MinWidth);
    c->SetWidth(spec.Width);
    c->SetAlignment(spec.Alignment);
  }
  FTree->Header().SetMainColumn(0);
  FTree->Header().SetAutoSizeIndex(0);
}

// The rows are walked with the NoInit calls, which do not initialise rows on the way. Otherwise
// OnInitNode could hand a snapshot to a row while the snapshots are being taken away.
TTableViewHelper::~TTableViewHelper() {
  if (FImpl->Painter) {
    FTree->OnPaintText = nullptr;
    FTree->OnAfterCellPaint = nullptr;
  }
  // The rows point into the list: they forget it before it goes.
  for (PVirtualNode node = FTree->GetFirstNoInit(); node; node = FTree->GetNextNoInit(node))
    FTree->SetNodeSnapshot(node, nullptr);
}

// The handlers take everything they show from the snapshot a row points to. The rows hold plain
// pointers while FSnapshots holds the ownership, which is why Update and the destructor take care
// over the order in which rows and list change.
void TTableViewHelper::InstallHandlers() {
  TCommonStringTree* tree = FTree;
  // A row finds its snapshot by its position, which is right only while the rows are in list
  // order. Update therefore fills FSnapshots before it creates rows. Sorting later does no harm,
  // as a row keeps its pointer.
  tree->OnInitNode = [this](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
    if (node->Index < FSnapshots.size()) FTree->SetNodeSnapshot(node, FSnapshots[node->Index].get());
  };
  tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                           std::string& text) {
    text.clear();
    const THostSnapshot* s = FTree->GetNodeSnapshot(node);
    if (!s) return;
    // Column 2 has no text on purpose: its grade is drawn as a badge in OnAfterCellPaint.
    switch (column) {
      case 0: text = s->GetDisplayName(); break;
      case 1: text = s->GetHostAndPort(); break;
      case 3: text = s->GetExpiryText(); break;
      case 4: text = CertStatusToText(s->Status); break;
      default: break;
    }
  };
  tree->OnGetImageIndex = [this](TBaseVirtualTree*, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                                 bool&, int32_t& index) {
    index = -1;
    const THostSnapshot* s = FTree->GetNodeSnapshot(node);
    // Only the name column has an image, the same one whether the row is selected or not; other
    // kinds of image get -1, which means none.
    if (s && column == 0 && (kind == ikNormal || kind == ikSelected)) index = StatusImageIndex(s->Status);
  };
  tree->OnCompareNodes = [this](TBaseVirtualTree*, PVirtualNode n1, PVirtualNode n2, TColumnIndex column,
                                int32_t& result) {
    const THostSnapshot* a = FTree->GetNodeSnapshot(n1);
    const THostSnapshot* b = FTree->GetNodeSnapshot(n2);
    if (!a || !b) {
      result = 0;
      return;
    }
    // Columns sort by the underlying value and not always by the text shown: expiry by its time,
    // status by its enum order, the host column by address without the port. Grades compare by
    // character code, so A (65) comes before B (66). Any other column number, such as that of the
    // unsorted state, falls back to SortOrder.
    switch (column) {
      case 0: result = CompareTextAscii(a->GetDisplayName(), b->GetDisplayName()); break;
      case 1: result = CompareTextAscii(a->Address, b->Address); break;
      case 2: result = static_cast<unsigned char>(a->Grade) - static_cast<unsigned char>(b->Grade); break;
      // Compared instead of subtracted, because a difference of two times may not fit the 32-bit
      // result.
      case 3: result = a->NotAfter == b->NotAfter ? 0 : a->NotAfter < b->NotAfter ? -1 : 1; break;
      case 4: result = static_cast<int32_t>(a->Status) - static_cast<int32_t>(b->Status); break;
      default: result = a->SortOrder - b->SortOrder; break;
    }
  };
  tree->OnHeaderClick = [this](TVTHeader*, const TVTHeaderHitInfo& hit) {
    // The second press of a double click is ignored, as it would otherwise move the sort cycle on
    // by two steps. A negative column is a click outside the columns.
    if (hit.Button != mbLeft || hit.Shift.Contains(ssDouble) || hit.Column < 0) return;
    HeaderClick(hit.Column);
  };
  tree->OnDragOver = [this](TBaseVirtualTree*, void* source, TShiftState, TDragState, TPoint, TDropMode mode,
                            bool& accept) {
    // Only rows dragged from this same tree are accepted, and only while the pointer is over a
    // place where they can go.
    accept = source == static_cast<TBaseVirtualTree*>(FTree) && mode != dmNowhere;
  };
  tree->OnDragDrop = [this](TBaseVirtualTree*, void* source, TShiftState, TPoint, TDropMode mode) {
    if (source != static_cast<TBaseVirtualTree*>(FTree) || !FTree->DropTargetNode()) return;
    const THostSnapshot* target = FTree->GetNodeSnapshot(FTree->DropTargetNode());
    if (!target) return;
    // Any drop mode other than above, a drop right on the row included, puts the rows after the
    // target.
    DropSelectionOn(target->ID, mode == dmAbove);
  };
  tree->OnChange = [this](TBaseVirtualTree*, PVirtualNode) {
    if (OnSelectionChange) OnSelectionChange();
  };
  tree->OnNodeDblClick = [this](TBaseVirtualTree*, const THitInfo& hit) {
    if (hit.HitNode && OnRowDblClick) OnRowDblClick();
  };
}

std::string TTableViewHelper::ColumnTitle(int32_t column) const {
  TVirtualTreeColumn* c = FTree->Header().Columns().GetItem(column);
  return c ? c->Text() : std::string();
}

// Each title is translated from the Columns table and not from the header's present text, so the
// language can be switched any number of times. The cell texts need no work here: OnGetText
// supplies them again on the repaint.
void TTableViewHelper::TranslateTexts() {
  TVirtualTreeColumns& columns = FTree->Header().Columns();
  for (int32_t c = 0; c < columns.Count() && c < 5; ++c) columns[c]->SetText(Translate(Columns[c].Title));
  FTree->SetEmptyListMessage(Translate("No hosts configured. Click Add Host to add one."));
  FTree->Repaint();
}

void TTableViewHelper::AttachPainter(TTreePainter* painter) {
  FImpl->Painter = painter;
  if (!painter) return;
  // Text colours: grey for a disabled host, the expiry's urgency, the status colour;
  // selected rows keep the selection's text colour.
  // Each colour is made readable on the table's background (the colour schemes' rule).
  FTree->OnPaintText = [this](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode node, TColumnIndex column, TVSTTextType) {
    HDC dc = CanvasHandle(canvas);
    const THostSnapshot* s = FTree->GetNodeSnapshot(node);
    if (!s || FTree->Selected(node)) return;
    // White is assumed when there is no painter or it has no environment to ask.
    const COLORREF background =
        FImpl->Painter && FImpl->Painter->EnvironmentSource ? FImpl->Painter->EnvironmentSource().BackgroundColor
                                                           : RGB(255, 255, 255);
    auto paintIn = [&](COLORREF color) { SetTextColor(dc, ReadableTextColorRef(color, background)); };
    // The return makes the grey of a disabled host win over the expiry and status colours.
    if (!s->Enabled) {
      paintIn(RGB(0x80, 0x80, 0x80));
      return;
    }
    // A NotAfter of 0 is no date, so no urgency is worked out from it.
    if (column == 3 && s->NotAfter != 0) {
      const int32_t color = ExpiryTextColor(s->DaysLeft());
      if (color >= 0) paintIn(static_cast<COLORREF>(color));
    } else if (column == 4) {
      paintIn(ToColorRef(CertStatusToColor(s->Status)));
    }
  };
  // The grade badge: a rounded rectangle in the grade's colour with the white letter.
  FTree->OnAfterCellPaint = [this](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode node, TColumnIndex column, const TRect& r) {
    HDC dc = CanvasHandle(canvas);
    const RECT cell{r.Left, r.Top, r.Right, r.Bottom};
    if (column != 2) return;
    const THostSnapshot* s = FTree->GetNodeSnapshot(node);
    if (!s || s->Grade == NoGrade) return;
    const double scale = FTree->Scale();
    const int32_t cellW = cell.right - cell.left, cellH = cell.bottom - cell.top;
    // The cell rectangle is already in device pixels: the bitmap takes its size.
    const int32_t bw = std::max(1, cellW), bh = std::max(1, cellH);
    auto& bitmap = FImpl->BadgeBitmap;
    // Replaced only when the cell size changes; otherwise the old bitmap is cleared and used
    // again.
    if (bitmap->Width() != bw || bitmap->Height() != bh) bitmap = std::make_unique<TBGRABitmap>(bw, bh);
    bitmap->Clear();
    const int32_t w = Round(28 * scale), h = Round(18 * scale);
    // Centres the badge in the cell on whole pixels: a cell 60 wide with a badge of 28 gives x =
    // 16.
    const float x = static_cast<float>((bw - w) / 2), y = static_cast<float>((bh - h) / 2);
    const TRectF badge{x, y, x + static_cast<float>(w), y + static_cast<float>(h)};
    const float radius = static_cast<float>(4 * scale);
    bitmap->FillRoundRect(badge, radius, radius, ColorFromColorRef(GradeToColor(s->Grade)));
    TBitmapFont font;
    font.Height = static_cast<float>(Round(13 * scale));
    font.Bold = true;
    TTextStyle style;
    style.HAlign = TTextHAlign::Center;
    style.VAlign = TTextVAlign::Center;
    const COLORREF fill = ToColorRef(GradeToColor(s->Grade));
    // A COLORREF keeps red in its lowest byte, while BadgeTextColor is given 0xRRGGBB, so the
    // bytes are reordered: 0x2953E7 becomes 0xE75329.
    const uint32_t fillRgb = static_cast<uint32_t>(GetRValue(fill)) << 16 | GetGValue(fill) << 8 | GetBValue(fill);
    bitmap->TextRect(badge, std::string(1, s->Grade), font, ColorFromRGB(BadgeTextColor(fillRgb)), style);
    bitmap->DrawTo(dc, cell.left, cell.top);
  };
}

// The direction is read from the header, not from FSortDescending, so HeaderClick has to set the
// header before it calls this.
void TTableViewHelper::SortRows() {
  FTree->SortTree(FSortColumn, FTree->Header().SortDirection(), true);
}

// Takes the list over: each snapshot moves into a shared pointer, and the other overload does the
// work.
void TTableViewHelper::Update(THostSnapshotList snapshots) {
  TSharedSnapshotList shared;
  shared.reserve(snapshots.size());
  for (auto& s : snapshots) shared.emplace_back(std::move(s));
  Update(shared);
}

// Takes one of two ways. When the hosts are the same, the existing rows are pointed at the new
// snapshots; otherwise all rows are made again and the selection is restored by host ID. The
// filter is applied again after both.
void TTableViewHelper::Update(const TSharedSnapshotList& snapshots) {
  // While rows are being dragged the rows stay as they are (the drag holds
  // them); the next refresh brings the news.
  if (FTree->TreeStates().ContainsAny({tsDragging, tsDragPending})) return;
  const size_t oldCount = FSnapshots.size();
  const size_t newCount = snapshots.size();
  // Copies the shared pointers, not the snapshots, so the caller's list stays intact and can be
  // shared with other views.
  std::vector<std::shared_ptr<const THostSnapshot>> fresh = snapshots;
  std::unordered_map<int32_t, const THostSnapshot*> byId;
  byId.reserve(newCount);
  for (const auto& s : fresh) byId.emplace(s->ID, s.get());

  // Equal counts together with every row's ID being found in the new list mean the same hosts,
  // provided that no ID occurs twice. The first update always rebuilds.
  bool sameSet = FHaveList && newCount == oldCount && FTree->RootNodeCount() == oldCount;
  if (sameSet) {
    for (PVirtualNode node : FTree->Nodes()) {
      const THostSnapshot* s = FTree->GetNodeSnapshot(node);
      if (!s || !byId.count(s->ID)) {
        sameSet = false;
        break;
      }
    }
  }
  if (sameSet) {
    // Same hosts: the rows stay (with their selection, focus and scroll position)
    // and point to the new snapshots.
    for (PVirtualNode node : FTree->Nodes()) FTree->SetNodeSnapshot(node, byId[FTree->GetNodeSnapshot(node)->ID]);
    // The old snapshots may be freed here, so this comes after the loop above, which still reads
    // each row's ID from its old snapshot.
    FSnapshots = std::move(fresh);
    FHaveList = true;
    // The set of hosts is the same but their values may have changed, and with them the order.
    SortRows();
    FTree->Repaint();
  } else {
    // Rebuilt: the selection follows the hosts that are still there (hidden
    // rows' selection included).
    std::set<int32_t> selected;
    // The IDs are noted before Clear, because the rows and their pointers do not survive it.
    for (PVirtualNode node : FTree->SelectedNodes())
      if (const THostSnapshot* s = FTree->GetNodeSnapshot(node)) selected.insert(s->ID);
    FTree->BeginUpdate();
    try {
      // The order of these steps matters: the rows go before the snapshots they point to, and the
      // new list is in place before SetRootNodeCount creates rows that look up their snapshot in
      // it.
      FTree->Clear();
      FSnapshots = std::move(fresh);
      FHaveList = true;
      FTree->SetRootNodeCount(static_cast<uint32_t>(FSnapshots.size()));
      if (!selected.empty())
        for (PVirtualNode node : FTree->Nodes())
          if (const THostSnapshot* s = FTree->GetNodeSnapshot(node); s && selected.count(s->ID))
            FTree->SetSelected(node, true);
      // A sorted table stays sorted when hosts come or go.
      if (FSortColumn >= 0) SortRows();
    } catch (...) {
      // Ends the update before passing the exception on; an unmatched BeginUpdate would leave the
      // tree's display blocked.
      FTree->EndUpdate();
      throw;
    }
    FTree->EndUpdate();
  }
  // New rows start out visible, and changed values such as the status can make a kept row match or
  // stop matching.
  if (!FFilterText.empty()) Refilter();
}

// The text is lowered once here and the row texts in Refilter, which makes the match
// case-insensitive for ASCII letters only. An empty text shows all rows again.
void TTableViewHelper::ApplyFilter(const std::string& text) {
  FFilterText = AsciiLowerCase(text);
  Refilter();
}

void TTableViewHelper::Refilter() {
  FTree->BeginUpdate();
  try {
    for (PVirtualNode node : FTree->Nodes()) {
      bool visible = true;
      if (!FFilterText.empty()) {
        const THostSnapshot* s = FTree->GetNodeSnapshot(node);
        // The text may occur anywhere in the display name, address, certificate subject or status
        // text. The status is matched in the form the user sees. A row without a snapshot is
        // hidden while a filter is set.
        visible = s && (AsciiLowerCase(s->GetDisplayName()).find(FFilterText) != std::string::npos ||
                        AsciiLowerCase(s->Address).find(FFilterText) != std::string::npos ||
                        AsciiLowerCase(s->SubjectCN).find(FFilterText) != std::string::npos ||
                        AsciiLowerCase(CertStatusToText(s->Status)).find(FFilterText) != std::string::npos);
      }
      if (FTree->IsVisible(node) != visible) FTree->SetVisible(node, visible);
    }
  } catch (...) {
    FTree->EndUpdate();
    throw;
  }
  FTree->EndUpdate();
}

// Rows hidden by the filter can still be selected, so they are skipped here. The pointer belongs
// to FSnapshots and is good only until the next Update replaces the list; GetSelectedShared is for
// callers that keep it longer.
const THostSnapshot* TTableViewHelper::GetSelected() const {
  for (PVirtualNode node : FTree->SelectedNodes())
    if (FTree->IsVisible(node))
      if (const THostSnapshot* s = FTree->GetNodeSnapshot(node)) return s;
  return nullptr;
}

// Finds the owner of the selected snapshot by comparing addresses. The caller's share keeps the
// snapshot alive after an Update has dropped it from the list.
std::shared_ptr<const THostSnapshot> TTableViewHelper::GetSelectedShared() const {
  const THostSnapshot* s = GetSelected();
  if (!s) return nullptr;
  for (const auto& p : FSnapshots)
    if (p.get() == s) return p;
  return nullptr;
}

std::vector<int32_t> TTableViewHelper::GetSelectedHostIds() const {
  std::vector<int32_t> ids;
  for (PVirtualNode node : FTree->SelectedNodes())
    if (FTree->IsVisible(node))
      if (const THostSnapshot* s = FTree->GetNodeSnapshot(node)) ids.push_back(s->ID);
  return ids;
}

// Searches all rows, those hidden by the filter included, and gives null for an unknown ID. The
// search is linear, so SelectIds costs one pass for each ID.
TVirtualNode* TTableViewHelper::NodeOf(int32_t hostId) const {
  for (PVirtualNode node : FTree->Nodes())
    if (const THostSnapshot* s = FTree->GetNodeSnapshot(node); s && s->ID == hostId) return node;
  return nullptr;
}

// Replaces the selection. IDs without a row are passed over, and the focus goes to the first one
// found. OnSelectionChange is called at the end even when nothing was found, since the old
// selection is gone in any case.
void TTableViewHelper::SelectIds(const std::vector<int32_t>& ids) {
  FTree->ClearSelection();
  bool first = true;
  for (int32_t id : ids) {
    if (PVirtualNode node = NodeOf(id)) {
      FTree->SetSelected(node, true);
      if (first) FTree->SetFocusedNode(node);
      first = false;
    }
  }
  if (OnSelectionChange) OnSelectionChange();
}

// The IDs come in the present row order, so they follow both the sorting and the filter.
std::vector<int32_t> TTableViewHelper::ShownIds() const {
  std::vector<int32_t> ids;
  for (PVirtualNode node : FTree->VisibleNodes())
    if (const THostSnapshot* s = FTree->GetNodeSnapshot(node)) ids.push_back(s->ID);
  return ids;
}

size_t TTableViewHelper::VisibleCount() const { return FTree->VisibleCount(); }

// The grade column gives an empty string here, because its badge is painted and has no text.
std::string TTableViewHelper::CellText(int32_t hostId, int32_t column) const {
  PVirtualNode node = NodeOf(hostId);
  return node ? FTree->Text(node, column) : std::string();
}

void TTableViewHelper::ColumnBounds(int32_t column, int32_t& left, int32_t& right) const {
  FTree->Header().Columns().GetColumnBounds(column, left, right);
}

std::vector<int32_t> TTableViewHelper::ColumnWidths() const {
  TVirtualTreeColumns& columns = FTree->Header().Columns();
  std::vector<int32_t> widths;
  for (TColumnIndex c = 0; c < columns.Count(); ++c) widths.push_back(columns[c]->Width());
  return widths;
}

// Works with lists of another length: surplus widths are ignored, and columns without one keep
// theirs.
void TTableViewHelper::SetColumnWidths(const std::vector<int32_t>& widths) {
  TVirtualTreeColumns& columns = FTree->Header().Columns();
  for (TColumnIndex c = 0; c < columns.Count() && static_cast<size_t>(c) < widths.size(); ++c)
    columns[c]->SetWidth(widths[static_cast<size_t>(c)]);
  FTree->FitColumns();
  // A width set by the program changes the horizontal range, not the scroll bar.
  FTree->UpdateScrollBars(true);
}

int32_t TTableViewHelper::HeaderHeight() const { return FTree->HeaderHeightShown(); }
int32_t TTableViewHelper::RowHeight() const { return static_cast<int32_t>(FTree->DefaultNodeHeight()); }

// False for an unknown host and for a row without a display rectangle; top and bottom are then
// left as they were.
bool TTableViewHelper::RowBounds(int32_t hostId, int32_t& top, int32_t& bottom) const {
  PVirtualNode node = NodeOf(hostId);
  if (!node) return false;
  const TRect r = FTree->GetDisplayRect(node, NoColumn, false);
  if (r.IsEmpty()) return false;
  top = r.Top;
  bottom = r.Bottom;
  return true;
}

// HeaderClick keeps this in step with the sorting: a sorted table turns dragging off, the hosts'
// own order turns it on.
bool TTableViewHelper::DragEnabled() const { return FTree->DragMode() == dmAutomatic; }

void TTableViewHelper::HeaderClick(int32_t column) {
  TVirtualTreeColumn* c = FTree->Header().Columns().GetItem(column);
  if (!c || !c->Options().Contains(coAllowClick)) return;
  // Unsorted, then ascending, descending, and back to the hosts' own order.
  if (column != FSortColumn) {
    FSortColumn = column;
    FSortDescending = false;
  } else if (!FSortDescending) {
    FSortDescending = true;
  } else {
    FSortColumn = -1;
    FSortDescending = false;
  }
  TVTHeader& header = FTree->Header();
  // The header is brought up to date before SortRows, which takes the direction from it. In the
  // unsorted state the direction goes back to ascending so that SortOrder is not applied in
  // reverse.
  if (FSortColumn >= 0) {
    header.SetSortColumn(FSortColumn);
    header.SetSortDirection(FSortDescending ? sdDescending : sdAscending);
    FTree->SetDragMode(dmManual);  // no dragging while sorted
  } else {
    header.SetSortColumn(NoColumn);
    header.SetSortDirection(sdAscending);
    FTree->SetDragMode(dmAutomatic);
  }
  SortRows();
  FTree->Repaint();
}

// Moves the selected rows next to the target and reports the resulting order through OnReorder. An
// unknown target changes nothing and reports nothing.
void TTableViewHelper::DropSelectionOn(int32_t targetId, bool above) {
  PVirtualNode target = NodeOf(targetId);
  if (!target) return;
  const TVTNodeAttachMode mode = above ? amInsertBefore : amInsertAfter;
  // Collected first, because moving rows while walking the selection would change the sequence
  // being walked. The target is left out, as a row cannot be placed beside itself.
  std::vector<PVirtualNode> moving;
  for (PVirtualNode node : FTree->SelectedNodes())
    if (node != target) moving.push_back(node);
  // Inserted after the target one by one, the rows would come out reversed: the
  // last one is moved first so that they keep their order after it.
  if (mode == amInsertAfter) std::reverse(moving.begin(), moving.end());
  // With A and B dropped after T, B moves first and gives T, B; then A goes directly after T and
  // gives T, A, B.
  for (PVirtualNode node : moving) FTree->MoveTo(node, target, mode, false);
  // Every row is listed, not just those the filter shows, so the receiver gets a complete order
  // and hidden hosts keep their place in it.
  std::vector<int32_t> ids;
  for (PVirtualNode node : FTree->Nodes())
    if (const THostSnapshot* s = FTree->GetNodeSnapshot(node)) ids.push_back(s->ID);
  if (OnReorder) OnReorder(ids);
}

}  // namespace lorimand
