/*
 * Implements a tree control whose nodes are heap blocks linked by parent, sibling and child
 * pointers, together with its header, selection, scrolling, mouse and keyboard input, drag and
 * drop and text export. Nodes start as bare blocks and get their content from event handlers when
 * InitNode and InitChildren first reach them. Structural changes keep TotalCount, TotalHeight and
 * FVisibleCount in step, then call InvalidateCache and, outside update blocks, schedule a rebuild
 * and a repaint. A worker thread shared by the trees builds the position cache by walking the
 * nodes without a lock, so InterruptValidation has to run before links or heights change. The
 * worker never touches the state set itself: it posts messages that the tree's own thread applies.
 */
#include "Brandelt/Brandelt.Core.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace lorimand {

namespace {

// The root counts as initialised, expanded and visible from the start. Height changes under
// top-level nodes can therefore climb into it, and FullyVisible can end its walk by reading the
// root's own vsExpanded.
constexpr TVirtualNodeStates RootStates{vsInitialized, vsExpanded, vsHasChildren, vsVisible};

// Node blocks are at least 8-byte aligned, so the lowest pointer bit is free
// to mark an entry: a removed entry of the selection array, a child a tree
// sort descends into.
uintptr_t Address(PVirtualNode Node) { return reinterpret_cast<uintptr_t>(Node) & ~uintptr_t(1); }
// A marked pointer is an odd address and must go through Unmarked before it is dereferenced. Only
// the selection array and the item list of a sort hold such pointers.
bool IsMarked(PVirtualNode Node) { return (reinterpret_cast<uintptr_t>(Node) & 1u) != 0; }
PVirtualNode Marked(PVirtualNode Node) { return reinterpret_cast<PVirtualNode>(reinterpret_cast<uintptr_t>(Node) | 1u); }
PVirtualNode Unmarked(PVirtualNode Node) { return reinterpret_cast<PVirtualNode>(Address(Node)); }

// Radio buttons and plain buttons stay outside the tri-state bookkeeping, both when a parent
// passes its state down and when children are counted for the parent.
bool IsCheckBoxLike(TCheckType Type) { return Type == ctTriStateCheckBox || Type == ctCheckBox; }

// Node heights are stored in 16 bits, so a request of 70000 becomes 65535 and -5 becomes 0 instead
// of wrapping around.
uint16_t ClampHeight(int64_t Value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(Value, 0, 0xFFFF));
}

// Restores a state on scope exit, also when an event handler raises.
template <typename F>
class TFinally {
 public:
  // Copying is deleted below, so the callable runs exactly once. Locals it captures by reference
  // have to be declared before the guard, because destruction goes in reverse order of
  // declaration.
  explicit TFinally(F f) : FFunc(std::move(f)) {}
  ~TFinally() { FFunc(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FFunc;
};

}  // namespace

// ---------------------------------------------------------------------------
// Check-state helpers

TCheckState PressedCheckState(TCheckState State) {
  // The pressed look is only feedback while a button or key is held. PressCheckBox shows it and
  // keeps the state to come in FPendingCheckState until the release.
  switch (State) {
    case csUncheckedNormal:
    case csUncheckedPressed: return csUncheckedPressed;
    case csCheckedNormal:
    case csCheckedPressed: return csCheckedPressed;
    default: return csMixedPressed;
  }
}

// Undoes PressedCheckState. States that are not pressed pass through unchanged, so a second call
// does no harm when a release and a cancel both reach the same node.
TCheckState UnpressedCheckState(TCheckState State) {
  switch (State) {
    case csUncheckedPressed: return csUncheckedNormal;
    case csCheckedPressed: return csCheckedNormal;
    case csMixedPressed: return csMixedNormal;
    default: return State;
  }
}

// A tri-state box cycles unchecked, checked, mixed, unchecked. A radio button can only become
// checked here; its siblings lose their check later, in SetCheckStateCore. Pressed states count
// like their normal counterparts, so the result does not depend on when the press is drawn.
TCheckState DetermineNextCheckState(TCheckType CheckType, TCheckState CheckState) {
  switch (CheckType) {
    case ctTriStateCheckBox:
      switch (CheckState) {
        case csUncheckedNormal:
        case csUncheckedPressed: return csCheckedNormal;
        case csCheckedNormal:
        case csCheckedPressed: return csMixedNormal;
        default: return csUncheckedNormal;
      }
    case ctCheckBox:
      return (CheckState == csCheckedNormal || CheckState == csCheckedPressed) ? csUncheckedNormal : csCheckedNormal;
    case ctRadioButton: return csCheckedNormal;
    default: return csMixedNormal;
  }
}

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
  // The field is written before the owner is told, so code in the tree that reads its options
  // during the notification already sees the new set.
  Field = Value;
  if (Owner) (Owner->*Changed)(old, Value);
}
}  // namespace

void TCustomVirtualTreeOptions::SetPaintOptions(TVTPaintOptions Value) {
  if (Value == FPaintOptions) return;
  // Turning on toFixedIndent brings toShowRoot with it, but only at the moment of the change.
  // While the fixed indent stays on, a later call can take toShowRoot away again.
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

// Goes through the setters and not the fields, so the tree that owns Dest reacts to each set that
// differs, just as if the options had been changed one by one.
void TCustomVirtualTreeOptions::AssignTo(TCustomVirtualTreeOptions& Dest) const {
  Dest.SetPaintOptions(FPaintOptions);
  Dest.SetAnimationOptions(FAnimationOptions);
  Dest.SetAutoOptions(FAutoOptions);
  Dest.SetSelectionOptions(FSelectionOptions);
  Dest.SetMiscOptions(FMiscOptions);
}

TCustomStringTreeOptions::TCustomStringTreeOptions(TBaseVirtualTree* AOwner)
    : TCustomVirtualTreeOptions(AOwner), FStringOptions(TVTStringOptions{toAutoAcceptEditChange}) {}

void TCustomStringTreeOptions::SetStringOptions(TVTStringOptions Value) { FStringOptions = Value; }

void TCustomStringTreeOptions::AssignTo(TCustomVirtualTreeOptions& Dest) const {
  // A destination that is not a string tree's option set simply receives the four base sets and
  // the animation options' setter call. The string options are dropped without an error.
  if (auto* d = dynamic_cast<TCustomStringTreeOptions*>(&Dest)) d->SetStringOptions(FStringOptions);
  TCustomVirtualTreeOptions::AssignTo(Dest);
}

// ---------------------------------------------------------------------------
// Columns and header

TVirtualTreeColumn::TVirtualTreeColumn(TVirtualTreeColumns* Owner, TColumnIndex Index)
    : FOwner(Owner), FIndex(Index), FPosition(static_cast<uint32_t>(Index)) {}

void TVirtualTreeColumn::SetWidth(int32_t Value) {
  // The maximum is applied last, but SetMinWidth and SetMaxWidth keep the minimum at or below it,
  // so both limits hold at the same time.
  Value = std::min(FMaxWidth, std::max(FMinWidth, Value));
  if (Value == FWidth) return;
  TVTHeader* header = FOwner->Header();
  TBaseVirtualTree* tree = header->Tree();
  TColumnIndex autoSize = header->AutoSizeIndex();
  // An auto-size index that names no column stands for the last column in index order, which is
  // not necessarily the last one on display.
  if (autoSize < 0 || autoSize >= FOwner->Count()) autoSize = FOwner->Count() - 1;
  const bool autoResize = header->Options().Contains(hoAutoResize);
  // The auto-size column's width is decided by the room the others leave.
  if (autoResize && FIndex == autoSize) {
    FOwner->AdjustAutoSize();
    return;
  }
  // The old width is kept for RestorePreviousWidths. It is written only when the width really
  // changes, so setting the same width twice does not lose it.
  FPreviousWidth = FWidth;
  FWidth = Value;
  FOwner->UpdatePositions();
  // Runs after this column's new width is stored, because the auto-size column gets what the
  // visible columns leave over. Its own OnColumnResize is raised in there, before the event for
  // this column.
  if (autoResize) FOwner->AdjustAutoSize(FIndex);
  if (tree && tree->OnColumnResize) tree->OnColumnResize(header, FIndex);
}

void TVirtualTreeColumn::SetMinWidth(int32_t Value) {
  if (Value < 0) Value = 0;
  FMinWidth = std::min(Value, FMaxWidth);
  // Passing the current width through SetWidth again applies the new limit. With a width of 50,
  // setting the minimum to 80 widens the column to 80; a width already inside the limits returns
  // early.
  SetWidth(FWidth);
}

void TVirtualTreeColumn::SetMaxWidth(int32_t Value) {
  FMaxWidth = std::max(Value, FMinWidth);
  SetWidth(FWidth);
}

TVirtualTreeColumn* TVirtualTreeColumns::Add() {
  // The index is the count before the column is stored, so it equals the column's place in FItems.
  // UpdatePositions afterwards appends it to the display order.
  auto column = std::make_unique<TVirtualTreeColumn>(this, Count());
  TVirtualTreeColumn* result = column.get();
  FItems.push_back(std::move(column));
  UpdatePositions();
  // A tree with columns always has a main column to draw its structure in.
  if (FHeader->FMainColumn == NoColumn) FHeader->FMainColumn = 0;
  return result;
}

void TVirtualTreeColumns::Clear() {
  // Header and tree give up their column indices before the columns are destroyed, so a lookup
  // made later finds no index that points at a column that is gone.
  FHeader->FAutoSizeIndex = NoColumn;
  FHeader->FMainColumn = NoColumn;
  FHeader->FSortColumn = NoColumn;
  if (FHeader->FOwner) FHeader->FOwner->FFocusedColumn = NoColumn;
  HoverIndex = DownIndex = TrackIndex = ClickIndex = NoColumn;
  FItems.clear();
  FPositionToIndex.clear();
}

// Answers null for an index outside the list. Callers throughout the tree rely on that and test
// the pointer instead of checking the range first.
TVirtualTreeColumn* TVirtualTreeColumns::GetItem(TColumnIndex Index) const {
  return IsValidColumn(Index) ? FItems[static_cast<size_t>(Index)].get() : nullptr;
}

TVirtualTreeColumn* TVirtualTreeColumns::ColumnAtPosition(uint32_t Position) const {
  return Position < FPositionToIndex.size() ? GetItem(FPositionToIndex[Position]) : nullptr;
}

TVTHeader::TVTHeader(TBaseVirtualTree* Owner) : FOwner(Owner), FColumns(this) {}

void TVTHeader::SetHeight(int32_t Value) {
  if (Value == FHeight) return;
  FHeight = Value;
  if (FOwner && FOwner->HandleAllocated() && FOptions.Contains(hoVisible)) {
    // ClientHeight subtracts the shown header, so a new header height changes the visible page and
    // with it the scroll bar and the permitted offsets.
    FOwner->UpdateScrollBars(true);
    FOwner->Invalidate();
  }
}

void TVTHeader::SetStyle(TVTHeaderStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  InvalidateHeader();
}

bool TVTHeader::InGroupBand(TPoint P) const {
  // The band is the upper half of the header, by integer division. With a height of 48 the rows 0
  // to 23 below the header's top belong to the band and the rest to the columns.
  return FColumns.HasGroupBand() && InHeader(P) && P.Y - HeaderRect().Top < FHeight / 2;
}

void TVTHeader::SetOptions(TVTHeaderOptions Value) {
  if (Value == FOptions) return;
  TVTHeaderOptions old = FOptions;
  FOptions = Value;
  // The group view adds a second row to the header: a height of 24 becomes 48 and goes back to 24
  // when the option is removed. Both steps happen only on a real change of the option.
  if (Value.Contains(hoGroupView) && !old.Contains(hoGroupView)) FHeight *= 2;
  if (!Value.Contains(hoGroupView) && old.Contains(hoGroupView)) FHeight /= 2;
  if (Value.Contains(hoAutoResize) != old.Contains(hoAutoResize) && FColumns.Count() > 0) {
    if (Value.Contains(hoAutoResize)) FColumns.AdjustAutoSize();
    if (FOwner) FOwner->UpdateHorizontalRange();
  }
  if (FOwner) FOwner->Invalidate();
}

void TVTHeader::SetMainColumn(TColumnIndex Value) {
  TColumnIndex v = NoColumn;
  // Values below 1 select column 0 and values past the end select the last column. With three
  // columns, -1 gives 0 and 7 gives 2; without columns the result is NoColumn.
  if (FColumns.Count() > 0) v = Value < 1 ? 0 : std::min(Value, FColumns.Count() - 1);
  if (v == FMainColumn) return;
  FMainColumn = v;
  if (FOwner) {
    // Without toExtendedFocus the focused column has no life of its own and follows the main
    // column.
    if (!FOwner->TreeOptions().SelectionOptions().Contains(toExtendedFocus)) FOwner->FFocusedColumn = v;
    FOwner->Invalidate();
  }
}

void TVTHeader::SortTreeIfAuto() {
  if (!FOwner) return;
  // Nothing is sorted inside an update block. For toAutoSort, EndUpdate makes up for it when the
  // outermost block closes.
  if ((FOwner->TreeOptions().AutoOptions().Contains(toAutoSort) || FOptions.Contains(hoHeaderClickAutoSort)) &&
      FOwner->UpdateCount() == 0)
    FOwner->SortTree(FSortColumn, FSortDirection, true);
}

void TVTHeader::SetSortColumn(TColumnIndex Value) {
  if (Value < 0) Value = NoColumn;
  if (Value > FColumns.Count() - 1) Value = FColumns.Count() - 1;
  if (Value == FSortColumn) return;
  FSortColumn = Value;
  SortTreeIfAuto();
}

void TVTHeader::SetSortDirection(TSortDirection Value) {
  if (Value == FSortDirection) return;
  FSortDirection = Value;
  SortTreeIfAuto();
}

// Spreads Change pixels over the columns at display positions First to Last that carry all options
// in Required, growing for a positive value and shrinking for a negative one. It calculates on
// copies of the widths and applies them at the end. The result is the signed number of pixels that
// were really applied, which can be less than asked.
int32_t TVTHeader::ResizeColumns(int32_t Change, TColumnIndex First, TColumnIndex Last, TVTColumnOptions Required) {
  if (Change == 0 || FColumns.Count() == 0) return 0;
  First = std::max(First, 0);
  Last = std::min(Last < 0 ? FColumns.Count() - 1 : Last, FColumns.Count() - 1);
  if (Last < First) return 0;
  const bool grow = Change > 0;
  std::vector<TVirtualTreeColumn*> cols;
  std::vector<int64_t> w, limit;
  for (TColumnIndex p = First; p <= Last; ++p) {
    TVirtualTreeColumn* c = FColumns.ColumnAtPosition(static_cast<uint32_t>(p));
    if (!c) continue;
    cols.push_back(c);
    w.push_back(c->Width());
    limit.push_back(grow ? c->MaxWidth() : c->MinWidth());
  }
  // The product is the set intersection, so a column qualifies when it has at least the required
  // options. An empty Required accepts every column.
  auto hasOptions = [&](size_t i) { return (cols[i]->Options() * Required) == Required; };
  auto canMove = [&](size_t i) { return hasOptions(i) && (grow ? w[i] < limit[i] : w[i] > limit[i]); };
  int64_t toGo = grow ? Change : -static_cast<int64_t>(Change);
  // Each round shares out what is left among the columns that can still move. With 10 pixels to
  // add and room for 1, 100 and 100, the share is 3 and the rest 1: the columns take 1, 3 and 3,
  // one more pixel goes out as the rest, and the next round splits the last 2 evenly between the
  // two columns with room.
  while (toGo > 0) {
    int64_t room = 0;
    int64_t n = 0;
    for (size_t i = 0; i < cols.size(); ++i)
      if (canMove(i)) {
        room += grow ? limit[i] - w[i] : w[i] - limit[i];
        ++n;
      }
    if (n == 0) break;
    // Asking for no more than the total room lets the loop end once the columns stand at their
    // limits, instead of chasing pixels nobody can take.
    toGo = std::min(toGo, room);
    const int64_t share = toGo / n;
    int64_t rest = toGo % n;
    for (size_t i = 0; i < cols.size(); ++i) {
      if (!canMove(i)) continue;
      int64_t move = std::min(share, grow ? limit[i] - w[i] : w[i] - limit[i]);
      w[i] += grow ? move : -move;
      toGo -= move;
    }
    // Leftover pixels go one at a time to columns whose flag says they did not
    // take the last one in this direction, so successive calls spread them.
    for (int pass = 0; rest > 0 && pass < 3; ++pass) {
      bool gave = false;
      for (size_t k = 0; k < cols.size() && rest > 0; ++k) {
        // Growing hands out the leftover pixels from the left and shrinking takes them from the
        // right.
        size_t i = grow ? k : cols.size() - 1 - k;
        if (!canMove(i) || cols[i]->LastResizeGrew == grow) continue;
        cols[i]->LastResizeGrew = grow;
        w[i] += grow ? 1 : -1;
        --toGo;
        --rest;
        gave = true;
      }
      // When pixels remain after a sweep, the flags of the matching columns are flipped, so those
      // passed over in this sweep become eligible in the next. A sweep that gave something starts
      // the count of passes again; otherwise the attempts end after three.
      if (rest > 0)
        for (size_t i = 0; i < cols.size(); ++i)
          if (hasOptions(i)) cols[i]->LastResizeGrew = !cols[i]->LastResizeGrew;
      if (gave) pass = -1;
    }
    if (share == 0 && rest > 0) break;  // nothing could move
  }
  int32_t applied = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (!hasOptions(i)) continue;
    int32_t old = cols[i]->Width();
    cols[i]->SetWidth(static_cast<int32_t>(w[i]));
    // Measured from the width before and after the call, because SetWidth applies the column's own
    // limits and treats the auto-size column in its own way.
    applied += cols[i]->Width() - old;
  }
  return applied;
}

// ---------------------------------------------------------------------------
// The shared background worker

class TWorkerThread {
 public:
  // One worker thread serves all trees in the process. A tree takes a reference in its constructor
  // and gives it back in its destructor; the first reference starts the thread and the last one
  // ends it.
  static void AddThreadReference();
  static void ReleaseThreadReference(TBaseVirtualTree* Tree);
  static void QueueTree(TBaseVirtualTree* Tree);
  static void UnqueueTree(TBaseVirtualTree* Tree);
  static bool Exists();

 private:
  TWorkerThread() : FThread([this] { Execute(); }) {}
  ~TWorkerThread() {
    {
      // The flags are set under the queue lock, so the worker cannot check its wait condition and
      // fall asleep between the change and the wake-up call.
      std::lock_guard<std::mutex> lk(FQueueLock);
      FTerminated = true;
      FSignalled = true;
    }
    FEvent.notify_all();
    FThread.join();
  }
  void Execute();
  void WaitForTree(TBaseVirtualTree* Tree);

  // Guards FInstance and FReferences. As a local static it is constructed on first use, whatever
  // the order in which other static objects are set up.
  static std::mutex& GlobalLock() {
    static std::mutex m;
    return m;
  }
  static TWorkerThread* FInstance;
  static int FReferences;

  std::mutex FQueueLock;
  std::condition_variable FEvent;
  std::condition_variable FIdle;
  bool FSignalled = false;
  bool FTerminated = false;
  // Holds plain pointers and owns nothing. A tree leaves the queue through UnqueueTree, which its
  // destructor reaches by way of InterruptValidation before any node is freed.
  std::vector<TBaseVirtualTree*> FQueue;
  // Written only while FQueueLock is held, together with taking the tree off the queue, so whoever
  // holds that lock sees a tree as waiting, current or finished and nothing in between.
  std::atomic<TBaseVirtualTree*> FCurrentTree{nullptr};
  // Declared last on purpose: members are constructed in this order, and the thread starts running
  // Execute as soon as it exists, which needs the mutex, the conditions and the flags above it.
  std::thread FThread;
};

TWorkerThread* TWorkerThread::FInstance = nullptr;
int TWorkerThread::FReferences = 0;

void TWorkerThread::AddThreadReference() {
  std::lock_guard<std::mutex> lk(GlobalLock());
  if (!FInstance) FInstance = new TWorkerThread();
  ++FReferences;
}

void TWorkerThread::ReleaseThreadReference(TBaseVirtualTree* Tree) {
  TWorkerThread* toFree = nullptr;
  {
    std::lock_guard<std::mutex> lk(GlobalLock());
    if (FReferences == 0) return;
    --FReferences;
    if (FReferences == 0) {
      // The instance is unhooked under the lock but deleted after the lock is released, so waiting
      // for the thread to finish does not hold up another tree that wants the lock.
      toFree = FInstance;
      FInstance = nullptr;
    }
  }
  Tree->InterruptValidation();
  delete toFree;  // waits for the thread to end
}

bool TWorkerThread::Exists() {
  std::lock_guard<std::mutex> lk(GlobalLock());
  return FInstance != nullptr;
}

void TWorkerThread::QueueTree(TBaseVirtualTree* Tree) {
  // The stop request of the last interruption has to go before the tree is queued. Otherwise the
  // worker would see it and give up the build at once.
  Tree->DoStateChange({}, {tsStopValidation});
  TWorkerThread* w;
  {
    std::lock_guard<std::mutex> lk(GlobalLock());
    w = FInstance;
  }
  if (!w) return;
  {
    std::lock_guard<std::mutex> lk(w->FQueueLock);
    // A tree that is already waiting keeps its place and the generation noted when it was queued.
    if (std::find(w->FQueue.begin(), w->FQueue.end(), Tree) != w->FQueue.end()) return;
    // The build is tied to the shape the tree has now. The worker sends this number back with its
    // messages, and ApplyStateMessage ignores a result whose generation is no longer current.
    Tree->FValidationGeneration = Tree->FCacheGeneration.load();
    // Set under the lock and before the worker can pick the tree up, so the worker's own clearing
    // of the flag at the end cannot be overtaken by this store.
    Tree->FInWorker.store(true);
    w->FQueue.push_back(Tree);
    w->FSignalled = true;
  }
  w->FEvent.notify_one();
}

void TWorkerThread::UnqueueTree(TBaseVirtualTree* Tree) {
  TWorkerThread* w;
  {
    std::lock_guard<std::mutex> lk(GlobalLock());
    w = FInstance;
  }
  if (!w) {
    // Without a worker nothing can be walking the nodes, so clearing the flag is all there is to
    // do.
    Tree->FInWorker.store(false);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(w->FQueueLock);
    auto it = std::find(w->FQueue.begin(), w->FQueue.end(), Tree);
    if (it != w->FQueue.end()) w->FQueue.erase(it);
    // If the worker is busy with this tree, it clears the flag itself when it has finished;
    // clearing it here would let the owner change links during the walk.
    if (w->FCurrentTree.load() != Tree) Tree->FInWorker.store(false);
  }
  // Returns only when the worker has let go of the tree. From then on the caller may relink,
  // resize or free nodes.
  w->WaitForTree(Tree);
}

void TWorkerThread::WaitForTree(TBaseVirtualTree* Tree) {
  std::unique_lock<std::mutex> lk(FQueueLock);
  // The tree's thread keeps applying posted state messages while it waits, and wakes at least
  // every millisecond even without a signal. The lock is dropped for that, as the messages can
  // raise state events.
  while (FCurrentTree.load() == Tree) {
    lk.unlock();
    Tree->ProcessStateMessages();
    lk.lock();
    FIdle.wait_for(lk, std::chrono::milliseconds(1), [&] { return FCurrentTree.load() != Tree; });
  }
  lk.unlock();
  // The worker posts its closing messages before it clears FCurrentTree, so this last call is sure
  // to find them.
  Tree->ProcessStateMessages();
}

void TWorkerThread::Execute() {
  for (;;) {
    TBaseVirtualTree* tree = nullptr;
    {
      std::unique_lock<std::mutex> lk(FQueueLock);
      FEvent.wait(lk, [&] { return FSignalled; });
      FSignalled = false;
      if (FTerminated) return;
      if (!FQueue.empty()) {
        tree = FQueue.front();
        FQueue.erase(FQueue.begin());
        // The signal is a single flag for the whole queue. It is raised again while trees are
        // left, so the next turn takes one without waiting for another QueueTree.
        if (!FQueue.empty()) FSignalled = true;
      }
      // Stored under the same lock that took the tree off the queue, which leaves no moment where
      // UnqueueTree would find the tree neither queued nor current.
      FCurrentTree.store(tree);
    }
    if (!tree) continue;
    const uint64_t generation = tree->FValidationGeneration;
    // State changes raise OnStateChange, so the worker does not make them itself but posts them
    // for the tree's thread to carry out.
    tree->PostStateChange(TBaseVirtualTree::CodeValidating,
                          TBaseVirtualTree::CodeUseCache | TBaseVirtualTree::CodeValidationNeeded, generation);
    bool done = false;
    try {
      // The stop request may have arrived between queueing and this point. An exception in the
      // walk counts as an unfinished build, so it does not end the thread that the other trees
      // share.
      if (!tree->ValidationStopRequested()) done = tree->ValidateCache();
    } catch (...) {
      done = false;
    }
    tree->PostStateChange(done ? TBaseVirtualTree::CodeUseCache : 0,
                          TBaseVirtualTree::CodeStopValidation | TBaseVirtualTree::CodeValidating, generation);
    {
      std::lock_guard<std::mutex> lk(FQueueLock);
      // The flag and the current tree are cleared only after the closing messages are posted. A
      // thread waiting for either can therefore process the messages and see the outcome of the
      // build.
      tree->FInWorker.store(false);
      FCurrentTree.store(nullptr);
    }
    FIdle.notify_all();
  }
}

// ---------------------------------------------------------------------------
// Construction

TBaseVirtualTree::TBaseVirtualTree()
    : FOptions(std::make_unique<TStringTreeOptions>(this)),
      FHeader(std::make_unique<TVTHeader>(this)),
      FGUIThread(std::this_thread::get_id()) {
  FScrollBarOptions = std::make_unique<TScrollBarOptions>(this);
  FColors = std::make_unique<TVTColors>(this);
  // The root block has to exist before the tree can hold anything, since counts, heights and the
  // links of top-level nodes all refer to it. The worker reference comes last, when the tree is
  // complete.
  InitRootNode(0);
  TWorkerThread::AddThreadReference();
}

TBaseVirtualTree::~TBaseVirtualTree() {
  InterruptValidation();
  TVTMiscOptions misc = FOptions->MiscOptions();
  // A read-only tree refuses changes, so the option is taken out before the nodes are removed.
  misc.Exclude(toReadOnly);
  FOptions->SetMiscOptions(misc);
  TWorkerThread::ReleaseThreadReference(this);
  // From here on BeginUpdate and EndUpdate raise no update events, ClearSelection does nothing and
  // deletions pass even in a read-only tree. OnFreeNode is still raised, so an application can
  // release what its nodes hold.
  FDestroying = true;
  try {
    Clear();
  } catch (...) {
    // A handler that raises while the tree goes away must not leak the rest.
  }
  std::free(FRoot);
  FRoot = nullptr;
}

void TBaseVirtualTree::AfterConstruction() {
  if (!FRoot) InitRootNode(0);
}

void TBaseVirtualTree::Assign(const TBaseVirtualTree& Source) {
  if (&Source == this || IsReadOnly()) return;
  SetChangeDelay(Source.FChangeDelay);
  SetDefaultNodeHeight(Source.FDefaultNodeHeight);
  SetDefaultPasteMode(Source.FDefaultPasteMode);
  FHeader->SetOptions(Source.FHeader->Options());
  FHeader->SetAutoSizeIndex(Source.FHeader->AutoSizeIndex());
  // Written straight to the fields, as the setters could sort the tree in the middle of the copy.
  // The sort column is capped to the columns this header really has.
  FHeader->FSortDirection = Source.FHeader->FSortDirection;
  FHeader->FSortColumn = std::min(Source.FHeader->FSortColumn, FHeader->Columns().Count() - 1);
  SetIndent(Source.FIndent);
  SetMargin(Source.FMargin);
  SetNodeAlignment(Source.FNodeAlignment);
  // Changing the data size clears the tree, so it has to come before the number of top-level nodes
  // is set below. Only that number is taken over, not the nodes or their children.
  SetNodeDataSize(Source.FNodeDataSize);
  Source.FOptions->AssignTo(*FOptions);
  SetRootNodeCount(Source.RootNodeCount());
  SetEmptyListMessage(Source.FEmptyListMessage);
  SetTextMargin(Source.FTextMargin);
}

// ---------------------------------------------------------------------------
// Node model

TBaseVirtualTree* TBaseVirtualTree::TreeFromNode(PVirtualNode Node) {
  // The root is recognised by its PrevSibling pointing to itself, and its Parent field holds the
  // tree pointer. Climbing from any linked node therefore finds the owner without storing it in
  // every node.
  if (!Node) return nullptr;
  while (Node->PrevSibling != Node) Node = Node->Parent;
  return reinterpret_cast<TBaseVirtualTree*>(Node->Parent);
}

void TBaseVirtualTree::InitRootNode(uint32_t OldSize) {
  const uint32_t size = NodeHeaderSize + FTotalInternalDataSize;
  if (!FRoot) {
    FRoot = static_cast<PVirtualNode>(std::calloc(1, size));
    if (!FRoot) throw std::bad_alloc();
  } else {
    // Only the root is ever enlarged, since AllocateInternalData refuses to run once there are
    // nodes. The bytes past the old size are cleared so the new internal area starts at zero.
    void* grown = std::realloc(static_cast<void*>(FRoot), size);
    if (!grown) throw std::bad_alloc();
    FRoot = static_cast<PVirtualNode>(grown);
    if (size > OldSize) std::memset(reinterpret_cast<char*>(FRoot) + OldSize, 0, size - OldSize);
  }
  FRoot->States = RootStates;
  FRoot->Align = 50;
  FRoot->NodeHeight = ClampHeight(FDefaultNodeHeight);
  // Height and count are reset only while the root is childless; with children they already hold
  // the sums of the tree.
  if (FRoot->ChildCount == 0) {
    FRoot->TotalHeight = FRoot->NodeHeight;
    FRoot->TotalCount = 1;
  }
  FRoot->Parent = reinterpret_cast<PVirtualNode>(this);
  // These self-links are the sign by which TreeFromNode knows the root. Code that walks siblings
  // must stop before it reaches the root.
  FRoot->PrevSibling = FRoot;
  FRoot->NextSibling = FRoot;
}

// Reserves room in each node for a tree class and returns its byte offset from the start of the
// node block. Sizes are rounded up to 8 so that what follows stays aligned: a request for 4 bytes
// takes 8. It has to be called before the first node is made.
uint32_t TBaseVirtualTree::AllocateInternalData(uint32_t Size) {
  // Existing blocks are not enlarged, so nodes must not exist yet.
  if (FRoot && FRoot->ChildCount > 0) throw EVirtualTreeError(SInternalDataTooLate);
  const uint32_t offset = NodeHeaderSize + FTotalInternalDataSize;
  const uint32_t oldSize = NodeHeaderSize + FTotalInternalDataSize;
  FTotalInternalDataSize += (Size + 7u) & ~7u;
  InitRootNode(FRoot ? oldSize : 0);
  return offset;
}

// A block is the node header, the internal data and then the user data. A data size of -1, meaning
// not yet decided, counts as none.
uint32_t TBaseVirtualTree::NodeBlockSize() const {
  return NodeHeaderSize + FTotalInternalDataSize + static_cast<uint32_t>(std::max(FNodeDataSize, 0));
}

// The value -1 means the size is still open. The handler is asked once, when the first node is
// needed, with 8 bytes as the proposal; after that the size stays until SetNodeDataSize changes
// it.
void TBaseVirtualTree::EnsureNodeDataSize() {
  if (FNodeDataSize != -1) return;
  FNodeDataSize = 8;
  if (OnGetNodeDataSize) OnGetNodeDataSize(this, FNodeDataSize);
  if (FNodeDataSize < 0) FNodeDataSize = 0;
}

void TBaseVirtualTree::CheckRoomForUserData() {
  // Checked before anything is made, so a refused call leaves the tree as it was.
  EnsureNodeDataSize();
  // AddChild and InsertNode store the caller's pointer in the first bytes of the node data, so a
  // tree with less room than a pointer has to refuse.
  if (FNodeDataSize < static_cast<int32_t>(sizeof(void*))) throw EVirtualTreeError(SCannotSetUserData);
}

// Makes a zeroed block that is visible but neither initialised nor linked. Its TotalHeight is its
// own height and its TotalCount is 1, which are the values a linked leaf needs, so the caller only
// adds them to the parent.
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

// Handing out the pointer also sets vsOnFreeNodeCallRequired, because the caller may store
// something there. DoFreeNode then raises OnFreeNode even if the node was never initialised.
void* TBaseVirtualTree::GetNodeData(PVirtualNode Node) {
  if (!Node || Node == FRoot || FNodeDataSize <= 0) return nullptr;
  // Written only once: comparisons read data millions of times.
  if (!Node->States.Contains(vsOnFreeNodeCallRequired)) Node->States.Include(vsOnFreeNodeCallRequired);
  return reinterpret_cast<char*>(Node) + NodeHeaderSize + FTotalInternalDataSize;
}

// Top-level nodes are on level 0. The climb ends at this tree's root, so the node must be linked
// into this tree.
uint32_t TBaseVirtualTree::GetNodeLevel(PVirtualNode Node) const {
  uint32_t level = 0;
  if (!Node || Node == FRoot) return 0;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent) ++level;
  return level;
}

// True for any ancestor below the root, not just the direct parent. A node is not its own parent,
// and asking for the root answers false.
bool TBaseVirtualTree::HasAsParent(PVirtualNode Node, PVirtualNode PotentialParent) const {
  if (!Node || !PotentialParent || Node == PotentialParent || Node == FRoot) return false;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (p == PotentialParent) return true;
  return false;
}

void TBaseVirtualTree::SetDefaultNodeHeight(uint32_t Value) {
  if (Value == 0) Value = 25;
  Value = std::min<uint32_t>(Value, 0xFFFF);
  if (Value == FDefaultNodeHeight) return;
  // The root's own height stands for the default height and is part of its total, so both move by
  // the same amount. Existing nodes keep the heights they have; new ones take the default.
  const int64_t diff = static_cast<int64_t>(Value) - FRoot->NodeHeight;
  FRoot->NodeHeight = ClampHeight(Value);
  FRoot->TotalHeight = static_cast<uint32_t>(FRoot->TotalHeight + diff);
  FDefaultNodeHeight = Value;
  InvalidateCache();
  if (FUpdateCount == 0 && HandleAllocated() && !IsLoading()) {
    ScheduleCacheValidation();
    UpdateScrollBars(true);
    if (FFocusedNode)
      ScrollIntoView(FFocusedNode, FOptions->SelectionOptions().Contains(toCenterScrollIntoView), true);
    Invalidate();
  }
}

uint32_t TBaseVirtualTree::GetNodeHeight(PVirtualNode Node) {
  if (!Node || Node == FRoot) return 0;
  // With variable heights a node is measured the first time its height is asked for. A node being
  // deleted is left out, so its handlers are not called on the way to being freed.
  if (FOptions->MiscOptions().Contains(toVariableNodeHeight) && !Node->States.Contains(vsDeleting)) {
    if (!Node->States.Contains(vsInitialized)) InitNode(Node);
    MeasureItemHeight(MeasureCanvas(), Node);
  }
  return Node->NodeHeight;
}

void TBaseVirtualTree::SetNodeHeight(PVirtualNode Node, uint32_t Value) {
  if (!Node || Node == FRoot || IsReadOnly()) return;
  const uint16_t h = ClampHeight(Value);
  if (h == Node->NodeHeight) return;
  InterruptValidation();
  const int64_t diff = static_cast<int64_t>(h) - Node->NodeHeight;
  Node->NodeHeight = h;
  // The height of a filtered node has already been taken out of the sums, so only the field
  // changes. SetFilteredCore adds the then current height back when the filter goes.
  if (IsEffectivelyFiltered(Node)) return;
  AdjustTotalHeight(Node, diff, true);
  InvalidateCache();
  // Measuring can happen in the middle of painting or sizing. The sums are right by now, and
  // asking for scroll bars and repaints from there would start the same work over.
  if (!FullyVisible(Node) || FUpdateCount > 0 || FStates.ContainsAny({tsPainting, tsSizing})) return;
  ScheduleCacheValidation();
  InvalidateToBottom(Node);
  UpdateScrollBars(true);
}

void TBaseVirtualTree::AdjustTotalCount(PVirtualNode Node, int64_t Value, bool Relative) {
  if (!Node) return;
  // With Relative false, Value is the total the node should end up with and the difference is
  // worked out here. The same rule holds in AdjustTotalHeight.
  const int64_t diff = Relative ? Value : Value - static_cast<int64_t>(Node->TotalCount);
  if (diff == 0) return;
  // Counts climb to the root regardless of expansion, as TotalCount covers the hidden nodes too.
  for (;;) {
    Node->TotalCount = static_cast<uint32_t>(static_cast<int64_t>(Node->TotalCount) + diff);
    if (Node == FRoot) break;
    Node = Node->Parent;
  }
}

void TBaseVirtualTree::AdjustTotalHeight(PVirtualNode Node, int64_t Value, bool Relative) {
  if (!Node) return;
  const int64_t diff = Relative ? Value : Value - static_cast<int64_t>(Node->TotalHeight);
  if (diff != 0) {
    for (;;) {
      Node->TotalHeight = static_cast<uint32_t>(static_cast<int64_t>(Node->TotalHeight) + diff);
      // The change is recorded in the node itself but climbs only while the node is shown and its
      // parent expanded. Below a collapsed parent it stops, and ToggleNode adds the children's
      // totals when that parent opens.
      if (!Node->States.Contains(vsVisible) || Node == FRoot) break;
      PVirtualNode parent = Node->Parent;
      if (!parent->States.Contains(vsExpanded)) break;
      Node = parent;
    }
  }
  UpdateVerticalRange();
}

void TBaseVirtualTree::MeasureItemHeight(TCanvas* Canvas, PVirtualNode Node) {
  if (!Node || Node == FRoot || Node->States.Contains(vsHeightMeasured)) return;
  // The worker reads heights while it walks and must never raise events.
  if (!IsGUIThread()) return;
  // Set before the handler runs, so a handler that asks for this node's height gets the stored
  // value instead of a second measurement.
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
  TVirtualNodeInitStates initStates;
  if (Node->States.Contains(vsInitialized)) initStates.Include(ivsReInit);
  // The node counts as initialised before the handler is called. A handler that reads the node's
  // text or level would otherwise start the initialisation again.
  Node->States.Include(vsInitialized);
  // Handlers see null as the parent of a top-level node; the internal root is not shown to them.
  DoInitNode(Node->Parent == FRoot ? nullptr : Node->Parent, Node, initStates);
  if (initStates.Contains(ivsDisabled)) Node->States.Include(vsDisabled);
  if (initStates.Contains(ivsHasChildren)) Node->States.Include(vsHasChildren);
  if (initStates.Contains(ivsSelected)) AddToSelection(Node);
  if (initStates.Contains(ivsMultiline)) Node->States.Include(vsMultiline);
  if (initStates.Contains(ivsFiltered)) SetFilteredCore(Node, true);
  // A repeated initialisation never collapses a node. If the handler leaves ivsExpanded out for a
  // node that is open, the only effect is that missing children are created when the node claims
  // to have some.
  if (Node->States.Contains(vsExpanded) != initStates.Contains(ivsExpanded)) {
    if (initStates.Contains(ivsExpanded))
      ToggleNode(Node);
    else if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0)
      InitChildren(Node);
  }
}

