// Sorting: a stable merge sort of one node's children through OnCompareNodes,
// whole-tree sorts, and the auto sort after changes.
//
// Never adds or removes nodes, and never reads texts itself: comparing is the
// DoCompare dispatcher's.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Sorting

// Beside the merge sort, so the sort's calls can be resolved and inlined here.
int32_t TBaseVirtualTree::DoCompare(PVirtualNode Node1, PVirtualNode Node2, TColumnIndex Column) {
  int32_t result = 0;
  if (OnCompareNodes) OnCompareNodes(this, Node1, Node2, Column, result);
  return result;
}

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

}  // namespace lorimand
