#pragma once

// The Brandelt virtual tree's node model, TBaseVirtualTree: a skeleton of node
// blocks that the tree creates in bulk and fills lazily through events, with the
// counters, visibility, expansion, navigation, sorting, check states, selection,
// focus, update blocks, change notification, the position cache, scrolling,
// geometry, hit testing and the mouse, keyboard and drag handling that the
// window forwards. The class is implemented by the Brandelt.Tree*.cpp files, one
// concept each.
//
// This unit never talks to a window. Everything that would (repainting,
// scroll bars, timers, scrolling a node into view, posting the background
// worker's state requests) goes through the protected virtual hooks in the
// "Window seam" section of TBaseVirtualTree, which do nothing (or deliver at
// once) in the base class. The windowed tree overrides them.
//
// Threads: every operation runs on the thread that created the tree (the GUI
// thread). The one process-wide worker thread only reads a tree while it
// builds the tree's position cache; every operation that changes links,
// heights, visibility or order first stops that work and waits for it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Brandelt/Brandelt.Events.h"
#include "Brandelt/Brandelt.Header.h"
#include "Brandelt/Brandelt.Node.h"
#include "Brandelt/Brandelt.Options.h"
#include "Brandelt/Brandelt.Paint.h"
#include "Brandelt/Brandelt.Platform.h"
#include "Brandelt/Brandelt.Themes.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Node enumerations for range-for loops:
//   for (PVirtualNode n : Tree.Nodes()) ...
// Each step is computed from the current node when the loop advances, so the
// body may move the current node.

class TVTNodeEnumeration {
 public:
  class Iterator {
   public:
    PVirtualNode operator*() const { return FCurrent; }
    Iterator& operator++();
    bool operator!=(const Iterator& other) const { return FCurrent != other.FCurrent; }
    bool operator==(const Iterator& other) const { return FCurrent == other.FCurrent; }

   private:
    friend class TVTNodeEnumeration;
    const TVTNodeEnumeration* FEnum = nullptr;
    PVirtualNode FCurrent = nullptr;
  };
  TVTNodeEnumeration(TVTEnumerationMode Mode, TBaseVirtualTree* Tree, bool ConsiderChildrenAbove,
                     PVirtualNode StartNode = nullptr, bool IncludeFiltered = false)
      : FMode(Mode), FTree(Tree), FConsiderChildrenAbove(ConsiderChildrenAbove), FStartNode(StartNode),
        FIncludeFiltered(IncludeFiltered) {}
  Iterator begin() const;
  Iterator end() const { return Iterator(); }
  PVirtualNode GetNext(PVirtualNode Current) const;

 private:
  TVTEnumerationMode FMode;
  TBaseVirtualTree* FTree;
  bool FConsiderChildrenAbove;
  PVirtualNode FStartNode;
  bool FIncludeFiltered;
};

class TWorkerThread;

// The window's drawing under the tree's cell painting primitives: the window's
// painter hands the tree one while the tree has a window, and the tree's
// virtual primitives (PaintCheckImage .. DrawVerticalLine) draw through it, so
// a derived tree that overrides a primitive changes what is painted and may
// still call the base for the platform's drawing.
class TVTPaintPrimitives {
 public:
  virtual ~TVTPaintPrimitives() = default;
  virtual void PaintCheckImage(TCanvas* Canvas, const TVTCellImage& ImageInfo, bool Selected) = 0;
  virtual void PaintImage(TVTCellPaintContext& PaintInfo, TVTCellImageSlot ImageInfoIndex, bool DoOverlay) = 0;
  virtual void PaintNodeButton(TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& R,
                               int32_t ButtonX, int32_t ButtonY, TBiDiMode BidiMode) = 0;
  virtual void PaintTreeLines(const TVTCellPaintContext& PaintInfo, int32_t VAlignment, int32_t IndentSize,
                              const std::vector<TVTLineType>& LineImage) = 0;
  virtual void PaintSelectionRectangle(TCanvas* Target, int32_t WindowOrgX, const TRect& SelectionRect,
                                       const TRect& TargetRect) = 0;
  // The insert line at the top (Above) or bottom of the row R; the drop-mark
  // glyph of a header cell in the 24 x 24 box R (Left: the one before the cell).
  virtual void PaintDropMarkLine(TCanvas* Canvas, const TRect& R, bool Above) = 0;
  virtual void PaintHeaderDropMarkGlyph(TCanvas* Canvas, const TRect& R, bool Left) = 0;
  // Fills R (one pixel high or wide) with the canvas's current brush colour.
  virtual void DrawLine(TCanvas* Canvas, const TRect& R) = 0;
  virtual void PaintItemBackground(TVTCellPaintContext& PaintInfo, bool Offset, const TRect& R) = 0;
  virtual void PaintCellBackground(TVTCellPaintContext& PaintInfo, int32_t WindowOrgX, int32_t MaxWidth) = 0;
  // The window's paint and a paint of any rectangle of the tree into a canvas.
  virtual void Paint(TCanvas* Canvas, const TRect& UpdateRect) = 0;
  virtual void PaintTree(TCanvas* TargetCanvas, const TRect& Window, TPoint Target,
                         TVTCellPaintOptions PaintOptions) = 0;
  // Puts Notification in place of the canvas font's change notification and
  // answers the one that was there.
  virtual std::function<void()> SwapFontNotification(TCanvas* Canvas, std::function<void()> Notification) = 0;
};

class TBaseVirtualTree {
 public:
  // Codes of the background worker's state requests (4 bits each way).
  static constexpr uint32_t CodeStopValidation = 1;
  static constexpr uint32_t CodeUseCache = 2;
  static constexpr uint32_t CodeValidating = 4;
  static constexpr uint32_t CodeValidationNeeded = 8;
  // One position-cache entry every this many visible rows; trees with no more
  // visible rows than this never use the worker.
  static constexpr uint32_t DefaultCacheThreshold = 2000;

  struct TCacheEntry {
    PVirtualNode Node;
    uint32_t AbsoluteTop;
  };

  TBaseVirtualTree();
  virtual ~TBaseVirtualTree();
  TBaseVirtualTree(const TBaseVirtualTree&) = delete;
  TBaseVirtualTree& operator=(const TBaseVirtualTree&) = delete;

  // Creates the hidden root when it does not exist yet. The constructor has
  // already done so; derived trees may extend this step.
  virtual void AfterConstruction();
  // Copies the settings of another tree (not its nodes: this tree gets
  // RootNodeCount fresh nodes). Ignored while this tree is read-only.
  virtual void Assign(const TBaseVirtualTree& Source);

  // --- Node model ----------------------------------------------------------
  PVirtualNode RootNode() const { return FRoot; }
  static TBaseVirtualTree* TreeFromNode(PVirtualNode Node);
  virtual uint32_t AllocateInternalData(uint32_t Size);
  uint32_t TotalInternalDataSize() const { return FTotalInternalDataSize; }
  int32_t NodeDataSize() const { return FNodeDataSize; }
  void SetNodeDataSize(int32_t Value);
  // Asked when the first node is made while NodeDataSize is -1: Size comes in
  // as 8 (room for one reference), then OnGetNodeDataSize may change it.
  virtual void DoGetNodeDataSize(int32_t& Size);
  void* GetNodeData(PVirtualNode Node);
  template <typename T>
  T* GetNodeData(PVirtualNode Node) { return static_cast<T*>(GetNodeData(Node)); }
  uint32_t GetNodeLevel(PVirtualNode Node) const;
  bool HasAsParent(PVirtualNode Node, PVirtualNode PotentialParent) const;
  uint32_t DefaultNodeHeight() const { return FDefaultNodeHeight; }
  void SetDefaultNodeHeight(uint32_t Value);
  uint32_t GetNodeHeight(PVirtualNode Node);
  void SetNodeHeight(PVirtualNode Node, uint32_t Value);
  void AdjustTotalCount(PVirtualNode Node, int64_t Value, bool Relative = false);
  void AdjustTotalHeight(PVirtualNode Node, int64_t Value, bool Relative = false);
  void MeasureItemHeight(TCanvas* Canvas, PVirtualNode Node);
  uint32_t TotalCount() const { return FRoot->TotalCount - 1; }  // real nodes

  // --- Initialisation and structure ---------------------------------------
  virtual void InitNode(PVirtualNode Node);
  virtual void InitChildren(PVirtualNode Node);
  void ValidateNode(PVirtualNode Node, bool Recursive);
  void ValidateChildren(PVirtualNode Node, bool Recursive);
  virtual void ReinitNode(PVirtualNode Node, bool Recursive);
  void ReinitChildren(PVirtualNode Node, bool Recursive);
  void ResetNode(PVirtualNode Node);
  uint32_t ChildCount(PVirtualNode Node) const { return Node ? Node->ChildCount : FRoot->ChildCount; }
  void SetChildCount(PVirtualNode Node, uint32_t NewChildCount);
  uint32_t RootNodeCount() const { return FRoot->ChildCount; }
  void SetRootNodeCount(uint32_t Value);
  virtual PVirtualNode AddChild(PVirtualNode Parent, const void* UserData = nullptr);
  PVirtualNode InsertNode(PVirtualNode Node, TVTNodeAttachMode Mode, const void* UserData = nullptr);
  void DeleteChildren(PVirtualNode Node, bool ResetHasChildren = false);
  void DeleteNode(PVirtualNode Node, bool Reindex = true);
  void DeleteSelectedNodes();
  void Clear();
  void MoveTo(PVirtualNode Source, PVirtualNode Target, TVTNodeAttachMode Mode, bool ChildrenOnly);
  // Copies Source's subtree (links, states, heights, check fields and the
  // caller data bytes) to Target; answers the new node (the first new one
  // with ChildrenOnly), nil when nothing was copied. OnNodeCopied is raised
  // for every node made, parents first: where the caller data refers to
  // something owned, that is the place to duplicate it.
  PVirtualNode CopyTo(PVirtualNode Source, PVirtualNode Target, TVTNodeAttachMode Mode, bool ChildrenOnly);

