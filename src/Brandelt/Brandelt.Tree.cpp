// The tree's life and its plain state: construction and Assign, node blocks and
// their data, node heights and the counters, initialisation of nodes and
// children, update blocks, tree states and change notification, the simple
// properties, reactions to changed option sets, and the dispatchers that raise
// the events.
//
// Never links or unlinks nodes (Brandelt.Tree.Structure.cpp), walks the tree
// (Brandelt.Tree.Navigation.cpp) or talks to a window other than through the
// window seam.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Construction

TBaseVirtualTree::TBaseVirtualTree()
    : FOptions(std::make_unique<TStringTreeOptions>(this)),
      FHeader(std::make_unique<TVTHeader>(this)),
      FGUIThread(std::this_thread::get_id()) {
  // FOptions, FHeader and FGUIThread are set in the initializer list and the rest follows here.
  // InitRootNode(0) comes before any other use of the tree, because later methods read FRoot
  // without a null check.
  FScrollBarOptions = std::make_unique<TScrollBarOptions>(this);
  FColors = std::make_unique<TVTColors>(this);
  FButtonSize = ScaledButtonSize();
  InitRootNode(0);
  TWorkerThread::AddThreadReference();
}

// Validation is stopped first, then toReadOnly is taken out before Clear() runs. FDestroying is
// set before Clear() as well, so update blocks opened while the nodes go raise no OnUpdating and
// leave the window's redrawing alone.
TBaseVirtualTree::~TBaseVirtualTree() {
  InterruptValidation();
  TVTMiscOptions misc = FOptions->MiscOptions();
  misc.Exclude(toReadOnly);
  FOptions->SetMiscOptions(misc);
  // Gives back the reference taken by AddThreadReference() at the end of the constructor; the two
  // calls must stay paired. It happens while the nodes still exist.
  TWorkerThread::ReleaseThreadReference(this);
  FDestroying = true;
  try {
    Clear();
  } catch (...) {
    // A handler that raises while the tree goes away must not leak the rest.
  }
  // The root comes from calloc or realloc in InitRootNode(), so it goes back through free(). It
  // has no OnFreeNode call of its own.
  std::free(FRoot);
  FRoot = nullptr;
}

// The constructor has already made the root, so this does something only when FRoot is null at
// this point.
void TBaseVirtualTree::AfterConstruction() {
  if (!FRoot) InitRootNode(0);
}

// Most values go through their setters, so a value that is already equal costs nothing and a
// changed one has its usual side effects. Assigning a tree to itself, or to a read-only tree, does
// nothing.
void TBaseVirtualTree::Assign(const TBaseVirtualTree& Source) {
  if (&Source == this || IsReadOnly()) return;
  // In the order the settings depend on each other: the data size before the
  // nodes are made again, the options before RootNodeCount (auto sort).
  SetAlignment(Source.FAlignment);
  SetAutoScrollDelay(Source.FAutoScrollDelay);
  SetAutoScrollInterval(Source.FAutoScrollInterval);
  SetBiDiMode(Source.FBiDiMode);
  SetChangeDelay(Source.FChangeDelay);
  SetCheckImageKind(Source.FCheckImageKind);
  SetColor(Source.FColor);
  FColors->Assign(*Source.FColors);
  SetDefaultNodeHeight(Source.FDefaultNodeHeight);
  SetDefaultPasteMode(Source.FDefaultPasteMode);
  SetDragMode(Source.FDragMode);
  SetDragKind(Source.FDragKind);
  SetFont(Source.FFont);
  FHeader->Assign(*Source.FHeader);
  SetHintMode(Source.FHintMode);
  SetHotCursor(Source.FHotCursor);
  SetIndent(Source.FIndent);
  SetMargin(Source.FMargin);
  SetNodeAlignment(Source.FNodeAlignment);
  // A different size drops all nodes of this tree and makes its old number of top-level nodes
  // again. The source's count is set only further down, so those nodes are made with the new block
  // size.
  SetNodeDataSize(Source.FNodeDataSize);
  Source.FOptions->AssignTo(*FOptions);
  SetRootNodeCount(Source.RootNodeCount());
  FScrollBarOptions->Assign(*Source.FScrollBarOptions);
  SetShowHint(Source.FShowHint);
  SetHint(Source.FHint);
  SetSelectionCurveRadius(Source.FSelectionCurveRadius);
  SetSelectionBlendFactor(Source.FSelectionBlendFactor);
  SetEmptyListMessage(Source.FEmptyListMessage);
  SetImagesWidth(Source.FImagesWidth);
  SetStateImagesWidth(Source.FStateImagesWidth);
  SetTextMargin(Source.FTextMargin);
  // The image lists the window shows, and their sizes.
  WindowImages = Source.WindowImages;
  WindowStateImages = Source.WindowStateImages;
  // SetCheckImageKind() above may already have written a size into this array. Copying afterwards
  // lets the source's sizes win for the copied entries.
  for (int i = 0; i < 3; ++i) FImageSizes[i] = Source.FImageSizes[i];
  SetButtonStyle(Source.FButtonStyle);
  SetLineMode(Source.FLineMode);
  SetDrawSelectionMode(Source.FDrawSelectionMode);
  SetDragHeight(Source.FDragHeight);
  SetDragWidth(Source.FDragWidth);
  SetHelpContext(Source.FHelpContext);
  // The settings that belong to the control, not the tree: its window takes them.
  if (FPlatform && Source.FPlatform) FPlatform->AssignControl(*Source.FPlatform);
}

// Converts a size given for 96 DPI to the current resolution, with halves rounded away from zero.
// At 144 DPI, 25 becomes 37.5 and so 38; at 96 DPI the value is unchanged.
int32_t TBaseVirtualTree::Scaled(int32_t Value) const {
  return static_cast<int32_t>(std::lround(static_cast<double>(Value) * FFontPixelsPerInch / 96.0));
}

int32_t TBaseVirtualTree::ScaledButtonSize() const {
  // 13 px at 96 DPI, made odd so that the button has a middle pixel.
  const int32_t size = Scaled(13);
  // At 120 DPI, 13 scales to 16.25, is rounded to 16 and made 15. At 96 DPI it stays 13.
  return size % 2 == 0 ? size - 1 : size;
}

// The result tells the caller whether the action was handled; a value other than the two cases
// gives false and changes nothing.
bool TBaseVirtualTree::ExecuteAction(TVTEditAction Action) {
  switch (Action) {
    case eaEditSelectAll: SelectAll(false); return true;
    case eaEditDelete: DeleteSelectedNodes(); return true;
  }
  return false;
}

// Works only while FUpdateCount is 0. BeginUpdate() therefore calls it before raising the count
// and EndUpdate() after lowering it, so that only the outermost block switches redrawing.
// HandleAllocated() is tested before FPlatform is used.
void TBaseVirtualTree::SuspendRedraw(bool Suspend) {
  if (FUpdateCount == 0 && HandleAllocated() && FPlatform->Visible()) FPlatform->SetRedraw(!Suspend);
}

// The event gets the bar as a number, 1 for vertical and 0 for horizontal, the same values as
// SB_VERT and SB_HORZ in Windows. It is raised even when there is no platform window.
void TBaseVirtualTree::DoShowScrollBar(TVTScrollBarKind Bar, bool Show) {
  if (FPlatform) FPlatform->ShowScrollBar(Bar, Show);
  if (OnShowScrollBar) OnShowScrollBar(this, Bar == sbVertical ? 1 : 0, Show);
}

// ---------------------------------------------------------------------------
// Resolution, font, loading and window creation

namespace {
// A row takes a height the tree's layout decides (a new resolution or
// density), also in a read-only tree, whose rows the user cannot resize but
// whose layout still follows the screen: the difference goes up to the root
// as any height change does.
void ResizeRow(TBaseVirtualTree& Tree, PVirtualNode Node, uint16_t Height) {
  // Writes the height directly because SetNodeHeight() refuses in a read-only tree. The position
  // cache is not touched here, so the caller has to see to it; both callers resize inside an
  // update block, whose end invalidates the cache.
  if (Node->NodeHeight == Height) return;
  const int64_t diff = static_cast<int64_t>(Height) - Node->NodeHeight;
  Node->NodeHeight = Height;
  // An effectively filtered row adds nothing to the totals, so only its own height changes. For a
  // shown row going from 18 to 24, a difference of 6 is carried upwards.
  if (!Tree.IsEffectivelyFiltered(Node)) Tree.AdjustTotalHeight(Node, diff, true);
}
}  // namespace

