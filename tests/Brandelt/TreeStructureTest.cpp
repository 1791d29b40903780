// Node model, structure operations, visibility, navigation and update blocks:
// the edge cases whose answers are fixed by the tree's contract.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "TreeTestSupport.h"

namespace lorimand {
namespace {

using test::TNamedTree;
using test::TTimedTree;

// Checks a tree before and after its first node. The root counts itself, so TotalCount is 1 while
// RootNodeCount is 0, and a data size of -1 stands for not stated yet.
TEST(TreeNodeModel, NewNodesAndTheRootStartAsDocumented) {
  TBaseVirtualTree tree;
  TVTAutoOptions autoOptions = tree.TreeOptions().AutoOptions();
  autoOptions.Exclude(toAutoSort);  // sorting would initialise the new node
  tree.TreeOptions().SetAutoOptions(autoOptions);
  EXPECT_EQ(tree.RootNode()->TotalCount, 1u);
  EXPECT_EQ(tree.RootNodeCount(), 0u);
  EXPECT_EQ(tree.NodeDataSize(), -1);
  EXPECT_EQ(TBaseVirtualTree::TreeFromNode(tree.RootNode()), &tree);

  PVirtualNode n = tree.AddChild(nullptr);
  // No size was stated: the first node fixes it at 8 bytes, zeroed.
  EXPECT_EQ(tree.NodeDataSize(), 8);
  // The whole set is compared, so the node must not be initialised yet. This check has to come
  // before GetNodeData, because asking for the data adds vsOnFreeNodeCallRequired.
  EXPECT_EQ(n->States, TVirtualNodeStates{vsVisible});
  EXPECT_EQ(n->TotalCount, 1u);
  EXPECT_EQ(n->NodeHeight, 25u);
  EXPECT_EQ(n->TotalHeight, 25u);
  EXPECT_EQ(n->Align, 50u);
  auto* data = tree.GetNodeData<uint8_t>(n);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::count(data, data + 8, 0), 8);
  // Handing out the data area marks the node, since the caller may have put something there that
  // OnFreeNode has to release.
  EXPECT_TRUE(n->States.Contains(vsOnFreeNodeCallRequired));
  EXPECT_EQ(TBaseVirtualTree::TreeFromNode(n), &tree);
}

TEST(TreeNodeModel, NodeDataIsNilForTheRootNilAndTreesWithoutData) {
  TBaseVirtualTree tree;
  // With a size of 0 there is no area to hand out. GetNodeData answers nil and leaves the node
  // without the mark for OnFreeNode.
  tree.SetNodeDataSize(0);
  PVirtualNode n = tree.AddChild(nullptr);
  EXPECT_EQ(tree.GetNodeData(n), nullptr);
  EXPECT_FALSE(n->States.Contains(vsOnFreeNodeCallRequired));
  EXPECT_EQ(tree.GetNodeData(nullptr), nullptr);
  EXPECT_EQ(tree.GetNodeData(tree.RootNode()), nullptr);
  TBaseVirtualTree fresh;
  // A negative size is taken as not stated and is stored as -1, whatever its value.
  fresh.SetNodeDataSize(-5);
  EXPECT_EQ(fresh.NodeDataSize(), -1);
}

TEST(TreeNodeModel, InternalAreasAreReservedInOrderBeforeTheCallerData) {
  TBaseVirtualTree tree;
  EXPECT_EQ(NodeHeaderSize % 8, 0u);
  // AllocateInternalData answers with the offset of the reserved area and rounds sizes up to 8.
  // Five bytes therefore take 8, the second area starts at NodeHeaderSize + 8, and both together
  // make 16.
  EXPECT_EQ(tree.AllocateInternalData(5), NodeHeaderSize);
  EXPECT_EQ(tree.AllocateInternalData(8), NodeHeaderSize + 8);
  EXPECT_EQ(tree.TotalInternalDataSize(), 16u);
  tree.SetNodeDataSize(8);
  PVirtualNode n = tree.AddChild(nullptr);
  // The caller's data follows both internal areas, 16 bytes behind the header.
  EXPECT_EQ(static_cast<char*>(tree.GetNodeData(n)) - reinterpret_cast<char*>(n), NodeHeaderSize + 16);
  // The grown root still knows its tree, and blocks cannot grow once they exist.
  EXPECT_EQ(TBaseVirtualTree::TreeFromNode(n), &tree);
  EXPECT_THROW(tree.AllocateInternalData(8), EVirtualTreeError);
  // The header holds pointers, so its exact size is checked only where a pointer has 8 bytes.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(NodeHeaderSize, 64u);
  }
}

// Top-level nodes are at level 0, and nil and the root answer 0 as well, so the level alone does
// not tell them apart. HasAsParent means a true ancestor: a node is not its own parent, and the
// hidden root does not count. GetNodeParent likewise answers nil for A instead of the root.
TEST(TreeNodeModel, LevelsAndAncestry) {
  TNamedTree tree;
  tree.Build("A(A1(A11)),B");
  PVirtualNode a = tree.Find("A"), a1 = tree.Find("A1"), a11 = tree.Find("A11");
  EXPECT_EQ(tree.GetNodeLevel(a), 0u);
  EXPECT_EQ(tree.GetNodeLevel(a11), 2u);
  EXPECT_EQ(tree.GetNodeLevel(nullptr), 0u);
  EXPECT_EQ(tree.GetNodeLevel(tree.RootNode()), 0u);
  EXPECT_TRUE(tree.HasAsParent(a11, a));
  EXPECT_FALSE(tree.HasAsParent(a, a));
  EXPECT_FALSE(tree.HasAsParent(a, a1));
  EXPECT_FALSE(tree.HasAsParent(a, tree.RootNode()));
  EXPECT_EQ(tree.GetNodeParent(a), nullptr);
  EXPECT_EQ(tree.GetNodeParent(a1), a);
}

TEST(TreeStructure, ChildCountMakesAndDropsNodes) {
  TNamedTree tree;
  std::vector<std::pair<PVirtualNode, TChangeReason>> changes;
  tree.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode n, TChangeReason r) { changes.push_back({n, r}); };
  tree.SetChildCount(nullptr, 3);
  EXPECT_EQ(tree.RootNodeCount(), 3u);
  EXPECT_EQ(tree.RootNode()->TotalCount, 4u);
  EXPECT_EQ(tree.VisibleCount(), 3u);
  uint32_t i = 0;
  for (PVirtualNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) EXPECT_EQ(n->Index, i++);
  // Three nodes made in one call raise one structure change, with nil standing for the root as
  // parent.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, nullptr);
  EXPECT_EQ(changes[0].second, crChildAdded);

  tree.SetRootNodeCount(5);
  std::vector<uint32_t> freed;
  tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode n) { freed.push_back(n->Index); };
  // OnFreeNode is raised for nodes that were initialised or whose data was handed out. Each node
  // is therefore initialised first, or freed could miss some of them.
  for (PVirtualNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) tree.InitNode(n);
  tree.SetRootNodeCount(2);
  EXPECT_EQ(freed, (std::vector<uint32_t>{4, 3, 2}));  // last first
  EXPECT_EQ(tree.VisibleCount(), 2u);
  EXPECT_EQ(tree.TotalVisibleHeight(), 50u);
}