  // --- Visibility and expansion --------------------------------------------
  uint32_t VisibleCount() const { return FVisibleCount; }
  bool IsEffectivelyFiltered(PVirtualNode Node) const;
  bool IsEffectivelyVisible(PVirtualNode Node) const;
  bool FullyVisible(PVirtualNode Node) const;
  bool Expanded(PVirtualNode Node) const { return Node && Node->States.Contains(vsExpanded); }
  void SetExpanded(PVirtualNode Node, bool Value);
  bool IsVisible(PVirtualNode Node);
  void SetVisible(PVirtualNode Node, bool Value);
  bool IsFiltered(PVirtualNode Node) const { return Node && Node->States.Contains(vsFiltered); }
  void SetFiltered(PVirtualNode Node, bool Value);
  bool IsDisabled(PVirtualNode Node) const { return Node && Node->States.Contains(vsDisabled); }
  void SetDisabled(PVirtualNode Node, bool Value);
  bool HasChildren(PVirtualNode Node) const;
  void SetHasChildren(PVirtualNode Node, bool Value);
  bool IsFirstVisibleChild(PVirtualNode Parent, PVirtualNode Node);
  bool IsLastVisibleChild(PVirtualNode Parent, PVirtualNode Node);
  bool HasVisibleNextSibling(PVirtualNode Node) const;
  bool HasVisiblePreviousSibling(PVirtualNode Node) const;
  virtual uint32_t CountVisibleChildren(PVirtualNode Node) const;
  virtual void DetermineHiddenChildrenFlag(PVirtualNode Node);
  virtual void DetermineHiddenChildrenFlagAllNodes();
  void ToggleNode(PVirtualNode Node);
  void FullExpand(PVirtualNode Node = nullptr);
  void FullCollapse(PVirtualNode Node = nullptr);
  // Runs Steps steps of Callback over Duration ms, waiting actively on the
  // millisecond clock between them (StepSize pixels each; a last call with
  // step size 0 lets the callback finish); false when Duration is 0; nothing
  // while another animation runs.
  virtual bool Animate(uint32_t Steps, uint32_t Duration,
                       const std::function<bool(uint32_t Step, uint32_t StepSize, void* Data)>& Callback, void* Data);
  // What one step of the expand and collapse animation works with: the window
  // to draw on, the background colour, two bands of rows that scroll (R1 by
  // the step, R2 by the step scaled by ScaleFactor with the rounding carried
  // in MissedSteps) and their directions.
  enum TToggleAnimationMode : uint8_t { tamScrollUp, tamScrollDown, tamNoScroll };
  struct TToggleAnimationData {
    TVTPlatform* Window = nullptr;
    TColor Brush = clWindow;
    TRect R1, R2;
    TToggleAnimationMode Mode1 = tamNoScroll, Mode2 = tamNoScroll;
    double ScaleFactor = 0;
    double MissedSteps = 0;
    // How far each band has scrolled so far (the stripe at its edge that shows the background).
    int32_t Scrolled1 = 0, Scrolled2 = 0;
  };
  // One step of the animation (Step 0 first); false ends it.
  bool ToggleCallback(uint32_t Step, uint32_t StepSize, TToggleAnimationData& Data);

  // --- Navigation ----------------------------------------------------------
  PVirtualNode GetFirst(bool ConsiderChildrenAbove = false);
  PVirtualNode GetFirstNoInit(bool ConsiderChildrenAbove = false);
  PVirtualNode GetFirstChild(PVirtualNode Node);
  PVirtualNode GetFirstChildNoInit(PVirtualNode Node) const;
  PVirtualNode GetLastChild(PVirtualNode Node);
  PVirtualNode GetLastChildNoInit(PVirtualNode Node) const;
  PVirtualNode GetFirstInitialized(bool ConsiderChildrenAbove = false);
  PVirtualNode GetFirstLeaf();
  PVirtualNode GetFirstLevel(uint32_t Level);
  PVirtualNode GetFirstSelected(bool ConsiderChildrenAbove = false);
  PVirtualNode GetFirstChecked(TCheckState State = csCheckedNormal, bool ConsiderChildrenAbove = false);
  PVirtualNode GetFirstVisible(PVirtualNode Node = nullptr, bool ConsiderChildrenAbove = true,
                               bool IncludeFiltered = false);
  PVirtualNode GetFirstVisibleNoInit(PVirtualNode Node = nullptr, bool ConsiderChildrenAbove = true,
                                     bool IncludeFiltered = false);
  PVirtualNode GetFirstVisibleChild(PVirtualNode Node, bool IncludeFiltered = false);
  PVirtualNode GetFirstVisibleChildNoInit(PVirtualNode Node, bool IncludeFiltered = false);
  PVirtualNode GetLast(PVirtualNode Node = nullptr, bool ConsiderChildrenAbove = false);
  PVirtualNode GetLastNoInit(PVirtualNode Node = nullptr, bool ConsiderChildrenAbove = false);
  PVirtualNode GetLastVisible(PVirtualNode Node = nullptr, bool ConsiderChildrenAbove = true,
                              bool IncludeFiltered = false);
  PVirtualNode GetLastVisibleNoInit(PVirtualNode Node = nullptr, bool ConsiderChildrenAbove = true,
                                    bool IncludeFiltered = false);
  PVirtualNode GetNext(PVirtualNode Node, bool ConsiderChildrenAbove = false);
  PVirtualNode GetNextNoInit(PVirtualNode Node, bool ConsiderChildrenAbove = false);
  PVirtualNode GetNextInitialized(PVirtualNode Node, bool ConsiderChildrenAbove = false);
  PVirtualNode GetNextLeaf(PVirtualNode Node);
  PVirtualNode GetNextLevel(PVirtualNode Node, uint32_t Level);
  PVirtualNode GetNextSelected(PVirtualNode Node, bool ConsiderChildrenAbove = false);
  PVirtualNode GetNextChecked(PVirtualNode Node, TCheckState State = csCheckedNormal,
                              bool ConsiderChildrenAbove = false);
  PVirtualNode GetNextSibling(PVirtualNode Node);
  PVirtualNode GetNextVisibleSibling(PVirtualNode Node, bool IncludeFiltered = false);
  PVirtualNode GetNextVisibleSiblingNoInit(PVirtualNode Node, bool IncludeFiltered = false);
  PVirtualNode GetNextVisible(PVirtualNode Node, bool ConsiderChildrenAbove = true);
  PVirtualNode GetNextVisibleNoInit(PVirtualNode Node, bool ConsiderChildrenAbove = true);
  PVirtualNode GetPrevious(PVirtualNode Node, bool ConsiderChildrenAbove = false);
  PVirtualNode GetPreviousNoInit(PVirtualNode Node, bool ConsiderChildrenAbove = false);
  PVirtualNode GetPreviousSibling(PVirtualNode Node);
  PVirtualNode GetPreviousVisibleSibling(PVirtualNode Node, bool IncludeFiltered = false);
  PVirtualNode GetPreviousVisibleSiblingNoInit(PVirtualNode Node, bool IncludeFiltered = false);
  PVirtualNode GetPreviousVisible(PVirtualNode Node, bool ConsiderChildrenAbove = true);
  PVirtualNode GetPreviousVisibleNoInit(PVirtualNode Node, bool ConsiderChildrenAbove = true);
  PVirtualNode GetNodeParent(PVirtualNode Node) const;
  PVirtualNode GetVisibleParent(PVirtualNode Node, bool IncludeFiltered = false) const;
  int32_t CompareNodePositions(PVirtualNode Node1, PVirtualNode Node2, bool ConsiderChildrenAbove = false) const;

  TVTNodeEnumeration Nodes(bool ConsiderChildrenAbove = false) {
    return TVTNodeEnumeration(emAll, this, ConsiderChildrenAbove);
  }
  TVTNodeEnumeration SelectedNodes(bool ConsiderChildrenAbove = false) {
    return TVTNodeEnumeration(emSelected, this, ConsiderChildrenAbove);
  }
  TVTNodeEnumeration VisibleNodes(PVirtualNode Node = nullptr, bool ConsiderChildrenAbove = true,
                                  bool IncludeFiltered = false) {
    return TVTNodeEnumeration(emVisible, this, ConsiderChildrenAbove, Node, IncludeFiltered);
  }