void TBaseVirtualTree::ScaleForPixelsPerInch(int32_t FromPpi, int32_t ToPpi) {
  if (FromPpi <= 0 || ToPpi <= 0 || FromPpi == ToPpi) return;
  // The sizes are at FromPpi; the scaled defaults they are compared with are
  // those of the new resolution.
  FFontPixelsPerInch = ToPpi;
  // ScaledButtonSize() reads FFontPixelsPerInch, so the new resolution has to be stored before
  // this line.
  FButtonSize = ScaledButtonSize();
  // Going from 96 to 144 gives a factor of 1.5 in both directions.
  const double f = static_cast<double>(ToPpi) / FromPpi;
  AutoAdjustLayout(f, f);
}

// Scales by the fraction M / D and only with toAutoChangeScale. D is tested for 0 because it is
// the divisor.
void TBaseVirtualTree::ChangeScale(int32_t M, int32_t D) {
  if (M == D || D == 0 || !FOptions->AutoOptions().Contains(toAutoChangeScale)) return;
  // The lower bound of 1 matters because SetDefaultNodeHeight() takes 0 as a request for the
  // standard height. With M = 3 and D = 2, a height of 25 becomes 38.
  SetDefaultNodeHeight(static_cast<uint32_t>(std::max<int64_t>(
      1, std::lround(static_cast<double>(FDefaultNodeHeight) * M / D))));
  FHeader->ChangeScale(M, D);
}

// Each size is scaled only if it differs from its standard value at the current resolution, so one
// that already has the new standard value is not scaled twice. From 96 to 144 DPI the indent 18
// differs from Scaled(18) = 27 and becomes 27; a second pass would leave it alone.
void TBaseVirtualTree::AutoAdjustLayout(double X, double Y) {
  // In the default rounding mode nearbyint() takes halves to the even neighbour, while Scaled()
  // takes them away from zero: 4.5 becomes 4 here and 5 there.
  auto scale = [](int64_t v, double f) { return static_cast<int64_t>(std::nearbyint(static_cast<double>(v) * f)); };
  InterruptValidation();
  // Inside the block the setters below skip their own scroll bar updates, and EndUpdate() does the
  // work once. TFinally closes the block also when something in between throws.
  BeginUpdate();
  TFinally end([this] { EndUpdate(); });
  if (static_cast<int32_t>(FDefaultNodeHeight) != Scaled(25)) {
    // Every row grows or shrinks with the default height, the change carried
    // up to the root as any height change is.
    for (PVirtualNode n = GetFirstNoInit(false); n; n = GetNextNoInit(n, false))
      ResizeRow(*this, n, static_cast<uint16_t>(std::clamp<int64_t>(scale(n->NodeHeight, Y), 1, 0xFFFF)));
    // This setter changes the root and the height for new nodes, not the existing rows, which is
    // why the loop above resizes them one by one.
    SetDefaultNodeHeight(static_cast<uint32_t>(std::max<int64_t>(1, scale(FDefaultNodeHeight, Y))));
  }
  if (static_cast<int32_t>(FIndent) != Scaled(18)) SetIndent(static_cast<uint32_t>(scale(FIndent, Y)));
  if (static_cast<int32_t>(FMargin) != Scaled(4)) SetMargin(static_cast<uint32_t>(scale(FMargin, X)));
  if (static_cast<int32_t>(FTextMargin) != Scaled(4)) SetTextMargin(static_cast<uint32_t>(scale(FTextMargin, X)));
  if (FSelectionCurveRadius != 0) SetSelectionCurveRadius(static_cast<int32_t>(scale(FSelectionCurveRadius, X)));
  if (FDragHeight != Scaled(350)) FDragHeight = static_cast<int32_t>(scale(FDragHeight, Y));
  if (FDragWidth != Scaled(200)) FDragWidth = static_cast<int32_t>(scale(FDragWidth, X));
  FHeader->AutoAdjustLayout(X, Y);
}

// The default height only grows here: a text height of 30 raises 25 to 30, while a text height of
// 20 leaves 25. Measuring text needs the window, so without one nothing happens and
// CreateWindowEnd() calls this again.
void TBaseVirtualTree::AutoScale() {
  if (!FOptions->AutoOptions().Contains(toAutoChangeScale) || !HandleAllocated()) return;
  const int32_t h = FPlatform->TextExtent("Tg", {}).cy;
  if (h > static_cast<int32_t>(FDefaultNodeHeight)) SetDefaultNodeHeight(static_cast<uint32_t>(h));
}

void TBaseVirtualTree::SetFont(const TVTFont& Value) {
  if (Value == FFont) return;
  FFont = Value;
  CMFontChanged();
}

// While the tree is loading only the header learns of the new font; scaling and repainting are
// left out.
void TBaseVirtualTree::CMFontChanged() {
  if (!IsLoading()) {
    AutoScale();
    Invalidate();
  }
  FHeader->ParentFontChanged();
}

// Each column is told of the new color even during loading; only the repaint is skipped then.
void TBaseVirtualTree::SetColor(TColor Value) {
  if (Value == FColor) return;
  FColor = Value;
  for (TColumnIndex i = 0; i < FHeader->Columns().Count(); ++i) FHeader->Columns()[i]->ParentColorChanged();
  if (!IsLoading()) Invalidate();
}

// Loading can be nested, and only the call that brings FLoadingCount down to 0 does the work
// below. A call with no loading in progress is ignored.
void TBaseVirtualTree::Loaded() {
  if (FLoadingCount == 0) return;
  if (--FLoadingCount > 0) return;
  if (FStates.Contains(tsNeedRootCountUpdate)) {
    // The pending state is left before the nodes are made, so the stored count is turned into
    // nodes only once.
    DoStateChange({}, {tsNeedRootCountUpdate});
    const uint32_t count = FRoot->ChildCount;
    // The count was only stored while loading: make the nodes now.
    TVTMiscOptions misc = FOptions->MiscOptions();
    // A read-only tree still has to receive its stored nodes, so the option is lifted for this
    // step. The restore guard puts it back on every way out, also after an exception.
    const bool readOnly = misc.Contains(toReadOnly);
    if (readOnly) {
      misc.Exclude(toReadOnly);
      FOptions->SetMiscOptions(misc);
    }
    TFinally restore([&] {
      if (readOnly) {
        misc.Include(toReadOnly);
        FOptions->SetMiscOptions(misc);
      }
    });
    BeginUpdate();
    // Declared after restore and therefore destroyed before it: EndUpdate(), with its sorting and
    // pending events, still runs while toReadOnly is lifted.
    TFinally end([this] { EndUpdate(); });
    // The stored count has no nodes behind it yet. It is set to 0 so that SetChildCount() starts
    // from the number of children that really exist.
    FRoot->ChildCount = 0;
    SetChildCount(FRoot, count);
  }
  // The column repairs come before the sizing below, which works on the columns' final order and
  // references.
  FHeader->Columns().FixPositions();
  FHeader->RepairColumnReferences();
  if (FOptions->AutoOptions().Contains(toAutoBidiColumnOrdering))
    FHeader->Columns().ReorderColumns(FBiDiMode == bdRightToLeft);
  if (FHeader->Options().Contains(hoAutoResize))
    FHeader->Columns().AdjustAutoSize(InvalidColumn, true);
  else
    FHeader->RecalculateFixedArea();
  UpdateHorizontalRange();
}

// Pairs with CreateWindowEnd(); tsWindowCreating is set for the time between the two calls.
void TBaseVirtualTree::CreateWindowBegin() { DoStateChange({tsWindowCreating}); }

// Catches up on work that needs a window, such as the text measuring in AutoScale(). The scroll
// bars come last because the row height and column widths may have changed just before.
void TBaseVirtualTree::CreateWindowEnd() {
  DoStateChange({}, {tsWindowCreating});
  AutoScale();
  if (FHeader->NeedsRecalculation()) FHeader->RecalculateFixedArea();
  if (FHeader->Options().Contains(hoAutoResize)) FHeader->Columns().AdjustAutoSize(InvalidColumn, true);
  UpdateScrollBars(true);
}

// ---------------------------------------------------------------------------
// Node model

TBaseVirtualTree* TBaseVirtualTree::TreeFromNode(PVirtualNode Node) {
  // The root is the one node whose PrevSibling is itself, and its Parent holds the address of the
  // tree instead of a node; InitRootNode() sets both. Node must be linked into a tree, because a
  // fresh block from MakeNewNode() has a null Parent and the climb would run into it.
  if (!Node) return nullptr;
  while (Node->PrevSibling != Node) Node = Node->Parent;
  return reinterpret_cast<TBaseVirtualTree*>(Node->Parent);
}