// Rows of variable height are measured as they are made, so the totals of
// the parent and of the tree hold the measured heights at once.
TEST(TreeStructure, NewRowsOfVariableHeightAreMeasuredAsTheyAreMade) {
  TNamedTree tree;
  tree.Build("P");
  // P must be open, since the children of a collapsed node add nothing to its TotalHeight.
  tree.SetExpanded(tree.Find("P"), true);
  tree.Set(toVariableNodeHeight, true);
  std::vector<uint32_t> measured;
  tree.OnMeasureItem = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode n, int32_t& h) {
    measured.push_back(n->Index);
    // Each row gets a height of its own, 40 for index 0 and 41 for index 1. With P's 25 this makes
    // 25 + 40 + 41 = 106, so a total that still used the default height would show.
    h = 40 + static_cast<int32_t>(n->Index);
  };
  tree.SetChildCount(tree.Find("P"), 2);
  EXPECT_EQ(measured, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(tree.Find("P")->FirstChild->NodeHeight, 40);
  EXPECT_EQ(tree.Find("P")->LastChild->TotalHeight, 41u);
  EXPECT_EQ(tree.Find("P")->TotalHeight, 25u + 40u + 41u);
  EXPECT_EQ(tree.TotalVisibleHeight(), 25u + 40u + 41u);
  // The handler writes to measured, which is declared after the tree and so is destroyed before
  // it. Taking the handler off keeps the tree's destructor from reaching it.
  tree.OnMeasureItem = nullptr;
}

// The initial user data is a pointer: room for it is the pointer's size, which
// differs between the architectures.
constexpr int32_t kPointerSize = sizeof(void*);

TEST(TreeStructure, AddChildWritesInitialUserDataOnlyWhenThereIsRoom) {
  TBaseVirtualTree small;
  // One byte less than a pointer needs is the largest size that must still be refused.
  small.SetNodeDataSize(kPointerSize - 1);
  int payload = 7;
  EXPECT_THROW(small.AddChild(nullptr, &payload), EVirtualTreeError);
  TBaseVirtualTree tree;
  tree.SetNodeDataSize(kPointerSize);
  PVirtualNode n = tree.AddChild(nullptr, &payload);
  void* stored = nullptr;
  // Copies the bytes out of the raw data area, which avoids reading it through a pointer of
  // another type.
  std::memcpy(&stored, tree.GetNodeData(n), sizeof(stored));
  EXPECT_EQ(stored, &payload);
  EXPECT_TRUE(n->States.Contains(vsOnFreeNodeCallRequired));
}

TEST(TreeStructure, NodesAreInitialisedOnlyWhenNeeded) {
  TNamedTree tree;
  tree.Set(toAutoSort, false);  // sorting initialises every node it compares
  int inits = 0, childInits = 0;
  std::vector<bool> reinit;
  tree.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode n, TVirtualNodeInitStates& s) {
    ++inits;
    reinit.push_back(s.Contains(ivsReInit));
    // Only top-level nodes claim children, so the tree under test ends at the second level and
    // OnInitChildren is asked for nothing deeper.
    if (n->Parent == tree.RootNode()) s.Include(ivsHasChildren);
  };
  tree.OnInitChildren = [&](TBaseVirtualTree*, PVirtualNode, uint32_t& count) {
    ++childInits;
    count = 2;
  };
  // Three nodes exist after this call but none is initialised. GetFirst initialises the one it
  // returns, and GetNext has to learn the child count before it can step down. That is why each
  // counter rises only at its own step.
  tree.SetRootNodeCount(3);
  EXPECT_EQ(inits, 0);
  PVirtualNode first = tree.GetFirst();
  EXPECT_EQ(inits, 1);
  EXPECT_TRUE(first->States.Contains(vsHasChildren));
  EXPECT_EQ(first->ChildCount, 0u);
  PVirtualNode child = tree.GetNext(first);  // descends: children are asked for
  EXPECT_EQ(childInits, 1);
  EXPECT_EQ(child->Parent, first);
  // Steps on to the second child with the NoInit call, which must leave that node untouched.
  EXPECT_EQ(tree.GetNextNoInit(child)->States.Contains(vsInitialized), false);
  tree.ReinitNode(first, false);
  // ivsReInit tells a handler that the node was initialised before, so it can refresh its data
  // instead of setting it up again.
  EXPECT_TRUE(reinit.back());
  // Resetting forgets children and initialisation; the next use asks again.
  tree.ResetNode(first);
  EXPECT_FALSE(first->States.Contains(vsInitialized));
  EXPECT_EQ(first->ChildCount, 0u);
  // ResetNode dropped the children and the knowledge of their number, so asking for the first
  // child raises OnInitChildren a second time.
  tree.GetFirstChild(first);
  EXPECT_EQ(childInits, 2);
}

// Attach modes of MoveTo and CopyTo on the tree A(A1,A2),B(B1),C.
struct TMoveCase {
  const char* Source;
  const char* Target;  // "" = nil
  TVTNodeAttachMode Mode;
  // When set, the source stays where it is and only its children move.
  bool ChildrenOnly;
  const char* Expected;  // outline after the move, or "throws"
};

TEST(TreeStructure, MoveToFollowsTheAttachMode) {
  const TMoveCase cases[] = {
      {"C", "A", amInsertBefore, false, "C,A(A1,A2),B(B1)"},
      {"C", "A", amInsertAfter, false, "A(A1,A2),C,B(B1)"},
      {"C", "A", amAddChildFirst, false, "A(C,A1,A2),B(B1)"},
      {"C", "A", amAddChildLast, false, "A(A1,A2,C),B(B1)"},
      {"A1", "B1", amInsertAfter, false, "A(A2),B(B1,A1),C"},
      {"A", "", amInsertAfter, false, "A(A1,A2),B(B1),C"},  // nil target: first top-level place
      {"C", "", amAddChildLast, false, "C,A(A1,A2),B(B1)"},
      {"A", "A1", amInsertAfter, false, "throws"},
      {"A", "A", amAddChildLast, false, "A(A1,A2),B(B1),C"},  // onto itself: nothing
      {"A", "C", amAddChildFirst, true, "A,B(B1),C(A1,A2)"},  // children keep their order
      {"A", "C", amAddChildLast, true, "A,B(B1),C(A1,A2)"},
      {"A", "B1", amInsertAfter, true, "A,B(B1,A1,A2),C"},
      {"A", "B1", amInsertBefore, true, "A,B(A1,A2,B1),C"},
      {"A", "A", amInsertAfter, true, "A,A1,A2,B(B1),C"},
      {"B1", "B", amInsertBefore, false, "A(A1,A2),B1,B,C"},  // B loses its only child
      {"noop", "", amNoWhere, false, "A(A1,A2),B(B1),C"},
  };
  for (const TMoveCase& c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " -> " + c.Target);
    TNamedTree tree;
    tree.Build("A(A1,A2),B(B1),C");
    // Everything is expanded so that the counts of visible rows take in every node, at its old
    // place as well as at the new one.
    tree.ExpandAll();
    PVirtualNode source = tree.Find(c.Source);
    PVirtualNode target = *c.Target ? tree.Find(c.Target) : nullptr;
    // A cannot go below its own child A1, as that would cut the branch off from the root. The
    // refusal has to come before anything is unlinked, so the outline is compared as well.
    if (std::string(c.Expected) == "throws") {
      EXPECT_THROW(tree.MoveTo(source, target, c.Mode, c.ChildrenOnly), EVirtualTreeError);
      EXPECT_EQ(tree.Outline(), "A(A1,A2),B(B1),C");
      continue;
    }
    tree.MoveTo(source, target, c.Mode, c.ChildrenOnly);
    EXPECT_EQ(tree.Outline(), c.Expected);
    // Counters and rows follow: everything expanded stays on screen.
    EXPECT_EQ(tree.RootNode()->TotalCount, 7u);
    const std::string rows = tree.Rows();
    // Rows separates the names with commas, so the number of rows is the number of commas plus
    // one: five commas for the six nodes.
    EXPECT_EQ(tree.VisibleCount(), std::count(rows.begin(), rows.end(), ',') + 1u);
  }
  TNamedTree tree;
  tree.Build("B1");
  PVirtualNode b1 = tree.Find("B1");
  EXPECT_FALSE(b1->States.Contains(vsHasChildren));
}