void TBaseVirtualTree::InitChildren(PVirtualNode Node) {
  if (!Node || Node == FRoot || !Node->States.Contains(vsHasChildren)) return;
  // The handler is given the current count and may change it. Without a handler nothing happens,
  // so a node that merely claims children keeps that claim and stays empty.
  uint32_t count = Node->ChildCount;
  if (DoInitChildren(Node, count)) {
    SetChildCount(Node, count);
    // A handler that answers zero has settled that the node is a leaf, so its expand button
    // disappears.
    if (count == 0) Node->States.Exclude(vsHasChildren);
  }
}

void TBaseVirtualTree::ValidateNode(PVirtualNode Node, bool Recursive) {
  if (!Node) Node = FRoot;
  if (Node != FRoot && !Node->States.Contains(vsInitialized)) InitNode(Node);
  if (!Recursive) return;
  // Going down recursively creates the children that so far were only promised, so the call can
  // build the whole subtree at once.
  if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
  for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) ValidateNode(child, true);
}

void TBaseVirtualTree::ValidateChildren(PVirtualNode Node, bool Recursive) {
  if (!Node) Node = FRoot;
  if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
  for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) {
    if (!child->States.Contains(vsInitialized)) InitNode(child);
    if (Recursive) ValidateChildren(child, true);
  }
}

void TBaseVirtualTree::ReinitNode(PVirtualNode Node, bool Recursive) {
  if (Node && Node != FRoot) {
    // vsInitialized stays set, which is how InitNode knows to pass ivsReInit. Dropping
    // vsHeightMeasured lets the next access measure the node again, as its content may have
    // changed.
    Node->States.Exclude(TVirtualNodeStates{vsChecking, vsDeleting, vsHeightMeasured});
    InitNode(Node);
  }
  if (Recursive) ReinitChildren(Node, true);
}

void TBaseVirtualTree::ReinitChildren(PVirtualNode Node, bool Recursive) {
  if (!Node) Node = FRoot;
  // Asks for the child count anew even when children exist. SetChildCount then adds or removes
  // nodes at the end, and the ones that stay are reinitialised.
  InitChildren(Node);
  for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) ReinitNode(child, Recursive);
}

void TBaseVirtualTree::ResetNode(PVirtualNode Node) {
  if (!Node || Node == FRoot) {
    Clear();
    return;
  }
  // The reset event goes out while the children still exist. After that the node falls back to the
  // state of a fresh one and is initialised again when it is next needed.
  DoReset(Node);
  DeleteChildren(Node, false);
  Node->States.Exclude(
      TVirtualNodeStates{vsInitialized, vsChecking, vsDeleting, vsExpanded, vsHasChildren, vsHeightMeasured});
  InvalidateNode(Node);
}

// ---------------------------------------------------------------------------
// Structure

void TBaseVirtualTree::Finish() {
  // The common ending of InsertNode and CopyTo. The cache is marked stale in every case, while the
  // rebuild and the repaint are left to EndUpdate inside an update block.
  InvalidateCache();
  if (FUpdateCount == 0) {
    ScheduleCacheValidation();
    UpdateScrollBars(true);
    Invalidate();
  }
}

bool TBaseVirtualTree::AutoSortActive() const {
  if (!FOptions->AutoOptions().Contains(toAutoSort)) return false;
  const TColumnIndex column = FHeader->SortColumn();
  // NoColumn is accepted because a tree without columns can be sorted as well; a column index that
  // does not exist switches automatic sorting off.
  return column == NoColumn || FHeader->Columns().IsValidColumn(column);
}

void TBaseVirtualTree::AutoSortIfWanted(PVirtualNode Node, bool DoInit) {
  if (AutoSortActive()) Sort(Node, FHeader->SortColumn(), FHeader->SortDirection(), DoInit);
}

uint32_t TBaseVirtualTree::VisibleRowsOf(PVirtualNode Node) const {
  // The number of rows that appear or vanish with Node's subtree, provided its parent shows its
  // children. A filtered node adds nothing for itself but still brings the rows below it.
  return CountVisibleChildren(Node) + (IsEffectivelyVisible(Node) ? 1u : 0u);
}

// Makes the node have exactly this many children by appending or removing at the end, so existing
// children keep their order and content. New nodes are not initialised here, except where
// automatic sorting needs them.
void TBaseVirtualTree::SetChildCount(PVirtualNode Node, uint32_t NewChildCount) {
  if (IsReadOnly()) return;
  if (!Node) Node = FRoot;
  if (NewChildCount == 0) {
    DeleteChildren(Node, false);
    return;
  }
  if (NewChildCount == Node->ChildCount) return;
  InterruptValidation();
  if (NewChildCount < Node->ChildCount) {
    // The counter is raised directly, not through BeginUpdate: this holds back the screen work of
    // the single deletions without raising update events.
    ++FUpdateCount;
    {
      TFinally restore([this] { --FUpdateCount; });
      while (Node->ChildCount > NewChildCount) DeleteNode(Node->LastChild, true);
    }
  } else {
    const uint32_t count = NewChildCount - Node->ChildCount;
    uint32_t index = 0;
    if (Node->ChildCount == 0)
      Node->States.Include(vsHasChildren);
    else
      index = Node->LastChild->Index + 1;
    Node->States.Exclude(TVirtualNodeStates{vsAllChildrenHidden, vsHeightMeasured});
    const bool measure = FOptions->MiscOptions().Contains(toVariableNodeHeight);
    uint64_t heights = 0;
    for (uint32_t i = 0; i < count; ++i) {
      PVirtualNode child = MakeNewNode();
      child->Index = index++;
      child->Parent = Node;
      child->PrevSibling = Node->LastChild;
      if (Node->LastChild)
        Node->LastChild->NextSibling = child;
      else
        Node->FirstChild = child;
      Node->LastChild = child;
      ++Node->ChildCount;  // links and count stay in step even if a handler raises below
      // The measured height is written straight into the child. SetNodeHeight would send the
      // difference up the tree, but this child is not part of any sum yet.
      if (measure && IsGUIThread()) {
        int32_t h = child->NodeHeight;
        child->States.Include(vsHeightMeasured);
        DoMeasureItem(MeasureCanvas(), child, h);
        child->NodeHeight = ClampHeight(h);
        child->TotalHeight = child->NodeHeight;
      }
      heights += child->TotalHeight;
    }
    // Heights and rows are added once for all new children, not per child, which saves a climb to
    // the root for each. For a collapsed node the height waits until it is expanded.
    if (Node->States.Contains(vsExpanded)) {
      AdjustTotalHeight(Node, static_cast<int64_t>(heights), true);
      if (FullyVisible(Node)) FVisibleCount += count;
    }
    AdjustTotalCount(Node, count, true);
    if (FUpdateCount == 0) AutoSortIfWanted(Node, true);
    InvalidateCache();
  }
  if (FUpdateCount == 0) {
    ScheduleCacheValidation();
    UpdateScrollBars(true);
    Invalidate();
  }
  StructureChange(Node == FRoot ? nullptr : Node, crChildAdded);
}

void TBaseVirtualTree::SetRootNodeCount(uint32_t Value) {
  if (Value == FRoot->ChildCount) return;
  BeginUpdate();
  TFinally end([this] { EndUpdate(); });
  InterruptValidation();
  SetChildCount(FRoot, Value);
}

// Returns the new child, or null in a read-only tree. A parent that is not initialised yet is
// initialised first, so its handler has had its say before a child is attached.
PVirtualNode TBaseVirtualTree::AddChild(PVirtualNode Parent, const void* UserData) {
  if (IsReadOnly()) return nullptr;
  if (UserData) CheckRoomForUserData();
  if (!Parent) Parent = FRoot;
  if (Parent != FRoot && !Parent->States.Contains(vsInitialized)) InitNode(Parent);
  // Holds back sorting and events until the user data is in place further down; a comparison
  // handler may want to read exactly that data.
  ++FUpdateCount;
  {
    TFinally restore([this] { --FUpdateCount; });
    SetChildCount(Parent, Parent->ChildCount + 1);
    Parent->States.Exclude(vsAllChildrenHidden);
  }
  // Fetched before the sort below, while the new node is still the last child.
  PVirtualNode result = Parent->LastChild;
  if (UserData) {
    std::memcpy(GetNodeData(result), &UserData, sizeof(UserData));
    result->States.Include(vsOnFreeNodeCallRequired);
  }
  InvalidateCache();
  if (FUpdateCount == 0) {
    ScheduleCacheValidation();
    // SetChildCount ran with the counter raised, so its structure change was only noted. It is
    // delivered here, after the caller's data is stored.
    if (FStates.Contains(tsStructureChangePending)) StructureChange(Parent == FRoot ? nullptr : Parent, crChildAdded);
    AutoSortIfWanted(Parent, true);
    InvalidateToBottom(Parent);
    UpdateScrollBars(true);
  }
  return result;
}

PVirtualNode TBaseVirtualTree::InsertNode(PVirtualNode Node, TVTNodeAttachMode Mode, const void* UserData) {
  if (Mode == amNoWhere || IsReadOnly()) return nullptr;
  if (!Node) Node = FRoot;
  if (Node == FRoot) {
    // The root has no siblings, so inserting before or after it means becoming the first or last
    // top-level node.
    if (Mode == amInsertBefore) Mode = amAddChildFirst;
    if (Mode == amInsertAfter) Mode = amAddChildLast;
  }
  if (UserData) CheckRoomForUserData();
  if ((Mode == amAddChildFirst || Mode == amAddChildLast) && Node != FRoot) {
    if (!Node->States.Contains(vsInitialized)) InitNode(Node);
    // Children the node has only promised are made first. InitChildren is run for nodes without
    // children, so once the new node were attached the promised ones would no longer be created.
    if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
  }
  InterruptValidation();
  PVirtualNode result = MakeNewNode();
  if (UserData) std::memcpy(GetNodeData(result), &UserData, sizeof(UserData));
  InternalConnectNode(result, Node, Mode);
  Finish();
  StructureChange(result, crNodeAdded);
  return result;
}

void TBaseVirtualTree::DeleteChildren(PVirtualNode Node, bool ResetHasChildren) {
  if (!Node) Node = FRoot;
  // Nothing to delete, or a read-only tree that is not being destroyed: only the claim to have
  // children may still be taken back.
  if (Node->ChildCount == 0 || (IsReadOnly() && !FDestroying)) {
    if (ResetHasChildren && Node != FRoot) Node->States.Exclude(vsHasChildren);
    return;
  }
  ++FUpdateCount;
  {
    TFinally restore([this] { --FUpdateCount; });
    InterruptValidation();
    // Decided before the flags of Node change, since the row count can be corrected only by what
    // was on screen at the start.
    const bool childrenVisible =
        Node == FRoot || (FullyVisible(Node) && Node->States.Contains(vsExpanded));
    // Tells DeleteNode that the whole family goes: it then skips the structure event, cache and
    // scroll bar work and the parent's hidden flag for each child, and the sums are settled once
    // below.
    Node->States.Include(vsClearing);
    // Deepest last child first; the list stays well linked at every step so a
    // handler looking at the tree never meets a freed node.
    while (PVirtualNode child = Node->LastChild) {
      if (childrenVisible && IsEffectivelyVisible(child)) --FVisibleCount;
      // With this flag InternalDisconnectNode moves focus and anchor and then returns, because the
      // child has been taken out of the list here already.
      child->States.Include(vsDeleting);
      Node->LastChild = child->PrevSibling;
      if (child->PrevSibling)
        child->PrevSibling->NextSibling = nullptr;
      else
        Node->FirstChild = nullptr;
      --Node->ChildCount;
      DeleteNode(child, true);
    }
    Node->States.Exclude(vsClearing);
    if (ResetHasChildren && Node != FRoot) Node->States.Exclude(vsHasChildren);
    if (Node != FRoot) Node->States.Exclude(vsExpanded);
    Node->ChildCount = 0;
    Node->FirstChild = nullptr;
    Node->LastChild = nullptr;
    // A node that is itself being deleted just gets the values of a leaf; its own parent corrects
    // the sums as a whole. For any other node the loss has to climb: three rows of 18 pixels
    // reduced to one take 36 off the ancestors.
    if (Node == FRoot || Node->States.Contains(vsDeleting)) {
      Node->TotalHeight = OwnHeight(Node);
      Node->TotalCount = 1;
      if (Node == FRoot) UpdateVerticalRange();
    } else {
      AdjustTotalHeight(Node, OwnHeight(Node), false);
      AdjustTotalCount(Node, 1, false);
    }
    InvalidateCache();
  }
  if (FUpdateCount == 0) {
    // Entries of the deleted nodes were only marked in the selection array during the update. They
    // are taken out now, before something reads the array.
    PackSelection();
    ScheduleCacheValidation();
    UpdateScrollBars(true);
    InvalidateToBottom(Node);
  }
  StructureChange(Node == FRoot ? nullptr : Node, crChildDeleted);
}

void TBaseVirtualTree::DeleteNode(PVirtualNode Node, bool Reindex) {
  if (!Node || Node == FRoot || (IsReadOnly() && !FDestroying)) return;
  PVirtualNode parent = Node->Parent;
  // True while DeleteChildren empties the parent, which does the bookkeeping for the whole family
  // itself.
  const bool clearing = parent->States.Contains(vsClearing);
  if (!clearing) StructureChange(parent == FRoot ? nullptr : parent, crChildDeleted);
  if (!Node->States.Contains(vsSelected)) {
    InvalidateToBottom(parent);
  } else if (FUpdateCount > 0) {
    // Inside an update block the selection entry is only marked and the change is noted for
    // EndUpdate. ClearNodeReferences later takes the freed node out of that note.
    RemoveFromSelection(Node);
  } else {
    // OnChange goes out now, never later for a freed node.
    const bool hadImmediate = FStates.Contains(tsImmediateChange);
    DoStateChange({tsImmediateChange});
    {
      TFinally leave([&] {
        if (!hadImmediate) DoStateChange({}, {tsImmediateChange});
      });
      InternalRemoveFromSelection(Node);
    }
    InvalidateToBottom(parent);
  }
  if (FStates.Contains(tsHint)) {
    CancelHint();
    DoStateChange({}, {tsHint});
  }
  if (!clearing) InterruptValidation();
  // The order matters: the children go while the node is still linked, then the node leaves its
  // parent and the sums, and only then is its block freed.
  DeleteChildren(Node, false);
  InternalDisconnectNode(Node, false, Reindex);
  DoFreeNode(Node);
  if (!clearing) {
    if (parent != FRoot) DetermineHiddenChildrenFlag(parent);
    InvalidateCache();
    if (FUpdateCount == 0) {
      ScheduleCacheValidation();
      UpdateScrollBars(true);
    }
  }
}

void TBaseVirtualTree::DeleteSelectedNodes() {
  if (SelectedCount() == 0 || IsReadOnly()) return;
  BeginUpdate();
  TFinally end([this] { EndUpdate(); });
  // Nodes below another selected node are left out, because they disappear with it and would
  // otherwise be deleted twice.
  std::vector<PVirtualNode> nodes = GetSortedSelection(true);
  for (size_t i = nodes.size(); i-- > 0;) {
    // Renumbering is done once per run of siblings. If siblings 1 and 4 go, 4 is deleted without
    // it and 1 with it, which numbers everything after 1 correctly in one pass.
    const bool reindex = i == 0 || nodes[i - 1]->Parent != nodes[i]->Parent;
    DeleteNode(nodes[i], reindex);
  }
}

void TBaseVirtualTree::Clear() {
  if (IsReadOnly() && !FDestroying) return;
  BeginUpdate();
  TFinally end([this] { EndUpdate(); });
  InterruptValidation();
  ClearSelection();
  // The pointers kept by the tree are dropped before the nodes are freed, so nothing that runs
  // during the deletion can reach a node through them.
  FFocusedNode = nullptr;
  FHotNode = nullptr;
  FDropTargetNode = nullptr;
  FLastChangedNode = nullptr;
  FRangeAnchor = nullptr;
  FCheckNode = nullptr;
  FLastSearchNode = nullptr;
  DeleteChildren(FRoot, true);
}

void TBaseVirtualTree::InternalDisconnectNode(PVirtualNode Node, bool KeepFocus, bool Reindex) {
  // Links change below: the worker must not be walking them (steps before
  // this one may have queued the tree again).
  InterruptValidation();
  PVirtualNode parent = Node->Parent;
  if (Node == FFocusedNode && !KeepFocus) {
    // The focus leaves a node that goes away whatever a handler answers.
    DoFocusChanging(FFocusedNode, nullptr, FFocusedColumn, FFocusedColumn);
    DoFocusNode(nullptr, false);
    DoFocusChange(nullptr, FFocusedColumn);
  }
  if (Node == FRangeAnchor) ResetRangeAnchor();
  if (Node->States.Contains(vsDeleting)) return;  // the parent is emptied as a whole

  Node->States.Exclude(vsChecking);
  const bool parentExpanded = parent->States.Contains(vsExpanded);
  // Counted while the node is still linked and the parent still expanded; both are about to
  // change.
  const uint32_t rows = FullyVisible(Node) ? VisibleRowsOf(Node) : 0;
  --parent->ChildCount;
  if (parent->ChildCount == 0) {
    parent->States.Exclude(vsAllChildrenHidden);
    if (parent != FRoot) parent->States.Exclude(TVirtualNodeStates{vsHasChildren, vsExpanded});
  }
  AdjustTotalCount(parent, -static_cast<int64_t>(Node->TotalCount), true);
  // Uses the remembered flag, because a parent that has just lost its last child no longer carries
  // vsExpanded at this point.
  if (parentExpanded && Node->States.Contains(vsVisible))
    AdjustTotalHeight(parent, -static_cast<int64_t>(Node->TotalHeight), true);
  FVisibleCount -= rows;

  if (Node->PrevSibling)
    Node->PrevSibling->NextSibling = Node->NextSibling;
  else
    parent->FirstChild = Node->NextSibling;
  if (Node->NextSibling)
    Node->NextSibling->PrevSibling = Node->PrevSibling;
  else
    parent->LastChild = Node->PrevSibling;
  // The following siblings are numbered on from the removed node's index. Without this step they
  // keep a gap, which is harmless to the order that CompareNodePositions reads from the indices.
  if (Reindex) {
    uint32_t index = Node->Index;
    for (PVirtualNode n = Node->NextSibling; n; n = n->NextSibling) n->Index = index++;
  }
  Node->PrevSibling = nullptr;
  Node->NextSibling = nullptr;

  if (parent != FRoot && !parent->States.Contains(vsClearing)) {
    if (FUpdateCount > 0)
      DoStateChange({tsUpdateHiddenChildrenNeeded});
    else
      DetermineHiddenChildrenFlag(parent);
  }
}

void TBaseVirtualTree::InternalConnectNode(PVirtualNode Node, PVirtualNode Destination, TVTNodeAttachMode Mode) {
  InterruptValidation();
  PVirtualNode parent = nullptr;
  switch (Mode) {
    case amInsertBefore: {
      parent = Destination->Parent;
      Node->PrevSibling = Destination->PrevSibling;
      Node->NextSibling = Destination;
      Destination->PrevSibling = Node;
      if (Node->PrevSibling)
        Node->PrevSibling->NextSibling = Node;
      else
        parent->FirstChild = Node;
      // The new node takes over the index of its destination, and the destination and everything
      // after it move up by one.
      Node->Index = Destination->Index;
      for (PVirtualNode n = Destination; n; n = n->NextSibling) ++n->Index;
      break;
    }
    case amInsertAfter: {
      parent = Destination->Parent;
      Node->PrevSibling = Destination;
      Node->NextSibling = Destination->NextSibling;
      Destination->NextSibling = Node;
      if (Node->NextSibling)
        Node->NextSibling->PrevSibling = Node;
      else
        parent->LastChild = Node;
      Node->Index = Destination->Index + 1;
      for (PVirtualNode n = Node->NextSibling; n; n = n->NextSibling) ++n->Index;
      break;
    }
    case amAddChildFirst: {
      parent = Destination;
      Node->PrevSibling = nullptr;
      Node->NextSibling = parent->FirstChild;
      if (parent->FirstChild)
        parent->FirstChild->PrevSibling = Node;
      else
        parent->LastChild = Node;
      parent->FirstChild = Node;
      Node->Index = 0;
      for (PVirtualNode n = Node->NextSibling; n; n = n->NextSibling) ++n->Index;
      break;
    }
    case amAddChildLast: {
      parent = Destination;
      Node->NextSibling = nullptr;
      Node->PrevSibling = parent->LastChild;
      Node->Index = parent->LastChild ? parent->LastChild->Index + 1 : 0;
      if (parent->LastChild)
        parent->LastChild->NextSibling = Node;
      else
        parent->FirstChild = Node;
      parent->LastChild = Node;
      break;
    }
    default: return;
  }
  Node->Parent = parent;
  ++parent->ChildCount;
  parent->States.Include(vsHasChildren);
  AdjustTotalCount(parent, Node->TotalCount, true);
  // A collapsed parent does not take the height; it is added when the parent opens. The count has
  // been added in any case.
  if (parent->States.Contains(vsExpanded) && Node->States.Contains(vsVisible))
    AdjustTotalHeight(parent, Node->TotalHeight, true);
  // Evaluated once the links and the parent's flags stand, since both functions read them. A moved
  // subtree brings all the rows it shows, not just its own.
  if (FullyVisible(Node)) FVisibleCount += VisibleRowsOf(Node);
  Node->States.Exclude(TVirtualNodeStates{vsChecking, vsDeleting, vsClearing});
  if (parent != FRoot) {
    const bool shown = IsEffectivelyVisible(Node);
    if (shown)
      parent->States.Exclude(vsAllChildrenHidden);
    else if (parent->ChildCount == 1)
      parent->States.Include(vsAllChildrenHidden);
  }
}

void TBaseVirtualTree::PrepareMoveTarget(PVirtualNode& Target, TVTNodeAttachMode& Mode,
                                         TBaseVirtualTree*& TargetTree) {
  TargetTree = this;
  // No target means the front of the top level. For a target in another tree the function reports
  // that tree, and MoveTo and CopyTo refuse to go on.
  if (!Target) {
    Target = FRoot;
    Mode = amAddChildFirst;
  } else {
    TargetTree = TreeFromNode(Target);
  }
  if (Target == TargetTree->FRoot) {
    if (Mode == amInsertBefore) Mode = amAddChildFirst;
    if (Mode == amInsertAfter) Mode = amAddChildLast;
  } else {
    if (!Target->States.Contains(vsInitialized)) TargetTree->InitNode(Target);
    // The promised children are made first so that the moved or copied node joins them, as in
    // InsertNode.
    if (Target->States.Contains(vsHasChildren) && Target->ChildCount == 0) TargetTree->InitChildren(Target);
  }
}

void TBaseVirtualTree::MoveTo(PVirtualNode Source, PVirtualNode Target, TVTNodeAttachMode Mode, bool ChildrenOnly) {
  if (Mode == amNoWhere || !Source || Source == FRoot || IsReadOnly()) return;
  // Moving a node relative to itself is pointless, except for moving its children out to stand
  // before or after it.
  if (Target == Source && !(ChildrenOnly && (Mode == amInsertBefore || Mode == amInsertAfter))) return;
  if (TreeFromNode(Source) != this) throw EVirtualTreeError(SCrossTreeMove);
  TBaseVirtualTree* targetTree = nullptr;
  PrepareMoveTarget(Target, Mode, targetTree);
  if (targetTree != this) throw EVirtualTreeError(SCrossTreeMove);
  const bool allowed = DoNodeMoving(Source, Target == FRoot ? nullptr : Target);
  if (allowed) {
    // Linking a node below itself would cut the subtree off from the root, so such a target is
    // refused before any link changes. The node itself passes this test only in the children-only
    // case allowed above.
    if (Target != Source && HasAsParent(Target, Source)) throw EVirtualTreeError(STargetIsChild);
    InterruptValidation();
    if (!ChildrenOnly) {
      // Focus is kept, as the node stays in the tree and merely changes its place.
      InternalDisconnectNode(Source, true, true);
      InternalConnectNode(Source, Target, Mode);
      DoNodeMoved(Source);
    } else {
      // Children keep their order: modes that put each moved node in front of
      // the previous one take them last to first.
      const bool backwards = Mode == amAddChildFirst || Mode == amInsertAfter;
      // The loop ends when Source has no children left. With children a and b and amAddChildFirst,
      // b is placed first and then a in front of it, which gives a, b again.
      while (PVirtualNode child = backwards ? Source->LastChild : Source->FirstChild) {
        // No renumbering of what remains, because the remaining children leave as well.
        InternalDisconnectNode(child, true, false);
        InternalConnectNode(child, Target, Mode);
        DoNodeMoved(child);
      }
    }
    InvalidateCache();
    if (FUpdateCount == 0) {
      ScheduleCacheValidation();
      UpdateScrollBars(true);
      Invalidate();
    }
  } else {
    InvalidateCache();
  }
  StructureChange(ChildrenOnly ? nullptr : Source, crNodeMoved);
}

PVirtualNode TBaseVirtualTree::CopyNodeBlock(PVirtualNode Source) {
  auto copy = static_cast<PVirtualNode>(std::malloc(NodeBlockSize()));
  if (!copy) throw std::bad_alloc();
  // The user data is copied byte by byte, so a pointer stored there is afterwards held by both
  // nodes. The totals are copied too and stay right, as the whole subtree is reproduced.
  std::memcpy(static_cast<void*>(copy), static_cast<const void*>(Source), NodeBlockSize());
  copy->States.Exclude(TVirtualNodeStates{vsSelected, vsChecking, vsDeleting, vsClearing, vsToggling});
  // The links are cleared before the first child is copied. If a later allocation fails,
  // FreeUnannouncedCopy can then walk exactly what has been built so far.
  copy->Parent = copy->PrevSibling = copy->NextSibling = copy->FirstChild = copy->LastChild = nullptr;
  copy->ChildCount = 0;
  try {
    for (PVirtualNode child = Source->FirstChild; child; child = child->NextSibling) {
      PVirtualNode c = CopyNodeBlock(child);
      c->Parent = copy;
      c->Index = copy->ChildCount++;
      c->PrevSibling = copy->LastChild;
      if (copy->LastChild)
        copy->LastChild->NextSibling = c;
      else
        copy->FirstChild = c;
      copy->LastChild = c;
    }
  } catch (...) {
    FreeUnannouncedCopy(copy);
    throw;
  }
  return copy;
}

void TBaseVirtualTree::FreeUnannouncedCopy(PVirtualNode Copy) {
  // Blocks of a copy that failed half-way: never linked into the tree nor
  // announced, so they go without events, every level of them. Children go
  // before their parent and nothing is allocated (a bad_alloc may be on its
  // way out); the copy's own parent link is nil, which ends the walk.
  PVirtualNode n = Copy;
  while (n) {
    if (PVirtualNode child = n->FirstChild) {
      // The child is unhooked before the walk goes down to it, so on returning to the parent the
      // next child is found in its place.
      n->FirstChild = child->NextSibling;
      n = child;
    } else {
      PVirtualNode parent = n->Parent;
      FreeNodeBlock(n);
      n = parent;
    }
  }
}

PVirtualNode TBaseVirtualTree::CopyTo(PVirtualNode Source, PVirtualNode Target, TVTNodeAttachMode Mode,
                                      bool ChildrenOnly) {
  if (Mode == amNoWhere || !Source || Source == FRoot || IsReadOnly()) return nullptr;
  if (TreeFromNode(Source) != this) throw EVirtualTreeError(SCrossTreeCopy);
  TBaseVirtualTree* targetTree = nullptr;
  PrepareMoveTarget(Target, Mode, targetTree);
  if (targetTree != this) throw EVirtualTreeError(SCrossTreeCopy);
  if (!DoNodeCopying(Source, Target == FRoot ? nullptr : Target)) return nullptr;
  InterruptValidation();
  std::vector<PVirtualNode> sources;
  if (ChildrenOnly) {
    for (PVirtualNode c = Source->FirstChild; c; c = c->NextSibling) sources.push_back(c);
    // Nodes connected one after the other at the front, or after the same target, end up in
    // reverse. Reversing the sources first restores the original order.
    if (Mode == amAddChildFirst || Mode == amInsertAfter) std::reverse(sources.begin(), sources.end());
  } else {
    sources.push_back(Source);
  }
  // Copy everything first: a target inside Source's subtree must not be copied into itself.
  std::vector<PVirtualNode> copies;
  try {
    for (PVirtualNode s : sources) copies.push_back(CopyNodeBlock(s));
  } catch (...) {
    for (PVirtualNode c : copies) FreeUnannouncedCopy(c);
    throw;
  }
  for (PVirtualNode c : copies) InternalConnectNode(c, Target, Mode);
  Finish();
  for (PVirtualNode c : copies) {
    // Parents first, in tree order within each copy.
    for (PVirtualNode n = c; n;) {
      DoNodeCopied(n);
      if (n->FirstChild) {
        n = n->FirstChild;
        continue;
      }
      while (n != c && !n->NextSibling) n = n->Parent;
      n = n == c ? nullptr : n->NextSibling;
    }
  }
  // The result is the copy that stands first in the tree. Where the sources were reversed, that is
  // the last one connected.
  PVirtualNode first = copies.empty() ? nullptr : (ChildrenOnly && (Mode == amAddChildFirst || Mode == amInsertAfter)
                                                       ? copies.back()
                                                       : copies.front());
  StructureChange(first, crNodeCopied);
  return first;
}

// ---------------------------------------------------------------------------
// Visibility and expansion

bool TBaseVirtualTree::IsEffectivelyFiltered(PVirtualNode Node) const {
  // With toShowFilteredNodes set, filtered nodes count as ordinary ones. This and
  // IsEffectivelyVisible are where that option enters the row counts.
  return Node && Node->States.Contains(vsFiltered) && !FOptions->PaintOptions().Contains(toShowFilteredNodes);
}

bool TBaseVirtualTree::IsEffectivelyVisible(PVirtualNode Node) const {
  return Node && Node->States.Contains(vsVisible) && !IsEffectivelyFiltered(Node);
}

// Looks only at visibility and expansion up the parent chain. Filtering plays no part, because a
// filtered node still shows its children; callers that need a row of the node's own test the
// filter separately.
bool TBaseVirtualTree::FullyVisible(PVirtualNode Node) const {
  if (!Node) return false;
  if (!Node->States.Contains(vsVisible)) return false;
  if (Node == FRoot) return true;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (!p->States.Contains(vsExpanded) || !p->States.Contains(vsVisible)) return false;
  return FRoot->States.Contains(vsExpanded);
}

void TBaseVirtualTree::SetExpanded(PVirtualNode Node, bool Value) {
  if (Node && Node != FRoot && Node->States.Contains(vsExpanded) != Value) ToggleNode(Node);
}

bool TBaseVirtualTree::IsVisible(PVirtualNode Node) {
  if (!Node) Node = FRoot;
  if (Node != FRoot && !Node->States.Contains(vsInitialized)) InitNode(Node);
  return Node->States.Contains(vsVisible);
}

void TBaseVirtualTree::SetVisible(PVirtualNode Node, bool Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsVisible) == Value) return;
  InterruptValidation();
  PVirtualNode parent = Node->Parent;
  const bool parentExpanded = parent->States.Contains(vsExpanded);
  // The node's rows change FVisibleCount only if its parent is on screen and open. Otherwise just
  // the heights and flags are kept up.
  const bool shownIfVisible = parentExpanded && (parent == FRoot || FullyVisible(parent));
  const uint32_t before = FVisibleCount;
  if (Value) {
    // When showing, the flag is set before the rows are counted, and when hiding it is cleared
    // after. VisibleRowsOf reads the flag, so the other order would miss the node's own row.
    Node->States.Include(vsVisible);
    if (parentExpanded) AdjustTotalHeight(parent, Node->TotalHeight, true);
    if (shownIfVisible) FVisibleCount += VisibleRowsOf(Node);
    if (!IsEffectivelyFiltered(Node)) parent->States.Exclude(vsAllChildrenHidden);
  } else {
    if (parentExpanded) AdjustTotalHeight(parent, -static_cast<int64_t>(Node->TotalHeight), true);
    if (shownIfVisible) FVisibleCount -= VisibleRowsOf(Node);
    Node->States.Exclude(vsVisible);
    if (FUpdateCount > 0)
      DoStateChange({tsUpdateHiddenChildrenNeeded});
    else if (parent != FRoot)
      DetermineHiddenChildrenFlag(parent);
  }
  InvalidateCache();
  if (before != FVisibleCount && FUpdateCount == 0) {
    ScheduleCacheValidation();
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseVirtualTree::SetFilteredCore(PVirtualNode Node, bool Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsFiltered) == Value) return;
  InterruptValidation();
  // While filtered nodes are shown, the filter has no effect on rows or heights, so only the flag
  // is kept. OptionsChanged settles the sums when the option changes.
  if (FOptions->PaintOptions().Contains(toShowFilteredNodes)) {
    Node->States.Set(vsFiltered, Value);
    return;
  }
  const bool fully = FullyVisible(Node);
  Node->States.Set(vsFiltered, Value);
  // A filtered node keeps its children's rows but loses its own.
  AdjustTotalHeight(Node, Value ? -static_cast<int64_t>(Node->NodeHeight) : Node->NodeHeight, true);
  // FullyVisible does not look at the filter, so the answer taken before the change is valid after
  // it too, and exactly one row comes or goes.
  if (fully) {
    if (Value)
      --FVisibleCount;
    else
      ++FVisibleCount;
  }
  PVirtualNode parent = Node->Parent;
  if (parent != FRoot) {
    if (!Value && Node->States.Contains(vsVisible))
      parent->States.Exclude(vsAllChildrenHidden);
    else if (Value && FUpdateCount > 0)
      DoStateChange({tsUpdateHiddenChildrenNeeded});
    else if (Value)
      DetermineHiddenChildrenFlag(parent);
  }
  InvalidateCache();
  if (FUpdateCount == 0) UpdateScrollBars(true);
}

void TBaseVirtualTree::SetFiltered(PVirtualNode Node, bool Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsFiltered) == Value) return;
  SetFilteredCore(Node, Value);
  if (FUpdateCount == 0) {
    ScheduleCacheValidation();
    Invalidate();
  }
}

void TBaseVirtualTree::SetDisabled(PVirtualNode Node, bool Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsDisabled) == Value) return;
  Node->States.Set(vsDisabled, Value);
  InvalidateNode(Node);
}

bool TBaseVirtualTree::HasChildren(PVirtualNode Node) const {
  if (!Node) return FRoot->ChildCount > 0;
  return Node->States.Contains(vsHasChildren);
}

void TBaseVirtualTree::SetHasChildren(PVirtualNode Node, bool Value) {
  if (!Node || Node == FRoot) return;
  if (Value) {
    Node->States.Include(vsHasChildren);
  } else {
    Node->States.Exclude(vsHasChildren);
    if (Node->ChildCount > 0) DeleteChildren(Node, false);
  }
  InvalidateNode(Node);
}

PVirtualNode TBaseVirtualTree::ShownSiblingFrom(PVirtualNode Node, bool Forward) const {
  // Node or the nearest sibling after (Forward) or before it that is effectively visible.
  while (Node && !IsEffectivelyVisible(Node)) Node = Forward ? Node->NextSibling : Node->PrevSibling;
  return Node;
}

bool TBaseVirtualTree::IsFirstVisibleChild(PVirtualNode Parent, PVirtualNode Node) {
  PVirtualNode first = ShownSiblingFrom((Parent ? Parent : FRoot)->FirstChild, true);
  return first && first == Node;
}

bool TBaseVirtualTree::IsLastVisibleChild(PVirtualNode Parent, PVirtualNode Node) {
  PVirtualNode last = ShownSiblingFrom((Parent ? Parent : FRoot)->LastChild, false);
  return last && last == Node;
}

bool TBaseVirtualTree::HasVisibleNextSibling(PVirtualNode Node) const {
  return Node && Node != FRoot && ShownSiblingFrom(Node->NextSibling, true);
}

bool TBaseVirtualTree::HasVisiblePreviousSibling(PVirtualNode Node) const {
  return Node && Node != FRoot && ShownSiblingFrom(Node->PrevSibling, false);
}

uint32_t TBaseVirtualTree::CountVisibleChildren(PVirtualNode Node) const {
  // Counts the rows below Node, not its own. Three visible children, one of them filtered but open
  // with two leaves below, give 4: the two unfiltered children and the two leaves.
  if (!Node || !Node->States.Contains(vsExpanded)) return 0;
  uint32_t count = 0;
  for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) {
    if (!child->States.Contains(vsVisible)) continue;
    count += CountVisibleChildren(child);
    if (!IsEffectivelyFiltered(child)) ++count;
  }
  return count;
}

void TBaseVirtualTree::DetermineHiddenChildrenFlag(PVirtualNode Node) {
  if (!Node) return;
  if (Node->ChildCount > 0) {
    Node->States.Set(vsAllChildrenHidden, !ShownSiblingFrom(Node->FirstChild, true));
  } else {
    // Without children the flag is set only if the node does not claim to have any, since promised
    // children may turn out to be visible.
    Node->States.Set(vsAllChildrenHidden, !Node->States.Contains(vsHasChildren));
  }
}

void TBaseVirtualTree::DetermineHiddenChildrenFlagAllNodes() {
  for (PVirtualNode n = GetFirstNoInit(false); n; n = GetNextNoInit(n, false)) DetermineHiddenChildrenFlag(n);
}

void TBaseVirtualTree::ToggleNode(PVirtualNode Node) {
  if (!Node || Node == FRoot) return;
  // A handler called below may toggle the same node again. The flag on the node turns such a
  // nested call into nothing, while other nodes can still be toggled.
  if (Node->States.Contains(vsToggling) || Node->States.Contains(vsDeleting)) return;
  const bool hadToggling = FStates.Contains(tsToggling);
  DoStateChange({tsToggling});
  Node->States.Include(vsToggling);
  TFinally leave([&] {
    Node->States.Exclude(vsToggling);
    if (!hadToggling) DoStateChange({}, {tsToggling});
  });
  bool toggled = false;
  if (!Node->States.Contains(vsExpanded)) {
    if (DoExpanding(Node)) {
      toggled = true;
      InterruptValidation();
      if (!Node->States.Contains(vsInitialized)) InitNode(Node);
      if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
      uint64_t heightDelta = 0;
      if (Node->ChildCount > 0) {
        // The children are measured while the node still counts as collapsed. A height change then
        // stays in the child, and the sum collected here is added to the ancestors once, below.
        for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) {
          if (!child->States.Contains(vsVisible)) continue;
          MeasureItemHeight(MeasureCanvas(), child);
          heightDelta += child->TotalHeight;
        }
        AutoSortIfWanted(Node, false);
      }
      if (!Node->States.Contains(vsExpanded)) {  // a handler may have expanded it already
        // The flag has to be set before the rows are counted, as CountVisibleChildren answers 0
        // for a node that is not expanded.
        Node->States.Include(vsExpanded);
        AdjustTotalHeight(Node, static_cast<int64_t>(heightDelta), true);
        if (FullyVisible(Node)) FVisibleCount += CountVisibleChildren(Node);
      }
      DoExpanded(Node);
    }
  } else {
    if (DoCollapsing(Node)) {
      toggled = true;
      InterruptValidation();
      if (Node->States.Contains(vsExpanded)) {
        // Counted before the flag goes, for the same reason. The height falls back to what the
        // node needs alone, and the difference climbs to the ancestors.
        const uint32_t rows = FullyVisible(Node) ? CountVisibleChildren(Node) : 0;
        AdjustTotalHeight(Node, OwnHeight(Node), false);
        FVisibleCount -= rows;
        Node->States.Exclude(vsExpanded);
      }
      DoCollapsed(Node);
      if (FOptions->AutoOptions().Contains(toAutoFreeOnCollapse) && Node->ChildCount > 0) {
        DeleteChildren(Node, false);
        // The node keeps its claim to have children, so it still has a button, and the next
        // expansion creates them again through InitChildren.
        Node->States.Include(vsHasChildren);
      }
    }
  }
  if (toggled) {
    InvalidateCache();
    if (FUpdateCount == 0) {
      ScheduleCacheValidation();
      if (Node->ChildCount == 0) {
        InvalidateNode(Node);
      } else {
        UpdateRanges();
        UpdateScrollBars(true);
        Invalidate();
      }
    } else {
      UpdateRanges();
    }
  }
}

