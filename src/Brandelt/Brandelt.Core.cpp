#include "Brandelt/Brandelt.Core.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace lorimand {

namespace {

constexpr TVirtualNodeStates RootStates{vsInitialized, vsExpanded, vsHasChildren, vsVisible};

// Node blocks are at least 8-byte aligned, so the lowest pointer bit is free
// to mark an entry: a removed entry of the selection array, a child a tree
// sort descends into.
uintptr_t Address(PVirtualNode Node) { return reinterpret_cast<uintptr_t>(Node) & ~uintptr_t(1); }
bool IsMarked(PVirtualNode Node) { return (reinterpret_cast<uintptr_t>(Node) & 1u) != 0; }
PVirtualNode Marked(PVirtualNode Node) { return reinterpret_cast<PVirtualNode>(reinterpret_cast<uintptr_t>(Node) | 1u); }
PVirtualNode Unmarked(PVirtualNode Node) { return reinterpret_cast<PVirtualNode>(Address(Node)); }

bool IsCheckBoxLike(TCheckType Type) { return Type == ctTriStateCheckBox || Type == ctCheckBox; }

uint16_t ClampHeight(int64_t Value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(Value, 0, 0xFFFF));
}

// Restores a state on scope exit, also when an event handler raises.
template <typename F>
class TFinally {
 public:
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
  switch (State) {
    case csUncheckedNormal:
    case csUncheckedPressed: return csUncheckedPressed;
    case csCheckedNormal:
    case csCheckedPressed: return csCheckedPressed;
    default: return csMixedPressed;
  }
}

TCheckState UnpressedCheckState(TCheckState State) {
  switch (State) {
    case csUncheckedPressed: return csUncheckedNormal;
    case csCheckedPressed: return csCheckedNormal;
    case csMixedPressed: return csMixedNormal;
    default: return State;
  }
}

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

void TCustomStringTreeOptions::SetStringOptions(TVTStringOptions Value) { FStringOptions = Value; }

void TCustomStringTreeOptions::AssignTo(TCustomVirtualTreeOptions& Dest) const {
  if (auto* d = dynamic_cast<TCustomStringTreeOptions*>(&Dest)) d->SetStringOptions(FStringOptions);
  TCustomVirtualTreeOptions::AssignTo(Dest);
}

// ---------------------------------------------------------------------------
// Columns and header

TVirtualTreeColumn::TVirtualTreeColumn(TVirtualTreeColumns* Owner, TColumnIndex Index)
    : FOwner(Owner), FIndex(Index), FPosition(static_cast<uint32_t>(Index)) {}

void TVirtualTreeColumn::SetWidth(int32_t Value) { FWidth = std::min(FMaxWidth, std::max(FMinWidth, Value)); }

void TVirtualTreeColumn::SetMinWidth(int32_t Value) {
  if (Value < 0) Value = 0;
  FMinWidth = std::min(Value, FMaxWidth);
  SetWidth(FWidth);
}

void TVirtualTreeColumn::SetMaxWidth(int32_t Value) {
  FMaxWidth = std::max(Value, FMinWidth);
  SetWidth(FWidth);
}

TVirtualTreeColumn* TVirtualTreeColumns::Add() {
  auto column = std::make_unique<TVirtualTreeColumn>(this, Count());
  TVirtualTreeColumn* result = column.get();
  FItems.push_back(std::move(column));
  // A tree with columns always has a main column to draw its structure in.
  if (FHeader->FMainColumn == NoColumn) FHeader->FMainColumn = 0;
  return result;
}

void TVirtualTreeColumns::Clear() {
  FHeader->FAutoSizeIndex = NoColumn;
  FHeader->FMainColumn = NoColumn;
  FHeader->FSortColumn = NoColumn;
  if (FHeader->FOwner) FHeader->FOwner->FFocusedColumn = NoColumn;
  FItems.clear();
}

TVirtualTreeColumn* TVirtualTreeColumns::GetItem(TColumnIndex Index) const {
  return IsValidColumn(Index) ? FItems[static_cast<size_t>(Index)].get() : nullptr;
}

TVirtualTreeColumn* TVirtualTreeColumns::ColumnAtPosition(uint32_t Position) const {
  for (const auto& c : FItems)
    if (c->FPosition == Position) return c.get();
  return nullptr;
}

TVTHeader::TVTHeader(TBaseVirtualTree* Owner) : FOwner(Owner), FColumns(this) {}

void TVTHeader::SetOptions(TVTHeaderOptions Value) {
  if (Value == FOptions) return;
  TVTHeaderOptions old = FOptions;
  FOptions = Value;
  if (Value.Contains(hoGroupView) && !old.Contains(hoGroupView)) FHeight *= 2;
  if (!Value.Contains(hoGroupView) && old.Contains(hoGroupView)) FHeight /= 2;
  if (FOwner) FOwner->Invalidate();
}

void TVTHeader::SetMainColumn(TColumnIndex Value) {
  TColumnIndex v = NoColumn;
  if (FColumns.Count() > 0) v = Value < 1 ? 0 : std::min(Value, FColumns.Count() - 1);
  if (v == FMainColumn) return;
  FMainColumn = v;
  if (FOwner) {
    if (!FOwner->TreeOptions().SelectionOptions().Contains(toExtendedFocus)) FOwner->FFocusedColumn = v;
    FOwner->Invalidate();
  }
}