TEST(TreeStructure, UserDataWithoutRoomIsRefusedBeforeANodeIsMade) {
  // Covers two ways to make a node and two ways to learn the data size. The event gives its answer
  // only while the first node is being made, so the check for room must come after the size is
  // known and before the node is linked.
  struct TCase {
    const char* Name;
    bool SizeFromEvent;  // else stated with SetNodeDataSize
    bool Insert;         // else AddChild
  };
  const TCase cases[] = {
      {"AddChild, size stated", false, false},
      {"AddChild, size from the event", true, false},
      {"InsertNode, size stated", false, true},
      {"InsertNode, size from the event", true, true},
  };
  int payload = 7;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBaseVirtualTree tree;
    if (c.SizeFromEvent)
      tree.OnGetNodeDataSize = [](TBaseVirtualTree*, int32_t& size) { size = kPointerSize - 1; };
    else
      tree.SetNodeDataSize(kPointerSize - 1);
    int structureChanges = 0;
    tree.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode, TChangeReason) { ++structureChanges; };
    if (c.Insert)
      EXPECT_THROW(tree.InsertNode(nullptr, amAddChildLast, &payload), EVirtualTreeError);
    else
      EXPECT_THROW(tree.AddChild(nullptr, &payload), EVirtualTreeError);
    // The refused call may fix the data size, as it does when the size comes from the event.
    // Nodes, counters and notifications must show no trace of it.
    EXPECT_EQ(tree.NodeDataSize(), kPointerSize - 1);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
    EXPECT_EQ(tree.TotalCount(), 0u);
    EXPECT_EQ(tree.VisibleCount(), 0u);
    EXPECT_EQ(structureChanges, 0);
    EXPECT_NE(tree.AddChild(nullptr), nullptr);  // without data the tree still takes nodes
  }
}

TEST(TreeStructure, CopyingAnotherTreesNodeIsRefusedBeforeTheTreeHasNodes) {
  // The target tree has made no node yet, so its data size is still open;
  // the refusal must neither fix it nor make anything (the sanitizer would
  // report a stray node block).
  TNamedTree other;
  other.Build("X");
  TBaseVirtualTree fresh;
  // No target is given, so the source alone shows that the node belongs to another tree.
  EXPECT_THROW(fresh.CopyTo(other.Find("X"), nullptr, amAddChildLast, false), EVirtualTreeError);
  EXPECT_EQ(fresh.NodeDataSize(), -1);
  EXPECT_EQ(fresh.TotalCount(), 0u);
  EXPECT_EQ(other.Outline(), "X");
}

TEST(TreeStructure, MovesAcrossTreesAndRefusedMovesAreReported) {
  TNamedTree one, two;
  one.Build("A,B");
  two.Build("X");
  // Covers a foreign target for a move, a foreign source for a move and a foreign target for a
  // copy. All of them throw, whereas a veto from OnNodeMoving below is quiet.
  EXPECT_THROW(one.MoveTo(one.Find("A"), two.Find("X"), amInsertAfter, false), EVirtualTreeError);
  EXPECT_THROW(one.MoveTo(two.Find("X"), one.Find("A"), amInsertAfter, false), EVirtualTreeError);
  EXPECT_THROW(one.CopyTo(one.Find("A"), two.Find("X"), amInsertAfter, false), EVirtualTreeError);
  EXPECT_EQ(two.Outline(), "X");
  std::vector<TChangeReason> reasons;
  one.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode, TChangeReason r) { reasons.push_back(r); };
  one.OnNodeMoving = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, bool& allowed) { allowed = false; };
  one.MoveTo(one.Find("B"), one.Find("A"), amInsertBefore, false);
  EXPECT_EQ(one.Outline(), "A,B");
  // A vetoed move still raises the structure change with crNodeMoved, so a handler cannot take
  // this reason as proof that the node has moved.
  EXPECT_EQ(reasons, (std::vector<TChangeReason>{crNodeMoved}));
}

TEST(TreeStructure, CopyToDuplicatesSubtreesAndAnnouncesEachCopy) {
  TNamedTree tree;
  tree.Build("A(A1,A2),B");
  std::vector<std::string> copied;
  // The name is logged before the mark is added, so copied holds the names as they came from the
  // source. The copies are announced parent first, then the children in order.
  tree.OnNodeCopied = [&](TBaseVirtualTree*, PVirtualNode n) {
    copied.push_back(tree.Name(n));
    tree.Name_(n, tree.Name(n) + "'");
  };
  tree.SetSelected(tree.Find("A1"), true);
  PVirtualNode copy = tree.CopyTo(tree.Find("A"), tree.Find("B"), amAddChildLast, false);
  EXPECT_EQ(tree.Name(copy), "A'");
  EXPECT_EQ(copied, (std::vector<std::string>{"A", "A1", "A2"}));
  EXPECT_EQ(tree.Outline(), "A(A1,A2),B(A'(A1',A2'))");
  // Four nodes and three copies make seven, and the root counts itself: eight.
  EXPECT_EQ(tree.RootNode()->TotalCount, 8u);
  EXPECT_EQ(tree.Selection(), "A1");  // copies are not selected
  // Into its own subtree: the copy is taken before it is linked.
  copied.clear();
  // The target A2 lies inside the source A. The copy holds A, A1 and A2 as they were before the
  // call, so A2' has no children and the copying comes to an end.
  tree.CopyTo(tree.Find("A"), tree.Find("A2"), amAddChildFirst, false);
  EXPECT_EQ(tree.Outline(), "A(A1,A2(A'(A1',A2'))),B(A'(A1',A2'))");
  tree.OnNodeCopying = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, bool& allowed) { allowed = false; };
  // A veto from OnNodeCopying shows in the result: nil, and no exception.
  EXPECT_EQ(tree.CopyTo(tree.Find("B"), nullptr, amAddChildFirst, false), nullptr);
}

TEST(TreeStructure, DeletingSelectedNodeOutsideUpdateNotifiesAtOnce) {
  TTimedTree tree;
  tree.Build("A,B");
  tree.SetChangeDelay(200);
  tree.SetSelected(tree.Find("A"), true);
  // Fires the delayed change by hand before OnChange is hooked. Otherwise the change owed for
  // selecting A would be mixed up with the one from the deletion.
  tree.TimerExpired(tkChange);  // the selection's own delayed change
  std::vector<PVirtualNode> changed;
  tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode n) { changed.push_back(n); };
  PVirtualNode a = tree.Find("A");
  tree.DeleteNode(a);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0], a);  // raised before the node was freed, never later
  // The deletion must not leave a change waiting for the timer, because the node it would name has
  // been freed by then.
  tree.TimerExpired(tkChange);
  EXPECT_EQ(changed.size(), 1u);
}

// A selected node that goes with a deleted ancestor, or with a shrinking child
// count, leaves the selection with one OnChange at once (ChangeDelay or not);
// inside an update block the change waits for its end.
TEST(TreeStructure, SelectedNodeDeletedWithItsParentNotifiesOnce) {
  struct Case {
    const char* Name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*Delete)(TNamedTree&);
    bool InUpdate;
  } cases[] = {
      {"DeleteNode of the parent", [](TNamedTree& t) { t.DeleteNode(t.Find("A")); }, false},
      {"DeleteChildren of the parent", [](TNamedTree& t) { t.DeleteChildren(t.Find("A")); }, false},
      {"child count shrinks", [](TNamedTree& t) { t.SetChildCount(t.Find("A"), 1); }, false},
      {"DeleteNode inside an update block", [](TNamedTree& t) { t.DeleteNode(t.Find("A")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTimedTree tree;
    tree.Build("A(A1,A2),B");
    tree.ExpandAll();
    tree.SetChangeDelay(200);
    tree.SetSelected(tree.Find("A2"), true);
    tree.TimerExpired(tkChange);  // the selection's own delayed change
    int changes = 0;
    tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode) { ++changes; };
    if (c.InUpdate) tree.BeginUpdate();
    c.Delete(tree);
    // Outside a block the change is raised during the deletion itself, in spite of the delay of
    // 200. Inside a block the count stays at 0 until EndUpdate.
    EXPECT_EQ(changes, c.InUpdate ? 0 : 1);
    if (c.InUpdate) tree.EndUpdate();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tree.SelectedCount(), 0);
    // If the pending mark stayed set, the timer could raise the same change a second time.
    EXPECT_FALSE(tree.TreeStates().Contains(tsChangePending));
    tree.TimerExpired(tkChange);
    EXPECT_EQ(changes, 1);
  }
}

