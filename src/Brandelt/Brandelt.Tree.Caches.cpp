// The caches: the process-wide background worker, the position cache it builds
// (one entry every CacheThreshold visible rows), the state requests it sends
// back to the GUI thread, node lookups by vertical position, and the root-index
// cache.
//
// Never changes a node: the worker only reads a tree, and every change to links,
// heights, visibility or order first stops it and waits.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// The shared background worker

TWorkerThread* TWorkerThread::FInstance = nullptr;
int TWorkerThread::FReferences = 0;

// The first reference creates the worker and later ones only count, so each call needs one
// matching ReleaseThreadReference.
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
      // The pointer is cleared under the lock but deleted after it, so nobody waits for GlobalLock
      // while the thread ends.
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
  // A stop state left by an earlier InterruptValidation has to go first, or the new build would
  // give up at once.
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
    // These fields are set before the tree enters the queue and under the queue lock, so the
    // worker finds them complete. The generation tags all messages of this build, which lets
    // ApplyStateMessage recognise a result that has become outdated.
    Tree->FValidationGeneration = Tree->FCacheGeneration.load();
    Tree->FPostToWindow.store(Tree->HandleAllocated());
    Tree->FInWorker.store(true);
    w->FQueue.push_back(Tree);
    w->FSignalled = true;
  }
  w->FEvent.notify_one();
}

// Takes the tree out of the queue and, if the worker is already busy with it, waits until it is
// done. It does not ask for a stop itself; InterruptValidation does that beforehand.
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
    // If the worker holds the tree, Execute clears the flag itself after posting its last message.
    if (w->FCurrentTree.load() != Tree) Tree->FInWorker.store(false);
  }
  w->WaitForTree(Tree);
}

void TWorkerThread::WaitForTree(TBaseVirtualTree* Tree) {
  std::unique_lock<std::mutex> lk(FQueueLock);
  while (FCurrentTree.load() == Tree) {
    // The lock is released while messages are applied because the worker needs it to clear
    // FCurrentTree. The wait below is limited to 1 ms so that messages arriving meanwhile are
    // handled too.
    lk.unlock();
    Tree->TakePostedStateMessages();
    Tree->ProcessStateMessages();
    lk.lock();
    FIdle.wait_for(lk, std::chrono::milliseconds(1), [&] { return FCurrentTree.load() != Tree; });
  }
  lk.unlock();
  // The worker posts its result before it clears FCurrentTree, so this last pass collects whatever
  // came in after the loop's own pass.
  Tree->TakePostedStateMessages();
  Tree->ProcessStateMessages();
}

// Handles one tree per round: take it from the queue, announce the start, build the cache,
// announce the result, release the tree. Termination is checked before the queue, so trees still
// waiting at that point are not built.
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
        // One signal may stand for several queued trees, so it is raised again while any remain.
        if (!FQueue.empty()) FSignalled = true;
      }
      // Set under the same lock as the removal from the queue, so UnqueueTree finds the tree
      // either queued or current, with no gap between.
      FCurrentTree.store(tree);
    }
    if (!tree) continue;
    const uint64_t generation = tree->FValidationGeneration;
    // The need for validation is withdrawn at the start rather than at the end, so an
    // InvalidateCache during the build can raise it again without the final message wiping it out.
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
      // Both marks are cleared only after the final post; once FCurrentTree is null the worker
      // does not touch this tree again.
      std::lock_guard<std::mutex> lk(FQueueLock);
      tree->FInWorker.store(false);
      FCurrentTree.store(nullptr);
    }
    FIdle.notify_all();
  }
}

// ---------------------------------------------------------------------------
// Position cache

void TBaseVirtualTree::InvalidateCache() {
  // The generation grows on every call, even when the states need no change. A build queued at
  // generation 7 whose tree is invalidated to 8 can thus no longer mark its cache usable.
  FCacheGeneration.fetch_add(1, std::memory_order_acq_rel);
  if (!FStates.Contains(tsValidationNeeded) || FStates.Contains(tsUseCache))
    DoStateChange({tsValidationNeeded}, {tsUseCache});
  FRootIndexCacheDirty = true;
}

void TBaseVirtualTree::ScheduleCacheValidation() {
  InterruptValidation();
  // A small tree does without the cache and is walked from its first row: with a threshold of 100,
  // 100 visible nodes queue nothing and 101 do.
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
  // The start message of the stopped build may already have cleared tsValidationNeeded, so the
  // need is raised again here; otherwise nothing would schedule a new build.
  if (wasValidating) InvalidateCache();
}

bool TBaseVirtualTree::ValidationStopRequested() const { return FStopRequested.load(std::memory_order_acquire); }