void TVTHeader::SortTreeIfAuto() {
  if (!FOwner) return;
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
  auto hasOptions = [&](size_t i) { return (cols[i]->Options() * Required) == Required; };
  auto canMove = [&](size_t i) { return hasOptions(i) && (grow ? w[i] < limit[i] : w[i] > limit[i]); };
  int64_t toGo = grow ? Change : -static_cast<int64_t>(Change);
  while (toGo > 0) {
    int64_t room = 0;
    int64_t n = 0;
    for (size_t i = 0; i < cols.size(); ++i)
      if (canMove(i)) {
        room += grow ? limit[i] - w[i] : w[i] - limit[i];
        ++n;
      }
    if (n == 0) break;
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
        size_t i = grow ? k : cols.size() - 1 - k;
        if (!canMove(i) || cols[i]->LastResizeGrew == grow) continue;
        cols[i]->LastResizeGrew = grow;
        w[i] += grow ? 1 : -1;
        --toGo;
        --rest;
        gave = true;
      }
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
    applied += cols[i]->Width() - old;
  }
  return applied;
}

// ---------------------------------------------------------------------------
// The shared background worker

class TWorkerThread {
 public:
  static void AddThreadReference();
  static void ReleaseThreadReference(TBaseVirtualTree* Tree);
  static void QueueTree(TBaseVirtualTree* Tree);
  static void UnqueueTree(TBaseVirtualTree* Tree);
  static bool Exists();

 private:
  TWorkerThread() : FThread([this] { Execute(); }) {}
  ~TWorkerThread() {
    {
      std::lock_guard<std::mutex> lk(FQueueLock);
      FTerminated = true;
      FSignalled = true;
    }
    FEvent.notify_all();
    FThread.join();
  }
  void Execute();
  void WaitForTree(TBaseVirtualTree* Tree);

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
  std::vector<TBaseVirtualTree*> FQueue;
  std::atomic<TBaseVirtualTree*> FCurrentTree{nullptr};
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
  Tree->DoStateChange({}, {tsStopValidation});
  TWorkerThread* w;
  {
    std::lock_guard<std::mutex> lk(GlobalLock());
    w = FInstance;
  }
  if (!w) return;
  {
    std::lock_guard<std::mutex> lk(w->FQueueLock);
    if (std::find(w->FQueue.begin(), w->FQueue.end(), Tree) != w->FQueue.end()) return;
    Tree->FValidationGeneration = Tree->FCacheGeneration.load();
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
    Tree->FInWorker.store(false);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(w->FQueueLock);
    auto it = std::find(w->FQueue.begin(), w->FQueue.end(), Tree);
    if (it != w->FQueue.end()) w->FQueue.erase(it);
    if (w->FCurrentTree.load() != Tree) Tree->FInWorker.store(false);
  }
  w->WaitForTree(Tree);
}

void TWorkerThread::WaitForTree(TBaseVirtualTree* Tree) {
  std::unique_lock<std::mutex> lk(FQueueLock);
  while (FCurrentTree.load() == Tree) {
    lk.unlock();
    Tree->ProcessStateMessages();
    lk.lock();
    FIdle.wait_for(lk, std::chrono::milliseconds(1), [&] { return FCurrentTree.load() != Tree; });
  }
  lk.unlock();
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
        if (!FQueue.empty()) FSignalled = true;
      }
      FCurrentTree.store(tree);
    }
    if (!tree) continue;
    const uint64_t generation = tree->FValidationGeneration;
    tree->PostStateChange(TBaseVirtualTree::CodeValidating,
                          TBaseVirtualTree::CodeUseCache | TBaseVirtualTree::CodeValidationNeeded, generation);
    bool done = false;
    try {
      if (!tree->ValidationStopRequested()) done = tree->ValidateCache();
    } catch (...) {
      done = false;
    }
    tree->PostStateChange(done ? TBaseVirtualTree::CodeUseCache : 0,
                          TBaseVirtualTree::CodeStopValidation | TBaseVirtualTree::CodeValidating, generation);
    {
      std::lock_guard<std::mutex> lk(FQueueLock);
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
  InitRootNode(0);
  TWorkerThread::AddThreadReference();
}

TBaseVirtualTree::~TBaseVirtualTree() {
  InterruptValidation();
  TVTMiscOptions misc = FOptions->MiscOptions();
  misc.Exclude(toReadOnly);
  FOptions->SetMiscOptions(misc);
  TWorkerThread::ReleaseThreadReference(this);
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
  FHeader->FSortDirection = Source.FHeader->FSortDirection;
  FHeader->FSortColumn = std::min(Source.FHeader->FSortColumn, FHeader->Columns().Count() - 1);
  SetIndent(Source.FIndent);
  SetMargin(Source.FMargin);
  SetNodeAlignment(Source.FNodeAlignment);
  SetNodeDataSize(Source.FNodeDataSize);
  Source.FOptions->AssignTo(*FOptions);
  SetRootNodeCount(Source.RootNodeCount());
  SetEmptyListMessage(Source.FEmptyListMessage);
  SetTextMargin(Source.FTextMargin);
}

// ---------------------------------------------------------------------------
// Node model

TBaseVirtualTree* TBaseVirtualTree::TreeFromNode(PVirtualNode Node) {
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
    void* grown = std::realloc(static_cast<void*>(FRoot), size);
    if (!grown) throw std::bad_alloc();
    FRoot = static_cast<PVirtualNode>(grown);
    if (size > OldSize) std::memset(reinterpret_cast<char*>(FRoot) + OldSize, 0, size - OldSize);
  }
  FRoot->States = RootStates;
  FRoot->Align = 50;
  FRoot->NodeHeight = ClampHeight(FDefaultNodeHeight);
  if (FRoot->ChildCount == 0) {
    FRoot->TotalHeight = FRoot->NodeHeight;
    FRoot->TotalCount = 1;
  }
  FRoot->Parent = reinterpret_cast<PVirtualNode>(this);
  FRoot->PrevSibling = FRoot;
  FRoot->NextSibling = FRoot;
}

uint32_t TBaseVirtualTree::AllocateInternalData(uint32_t Size) {
  // Existing blocks are not enlarged, so nodes must not exist yet.
  if (FRoot && FRoot->ChildCount > 0) throw EVirtualTreeError(SInternalDataTooLate);
  const uint32_t offset = NodeHeaderSize + FTotalInternalDataSize;
  const uint32_t oldSize = NodeHeaderSize + FTotalInternalDataSize;
  FTotalInternalDataSize += (Size + 7u) & ~7u;
  InitRootNode(FRoot ? oldSize : 0);
  return offset;
}

