// Random sequences of structure, visibility, check, selection and sort
// operations run against the tree and against a plain vector tree written
// here; after every step both must agree on everything the tree promises:
// links and indexes, counters, heights, visible order in both directions,
// check and selection states, kept node references and the position cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "Brandelt/Brandelt.Core.h"

namespace lorimand {
namespace {

// Drives TBaseVirtualTree through random operations and fails at the first step where it disagrees
// with a brute-force model. TDifferential owns the tree T and the model R; an integer id stored in
// each node's data ties a PVirtualNode to its RNode, and Ptr leads back from id to node. Run draws
// an operation, DoRandomOperation applies it to both sides, and Compare then checks one against
// the other. Handlers on the tree record freed, checked and copied nodes, so the events can be
// compared too. The model's structure methods assume valid ids, and id 0 stands for the invisible
// root.
constexpr int Root = 0;

// The defaults describe a node just added: visible, collapsed, unchecked and 25 high. Compare
// checks new nodes against them with only the check type set, so they must match what the tree
// gives a fresh node.
struct RNode {
  int Parent = -1;
  std::vector<int> Kids;
  bool Expanded = false, Visible = true, Filtered = false, Selected = false, HasChildren = false,
       Disabled = false;
  uint16_t Height = 25;
  TCheckState Check = csUncheckedNormal;
  TCheckType Type = ctNone;
};

// The reference: every node in a map, children as vectors, everything
// computed by brute force.
struct TReference {
  // Ordered by id, so the root, with id 0, is the first entry; RandomNode relies on that to skip
  // it.
  std::map<int, RNode> N;
  bool ShowFiltered = false;
  bool ChildrenAbove = false;

  // The root counts as expanded with children from the start, and no structure operation takes
  // that away, even when its last child goes.
  TReference() {
    N[Root].Expanded = true;
    N[Root].HasChildren = true;
  }
  bool EffFiltered(int id) const { return N.at(id).Filtered && !ShowFiltered; }
  bool EffVisible(int id) const { return N.at(id).Visible && !EffFiltered(id); }
  // Needs a real node: the root's Parent is -1, which the loop would look up and throw. A filtered
  // ancestor does not hide its children here; only a collapsed or invisible one does.
  bool FullyVisible(int id) const {
    if (!N.at(id).Visible) return false;
    for (int p = N.at(id).Parent; p != Root; p = N.at(p).Parent)
      if (!N.at(p).Expanded || !N.at(p).Visible) return false;
    return true;
  }
  bool Shown(int id) const { return id != Root && FullyVisible(id) && !EffFiltered(id); }
  // Visits the subtree depth first. With above set a node follows its children, otherwise it
  // precedes them; the root itself is left out of the result.
  void TreeOrder(int id, bool above, std::vector<int>& out) const {
    if (id != Root && !above) out.push_back(id);
    for (int k : N.at(id).Kids) TreeOrder(k, above, out);
    if (id != Root && above) out.push_back(id);
  }
  std::vector<int> TreeOrder(bool above) const {
    std::vector<int> out;
    TreeOrder(Root, above, out);
    return out;
  }
  std::vector<int> Rows(bool above) const {
    std::vector<int> out;
    for (int id : TreeOrder(above))
      if (Shown(id)) out.push_back(id);
    return out;
  }
  // A filtered node adds nothing itself, but its visible children still count while it is
  // expanded. An expanded node of 25 with two visible leaves of 25, one of them filtered, gives 25
  // + 0 + 25 = 50. An invisible child drops out with its whole subtree.
  uint32_t TotalHeight(int id) const {
    const RNode& n = N.at(id);
    uint32_t h = EffFiltered(id) ? 0 : n.Height;
    if (n.Expanded)
      for (int k : n.Kids)
        if (N.at(k).Visible) h += TotalHeight(k);
    return h;
  }
  uint32_t TotalCount(int id) const {
    uint32_t c = 1;
    for (int k : N.at(id).Kids) c += TotalCount(k);
    return c;
  }
  // Top-level nodes are level 0. Like FullyVisible it must not be given the root.
  uint32_t Level(int id) const {
    uint32_t l = 0;
    for (int p = N.at(id).Parent; p != Root; p = N.at(p).Parent) ++l;
    return l;
  }
  // A node counts as part of its own subtree, and the walk runs to -1 so that the root can be
  // asked about as well.
  bool InSubtree(int id, int top) const {
    for (int p = id; p != -1; p = N.at(p).Parent)
      if (p == top) return true;
    return false;
  }
  // Structure operations, mirroring the tree's rules.
  void Disconnect(int id) {
    int p = N[id].Parent;
    auto& kids = N[p].Kids;
    kids.erase(std::find(kids.begin(), kids.end(), id));
    if (kids.empty() && p != Root) {
      N[p].HasChildren = false;
      N[p].Expanded = false;
    }
  }
  // For the two insert modes dest is a sibling, so it must not be the root, which has no parent.
  // Callers turn a root target into one of the child modes first.
  void Connect(int id, int dest, TVTNodeAttachMode mode) {
    int p = (mode == amInsertBefore || mode == amInsertAfter) ? N[dest].Parent : dest;
    auto& kids = N[p].Kids;
    switch (mode) {
      case amInsertBefore: kids.insert(std::find(kids.begin(), kids.end(), dest), id); break;
      case amInsertAfter: kids.insert(std::find(kids.begin(), kids.end(), dest) + 1, id); break;
      case amAddChildFirst: kids.insert(kids.begin(), id); break;
      default: kids.push_back(id); break;
    }
    N[id].Parent = p;
    N[p].HasChildren = true;
  }
  // Erases children before their parent and appends the ids to removed. The parent's Kids list is
  // not touched, so the caller has to unlink the top node itself.
  void RemoveSubtree(int id, std::vector<int>& removed) {
    for (int k : std::vector<int>(N[id].Kids)) RemoveSubtree(k, removed);
    removed.push_back(id);
    N.erase(id);
  }
  void Delete(int id, std::vector<int>& removed) {
    Disconnect(id);
    RemoveSubtree(id, removed);
  }
  // Differs from deleting the children one at a time: the node collapses but keeps HasChildren. A
  // node that is already childless keeps its Expanded flag, because of the early return.
  void DeleteChildren(int id, std::vector<int>& removed) {
    if (N[id].Kids.empty()) return;
    for (int k : std::vector<int>(N[id].Kids)) RemoveSubtree(k, removed);
    N[id].Kids.clear();
    if (id != Root) N[id].Expanded = false;
  }
};

// Since 7919 leaves 2 when divided by 7, ids 1 and 8 both get key 2, and all ids share seven keys.
int Key(int id) { return (id * 7919) % 7; }  // many ties: stability matters

class TDiffTree : public TBaseVirtualTree {
 public:
  using TBaseVirtualTree::FStates;
};

// Ids are handed out in rising order and not reused, so an id left over from a deleted node cannot
// match a later one.
class TDifferential {
 public:
  TDifferential(uint32_t seed, bool useWorker) : FRng(seed), FUseWorker(useWorker) {
    // Makes room for the id that Id, NewNode and the handlers read and write; it has to be set
    // before the first node is created.
    T.SetNodeDataSize(sizeof(int32_t));
    TVTAutoOptions a = T.TreeOptions().AutoOptions();
    // The model sorts only when a sort operation is drawn, so the tree must not sort on its own in
    // between.
    a.Exclude(toAutoSort);
    T.TreeOptions().SetAutoOptions(a);
    TVTSelectionOptions s = T.TreeOptions().SelectionOptions();
    s.Include(toMultiSelect);
    T.TreeOptions().SetSelectionOptions(s);
    // A small step between cache entries lets even short trees produce several of them.
    T.SetCacheThreshold(4);
    T.OnFreeNode = [this](TBaseVirtualTree*, PVirtualNode n) { Freed.push_back(Id(n)); };
    T.OnCompareNodes = [this](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int32_t& r) {
      r = Key(Id(a)) - Key(Id(b));
    };
    // Asks the same rule as the model, so both refuse the same changes.
    T.OnChecking = [this](TBaseVirtualTree*, PVirtualNode n, TCheckState& s, bool& allowed) {
      allowed = Allows(Id(n), s);
    };
    T.OnChecked = [this](TBaseVirtualTree*, PVirtualNode n) { Checked.push_back(Id(n)); };
    // The copy arrives with its source's id still in its data. The pair is noted first, then the
    // copy gets an id of its own; without that two nodes would answer to one id.
    T.OnNodeCopied = [this](TBaseVirtualTree*, PVirtualNode n) {
      int32_t* d = T.GetNodeData<int32_t>(n);
      Copied.push_back({*d, FNextId});
      *d = FNextId;
      Ptr[FNextId++] = n;
    };
  }