void TBaseVirtualTree::FullExpand(PVirtualNode Node) {
  // The count includes the root, so a total of 1 is an empty tree.
  if (FRoot->TotalCount <= 1) return;
  PVirtualNode stop = nullptr;
  if (!Node || Node == FRoot) {
    Node = GetFirst();
  } else {
    if (!Node->States.Contains(vsInitialized)) InitNode(Node);
    PVirtualNode s = Node;
    while (s != FRoot && !s->NextSibling) s = s->Parent;
    // The first node after the subtree ends the walk. It is found by climbing to the nearest
    // ancestor with a next sibling; null means the subtree reaches the end of the tree.
    stop = s == FRoot ? nullptr : s->NextSibling;
  }
  const bool had = FStates.Contains(tsExpanding);
  DoStateChange({tsExpanding});
  BeginUpdate();
  TFinally end([&] {
    EndUpdate();
    if (!had) DoStateChange({}, {tsExpanding});
  });
  while (Node && Node != stop) {
    // GetNext goes into the children that ToggleNode has just created, so the loop initialises and
    // opens the complete subtree, however deep the handlers make it.
    if (!Node->States.Contains(vsExpanded)) ToggleNode(Node);
    Node = GetNext(Node);
  }
}

void TBaseVirtualTree::FullCollapse(PVirtualNode Node) {
  if (FRoot->TotalCount <= 1) return;
  if (Node == FRoot) Node = nullptr;
  const bool had = FStates.Contains(tsCollapsing);
  DoStateChange({tsCollapsing});
  BeginUpdate();
  TFinally end([&] {
    EndUpdate();
    if (!had) DoStateChange({}, {tsCollapsing});
  });
  // Starting at the bottom and walking back closes the deeper nodes before their parents. No node
  // is initialised for this, as a node without content cannot be open.
  PVirtualNode run = GetLastVisibleNoInit(Node, true, false);
  // The walk stays inside Node's subtree (with children above, Node follows
  // its descendants and would never be met walking back).
  while (run && run != Node && (!Node || HasAsParent(run, Node))) {
    if (run->States.Contains(vsExpanded) && run->States.Contains(vsHasChildren)) ToggleNode(run);
    run = GetPreviousNoInit(run, true);
  }
  if (Node && Node->States.Contains(vsExpanded) && Node->States.Contains(vsHasChildren)) ToggleNode(Node);
}

bool TBaseVirtualTree::Animate(uint32_t Steps, uint32_t Duration,
                               const std::function<bool(uint32_t, uint32_t, void*)>& Callback, void* Data) {
  // False means that no animation took place, so the caller has to show the final state itself. A
  // nested request while one is running is reported as done.
  if (Duration == 0) return false;
  if (FStates.Contains(tsInAnimation)) return true;
  DoStateChange({tsInAnimation});
  TFinally leave([this] { DoStateChange({}, {tsInAnimation}); });
  using clock = std::chrono::steady_clock;
  int64_t remainingTime = Duration;
  // Rounded steps per millisecond, but at least one: 1000 steps in 200 ms give a step size of
  // (1000 + 100) / 200 = 5 and 200 calls.
  uint32_t stepSize = std::max<uint32_t>(1, static_cast<uint32_t>((Steps + Duration / 2) / Duration));
  int64_t remainingSteps = Steps / stepSize;
  uint32_t step = 0;
  while (remainingSteps > 0 && remainingTime > 0) {
    const auto start = clock::now();
    const auto target = start + std::chrono::milliseconds(remainingTime / remainingSteps);
    if (!Callback(step, stepSize, Data)) break;
    while (clock::now() < target) std::this_thread::yield();
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
    if (elapsed > remainingTime) {
      remainingTime = 0;
      remainingSteps = 0;
    } else {
      remainingTime -= elapsed;
      --remainingSteps;
      // When a slow callback has eaten the time and less than a millisecond remains per call, the
      // steps grow until the remaining calls fit into the remaining time.
      while (remainingSteps > 0 && remainingTime / remainingSteps == 0) {
        ++stepSize;
        remainingSteps = remainingTime / stepSize;
      }
    }
    step = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(Steps) - remainingSteps));
  }
  // The closing call with step and size 0 tells the callback that the animation is over, also
  // after the callback has stopped it early.
  Callback(0, 0, Data);
  return true;
}

// ---------------------------------------------------------------------------
// Navigation

namespace {
// Navigation functions without NoInit in their name pass their results through here, so their
// callers receive nodes whose handlers have run.
inline void InitIfNeeded(TBaseVirtualTree* tree, PVirtualNode node) {
  if (node && !node->States.Contains(vsInitialized)) tree->InitNode(node);
}
}  // namespace

// The pairs below (first/last, next/previous) walk the same links in opposite
// directions. Each pair shares one body: Last picks LastChild over FirstChild,
// Forward picks NextSibling over PrevSibling. The walking helpers take the
// direction as a template argument, so the loops the enumerations run carry
// no extra branch.

PVirtualNode TBaseVirtualTree::ChildAtEndNoInit(PVirtualNode Node, bool Last) const {
  if (!Node || Node == FRoot) return Last ? FRoot->LastChild : FRoot->FirstChild;
  if (!Node->States.Contains(vsHasChildren)) return nullptr;
  return Last ? Node->LastChild : Node->FirstChild;
}

PVirtualNode TBaseVirtualTree::ChildAtEnd(PVirtualNode Node, bool Last) {
  PVirtualNode result;
  if (!Node || Node == FRoot) {
    result = Last ? FRoot->LastChild : FRoot->FirstChild;
  } else {
    InitIfNeeded(this, Node);
    // Tested after the initialisation, because the handler is what tells whether the node has
    // children at all.
    if (!Node->States.Contains(vsHasChildren)) return nullptr;
    if (Node->ChildCount == 0) InitChildren(Node);
    result = Last ? Node->LastChild : Node->FirstChild;
  }
  InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetFirstChildNoInit(PVirtualNode Node) const { return ChildAtEndNoInit(Node, false); }
PVirtualNode TBaseVirtualTree::GetFirstChild(PVirtualNode Node) { return ChildAtEnd(Node, false); }
PVirtualNode TBaseVirtualTree::GetLastChildNoInit(PVirtualNode Node) const { return ChildAtEndNoInit(Node, true); }
PVirtualNode TBaseVirtualTree::GetLastChild(PVirtualNode Node) { return ChildAtEnd(Node, true); }

// Functions that take ConsiderChildrenAbove follow the drawing order only when the caller asks for
// it. With false they walk in plain parent-first order whatever the paint option says.
bool TBaseVirtualTree::ChildrenAbove(bool ConsiderChildrenAbove) const {
  return ConsiderChildrenAbove && FOptions->PaintOptions().Contains(toChildrenAbove);
}

template <bool Forward>
PVirtualNode TBaseVirtualTree::DeepestAtEnd(PVirtualNode Node, bool DoInit) {
  // Follows first (Forward) or last children down as far as they go: where
  // children-above order starts, and where tree order ends.
  while (Node) {
    PVirtualNode child = DoInit ? ChildAtEnd(Node, !Forward) : ChildAtEndNoInit(Node, !Forward);
    if (!child) break;
    Node = child;
  }
  return Node;
}

template <bool Forward>
PVirtualNode TBaseVirtualTree::EndImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool DoInit) {
  // The first (Forward) or last node of Node's subtree; the parent's place
  // relative to its children decides whether the walk goes down.
  PVirtualNode result = DoInit ? ChildAtEnd(Node, !Forward) : ChildAtEndNoInit(Node, !Forward);
  // The end lies deep down in two cases: the first node when children are drawn above their
  // parent, and the last node when they are drawn below it. In the other two the parent's place is
  // already the end.
  if (result && Forward == ChildrenAbove(ConsiderChildrenAbove)) result = DeepestAtEnd<Forward>(result, DoInit);
  return result;
}