uint32_t TBaseVirtualTree::NodeBlockSize() const {
  return NodeHeaderSize + FTotalInternalDataSize + static_cast<uint32_t>(std::max(FNodeDataSize, 0));
}

void TBaseVirtualTree::EnsureNodeDataSize() {
  if (FNodeDataSize != -1) return;
  FNodeDataSize = 8;
  if (OnGetNodeDataSize) OnGetNodeDataSize(this, FNodeDataSize);
  if (FNodeDataSize < 0) FNodeDataSize = 0;
}

void TBaseVirtualTree::CheckRoomForUserData() {
  // Checked before anything is made, so a refused call leaves the tree as it was.
  EnsureNodeDataSize();
  if (FNodeDataSize < static_cast<int32_t>(sizeof(void*))) throw EVirtualTreeError(SCannotSetUserData);
}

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

void* TBaseVirtualTree::GetNodeData(PVirtualNode Node) {
  if (!Node || Node == FRoot || FNodeDataSize <= 0) return nullptr;
  // Written only once: comparisons read data millions of times.
  if (!Node->States.Contains(vsOnFreeNodeCallRequired)) Node->States.Include(vsOnFreeNodeCallRequired);
  return reinterpret_cast<char*>(Node) + NodeHeaderSize + FTotalInternalDataSize;
}

uint32_t TBaseVirtualTree::GetNodeLevel(PVirtualNode Node) const {
  uint32_t level = 0;
  if (!Node || Node == FRoot) return 0;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent) ++level;
  return level;
}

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
  if (IsEffectivelyFiltered(Node)) return;
  AdjustTotalHeight(Node, diff, true);
  InvalidateCache();
  if (!FullyVisible(Node) || FUpdateCount > 0 || FStates.ContainsAny({tsPainting, tsSizing})) return;
  ScheduleCacheValidation();
  InvalidateToBottom(Node);
  UpdateScrollBars(true);
}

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
  UpdateVerticalRange();
}

void TBaseVirtualTree::MeasureItemHeight(TCanvas* Canvas, PVirtualNode Node) {
  if (!Node || Node == FRoot || Node->States.Contains(vsHeightMeasured)) return;
  // The worker reads heights while it walks and must never raise events.
  if (!IsGUIThread()) return;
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
  Node->States.Include(vsInitialized);
  DoInitNode(Node->Parent == FRoot ? nullptr : Node->Parent, Node, initStates);
  if (initStates.Contains(ivsDisabled)) Node->States.Include(vsDisabled);
  if (initStates.Contains(ivsHasChildren)) Node->States.Include(vsHasChildren);
  if (initStates.Contains(ivsSelected)) AddToSelection(Node);
  if (initStates.Contains(ivsMultiline)) Node->States.Include(vsMultiline);
  if (initStates.Contains(ivsFiltered)) SetFilteredCore(Node, true);
  if (Node->States.Contains(vsExpanded) != initStates.Contains(ivsExpanded)) {
    if (initStates.Contains(ivsExpanded))
      ToggleNode(Node);
    else if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0)
      InitChildren(Node);
  }
}

void TBaseVirtualTree::InitChildren(PVirtualNode Node) {
  if (!Node || Node == FRoot || !Node->States.Contains(vsHasChildren)) return;
  uint32_t count = Node->ChildCount;
  if (DoInitChildren(Node, count)) {
    SetChildCount(Node, count);
    if (count == 0) Node->States.Exclude(vsHasChildren);
  }
}

void TBaseVirtualTree::ValidateNode(PVirtualNode Node, bool Recursive) {
  if (!Node) Node = FRoot;
  if (Node != FRoot && !Node->States.Contains(vsInitialized)) InitNode(Node);
  if (!Recursive) return;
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
    Node->States.Exclude(TVirtualNodeStates{vsChecking, vsDeleting, vsHeightMeasured});
    InitNode(Node);
  }
  if (Recursive) ReinitChildren(Node, true);
}

void TBaseVirtualTree::ReinitChildren(PVirtualNode Node, bool Recursive) {
  if (!Node) Node = FRoot;
  InitChildren(Node);
  for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) ReinitNode(child, Recursive);
}

void TBaseVirtualTree::ResetNode(PVirtualNode Node) {
  if (!Node || Node == FRoot) {
    Clear();
    return;
  }
  DoReset(Node);
  DeleteChildren(Node, false);
  Node->States.Exclude(
      TVirtualNodeStates{vsInitialized, vsChecking, vsDeleting, vsExpanded, vsHasChildren, vsHeightMeasured});
  InvalidateNode(Node);
}

// ---------------------------------------------------------------------------
// Structure

void TBaseVirtualTree::Finish() {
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
  return column == NoColumn || FHeader->Columns().IsValidColumn(column);
}

void TBaseVirtualTree::AutoSortIfWanted(PVirtualNode Node, bool DoInit) {
  if (AutoSortActive()) Sort(Node, FHeader->SortColumn(), FHeader->SortDirection(), DoInit);
}

uint32_t TBaseVirtualTree::VisibleRowsOf(PVirtualNode Node) const {
  return CountVisibleChildren(Node) + (IsEffectivelyVisible(Node) ? 1u : 0u);
}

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
      if (measure && IsGUIThread()) {
        int32_t h = child->NodeHeight;
        child->States.Include(vsHeightMeasured);
        DoMeasureItem(MeasureCanvas(), child, h);
        child->NodeHeight = ClampHeight(h);
        child->TotalHeight = child->NodeHeight;
      }
      heights += child->TotalHeight;
    }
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

