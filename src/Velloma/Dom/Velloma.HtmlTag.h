#pragma once
// Every element with a tag, attributes and a declared style, and the anonymous boxes
// (instances without a tag). Holds tree editing, attributes and classes, pseudo-class
// state with the pointer events that drive it, click bubbling to the host, CSS
// counters, the presentational-attribute helpers of the element classes, and the
// cascade: matching the style sheets' selectors (through the selector unit's
// matcher, for which this class is the element accessor), merging their
// declarations in cascade order, the style attribute, var() and the computed style.
//
// Departures, deliberately kept:
// - class and id selectors compare exactly in no-quirks mode and ignoring ASCII case
//   in quirks mode, as browsers do (the interned ids only pick candidates);
// - selector navigation skips text runs, comments and generated ::before/::after
//   elements, so generated content never counts as a sibling;
// - counters are applied once per element and cascade pass, after the last merge,
//   not again on every merge or dynamic restyle.

#include "Velloma/Css/Velloma.CssSelector.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Css/Velloma.Style.h"

#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

class TVellomaContainer;

// An element's attributes in name order, names in lower case. Elements have a few,
// so one vector holds them (looked up by name like the map it replaces).
class TVellomaAttributeList {
public:
  using value_type = std::pair<std::string, std::string>;
  using const_iterator = std::vector<value_type>::const_iterator;
  const_iterator begin() const { return FItems.begin(); }
  const_iterator end() const { return FItems.end(); }
  bool empty() const { return FItems.empty(); }
  size_t size() const { return FItems.size(); }
  const_iterator find(std::string_view name) const;
  // Sets the value of a lower-case name.
  void Set(std::string_view name, std::string_view value);
  // Answers whether the name was there.
  bool Erase(std::string_view name);

private:
  std::vector<value_type> FItems;
  std::vector<value_type>::const_iterator LowerBound(std::string_view name) const;
};

class TVellomaHtmlTag : public TVellomaElement, public TVellomaSelectorElement, public TVellomaCustomPropertySource {
public:
  explicit TVellomaHtmlTag(TVellomaDocument* document);
  ~TVellomaHtmlTag() override;
  // A tagless element under parent (not put into its child list) whose own style is
  // the declaration text, with its style computed.
  static TVellomaHtmlTag* CreateAnonymous(TVellomaElement* parent, std::string_view declarations);

  TVellomaHtmlTag* AsHtmlTag() override { return this; }
  const TVellomaHtmlTag* AsHtmlTag() const override { return this; }

  bool AppendChild(TVellomaElement* child) override;
  bool InsertChildBefore(TVellomaElement* child, TVellomaElement* before) override;
  bool RemoveChild(TVellomaElement* child) override;
  void ClearChildren() override;

  int32_t TagId() const override { return FTag; }
  int32_t IdAttributeId() const override { return FIdAttr; }
  std::string TagName() const override;
  void SetTagName(std::string_view name) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  void StoreLayoutAttribute(std::string_view name, std::string_view value) override;
  std::string GetAttribute(std::string_view name, std::string_view def) const override;
  bool HasAttribute(std::string_view name) const;
  void RemoveAttribute(std::string_view name);
  const TVellomaAttributeList& Attributes() const { return FAttributes; }
  const std::vector<std::string>& ClassNames() const { return FClassNames; }
  const std::vector<int32_t>& ClassIds() const { return FClassIds; }
  TVellomaStyle& Style() { return FStyle; }
  const TVellomaStyle& Style() const { return FStyle; }
  bool HasPseudoClass(int32_t id) const;

  void AppendInnerText(std::string& text) const override;
  void SetText(std::string_view text) override;