  // --- Update blocks, states, notification ---------------------------------
  virtual void BeginUpdate();
  virtual void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }
  TVirtualTreeStates TreeStates() const;
  // A rubber band is about to start or runs.
  bool DrawSelectionActive() const { return FStates.ContainsAny({tsDrawSelPending, tsDrawSelecting}); }
  virtual void DoStateChange(TVirtualTreeStates Enter, TVirtualTreeStates Leave = {});
  void StartOperation(TVTOperationKind OperationKind);
  void EndOperation(TVTOperationKind OperationKind);
  bool OperationCanceled() const { return FOperationCount > 0 && FOperationCanceled; }
  // Asks the running operation (sorting) to stop at its next step.
  void CancelOperation();
  // The window reports the expiry of a timer it was asked to start.
  void TimerExpired(TVTTimerKind Kind);

  // --- Sorting ---------------------------------------------------------------
  virtual void Sort(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction, bool DoInit = true);
  virtual void SortTree(TColumnIndex Column, TSortDirection Direction, bool DoInit = true);

  // --- Check states ----------------------------------------------------------
  TCheckState GetCheckState(PVirtualNode Node) const { return Node ? Node->CheckState : csUncheckedNormal; }
  // The user-level change: asks OnChecking, then applies with propagation.
  void SetCheckState(PVirtualNode Node, TCheckState Value);
  TCheckType GetCheckType(PVirtualNode Node) const { return Node ? Node->CheckType : ctNone; }
  void SetCheckType(PVirtualNode Node, TCheckType Value);
  bool GetChecked(PVirtualNode Node) const { return Node && Node->CheckState == csCheckedNormal; }
  void SetChecked(PVirtualNode Node, bool Value) { SetCheckState(Node, Value ? csCheckedNormal : csUncheckedNormal); }
  virtual bool ApplyCheckState(PVirtualNode Node, TCheckState NewState);
  virtual bool DoChecking(PVirtualNode Node, TCheckState& NewState);
  bool CheckPropagationActive() const { return FCheckPropagationCount > 0; }

  // --- Selection and focus ---------------------------------------------------
  bool Selected(PVirtualNode Node) const { return Node && Node->States.Contains(vsSelected); }
  void SetSelected(PVirtualNode Node, bool Value);
  // Number of selected nodes (entries waiting to be packed out are not counted).
  int32_t SelectedCount() const { return static_cast<int32_t>(FSelection.size()) - FRemovedSelectionCount; }
  virtual void AddToSelection(PVirtualNode Node);
  virtual bool AddToSelection(const PVirtualNode* NewItems, int32_t NewLength, bool ForceInsert = false);
  virtual void RemoveFromSelection(PVirtualNode Node);
  void ClearSelection();
  void SelectAll(bool VisibleOnly);
  std::vector<PVirtualNode> GetSortedSelection(bool Resolve);
  bool SelectionLocked() const { return FSelectionLocked; }
  void SetSelectionLocked(bool Value) { FSelectionLocked = Value; }
  PVirtualNode RangeAnchor() const { return FRangeAnchor; }
  void HandleClickSelection(PVirtualNode LastFocused, PVirtualNode NewNode, TShiftState Shift, bool DragPending);
  void SelectNodes(PVirtualNode StartNode, PVirtualNode EndNode, bool AddOnly);
  void AddRangeToSelection(PVirtualNode FromNode, PVirtualNode ToNode);
  void RemoveRangeFromSelection(PVirtualNode FromNode, PVirtualNode ToNode);
  void EnsureNodeSelected();
  PVirtualNode FocusedNode() const { return FFocusedNode; }
  void SetFocusedNode(PVirtualNode Value);
  TColumnIndex FocusedColumn() const { return FFocusedColumn; }
  void SetFocusedColumn(TColumnIndex Value);

  // --- Position cache and root-index cache -----------------------------------
  void InvalidateCache();
  virtual void ScheduleCacheValidation();
  void InterruptValidation();
  // Builds the position cache; runs on the worker thread, which must see no
  // event and change nothing but the cache. Answers whether it was completed.
  virtual bool ValidateCache();
  // Builds the position cache on the calling thread, exactly as the worker
  // would, and applies the resulting states (tests and benchmarks).
  bool ValidateCacheNow();
  // Waits until the worker no longer holds or queues this tree and applies
  // its state requests.
  void WaitForValidation();
  // Applies the worker's state requests that arrived since the last call (the
  // window does this on its state message; see PostStateChange). Position
  // lookups call it too, so a tree without a window still gets its cache.
  void ProcessStateMessages();
  void ApplyStateMessage(uint32_t EnterCode, uint32_t LeaveCode, uint64_t Generation);
  // The window's state message (TreeStateMessage) arrived: applies the
  // request it carries.
  void WMChangeState(uint64_t WParam, uint64_t LParam);
  bool PositionCacheUsable() const;
  // Granularity and threshold of the position cache (tests use small values to
  // get many entries from small trees).
  uint32_t CacheThreshold() const { return FCacheThreshold; }
  void SetCacheThreshold(uint32_t Value);
  const std::vector<TCacheEntry>& PositionCache() const { return FPositionCache; }
  uint64_t CacheGeneration() const { return FCacheGeneration.load(std::memory_order_relaxed); }
  PVirtualNode FindInPositionCache(PVirtualNode Node, uint32_t& CurPos) const;
  PVirtualNode FindInPositionCache(uint32_t Position, uint32_t& CurPos) const;
  // The visible node whose row covers the content position Position (0 = top
  // of the first row) and that row's top; nil past the last row.
  PVirtualNode GetNodeAtPosition(uint32_t Position, uint32_t& NodeTop);
  // Top of a fully visible, effectively visible node's row in content
  // coordinates; false for other nodes.
  bool GetNodeTop(PVirtualNode Node, uint32_t& Top);
  uint32_t GetRootIndex(PVirtualNode Node);
  void InvalidateRootIndexCache() { FRootIndexCacheDirty = true; }
  void RebuildRootIndexCache();
  // Height of all rows.
  uint32_t TotalVisibleHeight() const { return FRoot->TotalHeight - FRoot->NodeHeight; }

  // --- Line images ---------------------------------------------------------
  // Fills the line piece of every indentation step of Node's row; answers the
  // number of selected ancestors.
  virtual int32_t DetermineLineImages(PVirtualNode Node, std::vector<TVTLineType>& LineImage);
  int32_t GetLevelDifference(PVirtualNode Node1, PVirtualNode Node2) const;

  // --- Options, header and properties -----------------------------------------
  TCustomVirtualTreeOptions& TreeOptions() { return *FOptions; }
  const TCustomVirtualTreeOptions& TreeOptions() const { return *FOptions; }
  TVTHeader& Header() { return *FHeader; }
  const TVTHeader& Header() const { return *FHeader; }
  uint32_t ChangeDelay() const { return FChangeDelay; }
  void SetChangeDelay(uint32_t Value) { FChangeDelay = Value; }
  uint32_t AnimationDuration() const { return FAnimationDuration; }
  void SetAnimationDuration(uint32_t Value);
  TVTDensity Density() const { return FDensity; }
  void SetDensity(TVTDensity Value);
  TVTNodeAttachMode DefaultPasteMode() const { return FDefaultPasteMode; }
  void SetDefaultPasteMode(TVTNodeAttachMode Value) { FDefaultPasteMode = Value; }
  const std::string& EmptyListMessage() const { return FEmptyListMessage; }
  void SetEmptyListMessage(const std::string& Value);
  uint32_t Indent() const { return FIndent; }
  void SetIndent(uint32_t Value);
  uint32_t Margin() const { return FMargin; }
  void SetMargin(uint32_t Value);
  uint32_t TextMargin() const { return FTextMargin; }
  void SetTextMargin(uint32_t Value);
  uint32_t BottomSpace() const { return FBottomSpace; }
  void SetBottomSpace(uint32_t Value);
  TVTNodeAlignment NodeAlignment() const { return FNodeAlignment; }
  void SetNodeAlignment(TVTNodeAlignment Value);
  TVTIncrementalSearch IncrementalSearch() const { return FIncrementalSearch; }
  void SetIncrementalSearch(TVTIncrementalSearch Value);
  // The drawing scale factor, never below 1.0: every paint sets it from the
  // canvas's scale factor, and the glyph renderer draws at it.
  double Scale() const { return FScale; }
  void SetScale(double Value) { FScale = std::max(1.0, Value); }
  bool IsReadOnly() const;
  // The drag feedback of the window: node under the mouse and where a drop goes.
  PVirtualNode DropTargetNode() const { return FDropTargetNode; }
  void SetDropTargetNode(PVirtualNode Value) { FDropTargetNode = Value; }
  TDropMode LastDropMode() const { return FLastDropMode; }
  void SetLastDropMode(TDropMode Value) { FLastDropMode = Value; }
  PVirtualNode HotNode() const { return FHotNode; }
  void SetHotNode(PVirtualNode Value) { FHotNode = Value; }
  PVirtualNode CheckNode() const { return FCheckNode; }
  void SetCheckNode(PVirtualNode Value) { FCheckNode = Value; }
  PVirtualNode LastSearchNode() const { return FLastSearchNode; }
  void SetLastSearchNode(PVirtualNode Value) { FLastSearchNode = Value; }
  PVirtualNode HeightTrackNode() const { return FHeightTrackNode; }
  void SetHeightTrackNode(PVirtualNode Value) { FHeightTrackNode = Value; }
  PVirtualNode LastHintNode() const { return FLastHintNode; }
  void SetLastHintNode(PVirtualNode Value) { FLastHintNode = Value; }
  PVirtualNode NextNodeToSelect() const { return FNextNodeToSelect; }
  bool IsDestroying() const { return FDestroying; }

  // --- Settings read where they are used ---------------------------------------
  // The resolution the tree's pixel sizes are designed for (96 until the window
  // says otherwise) and a size designed at 96 DPI scaled to it (rounded).
  int32_t FontPixelsPerInch() const { return FFontPixelsPerInch; }
  int32_t Scaled(int32_t Value) const;
  // The rectangle a drag image may cover (350 x 200 scaled).
  int32_t DragHeight() const { return FDragHeight; }
  void SetDragHeight(int32_t Value) { FDragHeight = Value; }
  int32_t DragWidth() const { return FDragWidth; }
  void SetDragWidth(int32_t Value) { FDragWidth = Value; }
  TDragKind DragKind() const { return FDragKind; }
  void SetDragKind(TDragKind Value) { FDragKind = Value; }
  // How hints are chosen over nodes (hmTooltip: a cut-off text shows whole).
  TVTHintMode HintMode() const { return FHintMode; }
  void SetHintMode(TVTHintMode Value) { FHintMode = Value; }
  // The control's own hint (hmDefault, hmHintAndDefault) and whether hints show.
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Value) { FHint = Value; }
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value) { FShowHint = Value; }
  // The cursor over the hot node with toHotTrack.
  TVTCursor HotCursor() const { return FHotCursor; }
  void SetHotCursor(TVTCursor Value) { FHotCursor = Value; }
  // Widths to draw the normal and state images at (0: the lists' own).
  int32_t ImagesWidth() const { return FImagesWidth; }
  void SetImagesWidth(int32_t Value);
  int32_t StateImagesWidth() const { return FStateImagesWidth; }
  void SetStateImagesWidth(int32_t Value);
  // Settings the painting reads.
  TVTButtonStyle ButtonStyle() const { return FButtonStyle; }
  void SetButtonStyle(TVTButtonStyle Value);
  // The check images; the image size follows (0 for ckSystem, 16 otherwise,
  // until the window measures the real images).
  TCheckImageKind CheckImageKind() const { return FCheckImageKind; }
  void SetCheckImageKind(TCheckImageKind Value);
  uint8_t SelectionBlendFactor() const { return FSelectionBlendFactor; }
  void SetSelectionBlendFactor(uint8_t Value) { FSelectionBlendFactor = Value; }
  int32_t SelectionCurveRadius() const { return FSelectionCurveRadius; }
  void SetSelectionCurveRadius(int32_t Value);
  TVTLineMode LineMode() const { return FLineMode; }
  void SetLineMode(TVTLineMode Value);
  TVTDrawSelectionMode DrawSelectionMode() const { return FDrawSelectionMode; }
  void SetDrawSelectionMode(TVTDrawSelectionMode Value) { FDrawSelectionMode = Value; }
  // The tree's colour (columns with coParentColor follow it).
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  // The tree's font as the window has it; a change raises CMFontChanged.
  const TVTFont& Font() const { return FFont; }
  void SetFont(const TVTFont& Value);
  // The window's normal and state image lists (opaque here; Assign copies
  // them, and the window shows what the tree holds).
  void* WindowImages = nullptr;
  void* WindowStateImages = nullptr;
  // The help context shown by F1 when no node answers one.
  int32_t HelpContext() const { return FHelpContext; }
  void SetHelpContext(int32_t Value) { FHelpContext = Value; }

  // --- Resolution and font -----------------------------------------------------
  // The window's resolution changed from FromPpi to ToPpi: every size that
  // differs from its scaled default scales with it (AutoAdjustLayout).
  void ScaleForPixelsPerInch(int32_t FromPpi, int32_t ToPpi);
  // Scaling by M/D: with toAutoChangeScale the default row height and the
  // header follow. Our class library scales controls only for a change of
  // resolution, which comes through ScaleForPixelsPerInch (AutoAdjustLayout
  // already scales the row height and the header there, so that path must not
  // come here as well); this is for a library that also scales by a ratio.
  virtual void ChangeScale(int32_t M, int32_t D);
  // Each size that differs from its scaled default is multiplied (X
  // horizontal, Y vertical); rows too when DefaultNodeHeight does.
  virtual void AutoAdjustLayout(double X, double Y);
  // With toAutoChangeScale and a window: a row that is lower than the text
  // height of "Tg" becomes as high.
  void AutoScale();
  // The font changed: the automatic row height, a repaint, the header's font.
  virtual void CMFontChanged();

  // --- Loading -------------------------------------------------------------------
  // Between BeginLoading and Loaded most setters only store, and RootNodeCount
  // waits for the end.
  void BeginLoading() { ++FLoadingCount; }
  virtual void Loaded();

  // --- Window creation -------------------------------------------------------------
  // Around the creation of the window: sizing waits until it exists, then the
  // automatic row height, the fixed area, the auto-size column and the scroll
  // bars follow.
  void CreateWindowBegin();
  void CreateWindowEnd();

  // --- Actions -----------------------------------------------------------------
  // Select all (every node) or delete the selected nodes; true when handled.
  virtual bool ExecuteAction(TVTEditAction Action);

  // --- Scrolling (offsets are never positive) ---------------------------------
  int32_t OffsetX() const { return FOffsetX; }
  int32_t OffsetY() const { return FOffsetY; }
  void SetOffsetX(int32_t Value);
  void SetOffsetY(int32_t Value);
  TPoint OffsetXY() const { return TPoint{FOffsetX, FOffsetY}; }
  // The horizontal offset as the scroll bar sees it (mirrored right-to-left).
  int32_t EffectiveOffsetX() const { return FEffectiveOffsetX; }
  int32_t RangeX() const { return FRangeX; }
  int32_t RangeY() const { return FRangeY; }
  // Clamps the offsets into the ranges, scrolls the window and updates the
  // scroll bars; answers whether an offset changed.
  virtual bool DoSetOffsetXY(TPoint Value, TScrollUpdateOptions Options, const TRect* ClipRect = nullptr);
  void UpdateHorizontalRange();
  void UpdateEffectiveOffsetX();
  void UpdateVerticalScrollBar(bool DoRepaint);
  void UpdateHorizontalScrollBar(bool DoRepaint);
  bool ScrollIntoView(TColumnIndex Column, bool Center);
  void ScrollNodeToTop(PVirtualNode Node);
  void ScrollNodeToBottom(PVirtualNode Node);
  // The vertical bar's thumb position while it is dragged, as the system bar
  // reports it (0 without a window).
  int32_t GetVerticalTrackPos() const;
  virtual bool CanAutoScroll() const;
  TScrollBarOptions& ScrollBarOptions() { return *FScrollBarOptions; }
  TVTColors& Colors() { return *FColors; }
  // The window's whole client area (header included); empty without a platform.
  TRect ClientRect() const;
  // Width and height of the area the rows use (below a visible header).
  int32_t ClientWidth() const { return ClientRect().Width(); }
  int32_t ClientHeight() const;
  int32_t HeaderHeightShown() const;
  TBiDiMode BiDiMode() const { return FBiDiMode; }
  void SetBiDiMode(TBiDiMode Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value) {
    if (Value == FAlignment) return;
    FAlignment = Value;
    if (!IsLoading()) Invalidate();
  }

  // --- Geometry ----------------------------------------------------------------
  // Client rectangle of a node's row (Column NoColumn) or cell; TextOnly
  // narrows it to the text, ApplyCellContentMargin takes the content margin
  // OnBeforeCellPaint reports off it. Empty when the node is not shown.
  TRect GetDisplayRect(PVirtualNode Node, TColumnIndex Column, bool TextOnly, bool Unclipped = false,
                       bool ApplyCellContentMargin = false);
  // Indentation of a node's content in the main column (before Margin).
  int32_t NodeIndent(PVirtualNode Node) const;
  bool IsMainColumn(TColumnIndex Column) const { return Column == NoColumn || Column == FHeader->MainColumn(); }
  // The header's main column changed (the base tree has nothing to do).
  virtual void MainColumnChanged() {}
  // Content width of a node in a column (the string tree: its text width),
  // measured on Canvas (the tree's own measuring when none is given).
  virtual int32_t DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column, TCanvas* Canvas = nullptr);
  virtual int32_t DoGetNodeExtraWidth(PVirtualNode /*Node*/, TColumnIndex /*Column*/, TCanvas* /*Canvas*/ = nullptr) {
    return 0;
  }
  // The widest content of a column over all visible rows (or the rows on screen).
  virtual int32_t GetMaxColumnWidth(TColumnIndex Column, bool UseSmartColumnWidth = false);
  bool HasImage(PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column);
  // Sizes of the images the window draws: normal images, state images and
  // check boxes (0 x 0 = no such images). Normal and state images take
  // ImagesWidth and StateImagesWidth (scaled, the list's aspect kept) when set.
  TSize ImageSize(TVTImageInfoIndex Which) const;
  void SetImageSize(TVTImageInfoIndex Which, TSize Value) { FImageSizes[Which] = Value; }
  int32_t ButtonSize() const { return FButtonSize; }
  void SetButtonSize(int32_t Value) { FButtonSize = Value; }
  // The expand button's size for the tree's font resolution: 13 px at 96 DPI, scaled, made odd.
  int32_t ScaledButtonSize() const;
  // Vertical anchor of a row's button, check box and images (NodeAlignment).
  int32_t RowAnchor(PVirtualNode Node, int32_t ElementHeight) const;
  // Whether the row of Node shows a check box.
  bool ShowsCheckBox(PVirtualNode Node) const;
  virtual void InvalidateNode(PVirtualNode Node);
  virtual void InvalidateToBottom(PVirtualNode Node);
  void InvalidateColumn(TColumnIndex Column);
  void RepaintNode(PVirtualNode Node);

  // --- Hit testing -------------------------------------------------------------
  THitInfo GetHitTestInfoAt(int32_t X, int32_t Y, bool Relative = true);
  PVirtualNode GetNodeAt(int32_t X, int32_t Y, bool Relative, int32_t& NodeTop);
  PVirtualNode GetNodeAt(int32_t X, int32_t Y) {
    int32_t top = 0;
    return GetNodeAt(X, Y, true, top);
  }
  // The rows at the top edge of the row area (below a visible header) and at
  // its last pixel line; nil where no row is.
  PVirtualNode GetTopNode();
  PVirtualNode GetBottomNode();
  virtual TDropMode DetermineDropMode(TPoint P, const THitInfo& HitInfo, const TRect& NodeRect) const;
  virtual TScrollDirections DetermineScrollDirections(int32_t X, int32_t Y);
  // The hit positions inside a row's cell (X relative to the cell, Right its
  // right edge), read from the left or, right to left, from the right.
  virtual void DetermineHitPositionLTR(THitInfo& HitInfo, int32_t X, int32_t Right, TAlignment Alignment);
  virtual void DetermineHitPositionRTL(THitInfo& HitInfo, int32_t X, int32_t Right, TAlignment Alignment);

  // --- Messages from the window (client coordinates, header included) -------
  // Each is what the window does for one message; the native tests call them
  // the same way.
  void WMKeyDown(uint16_t Key, TShiftState Shift);
  void WMKeyUp(uint16_t Key, TShiftState Shift);
  // The UTF-16 text of one WM_CHAR (one code unit, or a surrogate pair
  // delivered as two messages and joined here).
  void WMChar(std::u16string_view Text);
  void WMButtonDown(TMouseButton Button, TShiftState Shift, TPoint P);
  void WMButtonUp(TMouseButton Button, TShiftState Shift, TPoint P);
  // The two halves of a release, for a window whose own handling of the right
  // and middle buttons' release (OnMouseUp, the context menu) comes between
  // them: what the release ends (false: nothing more follows), then what it
  // does. WMButtonUp runs both.
  bool WMButtonUpBegin(TMouseButton Button, TShiftState Shift, TPoint P);
  void WMButtonUpEnd(TMouseButton Button, TShiftState Shift, TPoint P);
  void WMButtonDblClk(TMouseButton Button, TShiftState Shift, TPoint P);
  void WMMouseMove(TShiftState Shift, TPoint P);
  // WheelDelta in WHEEL_DELTA units (120 per notch).
  void WMMouseWheel(int32_t WheelDelta, TShiftState Shift);
  // Scroll-bar codes are SB_LINEUP (0) .. SB_ENDSCROLL (8).
  void WMVScroll(int32_t Code);
  void WMHScroll(int32_t Code);
  void WMSize();
  void WMKillFocus();
  // The window took the focus: the whole tree repaints, except when nothing is
  // selected and the images ghost while unfocused (nothing looks different).
  // Then the control is entered (DoEnter).
  void WMSetFocus();
  // Entering the control (after the class library's OnEnter): with
  // toAlwaysSelectNode a node is selected when none is.
  virtual void DoEnter();
  void WMCancelMode();
  void MouseLeave();

  // --- Mouse, keyboard and search ---------------------------------------------
  virtual void HandleMouseDown(TMouseButton Button, TShiftState Shift, TPoint P, THitInfo& HitInfo);
  virtual void HandleMouseUp(TMouseButton Button, TShiftState Shift, TPoint P, const THitInfo& HitInfo);
  virtual void HandleMouseDblClick(TMouseButton Button, TShiftState Shift, TPoint P, const THitInfo& HitInfo);
  virtual void HandleHotTrack(int32_t X, int32_t Y);
  TColumnIndex HotColumn() const { return FHotColumn; }
  bool HotOnButton() const { return FHotOnButton; }
  // The rubber band in absolute coordinates (OrderRect of the two corners).
  TRect SelectRect() const { return OrderRect(FNewSelRect); }
  bool HandleDrawSelection();
  // Moves the rubber band's moving corner to a client point; answers whether
  // the band changed.
  virtual bool UpdateSelectionRect(TPoint ClientPoint);
  virtual bool DoKeyAction(uint16_t& CharCode, TShiftState& Shift);
  // One typed character (UTF-32) of the incremental search.
  virtual void DoIncrementalSearch(char32_t Ch);
  // 0 when Node matches the search text.
  virtual int32_t DoSearchCompare(PVirtualNode Node, const std::string& Text);
  const std::string& SearchBuffer() const { return FSearchBuffer; }
  TVTSearchDirection IncrementalSearchDirection() const { return FSearchDirection; }
  void SetIncrementalSearchDirection(TVTSearchDirection Value) { FSearchDirection = Value; }
  TVTSearchStart IncrementalSearchStart() const { return FSearchStart; }
  void SetIncrementalSearchStart(TVTSearchStart Value) { FSearchStart = Value; }
  uint32_t IncrementalSearchTimeout() const { return FSearchTimeout; }
  void SetIncrementalSearchTimeout(uint32_t Value) { FSearchTimeout = Value; }
  bool WantTabs() const { return FWantTabs; }
  void SetWantTabs(bool Value) { FWantTabs = Value; }
  // Answer of WM_GETDLGCODE.
  uint32_t DialogCode() const { return FWantTabs ? 0x83u : 0x81u; }

  // --- Drag and drop -----------------------------------------------------------
  TDragMode DragMode() const { return FDragMode; }
  void SetDragMode(TDragMode Value) { FDragMode = Value; }
  uint32_t AutoScrollDelay() const { return FAutoScrollDelay; }
  void SetAutoScrollDelay(uint32_t Value) { FAutoScrollDelay = Value; }
  uint32_t AutoScrollInterval() const { return FAutoScrollInterval; }
  void SetAutoScrollInterval(uint32_t Value) { FAutoScrollInterval = Value; }
  uint32_t AutoExpandDelay() const { return FAutoExpandDelay; }
  void SetAutoExpandDelay(uint32_t Value) { FAutoExpandDelay = Value; }
  TScrollDirections ScrollDirections() const { return FScrollDirections; }
  // The nodes of the running drag, in tree order.
  const std::vector<PVirtualNode>& DragSelection() const { return FDragSelection; }
  // Starts the drag at once (the deferred drag calls it past the threshold).
  virtual void BeginDrag();
  // A drag from any source moving over, leaving or dropping on the tree. The
  // source is what the drag manager names: this tree for its own nodes, else
  // the dragged control or the drag object.
  bool DragOver(void* Source, TShiftState Shift, TDragState State, TPoint P);
  void DragDrop(void* Source, TShiftState Shift, TPoint P);
  // The drag this tree started ended on Target (null: nowhere) at client point
  // P: OnEndDrag, then DragFinished replays the button release.
  virtual void DoEndDrag(void* Target, TPoint P);
  // The drag manager starts the drag this tree began: OnStartDrag, whose
  // handler may supply a drag object of its own (tsUserDragObject then holds
  // until the drag ends, and the object is the source the drag events see).
  virtual void DoStartDrag(void*& DragObject);
  // The drag object a handler supplied for the running drag (null: none).
  void* UserDragObject() const { return FUserDragObject; }
  // What the drag events see as the source of this tree's own drag.
  void* OwnDragSource() { return FStates.Contains(tsUserDragObject) && FUserDragObject ? FUserDragObject : this; }
  // Drag dispatchers: OnDragAllowed (Allowed starts false), OnDragOver
  // (Accept starts false), OnDragDrop.
  virtual bool DoDragAllowed(PVirtualNode Node, TColumnIndex Column);
  virtual bool DoDragOver(void* Source, TShiftState Shift, TDragState State, TPoint Pt, TDropMode Mode);
  virtual void DoDragDrop(void* Source, TShiftState Shift, TPoint Pt, TDropMode Mode);
  virtual void DragFinished();
  virtual void CheckAutoScroll(int32_t X, int32_t Y);
  virtual void DoTimerScroll();
  virtual void DoDragExpand();

  TVTScrollEvent OnScroll;
  TVTNodeClickEvent OnNodeClick;
  TVTNodeClickEvent OnNodeDblClick;
  virtual void DoNodeDblClick(const THitInfo& HitInfo);
  // Event dispatchers: each is the one place its event is raised, so a
  // derived tree may override the reaction. The header's events have the
  // header as their sender.
  virtual void DoScroll(int32_t DeltaX, int32_t DeltaY);
  virtual void DoNodeClick(const THitInfo& HitInfo);
  virtual void DoColumnClick(TColumnIndex Column, TShiftState Shift);
  virtual void DoColumnDblClick(TColumnIndex Column, TShiftState Shift);
  virtual void DoHotChange(PVirtualNode OldNode, PVirtualNode NewNode);
  virtual void DoHeaderClick(const TVTHeaderHitInfo& HitInfo);
  virtual void DoHeaderDblClick(const TVTHeaderHitInfo& HitInfo);
  virtual void DoHeaderDragged(TColumnIndex Column, uint32_t OldPosition);
  virtual void DoHeaderDraggedOut(TColumnIndex Column, TPoint DropPosition);
  // Allowed starts true.
  virtual bool DoHeaderDragging(TColumnIndex Column);
  virtual void DoHeaderMouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void DoHeaderMouseMove(TShiftState Shift, int32_t X, int32_t Y);
  virtual void DoHeaderMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  // The mouse entered or left the control.
  virtual void DoMouseEnter();
  virtual void DoMouseLeave();
  // Before the tree line of a level is drawn: PosX may move it.
  virtual void DoBeforeDrawTreeLine(PVirtualNode Node, int32_t Level, int32_t& PosX);
  TVTNotifyEvent OnMouseEnter;
  TVTNotifyEvent OnMouseLeave;
  TVTColumnClickEvent OnColumnClick;
  TVTColumnClickEvent OnColumnDblClick;
  TVTHeaderClickEvent OnHeaderClick;
  TVTHeaderClickEvent OnHeaderDblClick;
  TVTHeaderDraggedEvent OnHeaderDragged;
  TVTHeaderDraggedOutEvent OnHeaderDraggedOut;
  TVTHeaderNotifyEvent OnColumnResize;
  TVTKeyActionEvent OnKeyAction;
  TVTIncrementalSearchEvent OnIncrementalSearch;
  TVTHotNodeChangeEvent OnHotChange;
  TVTGetImageEvent OnGetImageIndex;
  TVTDragOverEvent OnDragOver;
  TVTDragDropEvent OnDragDrop;
  TVTDragAllowedEvent OnDragAllowed;
  TVTStartDragEvent OnStartDrag;
  TVTGetCellIsEmptyEvent OnGetCellIsEmpty;
  // Whether a cell shows nothing (its neighbour's text may span into it).
  virtual bool DoGetCellIsEmpty(PVirtualNode Node, TColumnIndex Column);

  // Popup menu for a node: asks OnGetPopupMenu for the node and then its
  // ancestors until one answers or the handler stops the walk.
  virtual TPopupMenu* DoGetPopupMenu(PVirtualNode Node, TColumnIndex Column, const TPoint& Position);
  // Pops up the menu DoGetPopupMenu names at client point Position.
  virtual void DoPopupMenu(PVirtualNode Node, TColumnIndex Column, TPoint Position);
  // The menu key: the menu for the focused node at the middle of its text (no
  // node: at -1, -1); true when a menu showed.
  bool PopupMenuAtFocusedNode();
  // The control has a popup menu, or OnGetPopupMenu names one for the node.
  bool HasPopupMenu(PVirtualNode Node, TColumnIndex Column, TPoint Position);
  // A click on a column's header check box: the next state for its check type.
  virtual void UpdateColumnCheckState(TVirtualTreeColumn* Column);
  // A column's width changed: rows of several lines are measured again, the
  // range and the cells repaint, OnColumnResize (not while ResizeColumns works).
  virtual void DoColumnResize(TColumnIndex Column);
  // The window's scroll bar is shown or hidden, then OnShowScrollBar.
  virtual void DoShowScrollBar(TVTScrollBarKind Bar, bool Show);
  virtual void DoGetCursor(TVTCursor& Cursor);
  virtual void DoGetHeaderCursor(TVTCursor& Cursor);
  virtual bool DoCanSplitterResizeNode(TPoint P, PVirtualNode Node, TColumnIndex Column);
  virtual bool DoNodeHeightTracking(PVirtualNode Node, TColumnIndex Column, TShiftState Shift, TPoint& TrackPoint,
                                    TPoint P);
  virtual bool DoNodeHeightDblClickResize(PVirtualNode Node, TColumnIndex Column, TShiftState Shift, TPoint P);
  virtual void DoGetImageText(PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column, std::string& ImageText);
  // The hint of a node (the control's Hint) and its tooltip (the base: the
  // same); the string tree adds OnGetHint and the cell text.
  virtual std::string DoGetNodeHint(PVirtualNode Node, TColumnIndex Column, TVTTooltipLineBreakStyle& LineBreakStyle);
  virtual std::string DoGetNodeToolTip(PVirtualNode Node, TColumnIndex Column,
                                       TVTTooltipLineBreakStyle& LineBreakStyle);
  // F1: the help context of the focused node or its ancestors, else the tree's.
  virtual int32_t DoGetHelpContext();

  // --- Hints ---------------------------------------------------------------------
  // What the window's hint request carries in and gets back (client coordinates).
  struct THintRequest {
    TPoint CursorPos;                  // in
    TRect CursorRect;                  // out: the hint stays while the cursor is in it
    TPoint HintPos;                    // in: where the library would show it; out: where to show it
    int32_t HintMaxWidth = 0;          // out: 0 = the library's default
    std::string HintText;              // out
    PVirtualNode Node = nullptr;       // out
    TColumnIndex Column = NoColumn;    // out
    TVTHintKind Kind = vhkText;        // out
    TRect HintRect;                    // out: the size an owner-drawn hint asked for
    TVTTooltipLineBreakStyle LineBreakStyle = hlbDefault;  // out
    bool Header = false;               // out: a column's hint over the header
  };
  // Decides whether a hint shows at the cursor and which (HintMode, the
  // header's hints with hoShowHint); false for none. MouseCaptured and
  // Active are the window's state.
  virtual bool GetHint(THintRequest& Request, bool MouseCaptured = false, bool Active = true);
  // The rectangle the current hint was computed for (empty: none).
  const TRect& LastHintRect() const { return FLastHintRect; }
  void ClearLastHintRect() { FLastHintRect = TRect{}; }

  // Reacts to a changed option set (called by the options object).
  virtual void OptionsChanged(TVTPaintOptions OldPaint, TVTPaintOptions NewPaint);
  virtual void SelectionOptionsChanged(TVTSelectionOptions OldOptions, TVTSelectionOptions NewOptions);
  virtual void MiscOptionsChanged(TVTMiscOptions OldOptions, TVTMiscOptions NewOptions);
  virtual void AutoOptionsChanged(TVTAutoOptions OldOptions, TVTAutoOptions NewOptions);

  // --- Events (published) ----------------------------------------------------
  TVTAddToSelectionEvent OnAddToSelection;
  TVTChangeEvent OnChange;
  TVTChangeEvent OnChecked;
  TVTCheckChangingEvent OnChecking;
  TVTChangeEvent OnCollapsed;
  TVTChangingEvent OnCollapsing;
  TVTCompareEvent OnCompareNodes;
  TVTOperationEvent OnEndOperation;
  TVTChangeEvent OnExpanded;
  TVTChangingEvent OnExpanding;
  TVTFocusChangeEvent OnFocusChanged;
  TVTFocusChangingEvent OnFocusChanging;
  TVTFreeNodeEvent OnFreeNode;
  TVTGetNodeDataSizeEvent OnGetNodeDataSize;
  TVTPopupEvent OnGetPopupMenu;
  TVTInitChildrenEvent OnInitChildren;
  TVTInitNodeEvent OnInitNode;
  TVTMeasureItemEvent OnMeasureItem;
  TVTNodeCopiedEvent OnNodeCopied;
  TVTNodeCopyingEvent OnNodeCopying;
  TVTNodeMovedEvent OnNodeMoved;
  TVTNodeMovingEvent OnNodeMoving;
  TVTRemoveFromSelectionEvent OnRemoveFromSelection;
  TVTChangeEvent OnResetNode;
  TVTOperationEvent OnStartOperation;
  TVTStateChangeEvent OnStateChange;
  TVTStructureChangeEvent OnStructureChange;
  TVTUpdatingEvent OnUpdating;
  TVTBeforeDrawLineImageEvent OnBeforeDrawTreeLine;
  TVTGetCursorEvent OnGetCursor;
  TVTGetHeaderCursorEvent OnGetHeaderCursor;
  TVTHelpContextEvent OnGetHelpContext;
  TVTScrollBarShowEvent OnShowScrollBar;
  TVTGetImageTextEvent OnGetImageText;
  TVTCanSplitterResizeNodeEvent OnCanSplitterResizeNode;
  TVTNodeHeightTrackingEvent OnNodeHeightTracking;
  TVTNodeHeightDblClickResizeEvent OnNodeHeightDblClickResize;
  TUTF8KeyPressEvent OnUTF8KeyPress;
  TStartDockEvent OnStartDock;
  TVTEndDragEvent OnEndDock;
  TVTEndDragEvent OnEndDrag;
  // Header events.
  TVTBeforeAutoFitColumnsEvent OnBeforeAutoFitColumns;
  TVTBeforeAutoFitColumnEvent OnBeforeAutoFitColumn;
  TVTAfterAutoFitColumnEvent OnAfterAutoFitColumn;
  TVTAfterAutoFitColumnsEvent OnAfterAutoFitColumns;
  TVTBeforeColumnWidthTrackingEvent OnBeforeColumnWidthTracking;
  TVTColumnWidthTrackingEvent OnColumnWidthTracking;
  TVTAfterColumnWidthTrackingEvent OnAfterColumnWidthTracking;
  TVTBeforeHeaderHeightTrackingEvent OnBeforeHeaderHeightTracking;
  TVTHeaderHeightTrackingEvent OnHeaderHeightTracking;
  TVTAfterHeaderHeightTrackingEvent OnAfterHeaderHeightTracking;
  TVTCanSplitterResizeColumnEvent OnCanSplitterResizeColumn;
  TVTCanSplitterResizeHeaderEvent OnCanSplitterResizeHeader;
  TVTColumnWidthDblClickResizeEvent OnColumnWidthDblClickResize;
  TVTHeaderHeightDblClickResizeEvent OnHeaderHeightDblClickResize;
  TVTHeaderDraggingEvent OnHeaderDragging;
  TVTHeaderMouseEvent OnHeaderMouseDown;
  TVTHeaderMouseMoveEvent OnHeaderMouseMove;
  TVTHeaderMouseEvent OnHeaderMouseUp;

  // --- Painting: events and their dispatchers ---------------------------------
  // The window's painter raises every paint, hint-drawing and header-drawing
  // event through these dispatchers (Brandelt.Tree.Painting.cpp); a derived
  // tree overrides a dispatcher, an application sets the event.
  TVTPaintEvent OnBeforePaint;
  TVTPaintEvent OnAfterPaint;
  TVTBeforeItemPaintEvent OnBeforeItemPaint;
  TVTAfterItemPaintEvent OnAfterItemPaint;
  TVTBeforeItemEraseEvent OnBeforeItemErase;
  TVTAfterItemEraseEvent OnAfterItemErase;
  TVTBeforeCellPaintEvent OnBeforeCellPaint;
  TVTAfterCellPaintEvent OnAfterCellPaint;
  TVTBackgroundPaintEvent OnPaintBackground;
  TVTGetImageExEvent OnGetImageIndexEx;
  TVTBeforeGetMaxColumnWidthEvent OnBeforeGetMaxColumnWidth;
  TVTAfterGetMaxColumnWidthEvent OnAfterGetMaxColumnWidth;
  TVTHintKindEvent OnGetHintKind;
  TVTGetHintSizeEvent OnGetHintSize;
  TVTDrawHintEvent OnDrawHint;
  TVTHeaderPaintEvent OnHeaderDraw;
  TVTHeaderPaintQueryElementsEvent OnHeaderDrawQueryElements;
  TVTAdvancedHeaderPaintEvent OnAdvancedHeaderDraw;

  virtual void DoBeforePaint(TCanvas* Canvas);
  virtual void DoAfterPaint(TCanvas* Canvas);
  // True when the handler painted the row itself (nothing else is painted then).
  virtual bool DoBeforeItemPaint(TCanvas* Canvas, PVirtualNode Node, const TRect& ItemRect);
  virtual void DoAfterItemPaint(TCanvas* Canvas, PVirtualNode Node, const TRect& ItemRect);
  virtual void DoBeforeItemErase(TCanvas* Canvas, PVirtualNode Node, const TRect& ItemRect, TColor& Color,
                                 TItemEraseAction& EraseAction);
  virtual void DoAfterItemErase(TCanvas* Canvas, PVirtualNode Node, const TRect& ItemRect);
  // In cpmGetContentMargin mode the window's pending repaint is held back while
  // the handler runs and asked for again afterwards, so a margin query never paints.
  virtual void DoBeforeCellPaint(TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column, TVTCellPaintMode Mode,
                                 const TRect& CellRect, TRect& ContentRect);
  virtual void DoAfterCellPaint(TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& CellRect);
  // True when the handler painted the area below the last row itself.
  virtual bool DoPaintBackground(TCanvas* Canvas, const TRect& R);
  // OnGetImageIndexEx alone when it is set, else OnGetImageIndex; answers the
  // image list the handler named (null: the tree's own list for the kind).
  virtual TImageList* DoGetImageIndex(PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column, bool& Ghosted,
                                      int32_t& Index);
  // Fills one image slot of a cell: index, ghosted and the list to draw from.
  virtual void GetImageIndex(TVTCellPaintContext& Info, TVTImageKind Kind, TVTCellImageSlot Slot,
                             TImageList* DefaultImages);
  // What OnBeforeCellPaint takes off a cell in cpmGetContentMargin mode: (0, 0)
  // without a handler.
  virtual TPoint DoGetCellContentMargin(PVirtualNode Node, TColumnIndex Column,
                                        TVTCellContentMarginType MarginType = ccmtAllSides, TCanvas* Canvas = nullptr);
  // Before a cell's content is painted: may widen the cell rectangle; answers
  // the next column to paint (the next visible one in the base tree).
  virtual void AdjustPaintCellRect(TVTCellPaintContext& PaintInfo, TColumnIndex& NextNonEmpty);
  // Paints a cell's content: the base runs PaintNodeContent (the window's
  // painter draws the string tree's text there); an override paints instead.
  virtual void DoPaintNode(TVTCellPaintContext& PaintInfo);
  std::function<void(TVTCellPaintContext& PaintInfo)> PaintNodeContent;

  // --- Cell painting primitives (virtual, called by the painting for every cell)
  // The check image number of a node from its check type and state (or, for no
  // node, of the given ones), whether it is enabled (not vsDisabled, and
  // ImgEnabled: the tree enabled) and whether it is the hot node; -1 for none.
  virtual int32_t GetCheckImage(PVirtualNode Node, TCheckType ImgCheckType = ctNone,
                                TCheckState ImgCheckState = csUncheckedNormal, bool ImgEnabled = true);
  virtual void PaintCheckImage(TCanvas* Canvas, const TVTCellImage& ImageInfo, bool Selected);
  virtual void PaintImage(TVTCellPaintContext& PaintInfo, TVTCellImageSlot ImageInfoIndex, bool DoOverlay);
  // The expand button of Node in its cell R: ButtonX from the cell's leading edge, ButtonY from its top.
  virtual void PaintNodeButton(TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& R,
                               int32_t ButtonX, int32_t ButtonY, TBiDiMode BidiMode);
  // The tree lines of a row: one piece per indentation level, VAlignment the row's middle.
  virtual void PaintTreeLines(const TVTCellPaintContext& PaintInfo, int32_t VAlignment, int32_t IndentSize,
                              const std::vector<TVTLineType>& LineImage);
  // The rubber band: SelectionRect over the part TargetRect of the canvas (x
  // absolute; the canvas's window origin is WindowOrgX).
  virtual void PaintSelectionRectangle(TCanvas* Target, int32_t WindowOrgX, const TRect& SelectionRect,
                                       const TRect& TargetRect);
  // The drop feedback: on the drop target's row R, the insert line above or
  // below it while the last drop mode is dmAbove or dmBelow; on the header cell
  // R of the column a dragged column would land beside, the mark on that side.
  virtual void PaintDropMark(TCanvas* Canvas, const TRect& R);
  virtual void PaintHeaderDropMark(TCanvas* Canvas, const TRect& R, TVTDropMarkMode Mode);
  // One-pixel lines in the canvas's current brush colour (the grid lines).
  virtual void DrawHorizontalLine(const TVTCellPaintContext& PaintInfo, int32_t Left, int32_t Right,
                                  int32_t Position);
  virtual void DrawVerticalLine(const TVTCellPaintContext& PaintInfo, int32_t Top, int32_t Bottom, int32_t Position);
  // The row's erase: R, the row in the row bitmap, in the colour OnBeforeItemErase
  // leaves (or the row band's), with a full-row selection over it; Offset: the
  // brush follows the horizontal scroll.
  virtual void PaintItemBackground(TVTCellPaintContext& PaintInfo, bool Offset, const TRect& R);
  // A cell's background: its column's colour, OnBeforeCellPaint, the selection
  // and the focus rectangle (WindowOrgX: the row bitmap's left, MaxWidth: its width).
  virtual void PaintCellBackground(TVTCellPaintContext& PaintInfo, int32_t WindowOrgX, int32_t MaxWidth);
  // The window's drawing under the primitives (not owned; null without a window).
  TVTPaintPrimitives* PaintPrimitives = nullptr;

  // --- Painting the window (virtual: a derived tree changes what the window shows)
  // The window's paint of UpdateRect (client coordinates) on Canvas: the scale
  // and glyph theme, the header's strip, and the rows below it through PaintTree.
  virtual void Paint(TCanvas* Canvas, const TRect& UpdateRect);
  // Paints the rectangle Window of the tree's virtual area (absolute
  // coordinates: x with the horizontal scroll, y the rows' absolute position)
  // onto TargetCanvas with its top-left corner at Target.
  virtual void PaintTree(TCanvas* TargetCanvas, const TRect& Window, TPoint Target,
                         TVTCellPaintOptions PaintOptions);
  // Sets HeaderRect: the header's strip at the top of the client area, as high
  // as the header while it is visible (empty when hidden or without width).
  virtual void UpdateHeaderRect();
  TRect HeaderRect() const { return FHeaderRect; }
  // The widest of the rows on screen (from the top of the client area until
  // their heights fill it) plus Margin: the horizontal range without columns.
  virtual int32_t GetWidestVisibleRow();
  // While a cell's content paints, the canvas's font tells the tree when an
  // event handler changes it: CanvasFontChanged sets FontChanged, then the
  // canvas's own notification runs; Restore puts that notification back.
  virtual void CanvasFontChanged();
  virtual void RedirectCanvasFontChange(TCanvas* Canvas);
  virtual void RestoreCanvasFontChange(TCanvas* Canvas);
  // Set while a cell is painted when an event handler changed the canvas's font.
  bool FontChanged = false;
  // The font, text rectangle and text of a cell: the base copies the tree's
  // font and answers an empty rectangle and text.
  virtual void GetTextInfo(PVirtualNode Node, TColumnIndex Column, TFont* Font, TRect& R, std::string& Text);
  virtual void DoGetHintKind(PVirtualNode Node, TColumnIndex Column, TVTHintKind& Kind);
  virtual void DoGetHintSize(PVirtualNode Node, TColumnIndex Column, TRect& R);
  virtual void DoDrawHint(TCanvas* Canvas, PVirtualNode Node, const TRect& R, TColumnIndex Column);
  virtual void DoHeaderDraw(TCanvas* Canvas, TVirtualTreeColumn* Column, const TRect& R, bool Hover, bool Pressed,
                            TVTDropMarkMode DropMark);
  virtual void DoHeaderDrawQueryElements(THeaderPaintInfo& PaintInfo, THeaderPaintElements& Elements);
  virtual void DoAdvancedHeaderDraw(THeaderPaintInfo& PaintInfo, THeaderPaintElements Elements);

 protected:
  // --- Dispatchers (one per event; derived trees override) -----------------
  virtual void DoChange(PVirtualNode Node);
  virtual void DoChecked(PVirtualNode Node);
  virtual void DoCollapsed(PVirtualNode Node);
  virtual bool DoCollapsing(PVirtualNode Node);
  virtual int32_t DoCompare(PVirtualNode Node1, PVirtualNode Node2, TColumnIndex Column);
  virtual void DoEndOperation(TVTOperationKind OperationKind);
  virtual void DoExpanded(PVirtualNode Node);
  virtual bool DoExpanding(PVirtualNode Node);
  virtual void DoFocusChange(PVirtualNode Node, TColumnIndex Column);
  virtual bool DoFocusChanging(PVirtualNode OldNode, PVirtualNode NewNode, TColumnIndex OldColumn,
                               TColumnIndex NewColumn);
  virtual void DoFocusNode(PVirtualNode Node, bool Ask);
  // The focused column moves to Value (already allowed): both columns repaint,
  // the focused node comes into view, OnFocusChanged follows.
  void MoveFocusedColumn(TColumnIndex Value);
  virtual void DoFreeNode(PVirtualNode Node);
  virtual bool DoInitChildren(PVirtualNode Node, uint32_t& ChildCount);
  virtual void DoInitNode(PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& InitStates);
  virtual void DoMeasureItem(TCanvas* TargetCanvas, PVirtualNode Node, int32_t& NodeHeight);
  virtual void DoNodeCopied(PVirtualNode Node);
  virtual bool DoNodeCopying(PVirtualNode Node, PVirtualNode NewParent);
  virtual void DoNodeMoved(PVirtualNode Node);
  virtual bool DoNodeMoving(PVirtualNode Node, PVirtualNode NewParent);
  virtual void DoRemoveFromSelection(PVirtualNode Node);
  virtual void DoAddToSelection(PVirtualNode Node);
  virtual void DoReset(PVirtualNode Node);
  virtual void DoStartOperation(TVTOperationKind OperationKind);
  virtual void DoStructureChange(PVirtualNode Node, TChangeReason Reason);
  virtual void DoUpdating(TVTUpdateState State);

  // --- Notification ----------------------------------------------------------
  virtual void Change(PVirtualNode Node);
  virtual void StructureChange(PVirtualNode Node, TChangeReason Reason);
  virtual void AdviseChangeEvent(bool IsStructureChange, PVirtualNode Node, TChangeReason Reason);

  // --- Structure internals ---------------------------------------------------
  PVirtualNode MakeNewNode();
  virtual void InternalDisconnectNode(PVirtualNode Node, bool KeepFocus, bool Reindex = true);
  virtual void InternalConnectNode(PVirtualNode Node, PVirtualNode Destination, TVTNodeAttachMode Mode);
  virtual bool SetCheckStateCore(PVirtualNode Node, TCheckState NewState);
  virtual bool UpdateParentCheckState(PVirtualNode Node, TCheckState NewCheckState);
  // The state a click (or the space key) gives a check box of CheckType in
  // CheckState; a header check box steps by it too.
  virtual TCheckState DetermineNextCheckState(TCheckType CheckType, TCheckState CheckState) const;

  // --- Selection store -------------------------------------------------------
  bool FindNodeInSelection(PVirtualNode Node, int32_t& Index, int32_t LowBound = -1, int32_t HighBound = -1) const;
  virtual bool InternalAddToSelection(const PVirtualNode* NewItems, int32_t NewLength, bool ForceInsert);
  bool InternalAddToSelection(PVirtualNode Node, bool ForceInsert);
  virtual void InternalRemoveFromSelection(PVirtualNode Node);
  virtual void InternalClearSelection();
  void InternalCacheNode(PVirtualNode Node);
  virtual void ClearTempCache();
  void PackSelection();
  void ResetRangeAnchor();
  void UpdateNextNodeToSelect(PVirtualNode Node);

  // --- Window seam -------------------------------------------------------------
  // The window the tree lives in (not owned; nullptr = none). Every hook below
  // goes through it; a window class may still override a hook.
  TVTPlatform* Platform() const { return FPlatform; }
 public:
  // The platform must outlive the tree, or be taken away (nullptr) before it goes.
  // Stops the background work on the tree first: the worker posts to the platform.
  void SetPlatform(TVTPlatform* Value);
 protected:
  // Whether a window exists for the tree. Without one nothing is painted or
  // scrolled; every hook below is then skipped by the model.
  virtual bool HandleAllocated() const { return FPlatform && FPlatform->HandleAllocated(); }
  virtual bool IsLoading() const { return FLoadingCount > 0; }
  virtual bool Focused() const { return FPlatform && FPlatform->Focused(); }
  virtual void Invalidate() {
    if (HandleAllocated()) FPlatform->InvalidateRect(nullptr, false);
  }
 public:
  virtual void UpdateScrollBars(bool DoRepaint);
  virtual void UpdateVerticalRange();
  virtual void UpdateRanges();
  virtual bool ScrollIntoView(PVirtualNode Node, bool Center, bool Horizontally);
 protected:
  // Only for a visible window outside update blocks (BeginUpdate and EndUpdate
  // call it around the outermost block).
  virtual void SuspendRedraw(bool Suspend);
  virtual void CancelHint() {
    if (FPlatform) FPlatform->CancelHint();
  }
  // Starts (or restarts) a single-shot timer; false when the window has no
  // timers, in which case the delayed work is done at once.
  virtual bool StartTimer(TVTTimerKind Kind, uint32_t Milliseconds) {
    return HandleAllocated() && FPlatform->SetTimer(Kind, Milliseconds);
  }
  virtual void StopTimer(TVTTimerKind Kind) {
    if (HandleAllocated()) FPlatform->KillTimer(Kind);
  }
  // Canvas for measuring rows: the window's (null without one).
  virtual TCanvas* MeasureCanvas() { return FPlatform ? FPlatform->Canvas() : nullptr; }
  // Called on the worker thread: hands a state request to the GUI thread.
  // With a window (when the tree was queued) it is posted to the window as
  // its state message; without one the tree keeps it for ProcessStateMessages.
  virtual void PostStateChange(uint32_t EnterCode, uint32_t LeaveCode, uint64_t Generation);
  // Applies the state messages pending in the window's queue (GUI thread).
  void TakePostedStateMessages();

  bool IsGUIThread() const { return std::this_thread::get_id() == FGUIThread; }
  TVirtualTreeStates FStates;  // written only through DoStateChange
  TRect FHeaderRect;  // set by UpdateHeaderRect

 private:
  friend class TWorkerThread;
  friend class TVTNodeEnumeration;
  friend class TVTHeader;
  friend class TVTColors;
  friend class TScrollBarOptions;
  friend class TCustomStringTreeOptions;
  friend class TVirtualTreeColumn;
  friend class TVirtualTreeColumns;
  friend class TVTFixedAreaConstraints;

  struct TStateMessage {
    uint32_t Enter;
    uint32_t Leave;
    uint64_t Generation;
  };

  void InitRootNode(uint32_t OldSize);
  void EnsureNodeDataSize();  // asks OnGetNodeDataSize once, before the first node
  void CheckRoomForUserData();
  uint32_t NodeBlockSize() const;
  void FreeNodeBlock(PVirtualNode Node);
  void Finish();  // common tail of a structure change
  // Presses Node's check box (by mouse or key, Pending says which) when no
  // other press is pending, the node is enabled and OnChecking allows the next
  // state: the state is applied when the button or key goes up. False when
  // nothing was pressed; the caller repaints the node otherwise.
  bool PressCheckBox(PVirtualNode Node, TVirtualTreeState Pending);
  uint32_t OwnHeight(PVirtualNode Node) const { return IsEffectivelyFiltered(Node) ? 0 : Node->NodeHeight; }
  uint32_t VisibleRowsOf(PVirtualNode Node) const;  // rows a fully visible node contributes
  PVirtualNode CopyNodeBlock(PVirtualNode Source);
  void FreeUnannouncedCopy(PVirtualNode Copy);
  void PrepareMoveTarget(PVirtualNode& Target, TVTNodeAttachMode& Mode, TBaseVirtualTree*& TargetTree);
  void SetChildCheckState(PVirtualNode Child, TCheckState State);
  void SortChildren(PVirtualNode Node, std::vector<PVirtualNode>& Items, TColumnIndex Column,
                    TSortDirection Direction);
  void SortCore(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction, bool DoInit,
                std::vector<PVirtualNode>* Descend);
  void MergeSortRange(PVirtualNode* Items, PVirtualNode* Buffer, size_t Count, TColumnIndex Column,
                      TSortDirection Direction);
  bool ChildrenAbove(bool ConsiderChildrenAbove) const;
  // Navigation in one direction (Last / Forward); the template helpers are
  // defined and used in Brandelt.Tree.Navigation.cpp only.
  PVirtualNode ChildAtEnd(PVirtualNode Node, bool Last);
  PVirtualNode ChildAtEndNoInit(PVirtualNode Node, bool Last) const;
  template <bool Forward>
  PVirtualNode DeepestAtEnd(PVirtualNode Node, bool DoInit);
  template <bool Forward>
  PVirtualNode EndImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool DoInit);
  template <bool Forward>
  PVirtualNode StepImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool DoInit);
  bool SiblingShown(PVirtualNode Node, bool IncludeFiltered) const;
  PVirtualNode ShownSiblingFrom(PVirtualNode Node, bool Forward) const;
  PVirtualNode SiblingImpl(PVirtualNode Node, bool Forward, bool IncludeFiltered, bool DoInit);
  PVirtualNode VisibleChildAtEnd(PVirtualNode Node, bool Last, bool IncludeFiltered, bool DoInit);
  template <bool Forward>
  PVirtualNode DeepestVisibleAtEnd(PVirtualNode Node, bool DoInit);
  PVirtualNode FirstVisibleImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered, bool DoInit);
  PVirtualNode LastVisibleImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered, bool DoInit);
  PVirtualNode HiddenTop(PVirtualNode Node) const;
  template <bool Forward>
  // One step in visible order; IncludeFiltered also stops at filtered rows.
  PVirtualNode VisibleStepImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool DoInit,
                               bool IncludeFiltered = false);
  PVirtualNode ShownOrBefore(PVirtualNode Node);
  void SortTreeRecursive(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction, bool DoInit);
  void SetFilteredCore(PVirtualNode Node, bool Value);
  bool ValidationStopRequested() const;
  void AutoSortIfWanted(PVirtualNode Node, bool DoInit);
  bool AutoSortActive() const;
  void ClearNodeReferences(PVirtualNode Node);
  uint32_t RawChildCount(PVirtualNode Node) const { return Node->ChildCount; }

  // Declared first: the header and its columns scale their defaults with it.
  int32_t FFontPixelsPerInch = 96;
  PVirtualNode FRoot = nullptr;
  uint32_t FTotalInternalDataSize = 0;
  int32_t FNodeDataSize = -1;
  uint32_t FDefaultNodeHeight = 25;
  uint32_t FVisibleCount = 0;
  std::unique_ptr<TCustomVirtualTreeOptions> FOptions;
  std::unique_ptr<TVTHeader> FHeader;

  // update blocks and notification
  int32_t FUpdateCount = 0;
  PVirtualNode FLastChangedNode = nullptr;
  PVirtualNode FLastStructureChangeNode = nullptr;
  TChangeReason FLastStructureChangeReason = crIgnore;
  uint32_t FChangeDelay = 0;
  int32_t FOperationCount = 0;
  bool FOperationCanceled = false;
  int32_t FCheckPropagationCount = 0;
  bool FDestroying = false;
  mutable std::recursive_mutex FStatesLock;

  // selection
  std::vector<PVirtualNode> FSelection;  // sorted by address; low bit set = removed
  int32_t FRemovedSelectionCount = 0;
  bool FSelectionLocked = false;
  PVirtualNode FRangeAnchor = nullptr;
  int32_t FLastSelectionLevel = -1;
  std::vector<PVirtualNode> FTempNodeCache;
  PVirtualNode FNextNodeToSelect = nullptr;
  PVirtualNode FFocusedNode = nullptr;
  // Counts freed nodes: code that ran an application's handler with a node in hand
  // learns whether the handler may have freed it.
  uint64_t FFreedNodeCount = 0;
  TColumnIndex FFocusedColumn = NoColumn;

  // references kept by the window layer; cleared when their node is freed
  PVirtualNode FDropTargetNode = nullptr;
  TDropMode FLastDropMode = dmNowhere;
  PVirtualNode FHotNode = nullptr;
  PVirtualNode FCheckNode = nullptr;
  PVirtualNode FLastSearchNode = nullptr;
  PVirtualNode FHeightTrackNode = nullptr;
  PVirtualNode FLastHintNode = nullptr;

  // caches
  std::vector<TCacheEntry> FPositionCache;
  uint32_t FCacheThreshold = DefaultCacheThreshold;
  std::atomic<uint64_t> FCacheGeneration{1};
  uint64_t FValidationGeneration = 0;  // generation the worker builds for
  uint64_t FCacheBuiltGeneration = 0;  // generation of the cache in use
  std::unordered_map<PVirtualNode, uint32_t> FRootIndexCache;
  bool FRootIndexCacheDirty = true;
  std::mutex FMessageLock;
  std::vector<TStateMessage> FStateMessages;
  std::atomic<bool> FInWorker{false};       // queued for or held by the worker
  std::atomic<bool> FStopRequested{false};  // mirrors tsStopValidation for the worker
  std::atomic<bool> FMessagesPending{false};
  // Whether the worker posts its requests to the window (set on queueing).
  std::atomic<bool> FPostToWindow{false};

  TVTPlatform* FPlatform = nullptr;

  // scrolling and geometry
  std::unique_ptr<TScrollBarOptions> FScrollBarOptions;
  std::unique_ptr<TVTColors> FColors;
  int32_t FOffsetX = 0;
  int32_t FOffsetY = 0;
  int32_t FEffectiveOffsetX = 0;
  int32_t FRangeX = 0;
  std::function<void()> FPreviousFontNotification;  // while a cell's content paints
  int32_t FRangeY = 0;
  TBiDiMode FBiDiMode = bdLeftToRight;
  TAlignment FAlignment = taLeftJustify;
  TSize FImageSizes[3] = {{0, 0}, {0, 0}, {16, 16}};
  int32_t FButtonSize = 13;  // ScaledButtonSize() until the window sets the size of its resolution

  // mouse, keyboard, search, drag
  TColumnIndex FHotColumn = NoColumn;
  bool FHotOnButton = false;
  TCheckState FPendingCheckState = csUncheckedNormal;
  TShiftState FDrawSelShiftState;
  TRect FNewSelRect{};  // corners in absolute coordinates (not ordered)
  TRect FOldSelRect{};
  TPoint FLastClickPos{};
  TPoint FDragStartPos{};
  TMouseButton FDragButton = mbLeft;
  // The buttons whose press the header took (bit 1 << TMouseButton): their
  // releases are the header's, every other release the rows'.
  uint8_t FHeaderPresses = 0;
  TColumnIndex FHeightTrackColumn = NoColumn;
  TPoint FHeightTrackPoint{};
  std::string FSearchBuffer;
  char16_t FPendingHighSurrogate = 0;
  TVTSearchDirection FSearchDirection = sdForward;
  TVTSearchStart FSearchStart = ssFocusedNode;
  uint32_t FSearchTimeout = 1000;
  bool FWantTabs = false;
  TDragMode FDragMode = dmManual;
  uint32_t FAutoScrollDelay = 1000;
  uint32_t FAutoScrollInterval = 1;
  uint32_t FAutoExpandDelay = 1000;
  TScrollDirections FScrollDirections;
  uint32_t FAutoScrollStart = 0;
  bool FAutoScrollTiming = false;
  PVirtualNode FLastDropTarget = nullptr;
  std::vector<PVirtualNode> FDragSelection;

  // helpers of the interaction code
  TRect LabelBox(PVirtualNode Node, int32_t ColumnLeft, int32_t ColumnRight);
  void EndIncrementalSearch();
  PVirtualNode SearchStep(PVirtualNode Node, bool Forward);
  void ClearPendingKeyCheck();
  void DragOverStep(void* Source, TShiftState Shift, TDragState State, TPoint P);
  TShiftState DragShift(TShiftState Shift) const;
  bool ColumnAllowed(TColumnIndex Column);

  // properties
  uint32_t FIndent = 18;
  uint32_t FMargin = 4;
  uint32_t FTextMargin = 4;
  uint32_t FBottomSpace = 0;
  uint32_t FAnimationDuration = 200;
  TVTDensity FDensity = vdStandard;
  TVTNodeAttachMode FDefaultPasteMode = amAddChildLast;
  TVTNodeAlignment FNodeAlignment = naProportional;
  TVTIncrementalSearch FIncrementalSearch = isNone;
  std::string FEmptyListMessage;
  double FScale = 1.0;
  std::thread::id FGUIThread;

  // settings read where they are used
  int32_t FDragHeight = 350;
  int32_t FDragWidth = 200;
  TDragKind FDragKind = dkDrag;
  TVTHintMode FHintMode = hmTooltip;
  std::string FHint;
  bool FShowHint = true;
  TVTCursor FHotCursor = crDefault;
  int32_t FImagesWidth = 0;
  int32_t FStateImagesWidth = 0;
  TVTButtonStyle FButtonStyle = bsRectangle;
  TCheckImageKind FCheckImageKind = ckSystem;
  uint8_t FSelectionBlendFactor = 128;
  int32_t FSelectionCurveRadius = 0;
  TVTLineMode FLineMode = lmNormal;
  TVTDrawSelectionMode FDrawSelectionMode = smDottedRectangle;
  TColor FColor = clWindow;
  TVTFont FFont;
  int32_t FHelpContext = 0;
  int32_t FLoadingCount = 0;
  TRect FLastHintRect{};
  TColumnIndex FLastHintColumn = NoColumn;
  bool FOwnDrag = false;       // the running drag started in this tree
  void* FUserDragObject = nullptr;  // from OnStartDrag, while tsUserDragObject holds
  bool FMouseInside = false;        // the mouse moved over the control since it last left
  // Content-margin queries in progress (nested), and the update rectangle
  // held back while they switched redrawing off.
  void BeginContentMarginQueries();
  void EndContentMarginQueries();
  uint32_t FMarginQueryDepth = 0;
  bool FMarginRedrawSuspended = false;
  TRect FMarginPendingRect{};
  bool FInternalDrag = false;  // and the tree carries it itself (no drag manager)
  bool FInternalAccept = false;  // the last OnDragOver of such a drag accepted the drop
  bool FDockDragging = false;  // a docking drag runs until the button goes up
  void UpdateCursor(TPoint P);
  // What a mouse move does besides the header and the cursor.
  void TrackMouseMove(TShiftState Shift, TPoint P);
  bool ToggleAnimated(PVirtualNode Node, bool Expanding, uint32_t HeightDelta);
  void AdjustViewAfterToggle(PVirtualNode Node, bool Expanded);
};

// Walks over many rows ask these for every node; they stay inline.
inline bool TBaseVirtualTree::IsEffectivelyFiltered(PVirtualNode Node) const {
  return Node && Node->States.Contains(vsFiltered) && !FOptions->PaintOptions().Contains(toShowFilteredNodes);
}

inline bool TBaseVirtualTree::IsEffectivelyVisible(PVirtualNode Node) const {
  return Node && Node->States.Contains(vsVisible) && !IsEffectivelyFiltered(Node);
}

}  // namespace lorimand