PVirtualNode TBaseVirtualTree::AddChild(PVirtualNode Parent, const void* UserData) {
  if (IsReadOnly()) return nullptr;
  if (UserData) CheckRoomForUserData();
  if (!Parent) Parent = FRoot;
  if (Parent != FRoot && !Parent->States.Contains(vsInitialized)) InitNode(Parent);
  ++FUpdateCount;
  {
    TFinally restore([this] { --FUpdateCount; });
    SetChildCount(Parent, Parent->ChildCount + 1);
    Parent->States.Exclude(vsAllChildrenHidden);
  }
  PVirtualNode result = Parent->LastChild;
  if (UserData) {
    std::memcpy(GetNodeData(result), &UserData, sizeof(UserData));
    result->States.Include(vsOnFreeNodeCallRequired);
  }
  InvalidateCache();
  if (FUpdateCount == 0) {
    ScheduleCacheValidation();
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
    if (Mode == amInsertBefore) Mode = amAddChildFirst;
    if (Mode == amInsertAfter) Mode = amAddChildLast;
  }
  if (UserData) CheckRoomForUserData();
  if ((Mode == amAddChildFirst || Mode == amAddChildLast) && Node != FRoot) {
    if (!Node->States.Contains(vsInitialized)) InitNode(Node);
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
  if (Node->ChildCount == 0 || (IsReadOnly() && !FDestroying)) {
    if (ResetHasChildren && Node != FRoot) Node->States.Exclude(vsHasChildren);
    return;
  }
  ++FUpdateCount;
  {
    TFinally restore([this] { --FUpdateCount; });
    InterruptValidation();
    const bool childrenVisible =
        Node == FRoot || (FullyVisible(Node) && Node->States.Contains(vsExpanded));
    Node->States.Include(vsClearing);
    // Deepest last child first; the list stays well linked at every step so a
    // handler looking at the tree never meets a freed node.
    while (PVirtualNode child = Node->LastChild) {
      if (childrenVisible && IsEffectivelyVisible(child)) --FVisibleCount;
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
  const bool clearing = parent->States.Contains(vsClearing);
  if (!clearing) StructureChange(parent == FRoot ? nullptr : parent, crChildDeleted);
  if (!Node->States.Contains(vsSelected)) {
    InvalidateToBottom(parent);
  } else if (FUpdateCount > 0) {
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
  std::vector<PVirtualNode> nodes = GetSortedSelection(true);
  for (size_t i = nodes.size(); i-- > 0;) {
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
  const uint32_t rows = FullyVisible(Node) ? VisibleRowsOf(Node) : 0;
  --parent->ChildCount;
  if (parent->ChildCount == 0) {
    parent->States.Exclude(vsAllChildrenHidden);
    if (parent != FRoot) parent->States.Exclude(TVirtualNodeStates{vsHasChildren, vsExpanded});
  }
  AdjustTotalCount(parent, -static_cast<int64_t>(Node->TotalCount), true);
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
  if (parent->States.Contains(vsExpanded) && Node->States.Contains(vsVisible))
    AdjustTotalHeight(parent, Node->TotalHeight, true);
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
    if (Target->States.Contains(vsHasChildren) && Target->ChildCount == 0) TargetTree->InitChildren(Target);
  }
}

void TBaseVirtualTree::MoveTo(PVirtualNode Source, PVirtualNode Target, TVTNodeAttachMode Mode, bool ChildrenOnly) {
  if (Mode == amNoWhere || !Source || Source == FRoot || IsReadOnly()) return;
  if (Target == Source && !(ChildrenOnly && (Mode == amInsertBefore || Mode == amInsertAfter))) return;
  if (TreeFromNode(Source) != this) throw EVirtualTreeError(SCrossTreeMove);
  TBaseVirtualTree* targetTree = nullptr;
  PrepareMoveTarget(Target, Mode, targetTree);
  if (targetTree != this) throw EVirtualTreeError(SCrossTreeMove);
  const bool allowed = DoNodeMoving(Source, Target == FRoot ? nullptr : Target);
  if (allowed) {
    if (Target != Source && HasAsParent(Target, Source)) throw EVirtualTreeError(STargetIsChild);
    InterruptValidation();
    if (!ChildrenOnly) {
      InternalDisconnectNode(Source, true, true);
      InternalConnectNode(Source, Target, Mode);
      DoNodeMoved(Source);
    } else {
      // Children keep their order: modes that put each moved node in front of
      // the previous one take them last to first.
      const bool backwards = Mode == amAddChildFirst || Mode == amInsertAfter;
      while (PVirtualNode child = backwards ? Source->LastChild : Source->FirstChild) {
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
  std::memcpy(static_cast<void*>(copy), static_cast<const void*>(Source), NodeBlockSize());
  copy->States.Exclude(TVirtualNodeStates{vsSelected, vsChecking, vsDeleting, vsClearing, vsToggling});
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
  PVirtualNode first = copies.empty() ? nullptr : (ChildrenOnly && (Mode == amAddChildFirst || Mode == amInsertAfter)
                                                       ? copies.back()
                                                       : copies.front());
  StructureChange(first, crNodeCopied);
  return first;
}

// ---------------------------------------------------------------------------
// Visibility and expansion

bool TBaseVirtualTree::IsEffectivelyFiltered(PVirtualNode Node) const {
  return Node && Node->States.Contains(vsFiltered) && !FOptions->PaintOptions().Contains(toShowFilteredNodes);
}

bool TBaseVirtualTree::IsEffectivelyVisible(PVirtualNode Node) const {
  return Node && Node->States.Contains(vsVisible) && !IsEffectivelyFiltered(Node);
}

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
  const bool shownIfVisible = parentExpanded && (parent == FRoot || FullyVisible(parent));
  const uint32_t before = FVisibleCount;
  if (Value) {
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
  if (FOptions->PaintOptions().Contains(toShowFilteredNodes)) {
    Node->States.Set(vsFiltered, Value);
    return;
  }
  const bool fully = FullyVisible(Node);
  Node->States.Set(vsFiltered, Value);
  // A filtered node keeps its children's rows but loses its own.
  AdjustTotalHeight(Node, Value ? -static_cast<int64_t>(Node->NodeHeight) : Node->NodeHeight, true);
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
    Node->States.Set(vsAllChildrenHidden, !Node->States.Contains(vsHasChildren));
  }
}

void TBaseVirtualTree::DetermineHiddenChildrenFlagAllNodes() {
  for (PVirtualNode n = GetFirstNoInit(false); n; n = GetNextNoInit(n, false)) DetermineHiddenChildrenFlag(n);
}

void TBaseVirtualTree::ToggleNode(PVirtualNode Node) {
  if (!Node || Node == FRoot) return;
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
        for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) {
          if (!child->States.Contains(vsVisible)) continue;
          MeasureItemHeight(MeasureCanvas(), child);
          heightDelta += child->TotalHeight;
        }
        AutoSortIfWanted(Node, false);
      }
      if (!Node->States.Contains(vsExpanded)) {  // a handler may have expanded it already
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
        const uint32_t rows = FullyVisible(Node) ? CountVisibleChildren(Node) : 0;
        AdjustTotalHeight(Node, OwnHeight(Node), false);
        FVisibleCount -= rows;
        Node->States.Exclude(vsExpanded);
      }
      DoCollapsed(Node);
      if (FOptions->AutoOptions().Contains(toAutoFreeOnCollapse) && Node->ChildCount > 0) {
        DeleteChildren(Node, false);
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
  if (FRoot->TotalCount <= 1) return;
  PVirtualNode stop = nullptr;
  if (!Node || Node == FRoot) {
    Node = GetFirst();
  } else {
    if (!Node->States.Contains(vsInitialized)) InitNode(Node);
    PVirtualNode s = Node;
    while (s != FRoot && !s->NextSibling) s = s->Parent;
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
  if (Duration == 0) return false;
  if (FStates.Contains(tsInAnimation)) return true;
  DoStateChange({tsInAnimation});
  TFinally leave([this] { DoStateChange({}, {tsInAnimation}); });
  using clock = std::chrono::steady_clock;
  int64_t remainingTime = Duration;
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
      while (remainingSteps > 0 && remainingTime / remainingSteps == 0) {
        ++stepSize;
        remainingSteps = remainingTime / stepSize;
      }
    }
    step = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(Steps) - remainingSteps));
  }
  Callback(0, 0, Data);
  return true;
}

// ---------------------------------------------------------------------------
// Navigation

namespace {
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
      result = Node;
      while (result != FRoot && !(Forward ? result->NextSibling : result->PrevSibling)) result = result->Parent;
      result = result == FRoot ? nullptr : (Forward ? result->NextSibling : result->PrevSibling);
    }
  } else {
    // The parent comes after its children: the sibling's deepest end, else the parent.
    result = Forward ? Node->NextSibling : Node->PrevSibling;
    if (result) {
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
    result = GetNext(Node);
  }
  while (result && result->States.Contains(vsHasChildren)) result = GetNext(result);
  InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetNextLevel(PVirtualNode Node, uint32_t Level) {
  if (!Node || Node == FRoot) return nullptr;
  uint32_t level = GetNodeLevel(Node);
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
  return GetNextLevel(r, Level);
}

PVirtualNode TBaseVirtualTree::GetNextSelected(PVirtualNode Node, bool ConsiderChildrenAbove) {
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
    PVirtualNode child = VisibleChildAtEnd(Node, !Forward, true, DoInit);
    if (!child) break;
    Node = child;
  }
  return Node;
}

PVirtualNode TBaseVirtualTree::FirstVisibleImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered,
                                                bool DoInit) {
  if (!Node) Node = FRoot;
  if (Node != FRoot && !(FullyVisible(Node) && Node->States.Contains(vsExpanded))) return nullptr;
  PVirtualNode result = VisibleChildAtEnd(Node, false, true, DoInit);
  if (result && ChildrenAbove(ConsiderChildrenAbove)) result = DeepestVisibleAtEnd<true>(result, DoInit);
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
  if (HasAsParent(Node1, Node2)) return above ? -1 : 1;
  if (HasAsParent(Node2, Node1)) return above ? 1 : -1;
  uint32_t l1 = GetNodeLevel(Node1);
  uint32_t l2 = GetNodeLevel(Node2);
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
  std::lock_guard<std::recursive_mutex> lk(FStatesLock);
  // Raised only when the set really changes (Leave wins over Enter).
  if (OnStateChange && ((FStates + Enter) - Leave) != FStates) OnStateChange(this, Enter, Leave);
  FStates = (FStates + Enter) - Leave;
  FStopRequested.store(FStates.Contains(tsStopValidation), std::memory_order_release);
}