TEST(TreeStructure, ReadOnlyTreesKeepTheirShapeUntilDestroyed) {
  int freed = 0;
  {
    TNamedTree tree;
    // The events must still be hooked when the destructor runs, because freed is read only after
    // the inner block has ended.
    tree.ResetEventsOnDestroy = false;
    tree.Build("A(A1),B");
    tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
    tree.Set(toReadOnly, true);
    // Clear and DeleteNode do nothing and raise no exception, while AddChild shows its refusal by
    // returning nil. The later checks need the whole tree still in place.
    tree.Clear();
    tree.DeleteNode(tree.Find("A"));
    EXPECT_EQ(tree.AddChild(nullptr), nullptr);
    tree.SetNodeHeight(tree.Find("B"), 40);
    EXPECT_EQ(tree.Outline(), "A(A1),B");
    EXPECT_EQ(tree.Find("B")->NodeHeight, 25u);
    tree.SetNodeDataSize(16);  // cannot rebuild the nodes, so the size stays
    EXPECT_EQ(tree.NodeDataSize(), 4);
  }
  // A, A1 and B are freed by the destructor, which the read-only option does not hold back.
  EXPECT_EQ(freed, 3);
}

TEST(TreeStructure, FreeNodeIsRaisedOnlyForNodesThatWereHandedOut) {
  TBaseVirtualTree tree;
  TVTAutoOptions autoOptions = tree.TreeOptions().AutoOptions();
  autoOptions.Exclude(toAutoSort);  // sorting would initialise every node
  tree.TreeOptions().SetAutoOptions(autoOptions);
  // Without a data area no node can be marked by handing out its data. The InitNode call below is
  // then the only reason for a call to OnFreeNode: four nodes are made, one is initialised, and
  // one is reported.
  tree.SetNodeDataSize(0);
  int freed = 0;
  tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
  tree.SetRootNodeCount(4);
  tree.InitNode(tree.RootNode()->FirstChild);
  tree.Clear();
  EXPECT_EQ(freed, 1);
}

TEST(TreeStructure, DeletedNodesAreForgottenEverywhereTheTreeKeptThem) {
  TNamedTree tree;
  tree.Build("A(A1(A11)),B");
  tree.ExpandAll();
  PVirtualNode a11 = tree.Find("A11");
  // The same node goes into each place where the tree remembers one. A place that was missed would
  // point at freed memory after the deletion. Deleting A instead of A11 shows that nodes deeper in
  // the branch are forgotten too.
  tree.SetFocusedNode(a11);
  tree.SetDropTargetNode(a11);
  tree.SetLastDropMode(dmOnNode);
  tree.SetCheckNode(a11);
  tree.SetLastSearchNode(a11);
  tree.SetHeightTrackNode(a11);
  tree.SetLastHintNode(a11);
  tree.SetHotNode(a11);
  tree.DeleteNode(tree.Find("A"));  // the node goes with its ancestor
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  EXPECT_EQ(tree.DropTargetNode(), nullptr);
  // The drop mode means something only together with its target, so it falls back when the target
  // goes.
  EXPECT_EQ(tree.LastDropMode(), dmNowhere);
  EXPECT_EQ(tree.CheckNode(), nullptr);
  EXPECT_EQ(tree.LastSearchNode(), nullptr);
  EXPECT_EQ(tree.HeightTrackNode(), nullptr);
  EXPECT_EQ(tree.LastHintNode(), nullptr);
  EXPECT_EQ(tree.HotNode(), nullptr);
  EXPECT_EQ(tree.RangeAnchor(), nullptr);
}

TEST(TreeVisibility, FirstLastAndNeighbouringVisibleSiblingsSkipHiddenAndFilteredNodes) {
  TNamedTree tree;
  tree.Build("A(A1,A2,A3),B,C");
  tree.SetVisible(tree.Find("A1"), false);
  tree.SetFiltered(tree.Find("A3"), true);
  tree.SetVisible(tree.Find("C"), false);
  // Turns a null name into a nil node, which stands for the root where a parent is asked for.
  auto n = [&](const char* name) { return name ? tree.Find(name) : nullptr; };
  struct TCase {
    const char* Parent;
    const char* Node;
    bool First, Last;  // IsFirstVisibleChild, IsLastVisibleChild
  };
  // Only A2 is visible below A, as A1 is hidden and A3 is filtered, so A2 is both the first and
  // the last. A hidden node is neither, and neither is nil.
  const TCase children[] = {
      {"A", "A1", false, false}, {"A", "A2", true, true}, {"A", "A3", false, false},
      {nullptr, "A", true, false}, {nullptr, "B", false, true}, {nullptr, "C", false, false},
      {"A", nullptr, false, false},
  };
  for (const TCase& c : children) {
    SCOPED_TRACE(std::string(c.Parent ? c.Parent : "root") + " / " + (c.Node ? c.Node : "nil"));
    EXPECT_EQ(tree.IsFirstVisibleChild(n(c.Parent), n(c.Node)), c.First);
    EXPECT_EQ(tree.IsLastVisibleChild(n(c.Parent), n(c.Node)), c.Last);
  }
  struct TSiblingCase {
    const char* Node;
    bool Next, Previous;  // HasVisibleNextSibling, HasVisiblePreviousSibling
  };
  // The question is about the neighbours, so the node asked about may be hidden itself. A1 is
  // hidden and still has the visible A2 after it.
  const TSiblingCase siblings[] = {
      {"A1", true, false}, {"A2", false, false}, {"A3", false, true},
      {"A", true, false},  {"B", false, true},   {"C", false, true},
  };
  for (const TSiblingCase& c : siblings) {
    SCOPED_TRACE(c.Node);
    EXPECT_EQ(tree.HasVisibleNextSibling(n(c.Node)), c.Next);
    EXPECT_EQ(tree.HasVisiblePreviousSibling(n(c.Node)), c.Previous);
  }
  EXPECT_FALSE(tree.HasVisibleNextSibling(nullptr));
  EXPECT_FALSE(tree.HasVisiblePreviousSibling(tree.RootNode()));
  // Shown filtered nodes count as visible.
  tree.Set(toShowFilteredNodes, true);
  EXPECT_TRUE(tree.IsLastVisibleChild(n("A"), n("A3")));
  EXPECT_TRUE(tree.HasVisibleNextSibling(n("A2")));
}

TEST(TreeVisibility, HidingBelowACollapsedParentMovesNoRows) {
  TNamedTree tree;
  tree.Build("A(A1,A2),B");
  // With A collapsed its children add nothing to the root's height, so hiding one must not take
  // anything off either.
  const uint32_t height = tree.RootNode()->TotalHeight;
  tree.SetVisible(tree.Find("A1"), false);
  EXPECT_EQ(tree.VisibleCount(), 2u);
  EXPECT_EQ(tree.RootNode()->TotalHeight, height);
  // A2 can still be shown at this point. The mark is due only when the last visible child goes.
  EXPECT_FALSE(tree.Find("A")->States.Contains(vsAllChildrenHidden));
  tree.SetVisible(tree.Find("A2"), false);
  EXPECT_TRUE(tree.Find("A")->States.Contains(vsAllChildrenHidden));
  // Opening A has no rows to add, as both of its children are hidden.
  tree.ToggleNode(tree.Find("A"));
  EXPECT_EQ(tree.Rows(), "A,B");
}