// Makes the root block, or enlarges it when more internal data is reserved. OldSize is the size of
// the present block and matters only when a root exists. The root has no user data area.
void TBaseVirtualTree::InitRootNode(uint32_t OldSize) {
  const uint32_t size = NodeHeaderSize + FTotalInternalDataSize;
  if (!FRoot) {
    FRoot = static_cast<PVirtualNode>(std::calloc(1, size));
    if (!FRoot) throw std::bad_alloc();
  } else {
    // realloc() leaves the old block valid when it fails, so the result is tested before FRoot is
    // overwritten. On success the block may have moved, which would leave the Parent links of
    // children pointing at the old place.
    void* grown = std::realloc(static_cast<void*>(FRoot), size);
    if (!grown) throw std::bad_alloc();
    FRoot = static_cast<PVirtualNode>(grown);
    // realloc() does not clear the added bytes; zeroing them gives the new area the same start as
    // a block from calloc().
    if (size > OldSize) std::memset(reinterpret_cast<char*>(FRoot) + OldSize, 0, size - OldSize);
  }
  FRoot->States = RootStates;
  FRoot->Align = 50;
  FRoot->NodeHeight = ClampHeight(FDefaultNodeHeight);
  // Without children the root's totals are just its own height and itself, so an empty tree has a
  // TotalCount of 1. With children the totals already cover them and must be kept.
  if (FRoot->ChildCount == 0) {
    FRoot->TotalHeight = FRoot->NodeHeight;
    FRoot->TotalCount = 1;
  }
  // These links are what TreeFromNode() relies on. Loops that climb through Parent have to stop at
  // FRoot, since the next step would treat the tree object as a node.
  FRoot->Parent = reinterpret_cast<PVirtualNode>(this);
  FRoot->PrevSibling = FRoot;
  FRoot->NextSibling = FRoot;
}

// Reserves Size bytes in every node block and returns their offset from the start of the block.
// The area lies behind the header and earlier reservations, and in front of the user data.
uint32_t TBaseVirtualTree::AllocateInternalData(uint32_t Size) {
  // Existing blocks are not enlarged, so nodes must not exist yet.
  if (FRoot && FRoot->ChildCount > 0) throw EVirtualTreeError(SInternalDataTooLate);
  const uint32_t offset = NodeHeaderSize + FTotalInternalDataSize;
  const uint32_t oldSize = NodeHeaderSize + FTotalInternalDataSize;
  // Rounded up to a multiple of 8 so that the next area, and the user data behind it, keep their
  // alignment: a Size of 12 takes 16 bytes.
  FTotalInternalDataSize += (Size + 7u) & ~7u;
  InitRootNode(FRoot ? oldSize : 0);
  return offset;
}

// A block holds the header, then the internal data, then the user data; GetNodeData() relies on
// this order. An undecided size of -1 counts as 0 here, so EnsureNodeDataSize() has to run before
// a block is allocated.
uint32_t TBaseVirtualTree::NodeBlockSize() const {
  return NodeHeaderSize + FTotalInternalDataSize + static_cast<uint32_t>(std::max(FNodeDataSize, 0));
}

// A size of -1 means not decided yet. The first need for it asks OnGetNodeDataSize, with 8 bytes
// as the proposal, and the answer then stays until SetNodeDataSize() changes it. A negative answer
// becomes 0.
void TBaseVirtualTree::EnsureNodeDataSize() {
  if (FNodeDataSize != -1) return;
  FNodeDataSize = 8;
  DoGetNodeDataSize(FNodeDataSize);
  if (FNodeDataSize < 0) FNodeDataSize = 0;
}

void TBaseVirtualTree::DoGetNodeDataSize(int32_t& Size) {
  if (OnGetNodeDataSize) OnGetNodeDataSize(this, Size);
}

void TBaseVirtualTree::CheckRoomForUserData() {
  // Checked before anything is made, so a refused call leaves the tree as it was.
  EnsureNodeDataSize();
  // The user data is stored as a pointer, so the area must hold at least one: 8 bytes in a 64-bit
  // build.
  if (FNodeDataSize < static_cast<int32_t>(sizeof(void*))) throw EVirtualTreeError(SCannotSetUserData);
}

// Returns a zeroed block that is not linked anywhere: Parent and the sibling links are null, and
// vsInitialized is missing, so the node is initialised later on demand. TotalCount starts at 1
// because a node counts itself.
PVirtualNode TBaseVirtualTree::MakeNewNode() {
  EnsureNodeDataSize();
  auto node = static_cast<PVirtualNode>(std::calloc(1, NodeBlockSize()));
  if (!node) throw std::bad_alloc();
  node->TotalCount = 1;
  node->NodeHeight = ClampHeight(FDefaultNodeHeight);
  node->TotalHeight = node->NodeHeight;
  node->States = TVirtualNodeStates{vsVisible};
  node->Align = 50;
  return node;
}

void TBaseVirtualTree::FreeNodeBlock(PVirtualNode Node) {
  InterruptValidation();  // an event handler may have queued the tree again
  std::free(Node);
}

// Returns null for the root and when nodes carry no data, so callers must test the result. Handing
// out the address also marks the node: DoFreeNode() then raises OnFreeNode for it even if it was
// never initialised, because the caller may have stored something there.
void* TBaseVirtualTree::GetNodeData(PVirtualNode Node) {
  if (!Node || Node == FRoot || FNodeDataSize <= 0) return nullptr;
  // Written only once: comparisons read data millions of times.
  if (!Node->States.Contains(vsOnFreeNodeCallRequired)) Node->States.Include(vsOnFreeNodeCallRequired);
  return reinterpret_cast<char*>(Node) + NodeHeaderSize + FTotalInternalDataSize;
}

// Top-level nodes have level 0, and so do null and the root.
uint32_t TBaseVirtualTree::GetNodeLevel(PVirtualNode Node) const {
  uint32_t level = 0;
  if (!Node || Node == FRoot) return 0;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent) ++level;
  return level;
}

// True only for a real ancestor: a node is not its own parent, and the loop ends before it
// compares the root, so the root as PotentialParent gives false.
bool TBaseVirtualTree::HasAsParent(PVirtualNode Node, PVirtualNode PotentialParent) const {
  if (!Node || !PotentialParent || Node == PotentialParent || Node == FRoot) return false;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (p == PotentialParent) return true;
  return false;
}

// Sets the height for nodes made from now on; existing rows keep theirs. A value of 0 selects 25
// pixels scaled to the resolution, and 0xFFFF is the ceiling because NodeHeight has 16 bits.
void TBaseVirtualTree::SetDefaultNodeHeight(uint32_t Value) {
  if (Value == 0) Value = static_cast<uint32_t>(Scaled(25));
  Value = std::min<uint32_t>(Value, 0xFFFF);
  if (Value == FDefaultNodeHeight) return;
  // The root's own height is part of its TotalHeight, so both change by the same amount: going
  // from 25 to 30 turns a total of 1025 into 1030.
  const int64_t diff = static_cast<int64_t>(Value) - FRoot->NodeHeight;
  FRoot->NodeHeight = ClampHeight(Value);
  FRoot->TotalHeight = static_cast<uint32_t>(FRoot->TotalHeight + diff);
  FDefaultNodeHeight = Value;
  InvalidateCache();
  // Inside an update block this is skipped, since EndUpdate() validates the cache and updates the
  // scroll bars itself.
  if (FUpdateCount == 0 && HandleAllocated() && !IsLoading()) {
    ScheduleCacheValidation();
    UpdateScrollBars(true);
    if (FFocusedNode)
      ScrollIntoView(FFocusedNode, FOptions->SelectionOptions().Contains(toCenterScrollIntoView), true);
    Invalidate();
  }
}

// Not a plain read: with toVariableNodeHeight it may raise OnInitNode and OnMeasureItem and change
// the height. A node being deleted is left out, so no events are raised for it.
uint32_t TBaseVirtualTree::GetNodeHeight(PVirtualNode Node) {
  if (!Node || Node == FRoot) return 0;
  if (FOptions->MiscOptions().Contains(toVariableNodeHeight) && !Node->States.Contains(vsDeleting)) {
    // Initialised before it is measured, so the measuring handler finds a node whose data has been
    // set up.
    if (!Node->States.Contains(vsInitialized)) InitNode(Node);
    MeasureItemHeight(MeasureCanvas(), Node);
  }
  return Node->NodeHeight;
}