void TBaseVirtualTree::BeginUpdate() {
  if (!FDestroying) {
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
    TFinally always([this] {
      if (AutoSortActive()) SortTree(FHeader->SortColumn(), FHeader->SortDirection(), true);
      SuspendRedraw(false);
      if (HandleAllocated()) Invalidate();
    });
    if (FStates.Contains(tsUpdateHiddenChildrenNeeded)) {
      DetermineHiddenChildrenFlagAllNodes();
      DoStateChange({}, {tsUpdateHiddenChildrenNeeded});
    }
    DoStateChange({}, {tsUpdating});
    PackSelection();
    InvalidateCache();
    ScheduleCacheValidation();
    if (HandleAllocated()) UpdateScrollBars(false);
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
    if (FLastStructureChangeReason == crIgnore)
      FLastStructureChangeReason = Reason;
    else if (Reason != crIgnore)
      FLastStructureChangeReason = crAccumulated;
  }
}

void TBaseVirtualTree::Change(PVirtualNode Node) {
  AdviseChangeEvent(false, Node, crIgnore);
  if (FUpdateCount > 0) return;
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
  if (Kind == tkChange && FStates.Contains(tsChangePending)) DoChange(FLastChangedNode);
  if (Kind == tkStructureChange && FStates.Contains(tsStructureChangePending))
    DoStructureChange(FLastStructureChangeNode, FLastStructureChangeReason);
}