// Walks the visible rows and records node and top of every FCacheThreshold-th one. Returns false
// when stopped or when no row was counted, and callers then leave the cache out of use. It runs on
// the worker or, through ValidateCacheNow, on the caller's thread.
bool TBaseVirtualTree::ValidateCache() {
  if (ValidationStopRequested()) return false;
  const uint32_t visible = FVisibleCount;
  // Rounded up: 250 visible nodes with a threshold of 100 give (250 + 99) / 100 = 3 entries, for
  // rows 0, 100 and 200. With fewer than two nodes the size is 0 and the loop ends at its first
  // row.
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
  // The walk met fewer rows than FVisibleCount promised, so the list is cut and closed with the
  // last row. With 3 entries planned but only 150 rows met, rows 0 and 100 are followed by row
  // 149.
  if (!stopped && written < size) {
    FPositionCache.resize(written + 1);
    FPositionCache[written] = TCacheEntry{last, lastTop};
  }
  return index > 0 && !stopped;
}

void TBaseVirtualTree::PostStateChange(uint32_t EnterCode, uint32_t LeaveCode, uint64_t Generation) {
  // The platform does not change while the worker holds the tree (SetPlatform
  // stops the work first).
  if (FPostToWindow.load(std::memory_order_acquire) && FPlatform &&
      FPlatform->PostStateMessage(EnterCode | (Generation << 8), LeaveCode))
    return;
  // Without a window, or when the post fails, the message waits in this list until
  // ProcessStateMessages picks it up.
  std::lock_guard<std::mutex> lk(FMessageLock);
  FStateMessages.push_back(TStateMessage{EnterCode, LeaveCode, Generation});
  FMessagesPending.store(true, std::memory_order_release);
}

void TBaseVirtualTree::ProcessStateMessages() {
  if (!FMessagesPending.load(std::memory_order_acquire)) return;
  std::vector<TStateMessage> messages;
  {
    std::lock_guard<std::mutex> lk(FMessageLock);
    // Swapped out under the lock and applied outside it, so the worker can add messages while
    // states change.
    messages.swap(FStateMessages);
    FMessagesPending.store(false, std::memory_order_release);
  }
  for (const TStateMessage& m : messages) ApplyStateMessage(m.Enter, m.Leave, m.Generation);
}

void TBaseVirtualTree::WMChangeState(uint64_t WParam, uint64_t LParam) {
  // Undoes the packing of PostStateChange: state flags in the low four bits, generation from bit 8
  // upward.
  ApplyStateMessage(static_cast<uint32_t>(WParam & 0xF), static_cast<uint32_t>(LParam & 0xF), WParam >> 8);
}

// Fetches posted state messages directly from the platform, so a thread that is waiting for the
// worker need not return to its message loop to see them.
void TBaseVirtualTree::TakePostedStateMessages() {
  uint64_t wParam = 0, lParam = 0;
  while (FPlatform && FPlatform->TakeStateMessage(wParam, lParam)) WMChangeState(wParam, lParam);
}

void TBaseVirtualTree::SetPlatform(TVTPlatform* Value) {
  if (Value == FPlatform) return;
  if (FInWorker.load(std::memory_order_acquire)) InterruptValidation();
  FPlatform = Value;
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
  // Only a request of the current generation still carries CodeUseCache here; PositionCacheUsable
  // compares this number again on each lookup.
  if (EnterCode & CodeUseCache) FCacheBuiltGeneration = Generation;
  DoStateChange(decode(EnterCode), decode(LeaveCode));
}

// Builds the cache on the calling thread with the same start and result messages as the worker's
// Execute, applied directly instead of posted. The stop state set by InterruptValidation must be
// cleared before ValidateCache, which would otherwise return false immediately.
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
      TakePostedStateMessages();
      ProcessStateMessages();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // FInWorker falls only after the result was posted, so the result is there to be applied now.
  TakePostedStateMessages();
  ProcessStateMessages();
}

void TBaseVirtualTree::SetCacheThreshold(uint32_t Value) {
  // The threshold is a divisor in ValidateCache and must not be 0. The worker also reads it, hence
  // the stop before the assignment below.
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

// Finds the last cached row at or before Node in tree order and passes its top back in CurPos.
// Null means that the caller has to start from the first visible node with top 0.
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

// Finds the last cached row whose top is at or above Position. With tops 0, 2000 and 4000,
// position 2500 ends the search at lo = 2 and yields the second entry with CurPos 2000.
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

// Starts at the nearest cached row and walks down to the one covering Position. When Position lies
// beyond the last row, the result is null and NodeTop is 0.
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
    // For an expanded node at top 100 with own height 20 and total height 60, position 130
    // descends to the children with top 120, while position 170 skips the subtree and goes on at
    // 160.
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
  // Adds up the heights of the rows between the cached start and Node; Top stays 0 unless Node is
  // reached.
  while (n && n != Node) {
    top += n->NodeHeight;
    n = GetNextVisibleNoInit(n, true);
  }
  if (!n) return false;
  Top = top;
  return true;
}

// Answers 0 both for the first visible root node and for a node without an index, so callers
// cannot tell the two apart by the result.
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
    // Hidden root nodes take no number: of three with the second hidden, the first gets 0 and the
    // third 1.
    if (IsEffectivelyVisible(n)) FRootIndexCache[n] = index++;
  }
  FRootIndexCacheDirty = false;
}

}  // namespace lorimand