  // Cascade.
  void ParseAttributes() override;
  void MergeStyle(const TVellomaStyle& style) override;
  void ClearStyle() override { FStyle.Clear(); FCountersApplied = false; }
  void ApplyStylesheet(const TVellomaStylesheet& sheet) override;
  void ReapplyStyles() override;
  void ApplyStyles(bool recurse) override;
  // A copy of its own, computed again, when the computed style is shared.
  TVellomaCssProperties& UnsharedCss() override;
  // The element's generated child (made when create is set and the factory exists).
  TVellomaElement* GetBefore(bool create);
  TVellomaElement* GetAfter(bool create);
  // Starts a pass of ApplyStylesheet over the tree (forgets the answers shared
  // between siblings in the previous pass).
  static void BeginCascadePass();
  // Drops what the cascade keeps between passes for a document that is going (the
  // computed styles kept for sharing and the answers of the pass).
  static void ForgetDocument(const TVellomaDocument* document);
  // The computed styles kept for sharing by this thread (for tests).
  static size_t SharedStylesKept();
  // MatchSelector with pseudo-classes evaluated, shared within one pass by the
  // children of one parent when the rightmost compound has no pseudo-class.
  bool MatchEvaluated(const TVellomaCssSelector& selector) const;
  bool UpdateDynamicStyles() override;
  // Applies counter-reset / counter-increment of the declared style (once per pass).
  void ApplyCounters();

  bool SetPseudoClass(int32_t id, bool on) override;
  bool OnMouseOver() override;
  bool OnMouseLeave() override;
  bool OnLButtonDown() override;
  bool OnLButtonUp(bool click) override;
  bool OnClick() override;

  void GetContentSize(TVellomaSizeF& size, float availableWidth) override;
  // Backgrounds, borders, text decorations of inline boxes and the list marker
  // (Velloma.BoxPainter).
  void Draw(uintptr_t dc, float x, float y, const TVellomaPosition* clip, TVellomaRenderItem* box) override;
  std::string DebugName() const override;
  TVellomaContainer* Container() const;
  bool MatchLang(std::string_view language) const;
  void SelectAll(const TVellomaCssSelector& selector, std::vector<TVellomaElement*>& result);

  // Presentational attributes.
  void ApplyPixelAttribute(int32_t propertyId, std::string_view text);
  void ApplyPixelAttributeOrDefault(int32_t propertyId, std::string_view text, int32_t def);
  void ApplyLengthAttribute(int32_t propertyId, std::string_view text);
  void ApplyLengthAttributeAlt(int32_t propertyId, std::string_view text);
  void ApplyAlignAttribute(std::string_view value);
  static bool ParseIntegerAttribute(std::string_view text, int32_t& value);
  static bool ParseLengthAttribute(std::string_view text, float& value, bool& percent);

  // Selector accessors.
  int32_t SelectorTagId() const override { return FTag; }
  const TVellomaSelectorElement* SelectorParent() const override;
  const TVellomaSelectorElement* SelectorPreviousSibling() const override;
  int64_t SelectorSiblingPosition(bool ofType, bool fromEnd) const override {
    return TVellomaElement::SelectorSiblingPosition(ofType, fromEnd);
  }
  const TVellomaSelectorElement* SelectorNextSibling() const override;
  bool SelectorHasClass(std::string_view name) const override;
  bool SelectorHasId(std::string_view name) const override;
  const std::string* SelectorAttribute(int32_t nameId) const override;
  bool SelectorHasState(int32_t pseudoClassId) const override;
  bool SelectorIsEmpty() const override;

  // Custom properties for var(): this element's substituted value, else an ancestor's.
  const TVellomaCssTokenList* FindInheritedCustomProperty(int32_t id) const override;

protected:
  int32_t FTag = -1;
  int32_t FIdAttr = -1;
  std::string FIdText;
  std::vector<std::string> FClassNames;
  std::vector<int32_t> FClassIds;
  TVellomaStyle FStyle;
  TVellomaAttributeList FAttributes;
  std::vector<int32_t> FPseudoClasses;
  bool FCountersApplied = false;

  bool UsedSelectorsChanged() override;
  // The selector holds a pseudo-class other than the structural ones (hover, focus,
  // checked ...), also inside :is() and :not().
  static bool DependsOnState(const TVellomaCssSelector& selector);
  void ApplySelector(TVellomaCssSelector& selector);
  // Computes the style from the declared one, or takes the computed style of an
  // element with the same declared values, the same parent style and the same kind.
  void ComputeStyle();
  void MergeUsed(const TVellomaCssSelector& selector, uint32_t flags, bool create);
  bool Quirks() const;
};

// The tag element of a selector-navigation step: element kinds that are not tag
// elements, and generated content, are skipped.
bool IsSelectorNode(const TVellomaElement* e);

} // namespace lorimand