void TBaseVirtualTree::StartOperation(TVTOperationKind OperationKind) {
  ++FOperationCount;
  DoStartOperation(OperationKind);
  if (FOperationCount == 1) FOperationCanceled = false;
}

void TBaseVirtualTree::EndOperation(TVTOperationKind OperationKind) {
  --FOperationCount;
  DoEndOperation(OperationKind);
}

void TBaseVirtualTree::CancelOperation() {
  if (FOperationCount > 0) FOperationCanceled = true;
}

// ---------------------------------------------------------------------------
// Sorting

void TBaseVirtualTree::MergeSortRange(PVirtualNode* Items, PVirtualNode* Buffer, size_t Count, TColumnIndex Column,
                                      TSortDirection Direction) {
  // Top-down merge sort: the first Count div 2 nodes and the rest are sorted,
  // then merged; on ties the left run's node comes first, so the sort is stable.
  if (Count < 2) return;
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
      takeRight = Direction == sdAscending ? c > 0 : c < 0;
    }
    *out++ = takeRight ? *right++ : *left++;
  }
  std::copy(left, leftEnd, out);
}

void TBaseVirtualTree::SortChildren(PVirtualNode Node, std::vector<PVirtualNode>& Items, TColumnIndex Column,
                                    TSortDirection Direction) {
  // A run that is already in order stays as it is (a stable sort cannot move
  // anything), which makes re-sorting after each update block cheap.
  bool ordered = true;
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
    n->PrevSibling = prev;
    if (prev)
      prev->NextSibling = n;
    else
      Node->FirstChild = n;
    n->Index = index++;
    prev = n;
  }
  prev->NextSibling = nullptr;
  Node->LastChild = prev;
}

void TBaseVirtualTree::SortCore(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction, bool DoInit,
                                std::vector<PVirtualNode>* Descend) {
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
    if (FOperationCanceled) break;
    SortTreeRecursive(child, Column, Direction, DoInit);
  }
}

void TBaseVirtualTree::SortTree(TColumnIndex Column, TSortDirection Direction, bool DoInit) {
  if (FRoot->TotalCount < 3) return;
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
  if (Child->CheckState == State || Child->States.Contains(vsDisabled)) return;
  TCheckState s = State;
  if (DoChecking(Child, s)) ApplyCheckState(Child, s);
}

bool TBaseVirtualTree::SetCheckStateCore(PVirtualNode Node, TCheckState NewState) {
  if (Node->States.Contains(vsChecking)) return false;
  Node->States.Include(vsChecking);
  TFinally unguard([Node] { Node->States.Exclude(vsChecking); });
  if (Node->States.Contains(vsInitialized)) {
    if (Node->CheckState == NewState) return false;
  } else {
    InitNode(Node);
  }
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
      switch (child->CheckState) {
        case csUncheckedNormal: ++unchecked; break;
        case csCheckedNormal: ++checked; break;
        case csMixedNormal: ++mixed; break;
        default: break;
      }
    }
    if (mixed > 0)
      NewState = csMixedNormal;
    else if (checked > 0)
      NewState = unchecked > 0 ? csMixedNormal : csCheckedNormal;
  } else if (Node->CheckType == ctRadioButton && NewState == csCheckedNormal) {
    for (PVirtualNode s = Node->Parent->FirstChild; s; s = s->NextSibling)
      if (s->CheckType == ctRadioButton) s->CheckState = csUncheckedNormal;
    Invalidate();
  }
  Node->CheckState = NewState;
  PVirtualNode parent = Node->Parent;
  bool result = true;
  if (parent != FRoot) {
    if (!parent->States.Contains(vsInitialized)) InitNode(parent);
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
    const TCheckState s = c == Node ? NewCheckState : c->CheckState;
    ++count;
    if (s == csCheckedNormal || s == csCheckedPressed) ++checked;
    if (s == csMixedNormal) mixed = true;
  }
  TCheckState state = (checked == 0 && !mixed) ? csUncheckedNormal : (checked < count ? csMixedNormal : csCheckedNormal);
  if (!DoChecking(parent, state)) return false;
  ApplyCheckState(parent, state);
  return true;
}

void TBaseVirtualTree::SetCheckState(PVirtualNode Node, TCheckState Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsDisabled)) return;
  if (Node->CheckState == Value && Node->States.Contains(vsInitialized)) return;
  TCheckState v = Value;
  if (DoChecking(Node, v)) ApplyCheckState(Node, v);
}

void TBaseVirtualTree::SetCheckType(PVirtualNode Node, TCheckType Value) {
  if (!Node || Node == FRoot || Node->CheckType == Value || IsReadOnly()) return;
  Node->CheckType = Value;
  if (Value != ctTriStateCheckBox && (Node->CheckState == csMixedNormal || Node->CheckState == csMixedPressed))
    Node->CheckState = csUncheckedNormal;
  InvalidateNode(Node);
}

// ---------------------------------------------------------------------------
// Selection store

bool TBaseVirtualTree::FindNodeInSelection(PVirtualNode Node, int32_t& Index, int32_t LowBound,
                                           int32_t HighBound) const {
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
  return lo < count && FSelection[static_cast<size_t>(lo)] == Node;
}