// Changes one row and carries the difference into the totals above it. Null, the root and a
// read-only tree are ignored.
void TBaseVirtualTree::SetNodeHeight(PVirtualNode Node, uint32_t Value) {
  if (!Node || Node == FRoot || IsReadOnly()) return;
  const uint16_t h = ClampHeight(Value);
  if (h == Node->NodeHeight) return;
  // Validation is stopped before the height is written, because the worker reads heights while it
  // walks.
  InterruptValidation();
  const int64_t diff = static_cast<int64_t>(h) - Node->NodeHeight;
  Node->NodeHeight = h;
  // The new height is remembered, but an effectively filtered row takes no space and the totals
  // stay as they are. OptionsChanged() uses the stored height when filtered rows are shown again.
  if (IsEffectivelyFiltered(Node)) return;
  AdjustTotalHeight(Node, diff, true);
  InvalidateCache();
  // A row that is not fully visible changes nothing on the screen, and an open update block does
  // the rest at its end. During painting and sizing the window is left alone. The cache has been
  // invalidated by then in each case.
  if (!FullyVisible(Node) || FUpdateCount > 0 || FStates.ContainsAny({tsPainting, tsSizing})) return;
  ScheduleCacheValidation();
  InvalidateToBottom(Node);
  UpdateScrollBars(true);
}

// Adds the difference to Node and to every ancestor up to the root. If Relative is false, Value is
// the new total: a node with 5 set to 8 passes 3 upwards. The sums use 64 bits so that negative
// differences work on the unsigned counters.
void TBaseVirtualTree::AdjustTotalCount(PVirtualNode Node, int64_t Value, bool Relative) {
  if (!Node) return;
  const int64_t diff = Relative ? Value : Value - static_cast<int64_t>(Node->TotalCount);
  if (diff == 0) return;
  for (;;) {
    Node->TotalCount = static_cast<uint32_t>(static_cast<int64_t>(Node->TotalCount) + diff);
    if (Node == FRoot) break;
    Node = Node->Parent;
  }
}

// A TotalHeight includes the children only while the node is expanded. The difference is therefore
// written to Node itself in any case but climbs only through visible nodes with expanded parents.
void TBaseVirtualTree::AdjustTotalHeight(PVirtualNode Node, int64_t Value, bool Relative) {
  if (!Node) return;
  const int64_t diff = Relative ? Value : Value - static_cast<int64_t>(Node->TotalHeight);
  if (diff != 0) {
    for (;;) {
      Node->TotalHeight = static_cast<uint32_t>(static_cast<int64_t>(Node->TotalHeight) + diff);
      if (!Node->States.Contains(vsVisible) || Node == FRoot) break;
      PVirtualNode parent = Node->Parent;
      if (!parent->States.Contains(vsExpanded)) break;
      Node = parent;
    }
  }
  // Runs also for a difference of 0, so a call always brings the vertical range up to date.
  UpdateVerticalRange();
}

// Asks the handler for a row's height once; vsHeightMeasured keeps it from being asked again until
// DoColumnResize(), ReinitNode() or ResetNode() removes the flag.
void TBaseVirtualTree::MeasureItemHeight(TCanvas* Canvas, PVirtualNode Node) {
  if (!Node || Node == FRoot || Node->States.Contains(vsHeightMeasured)) return;
  // The worker reads heights while it walks and must never raise events.
  if (!IsGUIThread()) return;
  // Set before the event, so a handler that asks for the height of the same node gets the stored
  // value instead of starting another measurement.
  Node->States.Include(vsHeightMeasured);
  if (FOptions->MiscOptions().Contains(toVariableNodeHeight)) {
    int32_t height = Node->NodeHeight;
    DoMeasureItem(Canvas, Node, height);
    SetNodeHeight(Node, static_cast<uint32_t>(std::max(height, 0)));
  }
}

bool TBaseVirtualTree::IsReadOnly() const { return FOptions->MiscOptions().Contains(toReadOnly); }

// ---------------------------------------------------------------------------
// Initialisation

void TBaseVirtualTree::InitNode(PVirtualNode Node) {
  if (!Node || Node == FRoot) return;
  // The handler learns through ivsReInit that the node was initialised before. A node that went
  // through ResetNode() counts as new again.
  TVirtualNodeInitStates initStates;
  if (Node->States.Contains(vsInitialized)) initStates.Include(ivsReInit);
  // Set before the event so that a handler using the node, for example through GetNodeHeight(),
  // does not start its initialisation a second time.
  Node->States.Include(vsInitialized);
  // Top-level nodes get a null parent, so the hidden root is not handed to the handler.
  DoInitNode(Node->Parent == FRoot ? nullptr : Node->Parent, Node, initStates);
  // The answers only add states. On a repeated initialisation, leaving out ivsDisabled or
  // ivsHasChildren does not remove the state the node already has.
  if (initStates.Contains(ivsDisabled)) Node->States.Include(vsDisabled);
  if (initStates.Contains(ivsHasChildren)) Node->States.Include(vsHasChildren);
  if (initStates.Contains(ivsSelected)) AddToSelection(Node);
  if (initStates.Contains(ivsMultiline)) Node->States.Include(vsMultiline);
  if (initStates.Contains(ivsFiltered)) SetFilteredCore(Node, true);
  // ivsHasChildren has been applied above, which InitChildren() needs in order to act. A node that
  // is expanded while the handler does not ask for it stays expanded; only its children are
  // counted again.
  if (Node->States.Contains(vsExpanded) != initStates.Contains(ivsExpanded)) {
    if (initStates.Contains(ivsExpanded))
      ToggleNode(Node);
    else if (Node->States.Contains(vsHasChildren))
      InitChildren(Node);  // already expanded: its children are counted again
  }
}

// The handler is given the present number of children and may change it. Without a handler nothing
// changes, neither the count nor vsHasChildren.
void TBaseVirtualTree::InitChildren(PVirtualNode Node) {
  if (!Node || Node == FRoot || !Node->States.Contains(vsHasChildren)) return;
  uint32_t count = Node->ChildCount;
  if (DoInitChildren(Node, count)) {
    SetChildCount(Node, count);
    // A node announced with children that turns out to have none loses the mark, so it is not
    // asked again as a parent.
    if (count == 0) Node->States.Exclude(vsHasChildren);
  }
}

// Initialises Node itself, and with Recursive everything below it; null stands for the whole tree.
// This makes the children of every node that announces some, so the full tree comes into being.
void TBaseVirtualTree::ValidateNode(PVirtualNode Node, bool Recursive) {
  if (!Node) Node = FRoot;
  if (Node != FRoot && !Node->States.Contains(vsInitialized)) InitNode(Node);
  if (!Recursive) return;
  // Children are made before the loop so that it finds them. Nodes that already have children are
  // not asked again.
  if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
  for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) ValidateNode(child, true);
}

// Unlike ValidateNode(), Node itself is not initialised, only its children. Without Recursive it
// stops after one level.
void TBaseVirtualTree::ValidateChildren(PVirtualNode Node, bool Recursive) {
  if (!Node) Node = FRoot;
  if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
  for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) {
    if (!child->States.Contains(vsInitialized)) InitNode(child);
    if (Recursive) ValidateChildren(child, true);
  }
}

// vsInitialized stays set, so InitNode() reports a repeated initialisation. Removing
// vsHeightMeasured lets the height be measured anew. For null or the root only the children are
// handled, and only with Recursive.
void TBaseVirtualTree::ReinitNode(PVirtualNode Node, bool Recursive) {
  if (Node && Node != FRoot) {
    Node->States.Exclude(TVirtualNodeStates{vsChecking, vsDeleting, vsHeightMeasured});
    InitNode(Node);
  }
  if (Recursive) ReinitChildren(Node, true);
}

// The number of children is asked again even when children exist, where ValidateChildren() asks
// only for missing ones.
void TBaseVirtualTree::ReinitChildren(PVirtualNode Node, bool Recursive) {
  if (!Node) Node = FRoot;
  InitChildren(Node);
  for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) ReinitNode(child, Recursive);
}

// Brings a node back to the state before its first initialisation, while its block and its place
// in the tree remain. For null or the root this clears the whole tree.
void TBaseVirtualTree::ResetNode(PVirtualNode Node) {
  if (!Node || Node == FRoot) {
    Clear();
    return;
  }
  // The event comes before the children are deleted, so the handler can still reach them.
  DoReset(Node);
  DeleteChildren(Node, false);
  Node->States.Exclude(
      TVirtualNodeStates{vsInitialized, vsChecking, vsDeleting, vsExpanded, vsHasChildren, vsHeightMeasured});
  InvalidateNode(Node);
}

// ---------------------------------------------------------------------------
// Update blocks, states and notification

TVirtualTreeStates TBaseVirtualTree::TreeStates() const {
  // Copies the set under the lock, so a caller on another thread does not read it in the middle of
  // a change.
  std::lock_guard<std::recursive_mutex> lk(FStatesLock);
  return FStates;
}