TEST(TreeVisibility, ExpandThenCollapseRestoresEveryCounter) {
  TNamedTree tree;
  tree.Build("A(A1(A11,A12),A2),B");
  tree.ToggleNode(tree.Find("A1"));  // expanded below a collapsed parent: no rows yet
  EXPECT_EQ(tree.VisibleCount(), 2u);
  const uint32_t rootHeight = tree.RootNode()->TotalHeight;
  tree.ToggleNode(tree.Find("A"));
  EXPECT_EQ(tree.Rows(), "A,A1,A11,A12,A2,B");
  EXPECT_EQ(tree.VisibleCount(), 6u);
  // Opening A brings in four rows at once, A1, A11, A12 and A2, because A1 was already open inside
  // it. That makes 4 * 25 = 100 more. Collapsing A must take off the same four although A1 stays
  // open.
  EXPECT_EQ(tree.RootNode()->TotalHeight, rootHeight + 4 * 25);
  tree.ToggleNode(tree.Find("A"));
  EXPECT_EQ(tree.VisibleCount(), 2u);
  EXPECT_EQ(tree.RootNode()->TotalHeight, rootHeight);
}

TEST(TreeVisibility, ExpansionEventsAndVetoes) {
  TNamedTree tree;
  tree.Build("A(A1),B");
  std::vector<std::string> log;
  bool allow = false;
  tree.OnExpanding = [&](TBaseVirtualTree*, PVirtualNode n, bool& a) {
    log.push_back("expanding " + tree.Name(n));
    a = allow;
  };
  tree.OnExpanded = [&](TBaseVirtualTree*, PVirtualNode n) { log.push_back("expanded " + tree.Name(n)); };
  tree.OnCollapsing = [&](TBaseVirtualTree*, PVirtualNode n, bool&) { log.push_back("collapsing " + tree.Name(n)); };
  tree.OnCollapsed = [&](TBaseVirtualTree*, PVirtualNode n) { log.push_back("collapsed " + tree.Name(n)); };
  tree.ToggleNode(tree.Find("A"));
  EXPECT_FALSE(tree.Expanded(tree.Find("A")));
  allow = true;
  tree.ToggleNode(tree.Find("A"));
  tree.ToggleNode(tree.Find("A"));
  // The first entry is the vetoed attempt, so no "expanded" follows it. The collapsing handler
  // leaves its flag alone, and the collapse goes ahead.
  EXPECT_EQ(log, (std::vector<std::string>{"expanding A", "expanding A", "expanded A", "collapsing A", "collapsed A"}));
}

TEST(TreeVisibility, ChildrenAskedForOnExpansionAndForgottenWithAutoFree) {
  TNamedTree tree;
  int asked = 0, freed = 0;
  uint32_t answer = 0;
  tree.OnInitNode = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates& s) {
    s.Include(ivsHasChildren);
  };
  tree.OnInitChildren = [&](TBaseVirtualTree*, PVirtualNode, uint32_t& c) {
    ++asked;
    c = answer;
  };
  tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
  tree.SetRootNodeCount(1);
  PVirtualNode a = tree.GetFirst();
  tree.ToggleNode(a);  // the answer is 0: expanded, no children, no more has-children
  EXPECT_TRUE(tree.Expanded(a));
  EXPECT_EQ(a->ChildCount, 0u);
  EXPECT_FALSE(a->States.Contains(vsHasChildren));
  EXPECT_EQ(asked, 1);

  TNamedTree t2;
  t2.OnInitNode = tree.OnInitNode;
  t2.OnInitChildren = [&](TBaseVirtualTree*, PVirtualNode n, uint32_t& c) {
    ++asked;
    // Top-level nodes get three children and these get none, although OnInitNode lets every node
    // claim some.
    c = n->Parent == t2.RootNode() ? 3 : 0;
  };
  t2.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
  t2.Set(toAutoFreeOnCollapse, true);
  t2.SetRootNodeCount(1);
  PVirtualNode b = t2.GetFirst();
  // The first tree used the same counter, so it starts again from 0 here.
  asked = 0;
  t2.ToggleNode(b);
  EXPECT_EQ(t2.VisibleCount(), 4u);
  // Initialises the three children, as only then does collapsing b report each of them through
  // OnFreeNode.
  for (PVirtualNode c = b->FirstChild; c; c = c->NextSibling) t2.InitNode(c);
  t2.ToggleNode(b);
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(b->ChildCount, 0u);
  // The children are gone but the claim to have some must stay. Without it the next expansion
  // would not ask for them again.
  EXPECT_TRUE(b->States.Contains(vsHasChildren));
  t2.ToggleNode(b);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(b->ChildCount, 3u);
}

TEST(TreeVisibility, FullExpandBuildsEveryLevelAndFullCollapseFoldsThem) {
  TNamedTree tree;
  int expanding = 0;
  tree.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode n, TVirtualNodeInitStates& s) {
    // Levels 0 and 1 claim children and level 2 does not, which is what ends the expansion. Two
    // nodes per parent give 2 + 4 + 8 = 14, and the root makes it 15.
    if (tree.GetNodeLevel(n) < 2) s.Include(ivsHasChildren);
  };
  tree.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, uint32_t& c) { c = 2; };
  tree.OnExpanding = [&](TBaseVirtualTree*, PVirtualNode, bool&) { ++expanding; };
  tree.SetRootNodeCount(2);
  tree.FullExpand();
  EXPECT_EQ(tree.RootNode()->TotalCount, 1u + 2 + 4 + 8);
  EXPECT_EQ(tree.VisibleCount(), 14u);
  EXPECT_EQ(expanding, 14);  // leaves are toggled too
  tree.FullCollapse();
  EXPECT_EQ(tree.VisibleCount(), 2u);
  EXPECT_FALSE(tree.Expanded(tree.GetFirst()));
}

TEST(TreeVisibility, AnimateWithoutDurationDoesNothing) {
  TBaseVirtualTree tree;
  std::vector<uint32_t> sizes;
  auto step = [&](uint32_t, uint32_t size, void*) {
    sizes.push_back(size);
    return true;
  };
  // A duration of 0 answers false without calling the step at all, so a caller cannot count on the
  // closing call here.
  EXPECT_FALSE(tree.Animate(100, 0, step, nullptr));
  EXPECT_TRUE(sizes.empty());
  // Later steps grow when the machine falls behind the clock, so only the
  // first step's size and the closing call are fixed.
  EXPECT_TRUE(tree.Animate(4, 8, step, nullptr));
  // At least the first step and the closing call, which comes with size 0, have to be there.
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes.front(), 1u);
  EXPECT_EQ(sizes.back(), 0u);
}

TEST(TreeNavigation, EmptyTreesAnswerNil) {
  TNamedTree tree;
  EXPECT_EQ(tree.GetFirst(), nullptr);
  EXPECT_EQ(tree.GetFirstVisible(), nullptr);
  EXPECT_EQ(tree.GetLast(), nullptr);
  EXPECT_EQ(tree.GetLastVisible(), nullptr);
  EXPECT_EQ(tree.GetFirstSelected(), nullptr);
  EXPECT_EQ(tree.GetFirstLeaf(), nullptr);
  EXPECT_EQ(tree.Order(), "");
  EXPECT_EQ(tree.Rows(), "");
}

TEST(TreeNavigation, ChildrenAboveOrder) {
  TNamedTree tree;
  tree.Build("A(A1,A2),B");
  tree.Set(toChildrenAbove, true);
  EXPECT_EQ(tree.Name(tree.GetFirst(true)), "A1");
  // The argument says whether toChildrenAbove is looked at. With false the walk keeps the parent
  // first, although the option is set.
  EXPECT_EQ(tree.Order(true), "A1,A2,A,B");
  EXPECT_EQ(tree.Order(false), "A,A1,A2,B");
  EXPECT_EQ(tree.Name(tree.GetPrevious(tree.Find("A"), true)), "A2");
  tree.ToggleNode(tree.Find("A"));
  EXPECT_EQ(tree.Rows(), "A1,A2,A,B");
  EXPECT_EQ(tree.Name(tree.GetLastVisible(nullptr, true)), "B");
}