PVirtualNode TBaseVirtualTree::GetFirst(bool ConsiderChildrenAbove) {
  return EndImpl<true>(nullptr, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetFirstNoInit(bool ConsiderChildrenAbove) {
  return EndImpl<true>(nullptr, ConsiderChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetFirstInitialized(bool ConsiderChildrenAbove) {
  PVirtualNode result = GetFirstNoInit(ConsiderChildrenAbove);
  if (result && !result->States.Contains(vsInitialized)) result = GetNextInitialized(result, ConsiderChildrenAbove);
  return result;
}

PVirtualNode TBaseVirtualTree::GetFirstLeaf() { return GetNextLeaf(nullptr); }

PVirtualNode TBaseVirtualTree::GetFirstLevel(uint32_t Level) {
  // Looks only at nodes that exist. Children that have merely been promised are not created for
  // the search.
  PVirtualNode result = GetFirstNoInit(true);
  while (result && GetNodeLevel(result) != Level) result = GetNextNoInit(result, true);
  InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetFirstSelected(bool ConsiderChildrenAbove) {
  return GetNextSelected(nullptr, ConsiderChildrenAbove);
}

PVirtualNode TBaseVirtualTree::GetFirstChecked(TCheckState State, bool ConsiderChildrenAbove) {
  return GetNextChecked(nullptr, State, ConsiderChildrenAbove);
}

template <bool Forward>
PVirtualNode TBaseVirtualTree::StepImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool DoInit) {
  if (!Node || Node == FRoot) return nullptr;
  PVirtualNode result;
  if (Forward != ChildrenAbove(ConsiderChildrenAbove)) {
    // The parent comes before its children in the walking direction: go into
    // Node's children, else to the sibling of the nearest ancestor that has one.
    if (DoInit && Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
    result = Forward ? Node->FirstChild : Node->LastChild;
    if (!result) {
      // Climbs to the nearest ancestor that has a sibling in the walking direction. Reaching the
      // root means the end of the tree.
      result = Node;
      while (result != FRoot && !(Forward ? result->NextSibling : result->PrevSibling)) result = result->Parent;
      result = result == FRoot ? nullptr : (Forward ? result->NextSibling : result->PrevSibling);
    }
  } else {
    // The parent comes after its children: the sibling's deepest end, else the parent.
    result = Forward ? Node->NextSibling : Node->PrevSibling;
    if (result) {
      // Initialised before the walk descends, since the handler may be what gives the sibling its
      // children.
      if (DoInit) InitIfNeeded(this, result);
      result = DeepestAtEnd<Forward>(result, DoInit);
    } else {
      result = Node->Parent == FRoot ? nullptr : Node->Parent;
    }
  }
  if (DoInit) InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetNext(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return StepImpl<true>(Node, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetNextNoInit(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return StepImpl<true>(Node, ConsiderChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetNextInitialized(PVirtualNode Node, bool ConsiderChildrenAbove) {
  PVirtualNode result = Node;
  do {
    result = GetNextNoInit(result, ConsiderChildrenAbove);
  } while (result && !result->States.Contains(vsInitialized));
  return result;
}

PVirtualNode TBaseVirtualTree::GetNextLeaf(PVirtualNode Node) {
  PVirtualNode result;
  if (!Node || Node == FRoot) {
    result = FRoot->FirstChild;
    InitIfNeeded(this, result);
  } else {
    // A leaf is a node without vsHasChildren. GetNext creates promised children on the way, so a
    // node whose handler answers zero becomes a leaf before it is judged.
    result = GetNext(Node);
  }
  while (result && result->States.Contains(vsHasChildren)) result = GetNext(result);
  InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetNextLevel(PVirtualNode Node, uint32_t Level) {
  if (!Node || Node == FRoot) return nullptr;
  uint32_t level = GetNodeLevel(Node);
  // A node above the wanted level: walk on in tree order until one turns up, which may be inside
  // Node's own subtree.
  if (level < Level) {
    PVirtualNode r = GetNext(Node);
    while (r && GetNodeLevel(r) != Level) r = GetNext(r);
    return r;
  }
  PVirtualNode r = Node;
  while (level > Level) {
    r = r->Parent;
    --level;
  }
  // r is at Level and Node lies in its subtree: the answer follows that subtree.
  while (r != FRoot && !r->NextSibling) r = r->Parent;
  if (r == FRoot) return nullptr;
  r = r->NextSibling;
  InitIfNeeded(this, r);
  if (GetNodeLevel(r) == Level) return r;
  // The sibling found after climbing lies above the wanted level, so the search starts again from
  // there and takes the branch for higher nodes.
  return GetNextLevel(r, Level);
}

PVirtualNode TBaseVirtualTree::GetNextSelected(PVirtualNode Node, bool ConsiderChildrenAbove) {
  // Saves a walk over the whole tree when nothing is selected. The selection array itself is of no
  // use here, as it is ordered by address and not by position.
  if (SelectedCount() == 0) return nullptr;
  PVirtualNode result =
      (!Node || Node == FRoot) ? GetFirstNoInit(ConsiderChildrenAbove) : GetNextNoInit(Node, ConsiderChildrenAbove);
  while (result && !result->States.Contains(vsSelected)) result = GetNextNoInit(result, ConsiderChildrenAbove);
  InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetNextChecked(PVirtualNode Node, TCheckState State, bool ConsiderChildrenAbove) {
  PVirtualNode result =
      (!Node || Node == FRoot) ? GetFirstNoInit(ConsiderChildrenAbove) : GetNextNoInit(Node, ConsiderChildrenAbove);
  while (result && result->CheckState != State) result = GetNextNoInit(result, ConsiderChildrenAbove);
  InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetNextSibling(PVirtualNode Node) {
  if (!Node || Node == FRoot) return nullptr;
  PVirtualNode result = Node->NextSibling;
  InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetPreviousSibling(PVirtualNode Node) {
  if (!Node || Node == FRoot) return nullptr;
  PVirtualNode result = Node->PrevSibling;
  InitIfNeeded(this, result);
  return result;
}

bool TBaseVirtualTree::SiblingShown(PVirtualNode Node, bool IncludeFiltered) const {
  return Node->States.Contains(vsVisible) && (IncludeFiltered || !IsEffectivelyFiltered(Node));
}

PVirtualNode TBaseVirtualTree::SiblingImpl(PVirtualNode Node, bool Forward, bool IncludeFiltered, bool DoInit) {
  if (!Node || Node == FRoot) return nullptr;
  PVirtualNode result = Node;
  do {
    result = Forward ? result->NextSibling : result->PrevSibling;
    // Initialised before the visibility test, because the handler may hide or filter the node.
    if (DoInit) InitIfNeeded(this, result);
  } while (result && !SiblingShown(result, IncludeFiltered));
  return result;
}

PVirtualNode TBaseVirtualTree::GetNextVisibleSibling(PVirtualNode Node, bool IncludeFiltered) {
  return SiblingImpl(Node, true, IncludeFiltered, true);
}
PVirtualNode TBaseVirtualTree::GetNextVisibleSiblingNoInit(PVirtualNode Node, bool IncludeFiltered) {
  return SiblingImpl(Node, true, IncludeFiltered, false);
}
PVirtualNode TBaseVirtualTree::GetPreviousVisibleSibling(PVirtualNode Node, bool IncludeFiltered) {
  return SiblingImpl(Node, false, IncludeFiltered, true);
}
PVirtualNode TBaseVirtualTree::GetPreviousVisibleSiblingNoInit(PVirtualNode Node, bool IncludeFiltered) {
  return SiblingImpl(Node, false, IncludeFiltered, false);
}

PVirtualNode TBaseVirtualTree::VisibleChildAtEnd(PVirtualNode Node, bool Last, bool IncludeFiltered, bool DoInit) {
  PVirtualNode result = DoInit ? ChildAtEnd(Node, Last) : ChildAtEndNoInit(Node, Last);
  // When the outermost child is not shown, the search moves inwards: from the last child to
  // earlier ones and from the first to later ones.
  if (result && !SiblingShown(result, IncludeFiltered)) result = SiblingImpl(result, !Last, IncludeFiltered, DoInit);
  return result;
}

PVirtualNode TBaseVirtualTree::GetFirstVisibleChild(PVirtualNode Node, bool IncludeFiltered) {
  return VisibleChildAtEnd(Node, false, IncludeFiltered, true);
}

PVirtualNode TBaseVirtualTree::GetFirstVisibleChildNoInit(PVirtualNode Node, bool IncludeFiltered) {
  return VisibleChildAtEnd(Node, false, IncludeFiltered, false);
}

template <bool Forward>
PVirtualNode TBaseVirtualTree::DeepestVisibleAtEnd(PVirtualNode Node, bool DoInit) {
  // Follows the first (Forward) or last visible child of expanded nodes down.
  while (Node->States.Contains(vsExpanded)) {
    // Filtered children are accepted here, since they can have shown children below them. The
    // callers skip a filtered end result themselves.
    PVirtualNode child = VisibleChildAtEnd(Node, !Forward, true, DoInit);
    if (!child) break;
    Node = child;
  }
  return Node;
}

PVirtualNode TBaseVirtualTree::FirstVisibleImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered,
                                                bool DoInit) {
  if (!Node) Node = FRoot;
  // A node that is collapsed or not on screen shows no children, so the answer is null. Without a
  // node the search covers the whole tree.
  if (Node != FRoot && !(FullyVisible(Node) && Node->States.Contains(vsExpanded))) return nullptr;
  PVirtualNode result = VisibleChildAtEnd(Node, false, true, DoInit);
  if (result && ChildrenAbove(ConsiderChildrenAbove)) result = DeepestVisibleAtEnd<true>(result, DoInit);
  // A filtered node has no row, so the answer is the next row after it, which may well be one of
  // its own children.
  if (result && !IncludeFiltered && IsEffectivelyFiltered(result))
    result = VisibleStepImpl<true>(result, true, DoInit);
  return result;
}

PVirtualNode TBaseVirtualTree::GetFirstVisible(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered) {
  return FirstVisibleImpl(Node, ConsiderChildrenAbove, IncludeFiltered, true);
}

PVirtualNode TBaseVirtualTree::GetFirstVisibleNoInit(PVirtualNode Node, bool ConsiderChildrenAbove,
                                                     bool IncludeFiltered) {
  return FirstVisibleImpl(Node, ConsiderChildrenAbove, IncludeFiltered, false);
}

PVirtualNode TBaseVirtualTree::HiddenTop(PVirtualNode Node) const {
  // The ancestor-or-self of a node that is not on screen whose parent shows
  // its children: Node's row lies hidden in that node's subtree.
  PVirtualNode x = Node;
  while (x->Parent != FRoot && !(x->Parent->States.Contains(vsExpanded) && FullyVisible(x->Parent))) x = x->Parent;
  return x;
}

template <bool Forward>
PVirtualNode TBaseVirtualTree::VisibleStepImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool DoInit) {
  if (!Node || Node == FRoot) return nullptr;
  // Whether a parent's row comes before its children's rows in the walking
  // direction (tree order forwards, children-above order backwards).
  const bool parentFirst = Forward != ChildrenAbove(ConsiderChildrenAbove);
  bool descend = true;
  if (!FullyVisible(Node)) {
    // Continue past the hidden part. Where the parent's row comes after its
    // children, a shown node whose subtree holds Node is the neighbouring row.
    Node = HiddenTop(Node);
    descend = false;
    if (!parentFirst && FullyVisible(Node) && !IsEffectivelyFiltered(Node)) return Node;
  }
  PVirtualNode result = Node;
  do {
    PVirtualNode n = result;
    result = nullptr;
    if (parentFirst) {
      // The walk does not enter the node that hides the starting point, as its children are not on
      // screen. From the second round on descending is allowed again.
      if (descend && n->States.Contains(vsExpanded)) result = VisibleChildAtEnd(n, !Forward, true, DoInit);
      while (!result) {
        result = SiblingImpl(n, Forward, true, DoInit);
        if (result) break;
        n = n->Parent;
        if (n == FRoot) break;
      }
    } else {
      result = SiblingImpl(n, Forward, true, DoInit);
      if (result)
        result = DeepestVisibleAtEnd<Forward>(result, DoInit);
      else if (n->Parent != FRoot)
        result = n->Parent;
    }
    descend = true;
  } while (result && IsEffectivelyFiltered(result));
  return result;
}

PVirtualNode TBaseVirtualTree::GetNextVisible(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return VisibleStepImpl<true>(Node, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetNextVisibleNoInit(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return VisibleStepImpl<true>(Node, ConsiderChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetPreviousVisible(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return VisibleStepImpl<false>(Node, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetPreviousVisibleNoInit(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return VisibleStepImpl<false>(Node, ConsiderChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetLast(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return EndImpl<false>(Node, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetLastNoInit(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return EndImpl<false>(Node, ConsiderChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::LastVisibleImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered,
                                               bool DoInit) {
  if (!Node) Node = FRoot;
  if (Node != FRoot && !(FullyVisible(Node) && Node->States.Contains(vsExpanded))) return nullptr;
  if (!Node->States.Contains(vsExpanded)) return nullptr;
  PVirtualNode result = VisibleChildAtEnd(Node, true, true, DoInit);
  if (result && !ChildrenAbove(ConsiderChildrenAbove)) result = DeepestVisibleAtEnd<false>(result, DoInit);
  while (result && !IncludeFiltered && IsEffectivelyFiltered(result)) {
    result = VisibleStepImpl<false>(result, ConsiderChildrenAbove, DoInit);
    // Stepping back over filtered nodes can leave Node's subtree; then there is no last visible
    // child. Without this test the result would be a row before Node.
    if (result == Node || (Node != FRoot && result && !HasAsParent(result, Node))) result = nullptr;
  }
  return result;
}

PVirtualNode TBaseVirtualTree::GetLastVisible(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered) {
  return LastVisibleImpl(Node, ConsiderChildrenAbove, IncludeFiltered, true);
}

PVirtualNode TBaseVirtualTree::GetLastVisibleNoInit(PVirtualNode Node, bool ConsiderChildrenAbove,
                                                    bool IncludeFiltered) {
  return LastVisibleImpl(Node, ConsiderChildrenAbove, IncludeFiltered, false);
}

PVirtualNode TBaseVirtualTree::GetPrevious(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return StepImpl<false>(Node, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetPreviousNoInit(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return StepImpl<false>(Node, ConsiderChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetNodeParent(PVirtualNode Node) const {
  if (!Node || Node == FRoot || Node->Parent == FRoot) return nullptr;
  return Node->Parent;
}

PVirtualNode TBaseVirtualTree::GetVisibleParent(PVirtualNode Node, bool IncludeFiltered) const {
  // The root stands for no visible parent, here and at the end of the climb. Callers compare the
  // result with the root instead of testing for null.
  if (!Node || Node == FRoot) return FRoot;
  PVirtualNode result = Node->Parent;
  while (result != FRoot && !(FullyVisible(result) && (IncludeFiltered || !IsEffectivelyFiltered(result))))
    result = result->Parent;
  return result;
}

int32_t TBaseVirtualTree::CompareNodePositions(PVirtualNode Node1, PVirtualNode Node2,
                                               bool ConsiderChildrenAbove) const {
  if (Node1 == Node2) return 0;
  const bool above = ChildrenAbove(ConsiderChildrenAbove);
  // An ancestor comes before its descendants, or after them when children are drawn above their
  // parent. Settling this first means that the climb below always ends with two different
  // siblings.
  if (HasAsParent(Node1, Node2)) return above ? -1 : 1;
  if (HasAsParent(Node2, Node1)) return above ? 1 : -1;
  uint32_t l1 = GetNodeLevel(Node1);
  uint32_t l2 = GetNodeLevel(Node2);
  // Both nodes are raised to the same level and then together until they share a parent. Their
  // sibling indices decide, so the result is negative when Node1 comes first. The indices have to
  // increase along each sibling list for this to hold.
  while (l1 > l2) {
    Node1 = Node1->Parent;
    --l1;
  }
  while (l2 > l1) {
    Node2 = Node2->Parent;
    --l2;
  }
  while (Node1->Parent != Node2->Parent) {
    Node1 = Node1->Parent;
    Node2 = Node2->Parent;
  }
  return static_cast<int32_t>(static_cast<int64_t>(Node1->Index) - static_cast<int64_t>(Node2->Index));
}

// ---------------------------------------------------------------------------
// Enumerations

TVTNodeEnumeration::Iterator& TVTNodeEnumeration::Iterator::operator++() {
  FCurrent = FEnum->GetNext(FCurrent);
  return *this;
}

TVTNodeEnumeration::Iterator TVTNodeEnumeration::begin() const {
  Iterator it;
  it.FEnum = this;
  // Null as the current node asks for the first one, and null as the result marks the end, so an
  // empty tree gives an iterator that is at its end from the start.
  it.FCurrent = GetNext(nullptr);
  return it;
}

PVirtualNode TVTNodeEnumeration::GetNext(PVirtualNode Current) const {
  switch (FMode) {
    case emAll: return Current ? FTree->GetNext(Current, FConsiderChildrenAbove) : FTree->GetFirst(FConsiderChildrenAbove);
    case emSelected:
      return Current ? FTree->GetNextSelected(Current, FConsiderChildrenAbove)
                     : FTree->GetFirstSelected(FConsiderChildrenAbove);
    case emVisible: {
      // The step follows the drawing order in any case. FStartNode sets only where the enumeration
      // begins, not where it ends.
      PVirtualNode n = Current ? FTree->GetNextVisible(Current, true)
                               : FTree->GetFirstVisible(FStartNode, FConsiderChildrenAbove, FIncludeFiltered);
      while (n && !FIncludeFiltered && FTree->IsEffectivelyFiltered(n)) n = FTree->GetNextVisible(n, true);
      return n;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Update blocks, states and notification

TVirtualTreeStates TBaseVirtualTree::TreeStates() const {
  std::lock_guard<std::recursive_mutex> lk(FStatesLock);
  return FStates;
}

void TBaseVirtualTree::DoStateChange(TVirtualTreeStates Enter, TVirtualTreeStates Leave) {
  // The mutex is recursive because OnStateChange runs while it is held, and a handler may call
  // TreeStates or cause another change.
  std::lock_guard<std::recursive_mutex> lk(FStatesLock);
  // Raised only when the set really changes (Leave wins over Enter).
  if (OnStateChange && ((FStates + Enter) - Leave) != FStates) OnStateChange(this, Enter, Leave);
  // The set changes after the event, so a handler still finds the old states in the tree and the
  // coming ones in its arguments.
  FStates = (FStates + Enter) - Leave;
  // A copy of the stop flag as an atomic, which the worker checks for each row without taking the
  // lock.
  FStopRequested.store(FStates.Contains(tsStopValidation), std::memory_order_release);
}

void TBaseVirtualTree::BeginUpdate() {
  if (!FDestroying) {
    // Only the outermost block announces the start and stops redrawing; nested ones report a mere
    // step. Each call needs its EndUpdate, usually through a guard so that a raising handler
    // cannot leave the tree frozen.
    if (FUpdateCount == 0) {
      DoUpdating(usBegin);
      SuspendRedraw(true);
    } else {
      DoUpdating(usUpdate);
    }
  }
  ++FUpdateCount;
  DoStateChange({tsUpdating});
}

void TBaseVirtualTree::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  if (FDestroying) return;
  if (FUpdateCount == 0 && FStates.Contains(tsUpdating)) {
    // Runs last and even if one of the handlers below raises, so redrawing comes back in every
    // case. The sort belongs here because nodes added during the block have not been ordered.
    TFinally always([this] {
      if (AutoSortActive()) SortTree(FHeader->SortColumn(), FHeader->SortDirection(), true);
      SuspendRedraw(false);
      if (HandleAllocated()) Invalidate();
    });
    if (FStates.Contains(tsUpdateHiddenChildrenNeeded)) {
      DetermineHiddenChildrenFlagAllNodes();
      DoStateChange({}, {tsUpdateHiddenChildrenNeeded});
    }
    // Has to be left before the scroll bars are updated, since they do nothing while tsUpdating is
    // set.
    DoStateChange({}, {tsUpdating});
    PackSelection();
    InvalidateCache();
    ScheduleCacheValidation();
    if (HandleAllocated()) UpdateScrollBars(false);
    // Changes made during the block were merged into one note of each kind and are delivered now,
    // the structural one first.
    if (FStates.Contains(tsStructureChangePending))
      DoStructureChange(FLastStructureChangeNode, FLastStructureChangeReason);
    if (FStates.Contains(tsChangePending)) DoChange(FLastChangedNode);
  }
  if (FUpdateCount > 0) {
    DoUpdating(usUpdate);
  } else {
    DoUpdating(usEnd);
    if (FOptions->SelectionOptions().Contains(toAlwaysSelectNode)) EnsureNodeSelected();
  }
}

void TBaseVirtualTree::AdviseChangeEvent(bool IsStructureChange, PVirtualNode Node, TChangeReason Reason) {
  if (!IsStructureChange) {
    // A change that is already waiting is merged with this one: its timer starts over and the
    // handler will learn only of the latest node.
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
    // The first reason is kept as it is. Any further one before delivery turns it into
    // crAccumulated, so a handler given crNodeAdded knows that nothing else happened.
    if (FLastStructureChangeReason == crIgnore)
      FLastStructureChangeReason = Reason;
    else if (Reason != crIgnore)
      FLastStructureChangeReason = crAccumulated;
  }
}

void TBaseVirtualTree::Change(PVirtualNode Node) {
  AdviseChangeEvent(false, Node, crIgnore);
  if (FUpdateCount > 0) return;
  // The event goes out at once when no delay is set, when it was asked to be immediate or when no
  // timer could be started. A tree without a window therefore loses no events.
  if (FChangeDelay == 0 || FStates.Contains(tsImmediateChange) || !StartTimer(tkChange, FChangeDelay))
    DoChange(Node);
}

void TBaseVirtualTree::StructureChange(PVirtualNode Node, TChangeReason Reason) {
  AdviseChangeEvent(true, Node, Reason);
  if (FUpdateCount > 0) return;
  if (FChangeDelay == 0 || FStates.Contains(tsImmediateChange) || !StartTimer(tkStructureChange, FChangeDelay))
    DoStructureChange(FLastStructureChangeNode, FLastStructureChangeReason);
}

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
      // The first shot ends the waiting time before scrolling starts; the timer then goes on at
      // the shorter rhythm of FAutoScrollInterval.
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

void TBaseVirtualTree::StartOperation(TVTOperationKind OperationKind) {
  ++FOperationCount;
  DoStartOperation(OperationKind);
  // Operations nest, as when a tree sort runs a node sort for each level. Only the outermost one
  // clears an old cancellation, so cancelling in an inner step stops the outer operation too.
  if (FOperationCount == 1) FOperationCanceled = false;
}

void TBaseVirtualTree::EndOperation(TVTOperationKind OperationKind) {
  --FOperationCount;
  DoEndOperation(OperationKind);
}

void TBaseVirtualTree::CancelOperation() {
  // Remembered only while something is running, so a late request does not stop the next operation
  // before it begins.
  if (FOperationCount > 0) FOperationCanceled = true;
}

// ---------------------------------------------------------------------------
// Sorting

void TBaseVirtualTree::MergeSortRange(PVirtualNode* Items, PVirtualNode* Buffer, size_t Count, TColumnIndex Column,
                                      TSortDirection Direction) {
  // Top-down merge sort: the first Count div 2 nodes and the rest are sorted,
  // then merged; on ties the left run's node comes first, so the sort is stable.
  if (Count < 2) return;
  // Five items split into two and three. The buffer needs room for the left half only, because
  // that is the run moved out of the way before the merge.
  const size_t half = Count / 2;
  MergeSortRange(Items, Buffer, half, Column, Direction);
  MergeSortRange(Items + half, Buffer, Count - half, Column, Direction);
  std::copy(Items, Items + half, Buffer);
  PVirtualNode* left = Buffer;
  PVirtualNode* leftEnd = Buffer + half;
  PVirtualNode* right = Items + half;
  PVirtualNode* rightEnd = Items + Count;
  PVirtualNode* out = Items;
  while (left < leftEnd && right < rightEnd) {
    bool takeRight = false;
    if (!FOperationCanceled) {  // a cancelled sort only concatenates
      const int32_t c = DoCompare(Unmarked(*left), Unmarked(*right), Column);
      // The right item wins only when it is strictly ahead in the wanted direction. Ties keep
      // their order in descending sorts as well.
      takeRight = Direction == sdAscending ? c > 0 : c < 0;
    }
    *out++ = takeRight ? *right++ : *left++;
  }
  // Only a rest of the left run has to be copied back; a rest of the right run is already in its
  // place.
  std::copy(left, leftEnd, out);
}

void TBaseVirtualTree::SortChildren(PVirtualNode Node, std::vector<PVirtualNode>& Items, TColumnIndex Column,
                                    TSortDirection Direction) {
  // A run that is already in order stays as it is (a stable sort cannot move
  // anything), which makes re-sorting after each update block cheap.
  bool ordered = true;
  // Costs one comparison per neighbouring pair and stops at the first pair out of order. A
  // cancelled operation skips it and leaves the order alone.
  for (size_t i = 0; i + 1 < Items.size() && ordered && !FOperationCanceled; ++i) {
    const int32_t c = DoCompare(Unmarked(Items[i]), Unmarked(Items[i + 1]), Column);
    ordered = Direction == sdAscending ? c <= 0 : c >= 0;
  }
  if (ordered) return;
  // Sorted as an array and relinked once: node blocks are only read while the
  // caller compares them, and a comparison that raises leaves the list as it was.
  std::vector<PVirtualNode> buffer(Items.size() / 2 + 1);
  MergeSortRange(Items.data(), buffer.data(), Items.size(), Column, Direction);
  PVirtualNode prev = nullptr;
  uint32_t index = 0;
  for (PVirtualNode tagged : Items) {
    PVirtualNode n = Unmarked(tagged);
    // Each item is linked to the one before it and renumbered as it goes. The marks for the
    // descent stay in Items, for SortCore to read after this.
    n->PrevSibling = prev;
    if (prev)
      prev->NextSibling = n;
    else
      Node->FirstChild = n;
    n->Index = index++;
    prev = n;
  }
  // There is a last node, since SortCore calls this only with two items or more.
  prev->NextSibling = nullptr;
  Node->LastChild = prev;
}

void TBaseVirtualTree::SortCore(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction, bool DoInit,
                                std::vector<PVirtualNode>* Descend) {
  // Relinking the children would pull the list from under the worker, so it is stopped first, even
  // if the order turns out to be right already.
  InterruptValidation();
  if (!Node) Node = FRoot;
  if (!Node->States.Contains(vsHasChildren)) return;
  if (DoInit && Node->ChildCount == 0) InitChildren(Node);
  // One pass initialises the children (with DoInit), collects them and notes
  // which ones a tree sort descends into: initialised ones with children,
  // and with auto sorting only expanded ones.
  const bool autoSort = FOptions->AutoOptions().Contains(toAutoSort);
  std::vector<PVirtualNode> items;
  items.reserve(Node->ChildCount);
  for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) {
    if (DoInit && !child->States.Contains(vsInitialized)) InitNode(child);
    const bool descend = Descend && child->States.Contains(vsInitialized) && child->States.Contains(vsHasChildren) &&
                         (!autoSort || child->States.Contains(vsExpanded));
    items.push_back(descend ? Marked(child) : child);
  }
  if (items.size() > 1) {
    StartOperation(okSortNode);
    {
      TFinally end([this] { EndOperation(okSortNode); });
      SortChildren(Node, items, Column, Direction);
    }
    InvalidateCache();
  }
  if (Descend)
    for (PVirtualNode tagged : items)
      if (IsMarked(tagged)) Descend->push_back(Unmarked(tagged));
  if (FUpdateCount == 0) {
    ScheduleCacheValidation();
    Invalidate();
  }
}

void TBaseVirtualTree::Sort(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction, bool DoInit) {
  SortCore(Node, Column, Direction, DoInit, nullptr);
}

void TBaseVirtualTree::SortTreeRecursive(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction,
                                         bool DoInit) {
  std::vector<PVirtualNode> children;
  SortCore(Node, Column, Direction, DoInit, &children);
  for (PVirtualNode child : children) {
    // A cancellation during one branch leaves the remaining branches as they are; what has been
    // sorted stays sorted.
    if (FOperationCanceled) break;
    SortTreeRecursive(child, Column, Direction, DoInit);
  }
}

void TBaseVirtualTree::SortTree(TColumnIndex Column, TSortDirection Direction, bool DoInit) {
  // The count includes the root, so below 3 there is at most one node and nothing to order.
  if (FRoot->TotalCount < 3) return;
  // Keeps each level's sort from asking for a rebuild and a repaint. Both happen once, when the
  // counter is back at zero.
  ++FUpdateCount;
  {
    TFinally restore([this] {
      --FUpdateCount;
      if (FUpdateCount == 0) {
        ScheduleCacheValidation();
        Invalidate();
      }
    });
    if (Column == NoColumn || FHeader->Columns().IsValidColumn(Column)) {
      StartOperation(okSortTree);
      TFinally end([this] { EndOperation(okSortTree); });
      SortTreeRecursive(FRoot, Column, Direction, DoInit);
    }
    InvalidateCache();
  }
}

// ---------------------------------------------------------------------------
// Check states

bool TBaseVirtualTree::DoChecking(PVirtualNode Node, TCheckState& NewState) {
  if (IsReadOnly()) return false;
  bool allowed = true;
  // The handler gets the state by reference, so it can replace the new state as well as refuse it.
  // Callers go on with the changed value.
  if (OnChecking) OnChecking(this, Node, NewState, allowed);
  return allowed;
}

bool TBaseVirtualTree::ApplyCheckState(PVirtualNode Node, TCheckState NewState) {
  if (!Node || Node == FRoot) return false;
  const TCheckState before = Node->CheckState;
  const bool result = SetCheckStateCore(Node, NewState);
  // Report what really changed: the node's own state may have moved even
  // when its parent refused to follow.
  if (result || Node->CheckState != before) DoChecked(Node);
  return result;
}

void TBaseVirtualTree::SetChildCheckState(PVirtualNode Child, TCheckState State) {
  // A disabled child keeps its state, which is why a parent can end up mixed although it was asked
  // to be checked.
  if (Child->CheckState == State || Child->States.Contains(vsDisabled)) return;
  TCheckState s = State;
  if (DoChecking(Child, s)) ApplyCheckState(Child, s);
}

bool TBaseVirtualTree::SetCheckStateCore(PVirtualNode Node, TCheckState NewState) {
  // Changes travel both down to the children and up to the parent. The flag on the node stops the
  // echo: a child that reports back finds its parent busy.
  if (Node->States.Contains(vsChecking)) return false;
  Node->States.Include(vsChecking);
  TFinally unguard([Node] { Node->States.Exclude(vsChecking); });
  if (Node->States.Contains(vsInitialized)) {
    if (Node->CheckState == NewState) return false;
  } else {
    InitNode(Node);
  }
  // One state change surrounds the whole cascade, however many nodes it touches; the counter tells
  // the first call from the nested ones.
  if (FCheckPropagationCount == 0) DoStateChange({tsCheckPropagation});
  ++FCheckPropagationCount;
  TFinally depth([this] {
    if (--FCheckPropagationCount == 0) DoStateChange({}, {tsCheckPropagation});
  });
  const bool tracking = FOptions->AutoOptions().Contains(toAutoTristateTracking);
  if (Node->CheckType == ctTriStateCheckBox && tracking &&
      (NewState == csUncheckedNormal || NewState == csCheckedNormal) && Node->ChildCount > 0) {
    uint32_t unchecked = 0, checked = 0, mixed = 0;
    for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) {
      // A child's check type is known only once it is initialised.
      if (!child->States.Contains(vsInitialized)) InitNode(child);
      if (!IsCheckBoxLike(child->CheckType)) continue;
      SetChildCheckState(child, NewState);
      // Counts the state each child really has after its own handlers, not the one that was asked
      // for.
      switch (child->CheckState) {
        case csUncheckedNormal: ++unchecked; break;
        case csCheckedNormal: ++checked; break;
        case csMixedNormal: ++mixed; break;
        default: break;
      }
    }
    // Two children that follow and one disabled unchecked child give 2 checked and 1 unchecked, so
    // the parent becomes mixed instead of checked. If none is checked or mixed, the requested
    // state stays.
    if (mixed > 0)
      NewState = csMixedNormal;
    else if (checked > 0)
      NewState = unchecked > 0 ? csMixedNormal : csCheckedNormal;
  } else if (Node->CheckType == ctRadioButton && NewState == csCheckedNormal) {
    // The other radio buttons of the group are switched off directly, without events for them;
    // only the chosen one is announced.
    for (PVirtualNode s = Node->Parent->FirstChild; s; s = s->NextSibling)
      if (s->CheckType == ctRadioButton) s->CheckState = csUncheckedNormal;
    Invalidate();
  }
  Node->CheckState = NewState;
  PVirtualNode parent = Node->Parent;
  bool result = true;
  if (parent != FRoot) {
    if (!parent->States.Contains(vsInitialized)) InitNode(parent);
    // The parent is left alone while it is itself in the middle of passing its state down, as it
    // works out its own result from the children afterwards.
    if (tracking && !parent->States.Contains(vsChecking) && !parent->States.Contains(vsDisabled) &&
        IsCheckBoxLike(Node->CheckType) && parent->CheckType == ctTriStateCheckBox)
      result = UpdateParentCheckState(Node, NewState);
  }
  InvalidateNode(Node);
  return result;
}

bool TBaseVirtualTree::UpdateParentCheckState(PVirtualNode Node, TCheckState NewCheckState) {
  PVirtualNode parent = Node->Parent;
  uint32_t count = 0, checked = 0;
  bool mixed = false;
  for (PVirtualNode c = parent->FirstChild; c; c = c->NextSibling) {
    if (!IsCheckBoxLike(c->CheckType)) continue;
    // The new state is used for the node that changes, and the stored one for its siblings.
    const TCheckState s = c == Node ? NewCheckState : c->CheckState;
    ++count;
    if (s == csCheckedNormal || s == csCheckedPressed) ++checked;
    if (s == csMixedNormal) mixed = true;
  }
  // With three box-like children, 3 checked give checked, 2 checked give mixed, and none checked
  // gives unchecked, unless one of them is mixed. The parent's own change then climbs further
  // through ApplyCheckState.
  TCheckState state = (checked == 0 && !mixed) ? csUncheckedNormal : (checked < count ? csMixedNormal : csCheckedNormal);
  if (!DoChecking(parent, state)) return false;
  ApplyCheckState(parent, state);
  return true;
}

void TBaseVirtualTree::SetCheckState(PVirtualNode Node, TCheckState Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsDisabled)) return;
  // A node that is not initialised is let through even if the state matches, so that its handler
  // runs before the state is taken as settled.
  if (Node->CheckState == Value && Node->States.Contains(vsInitialized)) return;
  TCheckState v = Value;
  if (DoChecking(Node, v)) ApplyCheckState(Node, v);
}

void TBaseVirtualTree::SetCheckType(PVirtualNode Node, TCheckType Value) {
  if (!Node || Node == FRoot || Node->CheckType == Value || IsReadOnly()) return;
  Node->CheckType = Value;
  // Only a tri-state box can be mixed, so another type starts from unchecked instead of keeping a
  // state it could not show.
  if (Value != ctTriStateCheckBox && (Node->CheckState == csMixedNormal || Node->CheckState == csMixedPressed))
    Node->CheckState = csUncheckedNormal;
  InvalidateNode(Node);
}

// ---------------------------------------------------------------------------
// Selection store

bool TBaseVirtualTree::FindNodeInSelection(PVirtualNode Node, int32_t& Index, int32_t LowBound,
                                           int32_t HighBound) const {
  // The array is sorted by node address with the mark bit masked out, so a binary search works
  // even while removed entries are in it. Index receives the place of the entry, or the place
  // where it would have to go.
  const int32_t count = static_cast<int32_t>(FSelection.size());
  int32_t lo = LowBound < 0 ? 0 : LowBound;
  int32_t hi = HighBound < 0 ? count : HighBound + 1;
  const uintptr_t key = Address(Node);
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (Address(FSelection[static_cast<size_t>(mid)]) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  Index = lo;
  // A removed entry carries its mark and so differs from the plain pointer: it is found by address
  // but does not count as selected.
  return lo < count && FSelection[static_cast<size_t>(lo)] == Node;
}

bool TBaseVirtualTree::InternalAddToSelection(const PVirtualNode* NewItems, int32_t NewLength, bool ForceInsert) {
  if (!NewItems || NewLength <= 0) return false;
  const TVTSelectionOptions options = FOptions->SelectionOptions();
  if (!ForceInsert) {
    // The first node taken into an empty selection fixes the level that all further nodes must
    // share. ResetRangeAnchor sets it back to -1.
    if (options.Contains(toLevelSelectConstraint) && FLastSelectionLevel < 0 && NewItems[0])
      FLastSelectionLevel = static_cast<int32_t>(GetNodeLevel(NewItems[0]));
    if (options.Contains(toSiblingSelectConstraint) && !FRangeAnchor) FRangeAnchor = NewItems[0];
  }
  std::vector<PVirtualNode> added;
  added.reserve(static_cast<size_t>(NewLength));
  for (int32_t i = 0; i < NewLength; ++i) {
    PVirtualNode n = NewItems[i];
    if (!n || n == FRoot || n->States.Contains(vsSelected)) continue;
    if (!ForceInsert) {
      // ForceInsert passes over the disabled state and the level and sibling limits, but not over
      // null, the root or nodes that are selected already.
      if (n->States.Contains(vsDisabled)) continue;
      if (options.Contains(toLevelSelectConstraint) && static_cast<int32_t>(GetNodeLevel(n)) != FLastSelectionLevel)
        continue;
      if (options.Contains(toSiblingSelectConstraint) && FRangeAnchor && n->Parent != FRangeAnchor->Parent) continue;
    }
    n->States.Include(vsSelected);
    added.push_back(n);
    DoAddToSelection(n);
  }
  if (added.empty()) return false;
  // New nodes are sorted and merged in one pass. Adding many nodes thus costs one run over the
  // array and not one insertion each.
  std::sort(added.begin(), added.end(), [](PVirtualNode a, PVirtualNode b) { return Address(a) < Address(b); });
  std::vector<PVirtualNode> merged;
  merged.reserve(FSelection.size() + added.size());
  size_t i = 0, j = 0;
  while (i < FSelection.size() || j < added.size()) {
    if (j == added.size() || (i < FSelection.size() && Address(FSelection[i]) < Address(added[j]))) {
      merged.push_back(FSelection[i++]);
    } else if (i < FSelection.size() && Address(FSelection[i]) == Address(added[j])) {
      // A removed entry of a freed block whose address came back: the new node takes its place.
      if (IsMarked(FSelection[i])) --FRemovedSelectionCount;
      merged.push_back(added[j++]);
      ++i;
    } else {
      merged.push_back(added[j++]);
    }
  }
  FSelection.swap(merged);
  return true;
}

bool TBaseVirtualTree::InternalAddToSelection(PVirtualNode Node, bool ForceInsert) {
  return InternalAddToSelection(&Node, 1, ForceInsert);
}

// Takes the entry out of the array at once and announces the change, in contrast to
// RemoveFromSelection, which only marks the entry and leaves the packing for later.
void TBaseVirtualTree::InternalRemoveFromSelection(PVirtualNode Node) {
  if (FSelectionLocked || !Node || !Node->States.Contains(vsSelected)) return;
  Node->States.Exclude(vsSelected);
  int32_t index = 0;
  if (FindNodeInSelection(Node, index)) FSelection.erase(FSelection.begin() + index);
  if (SelectedCount() == 0) ResetRangeAnchor();
  // Chosen while the node is still linked, as its neighbours are the candidates to be selected
  // after it.
  if (SelectedCount() <= 1) UpdateNextNodeToSelect(Node);
  DoRemoveFromSelection(Node);
  Change(Node);
}

void TBaseVirtualTree::RemoveFromSelection(PVirtualNode Node) {
  if (!Node || !Node->States.Contains(vsSelected)) return;
  int32_t index = 0;
  Node->States.Exclude(vsSelected);
  if (FindNodeInSelection(Node, index)) {
    // Marking keeps the array's order and length, so removing many nodes in a loop does not shift
    // the rest each time. PackSelection later drops the marked entries in a single pass.
    FSelection[static_cast<size_t>(index)] = Marked(Node);
    ++FRemovedSelectionCount;
  }
  DoRemoveFromSelection(Node);
  AdviseChangeEvent(false, Node, crIgnore);
  if (FUpdateCount == 0) {
    // Outside an update block nobody else would pack or deliver.
    PackSelection();
    if (SelectedCount() == 0) ResetRangeAnchor();
    Change(Node);
  }
}

void TBaseVirtualTree::PackSelection() {
  // The count of marked entries saves the pass when there is nothing to remove.
  if (FRemovedSelectionCount == 0) return;
  FSelection.erase(std::remove_if(FSelection.begin(), FSelection.end(), IsMarked), FSelection.end());
  FRemovedSelectionCount = 0;
}

void TBaseVirtualTree::InternalClearSelection() {
  PackSelection();  // removed entries may name freed nodes
  for (size_t i = FSelection.size(); i-- > 0;) {
    PVirtualNode n = FSelection[i];
    n->States.Exclude(vsSelected);
    DoRemoveFromSelection(n);
  }
  FSelection.clear();
  ResetRangeAnchor();
  DoStateChange({}, {tsClearPending});
}

void TBaseVirtualTree::InternalCacheNode(PVirtualNode Node) { FTempNodeCache.push_back(Node); }

void TBaseVirtualTree::ClearTempCache() {
  FTempNodeCache.clear();
  FTempNodeCache.shrink_to_fit();
}

void TBaseVirtualTree::ResetRangeAnchor() {
  // The anchor of a shift selection falls back to the focused node. A level of -1 means that no
  // level has been fixed.
  FRangeAnchor = FFocusedNode;
  FLastSelectionLevel = -1;
}

void TBaseVirtualTree::UpdateNextNodeToSelect(PVirtualNode Node) {
  if (!FOptions->SelectionOptions().Contains(toAlwaysSelectNode) || !Node || Node == FRoot) return;
  // The preference is next sibling, previous sibling, parent, first child. It is the node that
  // EnsureNodeSelected takes when toAlwaysSelectNode leaves it without a selection.
  if (Node->NextSibling)
    FNextNodeToSelect = Node->NextSibling;
  else if (Node->PrevSibling)
    FNextNodeToSelect = Node->PrevSibling;
  else if (Node->Parent != FRoot)
    FNextNodeToSelect = Node->Parent;
  else
    FNextNodeToSelect = Node->FirstChild;
}

void TBaseVirtualTree::EnsureNodeSelected() {
  if (!FOptions->SelectionOptions().Contains(toAlwaysSelectNode) || SelectedCount() > 0 || FSelectionLocked) return;
  PVirtualNode node = FNextNodeToSelect;
  // Without a remembered candidate the first row is taken, but only if the tree has the focus, so
  // a tree in the background does not select something by itself.
  if (!node && Focused()) node = GetFirstVisible();
  if (node) SetSelected(node, true);
}

// ---------------------------------------------------------------------------
// Selection

void TBaseVirtualTree::SetSelected(PVirtualNode Node, bool Value) {
  if (FSelectionLocked || !Node || Node == FRoot || Node->States.Contains(vsSelected) == Value) return;
  if (Value) {
    if (SelectedCount() == 0)
      FRangeAnchor = Node;
    else if (!FOptions->SelectionOptions().Contains(toMultiSelect))
      ClearSelection();
    AddToSelection(Node);
    const TVirtualTreeColumns& columns = FHeader->Columns();
    const TColumnIndex main = FHeader->MainColumn();
    auto canFocus = [&](TColumnIndex c) {
      const TVirtualTreeColumn* col = columns.GetItem(c);
      return col && col->Options().Contains(coVisible) && col->Options().Contains(coAllowFocus);
    };
    // Selecting a node also makes sure that a usable column has the focus: the main column if it
    // is visible and accepts focus, else the first such column in display order.
    if ((FFocusedColumn < 0 || !canFocus(FFocusedColumn)) && main >= 0) {
      if (canFocus(main)) {
        FFocusedColumn = main;
      } else {
        for (uint32_t p = 0; p < static_cast<uint32_t>(columns.Count()); ++p) {
          const TVirtualTreeColumn* col = columns.ColumnAtPosition(p);
          if (col && canFocus(col->Index())) {
            FFocusedColumn = col->Index();
            break;
          }
        }
      }
    }
    if (!FRangeAnchor) FRangeAnchor = Node;
  } else {
    InternalRemoveFromSelection(Node);
    if (SelectedCount() == 0) ResetRangeAnchor();
  }
  if (FullyVisible(Node) && !IsEffectivelyFiltered(Node)) InvalidateNode(Node);
}

void TBaseVirtualTree::AddToSelection(PVirtualNode Node) {
  if (FSelectionLocked) return;
  if (InternalAddToSelection(Node, false)) {
    InvalidateNode(Node);
    Change(Node);
  }
}

bool TBaseVirtualTree::AddToSelection(const PVirtualNode* NewItems, int32_t NewLength, bool ForceInsert) {
  if (FSelectionLocked) return false;
  if (!InternalAddToSelection(NewItems, NewLength, ForceInsert)) return false;
  if (NewLength == 1) {
    InvalidateNode(NewItems[0]);
    Change(NewItems[0]);
  } else {
    Invalidate();
    // Null tells the handler that more than one node changed, so it has to look at the whole
    // selection.
    Change(nullptr);
  }
  return true;
}

void TBaseVirtualTree::ClearSelection() {
  if (FSelectionLocked || FDestroying) return;
  // The array can still hold marked entries when the count of selected nodes is zero, so they are
  // dropped before the early return.
  if (SelectedCount() == 0) {
    PackSelection();
    return;
  }
  if (FUpdateCount == 0 && HandleAllocated()) Invalidate();
  InternalClearSelection();
  Change(nullptr);
}

void TBaseVirtualTree::SelectAll(bool VisibleOnly) {
  if (FSelectionLocked || !FOptions->SelectionOptions().Contains(toMultiSelect)) return;
  ClearTempCache();
  if (VisibleOnly) {
    // The nodes are collected first and added in a single call. The array is merged once, and one
    // change event goes out instead of one for each node.
    for (PVirtualNode n = GetFirstVisible(nullptr, true); n; n = GetNextVisible(n, true))
      if (!n->States.Contains(vsSelected)) InternalCacheNode(n);
  } else {
    for (PVirtualNode n = GetFirst(); n; n = GetNext(n))
      if (!n->States.Contains(vsSelected)) InternalCacheNode(n);
  }
  if (!FTempNodeCache.empty())
    AddToSelection(FTempNodeCache.data(), static_cast<int32_t>(FTempNodeCache.size()), false);
  ClearTempCache();
  Invalidate();
}

// Gives the selected nodes in tree order by walking the existing nodes, as the array is ordered by
// address. Collapsed branches are included. With Resolve the list holds only the topmost selected
// node of each branch.
std::vector<PVirtualNode> TBaseVirtualTree::GetSortedSelection(bool Resolve) {
  std::vector<PVirtualNode> result;
  result.reserve(static_cast<size_t>(SelectedCount()));
  PVirtualNode n = FRoot->FirstChild;
  while (n) {
    if (n->States.Contains(vsSelected)) {
      result.push_back(n);
      if (Resolve) {
        // Nothing below a selected node is taken.
        while (n != FRoot && !n->NextSibling) n = n->Parent;
        n = n == FRoot ? nullptr : n->NextSibling;
        continue;
      }
    }
    n = GetNextNoInit(n, false);
  }
  return result;
}

void TBaseVirtualTree::HandleClickSelection(PVirtualNode LastFocused, PVirtualNode NewNode, TShiftState Shift,
                                            bool DragPending) {
  (void)LastFocused;
  if (!NewNode || NewNode == FRoot) return;
  const bool ctrl = Shift.Contains(ssCtrl);
  const bool shift = Shift.Contains(ssShift);
  if (ctrl && shift) {
    // Ctrl and Shift together add the range from the anchor to what is selected; Shift alone
    // replaces the selection with the range.
    SelectNodes(FRangeAnchor, NewNode, true);
    Invalidate();
  } else if (ctrl) {
    if (!FOptions->SelectionOptions().Contains(toSiblingSelectConstraint)) FRangeAnchor = NewNode;
    if (DragPending) {
      // The press may turn out to be the start of a drag of the selected nodes, so the toggle
      // waits for the button to come up in HandleMouseUp.
      DoStateChange({tsToggleFocusedSelection});
    } else {
      if (NewNode->States.Contains(vsSelected))
        RemoveFromSelection(NewNode);
      else
        AddToSelection(NewNode);
    }
    Invalidate();
  } else if (shift) {
    if (!FRangeAnchor) FRangeAnchor = FRoot->FirstChild;
    if (!FRangeAnchor) return;
    SelectNodes(FRangeAnchor, NewNode, false);
    Invalidate();
  } else {
    if (!NewNode->States.Contains(vsSelected)) {
      AddToSelection(NewNode);
      InvalidateNode(NewNode);
    }
    FRangeAnchor = NewNode;
  }
}

PVirtualNode TBaseVirtualTree::ShownOrBefore(PVirtualNode Node) {
  // A range end that is not on screen moves to the row before it, or the first row.
  if (Node && Node != FRoot && FullyVisible(Node) && !IsEffectivelyFiltered(Node)) return Node;
  // The row before a hidden node is usually the collapsed ancestor that hides it, so a range that
  // ends inside a closed branch reaches as far as that branch's own row.
  PVirtualNode result = (Node && Node != FRoot) ? GetPreviousVisible(Node, true) : nullptr;
  return result ? result : GetFirstVisible(nullptr, true);
}

void TBaseVirtualTree::SelectNodes(PVirtualNode StartNode, PVirtualNode EndNode, bool AddOnly) {
  if (FSelectionLocked) return;
  ClearTempCache();
  // Clearing the selection resets the anchor to the focused node. The old one is kept here and put
  // back at the end if it was selected, so that repeated Shift clicks pivot on the same row.
  PVirtualNode anchor = FRangeAnchor;
  StartNode = ShownOrBefore(StartNode);
  EndNode = ShownOrBefore(EndNode);
  if (!AddOnly) InternalClearSelection();
  if (StartNode && EndNode) {
    if (CompareNodePositions(StartNode, EndNode, true) > 0) std::swap(StartNode, EndNode);
    for (PVirtualNode n = StartNode; n; n = GetNextVisible(n, true)) {
      InternalCacheNode(n);
      if (n == EndNode) break;
    }
  }
  if (!FTempNodeCache.empty()) {
    AddToSelection(FTempNodeCache.data(), static_cast<int32_t>(FTempNodeCache.size()), false);
  } else if (!AddOnly) {
    // Nothing was added that would announce the change, but the selection has been cleared.
    Change(nullptr);
  }
  ClearTempCache();
  if (anchor && anchor->States.Contains(vsSelected)) FRangeAnchor = anchor;
}

void TBaseVirtualTree::AddRangeToSelection(PVirtualNode FromNode, PVirtualNode ToNode) {
  if (FSelectionLocked) return;
  if (!FromNode) FromNode = FRoot->FirstChild;
  FromNode = ShownOrBefore(FromNode);
  ToNode = ShownOrBefore(ToNode);
  if (!FromNode || !ToNode || FromNode == ToNode) return;
  PVirtualNode a = FromNode, b = ToNode;
  if (CompareNodePositions(a, b, true) > 0) std::swap(a, b);
  ClearTempCache();
  PVirtualNode anchor = FRangeAnchor;
  for (PVirtualNode n = a; n; n = GetNextVisible(n, true)) {
    // Rows strictly between the two ends are always taken. The upper end joins only if it lies
    // before the anchor and the lower end only if it lies after, so the row from which the
    // selection is being extended is not selected by mistake.
    bool take = n != a && n != b;
    if (n == a) take = !anchor || CompareNodePositions(a, anchor, true) < 0;
    if (n == b) take = !anchor || CompareNodePositions(b, anchor, true) > 0;
    if (take) InternalCacheNode(n);
    if (n == b) break;
  }
  PackSelection();
  // The anchor belongs to the range it started. If it has lost its selection in the meantime, it
  // is selected again.
  if (anchor && !anchor->States.Contains(vsSelected)) InternalCacheNode(anchor);
  if (!FTempNodeCache.empty()) AddToSelection(FTempNodeCache.data(), static_cast<int32_t>(FTempNodeCache.size()), false);
  ClearTempCache();
}

void TBaseVirtualTree::RemoveRangeFromSelection(PVirtualNode FromNode, PVirtualNode ToNode) {
  FromNode = ShownOrBefore(FromNode);
  ToNode = ShownOrBefore(ToNode);
  if (!FromNode || !ToNode) return;
  if (CompareNodePositions(FromNode, ToNode, true) > 0) std::swap(FromNode, ToNode);
  // With the counter raised the entries are only marked; packing, anchor and change event follow
  // once for the whole range.
  ++FUpdateCount;
  {
    TFinally restore([this] { --FUpdateCount; });
    for (PVirtualNode n = FromNode; n; n = GetNextVisible(n, true)) {
      RemoveFromSelection(n);
      if (n == ToNode) break;
    }
  }
  PackSelection();
  if (SelectedCount() == 0) ResetRangeAnchor();
  if (FUpdateCount == 0 && FStates.Contains(tsChangePending)) Change(FLastChangedNode);
}

// ---------------------------------------------------------------------------
// Focus

bool TBaseVirtualTree::DoFocusChanging(PVirtualNode OldNode, PVirtualNode NewNode, TColumnIndex OldColumn,
                                       TColumnIndex NewColumn) {
  const TVirtualTreeColumn* column = FHeader->Columns().GetItem(NewColumn);
  // Moving within the same column is allowed by default, and a change needs a column that accepts
  // focus. The handler decides last and can overrule both answers.
  bool allowed = OldColumn == NewColumn || (column && column->Options().Contains(coAllowFocus));
  if (OnFocusChanging) OnFocusChanging(this, OldNode, NewNode, OldColumn, NewColumn, allowed);
  return allowed;
}

void TBaseVirtualTree::DoFocusChange(PVirtualNode Node, TColumnIndex Column) {
  if (OnFocusChanged) OnFocusChanged(this, Node, Column);
}

void TBaseVirtualTree::DoFocusNode(PVirtualNode Node, bool Ask) {
  if (Node == FRoot) Node = nullptr;
  const TVTAutoOptions autoOptions = FOptions->AutoOptions();
  if (Node != FFocusedNode) {
    // Ask is false when the caller has asked already or when the focus has to move whatever a
    // handler thinks. The changed event is left to the callers too.
    if (!Ask || DoFocusChanging(FFocusedNode, Node, FFocusedColumn, FFocusedColumn)) {
      PVirtualNode old = FFocusedNode;
      // With automatic expansion, the node losing the focus is collapsed only if the new one is
      // its sibling, so the branch that holds the new focus is not closed.
      if (old && Node && autoOptions.Contains(toAutoExpand) && Node->Parent == old->Parent &&
          old->States.Contains(vsExpanded))
        ToggleNode(old);
      else if (old)
        InvalidateNode(old);
      FFocusedNode = Node;
    }
  }
  if (FFocusedNode) {
    if (FHeader->Columns().Count() > 0 && !FHeader->Columns().IsValidColumn(FFocusedColumn))
      FFocusedColumn = FHeader->MainColumn();
    if (autoOptions.Contains(toAutoExpand) && !FFocusedNode->States.Contains(vsExpanded)) ToggleNode(FFocusedNode);
    InvalidateNode(FFocusedNode);
    // Scrolling waits during updates. HandleMouseDown raises the counter for this effect and
    // scrolls afterwards.
    if (FUpdateCount == 0)
      ScrollIntoView(FFocusedNode, FOptions->SelectionOptions().Contains(toCenterScrollIntoView),
                     !FOptions->SelectionOptions().Contains(toFullRowSelect));
  }
  if (SelectedCount() == 0) ResetRangeAnchor();
}

void TBaseVirtualTree::SetFocusedNode(PVirtualNode Value) {
  if (Value == FRoot) Value = nullptr;
  PVirtualNode was = FFocusedNode;
  DoFocusNode(Value, true);
  // Announced only if the move was allowed and led somewhere new. A handler that moved the focus
  // elsewhere in the meantime has already caused its own event.
  if (FFocusedNode == Value && was != FFocusedNode) DoFocusChange(FFocusedNode, FFocusedColumn);
}

void TBaseVirtualTree::SetFocusedColumn(TColumnIndex Value) {
  if (Value == FFocusedColumn) return;
  if (!DoFocusChanging(FFocusedNode, FFocusedNode, FFocusedColumn, Value)) return;
  FFocusedColumn = Value;
  if (FFocusedNode && ScrollIntoView(FFocusedNode, FOptions->SelectionOptions().Contains(toCenterScrollIntoView), true))
    InvalidateNode(FFocusedNode);
  if (FDropTargetNode) InvalidateNode(FDropTargetNode);
  DoFocusChange(FFocusedNode, FFocusedColumn);
}

// ---------------------------------------------------------------------------
// Position cache

void TBaseVirtualTree::InvalidateCache() {
  // A new generation makes the current cache, a running build and results already posted worthless
  // in one step, since they carry the older number.
  FCacheGeneration.fetch_add(1, std::memory_order_acq_rel);
  // The state event is raised only if something changes, because this runs for each single
  // modification of the tree.
  if (!FStates.Contains(tsValidationNeeded) || FStates.Contains(tsUseCache))
    DoStateChange({tsValidationNeeded}, {tsUseCache});
  FRootIndexCacheDirty = true;
}

void TBaseVirtualTree::ScheduleCacheValidation() {
  InterruptValidation();
  // Below one threshold of rows a walk from the first row is short enough and no cache is built.
  // The lookup functions then simply start at the top.
  if (FStates.Contains(tsValidationNeeded) && FVisibleCount > FCacheThreshold) TWorkerThread::QueueTree(this);
}

void TBaseVirtualTree::InterruptValidation() {
  // The usual case is that nothing is queued, and it has to be cheap, as each structural change
  // comes through here. Setting the stop flag at this point is harmless because QueueTree clears
  // it.
  if (!FInWorker.load(std::memory_order_acquire)) {
    // Nothing queued or running: only make sure the cache is out of use.
    if (FStates.Contains(tsUseCache) || !FStates.Contains(tsStopValidation))
      DoStateChange({tsStopValidation}, {tsUseCache});
    return;
  }
  // The stop request goes out before the wait, so the worker leaves its loop at the next row
  // instead of finishing a long walk.
  DoStateChange({tsStopValidation}, {tsUseCache});
  const bool wasValidating = TreeStates().Contains(tsValidating) || FInWorker.load();
  TWorkerThread::UnqueueTree(this);
  // The interrupted build may have posted messages for the current generation. Raising the number
  // makes sure that they cannot declare the half-built cache usable.
  if (wasValidating) InvalidateCache();
}

bool TBaseVirtualTree::ValidationStopRequested() const { return FStopRequested.load(std::memory_order_acquire); }

// Fills the cache with every FCacheThreshold-th row and its top position. It runs on the worker
// or, from ValidateCacheNow, on the tree's own thread, and uses only functions that initialise
// nothing and raise no events. False means that the cache must not be used.
bool TBaseVirtualTree::ValidateCache() {
  if (ValidationStopRequested()) return false;
  const uint32_t visible = FVisibleCount;
  // The rows divided by the threshold, rounded up: 2500 rows at a threshold of 1000 need 3
  // entries, for the rows 0, 1000 and 2000. With fewer than two rows there are none and the build
  // reports failure.
  const size_t size = visible < 2 ? 0 : (visible + FCacheThreshold - 1) / FCacheThreshold;
  FPositionCache.clear();
  FPositionCache.resize(size);
  size_t written = 0;
  uint32_t index = 0;
  uint32_t top = 0;
  PVirtualNode last = nullptr;
  uint32_t lastTop = 0;
  bool stopped = false;
  for (PVirtualNode n = GetFirstVisibleNoInit(nullptr, true, false); n; n = GetNextVisibleNoInit(n, true)) {
    if (ValidationStopRequested()) {
      stopped = true;
      break;
    }
    if (index % FCacheThreshold == 0) {
      // More rows turned up than were counted. The entries written so far are correct, so the walk
      // just ends.
      if (written == size) break;
      FPositionCache[written++] = TCacheEntry{n, top};
    }
    last = n;
    lastTop = top;
    top += n->NodeHeight;  // measuring never happens on this thread
    ++index;
  }
  // Fewer rows than counted: the unused entries are cut off and the last row visited closes the
  // list, so that no entry without a node is left.
  if (!stopped && written < size) {
    FPositionCache.resize(written + 1);
    FPositionCache[written] = TCacheEntry{last, lastTop};
  }
  return index > 0 && !stopped;
}

void TBaseVirtualTree::PostStateChange(uint32_t EnterCode, uint32_t LeaveCode, uint64_t Generation) {
  std::lock_guard<std::mutex> lk(FMessageLock);
  FStateMessages.push_back(TStateMessage{EnterCode, LeaveCode, Generation});
  // The flag lets ProcessStateMessages skip the lock when nothing is waiting, which is the normal
  // case.
  FMessagesPending.store(true, std::memory_order_release);
}

void TBaseVirtualTree::ProcessStateMessages() {
  if (!FMessagesPending.load(std::memory_order_acquire)) return;
  std::vector<TStateMessage> messages;
  {
    std::lock_guard<std::mutex> lk(FMessageLock);
    // The messages are taken out under the lock and applied without it, since applying them raises
    // events and the worker must be able to go on posting.
    messages.swap(FStateMessages);
    FMessagesPending.store(false, std::memory_order_release);
  }
  for (const TStateMessage& m : messages) ApplyStateMessage(m.Enter, m.Leave, m.Generation);
}

void TBaseVirtualTree::ApplyStateMessage(uint32_t EnterCode, uint32_t LeaveCode, uint64_t Generation) {
  // A request about an older shape of the tree must neither mark the cache
  // usable nor clear the need to rebuild it.
  if (Generation != FCacheGeneration.load()) {
    EnterCode &= ~CodeUseCache;
    LeaveCode &= ~CodeValidationNeeded;
  }
  auto decode = [](uint32_t code) {
    TVirtualTreeStates s;
    if (code & CodeStopValidation) s.Include(tsStopValidation);
    if (code & CodeUseCache) s.Include(tsUseCache);
    if (code & CodeValidating) s.Include(tsValidating);
    if (code & CodeValidationNeeded) s.Include(tsValidationNeeded);
    return s;
  };
  // Reached only with the current generation, because the flag has been removed for older ones
  // above. PositionCacheUsable compares this number each time.
  if (EnterCode & CodeUseCache) FCacheBuiltGeneration = Generation;
  DoStateChange(decode(EnterCode), decode(LeaveCode));
}

bool TBaseVirtualTree::ValidateCacheNow() {
  InterruptValidation();
  // Read after the interruption, which may itself have raised the generation. The three steps
  // below are the same ones the worker posts: enter validating, build, report.
  const uint64_t generation = FCacheGeneration.load();
  DoStateChange({}, {tsStopValidation});
  ApplyStateMessage(CodeValidating, CodeUseCache | CodeValidationNeeded, generation);
  const bool done = ValidateCache();
  ApplyStateMessage(done ? CodeUseCache : 0, CodeStopValidation | CodeValidating, generation);
  return done;
}

void TBaseVirtualTree::WaitForValidation() {
  if (FInWorker.load()) {
    // Wait for the worker to finish the tree rather than stopping it.
    while (FInWorker.load()) {
      ProcessStateMessages();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // FInWorker is cleared after the worker's last message, so that message is waiting by now.
  ProcessStateMessages();
}

void TBaseVirtualTree::SetCacheThreshold(uint32_t Value) {
  // The threshold is used as a divisor and as the distance between entries, so it must not be 0.
  Value = std::max<uint32_t>(Value, 1);
  if (Value == FCacheThreshold) return;
  InterruptValidation();
  FCacheThreshold = Value;
  InvalidateCache();
  if (FUpdateCount == 0) ScheduleCacheValidation();
}

bool TBaseVirtualTree::PositionCacheUsable() const {
  // The states can lag behind because they travel as messages. The comparison of generations is
  // what proves that the entries describe the tree as it is now.
  return FStates.Contains(tsUseCache) && !FStates.Contains(tsValidationNeeded) &&
         FCacheBuiltGeneration == FCacheGeneration.load() && !FPositionCache.empty();
}

// Finds the last cache entry at or before Node and its top position. The caller walks on from
// there, which takes fewer steps than one threshold. Null means that there is no usable cache or
// no such entry.
PVirtualNode TBaseVirtualTree::FindInPositionCache(PVirtualNode Node, uint32_t& CurPos) const {
  CurPos = 0;
  if (!PositionCacheUsable() || !Node) return nullptr;
  size_t lo = 0, hi = FPositionCache.size();
  while (lo < hi) {  // first entry that comes after Node
    const size_t mid = lo + (hi - lo) / 2;
    if (CompareNodePositions(FPositionCache[mid].Node, Node, true) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return nullptr;
  CurPos = FPositionCache[lo - 1].AbsoluteTop;
  return FPositionCache[lo - 1].Node;
}

PVirtualNode TBaseVirtualTree::FindInPositionCache(uint32_t Position, uint32_t& CurPos) const {
  CurPos = 0;
  if (!PositionCacheUsable()) return nullptr;
  size_t lo = 0, hi = FPositionCache.size();
  while (lo < hi) {  // first entry whose top lies below Position
    const size_t mid = lo + (hi - lo) / 2;
    // With tops 0, 18000 and 36000, position 20000 leads to the entry at 18000. A position equal
    // to an entry's top leads to that entry.
    if (FPositionCache[mid].AbsoluteTop <= Position)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return nullptr;
  CurPos = FPositionCache[lo - 1].AbsoluteTop;
  return FPositionCache[lo - 1].Node;
}

// Finds the row that covers an absolute vertical position, with the header and the scroll offset
// already taken off. NodeTop receives the top of that row; null and 0 mean that the position lies
// below the last row.
PVirtualNode TBaseVirtualTree::GetNodeAtPosition(uint32_t Position, uint32_t& NodeTop) {
  ProcessStateMessages();  // a tree without a window picks up a finished build here
  uint32_t top = 0;
  PVirtualNode n = FindInPositionCache(Position, top);
  if (!n) {
    top = 0;
    // Without a cache entry the walk starts at the first row, which gives the same answer with
    // more steps.
    n = GetFirstVisibleNoInit(nullptr, true, false);
  }
  // Stepping over a whole subtree needs final heights and a parent drawn above its children. Where
  // one of the two is missing, rows are visited one by one.
  if (FOptions->MiscOptions().Contains(toVariableNodeHeight) || ChildrenAbove(true)) {
    // Row by row: heights may be measured on the way.
    const bool measure = FOptions->MiscOptions().Contains(toVariableNodeHeight);
    while (n) {
      if (measure) MeasureItemHeight(MeasureCanvas(), n);
      if (Position < top + n->NodeHeight) break;
      top += n->NodeHeight;
      n = GetNextVisibleNoInit(n, true);
    }
    NodeTop = n ? top : 0;
    return n;
  }
  // Tree order: a subtree lying wholly above Position is stepped over in one
  // go through its total height. Every node met here is fully visible; a
  // filtered one has no row of its own but may show children.
  while (n) {
    const uint32_t own = OwnHeight(n);
    if (own > 0 && Position < top + own) break;
    const bool expanded = n->States.Contains(vsExpanded);
    PVirtualNode next = nullptr;
    // TotalHeight covers the node and the rows below it. Take rows of 18 pixels, an open node with
    // two children at 0 and position 60: its 54 pixels end before 60, so the walk jumps to the
    // next sibling at 54 and finds the row there.
    if (expanded && Position < top + n->TotalHeight) {
      top += own;
      for (next = n->FirstChild; next && !next->States.Contains(vsVisible);) next = next->NextSibling;
    } else {
      // A collapsed node counts with its own height only.
      top += expanded ? n->TotalHeight : own;
    }
    if (!next) {
      // After n's subtree: the next visible sibling of n or of an ancestor.
      for (PVirtualNode p = n; p != FRoot && !next; p = p->Parent) {
        for (next = p->NextSibling; next && !next->States.Contains(vsVisible);) next = next->NextSibling;
      }
    }
    n = next;
  }
  NodeTop = n ? top : 0;
  return n;
}

bool TBaseVirtualTree::GetNodeTop(PVirtualNode Node, uint32_t& Top) {
  Top = 0;
  // Only a node with a row of its own has a top. For a hidden or filtered one the answer is false,
  // and Top is 0.
  if (!Node || Node == FRoot || !FullyVisible(Node) || IsEffectivelyFiltered(Node)) return false;
  ProcessStateMessages();
  uint32_t top = 0;
  PVirtualNode n = FindInPositionCache(Node, top);
  if (!n) {
    top = 0;
    n = GetFirstVisibleNoInit(nullptr, true, false);
  }
  while (n && n != Node) {
    // The walk from the nearest cache entry adds up the heights of the rows passed. Reaching the
    // end without meeting the node gives false.
    top += n->NodeHeight;
    n = GetNextVisibleNoInit(n, true);
  }
  if (!n) return false;
  Top = top;
  return true;
}

uint32_t TBaseVirtualTree::GetRootIndex(PVirtualNode Node) {
  if (!Node || Node == FRoot || Node->Parent != FRoot) return 0;
  // The table is rebuilt on first use after a change, so a run of lookups while painting shares
  // one pass over the top level.
  if (FRootIndexCacheDirty) RebuildRootIndexCache();
  auto it = FRootIndexCache.find(Node);
  return it == FRootIndexCache.end() ? 0 : it->second;
}

void TBaseVirtualTree::RebuildRootIndexCache() {
  FRootIndexCache.clear();
  uint32_t index = 0;
  for (PVirtualNode n = FRoot->FirstChild; n; n = n->NextSibling) {
    // Initialising may hide or filter the node, so it comes before the decision whether the node
    // takes an index.
    InitIfNeeded(this, n);
    if (IsEffectivelyVisible(n)) FRootIndexCache[n] = index++;
  }
  FRootIndexCacheDirty = false;
}

// ---------------------------------------------------------------------------
// Line images

int32_t TBaseVirtualTree::GetLevelDifference(PVirtualNode Node1, PVirtualNode Node2) const {
  return static_cast<int32_t>(GetNodeLevel(Node2)) - static_cast<int32_t>(GetNodeLevel(Node1));
}

// Works out the tree lines left of a node, one entry per indent step from the outermost to the
// node's own connector at the end. The return value is something else: the number of selected
// ancestors.
int32_t TBaseVirtualTree::DetermineLineImages(PVirtualNode Node, std::vector<TVTLineType>& LineImage) {
  LineImage.clear();
  if (!Node || Node == FRoot) return 0;
  int32_t selectLevel = 0;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (p->States.Contains(vsSelected)) ++selectLevel;
  const TVTPaintOptions paint = FOptions->PaintOptions();
  const bool showRoot = paint.Contains(toShowRoot);
  // A node on level 2 with toShowRoot gets 3 steps: entry 2 is its own connector, entry 1 the line
  // passing by for its parent's siblings, and entry 0 that of its top-level ancestor.
  const size_t steps = (showRoot ? 1u : 0u) + GetNodeLevel(Node);
  LineImage.assign(steps, ltNone);
  if (!paint.Contains(toShowTreeLines) || steps == 0) return selectLevel;
  const bool topLevel = Node->Parent == FRoot;
  size_t pos = steps - 1;
  if (paint.Contains(toChildrenAbove)) {
    const bool prev = HasVisiblePreviousSibling(Node);
    const bool next = HasVisibleNextSibling(Node);
    // With children above, a line comes from below, so the shape depends on siblings before the
    // node, and a top-level node counts as joined only if another one follows.
    if (prev)
      LineImage[pos] = (!topLevel || next) ? ltTopDownRight : ltTopRight;
    else
      LineImage[pos] = (!topLevel || next) ? ltBottomRight : ltRight;
    for (PVirtualNode p = Node->Parent; p != FRoot && pos > 0; p = p->Parent)
      LineImage[--pos] = HasVisiblePreviousSibling(p) ? ltTopDown : ltNone;
    return selectLevel;
  }
  if (!topLevel) {
    LineImage[pos] = HasVisibleNextSibling(Node) ? ltTopDownRight : ltTopRight;
    // An ancestor needs a vertical line past this row only if one of its siblings is still to
    // come. The top-level ancestor is left to the block for the root lines.
    for (PVirtualNode p = Node->Parent; p->Parent != FRoot && pos > 0; p = p->Parent)
      LineImage[--pos] = HasVisibleNextSibling(p) ? ltTopDown : ltNone;
  }
  if (showRoot && paint.Contains(toShowRootTreeLines)) {
    if (topLevel) {
      const bool first = !HasVisiblePreviousSibling(Node);
      const bool last = !HasVisibleNextSibling(Node);
      // A single top-level node gets a plain stub, the last one a corner from above, the first one
      // a corner from below, and one in the middle a full junction.
      LineImage[0] = first && last ? ltRight : last ? ltTopRight : first ? ltBottomRight : ltTopDownRight;
    } else {
      PVirtualNode top = Node;
      while (top->Parent != FRoot) top = top->Parent;
      LineImage[0] = HasVisibleNextSibling(top) ? ltTopDown : ltNone;
    }
  }
  return selectLevel;
}

// ---------------------------------------------------------------------------
// Properties

void TBaseVirtualTree::SetNodeDataSize(int32_t Value) {
  if (Value < -1) Value = -1;
  if (Value == FNodeDataSize) return;
  // Existing blocks keep their size; a tree that cannot rebuild them keeps the old size.
  if (IsReadOnly() && FRoot->ChildCount > 0) return;
  const uint32_t count = FRoot->ChildCount;
  // The size is part of each block, so the nodes are thrown away and the same number of empty
  // top-level nodes made anew. Their content comes back through the init handlers.
  Clear();
  FNodeDataSize = Value;
  SetRootNodeCount(count);
}

void TBaseVirtualTree::SetAnimationDuration(uint32_t Value) {
  if (Value == FAnimationDuration) return;
  FAnimationDuration = Value;
  TVTAnimationOptions a = FOptions->AnimationOptions();
  // The duration and the option for animated toggling go together: 0 switches the animation off.
  a.Set(toAnimatedToggle, Value != 0);
  FOptions->SetAnimationOptions(a);
}

void TBaseVirtualTree::SetDensity(TVTDensity Value) {
  static constexpr uint32_t heights[] = {18, 24, 30};
  // A value outside the enumeration (a cast number) names no row height.
  if (Value == FDensity || Value >= std::size(heights)) return;
  FDensity = Value;
  const uint32_t h = heights[Value];
  InterruptValidation();
  BeginUpdate();
  {
    TFinally end([this] { EndUpdate(); });
    for (PVirtualNode n = GetFirstNoInit(false); n; n = GetNextNoInit(n, false)) {
      if (n->NodeHeight == h) continue;
      const int64_t diff = static_cast<int64_t>(h) - n->NodeHeight;
      n->NodeHeight = static_cast<uint16_t>(h);
      // Filtered nodes get the new height, but it does not enter the sums until they are shown
      // again.
      if (!IsEffectivelyFiltered(n)) AdjustTotalHeight(n, diff, true);
    }
    // The root's height stands for the default and is included in its total, so the difference is
    // applied there too.
    FRoot->TotalHeight = static_cast<uint32_t>(FRoot->TotalHeight + static_cast<int64_t>(h) - FRoot->NodeHeight);
    FRoot->NodeHeight = static_cast<uint16_t>(h);
    FDefaultNodeHeight = h;
    // A header with the group view has two rows and therefore twice the height: 48 for a row
    // height of 24.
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
  if (FUpdateCount == 0 && HandleAllocated()) {
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseVirtualTree::SetMargin(uint32_t Value) {
  if (Value == FMargin) return;
  FMargin = Value;
  if (HandleAllocated()) Invalidate();
}

void TBaseVirtualTree::SetTextMargin(uint32_t Value) {
  if (Value == FTextMargin) return;
  FTextMargin = Value;
  Invalidate();
}

void TBaseVirtualTree::SetBottomSpace(uint32_t Value) {
  if (Value == FBottomSpace) return;
  FBottomSpace = Value;
  UpdateVerticalRange();
  UpdateScrollBars(true);
}

void TBaseVirtualTree::SetNodeAlignment(TVTNodeAlignment Value) {
  if (Value == FNodeAlignment) return;
  FNodeAlignment = Value;
  if (HandleAllocated()) Invalidate();
}

void TBaseVirtualTree::SetIncrementalSearch(TVTIncrementalSearch Value) {
  if (Value == FIncrementalSearch) return;
  FIncrementalSearch = Value;
  if (Value == isNone) FLastSearchNode = nullptr;
}

TPopupMenu* TBaseVirtualTree::DoGetPopupMenu(PVirtualNode Node, TColumnIndex Column, const TPoint& Position) {
  if (!OnGetPopupMenu) return nullptr;
  TPopupMenu* menu = nullptr;
  bool askParent = true;
  if (!Node || Node == FRoot) {
    OnGetPopupMenu(this, nullptr, NoColumn, Position, askParent, menu);
    return menu;
  }
  // The node's ancestors are asked in turn until one supplies a menu or the handler stops the
  // search. The column and the position stay those of the original click.
  for (PVirtualNode n = Node; n != FRoot; n = n->Parent) {
    OnGetPopupMenu(this, n, Column, Position, askParent, menu);
    if (menu || !askParent) break;
  }
  return menu;
}

// ---------------------------------------------------------------------------
// Option changes

void TBaseVirtualTree::OptionsChanged(TVTPaintOptions OldPaint, TVTPaintOptions NewPaint) {
  const bool filteredChanged = OldPaint.Contains(toShowFilteredNodes) != NewPaint.Contains(toShowFilteredNodes);
  if (filteredChanged && !IsLoading()) {
    const bool shown = NewPaint.Contains(toShowFilteredNodes);
    const bool window = HandleAllocated();
    if (window) BeginUpdate();
    TFinally end([&] {
      if (window) EndUpdate();
    });
    InterruptValidation();
    // The option has changed already, so the sums are adapted here: showing filtered nodes adds
    // each one's own height, and its row where it would be on screen; hiding them takes both away.
    for (PVirtualNode n = GetFirstNoInit(false); n; n = GetNextNoInit(n, false)) {
      if (!n->States.Contains(vsFiltered)) continue;
      if (FullyVisible(n)) {
        if (shown)
          ++FVisibleCount;
        else
          --FVisibleCount;
      }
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
  if (OldPaint.Contains(toChildrenAbove) != NewPaint.Contains(toChildrenAbove)) {
    InvalidateCache();
    if (FUpdateCount == 0) {
      ScheduleCacheValidation();
      Invalidate();
    }
  }
  if (!HandleAllocated() || IsLoading()) return;
  if (OldPaint.Contains(toThemeAware) != NewPaint.Contains(toThemeAware)) {
    if (NewPaint.Contains(toThemeAware))
      DoStateChange({tsUseThemes});
    else
      DoStateChange({}, {tsUseThemes});
  }
  Invalidate();
}

void TBaseVirtualTree::SelectionOptionsChanged(TVTSelectionOptions OldOptions, TVTSelectionOptions NewOptions) {
  auto added = [&](TVTSelectionOption o) { return NewOptions.Contains(o) && !OldOptions.Contains(o); };
  // A selection made under the old rules could break the new ones, as with several nodes in a tree
  // that now allows one, so it is cleared and not trimmed.
  if (OldOptions.Contains(toMultiSelect) != NewOptions.Contains(toMultiSelect) || added(toLevelSelectConstraint) ||
      added(toSiblingSelectConstraint))
    ClearSelection();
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
}

void TBaseVirtualTree::AutoOptionsChanged(TVTAutoOptions OldOptions, TVTAutoOptions NewOptions) {
  if (!HandleAllocated() || IsLoading()) return;
  if (OldOptions.Contains(toAutoSpanColumns) != NewOptions.Contains(toAutoSpanColumns)) Invalidate();
}

// ---------------------------------------------------------------------------
// Dispatchers

void TBaseVirtualTree::DoChange(PVirtualNode Node) {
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
  FLastStructureChangeReason = crIgnore;
}

void TBaseVirtualTree::DoChecked(PVirtualNode Node) {
  if (OnChecked) OnChecked(this, Node);
}

void TBaseVirtualTree::DoCollapsed(PVirtualNode Node) {
  if (OnCollapsed) OnCollapsed(this, Node);
  if (!FOptions->SelectionOptions().Contains(toAlwaysSelectNode)) return;
  PVirtualNode selected = GetFirstSelected();
  if (selected && !FullyVisible(selected)) {
    PVirtualNode parent = GetVisibleParent(selected, false);
    // The new node is selected before the old one is released, so the selection is not empty in
    // between, which this option is meant to rule out.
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

int32_t TBaseVirtualTree::DoCompare(PVirtualNode Node1, PVirtualNode Node2, TColumnIndex Column) {
  // Without a handler all nodes compare as equal, and the stable sort leaves the order untouched.
  int32_t result = 0;
  if (OnCompareNodes) OnCompareNodes(this, Node1, Node2, Column, result);
  return result;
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

// Takes the node out of the pointers the tree remembers between events. A new member that holds a
// node has to be added to this list, or it would go on pointing at freed memory.
void TBaseVirtualTree::ClearNodeReferences(PVirtualNode Node) {
  for (PVirtualNode* ref : {&FLastChangedNode, &FHotNode, &FDropTargetNode, &FLastStructureChangeNode,
                            &FNextNodeToSelect, &FCheckNode, &FLastSearchNode, &FHeightTrackNode, &FLastHintNode,
                            &FFocusedNode, &FRangeAnchor})
    if (*ref == Node) *ref = nullptr;
  if (FDropTargetNode == nullptr) FLastDropMode = dmNowhere;
}

void TBaseVirtualTree::DoFreeNode(PVirtualNode Node) {
  // Mouse handlers compare this counter before and after they call the application, to learn
  // whether nodes were freed meanwhile.
  ++FFreedNodeCount;
  ClearNodeReferences(Node);
  // A node that was never initialised and whose data nobody asked for has nothing to release, so
  // no event is raised for it. This keeps clearing a large, barely visited tree fast.
  if (Node->States.Contains(vsInitialized) || Node->States.Contains(vsOnFreeNodeCallRequired)) {
    if (OnFreeNode) {
      try {
        OnFreeNode(this, Node);
      } catch (...) {
        // The node has left the tree by now, so its block is freed even if the handler raises, and
        // the exception then goes on to the caller.
        FreeNodeBlock(Node);
        throw;
      }
    }
  }
  FreeNodeBlock(Node);
  if (FUpdateCount == 0) EnsureNodeSelected();
}

bool TBaseVirtualTree::DoInitChildren(PVirtualNode Node, uint32_t& ChildCount) {
  if (!OnInitChildren) return false;
  OnInitChildren(this, Node, ChildCount);
  return true;
}

void TBaseVirtualTree::DoInitNode(PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& InitStates) {
  if (OnInitNode) OnInitNode(this, Parent, Node, InitStates);
}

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

// ---------------------------------------------------------------------------
// Column layout, header mouse handling, colours and scroll-bar options

void TVirtualTreeColumn::SetOptions(TVTColumnOptions Value) {
  if (Value == FOptions) return;
  const bool visibilityChanged = Value.Contains(coVisible) != FOptions.Contains(coVisible);
  FOptions = Value;
  // Hidden columns take no width, so the left edges of the columns after this one may have moved.
  FOwner->UpdatePositions();
  TBaseVirtualTree* tree = FOwner->Header()->Tree();
  if (visibilityChanged && tree && tree->UpdateCount() == 0 && tree->HandleAllocated()) {
    tree->UpdateHorizontalRange();
    tree->Invalidate();
  }
}

void TVirtualTreeColumn::SetVisible(bool Value) {
  TVTColumnOptions o = FOptions;
  o.Set(coVisible, Value);
  SetOptions(o);
}

void TVirtualTreeColumn::SetFixed(bool Value) {
  TVTColumnOptions o = FOptions;
  o.Set(coFixed, Value);
  SetOptions(o);
}

TBiDiMode TVirtualTreeColumn::BiDiMode() const {
  // The column follows the tree's reading direction until SetBiDiMode gives it one of its own and
  // thereby removes coParentBidiMode.
  if (FOptions.Contains(coParentBidiMode) && FOwner->Header()->Tree()) return FOwner->Header()->Tree()->BiDiMode();
  return FBiDiMode;
}

void TVirtualTreeColumn::SetGroupText(const std::string& Value) {
  if (Value == FGroupText) return;
  FGroupText = Value;
  if (FOwner->Header()) FOwner->Header()->InvalidateHeader();
}

void TVirtualTreeColumn::SetBiDiMode(TBiDiMode Value) {
  FBiDiMode = Value;
  FOptions.Exclude(coParentBidiMode);
}

void TVirtualTreeColumn::SetPosition(uint32_t Value) {
  auto& order = FOwner->FPositionToIndex;
  if (order.empty()) return;
  Value = std::min<uint32_t>(Value, static_cast<uint32_t>(order.size() - 1));
  if (Value == FPosition) return;
  // Value is the position the column has afterwards. In the order 0, 1, 2, 3, moving column 0 to
  // position 2 gives 1, 2, 0, 3.
  order.erase(order.begin() + FPosition);
  order.insert(order.begin() + Value, FIndex);
  FOwner->UpdatePositions();
  // The column takes on the fixedness of its neighbour (the left one for a
  // fixed column not at the far left, else the right one).
  TVirtualTreeColumn* neighbour = nullptr;
  if (Fixed() && FPosition > 0)
    neighbour = FOwner->ColumnAtPosition(FPosition - 1);
  else
    neighbour = FOwner->ColumnAtPosition(FPosition + 1);
  if (neighbour) {
    FOptions.Set(coFixed, neighbour->Fixed());
    FOwner->UpdatePositions();
  }
  if (TBaseVirtualTree* tree = FOwner->Header()->Tree(); tree && tree->UpdateCount() == 0) tree->Invalidate();
}

void TVirtualTreeColumns::UpdatePositions() {
  // Complete the order: new columns show at their own index's end.
  FPositionToIndex.erase(std::remove_if(FPositionToIndex.begin(), FPositionToIndex.end(),
                                        [&](TColumnIndex i) { return i < 0 || i >= Count(); }),
                         FPositionToIndex.end());
  for (TColumnIndex i = static_cast<TColumnIndex>(FPositionToIndex.size()); i < Count(); ++i)
    FPositionToIndex.push_back(i);
  int32_t left = 0;
  for (size_t p = 0; p < FPositionToIndex.size(); ++p) {
    TVirtualTreeColumn* c = FItems[static_cast<size_t>(FPositionToIndex[p])].get();
    c->FPosition = static_cast<uint32_t>(p);
    c->FLeft = left;
    // A hidden column keeps its display position and a left edge but takes no room, so the next
    // column starts at the same place.
    if (c->Visible()) left += c->FWidth;
  }
}

TColumnIndex TVirtualTreeColumns::GetFirstVisibleColumn(bool ConsiderAllowFocus) const {
  for (TColumnIndex i : FPositionToIndex) {
    const TVirtualTreeColumn* c = GetItem(i);
    if (c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus))) return i;
  }
  return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetLastVisibleColumn(bool ConsiderAllowFocus) const {
  for (auto it = FPositionToIndex.rbegin(); it != FPositionToIndex.rend(); ++it) {
    const TVirtualTreeColumn* c = GetItem(*it);
    if (c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus))) return *it;
  }
  return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetNextVisibleColumn(TColumnIndex Column, bool ConsiderAllowFocus) const {
  if (!IsValidColumn(Column)) return InvalidColumn;
  // Steps through display positions, not indices, so columns that have been dragged are met in the
  // order they appear on screen.
  for (size_t p = GetItem(Column)->Position() + 1; p < FPositionToIndex.size(); ++p) {
    const TVirtualTreeColumn* c = GetItem(FPositionToIndex[p]);
    if (c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus))) return FPositionToIndex[p];
  }
  return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetPreviousVisibleColumn(TColumnIndex Column, bool ConsiderAllowFocus) const {
  if (!IsValidColumn(Column)) return InvalidColumn;
  for (size_t p = GetItem(Column)->Position(); p-- > 0;) {
    const TVirtualTreeColumn* c = GetItem(FPositionToIndex[p]);
    if (c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus))) return FPositionToIndex[p];
  }
  return InvalidColumn;
}

int32_t TVirtualTreeColumns::GetVisibleFixedWidth() const {
  int32_t w = 0;
  for (const auto& c : FItems)
    if (c->Visible() && c->Fixed()) w += c->Width();
  return w;
}

int32_t TVirtualTreeColumns::TotalWidth() const {
  TColumnIndex last = GetLastVisibleColumn();
  if (last == InvalidColumn) return 0;
  // Left edges already contain the visible widths before them, so the end of the last visible
  // column is the whole width.
  return GetItem(last)->Left() + GetItem(last)->Width();
}

bool TVirtualTreeColumns::HasGroupBand() const {
  for (const auto& c : FItems)
    if (c->Visible() && !c->GroupText().empty()) return true;
  return false;
}

std::vector<TVirtualTreeColumns::TGroupBand> TVirtualTreeColumns::GroupBands() const {
  std::vector<TGroupBand> runs;
  for (TColumnIndex c = GetFirstVisibleColumn(); c != InvalidColumn; c = GetNextVisibleColumn(c)) {
    const TVirtualTreeColumn* column = GetItem(c);
    // Neighbouring columns with the same group text share one band. The comparison is with the run
    // before only, so the same text further along starts a band of its own.
    if (!runs.empty() && runs.back().Text == column->GroupText()) continue;
    // A new run ends the one before at its left edge.
    if (!runs.empty()) runs.back().Right = column->Left();
    runs.push_back(TGroupBand{column->Left(), column->Left(), column->GroupText()});
  }
  if (!runs.empty()) runs.back().Right = TotalWidth();
  // Runs without text were needed to end the bands beside them and are dropped now, leaving gaps
  // between the real bands.
  std::erase_if(runs, [](const TGroupBand& r) { return r.Text.empty(); });
  return runs;
}

int32_t TVirtualTreeColumns::GetScrollWidth() const {
  int64_t sum = 0;
  int64_t n = 0;
  for (const auto& c : FItems)
    if (c->Visible() && !c->Fixed()) {
      sum += c->Width();
      ++n;
    }
  if (n == 0) return FHeader->Tree() ? static_cast<int32_t>(FHeader->Tree()->Indent()) : 18;
  // The average width of the visible columns that scroll: 60 and 100 give 80. It serves as the
  // distance for one step of the wheel or of an arrow key.
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(sum) / static_cast<double>(n)));
}

void TVirtualTreeColumns::GetColumnBounds(TColumnIndex Column, int32_t& Left, int32_t& Right) const {
  TBaseVirtualTree* tree = FHeader->Tree();
  if (!IsValidColumn(Column)) {
    Left = 0;
    Right = tree ? tree->ClientWidth() : 0;
    return;
  }
  const TVirtualTreeColumn* c = GetItem(Column);
  Left = c->Left();
  // Visible fixed columns stay where they are, while the others are moved by the horizontal
  // offset. The result is in client coordinates.
  if (!(c->Fixed() && c->Visible()) && tree) Left -= tree->EffectiveOffsetX();
  Right = Left + c->Width();
}

TColumnIndex TVirtualTreeColumns::ColumnFromPosition(int32_t X, bool Relative, int32_t* Left, int32_t* Right) const {
  if (X < 0) return InvalidColumn;
  TBaseVirtualTree* tree = FHeader->Tree();
  for (TColumnIndex i : FPositionToIndex) {
    const TVirtualTreeColumn* c = GetItem(i);
    if (!c->Visible()) continue;
    // Relative positions are client positions: everything but the fixed columns scrolls.
    int32_t start = c->Left();
    if (Relative && tree && !c->Fixed()) start -= tree->EffectiveOffsetX();
    int32_t end = start + c->Width();
    // The right edge belongs to the next column, so a point on a border hits exactly one of the
    // two. With Relative false, X is compared with the unscrolled layout.
    if (X >= start && X < end) {
      if (Left) *Left = start;
      if (Right) *Right = end;
      return i;
    }
  }
  return InvalidColumn;
}

void TVirtualTreeColumns::AdjustAutoSize(TColumnIndex ExceptColumn, bool Force) {
  (void)ExceptColumn;
  if (Count() == 0) return;
  TColumnIndex index = FHeader->AutoSizeIndex();
  if (index < 0 || index >= Count()) index = Count() - 1;
  TVirtualTreeColumn* column = GetItem(index);
  TBaseVirtualTree* tree = FHeader->Tree();
  int32_t available = tree ? tree->ClientWidth() : 0;
  for (const auto& c : FItems)
    if (c.get() != column && c->Visible()) available -= c->Width();
  // The column takes the client width minus the other visible columns, within its limits. With 500
  // pixels and the others using 380 it gets 120, or its minimum if that is larger.
  int32_t w = std::max(column->MinWidth(), std::min(available, column->MaxWidth()));
  if (!Force && w == column->Width()) return;
  column->FPreviousWidth = column->FWidth;
  // Written directly, because SetWidth on the auto-size column would lead straight back to this
  // function.
  column->FWidth = w;
  UpdatePositions();
  if (tree && tree->OnColumnResize) tree->OnColumnResize(FHeader, index);
}

void TVirtualTreeColumns::RestorePreviousWidths() {
  // Walks the display positions from last to first and gives each resizable,
  // visible column its own previous width.
  for (size_t p = FPositionToIndex.size(); p-- > 0;) {
    TVirtualTreeColumn* c = GetItem(FPositionToIndex[p]);
    // SetWidth stores the present width as the previous one, so restoring a second time brings the
    // first widths back, except where the auto-size column is fitted to the room.
    if (c->Visible() && c->Options().Contains(coResizable)) c->SetWidth(c->PreviousWidth());
  }
}

TRect TVTHeader::HeaderRect() const {
  if (!FOptions.Contains(hoVisible) || !FOwner) return TRect{};
  TRect client = FOwner->ClientRect();
  return TRect{client.Left, client.Top, client.Right, client.Top + FHeight};
}

bool TVTHeader::InHeaderSplitterArea(TPoint P) const {
  if (!FOptions.Contains(hoVisible)) return false;
  TRect r = HeaderRect();
  // The grip is a strip of two pixels on either side of the header's lower edge and reaches into
  // the first row.
  return P.Y >= r.Bottom - 2 && P.Y <= r.Bottom + 2;
}

void TVTHeader::InvalidateHeader() {
  if (!FOwner || !FOwner->HandleAllocated() || !FOptions.Contains(hoVisible)) return;
  TRect r = HeaderRect();
  FOwner->Platform()->InvalidateRect(&r, false);
}

TColumnIndex TVTHeader::DetermineSplitterIndex(TPoint P) const {
  if (!FOwner) return NoColumn;
  const bool rtl = FOwner->BiDiMode() == bdRightToLeft;
  const int32_t fixedWidth = FColumns.GetVisibleFixedWidth();
  for (uint32_t p = 0; p < static_cast<uint32_t>(FColumns.Count()); ++p) {
    TVirtualTreeColumn* c = FColumns.ColumnAtPosition(p);
    if (!c || !c->Visible()) continue;
    int32_t left = 0, right = 0;
    FColumns.GetColumnBounds(c->Index(), left, right);
    // Right-to-left, the columns are laid out from the right end of the client area.
    int32_t border = right;
    if (rtl) border = FOwner->ClientWidth() - right;
    // A border of a scrolled column that has slid behind the fixed columns cannot be grabbed.
    if (!c->Fixed() && border <= fixedWidth) continue;
    const int32_t inside = rtl ? P.X - border : border - P.X;  // > 0 inside the column
    // The grip reaches 2 pixels into the column and 4 beyond it: for a border at 100 the points 98
    // to 104 hit. A column that cannot be resized does not end the search, so a neighbour's border
    // may still match.
    if ((inside >= 0 && inside < 3) || (inside < 0 && -inside < 5)) {
      if (c->Options().Contains(coResizable)) return c->Index();
    }
  }
  return NoColumn;
}

bool TVTHeader::HandleMouseDown(TMouseButton Button, TShiftState, TPoint P) {
  // Other buttons start nothing in the header. The answer only tells the tree whether the press
  // was meant for the header.
  if (Button != mbLeft || !FOwner) return InHeader(P);
  if (FOptions.Contains(hoHeightResize) && InHeaderSplitterArea(P)) {
    FState = hsHeightTrackPending;
    // With a header of 24 grabbed at Y = 25 this stores 1. The moves subtract it again, so the
    // edge does not jump to the mouse at the start.
    FHeightTrackStart = P.Y - FHeight;  // where in the splitter zone it was grabbed
    if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(true);
    return true;
  }
  if (!InHeader(P)) return false;
  if (FOptions.Contains(hoColumnResize)) {
    TColumnIndex c = DetermineSplitterIndex(P);
    if (c != NoColumn) {
      FColumns.TrackIndex = c;
      int32_t left = 0, right = 0;
      FColumns.GetColumnBounds(c, left, right);
      // The anchor is the edge of the column that does not move, so the new width is simply the
      // distance from it to the mouse.
      FTrackAnchor = FOwner->BiDiMode() == bdRightToLeft ? FOwner->ClientWidth() - left : left;
      FColumns.HoverIndex = NoColumn;
      FState = hsColumnWidthTrackPending;
      if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(true);
      return true;
    }
  }
  TColumnIndex pressed = InGroupBand(P) ? InvalidColumn : FColumns.ColumnFromPosition(P.X, true);
  if (pressed >= 0) {
    TVirtualTreeColumn* c = FColumns.GetItem(pressed);
    // Remembered so that the release counts as a click only on the same column. A dragging column
    // keeps it until the mouse leaves the threshold.
    if (c->Options().Contains(coEnabled) && c->Options().Contains(coAllowClick)) FColumns.DownIndex = pressed;
    if (FOptions.Contains(hoDrag) && c->Options().Contains(coDraggable)) {
      FDragStart = P;
      FDragIndex = pressed;
      FState = hsDragPending;
      if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(true);
    }
  }
  return true;
}

bool TVTHeader::HandleMouseMove(TShiftState, TPoint P) {
  if (!FOwner) return false;
  // Tracking begins with the first move. A press without one goes back to idle on release and
  // changes nothing.
  if (FState == hsColumnWidthTrackPending) FState = hsColumnWidthTracking;
  if (FState == hsHeightTrackPending) FState = hsHeightTracking;
  switch (FState) {
    case hsColumnWidthTracking: {
      TVirtualTreeColumn* c = FColumns.GetItem(FColumns.TrackIndex);
      if (!c) return true;
      const int32_t width = FOwner->BiDiMode() == bdRightToLeft ? FTrackAnchor - P.X : P.X - FTrackAnchor;
      c->SetWidth(width);
      FOwner->UpdateHorizontalRange();
      InvalidateHeader();
      FOwner->Invalidate();
      return true;
    }
    case hsHeightTracking:
      SetHeight(std::max(10, P.Y - FHeightTrackStart));
      FOwner->Invalidate();
      return true;
    case hsDragPending:
    case hsDragging: {
      if (FState == hsDragPending) {
        TSize threshold = FOwner->Platform() ? FOwner->Platform()->DragThreshold() : TSize{4, 4};
        if (std::abs(P.X - FDragStart.X) <= threshold.cx && std::abs(P.Y - FDragStart.Y) <= threshold.cy) return true;
        // Once it is a drag, the press no longer counts as a click, so the release will not sort
        // by the column.
        FColumns.DownIndex = NoColumn;
        FColumns.HoverIndex = NoColumn;
        FDropTarget = NoColumn;
        FState = hsDragging;
        if (FOwner->Platform()) FOwner->Platform()->SetCursor(crDrag);
      }
      int32_t left = 0, right = 0;
      TColumnIndex target = FColumns.ColumnFromPosition(P.X, true, &left, &right);
      bool before = P.X < (left + right) / 2;
      // The header is repainted only when the drop mark changes to another column or to the other
      // side of the same one.
      if (target != FDropTarget || before != FDropBefore) {
        FDropTarget = target;
        FDropBefore = before;
        InvalidateHeader();
      }
      return true;
    }
    default:
      break;
  }
  if (InHeader(P)) {
    TColumnIndex hover = InGroupBand(P) ? NoColumn : FColumns.ColumnFromPosition(P.X, true);
    if (hover != FColumns.HoverIndex) {
      FColumns.HoverIndex = hover;
      InvalidateHeader();
    }
    if (FOwner->Platform() && FOptions.Contains(hoColumnResize) && DetermineSplitterIndex(P) != NoColumn)
      FOwner->Platform()->SetCursor(crHSplit);
    return true;
  }
  if (FColumns.HoverIndex != NoColumn) {
    FColumns.HoverIndex = NoColumn;
    InvalidateHeader();
  }
  return false;
}

bool TVTHeader::HandleMouseUp(TMouseButton Button, TShiftState Shift, TPoint P) {
  if (!FOwner) return false;
  // Copied first, because the branches below set the member to idle before they call out to
  // handlers.
  const THeaderState state = FState;
  if (Button == mbLeft && state != hsIdle) {
    if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(false);
    if (state == hsDragging) {
      if (FOwner->Platform()) FOwner->Platform()->SetCursor(crDefault);
      TVirtualTreeColumn* dragged = FColumns.GetItem(FDragIndex);
      TVirtualTreeColumn* target = FColumns.GetItem(FDropTarget);
      if (dragged && target && target != dragged && InHeader(P)) {
        const uint32_t old = dragged->Position();
        const uint32_t t = target->Position();
        uint32_t to;
        // SetPosition wants the final position, and taking the column out shifts those to its
        // right down by one. Dragging from 1 onto 3, the left half gives 2 and the right half 3;
        // dragging from 3 onto 1 gives 1 and 2.
        if (FDropBefore)
          to = t > old ? (t > 0 ? t - 1 : 0) : t;
        else
          to = t > old ? t : t + 1;
        dragged->SetPosition(to);
        if (FOwner->OnHeaderDragged) FOwner->OnHeaderDragged(this, FDragIndex, old);
      } else if (dragged && !InHeader(P)) {
        // Dropped outside the header, the column is not hidden here; that is left to the
        // application.
        if (FOwner->OnHeaderDraggedOut) FOwner->OnHeaderDraggedOut(this, FDragIndex, P);
      }
      FDropTarget = NoColumn;
      InvalidateHeader();
    } else if (state == hsDragPending) {
      // Idle before the click is handled, so a handler that looks at the header finds the press
      // finished.
      FState = hsIdle;
      if (FColumns.DownIndex != NoColumn) HandleHeaderClick(P, Button, false, false, Shift);
    }
    FState = hsIdle;
    FColumns.DownIndex = NoColumn;
    FColumns.TrackIndex = NoColumn;
    FDragIndex = NoColumn;
    return true;
  }
  if (!InHeader(P)) return false;
  if (FColumns.DownIndex != NoColumn) HandleHeaderClick(P, Button, false, false, Shift);
  FColumns.DownIndex = NoColumn;
  return true;
}

bool TVTHeader::HandleMouseDblClick(TMouseButton Button, TShiftState Shift, TPoint P) {
  if (!FOwner || !InHeader(P)) return false;
  if (Button == mbLeft && FOptions.Contains(hoDblClickResize)) {
    TColumnIndex c = DetermineSplitterIndex(P);
    if (c != NoColumn) {
      uint32_t pos = FColumns.GetItem(c)->Position();
      // AutoFitColumns counts in display positions, which is why the column's index is converted
      // first.
      AutoFitColumns(smaUseColumnOption, static_cast<TColumnIndex>(pos), static_cast<TColumnIndex>(pos));
      return true;
    }
  }
  if (Button != mbLeft) HandleHeaderClick(P, Button, true, true, Shift);
  return true;
}

void TVTHeader::CancelTracking() {
  if (FState == hsIdle) return;
  if (FOwner && FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(false);
  if (FState == hsDragging && FOwner && FOwner->Platform()) FOwner->Platform()->SetCursor(crDefault);
  FState = hsIdle;
  FDropTarget = NoColumn;
  FDragIndex = NoColumn;
  FColumns.TrackIndex = NoColumn;
  FColumns.DownIndex = NoColumn;
  InvalidateHeader();
}

void TVTHeader::HandleHeaderClick(TPoint P, TMouseButton Button, bool Force, bool IsDoubleClick, TShiftState Shift) {
  if (!FOwner) return;
  TVTHeaderHitInfo info;
  info.X = P.X;
  info.Y = P.Y;
  info.Button = Button;
  info.Shift = Shift;
  if (IsDoubleClick) info.Shift.Include(ssDouble);
  TColumnIndex column = InGroupBand(P) ? InvalidColumn : FColumns.ColumnFromPosition(P.X, true);
  TVirtualTreeColumn* c = FColumns.IsValidColumn(column) ? FColumns.GetItem(column) : nullptr;
  // A click needs press and release on the same column. Force leaves that out for double clicks,
  // where no press has been remembered.
  if (c && c->Options().Contains(coAllowClick) && (Force || column == FColumns.DownIndex)) {
    FColumns.ClickIndex = column;
    info.Column = column;
    info.HitPosition = THeaderHitPositions{hhiOnColumn};
  } else {
    FColumns.ClickIndex = NoColumn;
    info.Column = NoColumn;
    info.HitPosition = THeaderHitPositions{hhiNoWhere};
  }
  if (FOptions.Contains(hoHeaderClickAutoSort) && Button == mbLeft && !IsDoubleClick && info.Column >= 0 &&
      !info.HitPosition.Contains(hhiOnCheckbox)) {
    // Clicking the sorted column again reverses it, while another column starts with its own
    // default direction.
    if (info.Column == FSortColumn) {
      SetSortDirection(FSortDirection == sdDescending ? sdAscending : sdDescending);
    } else {
      // Both change before the single re-sort.
      FSortDirection = c->DefaultSortDirection();
      SetSortColumn(info.Column);
    }
  }
  if (IsDoubleClick) {
    if (FOwner->OnHeaderDblClick) FOwner->OnHeaderDblClick(this, info);
  } else if (FOwner->OnHeaderClick) {
    FOwner->OnHeaderClick(this, info);
  }
  InvalidateHeader();
}

void TVTHeader::AutoFitColumns(TSmartAutoFitType SmartAutoFitType, TColumnIndex First, TColumnIndex Last) {
  if (!FOwner) return;
  First = std::max<TColumnIndex>(First, 0);
  // First and Last are display positions, and a negative Last means up to the end. Hidden columns
  // and those that cannot be resized keep their width.
  if (Last < 0) Last = FColumns.Count() - 1;
  Last = std::min(Last, FColumns.Count() - 1);
  if (Last < First) return;
  FOwner->StartOperation(okAutoFitColumns);
  TFinally end([this] { FOwner->EndOperation(okAutoFitColumns); });
  for (TColumnIndex p = First; p <= Last; ++p) {
    TVirtualTreeColumn* c = FColumns.ColumnAtPosition(static_cast<uint32_t>(p));
    if (!c || !c->Visible() || !c->Options().Contains(coResizable) || FOwner->OperationCanceled()) continue;
    // A smart fit measures only the rows on screen, which makes it fast in a large tree but leaves
    // out longer texts further down.
    const bool smart = SmartAutoFitType == smaAllColumns ||
                       (SmartAutoFitType == smaUseColumnOption && c->Options().Contains(coSmartResize));
    c->SetWidth(FOwner->GetMaxColumnWidth(c->Index(), smart));
  }
  // SetWidth returns early for an unchanged width, so the layout is completed here in any case
  // before the range is taken from it.
  FColumns.UpdatePositions();
  FOwner->UpdateHorizontalRange();
}

TVTColors::TVTColors(TBaseVirtualTree* Owner)
    : FOwner(Owner),
      FColors{clGrayText, clHighlight, clHighlight, clHighlight, clGrayText, clGrayText, clBtnFace,
              clBtnFace,  clWindowText, clHighlight, clBtnFace, clHighlight, clHighlight, clHighlight,
              clGrayText, clHighlightText, clBtnFace, clNone, clNone} {}

void TVTColors::Set(TIndex Index, TColor Value) {
  if (FColors[Index] == Value) return;
  FColors[Index] = Value;
  if (!FOwner || FOwner->IsLoading() || !FOwner->HandleAllocated()) return;
  FOwner->Invalidate();  // the border colour repaints the frame with it
}

void TVTColors::Assign(const TVTColors& Source) {
  std::copy(std::begin(Source.FColors), std::end(Source.FColors), std::begin(FColors));
  if (FOwner && FOwner->UpdateCount() == 0) FOwner->Invalidate();
}

void TScrollBarOptions::SetAlwaysVisible(bool Value) {
  if (Value == FAlwaysVisible) return;
  FAlwaysVisible = Value;
  if (FOwner && !FOwner->IsLoading() && FOwner->HandleAllocated()) FOwner->UpdateScrollBars(true);
}

void TScrollBarOptions::SetScrollBars(TScrollStyle Value) {
  if (Value == FScrollBars) return;
  FScrollBars = Value;
  if (FOwner && !FOwner->IsLoading() && FOwner->HandleAllocated()) FOwner->UpdateScrollBars(true);
}

void TScrollBarOptions::Assign(const TScrollBarOptions& Source) {
  SetAlwaysVisible(Source.FAlwaysVisible);
  FHorizontalIncrement = Source.FHorizontalIncrement;
  SetScrollBars(Source.FScrollBars);
  FScrollBarStyle = Source.FScrollBarStyle;
  FVerticalIncrement = Source.FVerticalIncrement;
}

// ---------------------------------------------------------------------------
// Scroll ranges and offsets

TRect TBaseVirtualTree::ClientRect() const { return FPlatform ? FPlatform->ClientRect() : TRect{}; }

int32_t TBaseVirtualTree::HeaderHeightShown() const {
  return FHeader->Options().Contains(hoVisible) ? FHeader->Height() : 0;
}

int32_t TBaseVirtualTree::ClientHeight() const { return std::max(0, ClientRect().Height() - HeaderHeightShown()); }

void TBaseVirtualTree::SetBiDiMode(TBiDiMode Value) {
  if (Value == FBiDiMode) return;
  FBiDiMode = Value;
  // The scroll bar's view of the horizontal offset is mirrored right-to-left.
  if (FBiDiMode == bdRightToLeft)
    FEffectiveOffsetX = std::max(0, FRangeX + FOffsetX - ClientWidth());
  else
    FEffectiveOffsetX = std::max(0, -FOffsetX);
  Invalidate();
}

void TBaseVirtualTree::UpdateVerticalRange() {
  if (FRoot->TotalHeight < FDefaultNodeHeight) FRoot->TotalHeight = FDefaultNodeHeight;
  // The root's own height is part of its total but is not drawn. Three rows of 18 pixels give a
  // total of 72 including the root and so a range of 54, plus the free space at the bottom.
  const int64_t range = static_cast<int64_t>(FRoot->TotalHeight) + FBottomSpace - FRoot->NodeHeight;
  FRangeY = static_cast<int32_t>(std::clamp<int64_t>(range, 0, INT32_MAX));
}

void TBaseVirtualTree::UpdateHorizontalRange() {
  if (!HandleAllocated()) return;
  if (FHeader->Columns().Count() > 0) {
    FRangeX = FHeader->Columns().TotalWidth();
    return;
  }
  // Without columns: the widest row among the rows on screen.
  int32_t widest = 0;
  int32_t top = 0;
  PVirtualNode n = GetNodeAt(0, HeaderHeightShown(), true, top);
  const int32_t bottom = ClientRect().Bottom;
  while (n && top < bottom) {
    // The same parts as in GetDisplayRect: indent and margin, then a check box and images with 2
    // pixels of space each, then the text. Only rows on screen are measured, so the range can
    // change with vertical scrolling.
    int32_t w = NodeIndent(n) + static_cast<int32_t>(FMargin);
    if (ShowsCheckBox(n)) w += FImageSizes[iiCheck].cx + 2;
    if (HasImage(n, ikState, NoColumn)) w += FImageSizes[iiState].cx + 2;
    if (HasImage(n, ikNormal, NoColumn)) w += FImageSizes[iiNormal].cx + 2;
    w += DoGetNodeWidth(n, NoColumn);
    widest = std::max(widest, w);
    top += static_cast<int32_t>(n->NodeHeight);
    n = GetNextVisibleNoInit(n, true);
  }
  FRangeX = widest;
}

void TBaseVirtualTree::UpdateRanges() {
  UpdateVerticalRange();
  UpdateHorizontalRange();
}

void TBaseVirtualTree::UpdateScrollBars(bool DoRepaint) {
  if (!HandleAllocated()) return;
  UpdateVerticalScrollBar(DoRepaint);
  UpdateHorizontalScrollBar(DoRepaint);
}

void TBaseVirtualTree::UpdateVerticalScrollBar(bool DoRepaint) {
  if (!HandleAllocated()) return;
  UpdateVerticalRange();
  // The range has been brought up to date; the bar itself waits until the update block is over.
  if (FStates.Contains(tsUpdating) || FUpdateCount > 0) return;
  if (!FScrollBarOptions->AllowsVertical()) {
    FPlatform->ShowScrollBar(sbVertical, false);
    return;
  }
  const int32_t height = ClientHeight();
  int32_t pos = 0;
  if (height < FRangeY || FScrollBarOptions->AlwaysVisible()) {
    FPlatform->ShowScrollBar(sbVertical, true);
    TVTScrollInfo info{0, FRangeY, std::max(0, height), -FOffsetY};
    // The platform may correct the position, for instance after the range has shrunk. Its answer
    // is what the offset is set from, so the bar and the content cannot drift apart.
    pos = FPlatform->SetScrollInfo(sbVertical, info, DoRepaint, FScrollBarOptions->AlwaysVisible());
  } else {
    FPlatform->SetScrollInfo(sbVertical, TVTScrollInfo{}, false, false);
    FPlatform->ShowScrollBar(sbVertical, false);
  }
  DoSetOffsetXY(TPoint{FOffsetX, -pos}, DefaultScrollUpdateFlags);
}

void TBaseVirtualTree::UpdateHorizontalScrollBar(bool DoRepaint) {
  if (!HandleAllocated()) return;
  UpdateHorizontalRange();
  if (FStates.Contains(tsUpdating) || FUpdateCount > 0) return;
  const int32_t width = ClientWidth();
  const bool rtl = FBiDiMode == bdRightToLeft;
  // Right to left, the bar counts from the other end. With a range of 500 and a width of 200, an
  // offset of 0 shows as 300 and one of -300 as 0.
  FEffectiveOffsetX = rtl ? FRangeX + FOffsetX - width : -FOffsetX;
  if (!FScrollBarOptions->AllowsHorizontal()) {
    FPlatform->ShowScrollBar(sbHorizontal, false);
    return;
  }
  int32_t pos = 0;
  if (width < FRangeX || FScrollBarOptions->AlwaysVisible()) {
    FPlatform->ShowScrollBar(sbHorizontal, true);
    TVTScrollInfo info{0, FRangeX, std::max(0, width), FEffectiveOffsetX};
    pos = FPlatform->SetScrollInfo(sbHorizontal, info, DoRepaint, FScrollBarOptions->AlwaysVisible());
  } else {
    FPlatform->SetScrollInfo(sbHorizontal, TVTScrollInfo{}, false, false);
    FPlatform->ShowScrollBar(sbHorizontal, false);
    pos = rtl ? std::max(0, FRangeX - width) : 0;
  }
  // The reverse of the conversion above: a bar position of 300 gives 200 + 300 - 500 = 0.
  const int32_t x = rtl ? width + pos - FRangeX : -pos;
  DoSetOffsetXY(TPoint{x, FOffsetY}, DefaultScrollUpdateFlags);
}

void TBaseVirtualTree::SetOffsetX(int32_t Value) { DoSetOffsetXY(TPoint{Value, FOffsetY}, DefaultScrollUpdateFlags); }

void TBaseVirtualTree::SetOffsetY(int32_t Value) { DoSetOffsetXY(TPoint{FOffsetX, Value}, DefaultScrollUpdateFlags); }

bool TBaseVirtualTree::DoSetOffsetXY(TPoint Value, TScrollUpdateOptions Options, const TRect* ClipRect) {
  // Offsets stay within [client size - range, 0].
  const int32_t x = std::min(0, std::max(Value.X, ClientWidth() - FRangeX));
  // With 1000 pixels of rows and 300 of room the offset lies between -700 and 0, so a request for
  // -900 stops at -700. Content smaller than the room stays at 0, which lets callers ask for far
  // too large values to reach the end.
  const int32_t y = std::min(0, std::max(Value.Y, ClientHeight() - FRangeY));
  int32_t dx = x - FOffsetX;
  if (FBiDiMode == bdRightToLeft) dx = -dx;
  const int32_t dy = y - FOffsetY;
  // This also ends the exchange with the scroll bar functions, which set the offset again after an
  // update: the second time nothing changes.
  if (dx == 0 && dy == 0) return false;
  FOffsetX = x;
  FOffsetY = y;
  FEffectiveOffsetX = FBiDiMode == bdRightToLeft ? std::max(0, FRangeX + FOffsetX - ClientWidth()) : -FOffsetX;
  CancelHint();
  if (FUpdateCount == 0 && HandleAllocated()) {
    const int32_t headerHeight = HeaderHeightShown();
    TRect client = ClientRect();
    client.Top += headerHeight;
    if (Options.Contains(suoScrollClientArea) && !FStates.Contains(tsToggling)) {
      const int32_t fixed = FHeader->Columns().GetVisibleFixedWidth();
      // Fixed columns must not move sideways. The horizontal part moves only the area right of
      // them, and the vertical part then moves the whole width.
      if (dx != 0 && fixed > 0) {
        TRect r = client;
        r.Left += fixed;
        FPlatform->ScrollWindow(dx, 0, r, r);
        if (dy != 0) FPlatform->ScrollWindow(0, dy, client, client);
      } else {
        TRect r = ClipRect ? *ClipRect : client;
        if (ClipRect) r.Offset(0, headerHeight);
        FPlatform->ScrollWindow(dx, dy, r, r);
      }
    }
    if (Options.Contains(suoUpdateNCArea)) {
      if (dx != 0) {
        if (Options.Contains(suoRepaintHeader)) FHeader->InvalidateHeader();
        if (!FStates.Contains(tsSizing) && FScrollBarOptions->AllowsHorizontal())
          UpdateHorizontalScrollBar(Options.Contains(suoRepaintScrollBars));
      }
      // While the thumb is being dragged, the bar's position belongs to the user and is not
      // written back.
      if (dy != 0 && !FStates.Contains(tsSizing) && !FStates.Contains(tsThumbTracking)) {
        UpdateVerticalScrollBar(Options.Contains(suoRepaintScrollBars));
        // Without columns the horizontal range depends on the rows now on screen, so a vertical
        // move may change the other bar as well.
        if (FHeader->Columns().Count() == 0 && !FStates.Contains(tsDrawSelecting))
          UpdateHorizontalScrollBar(Options.Contains(suoRepaintScrollBars));
      }
    }
  }
  if (OnScroll) OnScroll(this, dx, dy);
  return true;
}

bool TBaseVirtualTree::ScrollIntoView(PVirtualNode Node, bool Center, bool Horizontally) {
  if (!HandleAllocated() || !Node || Node == FRoot) return false;
  // Every collapsed ancestor opens.
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (!p->States.Contains(vsExpanded)) ToggleNode(p);
  TColumnIndex column = NoColumn;
  if (FHeader->Columns().IsValidColumn(FFocusedColumn)) column = FFocusedColumn;
  TRect r = GetDisplayRect(Node, column, !FOptions->MiscOptions().Contains(toGridExtensions));
  if (r.IsEmpty() && r.Bottom == 0) return false;
  const int32_t headerHeight = HeaderHeightShown();
  // The rectangle comes with the header included. Taking it off makes 0 the top of the row area,
  // which the comparisons below assume.
  r.Offset(0, -headerHeight);
  const int32_t height = ClientHeight();
  bool result = false;
  if (r.Top < 0) {
    // A row above the area is brought to the top edge, or to the middle if centring is asked for.
    if (Center)
      SetOffsetY(FOffsetY - r.Top + height / 2);
    else
      SetOffsetY(FOffsetY - r.Top);
    result = true;
  } else if (Center || r.Bottom > height) {
    int32_t target = Center ? height / 2 : height;
    // The row's lower edge is moved to the target: with 300 pixels of room and a row ending at
    // 320, the offset goes down by 20.
    int32_t offset = FOffsetY + (target - r.Bottom);
    // A horizontal bar about to appear would cover the row.
    if (FHeader->Columns().Count() == 0 && !FPlatform->ScrollBarVisible(sbHorizontal) && FRangeX > ClientWidth())
      offset -= FPlatform->ScrollBarSize(sbHorizontal);
    result = DoSetOffsetXY(TPoint{FOffsetX, offset}, DefaultScrollUpdateFlags) || Center;
    result = true;
  }
  if (Horizontally) result = ScrollIntoView(FFocusedColumn, Center) || result;
  return result;
}

bool TBaseVirtualTree::ScrollIntoView(TColumnIndex Column, bool Center) {
  TVirtualTreeColumns& columns = FHeader->Columns();
  if (columns.Count() == 0 || !columns.IsValidColumn(Column) || !HandleAllocated()) return false;
  TVirtualTreeColumn* c = columns.GetItem(Column);
  const int32_t fixed = columns.GetVisibleFixedWidth();
  const int32_t width = ClientWidth();
  int32_t left = 0, right = 0;
  columns.GetColumnBounds(Column, left, right);
  int32_t effective = FEffectiveOffsetX;
  if (Center) {
    // The middle of the part that scrolls, as the fixed columns cover the left side. Centring
    // aligns the middle of the column with it.
    const int32_t middle = fixed + (width - fixed) / 2;
    const int32_t shift = (left + right) / 2 - middle;
    if (shift == 0) return false;
    effective += shift;
  } else {
    if (c->Fixed()) return true;
    // A column past the right edge is pulled in just far enough to show its end. Otherwise one
    // covered by the fixed columns is pushed out to their edge.
    if (right > width)
      effective += right - width;
    else if (left < fixed)
      effective -= fixed - left;
    else
      return false;
  }
  effective = std::max(0, effective);
  // The calculation uses the bar's view of the offset, which is converted back for right-to-left
  // trees. SetOffsetX then applies the limits.
  const int32_t x = FBiDiMode == bdRightToLeft ? width + effective - FRangeX : -effective;
  SetOffsetX(x);
  return true;
}

void TBaseVirtualTree::ScrollNodeToTop(PVirtualNode Node) {
  if (!Node || Node == FRoot || !HandleAllocated()) return;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (!p->States.Contains(vsExpanded)) ToggleNode(p);
  TRect r = GetDisplayRect(Node, FHeader->MainColumn(), true);
  SetOffsetY(FOffsetY - (r.Top - HeaderHeightShown()));
}

void TBaseVirtualTree::ScrollNodeToBottom(PVirtualNode Node) {
  if (!Node || Node == FRoot || !HandleAllocated()) return;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (!p->States.Contains(vsExpanded)) ToggleNode(p);
  TRect r = GetDisplayRect(Node, FHeader->MainColumn(), true);
  const int32_t bottom = r.Bottom - HeaderHeightShown();
  DoSetOffsetXY(TPoint{FOffsetX, FOffsetY + (ClientHeight() - bottom)}, {suoRepaintScrollBars, suoUpdateNCArea});
}

bool TBaseVirtualTree::CanAutoScroll() const {
  // Scrolling by itself is meant for moves with a held button, a drag or a selection rectangle,
  // and not for resizing in the header.
  return FOptions->AutoOptions().Contains(toAutoScroll) && !FHeader->Tracking() &&
         (FStates.Contains(tsDrawSelecting) || FStates.Contains(tsDragging) || FStates.Contains(tsDragPending));
}

// ---------------------------------------------------------------------------
// Node geometry

int32_t TBaseVirtualTree::NodeIndent(PVirtualNode Node) const {
  const TVTPaintOptions paint = FOptions->PaintOptions();
  if (paint.Contains(toFixedIndent)) return static_cast<int32_t>(FIndent);
  // Each level takes one indent, plus one for the root lines: a node on level 2 with an indent of
  // 18 and toShowRoot starts at 54.
  const int32_t levels = static_cast<int32_t>(GetNodeLevel(Node)) + (paint.Contains(toShowRoot) ? 1 : 0);
  return levels * static_cast<int32_t>(FIndent);
}

bool TBaseVirtualTree::ShowsCheckBox(PVirtualNode Node) const {
  return FOptions->MiscOptions().Contains(toCheckSupport) && Node && Node->CheckType != ctNone &&
         FImageSizes[iiCheck].cx > 0;
}

bool TBaseVirtualTree::HasImage(PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column) {
  const TVTImageInfoIndex which = Kind == ikState ? iiState : iiNormal;
  // An image needs a known size and a handler that names an index of 0 or above. The handler is
  // asked on each call, so the answer can vary from node to node.
  if (FImageSizes[which].cx <= 0 || !OnGetImageIndex || !Node || Node == FRoot) return false;
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  bool ghosted = false;
  int32_t index = -1;
  OnGetImageIndex(this, Node, Kind, Column, ghosted, index);
  return index >= 0;
}

// The base class knows no content. The string tree overrides this with the width of its text.
int32_t TBaseVirtualTree::DoGetNodeWidth(PVirtualNode, TColumnIndex) { return 0; }

int32_t TBaseVirtualTree::RowAnchor(PVirtualNode Node, int32_t ElementHeight) const {
  const int32_t height = Node->NodeHeight;
  switch (FNodeAlignment) {
    case naFromBottom:
      return height - Node->Align;
    case naFromTop:
      return Node->Align;
    default:
      // By default Align is a percentage of the space left beside the element, and the result is
      // the element's middle: a height of 40, an element of 16 and Align 50 give 12 + 8 = 20.
      if (ElementHeight > 0) return ((height - ElementHeight) * Node->Align / 100) + ElementHeight / 2;
      return height * Node->Align / 100;
  }
}

// Gives the client rectangle of a node's row, of one cell or, with TextOnly, of the text in it. An
// empty rectangle means that the node has no row on screen. Unclipped lets the text reach past its
// cell, as an editor or a hint needs.
TRect TBaseVirtualTree::GetDisplayRect(PVirtualNode Node, TColumnIndex Column, bool TextOnly, bool Unclipped) {
  if (!Node || Node == FRoot) return TRect{};
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  if (!IsEffectivelyVisible(Node) || IsEffectivelyFiltered(Node)) return TRect{};
  if (!FOptions->PaintOptions().Contains(toFixedIndent) && !FullyVisible(Node)) return TRect{};
  uint32_t top = 0;
  if (!GetNodeTop(Node, top)) return TRect{};
  TVirtualTreeColumns& columns = FHeader->Columns();
  const bool main = IsMainColumn(Column);
  TRect r{0, static_cast<int32_t>(top), std::max(ClientWidth(), FRangeX),
          static_cast<int32_t>(top) + static_cast<int32_t>(Node->NodeHeight)};
  TBiDiMode bidi = FBiDiMode;
  TAlignment alignment = FAlignment;
  if (columns.IsValidColumn(Column)) {
    int32_t left = 0, right = 0;
    columns.GetColumnBounds(Column, left, right);
    r.Left = left;
    // One pixel is left to the grid line at the column's right edge.
    r.Right = right - 1;
    bidi = columns.GetItem(Column)->BiDiMode();
    alignment = columns.GetItem(Column)->Alignment();
  } else {
    r.Offset(-FEffectiveOffsetX, 0);
  }
  r.Offset(0, FOffsetY);
  if (TextOnly) {
    // The parts before the text are added up in the order they are drawn. Indent and check box
    // exist only in the main column, images in any column.
    int32_t offset = static_cast<int32_t>(FMargin);
    if (main) {
      offset += NodeIndent(Node);
      if (ShowsCheckBox(Node)) offset += FImageSizes[iiCheck].cx + 2;
    }
    if (HasImage(Node, ikState, Column)) offset += FImageSizes[iiState].cx + 2;
    if (HasImage(Node, ikNormal, Column)) offset += FImageSizes[iiNormal].cx + 2;
    if (bidi == bdRightToLeft) {
      r.Right -= offset;
      // Right to left, the parts take their room on the right, and the alignment is mirrored along
      // with them.
      if (alignment == taLeftJustify)
        alignment = taRightJustify;
      else if (alignment == taRightJustify)
        alignment = taLeftJustify;
    } else {
      r.Left += offset;
    }
    const int32_t textWidth = DoGetNodeWidth(Node, Column);
    if (Unclipped) {
      if (r.Width() < textWidth) alignment = bidi == bdRightToLeft ? taRightJustify : taLeftJustify;
      const int32_t textHeight = FPlatform ? std::min<int32_t>(FPlatform->FontHeight(), Node->NodeHeight) : 0;
      if (r.Height() < textHeight) {
        const int32_t grow = (textHeight - r.Height() + 1) / 2;
        r.Top -= grow;
        r.Bottom += grow;
      }
    }
    // Clipped text wider than its cell keeps the whole cell. Otherwise the rectangle shrinks to
    // the text, placed by the alignment.
    if (Unclipped || textWidth < r.Width()) {
      switch (alignment) {
        case taLeftJustify:
          r.Right = r.Left + textWidth - (Unclipped ? 1 : 0);
          break;
        case taRightJustify:
          r.Left = r.Right - textWidth;
          break;
        case taCenter:
          r.Left = (r.Left + r.Right - textWidth) / 2;
          r.Right = r.Left + textWidth;
          break;
      }
    }
  }
  r.Offset(0, HeaderHeightShown());
  return r;
}

int32_t TBaseVirtualTree::GetMaxColumnWidth(TColumnIndex Column, bool UseSmartColumnWidth) {
  TVirtualTreeColumn* c = FHeader->Columns().GetItem(Column);
  if (FOperationCanceled) return c ? c->Width() : 0;
  StartOperation(okGetMaxColumnWidth);
  TFinally end([this] { EndOperation(okGetMaxColumnWidth); });
  PVirtualNode first = nullptr;
  PVirtualNode stop = nullptr;
  if (UseSmartColumnWidth && HandleAllocated()) {
    int32_t top = 0;
    first = GetNodeAt(0, HeaderHeightShown(), true, top);
    PVirtualNode last = GetNodeAt(0, ClientRect().Bottom - 1, true, top);
    // The row after the last one on screen ends the walk; null lets it run to the end of the tree.
    stop = last ? GetNextVisible(last, true) : nullptr;
  } else {
    first = GetFirstVisible(nullptr, true);
  }
  const bool main = IsMainColumn(Column);
  int32_t result = 0;
  bool withImage = false;
  for (PVirtualNode n = first; n && n != stop && !FOperationCanceled; n = GetNextVisible(n, true)) {
    int32_t w = static_cast<int32_t>(FMargin) + (main ? NodeIndent(n) : 0);
    if (main && ShowsCheckBox(n)) w += FImageSizes[iiCheck].cx + 2;
    // Once one row has an image, the rows after it reserve the space too, so the handler is not
    // asked again and the texts keep a common edge.
    if (!withImage) withImage = HasImage(n, ikNormal, Column);
    if (withImage) w += FImageSizes[iiNormal].cx + 2;
    if (HasImage(n, ikState, Column)) w += FImageSizes[iiState].cx + 2;
    w += DoGetNodeWidth(n, Column) + DoGetNodeExtraWidth(n, Column);
    result = std::max(result, w);
  }
  if (FOptions->PaintOptions().Contains(toShowVertGridLines)) ++result;
  return result;
}

void TBaseVirtualTree::InvalidateNode(PVirtualNode Node) {
  if (FUpdateCount > 0 || !HandleAllocated() || !Node || Node == FRoot) return;
  TRect r = GetDisplayRect(Node, NoColumn, false);
  if (!r.IsEmpty()) FPlatform->InvalidateRect(&r, false);
}

void TBaseVirtualTree::InvalidateToBottom(PVirtualNode Node) {
  if (FUpdateCount > 0 || !HandleAllocated()) return;
  if (!Node || Node == FRoot) {
    Invalidate();
    return;
  }
  // A node that is not initialised has not been painted with content yet, and a hidden one has no
  // row to start from.
  if (!Node->States.Contains(vsInitialized) || !IsEffectivelyVisible(Node)) return;
  TRect r = GetDisplayRect(Node, NoColumn, false);
  if (r.Bottom == 0 && r.Top == 0) return;
  TRect client = ClientRect();
  if (r.Top >= client.Bottom) return;
  if (FOptions->PaintOptions().Contains(toChildrenAbove) && Node->States.Contains(vsExpanded))
    r.Top -= static_cast<int32_t>(Node->NodeHeight + Node->TotalHeight);
  r.Bottom = client.Bottom;
  r.Left = client.Left;
  r.Right = client.Right;
  FPlatform->InvalidateRect(&r, false);
}

void TBaseVirtualTree::InvalidateColumn(TColumnIndex Column) {
  if (FUpdateCount > 0 || !HandleAllocated() || !FHeader->Columns().IsValidColumn(Column)) return;
  if (!FHeader->Columns().GetItem(Column)->Visible()) return;
  TRect r = ClientRect();
  r.Top += HeaderHeightShown();
  FHeader->Columns().GetColumnBounds(Column, r.Left, r.Right);
  FPlatform->InvalidateRect(&r, false);
}

void TBaseVirtualTree::RepaintNode(PVirtualNode Node) {
  if (!HandleAllocated() || !Node || Node == FRoot) return;
  TRect r = GetDisplayRect(Node, NoColumn, false);
  if (!r.IsEmpty()) FPlatform->RepaintRect(r);
}

// ---------------------------------------------------------------------------
// Hit testing

PVirtualNode TBaseVirtualTree::GetNodeAt(int32_t /*X*/, int32_t Y, bool Relative, int32_t& NodeTop) {
  // Relative points are client points: the header and the vertical offset come off.
  int64_t y = Y;
  // The offset is 0 or negative, so taking it off adds the part scrolled away: Y = 50 with a
  // header of 24 and an offset of -100 is position 126.
  if (Relative) y -= static_cast<int64_t>(HeaderHeightShown()) + FOffsetY;
  y = std::max<int64_t>(0, y);
  uint32_t top = 0;
  PVirtualNode node = y > UINT32_MAX ? nullptr : GetNodeAtPosition(static_cast<uint32_t>(y), top);
  NodeTop = static_cast<int32_t>(top);
  if (Relative) NodeTop += HeaderHeightShown() + FOffsetY;
  return node;
}

THitInfo TBaseVirtualTree::GetHitTestInfoAt(int32_t X, int32_t Y, bool Relative) {
  THitInfo hit;
  const TRect client = ClientRect();
  if (X < 0) hit.HitPositions.Include(hiToLeft);
  if (X > std::max(client.Width(), FRangeX)) hit.HitPositions.Include(hiToRight);
  const int32_t headerHeight = HeaderHeightShown();
  if (Y < headerHeight && Relative) hit.HitPositions.Include(hiAbove);
  if (Y > std::max<int64_t>(client.Bottom, static_cast<int64_t>(FRangeY) + headerHeight))
    hit.HitPositions.Include(hiBelow);
  if (Relative) {
    // Points over the fixed columns are not shifted, since those columns do not scroll.
    if (X >= FHeader->Columns().GetVisibleFixedWidth()) X += FEffectiveOffsetX;
    Y -= headerHeight + FOffsetY;
  }
  hit.HitPoint = TPoint{X, Y};
  // A point outside the tree on one of its sides gets only that answer and no node.
  if (!hit.HitPositions.Empty()) return hit;
  int32_t top = 0;
  hit.HitNode = GetNodeAt(X, Y, false, top);
  if (!hit.HitNode) {
    hit.HitPositions.Include(hiNowhere);
    return hit;
  }
  if (!hit.HitNode->States.Contains(vsInitialized)) InitNode(hit.HitNode);

  TVirtualTreeColumns& columns = FHeader->Columns();
  int32_t left = 0;
  int32_t right = std::max(client.Width(), FRangeX);
  TBiDiMode bidi = FBiDiMode;
  TAlignment alignment = FAlignment;
  if (columns.Count() > 0) {
    hit.HitColumn = columns.ColumnFromPosition(X, false, &left, &right);
    if (hit.HitColumn >= 0 && FOptions->AutoOptions().Contains(toAutoSpanColumns)) {
      // An empty cell belongs to the text spilling over from its left
      // neighbour, and the cell reaches over the empty ones after it.
      for (;;) {
        // The loop goes left until it meets a cell with content or the first visible column, and
        // the left edge moves along so that the text is measured from where it starts.
        TColumnIndex previous = columns.GetPreviousVisibleColumn(hit.HitColumn);
        if (previous == InvalidColumn || !DoGetCellIsEmpty(hit.HitNode, hit.HitColumn)) break;
        hit.HitColumn = previous;
        left -= columns.GetItem(previous)->Width();
      }
      for (TColumnIndex next = columns.GetNextVisibleColumn(hit.HitColumn);
           next != InvalidColumn && DoGetCellIsEmpty(hit.HitNode, next); next = columns.GetNextVisibleColumn(next))
        right += columns.GetItem(next)->Width();
    }
    if (hit.HitColumn == InvalidColumn) {
      hit.HitPositions.Include(hiNowhere);
      return hit;
    }
    bidi = columns.GetItem(hit.HitColumn)->BiDiMode();
    alignment = columns.GetItem(hit.HitColumn)->Alignment();
  }
  hit.HitPositions.Include(hiOnItem);
  if (FOptions->MiscOptions().Contains(toNodeHeightResize)) {
    const int32_t rowTop = top;  // absolute
    // The grips for the row height are the top 2 and the bottom 3 pixels of the row. They are
    // additions to the other positions and do not replace them.
    if (Y <= rowTop + 1)
      hit.HitPositions.Include(hiUpperSplitter);
    else if (Y >= rowTop + static_cast<int32_t>(hit.HitNode->NodeHeight) - 3)
      hit.HitPositions.Include(hiLowerSplitter);
  }
  // From here on positions are relative to the cell, which also covers a cell widened by the
  // spanning above.
  const int32_t cellX = X - left;
  const int32_t cellRight = right - left;
  if (bidi == bdRightToLeft)
    DetermineHitPositionRTL(hit, cellX, cellRight, alignment);
  else
    DetermineHitPositionLTR(hit, cellX, cellRight, alignment);
  return hit;
}

void TBaseVirtualTree::DetermineHitPositionLTR(THitInfo& HitInfo, int32_t X, int32_t Right, TAlignment Alignment) {
  PVirtualNode node = HitInfo.HitNode;
  const bool main = IsMainColumn(HitInfo.HitColumn);
  int32_t offset = 0;
  if (main) {
    const int32_t indent = NodeIndent(node);
    const int32_t margin = static_cast<int32_t>(FMargin);
    // The parts of the cell are checked from left to right. Each step adds the width of one part,
    // and the first part whose end lies beyond X is the answer.
    if (X < margin + indent) {
      if (FOptions->PaintOptions().Contains(toShowButtons) && node->States.Contains(vsHasChildren)) {
        // The whole last indent step counts as the button for clicks, while the exact position
        // covers only the drawn button and is used for hot tracking.
        if (X >= margin + indent - static_cast<int32_t>(FIndent)) HitInfo.HitPositions.Include(hiOnItemButton);
        if (X >= margin + indent - FButtonSize) HitInfo.HitPositions.Include(hiOnItemButtonExact);
      }
      if (!HitInfo.HitPositions.Contains(hiOnItemButton)) HitInfo.HitPositions.Include(hiOnItemIndent);
      return;
    }
    offset = indent + margin;
    if (ShowsCheckBox(node)) offset += FImageSizes[iiCheck].cx + 2;
    if (X < offset) {
      if (node->CheckType != ctNone) HitInfo.HitPositions.Include(hiOnItemCheckbox);
      return;
    }
  } else {
    offset = static_cast<int32_t>(FMargin);
  }
  if (HasImage(node, ikState, HitInfo.HitColumn)) {
    offset += FImageSizes[iiState].cx + 2;
    if (X < offset) {
      HitInfo.HitPositions.Include(hiOnStateIcon);
      return;
    }
  }
  if (HasImage(node, ikNormal, HitInfo.HitColumn)) {
    offset += FImageSizes[iiNormal].cx + 2;
    if (X < offset) {
      HitInfo.HitPositions.Include(hiOnNormalIcon);
      return;
    }
  }
  const int32_t width = DoGetNodeWidth(node, HitInfo.HitColumn);
  // A text wider than the room fills the cell completely, so the alignment no longer matters and
  // the rest of the cell is label.
  if (Right - offset < width) {
    HitInfo.HitPositions.Include(hiOnItemLabel);
    return;
  }
  switch (Alignment) {
    case taRightJustify:
      HitInfo.HitPositions.Include(X < Right - width ? hiOnItemLeft : hiOnItemLabel);
      break;
    case taCenter: {
      // The start of centred text between the end of the images and the cell's edge. Left and
      // right of it the point is on the item but beside the label.
      const int32_t c = (Right + offset - width) / 2;
      HitInfo.HitPositions.Include(X < c ? hiOnItemLeft : X < c + width ? hiOnItemLabel : hiOnItemRight);
      break;
    }
    default:
      HitInfo.HitPositions.Include(X < offset + width ? hiOnItemLabel : hiOnItemRight);
      break;
  }
}

void TBaseVirtualTree::DetermineHitPositionRTL(THitInfo& HitInfo, int32_t X, int32_t Right, TAlignment Alignment) {
  // The mirror image of the left-to-right rule: distances are measured from
  // the cell's right edge (so an alignment reads mirrored in real
  // coordinates) and the left and right results trade places.
  THitInfo local = HitInfo;
  local.HitPositions = {};
  // In a cell 100 wide the point 90 is measured as 9, so the point 10 pixels from the right edge
  // is treated like one near the left edge in the other direction.
  DetermineHitPositionLTR(local, Right - 1 - X, Right, Alignment);
  if (local.HitPositions.Contains(hiOnItemLeft)) {
    local.HitPositions.Exclude(hiOnItemLeft);
    local.HitPositions.Include(hiOnItemRight);
  } else if (local.HitPositions.Contains(hiOnItemRight)) {
    local.HitPositions.Exclude(hiOnItemRight);
    local.HitPositions.Include(hiOnItemLeft);
  }
  HitInfo.HitPositions.Include(local.HitPositions);
}

TDropMode TBaseVirtualTree::DetermineDropMode(TPoint P, const THitInfo& HitInfo, const TRect& NodeRect) const {
  if (!HitInfo.HitNode) return dmNowhere;
  // On the text or an image the drop goes onto the node. Elsewhere in the row the upper half means
  // before it and the lower half after it, provided drop marks are shown.
  if (HitInfo.HitPositions.ContainsAny({hiOnItemLabel, hiOnNormalIcon, hiOnStateIcon}) ||
      !FOptions->PaintOptions().Contains(toShowDropmark))
    return dmOnNode;
  return (NodeRect.Top + NodeRect.Bottom) / 2 > P.Y ? dmAbove : dmBelow;
}

// ---------------------------------------------------------------------------
// Mouse

void TBaseVirtualTree::WMButtonDown(TMouseButton Button, TShiftState Shift, TPoint P) {
  const TVirtualTreeState state = Button == mbLeft ? tsLeftButtonDown : Button == mbRight ? tsRightButtonDown : tsMiddleButtonDown;
  // The button's state is entered even when the header takes the press, since DragFinished and the
  // drag events read from it which button is down.
  DoStateChange({state});
  if (FHeader->HandleMouseDown(Button, Shift, P)) return;
  if (Button == mbRight && !FOptions->SelectionOptions().Contains(toRightClickSelect)) return;
  if (Button == mbMiddle && !FOptions->SelectionOptions().Contains(toMiddleClickSelect)) return;
  THitInfo hit = GetHitTestInfoAt(P.X, P.Y, true);
  HandleMouseDown(Button, Shift, P, hit);
}

void TBaseVirtualTree::WMButtonUp(TMouseButton Button, TShiftState Shift, TPoint P) {
  if (Button == mbLeft) DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending, tsLeftButtonDown});
  if (Button == mbRight) DoStateChange({}, {tsRightButtonDown, tsPopupMenuShown});
  if (Button == mbMiddle) DoStateChange({}, {tsMiddleButtonDown});
  if (FHeader->HandleMouseUp(Button, Shift, P)) return;
  if (FStates.Contains(tsDragging) && Button == FDragButton) {
    // The drop of a drag that started in this tree.
    DragDrop(this, Shift, P);
    return;
  }
  if (Button == mbRight && !FOptions->SelectionOptions().Contains(toRightClickSelect)) return;
  if (Button == mbMiddle && !FOptions->SelectionOptions().Contains(toMiddleClickSelect)) return;
  THitInfo hit = GetHitTestInfoAt(P.X, P.Y, true);
  HandleMouseUp(Button, Shift, P, hit);
}

void TBaseVirtualTree::WMButtonDblClk(TMouseButton Button, TShiftState Shift, TPoint P) {
  const TVirtualTreeState state = Button == mbLeft ? tsLeftDblClick : Button == mbRight ? tsRightDblClick : tsMiddleDblClick;
  DoStateChange({state});
  TFinally leave([&] { DoStateChange({}, {state}); });
  if (FHeader->HandleMouseDblClick(Button, Shift, P)) return;
  if (Button == mbRight && !FOptions->SelectionOptions().Contains(toRightClickSelect)) return;
  if (Button == mbMiddle && !FOptions->SelectionOptions().Contains(toMiddleClickSelect)) return;
  THitInfo hit = GetHitTestInfoAt(P.X, P.Y, true);
  HandleMouseDblClick(Button, Shift, P, hit);
}

bool TBaseVirtualTree::ColumnAllowed(TColumnIndex Column) {
  return Column < 0 || FHeader->Columns().CanFocus(Column);
}

bool TBaseVirtualTree::PressCheckBox(PVirtualNode Node, TVirtualTreeState Pending) {
  if (FStates.ContainsAny({tsKeyCheckPending, tsMouseCheckPending}) || Node->States.Contains(vsDisabled)) return false;
  // The handler is asked at the press and may replace the new state. Nothing but the pressed look
  // is shown until the release, so letting go elsewhere leaves the box as it was.
  TCheckState next = DetermineNextCheckState(Node->CheckType, Node->CheckState);
  if (!DoChecking(Node, next)) return false;
  DoStateChange({Pending});
  SetCheckNode(Node);
  FPendingCheckState = next;
  Node->CheckState = PressedCheckState(Node->CheckState);
  return true;
}

void TBaseVirtualTree::HandleMouseDown(TMouseButton Button, TShiftState Shift, TPoint P, THitInfo& HitInfo) {
  const TVTSelectionOptions sel = FOptions->SelectionOptions();
  const TVTMiscOptions misc = FOptions->MiscOptions();
  FHeader->Columns().ClickIndex = HitInfo.HitColumn;
  FDragButton = Button;
  const THitPositions& hp = HitInfo.HitPositions;
  const bool onLabel = hp.Contains(hiOnItemLabel);
  TColumnIndex newColumn = FFocusedColumn;
  bool columnChanged = false;
  // The focused column follows the mouse only when the click lands on something that can take the
  // focus. A column that refuses it leaves the old one in place.
  if (onLabel || sel.Contains(toFullRowSelect) || misc.Contains(toGridExtensions)) {
    newColumn = sel.Contains(toExtendedFocus) ? HitInfo.HitColumn : FHeader->MainColumn();
    if (!ColumnAllowed(newColumn)) newColumn = FFocusedColumn;
    columnChanged = newColumn != FFocusedColumn;
  }
  const bool nodeChanged = HitInfo.HitNode != FFocusedNode;
  TShiftState shift = Shift * TShiftState{ssShift, ssAlt, ssCtrl};
  const bool altPressed = shift.Contains(ssAlt);
  shift.Exclude(ssAlt);
  const bool labelHit =
      !altPressed && !sel.Contains(toSimpleDrawSelection) && (onLabel || hp.Contains(hiOnNormalIcon));
  // A click beside the label counts as a hit on the node only if whole rows or grid cells can be
  // selected, and not with Alt, which asks for a selection rectangle instead.
  const bool fullRowHit = !altPressed && !labelHit && HitInfo.HitNode &&
                          !hp.ContainsAny({hiOnItemButton, hiOnItemCheckbox}) &&
                          (sel.Contains(toFullRowSelect) || (misc.Contains(toGridExtensions) && HitInfo.HitColumn >= 0));
  const bool anyHit = labelHit || fullRowHit;
  const bool multiSelect = sel.Contains(toMultiSelect);
  const bool noModifier = shift.Empty();
  // Short-circuited by anyHit, which is only true when there is a node.
  const bool nodeSelected = anyHit && HitInfo.HitNode->States.Contains(vsSelected);
  bool fullRowDrag;
  // If no selection rectangle can be drawn, the whole row may start a drag. Otherwise the row
  // beside the label does so only on a selected node, as the same movement could mean a rectangle.
  if (!multiSelect || sel.Contains(toDisableDrawSelection))
    fullRowDrag = misc.Contains(toFullRowDrag);
  else
    fullRowDrag = fullRowHit && misc.Contains(toFullRowDrag) && !hp.Contains(hiNowhere) &&
                  (nodeSelected || onLabel || hp.Contains(hiOnNormalIcon));
  bool dragAllowed = false;
  if (FDragMode == dmAutomatic) {
    dragAllowed = !fullRowHit || fullRowDrag;
  } else if (HitInfo.HitNode) {
    bool allowed = false;
    if (OnDragAllowed) OnDragAllowed(this, HitInfo.HitNode, newColumn, allowed);
    dragAllowed = allowed && (fullRowDrag || labelHit);
  }

  // Row height dragging on a splitter.
  if (Button == mbLeft && hp.Contains(hiOnItem) && hp.ContainsAny({hiUpperSplitter, hiLowerSplitter})) {
    // The upper grip of a row is the lower edge of the row before it, so that row is the one
    // resized. The first row has none before it, and the click is handled as usual.
    PVirtualNode node = hp.Contains(hiUpperSplitter) ? GetPreviousVisible(HitInfo.HitNode, true) : HitInfo.HitNode;
    TVirtualTreeColumn* column = FHeader->Columns().GetItem(HitInfo.HitColumn);
    if (node && misc.Contains(toNodeHeightResize) && column && column->Fixed()) {
      SetHeightTrackNode(node);
      FHeightTrackColumn = HitInfo.HitColumn;
      TRect r = GetDisplayRect(node, NoColumn, false);
      FHeightTrackPoint = TPoint{r.Left, r.Top};
      DoStateChange({tsNodeHeightTrackPending});
      return;
    }
  }
  // Expand button.
  if (hp.Contains(hiOnItemButton) && HitInfo.HitNode->States.Contains(vsHasChildren)) {
    ToggleNode(HitInfo.HitNode);
    return;
  }
  // Check box: pressed now, applied at button up.
  if (hp.Contains(hiOnItemCheckbox)) {
    if (Button == mbLeft && PressCheckBox(HitInfo.HitNode, tsMouseCheckPending)) InvalidateNode(HitInfo.HitNode);
    return;
  }
  if (FRoot->FirstChild && (noModifier || SelectedCount() == 0)) {
    PVirtualNode levelNode = HitInfo.HitNode ? HitInfo.HitNode : GetLastVisible(nullptr, true);
    FLastSelectionLevel = levelNode ? static_cast<int32_t>(GetNodeLevel(levelNode)) : -1;
  }
  // Pressing a node inside a multiple selection may begin a drag of all its nodes. Clearing the
  // others therefore waits for the release.
  if (multiSelect && noModifier && anyHit && dragAllowed && nodeSelected && !FSelectionLocked)
    DoStateChange({tsClearPending});
  const bool noDragStart = !dragAllowed;
  bool drawSelStarted = false;
  if (!fullRowDrag && !labelHit && !sel.Contains(toDisableDrawSelection) && multiSelect) {
    if (HandleAllocated()) FPlatform->SetCapture(true);
    DoStateChange({tsDrawSelPending});
    FDrawSelShiftState = shift;
    // The corner is stored in tree coordinates, without header and offsets, so it stays on its row
    // when the tree scrolls under the mouse.
    const TPoint abs{P.X + FEffectiveOffsetX, P.Y - HeaderHeightShown() - FOffsetY};
    FNewSelRect = TRect{abs.X, abs.Y, abs.X, abs.Y};
    FOldSelRect = TRect{};
    drawSelStarted = true;
  }
  if (!FSelectionLocked &&
      ((!fullRowDrag && !anyHit && multiSelect && noModifier) ||
       (anyHit && (!nodeSelected || noDragStart) && (!multiSelect || noModifier))) &&
      DoFocusChanging(FFocusedNode, HitInfo.HitNode, FFocusedColumn, newColumn)) {
    if (nodeSelected || (altPressed && HitInfo.HitNode && IsMainColumn(HitInfo.HitColumn) &&
                         !hp.Contains(hiNowhere))) {
      const int32_t before = SelectedCount();
      // The clicked node is already selected, so the rest is cleared and the node put back
      // directly. A change is announced only if more than one node was selected.
      InternalClearSelection();
      InternalAddToSelection(HitInfo.HitNode, true);
      if (before > 1) {
        Invalidate();
        Change(nullptr);
      }
    } else if (!(hp.Contains(hiNowhere) && sel.Contains(toAlwaysSelectNode))) {
      ClearSelection();
    }
  }
  // On empty space the press only starts the rectangle; the focus stays where it was.
  if (drawSelStarted && !(fullRowHit && !hp.Contains(hiNowhere))) return;
  FLastClickPos = P;
  if (anyHit && DoFocusChanging(FFocusedNode, HitInfo.HitNode, FFocusedColumn, newColumn)) {
    if (columnChanged) {
      InvalidateColumn(FFocusedColumn);
      InvalidateColumn(newColumn);
      FFocusedColumn = newColumn;
    }
    PVirtualNode oldFocus = FFocusedNode;
    if (nodeChanged) {
      // Focus without scrolling; the scroll into view follows below.
      ++FUpdateCount;
      TFinally restore([this] { --FUpdateCount; });
      DoFocusNode(HitInfo.HitNode, false);
    }
    if (!noModifier && multiSelect) {
      HandleClickSelection(oldFocus, HitInfo.HitNode, shift, dragAllowed);
    } else {
      if (noModifier) FRangeAnchor = HitInfo.HitNode;
      if (!HitInfo.HitNode->States.Contains(vsSelected)) AddToSelection(HitInfo.HitNode);
    }
    if (nodeChanged || columnChanged) {
      // The changed event is raised here because DoFocusNode leaves it to its caller, and after
      // the scroll, so a handler finds the row in view.
      ScrollIntoView(FFocusedNode, sel.Contains(toCenterScrollIntoView), !sel.Contains(toFullRowSelect));
      DoFocusChange(FFocusedNode, FFocusedColumn);
    }
  }
  // The drag is deferred: it starts when the mouse moves past the threshold.
  if (dragAllowed && anyHit) {
    FDragStartPos = P;
    DoStateChange({tsDragPending});
  }
}

void TBaseVirtualTree::HandleMouseUp(TMouseButton Button, TShiftState Shift, TPoint /*P*/, const THitInfo& HitInfo) {
  if (HandleAllocated()) FPlatform->SetCapture(false);
  if (FStates.ContainsAny({tsDrawSelPending, tsDrawSelecting})) {
    DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
    Invalidate();
  }
  if (FStates.Contains(tsClearPending)) {
    // The press was on a selected node and no drag came of it, so now the selection is reduced to
    // that node, as a plain click would have done.
    const bool wasSelected = FFocusedNode && FFocusedNode->States.Contains(vsSelected);
    ClearSelection();
    if (wasSelected) AddToSelection(FFocusedNode);
  }
  if (FStates.Contains(tsToggleFocusedSelection) && HitInfo.HitNode && HitInfo.HitNode == FFocusedNode) {
    PVirtualNode node = FFocusedNode;
    if (!node->States.Contains(vsSelected))
      AddToSelection(node);
    else if (!(FOptions->SelectionOptions().Contains(toAlwaysSelectNode) && SelectedCount() == 1))
      RemoveFromSelection(node);
    InvalidateNode(node);
  }
  DoStateChange({}, {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsScrolling, tsScrollPending,
                     tsDragPending});
  StopTimer(tkScroll);
  if (FStates.Contains(tsMouseCheckPending)) {
    DoStateChange({}, {tsMouseCheckPending});
    PVirtualNode node = CheckNode();
    if (node) {
      // The change counts only if the button comes up over the same check box. The look goes back
      // to normal first, because the new state is compared with the stored one and a pressed state
      // would not match.
      if (node == HitInfo.HitNode && HitInfo.HitPositions.Contains(hiOnItemCheckbox)) {
        node->CheckState = UnpressedCheckState(node->CheckState);
        ApplyCheckState(node, FPendingCheckState);
      } else {
        node->CheckState = UnpressedCheckState(node->CheckState);
      }
      InvalidateNode(node);
    }
    SetCheckNode(nullptr);
  }
  const uint64_t freedBefore = FFreedNodeCount;
  if (FHeader->Columns().ClickIndex == HitInfo.HitColumn && OnColumnClick) OnColumnClick(this, HitInfo.HitColumn, Shift);
  (void)Button;
  // A column click handler that rebuilt the tree has freed the node hit.
  if (HitInfo.HitNode && OnNodeClick && FFreedNodeCount == freedBefore) OnNodeClick(this, HitInfo);
}

void TBaseVirtualTree::HandleMouseDblClick(TMouseButton Button, TShiftState Shift, TPoint /*P*/,
                                           const THitInfo& HitInfo) {
  const uint64_t freedBefore = FFreedNodeCount;
  if (FHeader->Columns().ClickIndex == HitInfo.HitColumn && OnColumnDblClick)
    OnColumnDblClick(this, HitInfo.HitColumn, Shift);
  if (HitInfo.HitNode && FFreedNodeCount == freedBefore) {
    if (OnNodeDblClick) DoNodeDblClick(HitInfo);
  }
  // The handlers may have rebuilt the tree (a double click that edits the row, with
  // a refresh while its dialog is open): the node hit is gone, and so is the rest.
  if (FFreedNodeCount != freedBefore) return;
  const THitPositions& hp = HitInfo.HitPositions;
  TVirtualTreeColumn* column = FHeader->Columns().GetItem(HitInfo.HitColumn);
  if (hp.Contains(hiOnItem) && column && column->Fixed() && hp.ContainsAny({hiUpperSplitter, hiLowerSplitter}) &&
      FOptions->MiscOptions().Contains(toNodeHeightDblClickResize)) {
    PVirtualNode node = hp.Contains(hiUpperSplitter) ? GetPreviousVisible(HitInfo.HitNode, true) : HitInfo.HitNode;
    if (node) SetNodeHeight(node, FDefaultNodeHeight);
    if (HandleAllocated()) FPlatform->UpdateWindow();
    return;
  }
  if (hp.Contains(hiOnItemCheckbox)) {
    if (Button == mbLeft && PressCheckBox(HitInfo.HitNode, tsMouseCheckPending)) InvalidateNode(HitInfo.HitNode);
    return;
  }
  if (!HitInfo.HitNode) return;
  const bool toggle =
      hp.Contains(hiOnItemButton) ||
      (FOptions->MiscOptions().Contains(toToggleOnDblClick) &&
       (hp.ContainsAny({hiOnItemButton, hiOnItemLabel, hiOnNormalIcon, hiOnStateIcon}) ||
        FOptions->SelectionOptions().Contains(toFullRowSelect)));
  if (toggle && HitInfo.HitNode->States.Contains(vsHasChildren)) ToggleNode(HitInfo.HitNode);
}

bool TBaseVirtualTree::DoGetCellIsEmpty(PVirtualNode Node, TColumnIndex Column) {
  bool empty = false;
  if (OnGetCellIsEmpty) OnGetCellIsEmpty(this, Node, Column, empty);
  return empty;
}

void TBaseVirtualTree::DoNodeDblClick(const THitInfo& HitInfo) {
  if (OnNodeDblClick) OnNodeDblClick(this, HitInfo);
}

void TBaseVirtualTree::HandleHotTrack(int32_t X, int32_t Y) {
  THitInfo hit = GetHitTestInfoAt(X, Y, true);
  PVirtualNode candidate = nullptr;
  if (hit.HitPositions.ContainsAny({hiOnItemLabel, hiOnItemCheckbox}) ||
      (FOptions->SelectionOptions().Contains(toFullRowSelect) && !hit.HitPositions.Contains(hiNowhere)))
    candidate = hit.HitNode;
  const bool tracking = FOptions->PaintOptions().Contains(toHotTrack) || FOptions->MiscOptions().Contains(toCheckSupport);
  bool changed = false;
  // Work is done only when the mouse reaches another node or column, not for each move within a
  // cell. The event goes out while the old node is still the hot one.
  if (candidate != HotNode() || hit.HitColumn != FHotColumn) {
    if (OnHotChange) OnHotChange(this, HotNode(), candidate);
    if (tracking && HotNode()) InvalidateNode(HotNode());
    SetHotNode(candidate);
    FHotColumn = hit.HitColumn;
    changed = true;
  }
  const bool buttonHot = hit.HitPositions.Contains(hiOnItemButtonExact) && FOptions->PaintOptions().Contains(toHotTrack);
  if (HotNode()) {
    if (buttonHot != FHotOnButton || (changed && tracking)) {
      FHotOnButton = buttonHot;
      InvalidateNode(HotNode());
    }
  } else {
    FHotOnButton = false;
  }
}

bool TBaseVirtualTree::UpdateSelectionRect(TPoint ClientPoint) {
  const TPoint abs{ClientPoint.X + FEffectiveOffsetX, ClientPoint.Y - HeaderHeightShown() - FOffsetY};
  if (abs.X == FNewSelRect.Right && abs.Y == FNewSelRect.Bottom) return false;
  FOldSelRect = FNewSelRect;
  // Left and Top stay at the point of the press while Right and Bottom follow the mouse, so the
  // rectangle can be inverted. OrderRect puts it right before use.
  FNewSelRect.Right = abs.X;
  FNewSelRect.Bottom = abs.Y;
  return true;
}

// Gives the horizontal extent that a selection rectangle has to touch for the node to count: the
// label, or the whole column with full row or simple selection. Top and bottom are filled in by
// the caller.
TRect TBaseVirtualTree::LabelBox(PVirtualNode Node, int32_t ColumnLeft, int32_t ColumnRight) {
  const TVTSelectionOptions sel = FOptions->SelectionOptions();
  const TColumnIndex main = FHeader->MainColumn();
  TBiDiMode bidi = FBiDiMode;
  TAlignment alignment = FAlignment;
  if (TVirtualTreeColumn* c = FHeader->Columns().GetItem(main)) {
    bidi = c->BiDiMode();
    alignment = c->Alignment();
  }
  TRect box{ColumnLeft, 0, ColumnRight, 0};
  if ((bidi == bdLeftToRight && sel.ContainsAny({toFullRowSelect, toSimpleDrawSelection})) ||
      (bidi == bdRightToLeft && sel.Contains(toSimpleDrawSelection)))
    return box;
  int32_t offset = static_cast<int32_t>(FMargin) + NodeIndent(Node);
  if (ShowsCheckBox(Node)) offset += FImageSizes[iiCheck].cx + 2;
  if (HasImage(Node, ikState, main)) offset += FImageSizes[iiState].cx + 2;
  if (HasImage(Node, ikNormal, main)) offset += FImageSizes[iiNormal].cx + 2;
  const int32_t room = std::max(0, ColumnRight - ColumnLeft - offset);
  // Text longer than the cell ends at the cell's edge, so a rectangle drawn in the next column
  // does not catch it.
  const int32_t width = std::min(room, DoGetNodeWidth(Node, main));
  if (bidi == bdRightToLeft) {
    if (alignment == taLeftJustify)
      alignment = taRightJustify;
    else if (alignment == taRightJustify)
      alignment = taLeftJustify;
  }
  int32_t start = bidi == bdRightToLeft ? ColumnLeft : ColumnLeft + offset;
  int32_t end = bidi == bdRightToLeft ? ColumnRight - offset : ColumnRight;
  switch (alignment) {
    case taLeftJustify:
      box.Left = start;
      break;
    case taRightJustify:
      box.Left = end - width;
      break;
    case taCenter:
      box.Left = (start + end - width) / 2;
      break;
  }
  box.Right = box.Left + width;
  return box;
}

bool TBaseVirtualTree::HandleDrawSelection() {
  if (!FStates.Contains(tsDrawSelecting) || !FRoot->FirstChild) return false;
  const TRect newRect = OrderRect(FNewSelRect);
  const TRect oldRect = OrderRect(FOldSelRect);
  ClearTempCache();
  int32_t colLeft = 0, colRight = std::max(ClientWidth(), FRangeX);
  if (FHeader->Columns().IsValidColumn(FHeader->MainColumn())) {
    TVirtualTreeColumn* c = FHeader->Columns().GetItem(FHeader->MainColumn());
    colLeft = c->Left();
    colRight = c->Left() + c->Width();
  }
  // The rows to check run from the upper edge of both rectangles to the lower edge of both,
  // because a shrinking rectangle has to release rows that only the old one touched.
  const int32_t fromY = std::max(0, std::min(newRect.Top, oldRect.IsEmpty() && oldRect.Top == 0 ? newRect.Top : oldRect.Top));
  const int32_t toY = std::max(newRect.Bottom, oldRect.Bottom);
  uint32_t top = 0;
  PVirtualNode n = GetNodeAtPosition(static_cast<uint32_t>(fromY), top);
  bool changed = false;
  const bool toggle = FDrawSelShiftState.Contains(ssCtrl);
  auto meets = [](const TRect& box, const TRect& r) {
    // The second part keeps the empty starting rectangle at the origin from touching the first
    // row.
    return box.Left <= r.Right && box.Right >= r.Left && box.Top <= r.Bottom && box.Bottom >= r.Top &&
           !(r.Left == r.Right && r.Top == r.Bottom && r.Left == 0 && r.Top == 0);
  };
  while (n && static_cast<int32_t>(top) <= toY) {
    TRect box = LabelBox(n, colLeft, colRight);
    box.Top = static_cast<int32_t>(top);
    box.Bottom = static_cast<int32_t>(top + n->NodeHeight) - 1;
    const bool inNew = box.Right > box.Left && meets(box, newRect);
    const bool inOld = box.Right > box.Left && meets(box, oldRect);
    // Only rows that entered or left the rectangle change. With Ctrl each such crossing toggles
    // the node, so moving back restores what it was before.
    if (inNew != inOld) {
      if (toggle) {
        if (n->States.Contains(vsSelected))
          RemoveFromSelection(n);
        else
          InternalCacheNode(n);
      } else if (inNew) {
        if (!n->States.Contains(vsSelected)) InternalCacheNode(n);
      } else {
        RemoveFromSelection(n);
      }
      changed = true;
    }
    top += n->NodeHeight;
    n = GetNextVisibleNoInit(n, true);
  }
  if (changed) {
    // Deselected rows were only marked. They leave the array before the collected ones are added.
    PackSelection();
    if (!FTempNodeCache.empty())
      AddToSelection(FTempNodeCache.data(), static_cast<int32_t>(FTempNodeCache.size()), false);
    ClearTempCache();
    Change(nullptr);
  }
  return changed;
}

void TBaseVirtualTree::WMMouseMove(TShiftState Shift, TPoint P) {
  if (FHeader->HandleMouseMove(Shift, P)) return;
  if (FPlatform) FPlatform->SetCursor(crDefault);
  if (FStates.Contains(tsNodeHeightTrackPending)) {
    StopTimer(tkExpand);
    StopTimer(tkScroll);
    StopTimer(tkSearch);
    FSearchBuffer.clear();
    // Resizing a row excludes searching, scrolling and dragging, so whatever was pending of these
    // is dropped when the mouse first moves.
    DoStateChange({tsNodeHeightTracking}, {tsNodeHeightTrackPending, tsIncrementalSearching, tsScrolling,
                                           tsScrollPending, tsDragPending});
  }
  if (FStates.Contains(tsDragPending)) {
    // Deferred drag: it starts once the mouse left the threshold around the press.
    const TSize threshold = FPlatform ? FPlatform->DragThreshold() : TSize{4, 4};
    if (std::abs(P.X - FDragStartPos.X) > threshold.cx || std::abs(P.Y - FDragStartPos.Y) > threshold.cy) {
      BeginDrag();
    }
  }
  if (FStates.Contains(tsDragging)) {
    DragOver(this, Shift, dsDragMove, P);
    return;
  }
  if (FStates.Contains(tsDrawSelPending)) {
    if (UpdateSelectionRect(P)) {
      const TRect r = OrderRect(FNewSelRect);
      const TSize threshold = FPlatform ? FPlatform->DragThreshold() : TSize{4, 4};
      // Small movements are still a click. When the rectangle begins, the clearing that had been
      // put off is done, since no drag can follow any more.
      if (r.Width() > threshold.cx || r.Height() > threshold.cy) {
        if (FStates.Contains(tsClearPending)) {
          DoStateChange({}, {tsClearPending});
          ClearSelection();
        }
        DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
        FFocusedColumn = FHeader->MainColumn();
        // An empty old rectangle makes each row inside the new one count as newly entered.
        FOldSelRect = TRect{};
        if (HandleDrawSelection()) Invalidate();
      }
    }
    return;
  }
  if (FStates.Contains(tsNodeHeightTracking)) {
    if (PVirtualNode node = HeightTrackNode()) {
      // The new height is the distance from the row's top to the mouse, with at least one pixel so
      // the row can be grabbed again.
      const int32_t height = std::max(1, P.Y - FHeightTrackPoint.Y);
      SetNodeHeight(node, static_cast<uint32_t>(height));
      if (HandleAllocated()) FPlatform->UpdateWindow();
    }
    return;
  }
  if (CanAutoScroll()) CheckAutoScroll(P.X, P.Y);
  if (!FStates.Contains(tsDrawSelecting)) {
    HandleHotTrack(P.X, P.Y);
    return;
  }
  // While the tree scrolls by itself, the scroll timer extends the rectangle, so the move must not
  // do it a second time.
  if (FStates.Contains(tsScrolling)) return;
  if (UpdateSelectionRect(P)) {
    if (HandleDrawSelection())
      Invalidate();
    else if (HandleAllocated()) {
      TRect u = OrderRect(FNewSelRect);
      TRect o = OrderRect(FOldSelRect);
      // The area covered by both rectangles is repainted; the extra pixel includes the right and
      // bottom lines of the frame.
      TRect r{std::min(u.Left, o.Left), std::min(u.Top, o.Top), std::max(u.Right, o.Right) + 1,
              std::max(u.Bottom, o.Bottom) + 1};
      r.Offset(-FEffectiveOffsetX, FOffsetY + HeaderHeightShown());
      FPlatform->InvalidateRect(&r, false);
    }
    if (HandleAllocated()) FPlatform->UpdateWindow();
  }
}

void TBaseVirtualTree::WMMouseWheel(int32_t WheelDelta, TShiftState Shift) {
  DoStateChange({tsWheelScrolling});
  TFinally leave([this] { DoStateChange({}, {tsWheelScrolling}); });
  const double f = WheelDelta / 120.0;
  const int32_t lines = FPlatform ? FPlatform->WheelScrollLines() : 3;
  // The wheel scrolls sideways with Shift, or when the rows fit the window and there is nothing to
  // scroll vertically.
  if (ClientHeight() < FRangeY && !Shift.Contains(ssShift)) {
    int32_t distance;
    if (Shift.Contains(ssCtrl) || lines == -1)
      distance = static_cast<int32_t>(ClientHeight() * f);
    else
      distance = static_cast<int32_t>(static_cast<double>(FDefaultNodeHeight) * lines * f);
    SetOffsetY(FOffsetY + distance);
  } else {
    const int32_t d = FBiDiMode == bdRightToLeft ? -1 : 1;
    int32_t distance;
    if (Shift.Contains(ssCtrl))
      distance = static_cast<int32_t>((ClientWidth() - FHeader->Columns().GetVisibleFixedWidth()) * f);
    else
      distance = static_cast<int32_t>(lines * f * FHeader->Columns().GetScrollWidth());
    SetOffsetX(FOffsetX + d * distance);
  }
}

void TBaseVirtualTree::WMVScroll(int32_t Code) {
  const int32_t increment = FScrollBarOptions->VerticalIncrement();
  switch (Code) {
    case 0: SetOffsetY(FOffsetY + increment); break;
    case 1: SetOffsetY(FOffsetY - increment); break;
    case 2: SetOffsetY(FOffsetY + ClientHeight()); break;
    case 3: SetOffsetY(FOffsetY - ClientHeight()); break;
    case 4:
    case 5:
      DoStateChange({tsThumbTracking});
      // The thumb's position is read from the platform and used as it is, while tsThumbTracking
      // keeps the tree from writing it back.
      SetOffsetY(-(FPlatform ? FPlatform->GetScrollTrackPos(sbVertical) : 0));
      break;
    case 6: SetOffsetY(0); break;
    // The offset is limited in DoSetOffsetXY, so this stops with the last row at the lower edge.
    case 7: SetOffsetY(-FRangeY); break;
    case 8:
      DoStateChange({}, {tsThumbTracking});
      // The bar was left alone during tracking and is brought into line with the offset at the
      // end.
      UpdateVerticalScrollBar(true);
      break;
    default: break;
  }
}

void TBaseVirtualTree::WMHScroll(int32_t Code) {
  const int32_t d = FBiDiMode == bdRightToLeft ? -1 : 1;
  const int32_t increment = FScrollBarOptions->HorizontalIncrement();
  const int32_t page = ClientWidth() - FHeader->Columns().GetVisibleFixedWidth();
  switch (Code) {
    case 0: SetOffsetX(FOffsetX + d * increment); break;
    case 1: SetOffsetX(FOffsetX - d * increment); break;
    case 2: SetOffsetX(FOffsetX + d * page); break;
    case 3: SetOffsetX(FOffsetX - d * page); break;
    case 4:
    case 5: {
      DoStateChange({tsThumbTracking});
      const int32_t track = FPlatform ? FPlatform->GetScrollTrackPos(sbHorizontal) : 0;
      SetOffsetX(FBiDiMode == bdRightToLeft ? track + ClientWidth() - FRangeX : -track);
      break;
    }
    case 6: SetOffsetX(0); break;
    case 7: SetOffsetX(-FRangeX); break;
    case 8:
      DoStateChange({}, {tsThumbTracking});
      UpdateHorizontalScrollBar(true);
      break;
    default: break;
  }
}

void TBaseVirtualTree::WMSize() {
  // Changing the scroll bars alters the client area and can bring another size message in the
  // middle of this one; the state lets that one pass without effect.
  if (!HandleAllocated() || FStates.ContainsAny({tsSizing, tsWindowCreating}) || ClientRect().Height() < 1) return;
  DoStateChange({tsSizing});
  TFinally leave([this] { DoStateChange({}, {tsSizing}); });
  // Comes before the scroll bars, because the horizontal range is taken from the column widths.
  if (FHeader->Options().Contains(hoAutoResize)) FHeader->Columns().AdjustAutoSize();
  UpdateScrollBars(true);
}

void TBaseVirtualTree::WMKillFocus() {
  FHeader->CancelTracking();
  StopTimer(tkExpand);
  StopTimer(tkScroll);
  StopTimer(tkSearch);
  FSearchBuffer.clear();
  SetLastSearchNode(nullptr);
  // The messages that would end a button press may go to another window now, so the button and
  // tracking states are cleared here.
  DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending, tsIncrementalSearching, tsLeftButtonDown,
                     tsMiddleButtonDown, tsRightButtonDown, tsScrolling, tsScrollPending, tsDragPending});
  if (SelectedCount() > 0 || !FOptions->PaintOptions().Contains(toGhostedIfUnfocused))
    Invalidate();
  else if (FFocusedNode)
    InvalidateNode(FFocusedNode);
}

void TBaseVirtualTree::WMCancelMode() {
  FHeader->CancelTracking();
  StopTimer(tkExpand);
  StopTimer(tkScroll);
  StopTimer(tkSearch);
  FSearchBuffer.clear();
  SetLastSearchNode(nullptr);
  DoStateChange({}, {tsClearPending, tsDrawSelPending, tsDrawSelecting, tsIncrementalSearching, tsDragPending});
}

void TBaseVirtualTree::MouseLeave() {
  StopTimer(tkScroll);
  DoStateChange({}, {tsHint, tsScrolling, tsScrollPending});
  // The hot node is reported as left, so an application that shows something for it can take that
  // away when the mouse goes.
  if (HotNode()) {
    if (OnHotChange) OnHotChange(this, HotNode(), nullptr);
    if (FOptions->PaintOptions().Contains(toHotTrack) || FOptions->MiscOptions().Contains(toCheckSupport))
      InvalidateNode(HotNode());
    SetHotNode(nullptr);
  }
  FHeader->Columns().HoverIndex = NoColumn;
  FHeader->Columns().DownIndex = NoColumn;
}

// ---------------------------------------------------------------------------
// Text for the incremental search: UTF-8 <-> code points and case folding

namespace {

void AppendUtf8(std::string& Out, char32_t C) {
  // The length follows from the size of the code point: U+00E9 takes two bytes, C3 A9. The
  // argument has to be a valid code point, as it is not checked.
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// Decodes one code point at Pos (advancing it); malformed bytes read as U+FFFD.
char32_t NextCodePoint(std::string_view S, size_t& Pos) {
  // At least one byte is consumed in every case, so a loop that runs until the end of the text
  // comes to an end even with malformed input.
  const auto b0 = static_cast<unsigned char>(S[Pos++]);
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
  if (extra < 0 || b0 > 0xF4) return 0xFFFD;
  // The mask leaves the payload of the lead byte: 5 bits with one following byte, 4 with two and 3
  // with three.
  char32_t c = b0 & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    // A broken sequence ends at the byte that does not fit. That byte is not consumed and starts
    // the next code point.
    if (Pos >= S.size() || (static_cast<unsigned char>(S[Pos]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (static_cast<unsigned char>(S[Pos++]) & 0x3F);
  }
  return c;
}

}  // namespace

char32_t FoldCase(char32_t c) {
  // Simple case folding (one code point to one) for Latin, Greek and Cyrillic.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // U+00D7, the multiplication sign, lies in the middle of the capital letters and has no lower
  // case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x130) return 'i';
  // In these ranges capitals are even and the small letter follows, so setting the lowest bit maps
  // 0x100 to 0x101 and leaves 0x101 alone.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  // Here the pairs start with an odd capital: 0x139 becomes 0x13A, and the even small letters
  // stay.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c == 0x370 || c == 0x372 || c == 0x376 || c == 0x3F7 || c == 0x3FA) return c + 1;
  if (c == 0x37F) return 0x3F3;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  // 0x3A2 is left out, as no letter is assigned to it; final sigma is dealt with in the next line.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c == 0x3C2) return 0x3C3;  // final sigma folds to sigma
  if (c == 0x3CF) return 0x3D7;
  if (c >= 0x3D8 && c <= 0x3EF) return c | 1;
  if (c == 0x3F4) return 0x3B8;
  if (c == 0x3F9) return 0x3F2;
  if (c >= 0x3FD && c <= 0x3FF) return c - 0x82;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) return c | 1;
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c + 1 : c;
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return c | 1;
  if (c == 0x1E9E) return 0xDF;
  return c;
}

bool StartsWithIgnoringCase(std::string_view Text, std::string_view Prefix) {
  size_t i = 0, j = 0;
  while (j < Prefix.size()) {
    if (i >= Text.size()) return false;
    // Compared by code points and not by bytes, since two forms of a letter can have different
    // lengths in UTF-8. An empty prefix matches each text.
    if (FoldCase(NextCodePoint(Text, i)) != FoldCase(NextCodePoint(Prefix, j))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Keyboard

bool TBaseVirtualTree::DoKeyAction(uint16_t& CharCode, TShiftState& Shift) {
  bool doDefault = true;
  // The handler can exchange the key and the modifiers or claim the key altogether. What comes
  // back is what WMKeyDown goes on with.
  if (OnKeyAction) OnKeyAction(this, CharCode, Shift, doDefault);
  return doDefault;
}

void TBaseVirtualTree::ClearPendingKeyCheck() {
  DoStateChange({}, {tsKeyCheckPending});
  if (PVirtualNode node = CheckNode()) {
    node->CheckState = UnpressedCheckState(node->CheckState);
    RepaintNode(node);
  }
  SetCheckNode(nullptr);
}

void TBaseVirtualTree::WMKeyDown(uint16_t Key, TShiftState Shift) {
  Shift = Shift * TShiftState{ssShift, ssAlt, ssCtrl};
  if (!DoKeyAction(Key, Shift)) return;
  // The space bar is being held on a check box. Another key calls that off: the box is drawn
  // unpressed again and its state does not change.
  if (FStates.Contains(tsKeyCheckPending) && Key != vkSpace) ClearPendingKeyCheck();
  const TVTSelectionOptions sel = FOptions->SelectionOptions();
  const TVTMiscOptions misc = FOptions->MiscOptions();
  TVirtualTreeColumns& columns = FHeader->Columns();
  const bool ctrl = Shift.Contains(ssCtrl);
  const bool shift = Shift.Contains(ssShift);
  const bool alt = Shift.Contains(ssAlt);
  // The page, end, home and arrow keys have neighbouring codes, which the range covers.
  const bool isNavigation = Key == vkBack || Key == vkTab || (Key >= vkPrior && Key <= vkDown);
  if (isNavigation && FRoot->FirstChild) {
    const bool extend = shift && sel.Contains(toMultiSelect);
    bool addRange = extend && (Key == vkPrior || Key == vkNext || Key == vkEnd || Key == vkHome);
    const bool invalidateAll = addRange || SelectedCount() > 1;
    // The old selection goes for plain keys, in trees with single selection and after Backspace
    // and Tab. Shift in a multiple selection keeps it and extends from the anchor.
    const bool clearFirst = Shift.Empty() || (misc.Contains(toGridExtensions) && !shift) ||
                            !sel.Contains(toMultiSelect) || Key == vkBack || Key == vkTab;
    PVirtualNode oldFocus = FFocusedNode;
    if (!oldFocus && !Shift.Empty()) oldFocus = GetFirstVisible(nullptr, true);
    if (!FRangeAnchor) FRangeAnchor = SelectedCount() > 0 ? GetFirstSelected() : GetFirst();
    const int32_t d = FBiDiMode == bdRightToLeft ? -1 : 1;
    const int32_t pageHeight = ClientHeight();
    // The two helpers tell on which side of the anchor a node lies. Moving back towards the anchor
    // takes rows out of the selection, moving away from it adds them.
    auto afterAnchor = [&](PVirtualNode n) { return FRangeAnchor && CompareNodePositions(n, FRangeAnchor, true) > 0; };
    auto beforeAnchor = [&](PVirtualNode n) { return FRangeAnchor && CompareNodePositions(n, FRangeAnchor, true) < 0; };
    switch (Key) {
      case vkBack:
        if (FStates.Contains(tsIncrementalSearching)) {
          // During a search Backspace belongs to the search text: WMChar receives it next and
          // handles it there.
          DoStateChange({tsIncrementalSearchPending});
        } else if (FFocusedNode && FFocusedNode->Parent != FRoot) {
          SetFocusedNode(FFocusedNode->Parent);
        }
        break;
      case vkTab:
        if (sel.Contains(toExtendedFocus) && columns.Count() > 0 && FFocusedNode) {
          PVirtualNode node = FFocusedNode;
          TColumnIndex column = FFocusedColumn;
          // Moves from cell to cell and on to the next row at the end, until a cell is found that
          // the handler accepts. Running out of rows leaves the focus alone.
          for (;;) {
            column = shift ? columns.GetPreviousVisibleColumn(column, true) : columns.GetNextVisibleColumn(column, true);
            if (column == InvalidColumn) {
              node = shift ? GetPreviousVisible(node, true) : GetNextVisible(node, true);
              if (!node) break;
              column = shift ? columns.GetLastVisibleColumn(true) : columns.GetFirstVisibleColumn(true);
            }
            if (DoFocusChanging(FFocusedNode, node, FFocusedColumn, column)) {
              FFocusedColumn = column;
              SetFocusedNode(node);
              break;
            }
          }
        }
        break;
      case vkPrior:
      case vkNext: {
        const bool up = Key == vkPrior;
        if (ctrl && shift) {
          SetOffsetX(FOffsetX + (up ? 1 : -1) * ClientWidth());
        } else if (shift && alt) {
          TColumnIndex c = FFocusedColumn;
          if (!columns.IsValidColumn(c)) {
            c = columns.GetFirstVisibleColumn();
          } else {
            // Pages through the columns: the widths are added up until the client width is used,
            // and the last column that still fits gets the focus.
            int32_t sum = columns.GetVisibleFixedWidth() + columns.GetItem(c)->Width();
            for (;;) {
              TColumnIndex next = up ? columns.GetPreviousVisibleColumn(c) : columns.GetNextVisibleColumn(c);
              if (next == InvalidColumn || columns.GetItem(next)->Fixed()) break;
              sum += columns.GetItem(next)->Width();
              if (sum >= ClientWidth()) break;
              c = next;
            }
          }
          if (c != InvalidColumn) SetFocusedColumn(c);
        } else if (ctrl) {
          SetOffsetY(FOffsetY + (up ? 1 : -1) * pageHeight);
        } else {
          PVirtualNode node = FFocusedNode ? FFocusedNode
                                           : (up ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true));
          int32_t passed = 0;
          PVirtualNode next = node ? (up ? GetPreviousVisible(node, true) : GetNextVisible(node, true)) : nullptr;
          // Adds up the rows passed until a page is full. With rows of 18 and a page of 100 the
          // focus moves 5 rows, as a sixth would come to 108.
          while (next && passed + static_cast<int32_t>(node->NodeHeight) < pageHeight) {
            passed += static_cast<int32_t>(node->NodeHeight);
            node = next;
            next = up ? GetPreviousVisible(node, true) : GetNextVisible(node, true);
          }
          SetFocusedNode(node);
        }
        break;
      }
      case vkHome:
      case vkEnd:
        if (ctrl && !misc.Contains(toGridExtensions)) {
          PVirtualNode target = Key == vkHome ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
          ScrollIntoView(target, sel.Contains(toCenterScrollIntoView), false);
          // The extreme value is cut to the real limit by the offset function, so the range need
          // not be known here.
          if (Key == vkHome)
            SetOffsetX(FBiDiMode == bdRightToLeft ? -2147483647 : 0);
          else
            SetOffsetX(FBiDiMode == bdRightToLeft ? 0 : -2147483647);
        } else {
          // Home goes to the first row and End to the last; right-to-left trees swap the two.
          const bool first = (Key == vkHome) != (FBiDiMode == bdRightToLeft);
          PVirtualNode target = first ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
          TColumnIndex column = NoColumn;
          bool allowed = true;
          if (columns.Count() > 0) {
            column = Key == vkHome ? columns.GetFirstVisibleColumn(true) : columns.GetLastVisibleColumn(true);
            allowed = column != InvalidColumn && DoFocusChanging(FFocusedNode, FFocusedNode, FFocusedColumn, column);
          }
          if (allowed) {
            if (!misc.Contains(toGridExtensions) || ctrl) SetFocusedNode(target);
            if (misc.Contains(toGridExtensions) && !sel.Contains(toFullRowSelect)) SetFocusedColumn(column);
          }
        }
        break;
      case vkLeft:
      case vkRight: {
        const bool left = Key == vkLeft;
        if (ctrl) {
          SetOffsetX(FOffsetX + (left ? 1 : -1) * d * columns.GetScrollWidth());
        } else if (sel.Contains(toExtendedFocus) && misc.Contains(toGridExtensions)) {
          TColumnIndex c = left ? columns.GetPreviousVisibleColumn(FFocusedColumn, true)
                                : columns.GetNextVisibleColumn(FFocusedColumn, true);
          if (c != InvalidColumn) SetFocusedColumn(c);
        } else if (left && Shift.Empty() && FFocusedNode && FFocusedNode->States.Contains(vsExpanded) &&
                   FFocusedNode->States.Contains(vsHasChildren)) {
          // The first press closes the node; once it is closed, the next one moves to the parent.
          // Right works the same way with opening and the first child.
          ToggleNode(FFocusedNode);
        } else if (!left && Shift.Empty() && FFocusedNode && !FFocusedNode->States.Contains(vsExpanded) &&
                   FFocusedNode->States.Contains(vsHasChildren)) {
          ToggleNode(FFocusedNode);
        } else if (!FFocusedNode) {
          SetFocusedNode(GetFirstVisible(nullptr, true));
        } else if (left) {
          PVirtualNode parent = FFocusedNode->Parent;
          if (parent != FRoot) {
            if (extend) {
              // The step to the parent passes over the siblings in between. Only from the first
              // child, on the far side of the anchor, is it a single row back; otherwise the whole
              // range is added.
              if (FFocusedNode->Index == 0 && afterAnchor(parent))
                RemoveFromSelection(FFocusedNode);
              else
                addRange = true;
            }
            SetFocusedNode(parent);
          }
        } else {
          PVirtualNode child = GetFirstVisibleChild(FFocusedNode);
          if (child) {
            if (extend && beforeAnchor(child)) RemoveFromSelection(FFocusedNode);
            SetFocusedNode(child);
          }
        }
        break;
      }
      case vkUp:
      case vkDown: {
        const bool up = Key == vkUp;
        if (ctrl) {
          SetOffsetY(FOffsetY + (up ? 1 : -1) * static_cast<int32_t>(FDefaultNodeHeight));
          break;
        }
        PVirtualNode node;
        if (FFocusedNode)
          node = up ? GetPreviousVisible(FFocusedNode, true) : GetNextVisible(FFocusedNode, true);
        else
          node = up ? GetLastVisible(nullptr, true) : GetFirstVisible(nullptr, true);
        if (!node) {
          if (FFocusedNode) InvalidateNode(FFocusedNode);
          break;
        }
        // Stepping towards the anchor shrinks the selection by the row being left.
        if (extend && oldFocus && (up ? afterAnchor(oldFocus) : beforeAnchor(oldFocus))) RemoveFromSelection(oldFocus);
        if (FFocusedColumn < 0) FFocusedColumn = FHeader->MainColumn();
        SetFocusedNode(node);
        break;
      }
      default:
        break;
    }
    // After the key: the selection follows the focus.
    bool cleared = false;
    // Skipped when the key led nowhere and exactly one node is selected, which avoids clearing and
    // selecting the same node again with two events.
    if (clearFirst && (oldFocus != FFocusedNode || SelectedCount() != 1)) {
      ClearSelection();
      cleared = true;
    }
    if (Shift.Empty() && FFocusedNode) {
      // A plain move starts a new range, so later Shift keys extend from here.
      FRangeAnchor = FFocusedNode;
      FLastSelectionLevel = static_cast<int32_t>(GetNodeLevel(FFocusedNode));
    }
    if (FFocusedNode) {
      if (addRange) AddRangeToSelection(oldFocus, FFocusedNode);
      if ((oldFocus != FFocusedNode || cleared) && !FFocusedNode->States.Contains(vsSelected))
        AddToSelection(FFocusedNode);
    }
    if (invalidateAll) Invalidate();
    return;
  }
  // Navigation keys in an empty tree do nothing and must not be taken for search input below.
  if (isNavigation) return;
  const bool searching = FStates.Contains(tsIncrementalSearching);
  switch (Key) {
    case vkEscape:
      if (FStates.ContainsAny({tsDrawSelPending, tsDrawSelecting})) {
        DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
        Invalidate();
      }
      FHeader->CancelTracking();
      break;
    case vkSpace:
      if (!misc.Contains(toCheckSupport) || !FFocusedNode || FFocusedNode->CheckType == ctNone) {
        // The state tells WMChar that the character belonging to this key is to be searched for.
        // Keys that have acted on the tree do not set it, so their characters are ignored.
        DoStateChange({tsIncrementalSearchPending});
      } else if (PressCheckBox(FFocusedNode, tsKeyCheckPending)) {
        RepaintNode(FFocusedNode);
      }
      break;
    case vkA:
      if (ctrl)
        SelectAll(true);
      else
        DoStateChange({tsIncrementalSearchPending});
      break;
    case vkMultiply:
      // During a search these keys are text; otherwise they open or close the branch of the
      // focused node.
      if (searching)
        DoStateChange({tsIncrementalSearchPending});
      else if (FFocusedNode)
        FullExpand(FFocusedNode);
      break;
    case vkAdd:
      if (searching) {
        DoStateChange({tsIncrementalSearchPending});
      } else if (ctrl) {
        if (shift && !misc.Contains(toReverseFullExpandHotKey))
          FullExpand();
        else
          FHeader->AutoFitColumns(smaUseColumnOption);
      } else if (FFocusedNode && !FFocusedNode->States.Contains(vsExpanded)) {
        ToggleNode(FFocusedNode);
      }
      break;
    case vkSubtract:
      if (searching) {
        DoStateChange({tsIncrementalSearchPending});
      } else if (ctrl) {
        if (shift && !misc.Contains(toReverseFullExpandHotKey))
          FullCollapse();
        else
          columns.RestorePreviousWidths();
      } else if (FFocusedNode && FFocusedNode->States.Contains(vsExpanded)) {
        ToggleNode(FFocusedNode);
      }
      break;
    case vkDivide:
      if (searching)
        DoStateChange({tsIncrementalSearchPending});
      else if (FFocusedNode)
        FullCollapse(FFocusedNode);
      break;
    default:
      // AltGr (Ctrl+Alt) characters count as typing.
      if (ctrl == alt && Key > 31) DoStateChange({tsIncrementalSearchPending});
      break;
  }
}

void TBaseVirtualTree::WMKeyUp(uint16_t Key, TShiftState) {
  if (Key == vkTab && !FFocusedNode) SetFocusedNode(GetFirstVisible(nullptr, true));
  if (Key == vkSpace && FStates.Contains(tsKeyCheckPending)) {
    DoStateChange({}, {tsKeyCheckPending});
    PVirtualNode node = CheckNode();
    if (node) {
      node->CheckState = UnpressedCheckState(node->CheckState);
      // The state is applied only if the focus is still on the node where the key went down; in
      // any case the pressed look is taken away.
      if (node == FFocusedNode) ApplyCheckState(node, FPendingCheckState);
      InvalidateNode(node);
    }
    SetCheckNode(nullptr);
  }
}

void TBaseVirtualTree::WMChar(std::u16string_view Text) {
  // The character comes as UTF-16 from the window (a supplementary character
  // as two messages), never through an 8-bit code page.
  for (char16_t unit : Text) {
    char32_t ch;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The first half of a pair is kept in a member, as the second half may arrive with the next
      // call.
      FPendingHighSurrogate = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A second half without a first one stands for no character and is dropped.
      if (!FPendingHighSurrogate) continue;
      // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      ch = 0x10000 + ((static_cast<char32_t>(FPendingHighSurrogate) - 0xD800) << 10) + (unit - 0xDC00);
      FPendingHighSurrogate = 0;
    } else {
      FPendingHighSurrogate = 0;
      ch = unit;
    }
    if (FStates.Contains(tsIncrementalSearchPending)) {
      DoIncrementalSearch(ch);
      DoStateChange({}, {tsIncrementalSearchPending});
    }
  }
}

int32_t TBaseVirtualTree::DoSearchCompare(PVirtualNode Node, const std::string& Text) {
  // Zero means a match, so without a handler the base class accepts each node. The string tree
  // compares the text instead.
  int32_t result = 0;
  if (OnIncrementalSearch) OnIncrementalSearch(this, Node, Text, result);
  return result;
}

PVirtualNode TBaseVirtualTree::SearchStep(PVirtualNode Node, bool Forward) {
  // One step in the search order, wrapping at the ends.
  PVirtualNode next = nullptr;
  switch (FIncrementalSearch) {
    case isVisibleOnly:
      // Without a node, or at the end, the walk starts over from the other end. The caller has to
      // notice when it is back where it began.
      next = Node ? (Forward ? GetNextVisible(Node, true) : GetPreviousVisible(Node, true)) : nullptr;
      if (!next) next = Forward ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
      break;
    case isInitializedOnly:
      next = Node ? (Forward ? GetNextNoInit(Node) : GetPreviousNoInit(Node)) : nullptr;
      if (!next) next = Forward ? GetFirstNoInit() : GetLastNoInit();
      break;
    default:
      next = Node ? (Forward ? GetNext(Node) : GetPrevious(Node)) : nullptr;
      if (!next) next = Forward ? GetFirst() : GetLast();
      break;
  }
  return next;
}

void TBaseVirtualTree::EndIncrementalSearch() {
  DoStateChange({}, {tsIncrementalSearching});
  StopTimer(tkSearch);
  FSearchBuffer.clear();
  SetLastSearchNode(nullptr);
}

void TBaseVirtualTree::DoIncrementalSearch(char32_t Ch) {
  StopTimer(tkSearch);
  if (FIncrementalSearch == isNone) return;
  if (Ch != 0) {
    DoStateChange({tsIncrementalSearching});
    const bool isBackspace = Ch == 8;
    if (isBackspace && FSearchBuffer.empty()) return;
    PVirtualNode start = nullptr;
    if (FSearchStart == ssFocusedNode) start = FFocusedNode;
    if (FSearchStart == ssLastHit) start = LastSearchNode();
    if (start) {
      // The starting node must belong to the kind of nodes that is searched, or the walk would
      // never come back to it and the loop below could not end.
      if (FIncrementalSearch == isInitializedOnly && !start->States.Contains(vsInitialized)) start = nullptr;
      if (start && FIncrementalSearch == isVisibleOnly && (!FullyVisible(start) || IsEffectivelyFiltered(start)))
        start = nullptr;
    }
    bool forward = FSearchDirection == sdForward;
    // Deleting a character looks back for the earlier node that matched the shorter text.
    if (isBackspace) forward = !forward;
    std::string typed;
    if (!isBackspace) AppendUtf8(typed, Ch);
    // A repeated single first letter cycles through the nodes starting with it.
    bool sameChar = false;
    if (!isBackspace) {
      size_t pos = 0;
      if (!FSearchBuffer.empty()) {
        char32_t first = NextCodePoint(FSearchBuffer, pos);
        sameChar = pos == FSearchBuffer.size() && FoldCase(first) == FoldCase(Ch);
      }
      // If the current node also matches the doubled letter, the user is spelling a word such as
      // one beginning with two equal letters, so the text grows instead of cycling.
      if (sameChar && start && DoSearchCompare(start, FSearchBuffer + typed) == 0) sameChar = false;
    }
    // A new search and a cycling one begin with the next node. When a letter is added to the text,
    // the current node is tested first, as it may still fit.
    if (FSearchBuffer.empty() || !start || sameChar || isBackspace) start = SearchStep(start, forward);
    std::string text;
    if (isBackspace) {
      // Drop the last character (not the last byte).
      size_t cut = FSearchBuffer.size();
      while (cut > 0 && (static_cast<unsigned char>(FSearchBuffer[cut - 1]) & 0xC0) == 0x80) --cut;
      if (cut > 0) --cut;
      FSearchBuffer.resize(cut);
      text = FSearchBuffer;
    } else {
      text = sameChar ? FSearchBuffer : FSearchBuffer + typed;
    }
    PVirtualNode hit = nullptr;
    PVirtualNode node = start;
    bool lastMatched = false;
    while (node) {
      lastMatched = DoSearchCompare(node, text) == 0;
      if (lastMatched) {
        hit = node;
        break;
      }
      node = SearchStep(node, forward);
      // Back at the start, the whole tree has been tried without a match.
      if (node == start) break;
    }
    if (!hit && !lastMatched && FPlatform) FPlatform->Beep();
    if (hit) {
      ClearSelection();
      // A letter is added to the text only when something matched. After a beep the next letter is
      // thus tried with the text that was good before.
      FSearchBuffer = text;
      SetLastSearchNode(hit);
      SetFocusedNode(hit);
      SetSelected(hit, true);
    }
  }
  StartTimer(tkSearch, FSearchTimeout);
}

// ---------------------------------------------------------------------------
// Drag and drop, auto-scroll

TScrollDirections TBaseVirtualTree::DetermineScrollDirections(int32_t X, int32_t Y) {
  TScrollDirections result;
  if (!CanAutoScroll()) {
    FAutoScrollTiming = false;
    return result;
  }
  // The zone along each edge is as wide as one row of default height. A direction counts only if
  // there is something left to scroll to.
  const int32_t zone = static_cast<int32_t>(FDefaultNodeHeight);
  const int32_t width = ClientWidth();
  const TRect client = ClientRect();
  if (X < zone && FOffsetX != 0) result.Include(sdLeft);
  if (FRangeX > width - FOffsetX && X > width - zone) result.Include(sdRight);
  if (FRangeY > ClientHeight() - FOffsetY && Y > client.Bottom - zone) result.Include(sdDown);
  const int32_t y = Y - HeaderHeightShown();
  if (y > 0 && y < zone && FOffsetY != 0) result.Include(sdUp);
  if (result.Empty()) {
    FAutoScrollTiming = false;
    return result;
  }
  if (FPlatform && !FPlatform->IsTreeAtPoint(TPoint{X, Y})) return result;
  // Directions count only after AutoScrollDelay in the zone.
  const uint32_t now = FPlatform ? FPlatform->TickCount() : 0;
  if (!FAutoScrollTiming) {
    FAutoScrollTiming = true;
    FAutoScrollStart = now;
  }
  // Nothing is reported until the mouse has stayed in a zone for the delay, so passing the edge
  // does not scroll. The unsigned subtraction stays right when the tick counter wraps around.
  if (now - FAutoScrollStart < FAutoScrollDelay) return TScrollDirections{};
  return result;
}

void TBaseVirtualTree::CheckAutoScroll(int32_t X, int32_t Y) {
  FScrollDirections = DetermineScrollDirections(X, Y);
  const bool running = FStates.ContainsAny({tsScrollPending, tsScrolling});
  if (!FScrollDirections.Empty()) {
    if (!running) {
      DoStateChange({tsScrollPending});
      // The timer is started once when the mouse enters a zone. TimerExpired changes the pending
      // state to scrolling and sets the faster rhythm.
      StartTimer(tkScroll, FAutoScrollDelay);
    }
  } else if (running) {
    StopTimer(tkScroll);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}

void TBaseVirtualTree::DoTimerScroll() {
  if (!HandleAllocated()) return;
  const TPoint p = FPlatform->CursorPos();
  TRect client = ClientRect();
  client.Top += HeaderHeightShown();
  const bool inside = client.Contains(p);
  if (!inside && !FStates.Contains(tsDrawSelecting)) return;
  const int32_t vInc = std::min<int32_t>(ClientHeight(), FScrollBarOptions->VerticalIncrement());
  const int32_t hInc = FScrollBarOptions->HorizontalIncrement();
  int32_t dx = 0, dy = 0;
  TScrollDirections dirs = FScrollDirections;
  // Outside the window the distance from the edge multiplies the step, so the tree scrolls faster
  // the further the mouse is away. Only a selection rectangle gets here from outside.
  auto factor = [&](int32_t beyond) { return inside ? 1 : std::max(1, beyond); };
  if (dirs.Contains(sdUp)) dy = vInc * factor(client.Top - p.Y);
  if (dirs.Contains(sdDown)) dy = -vInc * factor(p.Y - client.Bottom + 1);
  if (dirs.Contains(sdLeft)) dx = hInc * factor(client.Left - p.X);
  if (dirs.Contains(sdRight)) dx = -hInc * factor(p.X - client.Right + 1);
  // Directions already at their end are dropped.
  if (FOffsetY == 0) dirs.Exclude(sdUp);
  if (ClientHeight() - FOffsetY >= FRangeY) dirs.Exclude(sdDown);
  if (FEffectiveOffsetX == 0) dirs.Exclude(sdLeft);
  if (ClientWidth() + FEffectiveOffsetX >= FRangeX) dirs.Exclude(sdRight);
  if (!dirs.ContainsAny({sdUp, sdDown})) dy = 0;
  if (!dirs.ContainsAny({sdLeft, sdRight})) dx = 0;
  if (FBiDiMode == bdRightToLeft) dx = -dx;
  if (dx != 0 || dy != 0) {
    DoSetOffsetXY(TPoint{FOffsetX + dx, FOffsetY + dy}, DefaultScrollUpdateFlags);
    if (FStates.Contains(tsDrawSelecting)) {
      // The mouse may stand still, but the content under it has moved, so the rectangle's corner
      // is worked out again and the rows that came into it are selected.
      UpdateSelectionRect(p);
      if (HandleDrawSelection()) Invalidate();
    }
  }
  FPlatform->UpdateWindow();
  // With no direction left to go the timer is stopped, until a further mouse move finds a reason
  // to start it again.
  if (dirs.Empty()) {
    StopTimer(tkScroll);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}

void TBaseVirtualTree::BeginDrag() {
  if (PVirtualNode hot = HotNode()) {
    InvalidateNode(hot);
    SetHotNode(nullptr);
  }
  // A drag carries the selected nodes, so the focused node is added if it is not among them.
  if (FFocusedNode && !FFocusedNode->States.Contains(vsSelected)) {
    AddToSelection(FFocusedNode);
    InvalidateNode(FFocusedNode);
  }
  if (HandleAllocated()) FPlatform->UpdateWindow();
  // The nodes are noted in tree order at the start, so the drag has a fixed list even if the
  // selection changes before the drop.
  FDragSelection = GetSortedSelection(false);
  // The pending drag becomes a running one; the deferred clear is dropped.
  DoStateChange({tsDragging}, {tsClearPending, tsDragPending});
  if (OnStartDrag) OnStartDrag(this);
  SetLastDropMode(dmOnNode);
  if (FPlatform) FPlatform->SetCursor(crDrag);
  DragOver(this, {}, dsDragEnter, FDragStartPos);
}

TShiftState TBaseVirtualTree::DragShift(TShiftState Shift) const {
  TShiftState s = Shift * TShiftState{ssShift, ssCtrl, ssAlt};
  // The drag events also name the mouse buttons, which are taken from the states entered in
  // WMButtonDown.
  if (FStates.Contains(tsLeftButtonDown)) s.Include(ssLeft);
  if (FStates.Contains(tsMiddleButtonDown)) s.Include(ssMiddle);
  if (FStates.Contains(tsRightButtonDown)) s.Include(ssRight);
  return s;
}

void TBaseVirtualTree::DragOverStep(void* Source, TShiftState Shift, TDragState State, TPoint P) {
  (void)Source;
  (void)State;
  FScrollDirections = DetermineScrollDirections(P.X, P.Y);
  THitInfo hit = GetHitTestInfoAt(P.X, P.Y, true);
  TRect rect = hit.HitNode ? GetDisplayRect(hit.HitNode, NoColumn, false) : TRect{};
  const TDropMode mode = DetermineDropMode(P, hit, rect);
  // The rows are redrawn only when the target or the side of it changes, as moves arrive far more
  // often than that.
  if (hit.HitNode != FDropTargetNode || mode != FLastDropMode) {
    SetLastDropMode(mode);
    if (hit.HitNode == FDropTargetNode) {
      InvalidateNode(hit.HitNode);
    } else {
      // The waiting time before a collapsed target opens starts anew with each new target.
      StopTimer(tkExpand);
      PVirtualNode old = FDropTargetNode;
      SetDropTargetNode(hit.HitNode);
      if (FFocusedColumn < 0) FFocusedColumn = FHeader->MainColumn();
      InvalidateNode(old);
      InvalidateNode(hit.HitNode);
      if (FOptions->AutoOptions().Contains(toAutoDropExpand) && hit.HitNode &&
          hit.HitNode->States.Contains(vsHasChildren))
        StartTimer(tkExpand, FAutoExpandDelay);
    }
  }
  (void)Shift;
}

bool TBaseVirtualTree::DragOver(void* Source, TShiftState Shift, TDragState State, TPoint P) {
  if (State == dsDragEnter) DoStateChange({tsDragging});
  if (State == dsDragLeave) DoStateChange({tsDragFinished}, {tsDragging});
  if (State == dsDragMove && CanAutoScroll()) CheckAutoScroll(P.X, P.Y);
  bool accept = false;
  if (State == dsDragLeave) {
    StopTimer(tkExpand);
    InvalidateNode(FDropTargetNode);
    SetDropTargetNode(nullptr);
    if (HandleAllocated()) FPlatform->UpdateWindow();
    if (OnDragOver) OnDragOver(this, nullptr, Shift, dsDragLeave, TPoint{}, FLastDropMode, accept);
    return accept;
  }
  DragOverStep(Source, Shift, State, P);
  // Kept apart from FDropTargetNode, which a leave clears; DragDrop falls back on it.
  FLastDropTarget = FDropTargetNode;
  if (HandleAllocated()) FPlatform->UpdateWindow();
  if (OnDragOver) OnDragOver(this, Source, DragShift(Shift), State, P, FLastDropMode, accept);
  // The application's answer shows in the mouse cursor. It is asked again with each move, and the
  // target may change without it.
  if (FPlatform && FStates.Contains(tsDragging)) FPlatform->SetCursor(accept ? crDrag : crNoDrop);
  return accept;
}

void TBaseVirtualTree::DragDrop(void* Source, TShiftState Shift, TPoint P) {
  if (FDropTargetNode) InvalidateNode(FDropTargetNode);
  // The drop goes to the target of the last move even when a leave forgot it.
  SetDropTargetNode(FLastDropTarget);
  if (OnDragDrop) OnDragDrop(this, Source, DragShift(Shift), P, FLastDropMode);
  InvalidateNode(FDropTargetNode);
  SetDropTargetNode(nullptr);
  FLastDropTarget = nullptr;
  DragFinished();
}

void TBaseVirtualTree::DragFinished() {
  if (!FStates.ContainsAny({tsDragging, tsDragPending, tsDragFinished})) return;
  DoStateChange({}, {tsUserDragObject, tsDragging, tsDragPending, tsDragFinished});
  StopTimer(tkExpand);
  StopTimer(tkScroll);
  DoStateChange({}, {tsScrolling, tsScrollPending});
  FDragSelection.clear();
  if (FPlatform) FPlatform->SetCursor(crDefault);
  // The release of the button that started the drag reaches the button-up handling.
  const TPoint p = FPlatform ? FPlatform->CursorPos() : TPoint{};
  THitInfo hit = GetHitTestInfoAt(p.X, p.Y, true);
  // Determined before the button states are cleared below. The release has to be handled with the
  // button that began the drag, so that deferred clicks and captures are settled.
  const TMouseButton button = FStates.Contains(tsRightButtonDown)    ? mbRight
                              : FStates.Contains(tsMiddleButtonDown) ? mbMiddle
                                                                     : mbLeft;
  DoStateChange({}, {tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown});
  HandleMouseUp(button, {}, p, hit);
}

void TBaseVirtualTree::DoDragExpand() {
  StopTimer(tkExpand);
  PVirtualNode target = FDropTargetNode;
  // The target may have changed or been opened since the timer started, so it is checked again
  // here.
  if (target && target->States.Contains(vsHasChildren) && !target->States.Contains(vsExpanded)) {
    ToggleNode(target);
    if (HandleAllocated()) FPlatform->UpdateWindow();
  }
}

// ---------------------------------------------------------------------------
// String tree

TCustomVirtualStringTree::TCustomVirtualStringTree() { FTextWidthOffset = AllocateInternalData(sizeof(int32_t)); }

void TCustomVirtualStringTree::SetDefaultText(const std::string& Value) {
  if (Value == FDefaultText) return;
  FDefaultText = Value;
  if (!IsLoading()) Invalidate();
}

std::string TCustomVirtualStringTree::Text(PVirtualNode Node, TColumnIndex Column) {
  std::string text;
  if (!Node || Node == RootNode()) return text;
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  // The default text is handed to the handler, which may replace it. A tree without a handler
  // shows it for each cell.
  text = FDefaultText;
  DoGetText(Node, Column, ttNormal, text);
  return text;
}

std::string TCustomVirtualStringTree::StaticText(PVirtualNode Node, TColumnIndex Column) {
  std::string text;
  if (!Node || Node == RootNode()) return text;
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  DoGetText(Node, Column, ttStatic, text);
  return text;
}

void TCustomVirtualStringTree::ReinitNodeText(PVirtualNode Node) {
  // A width of 0 means not measured, and DoGetNodeWidth works it out again when it is next needed.
  if (Node && Node != RootNode()) CachedTextWidth(Node) = 0;
}

void TCustomVirtualStringTree::DoGetText(PVirtualNode Node, TColumnIndex Column, TVSTTextType TextType,
                                         std::string& Text) {
  if (OnGetText) OnGetText(this, Node, Column, TextType, Text);
}

void TCustomVirtualStringTree::DoNewText(PVirtualNode Node, TColumnIndex Column, const std::string& Text) {
  if (OnNewText) OnNewText(this, Node, Column, Text);
}

void TCustomVirtualStringTree::SetText(PVirtualNode Node, TColumnIndex Column, const std::string& Value) {
  if (!Node || Node == RootNode()) return;
  // The tree stores no texts. The new one goes to the handler, and the next painting asks for it
  // again through OnGetText.
  DoNewText(Node, Column, Value);
  InvalidateNode(Node);
  if (UpdateCount() == 0) UpdateHorizontalRange();
}

void TCustomVirtualStringTree::ResetTextWidths() {
  for (PVirtualNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) CachedTextWidth(n) = 0;
}

int32_t TCustomVirtualStringTree::TextHeight() const { return Platform() ? Platform()->FontHeight() : 0; }

int32_t TCustomVirtualStringTree::EllipsisWidth() const {
  return Platform() ? Platform()->TextExtent("...", {}).cx : 0;
}

int32_t TCustomVirtualStringTree::CalculateTextWidth(PVirtualNode Node, TColumnIndex Column, const std::string& Text) {
  // The margin is counted on both sides even for an empty text. The handler may correct the
  // measured width but not the margins.
  int32_t width = 2 * static_cast<int32_t>(TextMargin());
  if (Text.empty()) return width;
  int32_t extent = Platform() ? Platform()->TextExtent(Text, {}).cx : 0;
  if (OnMeasureTextWidth) OnMeasureTextWidth(this, Node, Column, Text, extent);
  return width + extent;
}

int32_t TCustomVirtualStringTree::DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column) {
  if (!Node || Node == RootNode()) return 0;
  // A multi-line text is wrapped to its column, so its width is that of the column.
  if (Node->States.Contains(vsMultiline) && Header().Columns().IsValidColumn(Column))
    return Header().Columns().GetItem(Column)->Width();
  if (IsMainColumn(Column)) {
    int32_t& cached = CachedTextWidth(Node);
    // Only the main column's width is kept in the node, because that is what scrolling and hit
    // testing ask for most and there is room for one number. Other columns are measured each time.
    if (cached == 0) cached = CalculateTextWidth(Node, Column, Text(Node, Column));
    return cached;
  }
  return CalculateTextWidth(Node, Column, Text(Node, Column));
}

int32_t TCustomVirtualStringTree::DoGetNodeExtraWidth(PVirtualNode Node, TColumnIndex Column) {
  const TCustomStringTreeOptions* options = dynamic_cast<const TCustomStringTreeOptions*>(&TreeOptions());
  if (!options || !options->StringOptions().Contains(toShowStaticText) || Node->States.Contains(vsMultiline))
    return 0;
  TAlignment alignment = Alignment();
  if (const TVirtualTreeColumn* c = Header().Columns().GetItem(Column)) alignment = c->Alignment();
  // Static text is drawn after the normal text, and centred columns do not make room for it.
  if (alignment == taCenter) return 0;
  const std::string text = StaticText(Node, Column);
  if (text.empty() || !Platform()) return 0;
  return Platform()->TextExtent(text, {}).cx + static_cast<int32_t>(TextMargin());
}

std::string TCustomVirtualStringTree::DoShortenString(PVirtualNode Node, TColumnIndex Column, const std::string& S,
                                                      int32_t Width) {
  std::string result;
  bool done = false;
  if (OnShortenString) OnShortenString(this, Node, Column, S, Width, result, done);
  if (done) return result;
  if (!Platform()) return {};
  TVTPlatform* platform = Platform();
  // The measuring function is passed in, so the shortening itself needs no window and no font.
  return ShortenString(S, Width, 0, [platform](std::string_view t) { return platform->TextExtent(t, {}).cx; });
}

int32_t TCustomVirtualStringTree::DoSearchCompare(PVirtualNode Node, const std::string& Search) {
  // A handler takes the decision over completely. Without one, a node matches when the text in the
  // focused column begins with what was typed, ignoring case.
  if (OnIncrementalSearch) return TBaseVirtualTree::DoSearchCompare(Node, Search);
  return StartsWithIgnoringCase(Text(Node, FocusedColumn()), Search) ? 0 : 1;
}

void TCustomVirtualStringTree::InvalidateNode(PVirtualNode Node) {
  TBaseVirtualTree::InvalidateNode(Node);
  if (Node && Node != RootNode()) {
    // A node is invalidated because something about it may have changed, so the stored text width
    // and the measured height are given up with it and worked out again on demand.
    CachedTextWidth(Node) = 0;
    Node->States.Exclude(vsHeightMeasured);
  }
}

std::vector<PVirtualNode> TCustomVirtualStringTree::ExportNodes(TVSTTextSourceType Source) {
  std::vector<PVirtualNode> nodes;
  switch (Source) {
    // The initialised and selected nodes are collected without initialising others, whereas the
    // remaining sources can create the whole tree.
    case tstSelected:
      nodes = GetSortedSelection(false);
      break;
    case tstVisible:
      for (PVirtualNode n = GetFirstVisible(nullptr, true); n; n = GetNextVisible(n, true)) nodes.push_back(n);
      break;
    case tstInitialized:
      for (PVirtualNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
        if (n->States.Contains(vsInitialized)) nodes.push_back(n);
      break;
    case tstChecked:
      for (PVirtualNode n = GetFirst(); n; n = GetNext(n))
        if (n->CheckState == csCheckedNormal) nodes.push_back(n);
      break;
    default:
      for (PVirtualNode n = GetFirst(); n; n = GetNext(n)) nodes.push_back(n);
      break;
  }
  return nodes;
}

std::vector<TColumnIndex> TCustomVirtualStringTree::ExportColumns() const {
  std::vector<TColumnIndex> result;
  const TVirtualTreeColumns& columns = Header().Columns();
  for (uint32_t p = 0; p < static_cast<uint32_t>(columns.Count()); ++p) {
    const TVirtualTreeColumn* c = columns.ColumnAtPosition(p);
    if (c && c->Visible()) result.push_back(c->Index());
  }
  // A tree without visible columns is exported as one column, which NoColumn stands for. The list
  // is never empty, so callers may look at its first entry.
  if (result.empty()) result.push_back(NoColumn);
  return result;
}

std::string TCustomVirtualStringTree::ContentToText(TVSTTextSourceType Source, const std::string& Separator) {
  std::string out;
  const std::vector<TColumnIndex> columns = ExportColumns();
  for (PVirtualNode n : ExportNodes(Source)) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += Separator;
      out += Text(n, columns[i]);
    }
    out += "\r\n";
  }
  return out;
}

namespace {
std::string CsvField(const std::string& S) {
  // RFC 4180 2.6/2.7: fields with commas, quotes or line breaks are quoted,
  // quotes inside doubled.
  if (S.find_first_of(",\"\r\n") == std::string::npos) return S;
  // The text a"b becomes "a""b" with the quotes around it, which a reader turns back into the
  // original.
  std::string q = "\"";
  for (char c : S) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string HtmlEscape(const std::string& S) {
  std::string out;
  for (char c : S) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
  return out;
}
}  // namespace

std::string TCustomVirtualStringTree::ContentToCSV(TVSTTextSourceType Source) {
  std::string out;
  const std::vector<TColumnIndex> columns = ExportColumns();
  // A title line is written only if there are real columns to take the titles from.
  if (columns.front() != NoColumn) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += ',';
      out += CsvField(Header().Columns().GetItem(columns[i])->Text());
    }
    out += "\r\n";
  }
  for (PVirtualNode n : ExportNodes(Source)) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += ',';
      out += CsvField(Text(n, columns[i]));
    }
    out += "\r\n";
  }
  return out;
}

std::string TCustomVirtualStringTree::ContentToHTML(TVSTTextSourceType Source, const std::string& Caption) {
  std::string out = "<table>";
  if (!Caption.empty()) out += "<caption>" + HtmlEscape(Caption) + "</caption>";
  const std::vector<TColumnIndex> columns = ExportColumns();
  if (columns.front() != NoColumn) {
    out += "<tr>";
    for (TColumnIndex c : columns) out += "<th>" + HtmlEscape(Header().Columns().GetItem(c)->Text()) + "</th>";
    out += "</tr>";
  }
  for (PVirtualNode n : ExportNodes(Source)) {
    out += "<tr>";
    for (TColumnIndex c : columns) out += "<td>" + HtmlEscape(Text(n, c)) + "</td>";
    out += "</tr>";
  }
  return out + "</table>";
}

namespace {
// The CF_HTML clipboard description: a header of byte offsets (10 digits each)
// in front of the document, with the fragment between the two markers.
std::string MakeClipboardHtml(const std::string& Fragment) {
  static constexpr const char* kHeader =
      "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n";
  const std::string prefix = "<html><body>\r\n<!--StartFragment-->";
  const std::string suffix = "<!--EndFragment-->\r\n</body></html>";
  char header[160];
  // The first pass only measures the header. The numbers have a fixed width of 10 digits, so the
  // second pass with the real offsets has the same length and the offsets stay right.
  const int headerLength = std::snprintf(header, sizeof header, kHeader, size_t{0}, size_t{0}, size_t{0}, size_t{0});
  const size_t startHtml = static_cast<size_t>(headerLength);
  // The offsets count bytes from the start of the header. With its 105 bytes and a prefix of 34,
  // the fragment begins at 139.
  const size_t startFragment = startHtml + prefix.size();
  const size_t endFragment = startFragment + Fragment.size();
  const size_t endHtml = endFragment + suffix.size();
  std::snprintf(header, sizeof header, kHeader, startHtml, endHtml, startFragment, endFragment);
  return std::string(header) + prefix + Fragment + suffix;
}
}  // namespace

bool TCustomVirtualStringTree::CopyToClipboard() {
  if (!Platform() || SelectedCount() == 0) return false;
  const std::string text = ContentToText(tstSelected, "\t");
  std::vector<TVTClipboardItem> items;
  // The same selection is offered in four formats, and the program that pastes takes the one it
  // understands best.
  items.push_back({cfUnicodeText, text});
  items.push_back({cfPlainText, text});
  items.push_back({cfCsv, ContentToCSV(tstSelected)});
  items.push_back({cfHtml, MakeClipboardHtml(ContentToHTML(tstSelected))});
  return Platform()->SetClipboard(items);
}

namespace {
// Case-insensitive order of UTF-8 texts (code point by code point, folded).
bool LessIgnoringCase(std::string_view A, std::string_view B) {
  size_t i = 0, j = 0;
  while (i < A.size() && j < B.size()) {
    const char32_t a = FoldCase(NextCodePoint(A, i));
    const char32_t b = FoldCase(NextCodePoint(B, j));
    if (a != b) return a < b;
  }
  // When one text is the beginning of the other, the shorter one comes first. Two texts of which
  // neither is less than the other count as equal, which is how the callers below test for a
  // match.
  return i >= A.size() && j < B.size();
}
}  // namespace

bool TCustomVirtualStringTree::RestoreSelectionActive() const {
  return TreeOptions().SelectionOptions().Contains(toRestoreSelection) && static_cast<bool>(OnGetText);
}

void TCustomVirtualStringTree::AddToSelection(PVirtualNode Node) {
  TBaseVirtualTree::AddToSelection(Node);
  // The texts of selected nodes are remembered in sorted order, so that AddChild can find them
  // quickly. The lock keeps a node that is being restored from changing the list it was found in.
  if (RestoreSelectionActive() && Selected(Node) && !TreeStates().Contains(tsPreviouslySelectedLocked)) {
    // A single selected node means that a new selection has begun, and the texts of the old one no
    // longer apply.
    if (SelectedCount() == 1) FPreviouslySelected.clear();
    const std::string text = Text(Node, 0);
    auto at = std::lower_bound(FPreviouslySelected.begin(), FPreviouslySelected.end(), text, LessIgnoringCase);
    if (at == FPreviouslySelected.end() || LessIgnoringCase(text, *at)) FPreviouslySelected.insert(at, text);
  }
  UpdateNextNodeToSelect(Node);
}

void TCustomVirtualStringTree::InternalRemoveFromSelection(PVirtualNode Node) {
  TBaseVirtualTree::InternalRemoveFromSelection(Node);
  if (!TreeOptions().SelectionOptions().Contains(toRestoreSelection) || FPreviouslySelected.empty() || Selected(Node))
    return;
  // Runs when nodes are deselected one at a time. Clearing the tree as a whole takes another path
  // and leaves the texts alone, which is what makes it possible to restore them after a refill.
  if (SelectedCount() == 0) {
    FPreviouslySelected.clear();
    return;
  }
  const std::string text = Text(Node, 0);
  auto at = std::lower_bound(FPreviouslySelected.begin(), FPreviouslySelected.end(), text, LessIgnoringCase);
  if (at != FPreviouslySelected.end() && !LessIgnoringCase(text, *at)) FPreviouslySelected.erase(at);
}

PVirtualNode TCustomVirtualStringTree::AddChild(PVirtualNode Parent, const void* UserData) {
  PVirtualNode node = TBaseVirtualTree::AddChild(Parent, UserData);
  if (node && RestoreSelectionActive() && !FPreviouslySelected.empty()) {
    const std::string text = Text(node, 0);
    auto at = std::lower_bound(FPreviouslySelected.begin(), FPreviouslySelected.end(), text, LessIgnoringCase);
    // A new node whose text in column 0 was selected before is selected again and scrolled into
    // view. Nodes are told apart by that text alone, so several nodes with the same text are all
    // selected.
    if (at != FPreviouslySelected.end() && !LessIgnoringCase(text, *at)) {
      DoStateChange({tsPreviouslySelectedLocked});
      TFinally unlock([this] { DoStateChange({}, {tsPreviouslySelectedLocked}); });
      SetSelected(node, true);
      if (PVirtualNode first = GetFirstSelected()) ScrollIntoView(first, true, false);
    }
  }
  return node;
}

bool TCustomVirtualStringTree::DoGetCellIsEmpty(PVirtualNode Node, TColumnIndex Column) {
  // A cell with text is never empty, whatever a handler says. For one without text the handler may
  // still decide, and without a handler it does not count as empty.
  if (!Text(Node, Column).empty()) return false;
  return TBaseVirtualTree::DoGetCellIsEmpty(Node, Column);
}

void TBrandeltStringTree::DoNodeDblClick(const THitInfo& HitInfo) {
  // A double click on a check box is meant for the box, so it does not reach the application as a
  // double click on the node. The base class has called this before it goes on to press the box.
  if (HitInfo.HitPositions.Contains(hiOnItem) && !HitInfo.HitPositions.Contains(hiOnItemCheckbox))
    TCustomVirtualStringTree::DoNodeDblClick(HitInfo);
}

}  // namespace lorimand