// All state changes shown here pass through this method. The event is raised before FStates is
// replaced, so the handler still sees the old set. The mutex is recursive, which lets that handler
// call TreeStates() or change states again on the same thread.
void TBaseVirtualTree::DoStateChange(TVirtualTreeStates Enter, TVirtualTreeStates Leave) {
  std::lock_guard<std::recursive_mutex> lk(FStatesLock);
  // Raised only when the set really changes (Leave wins over Enter).
  if (OnStateChange && ((FStates + Enter) - Leave) != FStates) OnStateChange(this, Enter, Leave);
  FStates = (FStates + Enter) - Leave;
  // A copy of one state as an atomic flag, which can be polled without taking the lock. It is
  // written on each change so that it follows FStates.
  FStopRequested.store(FStates.Contains(tsStopValidation), std::memory_order_release);
}

// Blocks nest through FUpdateCount and each needs its EndUpdate(). While the tree is being
// destroyed the count still runs, but no OnUpdating is raised and redrawing is not touched.
void TBaseVirtualTree::BeginUpdate() {
  if (!FDestroying) {
    if (FUpdateCount == 0) {
      DoUpdating(usBegin);
      SuspendRedraw(true);
    } else {
      DoUpdating(usUpdate);
    }
  }
  // Raised only now because SuspendRedraw() above acts while the count is still 0.
  ++FUpdateCount;
  DoStateChange({tsUpdating});
}

// Closes one block. The outermost end does the work the block put off: flags, cache, scroll bars
// and pending events. A surplus call cannot take the count below 0.
void TBaseVirtualTree::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  if (FDestroying) return;
  if (FUpdateCount == 0 && FStates.Contains(tsUpdating)) {
    // Runs when this branch is left, also if a handler throws, so redrawing comes back on in any
    // case. Sorting happens while redrawing is still off, and after the pending events have been
    // delivered.
    TFinally always([this] {
      if (AutoSortActive()) SortTree(FHeader->SortColumn(), FHeader->SortDirection(), true);
      SuspendRedraw(false);
      if (HandleAllocated()) Invalidate();
    });
    if (FStates.Contains(tsUpdateHiddenChildrenNeeded)) {
      DetermineHiddenChildrenFlagAllNodes();
      DoStateChange({}, {tsUpdateHiddenChildrenNeeded});
    }
    // Left before the cache is validated and the events are raised, so handlers see a tree that is
    // no longer updating.
    DoStateChange({}, {tsUpdating});
    PackSelection();
    InvalidateCache();
    ScheduleCacheValidation();
    if (HandleAllocated()) UpdateScrollBars(false);
    // Changes inside the block were only noted by AdviseChangeEvent(). They are raised now as at
    // most one event of each kind, without waiting for FChangeDelay.
    if (FStates.Contains(tsStructureChangePending))
      DoStructureChange(FLastStructureChangeNode, FLastStructureChangeReason);
    if (FStates.Contains(tsChangePending)) DoChange(FLastChangedNode);
  }
  if (FUpdateCount > 0) {
    DoUpdating(usUpdate);
  } else {
    // By this time the pending events have been raised and redrawing is on again. The selection is
    // completed last, after the handler had its chance to change nodes.
    DoUpdating(usEnd);
    if (FOptions->SelectionOptions().Contains(toAlwaysSelectNode)) EnsureNodeSelected();
  }
}

// Notes that an event is due without raising it. A timer already running for an earlier change is
// stopped, so the delay starts over and a quick series of changes ends in one event.
void TBaseVirtualTree::AdviseChangeEvent(bool IsStructureChange, PVirtualNode Node, TChangeReason Reason) {
  if (!IsStructureChange) {
    if (FStates.Contains(tsChangePending))
      StopTimer(tkChange);
    else
      DoStateChange({tsChangePending});
    FLastChangedNode = Node;
  } else {
    if (FStates.Contains(tsStructureChangePending)) {
      if (HandleAllocated()) StopTimer(tkStructureChange);
    } else {
      DoStateChange({tsStructureChangePending});
    }
    FLastStructureChangeNode = Node;
    // crIgnore means that no reason is stored yet. The first real reason is kept, a second one
    // turns it into crAccumulated even if it is the same, and a report with crIgnore leaves the
    // stored one alone.
    if (FLastStructureChangeReason == crIgnore)
      FLastStructureChangeReason = Reason;
    else if (Reason != crIgnore)
      FLastStructureChangeReason = crAccumulated;
  }
}

// The event is raised by one of three routes: by EndUpdate() inside a block, by the timer after
// FChangeDelay, or at once. At once applies without a delay, with tsImmediateChange, or when no
// timer could be started.
void TBaseVirtualTree::Change(PVirtualNode Node) {
  AdviseChangeEvent(false, Node, crIgnore);
  if (FUpdateCount > 0) return;
  if (FChangeDelay == 0 || FStates.Contains(tsImmediateChange) || !StartTimer(tkChange, FChangeDelay))
    DoChange(Node);
}

// Follows the same routes as Change(), but raises the event with the stored node and reason, since
// the reason may have been merged with earlier ones.
void TBaseVirtualTree::StructureChange(PVirtualNode Node, TChangeReason Reason) {
  AdviseChangeEvent(true, Node, Reason);
  if (FUpdateCount > 0) return;
  if (FChangeDelay == 0 || FStates.Contains(tsImmediateChange) || !StartTimer(tkStructureChange, FChangeDelay))
    DoStructureChange(FLastStructureChangeNode, FLastStructureChangeReason);
}

// Change events are raised only if still pending, as another route may have delivered them before
// the timer fired.
void TBaseVirtualTree::TimerExpired(TVTTimerKind Kind) {
  switch (Kind) {
    case tkChange:
      if (FStates.Contains(tsChangePending)) DoChange(FLastChangedNode);
      break;
    case tkStructureChange:
      if (FStates.Contains(tsStructureChangePending))
        DoStructureChange(FLastStructureChangeNode, FLastStructureChangeReason);
      break;
    case tkExpand:
      DoDragExpand();
      break;
    case tkScroll:
      // The first tick ends the waiting time before scrolling. The timer is started again with the
      // shorter-term setting FAutoScrollInterval, and later ticks go straight to DoTimerScroll().
      if (FStates.Contains(tsScrollPending)) {
        CancelHint();
        StartTimer(tkScroll, FAutoScrollInterval);
        DoStateChange({tsScrolling}, {tsScrollPending});
      }
      DoTimerScroll();
      break;
    case tkSearch:
      EndIncrementalSearch();
      break;
  }
}

// Operations nest and each needs an EndOperation() with the same kind, because okGetMaxColumnWidth
// also opens a bracket of content margin queries. The count is raised first, so the start handler
// already finds an operation running.
void TBaseVirtualTree::StartOperation(TVTOperationKind OperationKind) {
  ++FOperationCount;
  // Measuring a column asks every row for its content margin: redrawing is
  // switched off once for all of them.
  if (OperationKind == okGetMaxColumnWidth) BeginContentMarginQueries();
  DoStartOperation(OperationKind);
  // Only the outermost operation clears the flag; a nested one leaves a cancel of the outer
  // operation in force.
  if (FOperationCount == 1) FOperationCanceled = false;
}

void TBaseVirtualTree::EndOperation(TVTOperationKind OperationKind) {
  --FOperationCount;
  if (OperationKind == okGetMaxColumnWidth) EndContentMarginQueries();
  DoEndOperation(OperationKind);
}

// Without a running operation the request is ignored and cannot affect the next one.
void TBaseVirtualTree::CancelOperation() {
  if (FOperationCount > 0) FOperationCanceled = true;
}

// ---------------------------------------------------------------------------
// Properties

void TBaseVirtualTree::SetNodeDataSize(int32_t Value) {
  // -1 is the lowest meaningful value and makes EnsureNodeDataSize() ask the handler again.
  if (Value < -1) Value = -1;
  if (Value == FNodeDataSize) return;
  if (IsLoading()) {
    // No node exists yet while loading: the size is only stored.
    FNodeDataSize = Value;
    return;
  }
  // Existing blocks keep their size; a tree that cannot rebuild them keeps the old size.
  if (IsReadOnly() && FRoot->ChildCount > 0) return;
  // The count is read before Clear() empties the tree. Only the top-level nodes are made again,
  // with new blocks, so the old node data is gone afterwards.
  const uint32_t count = FRoot->ChildCount;
  Clear();
  FNodeDataSize = Value;
  SetRootNodeCount(count);
}