TEST(TreeNavigation, VisibleWalksSkipCollapsedHiddenAndFilteredNodes) {
  TNamedTree tree;
  tree.Build("A(A1),B(B1),C(C1),D");
  tree.ToggleNode(tree.Find("B"));
  tree.ToggleNode(tree.Find("C"));
  // C is open, so hiding it takes the row of C1 away as well.
  tree.SetVisible(tree.Find("C"), false);
  EXPECT_EQ(tree.Rows(), "A,B,B1,D");
  EXPECT_EQ(tree.Name(tree.GetNextVisible(tree.Find("A1"))), "B");  // from inside a collapsed node
  // C1 sits inside the hidden C. The walk has to leave that branch and then finds the last row of
  // the open B.
  EXPECT_EQ(tree.Name(tree.GetPreviousVisible(tree.Find("C1"))), "B1");
  // Filtering has the same effect as hiding while toShowFilteredNodes is off. A drops out of the
  // enumeration, and the names run together as B, B1, D.
  tree.SetFiltered(tree.Find("A"), true);
  std::string rows;
  for (PVirtualNode n : tree.VisibleNodes()) rows += tree.Name(n);
  EXPECT_EQ(rows, "BB1D");
  tree.Set(toShowFilteredNodes, true);
  EXPECT_EQ(tree.Rows(), "A,B,B1,D");
}

TEST(TreeNavigation, PositionsLevelsAndLeaves) {
  TNamedTree tree;
  tree.Build("A(A1(X),A2),B(B1,B2,B3,B4,B5,B6)");
  // A node inside another comes after it, so A1 against A gives 1. Siblings answer with the
  // distance of their indexes: B3 and B6 give 2 - 5 = -3. X and B1 lie in different branches and
  // give only the sign, -1.
  EXPECT_EQ(tree.CompareNodePositions(tree.Find("A1"), tree.Find("A")), 1);
  EXPECT_EQ(tree.CompareNodePositions(tree.Find("B3"), tree.Find("B6")), -3);
  EXPECT_EQ(tree.CompareNodePositions(tree.Find("X"), tree.Find("B1")), -1);
  EXPECT_EQ(tree.Name(tree.GetFirstLevel(1)), "A1");
  EXPECT_EQ(tree.Name(tree.GetNextLevel(tree.Find("A2"), 1)), "B1");
  // The start need not be on the level asked for. From X on level 2 the next node of level 1 is
  // A2, and from A on level 0 the next one of level 2 is X.
  EXPECT_EQ(tree.Name(tree.GetNextLevel(tree.Find("X"), 1)), "A2");
  EXPECT_EQ(tree.Name(tree.GetNextLevel(tree.Find("A"), 2)), "X");
  EXPECT_EQ(tree.GetNextLevel(tree.Find("B"), 0), nullptr);
  EXPECT_EQ(tree.Name(tree.GetFirstLeaf()), "X");
  EXPECT_EQ(tree.Name(tree.GetNextLeaf(tree.Find("X"))), "A2");
  EXPECT_EQ(tree.GetNext(tree.Find("B6")), nullptr);
  EXPECT_EQ(tree.GetPrevious(tree.Find("A")), nullptr);
  EXPECT_EQ(tree.GetNextSelected(nullptr), nullptr);
}

TEST(TreeNavigation, AnEnumerationFollowsANodeMovedDuringTheLoop) {
  TNamedTree tree;
  tree.Build("A,B,C,D");
  tree.Set(toMultiSelect, true);
  tree.SetSelected(tree.Find("A"), true);
  tree.SetSelected(tree.Find("C"), true);
  std::string seen;
  // The loop goes on from where the node is after the move. A now sits below B, the next selected
  // node from there is C, and after C there is none. Nothing is met twice or passed over.
  for (PVirtualNode n : tree.SelectedNodes()) {
    seen += tree.Name(n);
    tree.MoveTo(n, tree.Find("B"), amAddChildLast, false);  // drop handler style
  }
  EXPECT_EQ(seen, "AC");
  EXPECT_EQ(tree.Outline(), "B(A,C),D");
}

TEST(TreeUpdates, NestedBlocksRaiseUpdatingInOrder) {
  TNamedTree tree;
  std::vector<TVTUpdateState> states;
  tree.OnUpdating = [&](TBaseVirtualTree*, TVTUpdateState s) { states.push_back(s); };
  tree.BeginUpdate();
  tree.BeginUpdate();
  tree.EndUpdate();
  tree.EndUpdate();
  // Only the outermost pair raises usBegin and usEnd, and the inner pair raises usUpdate twice.
  EXPECT_EQ(states, (std::vector<TVTUpdateState>{usBegin, usUpdate, usUpdate, usEnd}));
  states.clear();
  tree.EndUpdate();  // unmatched
  // The counter must not drop below 0, or the next BeginUpdate would not open a block. The event
  // is still raised for the unmatched call.
  EXPECT_EQ(tree.UpdateCount(), 0);
  EXPECT_EQ(states, (std::vector<TVTUpdateState>{usEnd}));
}

TEST(TreeUpdates, ChangesInsideABlockCollapseIntoOne) {
  TNamedTree tree;
  tree.Build("A,B,C");
  tree.Set(toMultiSelect, true);
  std::vector<PVirtualNode> changes;
  std::vector<TChangeReason> reasons;
  tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode n) { changes.push_back(n); };
  tree.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode, TChangeReason r) { reasons.push_back(r); };
  tree.BeginUpdate();
  // Three selections leave one OnChange, which names the last node, C. Adding a node and deleting
  // it again likewise become one structure change with the reason crAccumulated, since no single
  // reason fits both.
  for (const char* n : {"A", "B", "C"}) tree.SetSelected(tree.Find(n), true);
  tree.AddChild(nullptr);
  tree.DeleteNode(tree.RootNode()->LastChild);
  EXPECT_TRUE(changes.empty());
  tree.EndUpdate();
  EXPECT_EQ(changes, (std::vector<PVirtualNode>{tree.Find("C")}));
  EXPECT_EQ(reasons, (std::vector<TChangeReason>{crAccumulated}));
}

TEST(TreeUpdates, DelayedChangesWaitForTheTimer) {
  TTimedTree tree;
  tree.Build("A,B");
  tree.SetChangeDelay(200);
  int changes = 0;
  tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode) { ++changes; };
  tree.SetSelected(tree.Find("A"), true);
  // Taking the selection back does not cancel what is owed: both steps together raise one change
  // when the timer runs out.
  tree.SetSelected(tree.Find("A"), false);
  EXPECT_EQ(changes, 0);
  tree.TimerExpired(tkChange);
  EXPECT_EQ(changes, 1);
  tree.TimerExpired(tkChange);  // nothing owed any more
  EXPECT_EQ(changes, 1);
}

TEST(TreeUpdates, StateChangesLetLeaveWin) {
  TBaseVirtualTree tree;
  int raised = 0;
  tree.OnStateChange = [&](TBaseVirtualTree*, TVirtualTreeStates, TVirtualTreeStates) { ++raised; };
  // The first set is entered and the second is left. A state in both ends up off, and
  // OnStateChange is raised only if the states really differ afterwards.
  tree.DoStateChange({tsHint}, {tsHint});  // not set before: no real change
  EXPECT_EQ(raised, 0);
  EXPECT_FALSE(tree.TreeStates().Contains(tsHint));
  tree.DoStateChange({tsHint});
  // The state is set this time, so the same call does remove it and raises the second event.
  tree.DoStateChange({tsHint}, {tsHint});
  EXPECT_EQ(raised, 2);
  EXPECT_FALSE(tree.TreeStates().Contains(tsHint));
}