bool TBaseVirtualTree::InternalAddToSelection(const PVirtualNode* NewItems, int32_t NewLength, bool ForceInsert) {
  if (!NewItems || NewLength <= 0) return false;
  const TVTSelectionOptions options = FOptions->SelectionOptions();
  if (!ForceInsert) {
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

void TBaseVirtualTree::InternalRemoveFromSelection(PVirtualNode Node) {
  if (FSelectionLocked || !Node || !Node->States.Contains(vsSelected)) return;
  Node->States.Exclude(vsSelected);
  int32_t index = 0;
  if (FindNodeInSelection(Node, index)) FSelection.erase(FSelection.begin() + index);
  if (SelectedCount() == 0) ResetRangeAnchor();
  if (SelectedCount() <= 1) UpdateNextNodeToSelect(Node);
  DoRemoveFromSelection(Node);
  Change(Node);
}

void TBaseVirtualTree::RemoveFromSelection(PVirtualNode Node) {
  if (!Node || !Node->States.Contains(vsSelected)) return;
  int32_t index = 0;
  Node->States.Exclude(vsSelected);
  if (FindNodeInSelection(Node, index)) {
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
  FRangeAnchor = FFocusedNode;
  FLastSelectionLevel = -1;
}

void TBaseVirtualTree::UpdateNextNodeToSelect(PVirtualNode Node) {
  if (!FOptions->SelectionOptions().Contains(toAlwaysSelectNode) || !Node || Node == FRoot) return;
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
    Change(nullptr);
  }
  return true;
}

void TBaseVirtualTree::ClearSelection() {
  if (FSelectionLocked || FDestroying) return;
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
    SelectNodes(FRangeAnchor, NewNode, true);
    Invalidate();
  } else if (ctrl) {
    if (!FOptions->SelectionOptions().Contains(toSiblingSelectConstraint)) FRangeAnchor = NewNode;
    if (DragPending) {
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
  PVirtualNode result = (Node && Node != FRoot) ? GetPreviousVisible(Node, true) : nullptr;
  return result ? result : GetFirstVisible(nullptr, true);
}

void TBaseVirtualTree::SelectNodes(PVirtualNode StartNode, PVirtualNode EndNode, bool AddOnly) {
  if (FSelectionLocked) return;
  ClearTempCache();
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
    bool take = n != a && n != b;
    if (n == a) take = !anchor || CompareNodePositions(a, anchor, true) < 0;
    if (n == b) take = !anchor || CompareNodePositions(b, anchor, true) > 0;
    if (take) InternalCacheNode(n);
    if (n == b) break;
  }
  PackSelection();
  if (anchor && !anchor->States.Contains(vsSelected)) InternalCacheNode(anchor);
  if (!FTempNodeCache.empty()) AddToSelection(FTempNodeCache.data(), static_cast<int32_t>(FTempNodeCache.size()), false);
  ClearTempCache();
}

void TBaseVirtualTree::RemoveRangeFromSelection(PVirtualNode FromNode, PVirtualNode ToNode) {
  FromNode = ShownOrBefore(FromNode);
  ToNode = ShownOrBefore(ToNode);
  if (!FromNode || !ToNode) return;
  if (CompareNodePositions(FromNode, ToNode, true) > 0) std::swap(FromNode, ToNode);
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
    if (!Ask || DoFocusChanging(FFocusedNode, Node, FFocusedColumn, FFocusedColumn)) {
      PVirtualNode old = FFocusedNode;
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
  FCacheGeneration.fetch_add(1, std::memory_order_acq_rel);
  if (!FStates.Contains(tsValidationNeeded) || FStates.Contains(tsUseCache))
    DoStateChange({tsValidationNeeded}, {tsUseCache});
  FRootIndexCacheDirty = true;
}

void TBaseVirtualTree::ScheduleCacheValidation() {
  InterruptValidation();
  if (FStates.Contains(tsValidationNeeded) && FVisibleCount > FCacheThreshold) TWorkerThread::QueueTree(this);
}

void TBaseVirtualTree::InterruptValidation() {
  if (!FInWorker.load(std::memory_order_acquire)) {
    // Nothing queued or running: only make sure the cache is out of use.
    if (FStates.Contains(tsUseCache) || !FStates.Contains(tsStopValidation))
      DoStateChange({tsStopValidation}, {tsUseCache});
    return;
  }
  DoStateChange({tsStopValidation}, {tsUseCache});
  const bool wasValidating = TreeStates().Contains(tsValidating) || FInWorker.load();
  TWorkerThread::UnqueueTree(this);
  if (wasValidating) InvalidateCache();
}

bool TBaseVirtualTree::ValidationStopRequested() const { return FStopRequested.load(std::memory_order_acquire); }

bool TBaseVirtualTree::ValidateCache() {
  if (ValidationStopRequested()) return false;
  const uint32_t visible = FVisibleCount;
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
      if (written == size) break;
      FPositionCache[written++] = TCacheEntry{n, top};
    }
    last = n;
    lastTop = top;
    top += n->NodeHeight;  // measuring never happens on this thread
    ++index;
  }
  if (!stopped && written < size) {
    FPositionCache.resize(written + 1);
    FPositionCache[written] = TCacheEntry{last, lastTop};
  }
  return index > 0 && !stopped;
}

void TBaseVirtualTree::PostStateChange(uint32_t EnterCode, uint32_t LeaveCode, uint64_t Generation) {
  std::lock_guard<std::mutex> lk(FMessageLock);
  FStateMessages.push_back(TStateMessage{EnterCode, LeaveCode, Generation});
  FMessagesPending.store(true, std::memory_order_release);
}

void TBaseVirtualTree::ProcessStateMessages() {
  if (!FMessagesPending.load(std::memory_order_acquire)) return;
  std::vector<TStateMessage> messages;
  {
    std::lock_guard<std::mutex> lk(FMessageLock);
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
  if (EnterCode & CodeUseCache) FCacheBuiltGeneration = Generation;
  DoStateChange(decode(EnterCode), decode(LeaveCode));
}

bool TBaseVirtualTree::ValidateCacheNow() {
  InterruptValidation();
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
  ProcessStateMessages();
}

void TBaseVirtualTree::SetCacheThreshold(uint32_t Value) {
  Value = std::max<uint32_t>(Value, 1);
  if (Value == FCacheThreshold) return;
  InterruptValidation();
  FCacheThreshold = Value;
  InvalidateCache();
  if (FUpdateCount == 0) ScheduleCacheValidation();
}

bool TBaseVirtualTree::PositionCacheUsable() const {
  return FStates.Contains(tsUseCache) && !FStates.Contains(tsValidationNeeded) &&
         FCacheBuiltGeneration == FCacheGeneration.load() && !FPositionCache.empty();
}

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
    if (FPositionCache[mid].AbsoluteTop <= Position)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return nullptr;
  CurPos = FPositionCache[lo - 1].AbsoluteTop;
  return FPositionCache[lo - 1].Node;
}

PVirtualNode TBaseVirtualTree::GetNodeAtPosition(uint32_t Position, uint32_t& NodeTop) {
  ProcessStateMessages();  // a tree without a window picks up a finished build here
  uint32_t top = 0;
  PVirtualNode n = FindInPositionCache(Position, top);
  if (!n) {
    top = 0;
    n = GetFirstVisibleNoInit(nullptr, true, false);
  }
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
    if (expanded && Position < top + n->TotalHeight) {
      top += own;
      for (next = n->FirstChild; next && !next->States.Contains(vsVisible);) next = next->NextSibling;
    } else {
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
  if (!Node || Node == FRoot || !FullyVisible(Node) || IsEffectivelyFiltered(Node)) return false;
  ProcessStateMessages();
  uint32_t top = 0;
  PVirtualNode n = FindInPositionCache(Node, top);
  if (!n) {
    top = 0;
    n = GetFirstVisibleNoInit(nullptr, true, false);
  }
  while (n && n != Node) {
    top += n->NodeHeight;
    n = GetNextVisibleNoInit(n, true);
  }
  if (!n) return false;
  Top = top;
  return true;
}

uint32_t TBaseVirtualTree::GetRootIndex(PVirtualNode Node) {
  if (!Node || Node == FRoot || Node->Parent != FRoot) return 0;
  if (FRootIndexCacheDirty) RebuildRootIndexCache();
  auto it = FRootIndexCache.find(Node);
  return it == FRootIndexCache.end() ? 0 : it->second;
}

void TBaseVirtualTree::RebuildRootIndexCache() {
  FRootIndexCache.clear();
  uint32_t index = 0;
  for (PVirtualNode n = FRoot->FirstChild; n; n = n->NextSibling) {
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

int32_t TBaseVirtualTree::DetermineLineImages(PVirtualNode Node, std::vector<TVTLineType>& LineImage) {
  LineImage.clear();
  if (!Node || Node == FRoot) return 0;
  int32_t selectLevel = 0;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (p->States.Contains(vsSelected)) ++selectLevel;
  const TVTPaintOptions paint = FOptions->PaintOptions();
  const bool showRoot = paint.Contains(toShowRoot);
  const size_t steps = (showRoot ? 1u : 0u) + GetNodeLevel(Node);
  LineImage.assign(steps, ltNone);
  if (!paint.Contains(toShowTreeLines) || steps == 0) return selectLevel;
  const bool topLevel = Node->Parent == FRoot;
  size_t pos = steps - 1;
  if (paint.Contains(toChildrenAbove)) {
    const bool prev = HasVisiblePreviousSibling(Node);
    const bool next = HasVisibleNextSibling(Node);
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
    for (PVirtualNode p = Node->Parent; p->Parent != FRoot && pos > 0; p = p->Parent)
      LineImage[--pos] = HasVisibleNextSibling(p) ? ltTopDown : ltNone;
  }
  if (showRoot && paint.Contains(toShowRootTreeLines)) {
    if (topLevel) {
      const bool first = !HasVisiblePreviousSibling(Node);
      const bool last = !HasVisibleNextSibling(Node);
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
  Clear();
  FNodeDataSize = Value;
  SetRootNodeCount(count);
}

void TBaseVirtualTree::SetAnimationDuration(uint32_t Value) {
  if (Value == FAnimationDuration) return;
  FAnimationDuration = Value;
  TVTAnimationOptions a = FOptions->AnimationOptions();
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
      if (!IsEffectivelyFiltered(n)) AdjustTotalHeight(n, diff, true);
    }
    FRoot->TotalHeight = static_cast<uint32_t>(FRoot->TotalHeight + static_cast<int64_t>(h) - FRoot->NodeHeight);
    FRoot->NodeHeight = static_cast<uint16_t>(h);
    FDefaultNodeHeight = h;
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

void TBaseVirtualTree::ClearNodeReferences(PVirtualNode Node) {
  for (PVirtualNode* ref : {&FLastChangedNode, &FHotNode, &FDropTargetNode, &FLastStructureChangeNode,
                            &FNextNodeToSelect, &FCheckNode, &FLastSearchNode, &FHeightTrackNode, &FLastHintNode,
                            &FFocusedNode, &FRangeAnchor})
    if (*ref == Node) *ref = nullptr;
  if (FDropTargetNode == nullptr) FLastDropMode = dmNowhere;
}

void TBaseVirtualTree::DoFreeNode(PVirtualNode Node) {
  ClearNodeReferences(Node);
  if (Node->States.Contains(vsInitialized) || Node->States.Contains(vsOnFreeNodeCallRequired)) {
    if (OnFreeNode) {
      try {
        OnFreeNode(this, Node);
      } catch (...) {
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
  if (Node && Node != RootNode()) CachedTextWidth(Node) = 0;
}

void TCustomVirtualStringTree::DoGetText(PVirtualNode Node, TColumnIndex Column, TVSTTextType TextType,
                                         std::string& Text) {
  if (OnGetText) OnGetText(this, Node, Column, TextType, Text);
}

void TCustomVirtualStringTree::DoNewText(PVirtualNode Node, TColumnIndex Column, const std::string& Text) {
  if (OnNewText) OnNewText(this, Node, Column, Text);
}

}  // namespace lorimand