// The duration also drives the option: 0 switches toAnimatedToggle off, any other value switches
// it on.
void TBaseVirtualTree::SetAnimationDuration(uint32_t Value) {
  if (Value == FAnimationDuration) return;
  FAnimationDuration = Value;
  TVTAnimationOptions a = FOptions->AnimationOptions();
  a.Set(toAnimatedToggle, Value != 0);
  FOptions->SetAnimationOptions(a);
}

void TBaseVirtualTree::SetDensity(TVTDensity Value) {
  static constexpr int32_t heights[] = {18, 24, 30};
  // A value outside the enumeration (a cast number) names no row height.
  if (Value == FDensity || Value >= std::size(heights)) return;
  FDensity = Value;
  // The heights are for 96 DPI: the second entry, 24, gives 36 at 144 DPI. Every row gets this
  // height, so heights set for single rows are lost.
  const uint32_t h = static_cast<uint32_t>(std::clamp(Scaled(heights[Value]), 1, 0xFFFF));
  InterruptValidation();
  BeginUpdate();
  {
    TFinally end([this] { EndUpdate(); });
    for (PVirtualNode n = GetFirstNoInit(false); n; n = GetNextNoInit(n, false))
      ResizeRow(*this, n, static_cast<uint16_t>(h));
    // The loop does not reach the root, so its height and total are moved here. For the same
    // reason FDefaultNodeHeight is written directly: SetDefaultNodeHeight() would do the root's
    // part itself.
    FRoot->TotalHeight = static_cast<uint32_t>(FRoot->TotalHeight + static_cast<int64_t>(h) - FRoot->NodeHeight);
    FRoot->NodeHeight = static_cast<uint16_t>(h);
    FDefaultNodeHeight = h;
    // With hoGroupView the header gets the height of two rows, 72 for rows of 36.
    FHeader->SetHeight(FHeader->Options().Contains(hoGroupView) ? 2 * static_cast<int32_t>(h)
                                                                : static_cast<int32_t>(h));
    InvalidateCache();
  }
}

void TBaseVirtualTree::SetEmptyListMessage(const std::string& Value) {
  if (Value == FEmptyListMessage) return;
  FEmptyListMessage = Value;
  Invalidate();
}

void TBaseVirtualTree::SetIndent(uint32_t Value) {
  if (Value == FIndent) return;
  FIndent = Value;
  // Unlike the margins, the indent also leads to a scroll bar update. In an update block
  // EndUpdate() takes care of it.
  if (FUpdateCount == 0 && HandleAllocated() && !IsLoading()) {
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseVirtualTree::SetMargin(uint32_t Value) {
  if (Value == FMargin) return;
  FMargin = Value;
  if (HandleAllocated() && !IsLoading()) Invalidate();
}

void TBaseVirtualTree::SetTextMargin(uint32_t Value) {
  if (Value == FTextMargin) return;
  FTextMargin = Value;
  if (!IsLoading()) Invalidate();
}

// The range is brought up to date before the scroll bars that display it.
void TBaseVirtualTree::SetBottomSpace(uint32_t Value) {
  if (Value == FBottomSpace) return;
  FBottomSpace = Value;
  UpdateVerticalRange();
  UpdateScrollBars(true);
}

void TBaseVirtualTree::SetNodeAlignment(TVTNodeAlignment Value) {
  if (Value == FNodeAlignment) return;
  FNodeAlignment = Value;
  if (HandleAllocated() && !IsLoading()) Invalidate();
}

void TBaseVirtualTree::SetIncrementalSearch(TVTIncrementalSearch Value) {
  if (Value == FIncrementalSearch) return;
  FIncrementalSearch = Value;
  if (Value == isNone) {
    // A search that runs ends now.
    StopTimer(tkSearch);
    FSearchBuffer.clear();
    FLastSearchNode = nullptr;
  }
}

void TBaseVirtualTree::SetImagesWidth(int32_t Value) {
  if (Value == FImagesWidth) return;
  FImagesWidth = Value;
  Invalidate();
}

void TBaseVirtualTree::SetStateImagesWidth(int32_t Value) {
  if (Value == FStateImagesWidth) return;
  FStateImagesWidth = Value;
  Invalidate();
}

void TBaseVirtualTree::SetButtonStyle(TVTButtonStyle Value) {
  if (Value == FButtonStyle) return;
  FButtonStyle = Value;
  if (!IsLoading() && HandleAllocated()) Invalidate();
}

void TBaseVirtualTree::SetCheckImageKind(TCheckImageKind Value) {
  if (Value == FCheckImageKind) return;
  FCheckImageKind = Value;
  // The image lists of the other kinds are 16 pixels; the system's check
  // boxes get the size the window measures for them.
  if (Value != ckSystem) FImageSizes[iiCheck] = TSize{Scaled(16), Scaled(16)};
  if (HandleAllocated() && FUpdateCount == 0 && !IsLoading()) Invalidate();
}

void TBaseVirtualTree::SetSelectionCurveRadius(int32_t Value) {
  if (Value == FSelectionCurveRadius) return;
  FSelectionCurveRadius = Value;
  if (HandleAllocated() && !IsLoading()) Invalidate();
}

void TBaseVirtualTree::SetLineMode(TVTLineMode Value) {
  if (Value == FLineMode) return;
  FLineMode = Value;
  if (HandleAllocated() && !IsLoading()) Invalidate();
}

// Asks for a menu at Node and then at each parent until a handler supplies one or sets askParent
// to false. Without a node the handler is asked once, with a null node and NoColumn.
TPopupMenu* TBaseVirtualTree::DoGetPopupMenu(PVirtualNode Node, TColumnIndex Column, const TPoint& Position) {
  if (!OnGetPopupMenu) return nullptr;
  TPopupMenu* menu = nullptr;
  bool askParent = true;
  if (!Node || Node == FRoot) {
    OnGetPopupMenu(this, nullptr, NoColumn, Position, askParent, menu);
    return menu;
  }
  for (PVirtualNode n = Node; n != FRoot; n = n->Parent) {
    OnGetPopupMenu(this, n, Column, Position, askParent, menu);
    if (menu || !askParent) break;
  }
  return menu;
}

void TBaseVirtualTree::DoPopupMenu(PVirtualNode Node, TColumnIndex Column, TPoint Position) {
  TPopupMenu* menu = DoGetPopupMenu(Node, Column, Position);
  if (!menu || !FPlatform) return;
  // Entered before the menu is shown, so code running while it is open can see the state. It is
  // not left here.
  DoStateChange({tsPopupMenuShown});
  FPlatform->ShowPopupMenu(menu, Position);
}

// May raise OnGetPopupMenu just to find out, possibly for several ancestors. The event is spared
// when the window has a menu of its own.
bool TBaseVirtualTree::HasPopupMenu(PVirtualNode Node, TColumnIndex Column, TPoint Position) {
  return (FPlatform && FPlatform->PopupMenu()) || DoGetPopupMenu(Node, Column, Position) != nullptr;
}

void TBaseVirtualTree::UpdateColumnCheckState(TVirtualTreeColumn* Column) {
  if (Column) Column->SetCheckState(DetermineNextCheckState(Column->CheckType(), Column->CheckState()));
}

void TBaseVirtualTree::DoColumnResize(TColumnIndex Column) {
  if (IsLoading() || !HandleAllocated()) return;
  // Rows of several lines wrap anew in the new width.
  for (PVirtualNode n = GetFirstNoInit(false); n; n = GetNextNoInit(n, false))
    if (n->States.Contains(vsMultiline)) n->States.Exclude(vsHeightMeasured);
  UpdateHorizontalRange();
  if (FHeader->Columns().IsValidColumn(Column)) {
    TRect r = ClientRect();
    // Normally only the part from the column's leading edge onwards is repainted, since the
    // columns behind it move too; from right to left that is everything up to its right edge. With
    // toAutoSpanColumns the whole client area is repainted.
    if (!FOptions->AutoOptions().Contains(toAutoSpanColumns)) {
      int32_t left = 0, right = 0;
      FHeader->Columns().GetColumnBounds(Column, left, right);
      if (FBiDiMode == bdRightToLeft)
        r.Right = right;
      else
        r.Left = left;
    }
    FPlatform->InvalidateRect(&r, false);
    FHeader->InvalidateColumnWithGroup(Column);
  }
  // While the user drags a column border the window is painted at once so that it follows the
  // mouse. The event is held back while the header itself is resizing.
  if (FHeader->State() == TVTHeader::hsColumnWidthTracking && !FHeader->Resizing()) FPlatform->UpdateWindow();
  if (!FHeader->Resizing() && OnColumnResize) OnColumnResize(FHeader.get(), Column);
}

void TBaseVirtualTree::DoGetCursor(TVTCursor& Cursor) {
  if (OnGetCursor) OnGetCursor(this, Cursor);
}

// Header events pass the header as the sender, not the tree; this holds for the other header
// dispatchers below and for OnColumnResize.
void TBaseVirtualTree::DoGetHeaderCursor(TVTCursor& Cursor) {
  if (OnGetHeaderCursor) OnGetHeaderCursor(FHeader.get(), Cursor);
}

bool TBaseVirtualTree::DoCanSplitterResizeNode(TPoint P, PVirtualNode Node, TColumnIndex Column) {
  // A row's border may be dragged by default only in a real column that is fixed.
  const TVirtualTreeColumn* column = Column >= 0 ? FHeader->Columns().GetItem(Column) : nullptr;
  // This is only the proposal. The handler has the last word and can allow what the default
  // refuses, and it is called with a null Node or a negative Column too.
  bool allowed = FOptions->MiscOptions().Contains(toNodeHeightResize) && Node && Node != FRoot && column &&
                 column->Fixed();
  if (OnCanSplitterResizeNode) OnCanSplitterResizeNode(this, P, Node, Column, allowed);
  return allowed;
}

bool TBaseVirtualTree::DoNodeHeightTracking(PVirtualNode Node, TColumnIndex Column, TShiftState Shift,
                                            TPoint& TrackPoint, TPoint P) {
  // Without a handler the answer is yes, as in the other dispatchers here that start with allowed
  // set to true. TrackPoint is passed by reference, so the handler can move it.
  bool allowed = true;
  if (OnNodeHeightTracking) OnNodeHeightTracking(this, Node, Column, Shift, TrackPoint, P, allowed);
  return allowed;
}

bool TBaseVirtualTree::DoNodeHeightDblClickResize(PVirtualNode Node, TColumnIndex Column, TShiftState Shift,
                                                  TPoint P) {
  bool allowed = true;
  if (OnNodeHeightDblClickResize) OnNodeHeightDblClickResize(this, Node, Column, Shift, P, allowed);
  return allowed;
}

void TBaseVirtualTree::DoScroll(int32_t DeltaX, int32_t DeltaY) {
  if (OnScroll) OnScroll(this, DeltaX, DeltaY);
}

void TBaseVirtualTree::DoNodeClick(const THitInfo& HitInfo) {
  if (OnNodeClick) OnNodeClick(this, HitInfo);
}

void TBaseVirtualTree::DoColumnClick(TColumnIndex Column, TShiftState Shift) {
  if (OnColumnClick) OnColumnClick(this, Column, Shift);
}

void TBaseVirtualTree::DoColumnDblClick(TColumnIndex Column, TShiftState Shift) {
  if (OnColumnDblClick) OnColumnDblClick(this, Column, Shift);
}

void TBaseVirtualTree::DoHotChange(PVirtualNode OldNode, PVirtualNode NewNode) {
  if (OnHotChange) OnHotChange(this, OldNode, NewNode);
}

void TBaseVirtualTree::DoHeaderClick(const TVTHeaderHitInfo& HitInfo) {
  if (OnHeaderClick) OnHeaderClick(FHeader.get(), HitInfo);
}

void TBaseVirtualTree::DoHeaderDblClick(const TVTHeaderHitInfo& HitInfo) {
  if (OnHeaderDblClick) OnHeaderDblClick(FHeader.get(), HitInfo);
}

void TBaseVirtualTree::DoHeaderDragged(TColumnIndex Column, uint32_t OldPosition) {
  if (OnHeaderDragged) OnHeaderDragged(FHeader.get(), Column, OldPosition);
}

void TBaseVirtualTree::DoHeaderDraggedOut(TColumnIndex Column, TPoint DropPosition) {
  if (OnHeaderDraggedOut) OnHeaderDraggedOut(FHeader.get(), Column, DropPosition);
}

bool TBaseVirtualTree::DoHeaderDragging(TColumnIndex Column) {
  bool allowed = true;
  if (OnHeaderDragging) OnHeaderDragging(FHeader.get(), Column, allowed);
  return allowed;
}

void TBaseVirtualTree::DoHeaderMouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnHeaderMouseDown) OnHeaderMouseDown(FHeader.get(), Button, Shift, X, Y);
}