TEST(TreeProperties, HeightsAndDensity) {
  TNamedTree tree;
  tree.Build("A,B,C");
  // A height of 0 is not accepted, and the default of 25 stays.
  tree.SetDefaultNodeHeight(0);
  EXPECT_EQ(tree.DefaultNodeHeight(), 25u);
  tree.SetDefaultNodeHeight(30);
  EXPECT_EQ(tree.Find("A")->NodeHeight, 25u);  // existing nodes keep theirs
  EXPECT_EQ(tree.Add(nullptr, "D")->NodeHeight, 30u);
  // Unlike a new default height, a new density reaches the nodes that exist. The three rows of 25
  // and the one of 30 all become 18, so the total is 72, and the header follows.
  tree.SetDensity(vdCompact);
  for (PVirtualNode n : tree.Nodes()) EXPECT_EQ(n->NodeHeight, 18u);
  EXPECT_EQ(tree.TotalVisibleHeight(), 4u * 18);
  EXPECT_EQ(tree.Header().Height(), 18);
  tree.SetDensity(static_cast<TVTDensity>(3));  // no such density: nothing changes
  EXPECT_EQ(tree.Density(), vdCompact);
  EXPECT_EQ(tree.DefaultNodeHeight(), 18u);
  EXPECT_EQ(tree.TotalVisibleHeight(), 4u * 18);
  // The duration and the option toAnimatedToggle are kept together: 0 switches the option off and
  // a duration above 0 switches it on.
  tree.SetAnimationDuration(0);
  EXPECT_FALSE(tree.TreeOptions().AnimationOptions().Contains(toAnimatedToggle));
  tree.SetAnimationDuration(200);
  EXPECT_TRUE(tree.TreeOptions().AnimationOptions().Contains(toAnimatedToggle));
}

TEST(TreeProperties, ChangingTheDataSizeRemakesTheTopLevelNodes) {
  TNamedTree tree;
  // Sorting would initialise the new nodes, and the last check needs them untouched.
  tree.Set(toAutoSort, false);
  tree.Build("A(A1),B");
  int freed = 0;
  tree.OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
  tree.SetNodeDataSize(16);
  // All three old nodes are freed because their blocks have the wrong size. Only A and B are made
  // anew, without their initialisation. A1 has to be asked for again, so any node pointer kept
  // from before is invalid.
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(tree.RootNodeCount(), 2u);
  EXPECT_FALSE(tree.RootNode()->FirstChild->States.Contains(vsInitialized));
}

TEST(TreeOptions, SettersReactOnlyToChanges) {
  TNamedTree tree;
  // Pins the default options as raw bits. Changing a default or the order of the options alters
  // these numbers.
  EXPECT_EQ(tree.TreeOptions().PaintOptions().ToBits(), 0x1AB1u);
  EXPECT_EQ(tree.TreeOptions().AutoOptions().ToBits(), 0x359u);
  EXPECT_EQ(tree.TreeOptions().SelectionOptions().ToBits(), 0x244u);
  EXPECT_EQ(tree.TreeOptions().MiscOptions().ToBits(), 0xAu);
  // toShowRoot is off until toFixedIndent comes in and brings it back. Removing toFixedIndent
  // afterwards does not undo that.
  tree.Set(toShowRoot, false);
  tree.Set(toFixedIndent, true);
  EXPECT_TRUE(tree.TreeOptions().PaintOptions().Contains(toShowRoot));
  tree.Set(toFixedIndent, false);
  EXPECT_TRUE(tree.TreeOptions().PaintOptions().Contains(toShowRoot));

  tree.Build("A,B");
  tree.Set(toMultiSelect, true);
  tree.SetSelected(tree.Find("A"), true);
  // A selection made without the level rule could break it, so adding the option clears it.
  // Dropping the rule cannot make a selection invalid, but dropping toMultiSelect can, and clears
  // it again.
  tree.Set(toLevelSelectConstraint, true);  // added: clears
  EXPECT_EQ(tree.SelectedCount(), 0);
  tree.SetSelected(tree.Find("A"), true);
  tree.Set(toLevelSelectConstraint, false);  // removed: keeps
  EXPECT_EQ(tree.SelectedCount(), 1);
  tree.Set(toMultiSelect, false);
  EXPECT_EQ(tree.SelectedCount(), 0);

  // Two columns are needed so that column 1 exists and differs from the main column.
  tree.Header().Columns().Add();
  tree.Header().Columns().Add();
  tree.Set(toExtendedFocus, true);
  tree.SetFocusedColumn(1);
  EXPECT_EQ(tree.FocusedColumn(), 1);
  tree.Set(toExtendedFocus, false);  // no window, still follows the main column
  EXPECT_EQ(tree.FocusedColumn(), tree.Header().MainColumn());
}

TEST(TreeOptions, ShowingFilteredNodesCountsTheirRows) {
  TNamedTree tree;
  tree.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode n, TVirtualNodeInitStates& s) {
    // Indexes 0, 2 and 4 are filtered, which leaves two rows of 25, or 50. Showing the filtered
    // nodes brings three more, and 5 * 25 = 125.
    if (n->Index % 2 == 0) s.Include(ivsFiltered);
  };
  tree.SetRootNodeCount(5);
  // The filter is decided in OnInitNode, so the counts are right only after every node has been
  // initialised.
  for (PVirtualNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n)) tree.InitNode(n);
  EXPECT_EQ(tree.VisibleCount(), 2u);
  EXPECT_EQ(tree.TotalVisibleHeight(), 50u);
  tree.Set(toShowFilteredNodes, true);
  EXPECT_EQ(tree.VisibleCount(), 5u);
  EXPECT_EQ(tree.TotalVisibleHeight(), 125u);
}

// Working out which nodes have all their children hidden (here when the
// filtered nodes start to show): a node whose children are still to come
// keeps children to show, a leaf has none, a node with visible children has.
TEST(TreeOptions, NodesWhoseChildrenAreStillToComeKeepTheirChildrenShown) {
  TNamedTree tree;
  tree.Build("A(A1),B,C");
  // B claims children without having any yet, which sets it apart from the leaf C.
  tree.SetHasChildren(tree.Find("B"), true);
  tree.Set(toShowFilteredNodes, true);
  EXPECT_FALSE(tree.Find("A")->States.Contains(vsAllChildrenHidden));
  EXPECT_FALSE(tree.Find("B")->States.Contains(vsAllChildrenHidden));
  EXPECT_TRUE(tree.Find("C")->States.Contains(vsAllChildrenHidden));
}

TEST(TreeLineImages, PiecesFollowSiblingsAndOptions) {
  TNamedTree tree;
  tree.Build("A,B(B1,B2),C");
  tree.Set(toShowRootTreeLines, true);
  // The list has one piece for each level, from the top-level ancestor down to the node. It is
  // reused between the calls, so each call must replace what it holds.
  std::vector<TVTLineType> lines;
  tree.DetermineLineImages(tree.Find("C"), lines);
  EXPECT_EQ(lines, (std::vector<TVTLineType>{ltTopRight}));
  tree.DetermineLineImages(tree.Find("A"), lines);
  EXPECT_EQ(lines, (std::vector<TVTLineType>{ltBottomRight}));
  // The first piece belongs to B, where the line runs through because C follows. The second is
  // B1's own, and it goes on down because B2 follows. B2 is the last child, so its own line ends
  // there.
  tree.DetermineLineImages(tree.Find("B1"), lines);
  EXPECT_EQ(lines, (std::vector<TVTLineType>{ltTopDown, ltTopDownRight}));
  tree.DetermineLineImages(tree.Find("B2"), lines);
  EXPECT_EQ(lines, (std::vector<TVTLineType>{ltTopDown, ltTopRight}));
  TNamedTree single;
  single.Build("A");
  single.Set(toShowRootTreeLines, true);
  single.DetermineLineImages(single.Find("A"), lines);
  EXPECT_EQ(lines, (std::vector<TVTLineType>{ltRight}));
  // Without toShowRoot the top level has no piece, and a top-level node is left with an empty
  // list.
  single.Set(toShowRoot, false);
  single.DetermineLineImages(single.Find("A"), lines);
  EXPECT_TRUE(lines.empty());
  // A collapsed node has no visible children whatever its subtree holds.
  EXPECT_EQ(tree.CountVisibleChildren(tree.Find("B")), 0u);
}

