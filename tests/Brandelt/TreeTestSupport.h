#pragma once

// A tree whose nodes carry a name, built from a short outline such as
// "A(A1,A2),B", and read back as text: the rows on screen, the tree order,
// the selection. Events are recorded in one log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Brandelt/Brandelt.Core.h"

namespace lorimand::test {

class TNamedTree : public TBaseVirtualTree {
 public:
  TNamedTree() { SetNodeDataSize(sizeof(int32_t)); }
  // Test logs usually die before the tree; its last events go nowhere.
  ~TNamedTree() override {
    if (!ResetEventsOnDestroy) return;
    OnFreeNode = nullptr;
    OnChange = nullptr;
    OnStructureChange = nullptr;
    OnRemoveFromSelection = nullptr;
    OnUpdating = nullptr;
    OnStateChange = nullptr;
    OnFocusChanged = nullptr;
    OnFocusChanging = nullptr;
    OnChecked = nullptr;
    OnChecking = nullptr;
  }
  bool ResetEventsOnDestroy = true;

  PVirtualNode Add(PVirtualNode Parent, const std::string& Name) {
    PVirtualNode n = AddChild(Parent);
    Name_(n, Name);
    return n;
  }
  void Name_(PVirtualNode n, const std::string& Name) {
    *GetNodeData<int32_t>(n) = static_cast<int32_t>(Names.size());
    Names.push_back(Name);
  }
  std::string Name(PVirtualNode n) { return n ? Names.at(static_cast<size_t>(*GetNodeData<int32_t>(n))) : "nil"; }
  PVirtualNode Find(const std::string& Name) {
    for (PVirtualNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
      if (this->Name(n) == Name) return n;
    return nullptr;
  }

  // "A(A1,A2),B" adds A with children A1 and A2, then B.
  void Build(const std::string& Outline, PVirtualNode Parent = nullptr) {
    size_t pos = 0;
    BuildAt(Outline, pos, Parent);
  }

  std::string Rows() {
    std::string s;
    for (PVirtualNode n = GetFirstVisible(nullptr, true); n; n = GetNextVisible(n, true)) s.append(s.empty() ? "" : ",").append(Name(n));
    return s;
  }
  std::string Order(bool Above = false) {
    std::string s;
    for (PVirtualNode n = GetFirst(Above); n; n = GetNext(n, Above)) s.append(s.empty() ? "" : ",").append(Name(n));
    return s;
  }
  // The whole structure as an outline, for comparing after moves.
  std::string Outline(PVirtualNode Parent = nullptr) {
    std::string s;
    for (PVirtualNode n = Parent ? Parent->FirstChild : RootNode()->FirstChild; n; n = n->NextSibling) {
      if (!s.empty()) s += ",";
      s += Name(n);
      if (n->FirstChild) s.append("(").append(Outline(n)).append(")");
    }
    return s;
  }
  std::string Selection() {
    std::string s;
    for (PVirtualNode n : SelectedNodes()) s.append(s.empty() ? "" : ",").append(Name(n));
    return s;
  }
  void ExpandAll() {
    for (PVirtualNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
      if (n->ChildCount > 0 && !Expanded(n)) ToggleNode(n);
  }
  void Set(TVTMiscOption o, bool on) {
    TVTMiscOptions v = TreeOptions().MiscOptions();
    v.Set(o, on);
    TreeOptions().SetMiscOptions(v);
  }
  void Set(TVTAutoOption o, bool on) {
    TVTAutoOptions v = TreeOptions().AutoOptions();
    v.Set(o, on);
    TreeOptions().SetAutoOptions(v);
  }
  void Set(TVTSelectionOption o, bool on) {
    TVTSelectionOptions v = TreeOptions().SelectionOptions();
    v.Set(o, on);
    TreeOptions().SetSelectionOptions(v);
  }
  void Set(TVTPaintOption o, bool on) {
    TVTPaintOptions v = TreeOptions().PaintOptions();
    v.Set(o, on);
    TreeOptions().SetPaintOptions(v);
  }

  std::vector<std::string> Names;

 private:
  void BuildAt(const std::string& s, size_t& pos, PVirtualNode parent) {
    while (pos < s.size()) {
      size_t end = s.find_first_of(",()", pos);
      if (end == std::string::npos) end = s.size();
      PVirtualNode n = Add(parent, s.substr(pos, end - pos));
      pos = end;
      if (pos < s.size() && s[pos] == '(') {
        ++pos;
        BuildAt(s, pos, n);
      }
      if (pos < s.size() && s[pos] == ')') {
        ++pos;
        return;
      }
      if (pos < s.size() && s[pos] == ',') ++pos;
    }
  }
};

// A tree that pretends to have timers, so delayed notifications stay pending
// until the test fires them.
class TTimedTree : public TNamedTree {
 public:
  std::vector<TVTTimerKind> Started;

 protected:
  bool StartTimer(TVTTimerKind Kind, uint32_t) override {
    Started.push_back(Kind);
    return true;
  }
};

}  // namespace lorimand::test