void TBaseVirtualTree::DoHeaderMouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (OnHeaderMouseMove) OnHeaderMouseMove(FHeader.get(), Shift, X, Y);
}

void TBaseVirtualTree::DoHeaderMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnHeaderMouseUp) OnHeaderMouseUp(FHeader.get(), Button, Shift, X, Y);
}

void TBaseVirtualTree::DoMouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TBaseVirtualTree::DoMouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}

void TBaseVirtualTree::DoBeforeDrawTreeLine(PVirtualNode Node, int32_t Level, int32_t& PosX) {
  if (OnBeforeDrawTreeLine) OnBeforeDrawTreeLine(this, Node, Level, PosX);
}

void TBaseVirtualTree::DoGetImageText(PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                                      std::string& ImageText) {
  if (OnGetImageText) OnGetImageText(this, Node, Kind, Column, ImageText);
}

// The base answer is the control's own hint, whatever the node and column are.
std::string TBaseVirtualTree::DoGetNodeHint(PVirtualNode, TColumnIndex, TVTTooltipLineBreakStyle& LineBreakStyle) {
  LineBreakStyle = hlbDefault;
  return FHint;
}

std::string TBaseVirtualTree::DoGetNodeToolTip(PVirtualNode, TColumnIndex,
                                               TVTTooltipLineBreakStyle& LineBreakStyle) {
  LineBreakStyle = hlbDefault;
  return FHint;
}

// Asks for the focused node and then its parents until a handler returns a context other than 0,
// and falls back to the tree's own. A negative focused column is passed as column 0.
int32_t TBaseVirtualTree::DoGetHelpContext() {
  int32_t context = 0;
  if (OnGetHelpContext) {
    const TColumnIndex column = FFocusedColumn < 0 ? 0 : FFocusedColumn;
    for (PVirtualNode n = FFocusedNode; n && n != FRoot && context == 0; n = n->Parent)
      OnGetHelpContext(this, n, column, context);
  }
  return context != 0 ? context : FHelpContext;
}

// ---------------------------------------------------------------------------
// Option changes

void TBaseVirtualTree::OptionsChanged(TVTPaintOptions OldPaint, TVTPaintOptions NewPaint) {
  // Rows marked vsFiltered appear or vanish with toShowFilteredNodes, so the visible count and the
  // totals have to follow.
  const bool filteredChanged = OldPaint.Contains(toShowFilteredNodes) != NewPaint.Contains(toShowFilteredNodes);
  if (filteredChanged && !IsLoading()) {
    const bool shown = NewPaint.Contains(toShowFilteredNodes);
    const bool window = HandleAllocated();
    if (window) BeginUpdate();
    TFinally end([&] {
      if (window) EndUpdate();
    });
    InterruptValidation();
    for (PVirtualNode n = GetFirstNoInit(false); n; n = GetNextNoInit(n, false)) {
      if (!n->States.Contains(vsFiltered)) continue;
      if (FullyVisible(n)) {
        if (shown)
          ++FVisibleCount;
        else
          --FVisibleCount;
      }
      // Only the row's own height is moved, not its TotalHeight: a filtered row of 18 pixels adds
      // 18 when shown and takes 18 away when hidden.
      AdjustTotalHeight(n, shown ? n->NodeHeight : -static_cast<int64_t>(n->NodeHeight), true);
    }
    // Which children count as shown changed with the option.
    if (FUpdateCount > 0)
      DoStateChange({tsUpdateHiddenChildrenNeeded});
    else
      DetermineHiddenChildrenFlagAllNodes();
    InvalidateCache();
    if (FUpdateCount == 0) ScheduleCacheValidation();
  }
  // The option changes the order in which rows appear, so cached positions no longer fit even
  // though no height has changed.
  if (OldPaint.Contains(toChildrenAbove) != NewPaint.Contains(toChildrenAbove)) {
    InvalidateCache();
    if (FUpdateCount == 0) {
      ScheduleCacheValidation();
      Invalidate();
    }
  }
  // The bookkeeping above is needed with or without a window; what follows concerns the window
  // only.
  if (!HandleAllocated() || IsLoading()) return;
  if (OldPaint.Contains(toThemeAware) != NewPaint.Contains(toThemeAware)) {
    // Visual styles only when the system has them on.
    if (NewPaint.Contains(toThemeAware)) {
      if (TreeThemesActive()) DoStateChange({tsUseThemes});
    } else {
      DoStateChange({}, {tsUseThemes});
    }
    // The frame is drawn with or without visual styles too.
    FPlatform->RedrawFrame();
  }
  Invalidate();
}