  // T is declared before the vectors the handlers write to and so is destroyed after them.
  // Handlers still attached could then write into dead members.
  ~TDifferential() {
    T.OnFreeNode = nullptr;
    T.OnChecked = nullptr;
    T.OnChecking = nullptr;
    T.OnCompareNodes = nullptr;
    T.OnNodeCopied = nullptr;
  }

  // The reference tree as text, for failure messages.
  std::string Dump() const {
    // One line per node, indented two spaces a level: E expanded, H hidden, F filtered, C has
    // children.
    std::ostringstream out;
    std::function<void(int, int)> dump = [&](int id, int depth) {
      const RNode& n = R.N.at(id);
      out << std::string(static_cast<size_t>(depth) * 2, ' ') << id << (n.Expanded ? " E" : "")
          << (n.Visible ? "" : " H") << (n.Filtered ? " F" : "") << (n.HasChildren ? " C" : "") << "\n";
      for (int k : n.Kids) dump(k, depth + 1);
    };
    dump(Root, 0);
    return out.str();
  }

  // Refuses to check ids 3, 14, 25 and so on, and lets any other change through. Being a pure
  // function of id and state, it gives the tree and the model the same answer at any moment.
  static bool Allows(int id, TCheckState s) { return !(id % 11 == 3 && s == csCheckedNormal); }

  int Id(PVirtualNode n) { return *T.GetNodeData<int32_t>(n); }

  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      FStep = step;
      const uint64_t generation = T.CacheGeneration();
      DoRandomOperation();
      // An operation that moved the cache generation must leave the old positions unusable until
      // they are built again.
      if (T.CacheGeneration() != generation) {
        ASSERT_FALSE(T.PositionCacheUsable()) << "stale cache usable after " << FLastOp;
      }
      Compare();
      if (::testing::Test::HasFailure()) return;  // the first divergence tells the story
    }
    // Closes the update blocks still open, so the last Compare runs at depth 0 and includes the
    // position cache.
    while (FDepth > 0) {
      T.EndUpdate();
      --FDepth;
    }
    Compare();
  }

  TDiffTree T;
  std::vector<int> Freed, Checked;
  std::vector<std::pair<int, int>> Copied;  // (source id, new id)

