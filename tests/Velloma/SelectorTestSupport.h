#pragma once
// A small element tree for the selector tests: built from the HTML parser's tree, it
// answers the matcher's questions the way a browser's document would (class and id
// compared exactly, or ignoring ASCII case in quirks mode; :checked, :disabled and
// :link after the HTML standard's rules for form controls and links).

#include "Velloma/Css/Velloma.CssSelector.h"
#include "Velloma/Html/Velloma.HtmlParser.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lorimand::seltest {

class TFakeElement : public TVellomaSelectorElement {
public:
  int32_t Tag = -1;
  TFakeElement* Parent = nullptr;
  TFakeElement* Prev = nullptr;
  TFakeElement* Next = nullptr;
  std::vector<TFakeElement*> Children;
  std::vector<std::pair<int32_t, std::string>> Attributes;
  std::vector<std::string> Classes;
  std::set<int32_t> States;
  bool Empty = true;
  bool Quirks = false;

  int32_t SelectorTagId() const override { return Tag; }
  const TVellomaSelectorElement* SelectorParent() const override { return Parent; }
  const TVellomaSelectorElement* SelectorPreviousSibling() const override { return Prev; }
  const TVellomaSelectorElement* SelectorNextSibling() const override { return Next; }
  bool SelectorHasClass(std::string_view name) const override {
    for (const auto& c : Classes)
      if (Quirks ? SameTextAscii(c, name) : c == name)
        return true;
    return false;
  }
  bool SelectorHasId(std::string_view name) const override {
    static const int32_t idName = InternStringId("id");
    const std::string* id = SelectorAttribute(idName);
    return id && !id->empty() && (Quirks ? SameTextAscii(*id, name) : *id == name);
  }
  const std::string* SelectorAttribute(int32_t nameId) const override {
    for (const auto& a : Attributes)
      if (a.first == nameId)
        return &a.second;
    return nullptr;
  }
  bool SelectorHasState(int32_t id) const override { return States.count(id) != 0; }
  bool SelectorIsEmpty() const override { return Empty; }

  bool Has(const char* name) const { return SelectorAttribute(InternStringId(name)) != nullptr; }
  std::string Attr(const char* name) const {
    const std::string* v = SelectorAttribute(InternStringId(name));
    return v ? *v : std::string();
  }
  bool Is(const char* tag) const { return Tag == InternStringId(tag); }
};

// Elements in document order.
class TFakeDocument {
public:
  std::vector<std::unique_ptr<TFakeElement>> Elements;

  TFakeElement* Add(TFakeElement* parent, int32_t tag) {
    Elements.push_back(std::make_unique<TFakeElement>());
    TFakeElement* e = Elements.back().get();
    e->Tag = tag;
    e->Parent = parent;
    if (parent) {
      if (!parent->Children.empty()) {
        e->Prev = parent->Children.back();
        e->Prev->Next = e;
      }
      parent->Children.push_back(e);
      parent->Empty = false;
    }
    return e;
  }

  // The states a browser derives from the tree: links, checkedness, disabledness.
  void DeriveStates() {
    const int32_t checked = vsid_checked, disabled = vsid_disabled;
    const int32_t link = InternStringId("link"), anyLink = InternStringId("any-link");
    for (auto& p : Elements) {
      TFakeElement& e = *p;
      if ((e.Is("a") || e.Is("area")) && e.Has("href")) {
        e.States.insert(link);
        e.States.insert(anyLink);
      }
      if (e.Is("input")) {
        const std::string type = LowerCaseAscii(e.Attr("type"));
        if ((type == "checkbox" || type == "radio") && e.Has("checked"))
          e.States.insert(checked);
      }
      if (IsDisabled(e))
        e.States.insert(disabled);
      if (e.Is("select"))
        SelectOptions(e);
    }
  }

private:
  static bool IsDisabled(const TFakeElement& e) {
    if (e.Is("optgroup"))
      return e.Has("disabled");
    if (e.Is("option"))
      return e.Has("disabled") || (e.Parent && e.Parent->Is("optgroup") && e.Parent->Has("disabled"));
    if (!(e.Is("button") || e.Is("input") || e.Is("select") || e.Is("textarea") || e.Is("fieldset")))
      return false;
    if (e.Has("disabled"))
      return true;
    // A descendant of a disabled fieldset, outside its first legend child.
    const TFakeElement* child = &e;
    for (const TFakeElement* a = e.Parent; a; child = a, a = a->Parent) {
      if (!a->Is("fieldset") || !a->Has("disabled"))
        continue;
      const TFakeElement* firstLegend = nullptr;
      for (const TFakeElement* c : a->Children)
        if (c->Is("legend")) {
          firstLegend = c;
          break;
        }
      if (child != firstLegend)
        return true;
    }
    return false;
  }

  // The option selectedness of a select: with multiple (or a size above 1) the
  // options marked selected; otherwise the last marked one, or the first that is not
  // disabled.
  static void SelectOptions(TFakeElement& select) {
    std::vector<TFakeElement*> options;
    for (TFakeElement* c : select.Children) {
      if (c->Is("option"))
        options.push_back(c);
      else if (c->Is("optgroup"))
        for (TFakeElement* o : c->Children)
          if (o->Is("option"))
            options.push_back(o);
    }
    const bool multiple = select.Has("multiple") || std::atoi(select.Attr("size").c_str()) > 1;
    TFakeElement* chosen = nullptr;
    for (TFakeElement* o : options)
      if (o->Has("selected")) {
        if (multiple)
          o->States.insert(vsid_checked);
        else
          chosen = o;
      }
    if (!multiple && !chosen)
      for (TFakeElement* o : options)
        if (!IsDisabled(*o)) {
          chosen = o;
          break;
        }
    if (chosen)
      chosen->States.insert(vsid_checked);
  }
};

// Builds the element tree of a parsed document (elements only, in document order).
inline std::unique_ptr<TFakeDocument> BuildFakeDocument(const TVellomaHtmlNode& root) {
  auto doc = std::make_unique<TFakeDocument>();
  const bool quirks = root.Quirks == 1;
  std::vector<std::pair<const TVellomaHtmlNode*, TFakeElement*>> stack;
  for (auto it = root.Children.rbegin(); it != root.Children.rend(); ++it)
    stack.emplace_back(it->get(), nullptr);
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    if (node->Kind == nkText || node->Kind == nkWhitespace || node->Kind == nkCdata) {
      if (parent)
        parent->Empty = false;
      continue;
    }
    if (node->Kind != nkElement)
      continue;
    TFakeElement* e = doc->Add(parent, InternStringId(node->Name));
    e->Quirks = quirks;
    for (const auto& a : node->Attributes) {
      e->Attributes.emplace_back(InternStringId(a.Name), a.Value);
      if (a.Name == "class")
        SplitString(a.Value, e->Classes, " \t\n\f\r");
    }
    for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it)
      stack.emplace_back(it->get(), e);
  }
  doc->DeriveStates();
  return doc;
}

// What querySelectorAll answers: the document-order indices of the elements that a
// list matches (a compound naming a pseudo-element selects no element itself).
inline std::vector<int> QueryAll(const TFakeDocument& doc, const TVellomaCssSelectorList& list) {
  std::vector<int> out;
  for (size_t i = 0; i < doc.Elements.size(); ++i) {
    for (const auto& sel : list) {
      const uint32_t r = MatchSelector(*sel, *doc.Elements[i]);
      if ((r & csmMatched) && !(r & (csmBefore | csmAfter))) {
        out.push_back(static_cast<int>(i));
        break;
      }
    }
  }
  return out;
}

} // namespace lorimand::seltest