void TBaseVirtualTree::SelectionOptionsChanged(TVTSelectionOptions OldOptions, TVTSelectionOptions NewOptions) {
  auto added = [&](TVTSelectionOption o) { return NewOptions.Contains(o) && !OldOptions.Contains(o); };
  // Switching multiple selection either way, or adding a constraint, could leave a selection that
  // breaks the new rules, so it is dropped. Removing a constraint keeps it.
  if (OldOptions.Contains(toMultiSelect) != NewOptions.Contains(toMultiSelect) || added(toLevelSelectConstraint) ||
      added(toSiblingSelectConstraint))
    ClearSelection();
  // Without extended focus the focus belongs to the main column. This branch adds the repaint that
  // is needed when the focus leaves another column; the last statement resets the column also
  // without a window.
  if (OldOptions.Contains(toExtendedFocus) && !NewOptions.Contains(toExtendedFocus) && FFocusedColumn > 0 &&
      HandleAllocated()) {
    FFocusedColumn = FHeader->MainColumn();
    Invalidate();
  }
  if (!NewOptions.Contains(toExtendedFocus)) FFocusedColumn = FHeader->MainColumn();
}

void TBaseVirtualTree::MiscOptionsChanged(TVTMiscOptions OldOptions, TVTMiscOptions NewOptions) {
  if (!HandleAllocated() || IsLoading()) return;
  if (OldOptions.Contains(toCheckSupport) != NewOptions.Contains(toCheckSupport)) Invalidate();
  // The window's class style redraws it whole on resizing, or not.
  if (OldOptions.Contains(toFullRepaintOnResize) != NewOptions.Contains(toFullRepaintOnResize))
    FPlatform->RecreateWindow();
}

void TBaseVirtualTree::AutoOptionsChanged(TVTAutoOptions OldOptions, TVTAutoOptions NewOptions) {
  if (!HandleAllocated() || IsLoading()) return;
  if (OldOptions.Contains(toAutoSpanColumns) != NewOptions.Contains(toAutoSpanColumns)) Invalidate();
}

// ---------------------------------------------------------------------------
// Dispatchers

void TBaseVirtualTree::DoChange(PVirtualNode Node) {
  // EndUpdate() may come here while the timer still runs; stopping it keeps the same change from
  // being reported twice.
  StopTimer(tkChange);
  if (OnChange) OnChange(this, Node);
  DoStateChange({}, {tsChangePending});
  FLastChangedNode = nullptr;
}

void TBaseVirtualTree::DoStructureChange(PVirtualNode Node, TChangeReason Reason) {
  StopTimer(tkStructureChange);
  if (OnStructureChange) OnStructureChange(this, Node, Reason);
  DoStateChange({}, {tsStructureChangePending});
  FLastStructureChangeNode = nullptr;
  // Back to crIgnore, the value from which AdviseChangeEvent() starts collecting reasons again.
  FLastStructureChangeReason = crIgnore;
}

void TBaseVirtualTree::DoChecked(PVirtualNode Node) {
  if (OnChecked) OnChecked(this, Node);
}

// With toAlwaysSelectNode a selected node that was hidden by the collapse hands the selection to
// its visible parent.
void TBaseVirtualTree::DoCollapsed(PVirtualNode Node) {
  if (OnCollapsed) OnCollapsed(this, Node);
  if (!FOptions->SelectionOptions().Contains(toAlwaysSelectNode)) return;
  PVirtualNode selected = GetFirstSelected();
  if (selected && !FullyVisible(selected)) {
    PVirtualNode parent = GetVisibleParent(selected, false);
    // The root means there is no visible ancestor to select. Otherwise the parent is selected
    // before the old node is released, so in between the selection does not run empty.
    if (parent != FRoot) {
      SetSelected(parent, true);
      SetSelected(selected, false);
    }
  }
  EnsureNodeSelected();
}

bool TBaseVirtualTree::DoCollapsing(PVirtualNode Node) {
  bool allowed = true;
  if (OnCollapsing) OnCollapsing(this, Node, allowed);
  return allowed;
}

void TBaseVirtualTree::DoEndOperation(TVTOperationKind OperationKind) {
  if (OnEndOperation) OnEndOperation(this, OperationKind);
}

void TBaseVirtualTree::DoExpanded(PVirtualNode Node) {
  if (OnExpanded) OnExpanded(this, Node);
}

bool TBaseVirtualTree::DoExpanding(PVirtualNode Node) {
  bool allowed = true;
  if (OnExpanding) OnExpanding(this, Node, allowed);
  return allowed;
}

// Drops each pointer the tree keeps to a node that is about to be freed. A new field that holds a
// node has to be added to this list, or it would point to freed memory.
void TBaseVirtualTree::ClearNodeReferences(PVirtualNode Node) {
  for (PVirtualNode* ref : {&FLastChangedNode, &FHotNode, &FDropTargetNode, &FLastStructureChangeNode,
                            &FNextNodeToSelect, &FCheckNode, &FLastSearchNode, &FHeightTrackNode, &FLastHintNode,
                            &FFocusedNode, &FRangeAnchor})
    if (*ref == Node) *ref = nullptr;
  // A drop mode makes no sense without a target, so it is reset whenever there is none, not only
  // when Node was the target.
  if (FDropTargetNode == nullptr) FLastDropMode = dmNowhere;
}

// Last step in a node's life; Node is invalid after the call. The tree's own references are
// cleared before the event, so the handler does not find the dying node as the focused one.
void TBaseVirtualTree::DoFreeNode(PVirtualNode Node) {
  ++FFreedNodeCount;
  ClearNodeReferences(Node);
  // OnFreeNode is raised only if the node was initialised or its data area was handed out by
  // GetNodeData(). Other nodes hold nothing a handler could have stored there.
  if (Node->States.Contains(vsInitialized) || Node->States.Contains(vsOnFreeNodeCallRequired)) {
    if (OnFreeNode) {
      try {
        OnFreeNode(this, Node);
      } catch (...) {
        // A handler that throws must not leak the block, so it is freed here and the exception
        // goes on to the caller.
        FreeNodeBlock(Node);
        throw;
      }
    }
  }
  FreeNodeBlock(Node);
  // Inside an update block this waits for EndUpdate(), so deleting many nodes does not pick a new
  // selection after each one.
  if (FUpdateCount == 0) EnsureNodeSelected();
}

// The result says whether a handler was there at all; on false InitChildren() ignores the count.
bool TBaseVirtualTree::DoInitChildren(PVirtualNode Node, uint32_t& ChildCount) {
  if (!OnInitChildren) return false;
  OnInitChildren(this, Node, ChildCount);
  return true;
}

void TBaseVirtualTree::DoInitNode(PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& InitStates) {
  if (OnInitNode) OnInitNode(this, Parent, Node, InitStates);
}

// NodeHeight comes in with the present height, so a handler that leaves it alone keeps the row as
// it is.
void TBaseVirtualTree::DoMeasureItem(TCanvas* TargetCanvas, PVirtualNode Node, int32_t& NodeHeight) {
  if (OnMeasureItem) OnMeasureItem(this, TargetCanvas, Node, NodeHeight);
}

void TBaseVirtualTree::DoNodeCopied(PVirtualNode Node) {
  if (OnNodeCopied) OnNodeCopied(this, Node);
}

bool TBaseVirtualTree::DoNodeCopying(PVirtualNode Node, PVirtualNode NewParent) {
  bool allowed = true;
  if (OnNodeCopying) OnNodeCopying(this, Node, NewParent, allowed);
  return allowed;
}

void TBaseVirtualTree::DoNodeMoved(PVirtualNode Node) {
  if (OnNodeMoved) OnNodeMoved(this, Node);
}

bool TBaseVirtualTree::DoNodeMoving(PVirtualNode Node, PVirtualNode NewParent) {
  bool allowed = true;
  if (OnNodeMoving) OnNodeMoving(this, Node, NewParent, allowed);
  return allowed;
}

void TBaseVirtualTree::DoRemoveFromSelection(PVirtualNode Node) {
  if (OnRemoveFromSelection) OnRemoveFromSelection(this, Node);
}

void TBaseVirtualTree::DoAddToSelection(PVirtualNode Node) {
  if (OnAddToSelection) OnAddToSelection(this, Node);
}

void TBaseVirtualTree::DoReset(PVirtualNode Node) {
  if (OnResetNode) OnResetNode(this, Node);
}

void TBaseVirtualTree::DoStartOperation(TVTOperationKind OperationKind) {
  if (OnStartOperation) OnStartOperation(this, OperationKind);
}

void TBaseVirtualTree::DoUpdating(TVTUpdateState State) {
  if (OnUpdating) OnUpdating(this, State);
}

}  // namespace lorimand