 private:
  // Gives 0 to n - 1, so n must be at least 1. The draws depend on the seed and the model, not on
  // the tree, so a seed replays the same operations with and without the worker. An added or
  // removed draw changes every later step of a seed.
  int Rand(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRng); }
  // Answers -1 when the tree is empty and the root is not allowed; callers must test for it. Where
  // the root is allowed it comes up about one time in eight, or whenever there is nothing else.
  int RandomNode(bool allowRoot) {
    if (R.N.size() == 1 || (allowRoot && Rand(8) == 0)) return allowRoot ? Root : -1;
    auto it = R.N.begin();
    std::advance(it, 1 + Rand(static_cast<int>(R.N.size()) - 1));
    return it->first;
  }
  // The tree's methods are given nullptr for the root. For a node that was freed at() throws
  // rather than handing out a dangling pointer.
  PVirtualNode P(int id) { return id == Root ? nullptr : Ptr.at(id); }
  // The cast gives the values 1 to 4 and so leaves out the enum's value 0.
  TVTNodeAttachMode RandomMode() { return static_cast<TVTNodeAttachMode>(1 + Rand(4)); }

  // The new model entry has no parent yet; the caller must Connect it before anything walks the
  // model.
  int NewNode(PVirtualNode n) {
    int id = FNextId++;
    *T.GetNodeData<int32_t>(n) = id;
    Ptr[id] = n;
    R.N[id];
    return id;
  }

  // The doubled entries make check boxes and tri-state boxes twice as likely as the other two
  // types, so that propagation gets more to do.
  void SetTypeFor(int id) {
    static const TCheckType types[] = {ctNone, ctCheckBox, ctCheckBox, ctTriStateCheckBox, ctTriStateCheckBox,
                                       ctRadioButton};
    TCheckType t = types[Rand(6)];
    T.SetCheckType(Ptr[id], t);
    R.N[id].Type = t;
  }

  // Compares which nodes were freed, not in what order: both lists are sorted. Freed is emptied
  // only here, so a node freed by an operation that should free none shows up at the next call.
  // Freed ids also leave Ptr, the focus and the kept references, as the tree is expected to forget
  // them.
  void ExpectFreed(std::vector<int> removed) {
    std::sort(removed.begin(), removed.end());
    std::sort(Freed.begin(), Freed.end());
    EXPECT_EQ(Freed, removed) << FLastOp;
    for (int id : removed) {
      Ptr.erase(id);
      if (FFocus == id) FFocus = -1;
      for (auto& ref : FRefs)
        if (ref == id) ref = -1;
    }
    Freed.clear();
  }

  // --- reference check propagation (the tree's rules, on the vectors) ---
  bool RefSetCore(int id, TCheckState s, std::set<int>& checking) {
    // The set holds the nodes whose change is under way. It stops a child from recomputing the
    // parent that is just setting it, and the other way round. Each path that adds an id takes it
    // out again.
    if (checking.count(id)) return false;
    checking.insert(id);
    RNode& n = R.N[id];
    if (n.Check == s) {
      checking.erase(id);
      return false;
    }
    // A tri-state node passes the state down first and then takes its own from the result. If 10
    // is checked with the check boxes 12 and 14 below it, 14 refuses, so u = 1 and c = 1 and node
    // 10 ends up mixed. Disabled children keep their state but are still counted.
    if (n.Type == ctTriStateCheckBox && (s == csUncheckedNormal || s == csCheckedNormal) && !n.Kids.empty()) {
      int u = 0, c = 0, m = 0;
      for (int k : std::vector<int>(n.Kids)) {
        RNode& kn = R.N[k];
        if (kn.Type != ctCheckBox && kn.Type != ctTriStateCheckBox) continue;
        if (kn.Check != s && !kn.Disabled) {
          TCheckState v = s;
          if (Allows(k, v)) RefApply(k, v, checking);
        }
        if (kn.Check == csUncheckedNormal) ++u;
        if (kn.Check == csCheckedNormal) ++c;
        if (kn.Check == csMixedNormal) ++m;
      }
      if (m > 0)
        s = csMixedNormal;
      else if (c > 0)
        s = u > 0 ? csMixedNormal : csCheckedNormal;
    } else if (n.Type == ctRadioButton && s == csCheckedNormal) {
      // The other radio buttons are cleared directly, not through RefApply, so no OnChecked is
      // expected for them.
      for (int k : R.N[n.Parent].Kids)
        if (R.N[k].Type == ctRadioButton) R.N[k].Check = csUncheckedNormal;
    }
    n.Check = s;
    bool result = true;
    int p = n.Parent;
    // The parent follows only if it is an enabled tri-state node that is not itself being changed.
    if (p != Root && !checking.count(p) && !R.N[p].Disabled &&
        (n.Type == ctCheckBox || n.Type == ctTriStateCheckBox) && R.N[p].Type == ctTriStateCheckBox) {
      int count = 0, checked = 0;
      bool mixed = false;
      for (int k : R.N[p].Kids) {
        const RNode& kn = R.N[k];
        if (kn.Type != ctCheckBox && kn.Type != ctTriStateCheckBox) continue;
        ++count;
        if (kn.Check == csCheckedNormal || kn.Check == csCheckedPressed) ++checked;
        if (kn.Check == csMixedNormal) mixed = true;
      }
      // With three boxes below, one checked gives mixed and three give checked. A mixed child with
      // none checked also ends at mixed, because 0 is less than the count.
      TCheckState ps = (checked == 0 && !mixed) ? csUncheckedNormal
                       : checked < count          ? csMixedNormal
                                                  : csCheckedNormal;
      if (Allows(p, ps))
        RefApply(p, ps, checking);
      else
        result = false;
    }
    checking.erase(id);
    return result;
  }
  // The id is noted after the core returns, so nodes changed on the way come first. Checking 5,
  // the only child of the tri-state node 4, gives the order 4, 5, and the check operation compares
  // the lists in that order.
  bool RefApply(int id, TCheckState s, std::set<int>& checking) {
    // A refusing parent fails the change: no OnChecked, although the state moved.
    bool r = RefSetCore(id, s, checking);
    if (r) FExpectedChecked.push_back(id);
    return r;
  }

  // Normalises a range end as the tree does: a node that is not on screen
  // becomes the row before it, or the first row.
  int RangeEnd(int id, const std::vector<int>& rows) {
    if (id != Root && R.Shown(id)) return id;
    const bool above = R.ChildrenAbove;
    std::vector<int> order = R.TreeOrder(above);
    int result = -1;
    if (id != Root) {
      size_t pos = std::find(order.begin(), order.end(), id) - order.begin();
      for (size_t i = 0; i < pos; ++i)
        if (R.Shown(order[i])) result = order[i];
    }
    // Stays -1 when no row is shown at all; the caller then selects nothing.
    if (result == -1 && !rows.empty()) result = rows.front();
    return result;
  }

  // The bounds on op are running totals, so the width of a branch is its chance in percent: 0 to
  // 13 adds, 14 to 21 inserts. An early return leaves FLastOp at the operation before, and that is
  // what the next trace names.
  void DoRandomOperation() {
    const int op = Rand(100);
    std::ostringstream what;
    std::vector<int> removed;
    if (op < 14) {  // add
      int parent = RandomNode(true);
      // Adds one to three children to the same parent.
      for (int i = Rand(3); i >= 0; --i) {
        PVirtualNode n = T.AddChild(P(parent));
        int id = NewNode(n);
        R.Connect(id, parent, amAddChildLast);
        SetTypeFor(id);
        what << "AddChild(" << parent << ") -> " << id << " ";
      }
    } else if (op < 22) {  // insert
      int target = RandomNode(true);
      TVTNodeAttachMode mode = RandomMode();
      PVirtualNode n = T.InsertNode(P(target), mode);
      int id = NewNode(n);
      TVTNodeAttachMode m = mode;
      // With the root as target there is no sibling to insert beside: before becomes first child
      // and after becomes last child.
      if (target == Root) m = (mode == amInsertBefore || mode == amAddChildFirst) ? amAddChildFirst : amAddChildLast;
      R.Connect(id, target, m);
      SetTypeFor(id);
      what << "InsertNode(" << target << "," << int(mode) << ") -> " << id;
    } else if (op < 28) {  // delete
      int id = RandomNode(false);
      if (id < 0 || Rand(2) == 0) return;
      what << "DeleteNode(" << id << ")";
      T.DeleteNode(P(id));
      R.Delete(id, removed);
      ExpectFreed(removed);
    } else if (op < 30) {  // delete children
      int id = RandomNode(false);
      if (id < 0) return;
      what << "DeleteChildren(" << id << ")";
      T.DeleteChildren(P(id), false);
      R.DeleteChildren(id, removed);
      ExpectFreed(removed);
    } else if (op < 37) {  // move
      int src = RandomNode(false);
      if (src < 0) return;
      int target = RandomNode(true);
      TVTNodeAttachMode mode = RandomMode();
      bool childrenOnly = Rand(4) == 0;
      what << "MoveTo(" << src << "," << target << "," << int(mode) << "," << childrenOnly << ")";
      TVTNodeAttachMode m = mode;
      int t = target;
      if (t == Root && P(target) == nullptr) {
        m = amAddChildFirst;  // nil target: first top-level node
      }
      // Moving a node onto itself must change nothing, so the model is left alone. Moving only its
      // children before or after it is a real move and goes to the last branch.
      if (target == src && !(childrenOnly && (mode == amInsertBefore || mode == amInsertAfter))) {
        T.MoveTo(P(src), P(target), mode, childrenOnly);
      } else if (t != Root && t != src && R.InSubtree(t, src)) {
        EXPECT_THROW(T.MoveTo(P(src), P(target), mode, childrenOnly), EVirtualTreeError) << what.str();
      } else {
        T.MoveTo(P(src), P(target), mode, childrenOnly);
        if (!childrenOnly) {
          R.Disconnect(src);
          R.Connect(src, t, m);
        } else {
          std::vector<int> kids = R.N[src].Kids;
          // These modes put each node directly at the front or behind the target, which would turn
          // the sequence round. To place 4, 5, 6 after 2, the order 6, 5, 4 is used and the result
          // is 2, 4, 5, 6.
          if (m == amAddChildFirst || m == amInsertAfter) std::reverse(kids.begin(), kids.end());
          for (int k : kids) {
            R.Disconnect(k);
            R.Connect(k, t, m);
          }
        }
      }
    } else if (op < 41) {  // copy
      int src = RandomNode(false);
      if (src < 0) return;
      int target = RandomNode(true);
      TVTNodeAttachMode mode = RandomMode();
      bool childrenOnly = Rand(4) == 0;
      what << "CopyTo(" << src << "," << target << "," << int(mode) << "," << childrenOnly << ")";
      TVTNodeAttachMode m = target == Root ? amAddChildFirst : mode;
      // The handler only appends, so pairs from an earlier copy have to go first.
      Copied.clear();
      T.CopyTo(P(src), P(target), mode, childrenOnly);
      size_t next = 0;
      // Replays the recorded pairs against a walk of the source, parents before children, so the
      // tree must have copied in that order. A copy takes over all the source's fields except the
      // selection.
      std::function<int(int)> copy = [&](int s) -> int {
        EXPECT_LT(next, Copied.size());
        if (next >= Copied.size()) return -1;
        auto [from, to] = Copied[next++];
        EXPECT_EQ(from, s);
        RNode c = R.N[s];
        c.Selected = false;
        c.Kids.clear();
        R.N[to] = c;
        for (int k : R.N[s].Kids) {
          int ck = copy(k);
          R.N[ck].Parent = to;
          R.N[to].Kids.push_back(ck);
        }
        return to;
      };
      std::vector<int> sources = childrenOnly ? R.N[src].Kids : std::vector<int>{src};
      if (childrenOnly && (m == amAddChildFirst || m == amInsertAfter)) std::reverse(sources.begin(), sources.end());
      std::vector<int> made;
      for (int s : sources) made.push_back(copy(s));
      // Linked only after all copies are made, so a copy placed inside its own source is not
      // copied again.
      for (int c : made) R.Connect(c, target, m);
      EXPECT_EQ(next, Copied.size());
    } else if (op < 52) {  // expand / collapse
      int id = RandomNode(false);
      if (id < 0) return;
      what << "ToggleNode(" << id << ")";
      T.ToggleNode(P(id));
      // The flag flips for a childless node as well.
      R.N[id].Expanded = !R.N[id].Expanded;
    } else if (op < 54) {  // full expand / collapse
      int id = RandomNode(true);
      bool expand = Rand(2) == 0;
      what << (expand ? "FullExpand(" : "FullCollapse(") << id << ")";
      if (expand) {
        T.FullExpand(P(id));
        if (R.N.size() > 1) {
          std::vector<int> sub;
          if (id == Root)
            sub = R.TreeOrder(false);
          else
            R.TreeOrder(id, false, sub);
          // Leaves get the flag too, and the node itself is included.
          for (int s : sub) R.N[s].Expanded = true;
        }
      } else {
        // Everything from the node to the last row below it, walking back.
        if (R.N.size() > 1) {
          std::vector<int> order = R.TreeOrder(R.ChildrenAbove);
          std::vector<int> sub;
          for (int s : order)
            if (id == Root || (s != id && R.InSubtree(s, id))) sub.push_back(s);
          // Rows below the node exist only if it is on an open path and expanded itself; otherwise
          // last stays -1 and its descendants keep their state.
          bool below = id == Root || (R.FullyVisible(id) && R.N[id].Expanded);
          int last = -1;
          if (below)
            for (size_t i = 0; i < sub.size(); ++i)
              if (R.Shown(sub[i])) last = static_cast<int>(i);
          // Everything up to the last shown row collapses, hidden nodes in between included. With
          // 3, 4, 5, 6 in order and 5 the last one shown, 6 stays expanded.
          for (int i = 0; i <= last; ++i)
            if (R.N[sub[i]].Expanded && R.N[sub[i]].HasChildren) R.N[sub[i]].Expanded = false;
          if (id != Root && R.N[id].Expanded && R.N[id].HasChildren) R.N[id].Expanded = false;
        }
        T.FullCollapse(P(id));
      }
    } else if (op < 61) {  // hide / show
      int id = RandomNode(false);
      if (id < 0) return;
      what << "Visible(" << id << ")";
      T.SetVisible(P(id), !R.N[id].Visible);
      R.N[id].Visible = !R.N[id].Visible;
    } else if (op < 64) {  // filter
      int id = RandomNode(false);
      if (id < 0) return;
      what << "Filtered(" << id << ")";
      T.SetFiltered(P(id), !R.N[id].Filtered);
      R.N[id].Filtered = !R.N[id].Filtered;
    } else if (op < 65) {  // show filtered nodes / children above
      if (Rand(2) == 0) {
        R.ShowFiltered = !R.ShowFiltered;
        TVTPaintOptions p = T.TreeOptions().PaintOptions();
        p.Set(toShowFilteredNodes, R.ShowFiltered);
        T.TreeOptions().SetPaintOptions(p);
        what << "ShowFiltered=" << R.ShowFiltered;
      } else {
        R.ChildrenAbove = !R.ChildrenAbove;
        TVTPaintOptions p = T.TreeOptions().PaintOptions();
        p.Set(toChildrenAbove, R.ChildrenAbove);
        T.TreeOptions().SetPaintOptions(p);
        what << "ChildrenAbove=" << R.ChildrenAbove;
      }
    } else if (op < 73) {  // check
      int id = RandomNode(false);
      if (id < 0) return;
      static const TCheckState states[] = {csCheckedNormal, csUncheckedNormal, csCheckedNormal, csMixedNormal};
      TCheckState s = states[Rand(4)];
      what << "CheckState(" << id << "," << int(s) << ")";
      T.ValidateNode(nullptr, true);  // every node initialised, as the reference assumes
      Checked.clear();
      FExpectedChecked.clear();
      T.SetCheckState(P(id), s);
      // A disabled node, an unchanged state or a refusal ends the change before it starts, so no
      // event is expected.
      if (!R.N[id].Disabled && R.N[id].Check != s && Allows(id, s)) {
        std::set<int> checking;
        RefApply(id, s, checking);
      }
      EXPECT_EQ(Checked, FExpectedChecked) << what.str();
    } else if (op < 75) {  // disable
      int id = RandomNode(false);
      if (id < 0) return;
      what << "Disabled(" << id << ")";
      T.SetDisabled(P(id), !R.N[id].Disabled);
      R.N[id].Disabled = !R.N[id].Disabled;
    } else if (op < 81) {  // select one
      int id = RandomNode(false);
      if (id < 0) return;
      bool v = Rand(3) != 0;
      what << "Selected(" << id << "," << v << ")";
      T.SetSelected(P(id), v);
      // A disabled node cannot be selected, but it can be deselected.
      if (!v || !R.N[id].Disabled) R.N[id].Selected = v;
    } else if (op < 85) {  // select a range
      int a = RandomNode(false), b = RandomNode(false);
      if (a < 0) return;
      bool addOnly = Rand(2) == 0;
      what << "SelectNodes(" << a << "," << b << "," << addOnly << ")";
      T.SelectNodes(P(a), P(b), addOnly);
      std::vector<int> rows = R.Rows(R.ChildrenAbove);
      // The old selection goes even when the range turns out to be empty.
      if (!addOnly)
        for (auto& [id, n] : R.N) n.Selected = false;
      int ea = RangeEnd(a, rows), eb = RangeEnd(b, rows);
      if (ea >= 0 && eb >= 0) {
        auto ia = std::find(rows.begin(), rows.end(), ea), ib = std::find(rows.begin(), rows.end(), eb);
        if (ia > ib) std::swap(ia, ib);
        for (auto it = ia; it <= ib; ++it)
          if (!R.N[*it].Disabled) R.N[*it].Selected = true;
      }
    } else if (op < 86) {
      what << "ClearSelection";
      T.ClearSelection();
      for (auto& [id, n] : R.N) n.Selected = false;
    } else if (op < 87) {
      if (Rand(4) != 0) return;
      what << "DeleteSelectedNodes";
      std::vector<int> tops;
      // Collects selected nodes with no selected ancestor. The others vanish with their ancestor,
      // and deleting them again would look up ids that are gone.
      for (int id : R.TreeOrder(false)) {
        bool under = false;
        for (int p = R.N[id].Parent; p != Root && !under; p = R.N[p].Parent) under = R.N[p].Selected;
        if (R.N[id].Selected && !under) tops.push_back(id);
      }
      T.DeleteSelectedNodes();
      for (int id : tops) R.Delete(id, removed);
      ExpectFreed(removed);
    } else if (op < 91) {  // sort
      TSortDirection dir = static_cast<TSortDirection>(Rand(3));
      auto sortKids = [&](int id) {
        auto& kids = R.N[id].Kids;
        // Any direction but sdAscending sorts descending. Equal keys keep their order both ways,
        // so siblings 1, 8 stay 1, 8; sorting ascending and reversing would not do.
        if (dir == sdAscending)
          std::stable_sort(kids.begin(), kids.end(), [](int x, int y) { return Key(x) < Key(y); });
        else
          std::stable_sort(kids.begin(), kids.end(), [](int x, int y) { return Key(x) > Key(y); });
      };
      if (Rand(2) == 0) {
        int id = RandomNode(true);
        what << "Sort(" << id << "," << int(dir) << ")";
        T.Sort(P(id), NoColumn, dir, true);
        if (R.N[id].HasChildren) sortKids(id);
      } else {
        what << "SortTree(" << int(dir) << ")";
        T.SortTree(NoColumn, dir, true);
        // With fewer than two nodes besides the root there is nothing to sort.
        if (R.N.size() >= 3)
          for (auto& [id, n] : R.N)
            if (n.HasChildren) sortKids(id);
      }
    } else if (op < 94) {  // node height
      int id = RandomNode(false);
      if (id < 0) return;
      // From 1 to 40, never 0, so each row covers at least one pixel and the row tops stay
      // distinct.
      uint16_t h = static_cast<uint16_t>(1 + Rand(40));
      what << "NodeHeight(" << id << "," << h << ")";
      T.SetNodeHeight(P(id), h);
      R.N[id].Height = h;
    } else if (op < 95) {  // child count
      int id = RandomNode(true);
      uint32_t count = static_cast<uint32_t>(Rand(4));
      what << "ChildCount(" << id << "," << count << ")";
      size_t before = R.N[id].Kids.size();
      T.SetChildCount(P(id), count);
      if (count < before) {
        std::vector<int> kids = R.N[id].Kids;
        for (size_t i = count; i < before; ++i) R.RemoveSubtree(kids[i], removed);
        R.N[id].Kids.resize(count);
        // HasChildren stays set here, as it does in DeleteChildren.
        if (count == 0 && id != Root) R.N[id].Expanded = false;
        ExpectFreed(removed);
      } else if (count > before) {
        PVirtualNode parent = id == Root ? T.RootNode() : P(id);
        PVirtualNode n = parent->LastChild;
        // Steps back from the last child to the first new one. Growing from 1 to 3 takes one step,
        // to the child with index 1; from there on the nodes have no id yet.
        for (size_t i = before; i + 1 < count; ++i) n = n->PrevSibling;
        for (; n; n = n->NextSibling) {
          int nid = NewNode(n);
          R.Connect(nid, id, amAddChildLast);
          SetTypeFor(nid);
        }
      }
    } else if (op < 97) {  // focus and kept references
      int id = RandomNode(false);
      if (id < 0) return;
      what << "References(" << id << ")";
      T.SetFocusedNode(P(id));
      FFocus = id;
      int which = Rand(6);
      // The slot number must match the switch below and the checks in Compare.
      FRefs[which] = id;
      PVirtualNode p = P(id);
      switch (which) {
        case 0: T.SetDropTargetNode(p); break;
        case 1: T.SetCheckNode(p); break;
        case 2: T.SetLastSearchNode(p); break;
        case 3: T.SetHeightTrackNode(p); break;
        case 4: T.SetLastHintNode(p); break;
        default: T.SetHotNode(p); break;
      }
    } else if (op < 99) {  // update blocks
      // Blocks nest at most two deep. At depth 2 the draw may do nothing, which leaves FLastOp
      // empty.
      if (FDepth > 0 && Rand(2) == 0) {
        what << "EndUpdate";
        T.EndUpdate();
        --FDepth;
      } else if (FDepth < 2) {
        what << "BeginUpdate";
        T.BeginUpdate();
        ++FDepth;
      }
    } else {
      if (Rand(8) != 0) return;
      what << "Clear";
      T.Clear();
      std::vector<int> kids = R.N[Root].Kids;
      for (int k : kids) R.RemoveSubtree(k, removed);
      R.N[Root].Kids.clear();
      ExpectFreed(removed);
      FFocus = -1;
      for (auto& r : FRefs) r = -1;
    }
    FLastOp = what.str();
  }

  void Compare() {
    SCOPED_TRACE("step " + std::to_string(FStep) + " after " + FLastOp);
    const bool above = R.ChildrenAbove;
    // Links, indexes, states and counters of every node.
    std::function<void(PVirtualNode, int)> walk = [&](PVirtualNode n, int id) {
      const RNode& r = R.N[id];
      ASSERT_EQ(n->ChildCount, r.Kids.size()) << "node " << id;
      PVirtualNode c = n->FirstChild;
      PVirtualNode prev = nullptr;
      for (size_t i = 0; i < r.Kids.size(); ++i) {
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(Id(c), r.Kids[i]) << "child " << i << " of " << id;
        ASSERT_EQ(c->Index, i);
        ASSERT_EQ(c->Parent, n);
        ASSERT_EQ(c->PrevSibling, prev);
        prev = c;
        walk(c, r.Kids[i]);
        c = c->NextSibling;
      }
      ASSERT_EQ(c, nullptr);
      ASSERT_EQ(n->LastChild, prev);
      // The root's flags and check state are not compared; its counters are checked after the
      // walk.
      if (id == Root) return;
      EXPECT_EQ(n->States.Contains(vsExpanded), r.Expanded) << id;
      EXPECT_EQ(n->States.Contains(vsVisible), r.Visible) << id;
      EXPECT_EQ(n->States.Contains(vsFiltered), r.Filtered) << id;
      EXPECT_EQ(n->States.Contains(vsSelected), r.Selected) << id;
      EXPECT_EQ(n->States.Contains(vsHasChildren), r.HasChildren || !r.Kids.empty()) << id;
      EXPECT_EQ(n->States.Contains(vsDisabled), r.Disabled) << id;
      EXPECT_EQ(n->NodeHeight, r.Height) << id;
      EXPECT_EQ(n->CheckState, r.Check) << id;
      EXPECT_EQ(n->CheckType, r.Type) << id;
      EXPECT_EQ(n->TotalCount, R.TotalCount(id)) << id;
      EXPECT_EQ(n->TotalHeight, R.TotalHeight(id)) << id;
      EXPECT_EQ(T.GetNodeLevel(n), R.Level(id)) << id;
      // The flag is compared only outside update blocks; inside one the tree may not have brought
      // it up to date.
      if (FDepth == 0 && !r.Kids.empty()) {
        bool anyShown = false;
        for (int k : r.Kids) anyShown = anyShown || R.EffVisible(k);
        EXPECT_EQ(n->States.Contains(vsAllChildrenHidden), !anyShown) << id;
      }
    };
    walk(T.RootNode(), Root);
    // A failed ASSERT leaves only the current call of walk, so the rest has to be stopped here.
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(T.RootNode()->TotalCount, R.TotalCount(Root));
    ASSERT_EQ(T.RootNode()->TotalHeight, R.TotalHeight(Root));

    // Orders.
    std::vector<int> rows = R.Rows(above), order = R.TreeOrder(above), got;
    ASSERT_EQ(T.VisibleCount(), rows.size());
    for (PVirtualNode n = T.GetFirstVisible(nullptr, true); n; n = T.GetNextVisible(n, true)) got.push_back(Id(n));
    ASSERT_EQ(got, rows) << "visible order";
    got.clear();
    for (PVirtualNode n = T.GetLastVisibleNoInit(nullptr, true); n; n = T.GetPreviousVisibleNoInit(n, true))
      got.push_back(Id(n));
    std::reverse(got.begin(), got.end());
    ASSERT_EQ(got, rows) << "visible order backwards";
    got.clear();
    for (PVirtualNode n : T.VisibleNodes()) got.push_back(Id(n));
    ASSERT_EQ(got, rows) << "visible enumeration";
    got.clear();
    for (PVirtualNode n : T.Nodes(true)) got.push_back(Id(n));
    ASSERT_EQ(got, order) << "tree order";
    got.clear();
    for (PVirtualNode n = T.GetLastNoInit(nullptr, true); n; n = T.GetPreviousNoInit(n, true)) got.push_back(Id(n));
    std::reverse(got.begin(), got.end());
    ASSERT_EQ(got, order) << "tree order backwards";

    // Visible order from nodes that are not on screen.
    if (!R.N[Root].Kids.empty()) {
      int id = RandomNode(false);
      // A node that is not on screen has no rows in its subtree, so in either
      // order the neighbouring rows are simply those around its position.
      int expectNext = -1, expectPrev = -1;
      size_t pos = std::find(order.begin(), order.end(), id) - order.begin();
      for (size_t i = pos + 1; i < order.size() && expectNext < 0; ++i)
        if (R.Shown(order[i])) expectNext = order[i];
      for (size_t i = pos; i-- > 0;)
        if (R.Shown(order[i])) {
          expectPrev = order[i];
          break;
        }
      PVirtualNode next = T.GetNextVisibleNoInit(P(id), true), prev = T.GetPreviousVisibleNoInit(P(id), true);
      EXPECT_EQ(next ? Id(next) : -1, expectNext) << "next visible after " << id << " above " << above << "\n" << Dump();
      EXPECT_EQ(prev ? Id(prev) : -1, expectPrev) << "previous visible before " << id << " above " << above << "\n" << Dump();
      int other = RandomNode(false);
      // Only the sign counts, not the size. When both draws hit the same node the expected
      // distance is 0 and the answer must be 0 too.
      int sign = T.CompareNodePositions(P(id), P(other), true);
      long expect = (std::find(order.begin(), order.end(), id) - order.begin()) -
                    (std::find(order.begin(), order.end(), other) - order.begin());
      EXPECT_EQ(sign > 0, expect > 0) << id << " vs " << other;
      EXPECT_EQ(sign < 0, expect < 0) << id << " vs " << other;
    }

    // Selection.
    std::vector<int> selected;
    // The selection is expected in tree order with parents before children, whatever ChildrenAbove
    // says and in whatever order the nodes were selected.
    for (int id : R.TreeOrder(false))
      if (R.N[id].Selected) selected.push_back(id);
    EXPECT_EQ(T.SelectedCount(), static_cast<int32_t>(selected.size()));
    got.clear();
    for (PVirtualNode n : T.SelectedNodes()) got.push_back(Id(n));
    EXPECT_EQ(got, selected);

    // Kept references never name a freed node.
    auto idOr = [&](PVirtualNode n) { return n ? Id(n) : -1; };
    EXPECT_EQ(idOr(T.FocusedNode()), FFocus);
    EXPECT_EQ(idOr(T.DropTargetNode()), FRefs[0]);
    EXPECT_EQ(idOr(T.CheckNode()), FRefs[1]);
    EXPECT_EQ(idOr(T.LastSearchNode()), FRefs[2]);
    EXPECT_EQ(idOr(T.HeightTrackNode()), FRefs[3]);
    EXPECT_EQ(idOr(T.LastHintNode()), FRefs[4]);
    EXPECT_EQ(idOr(T.HotNode()), FRefs[5]);
    // The model does not follow which node is the anchor; it only requires that the anchor is a
    // living one.
    if (T.RangeAnchor()) {
      EXPECT_TRUE(Ptr.count(Id(T.RangeAnchor())));
    }

    // Position cache: built (by the worker or here) it matches the rows.
    if (FDepth > 0) return;
    // Either waits for the worker or builds the cache on this thread; both paths then face the
    // same checks.
    if (FUseWorker)
      T.WaitForValidation();
    else
      T.ValidateCacheNow();
    const uint32_t step = T.CacheThreshold();
    std::vector<uint32_t> tops;
    uint32_t top = 0;
    // Sums the heights of the shown rows: 25, 10 and 40 give the tops 0, 25, 35 and a total of 75.
    for (int id : rows) {
      tops.push_back(top);
      top += R.N[id].Height;
    }
    if (!FUseWorker) {
      // Built on this thread, the cache is usable exactly when there are two rows or more. With
      // the worker nothing is required here, and the entries are checked only if the cache is
      // usable.
      EXPECT_EQ(T.PositionCacheUsable(), rows.size() >= 2);
    }
    if (T.PositionCacheUsable()) {
      const auto& cache = T.PositionCache();
      // One entry per step rows; the walk always fills the array it sized.
      ASSERT_EQ(cache.size(), (rows.size() + step - 1) / step);
      for (size_t k = 0; k < cache.size(); ++k) {
        size_t row = k * step;
        EXPECT_EQ(Id(cache[k].Node), rows[row]) << "cache entry " << k;
        EXPECT_EQ(cache[k].AbsoluteTop, tops[row]) << "cache entry " << k;
      }
    }
    for (int probe = 0; probe < 3 && top > 0; ++probe) {
      // Reaches up to 9 pixels past the last row, where no node may be found.
      uint32_t y = static_cast<uint32_t>(Rand(static_cast<int>(top) + 10));
      uint32_t nodeTop = 0;
      PVirtualNode n = T.GetNodeAtPosition(y, nodeTop);
      // Finds the first top beyond y, so the row before it holds y. With tops 0, 25, 35, both y =
      // 25 and y = 30 give row 1.
      auto it = std::upper_bound(tops.begin(), tops.end(), y);
      if (y >= top) {
        EXPECT_EQ(n, nullptr);
      } else {
        size_t row = (it - tops.begin()) - 1;
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(Id(n), rows[row]) << "node at " << y;
        EXPECT_EQ(nodeTop, tops[row]);
        uint32_t t = 0;
        // The way back, from node to position, has to give the same top.
        EXPECT_TRUE(T.GetNodeTop(n, t));
        EXPECT_EQ(t, tops[row]);
      }
    }
  }

  std::mt19937 FRng;
  bool FUseWorker;
  TReference R;
  std::map<int, PVirtualNode> Ptr;
  // Starts at 1 because 0 is the root, and goes on counting through Clear.
  int FNextId = 1;
  int FDepth = 0;
  int FStep = 0;
  int FFocus = -1;
  // In order: drop target, check node, last search node, height track node, last hint node, hot
  // node; -1 means none.
  int FRefs[6] = {-1, -1, -1, -1, -1, -1};
  std::vector<int> FExpectedChecked;
  std::string FLastOp;
};

class TreeDifferential : public ::testing::TestWithParam<std::tuple<uint32_t, bool>> {};

TEST_P(TreeDifferential, AgreesWithTheReferenceAfterEveryStep) {
  auto [seed, worker] = GetParam();
  TDifferential d(seed, worker);
  d.Run(3000);
}

// Five seeds, each with and without the worker, make ten runs.
INSTANTIATE_TEST_SUITE_P(Seeds, TreeDifferential,
                         ::testing::Combine(::testing::Values(1u, 7u, 42u, 1234u, 99991u), ::testing::Bool()));

}  // namespace
}  // namespace lorimand
