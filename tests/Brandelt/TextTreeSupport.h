/*
 * Gives tree tests a string tree whose nodes can be created, found and read back by short names.
 * Each node stores an int32_t in its data, an index into the list Names, and the cell texts, Find
 * and the strings of Rows, Selection and Focus are looked up through it. Build parses an outline
 * and calls Add for each name. Nothing here removes a name, so the indexes of the remaining nodes
 * stay valid when others are deleted.
 */
#pragma once

// A string tree on a recording platform: nodes built from an outline such as
// "A(A1,A2),B" carry their name as the text of column 0 (and of the tree
// without columns); column c shows "name.c". Text is measured with the
// recorder's fixed metrics (7 px per character, 13 px per line).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Brandelt/Brandelt.Core.h"
#include "RecordingPlatform.h"

namespace lorimand::test {

class TTextTree : public TBrandeltStringTree {
 public:
  // P is passed on by address, so it has to outlive the tree; tests declare it first.
  explicit TTextTree(TRecordingPlatform& P) {
    // The size has to be set before the first node is added, because Add and Name use the node's
    // data as an int32_t.
    SetNodeDataSize(sizeof(int32_t));
    SetDefaultNodeHeight(20);
    OnGetText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, TVSTTextType type, std::string& text) {
      // Other text types, such as static text, keep what they start with.
      if (type != ttNormal) return;
      text = Name(n);
      if (c > 0) text.append(".").append(std::to_string(c));
    };
    SetPlatform(&P);
  }
  ~TTextTree() override {
    // Names is destroyed before the base class's destructor runs, and a test's handlers may refer
    // to locals that are already gone. Resetting the events here keeps the base class from calling
    // them while it takes the nodes down.
    OnGetText = nullptr;
    OnChange = nullptr;
    OnFocusChanged = nullptr;
    OnNodeClick = nullptr;
    OnNodeDblClick = nullptr;
    OnDragOver = nullptr;
    OnDragDrop = nullptr;
    OnHeaderClick = nullptr;
    OnColumnResize = nullptr;
    OnChecked = nullptr;
  }

  PVirtualNode Add(PVirtualNode Parent, const std::string& Name) {
    Names.push_back(Name);
    const int32_t index = static_cast<int32_t>(Names.size() - 1);
    PVirtualNode n = AddChild(Parent);
    *GetNodeData<int32_t>(n) = index;
    ReinitNode(n, false);  // the node now has its name: measured again
    return n;
  }
  // A node being added is measured before it has its name: it reads as "".
  std::string Name(PVirtualNode n) {
    if (!n) return "nil";
    // A negative index turns into a huge number by the cast, so the single comparison below covers
    // both ends of the range.
    const auto i = static_cast<size_t>(*GetNodeData<int32_t>(n));
    return i < Names.size() ? Names[i] : "";
  }
  // With duplicate names the first node in tree order is returned, and null when there is none.
  // The walk leaves nodes uninitialised.
  PVirtualNode Find(const std::string& Name) {
    for (PVirtualNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
      if (this->Name(n) == Name) return n;
    return nullptr;
  }
  PVirtualNode operator[](const std::string& Name) { return Find(Name); }
  void Build(const std::string& Outline) {
    size_t pos = 0;
    BuildAt(Outline, pos, nullptr);
  }
  void ExpandAll() {
    for (PVirtualNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
      if (n->ChildCount > 0 && !Expanded(n)) ToggleNode(n);
  }
  std::string Rows() {
    std::string s;
    for (PVirtualNode n = GetFirstVisible(nullptr, true); n; n = GetNextVisible(n, true))
      s.append(s.empty() ? "" : ",").append(Name(n));
    return s;
  }
  std::string Selection() {
    std::string s;
    for (PVirtualNode n : GetSortedSelection(false)) s.append(s.empty() ? "" : ",").append(Name(n));
    return s;
  }
  std::string Focus() { return FocusedNode() ? Name(FocusedNode()) : "nil"; }
  // The caption uses the index the new column was given, so a second call goes on with "C3" after
  // three columns.
  void AddColumns(std::initializer_list<int32_t> Widths) {
    for (int32_t w : Widths) {
      TVirtualTreeColumn* c = Header().Columns().Add();
      c->SetWidth(w);
      c->SetText(std::string("C").append(std::to_string(c->Index())));
    }
  }
  void ShowHeader(bool On = true) {
    TVTHeaderOptions o = Header().Options();
    o.Set(hoVisible, On);
    Header().SetOptions(o);
  }
  // The type of the option picks the set it belongs to. Each branch changes a copy and hands it
  // back through the setter, so that the tree notices the change. An option type not listed here
  // fails to compile.
  template <typename O>
  void Set(O o, bool on) {
    if constexpr (std::is_same_v<O, TVTMiscOption>) {
      auto v = TreeOptions().MiscOptions();
      v.Set(o, on);
      TreeOptions().SetMiscOptions(v);
    } else if constexpr (std::is_same_v<O, TVTAutoOption>) {
      auto v = TreeOptions().AutoOptions();
      v.Set(o, on);
      TreeOptions().SetAutoOptions(v);
    } else if constexpr (std::is_same_v<O, TVTSelectionOption>) {
      auto v = TreeOptions().SelectionOptions();
      v.Set(o, on);
      TreeOptions().SetSelectionOptions(v);
    } else if constexpr (std::is_same_v<O, TVTPaintOption>) {
      auto v = TreeOptions().PaintOptions();
      v.Set(o, on);
      TreeOptions().SetPaintOptions(v);
    } else {
      static_assert(std::is_same_v<O, TVTHeaderOption>);
      auto v = Header().Options();
      v.Set(o, on);
      Header().SetOptions(v);
    }
  }

  std::vector<std::string> Names;

 private:
  // Adds the names of one level and calls itself for what stands in parentheses. pos is shared by
  // all levels: for "A(A1,A2),B" the inner call adds A1 and A2, steps over the closing parenthesis
  // and returns, and the outer one goes on at the comma and adds B.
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

inline std::string RectText(const TRect& r) { return TRecordingPlatform::R(r); }

inline std::string HitText(const THitPositions& h) {
  // The position in this list is the numeric value of the THitPosition, so both must keep the same
  // order and the loop's 17 must match.
  static const char* names[] = {"Above", "Below", "Nowhere", "Item", "Button", "ButtonExact", "Checkbox", "Indent",
                                "Label", "Left", "Right", "Icon", "StateIcon", "ToLeft", "ToRight", "Upper", "Lower"};
  std::string s;
  for (int i = 0; i < 17; ++i)
    if (h.Contains(static_cast<THitPosition>(i))) s.append(s.empty() ? "" : "+").append(names[i]);
  return s;
}

}  // namespace lorimand::test