// With the children shown above their parent the lines run upwards: a node's
// own piece looks at the sibling before it, an ancestor's at the one before it.
TEST(TreeLineImages, ChildrenAboveJoinTheirPreviousSiblings) {
  TNamedTree tree;
  tree.Build("A(A1,A2),B(B1),C");
  tree.Set(toChildrenAbove, true);
  // A has no sibling before it, so its column stays empty for A1 and A2. B comes after A, so the
  // line runs through beside B1. A2 has A1 before it and joins it, while A1 starts its line.
  const struct {
    const char* Node;
    std::vector<TVTLineType> Lines;
  } cases[] = {
      {"A", {ltBottomRight}},  {"B", {ltTopDownRight}},         {"C", {ltTopRight}},
      {"A1", {ltNone, ltBottomRight}}, {"A2", {ltNone, ltTopDownRight}}, {"B1", {ltTopDown, ltBottomRight}},
  };
  std::vector<TVTLineType> lines;
  for (const auto& c : cases) {
    tree.DetermineLineImages(tree.Find(c.Node), lines);
    EXPECT_EQ(lines, c.Lines) << c.Node;
  }
  // A lone top-level node has neither neighbour.
  TNamedTree single;
  single.Build("A");
  single.Set(toChildrenAbove, true);
  single.DetermineLineImages(single.Find("A"), lines);
  EXPECT_EQ(lines, (std::vector<TVTLineType>{ltRight}));
}

TEST(TreeHeader, ColumnsSortingAndResizing) {
  TNamedTree tree;
  TVTHeader& header = tree.Header();
  EXPECT_EQ(header.MainColumn(), NoColumn);
  for (int w : {170, 160, 60}) {
    TVirtualTreeColumn* c = header.Columns().Add();
    c->SetWidth(w);
    c->SetMinWidth(40);
  }
  EXPECT_EQ(header.MainColumn(), 0);
  // A number past the end falls back to the last column, here 2, and a negative one to NoColumn.
  header.SetSortColumn(7);
  EXPECT_EQ(header.SortColumn(), 2);
  header.SetSortColumn(-5);
  EXPECT_EQ(header.SortColumn(), NoColumn);
  // 100 pixels over three columns: 33 each and the pixel left over to the first.
  EXPECT_EQ(header.ResizeColumns(100, 0, 2), 100);
  // The widths start as 170 + 160 + 60 = 390, and the 100 pixels make 490. The last column gets 33
  // and becomes 93. The return value is the change really made, which when shrinking is less than
  // asked for: 490 can only go down to 3 * 40 = 120.
  EXPECT_EQ(header.Columns()[0]->Width() + header.Columns()[1]->Width() + header.Columns()[2]->Width(), 490);
  EXPECT_EQ(header.Columns()[2]->Width(), 93);
  // Shrinking stops at the minimum widths.
  EXPECT_EQ(header.ResizeColumns(-1000, 0, 2), -(490 - 120));
  header.Columns().Clear();
  EXPECT_EQ(header.SortColumn(), NoColumn);
  EXPECT_EQ(header.MainColumn(), NoColumn);
}

TEST(TreePopupMenu, AskedForTheNodeThenItsParents) {
  TNamedTree tree;
  tree.Build("A(A1)");
  // The menu serves only as an address to compare with, so it need not be a real menu.
  auto* menu = reinterpret_cast<TPopupMenu*>(&tree);  // any distinct address
  std::vector<std::string> asked;
  bool stop = false;
  tree.OnGetPopupMenu = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, const TPoint&, bool& askParent,
                            TPopupMenu*& m) {
    asked.push_back(tree.Name(n));
    // Clearing the flag ends the search at A1. A1 has no menu of its own, so the answer is nil
    // although A would have given one.
    if (stop) askParent = false;
    if (n && tree.Name(n) == "A") m = menu;
  };
  EXPECT_EQ(tree.DoGetPopupMenu(tree.Find("A1"), 0, {}), menu);
  EXPECT_EQ(asked, (std::vector<std::string>{"A1", "A"}));
  stop = true;
  asked.clear();
  EXPECT_EQ(tree.DoGetPopupMenu(tree.Find("A1"), 0, {}), nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"A1"}));
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

// The table view's use of the string tree: texts through OnGetText, or a
// subclass that supplies them and sorts by them.
class TTableTree : public TBrandeltStringTree {
 public:
  // Gives each node room for one 32-bit record number, which DoInitNode fills in and DoGetText
  // reads.
  TTableTree() { SetNodeDataSize(sizeof(int32_t)); }

 protected:
  // The record is written before the inherited call, so an OnInitNode handler already finds it. It
  // is the index at the moment of initialisation and stays with the node when sorting gives it
  // another Index.
  void DoInitNode(PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& States) override {
    *GetNodeData<int32_t>(Node) = static_cast<int32_t>(Node->Index);  // the row's record
    TBrandeltStringTree::DoInitNode(Parent, Node, States);
  }
  // The two columns run against each other: record 0 gives "host0" and "name9", record 9 gives
  // "host9" and "name0". Any column other than 1 gives the name, and so does -1. Records stay
  // within 0 to 9 here, so comparing the texts orders them like numbers.
  void DoGetText(PVirtualNode Node, TColumnIndex Column, TVSTTextType, std::string& Text) override {
    const int32_t record = *GetNodeData<int32_t>(Node);
    Text = Column == 1 ? "host" + std::to_string(record) : "name" + std::to_string(9 - record);
  }
  // Compares what is shown and not the records, by asking Text for both nodes. The order therefore
  // depends on the column the sort is for.
  int32_t DoCompare(PVirtualNode Node1, PVirtualNode Node2, TColumnIndex Column) override {
    return Text(Node1, Column).compare(Text(Node2, Column));
  }
};

TEST(TreeStrings, TextsComeFromTheEventOrTheSubclass) {
  TBrandeltStringTree tree;
  EXPECT_EQ(tree.DefaultText(), "Node");
  EXPECT_EQ(tree.TextWidthOffset(), NodeHeaderSize);
  tree.SetRootNodeCount(2);
  EXPECT_EQ(tree.Text(tree.GetFirst(), 0), "Node");
  tree.OnGetText = [](TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, TVSTTextType t, std::string& text) {
    // Only the normal text is answered. For the static text the handler leaves the string alone,
    // and StaticText gives an empty one.
    if (t == ttNormal) text = std::to_string(n->Index) + "/" + std::to_string(c);
  };
  EXPECT_EQ(tree.Text(tree.GetLast(), 3), "1/3");
  EXPECT_EQ(tree.StaticText(tree.GetLast(), 3), "");
  EXPECT_EQ(tree.Text(nullptr, 0), "");
  EXPECT_TRUE(tree.TreeOptions().StringOptions().Contains(toAutoAcceptEditChange));

  TTableTree table;
  for (int i = 0; i < 2; ++i) table.Header().Columns().Add();
  table.SetRootNodeCount(10);  // auto sort by column -1 compares the name column
  std::string order;
  for (PVirtualNode n : table.Nodes()) order += table.Text(n, 0) + " ";
  // The rows were made as records 0 to 9, which read name9 down to name0. Ascending names mean
  // that the records now run backwards.
  EXPECT_EQ(order, "name0 name1 name2 name3 name4 name5 name6 name7 name8 name9 ");
  table.Header().SetSortColumn(1);
  // Sorting column 1 downwards puts record 9 first. The change of direction takes effect at once,
  // without a call to SortTree.
  table.Header().SetSortDirection(sdDescending);
  EXPECT_EQ(table.Text(table.GetFirst(), 1), "host9");
}

}  // namespace
}  // namespace lorimand
