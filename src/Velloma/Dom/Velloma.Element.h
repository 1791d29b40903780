#pragma once
// The base of every node of a document: tag elements, text runs, white-space runs,
// comments, script and style contents, generated ::before/::after content and
// anonymous boxes. It holds the tree links (the child list does not own: the
// document's registry owns every element), the computed style, the render items
// layout made for it, the selectors that matched it and its CSS counters.
//
// Tree invariants: an element is in at most one child list, and its Parent is the
// element whose list holds it (or null). AppendChild and InsertChildBefore take a
// child out of its old parent first; an element refused by a parent keeps no parent.
// Every change of a child list is reported to the document (ChildListChanged), which
// styles again what the change reaches at its next RequestRebuild.

#include "Velloma/Base/Velloma.Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorimand {

class TVellomaDocument;
class TVellomaContainer;
class TVellomaCssProperties;
class TVellomaHtmlTag;
class TVellomaRenderItem;
class TVellomaStyle;
class TVellomaStylesheet;
class TVellomaCssSelector;

// A selector that matched the element in the cascade pass: Flags are the match bits
// of that pass (pseudo-classes not evaluated), Used whether its declarations are
// applied in the current state.
struct TVellomaAppliedSelector {
  TVellomaCssSelector* Selector = nullptr;
  uint32_t Flags = 0;
  bool Used = false;
  uint8_t Origin = 0;  // the sheet: master 0, author 1, user 2
  bool StateDependent = false;  // a pseudo-class other than the structural ones took part
};

// Display values: positions in the display keyword list.
enum : uint8_t {
  cdNone = 0, cdBlock, cdInline, cdInlineBlock, cdInlineTable, cdListItem, cdTable, cdTableCaption, cdTableCell,
  cdTableColumn, cdTableColumnGroup, cdTableFooterGroup, cdTableHeaderGroup, cdTableRow, cdTableRowGroup,
  cdInlineText, cdFlex, cdInlineFlex, cdGrid, cdInlineGrid, cdFlowRoot,
};
// Position values.
enum : uint8_t { cpStatic = 0, cpRelative, cpAbsolute, cpFixed };

class TVellomaElement {
public:
  explicit TVellomaElement(TVellomaDocument* document);
  virtual ~TVellomaElement();
  TVellomaElement(const TVellomaElement&) = delete;
  TVellomaElement& operator=(const TVellomaElement&) = delete;

  // Tree.
  TVellomaElement* Parent() const { return FParent; }
  void SetParent(TVellomaElement* parent) { FParent = parent; }
  TVellomaDocument* Document() const { return FDocument; }
  const std::vector<TVellomaElement*>& Children() const { return FChildren; }
  // Position in the parent's child list (valid while Parent is set).
  size_t IndexInParent() const { return FIndexInParent; }
  virtual bool AppendChild(TVellomaElement* child);
  virtual bool InsertChildBefore(TVellomaElement* child, TVellomaElement* before);
  virtual bool RemoveChild(TVellomaElement* child);
  virtual void ClearChildren() {}
  // Room for n more children (a builder that knows how many are coming).
  void ReserveChildren(size_t n) { FChildren.reserve(FChildren.size() + n); }
  bool IsDescendantOf(const TVellomaElement* element) const;
  // Takes a child out of the list whatever the element's own rules (the document
  // uses it before freeing the child).
  bool DetachChild(TVellomaElement* child) { return DoRemoveChild(child); }

  // Tag and attributes (tag elements override).
  virtual int32_t IdAttributeId() const { return -1; }
  virtual int32_t TagId() const { return -1; }
  virtual std::string TagName() const { return {}; }
  virtual void SetTagName(std::string_view) {}
  virtual void AppendData(std::string_view) {}
  virtual void SetAttribute(std::string_view, std::string_view) {}
  // An attribute the render tree keeps on the element for its readers (list_index):
  // stored without the change notice of SetAttribute, which would make the tree be
  // built again; the style sheets do not see it change.
  virtual void StoreLayoutAttribute(std::string_view, std::string_view) {}
  virtual std::string GetAttribute(std::string_view, std::string_view def) const { return std::string(def); }
  virtual TVellomaHtmlTag* AsHtmlTag() { return nullptr; }
  virtual const TVellomaHtmlTag* AsHtmlTag() const { return nullptr; }

  // Cascade (tag elements override).
  virtual void ApplyStylesheet(const TVellomaStylesheet&) {}
  virtual void ReapplyStyles() {}
  virtual void ApplyStyles(bool recurse);
  // Presentational attributes become declarations, side effects (queued style
  // sheets, the title) happen, then the children follow.
  virtual void ParseAttributes() {}
  // Only the element's own presentational declarations (used again on a restyle).
  virtual void ApplyPresentational() {}
  virtual void MergeStyle(const TVellomaStyle&) {}
  virtual void ClearStyle() {}
  virtual bool SetPseudoClass(int32_t, bool) { return false; }

  // Kinds.
  virtual bool CollapsesWhiteSpace() const { return false; }
  virtual bool IsWhiteSpace() const { return false; }
  virtual bool IsComment() const { return false; }
  virtual bool IsBody() const { return false; }
  virtual bool IsBreak() const { return false; }
  virtual bool IsText() const { return false; }
  virtual bool IsReplaced() const { return false; }
  virtual bool IsFocusable() const { return false; }
  // A generated ::before / ::after element.
  bool IsGenerated() const;

  // Pointer events; each answers whether anything changed.
  virtual bool OnMouseOver() { return false; }
  virtual bool OnMouseLeave() { return false; }
  virtual bool OnLButtonDown() { return false; }
  virtual bool OnLButtonUp(bool) { return false; }
  virtual bool OnClick() { return false; }

  // Focus, keys, wheel and dragging (form controls override; the key codes and shift
  // bits are in Velloma.ElTextInput.h). Each answers whether the event was handled or
  // anything changed.
  virtual void OnFocus() {}
  virtual void OnBlur() {}
  virtual bool OnKeyDown(uint16_t, uint32_t) { return false; }
  virtual bool OnUtf8KeyPress(std::string_view) { return false; }
  virtual bool OnDoubleClick() { return false; }
  virtual bool OnMouseMove(float, float) { return false; }
  virtual bool OnMouseWheel(int32_t) { return false; }
  // The caret in document coordinates (editable text elements).
  virtual bool GetCaretPosition(float&, float&, float&) { return false; }
  // Replaced content (form controls): drawn after the box's own background and
  // borders into its content box (canvas coordinates) with the box's paddings.
  // Default: nothing.
  virtual void DrawReplaced(const TVellomaPosition&, const TVellomaMargins&, const TVellomaPosition*) {}

  // Text.
  virtual void AppendInnerText(std::string&) const {}
  virtual std::string GetText() const { return {}; }
  // Whether the text is a single CJK ideograph, around which a line may break.
  virtual bool IsLineBreakIdeograph() const { return false; }
  std::string GetInnerText() const;
  virtual void SetText(std::string_view) {}

  // The width of the element's text (GetText) in a font, as layout measures a run.
  virtual float MeasureText(TVellomaContainer& container, uint64_t font) const;
  virtual void GetContentSize(TVellomaSizeF&, float) {}
  // Paints the element's own part of its box (background, borders, marker, text or
  // image) through the document's container; the box's children paint themselves.
  // (x, y) offsets the box's document position, clip is the area being repainted
  // (null: everything), dc is handed through to the container.
  virtual void Draw(uintptr_t /*dc*/, float /*x*/, float /*y*/, const TVellomaPosition* /*clip*/,
                    TVellomaRenderItem* /*box*/) {}
  virtual std::string DebugName() const { return "element"; }

  // Computed style. Elements whose declared styles and parent styles are equal may
  // answer one shared object: read through Css(), and change a computed value only
  // through UnsharedCss(), which first gives the element a copy of its own.
  TVellomaCssProperties& Css() { return *FCss; }
  const TVellomaCssProperties& Css() const { return *FCss; }
  TVellomaCssProperties& GetCss() { return *FCss; }
  virtual TVellomaCssProperties& UnsharedCss();
  // Whether another element answers the same computed-style object.
  bool CssShared() const;
  // Whether the node takes its parent's computed style instead of having one (text runs).
  bool SharesParentStyle() const { return FSharesParentStyle; }

  // Render items (made and owned by layout).
  void AddRenderItem(TVellomaRenderItem* item) { FRenderItems.push_back(item); }
  void ClearRenderItems() { FRenderItems.clear(); }
  TVellomaRenderItem* FirstRenderItem() const { return FRenderItems.empty() ? nullptr : FRenderItems.front(); }
  // The document keeps its render tree between layouts while every element it was
  // built from has the style, children and text it had then: each build marks the
  // elements it visits with its serial and what they were.
  void MarkRenderBuild(uint64_t serial);
  bool UnchangedSinceRenderBuild(uint64_t serial) const;
  // The serial of the last build that visited the element (0: none did).
  uint64_t RenderBuildSerial() const { return FBuild.Serial; }
  // Whether the element's box would take the same place among its siblings' boxes as
  // at the last build: display, float and position are what they were then.
  bool RenderRoleUnchanged() const;

  // Used selectors and counters.
  std::vector<TVellomaAppliedSelector>* UsedSelectors() { return FUsedSelectors.empty() ? nullptr : &FUsedSelectors; }
  std::vector<TVellomaAppliedSelector>& EnsureUsedSelectors();
  void ClearUsedSelectors();
  void ClearCounters() { FCounters.reset(); }
  bool HasCounters() const { return FCounters && !FCounters->empty(); }
  void ResetCounter(int32_t nameId, int32_t value);
  void IncrementCounter(int32_t nameId, int32_t amount);
  bool FindCounter(int32_t nameId, const TVellomaElement*& scope, int32_t& value) const;
  bool OwnCounter(int32_t nameId, int32_t& value) const;
  std::vector<TVellomaElement*> PrecedingSiblings() const;
  // The texts of counter(name, style) and counters(name, separator, style): the
  // values in the list style named (decimal when none is).
  std::string CounterValue(std::string_view name, std::string_view style = {}) const;
  std::string CountersValue(const std::vector<std::string>& arguments) const;

  // Generated content (the generated-content unit registers the factory).
  using TGeneratedFactory = TVellomaElement* (*)(TVellomaDocument* document, bool before);
  static void SetGeneratedFactory(TGeneratedFactory factory);
  TVellomaElement* CreateBeforeElement();
  TVellomaElement* CreateAfterElement();

  bool SubtreeHasState() const { return FSubtreeHasState; }
  // A subtree below was styled again and holds state-dependent selectors: the walks
  // of UpdateDynamicStyles must enter this element.
  void NoteSubtreeState() { FSubtreeHasState = true; }
  // Re-matches the used selectors after hover, active or focus changed; answers
  // whether the element or a descendant changed its style.
  virtual bool UpdateDynamicStyles();

  // Display predicates.
  bool IsInFlow() const;
  bool IsInlineLevel() const;
  bool IsAtomicInline() const;
  bool IsBlockLevel() const;
  bool IsPositioned() const;
  bool IsFloated() const;
  bool EstablishesBlockFormattingContext() const;
  bool IsRoot() const { return FParent == nullptr; }
  bool IsHidden() const;

  // The document's registry slot (kept by the document).
  size_t RegistryIndex = SIZE_MAX;

  // Selector siblings (tag elements, generated content skipped), cached per change of
  // the parent's child list so that structural selectors step in constant time.
  TVellomaElement* PreviousSelectorSibling() const;
  TVellomaElement* NextSelectorSibling() const;
  // 1-based position among those selector siblings (ofType: among the ones with this
  // element's tag), from the start or the end; 0 for an element that is not one of
  // them (text, generated content, the root).
  int64_t SelectorSiblingPosition(bool ofType, bool fromEnd) const;

protected:
  TVellomaElement* FParent = nullptr;
  TVellomaDocument* FDocument;
  std::vector<TVellomaElement*> FChildren;
  size_t FIndexInParent = 0;
  uint32_t FChildrenVersion = 1;  // changes with every change of FChildren
  uint32_t FContentVersion = 0;   // changes with every change of a text run's text
  // Tells the document that something its render tree is built from changed (the
  // child list, a text, the style object, a build mark), together with each of
  // those changes.
  void RenderInputChanged();
  void SetCssObject(TVellomaCssProperties* css) {
    if (css != FCss)
      RenderInputChanged();
    FCss = css;
  }
  struct TBuildMark {
    uint64_t Serial = 0;
    const TVellomaCssProperties* Style = nullptr;
    uint64_t StyleGeneration = 0;
    uint32_t Children = 0, Content = 0;
    uint8_t Display = 0, Float = 0, Position = 0;
  } FBuild;
  // Some element of the subtree holds a selector that depends on hover, focus or
  // another state (set by the cascade; true until the first one ran).
  bool FSubtreeHasState = true;
  mutable uint32_t FSiblingStamp = 0;  // the parent's FChildrenVersion the links below belong to
  mutable TVellomaElement* FPrevSelector = nullptr;
  mutable TVellomaElement* FNextSelector = nullptr;
  mutable uint32_t FSelectorPosition = 0;    // as SelectorSiblingPosition gives them,
  mutable uint32_t FTypePosition = 0;        // valid with FSiblingStamp
  mutable uint32_t FTypeCount = 0;           // siblings with this element's tag
  mutable uint32_t FSelectorChildCount = 0;  // as a parent: its selector children
  void LinkSelectorSiblings() const;
  // The computed style Css() answers: the node's own (FOwnCss, which tag elements
  // with equal styles share; copied before it changes), or, for a text run, the copy
  // of its parent's style that all the parent's text runs share (a page of text has a
  // run per word and space, and one copy per parent instead of per run keeps its
  // styles small). Before the first computation a tag element answers a fixed
  // unstyled object that is never written.
  TVellomaCssProperties* FCss;
  std::shared_ptr<TVellomaCssProperties> FOwnCss;
  // FOwnCss made private (a new object when it is absent or shared) and answered.
  TVellomaCssProperties& PrivateCss();
  std::shared_ptr<TVellomaCssProperties> FSharedCss;  // a text run: its parent's shared copy
  bool FSharesParentStyle = false;
  // The copy of this element's computed style (display: inline text) that its text
  // runs share, made again after each computation of the style. It is kept with the
  // computed style, so the runs of elements that share a style share one copy.
  std::shared_ptr<TVellomaCssProperties> TextRunStyle();
  // Text runs: constructed without a style of their own.
  struct TSharedStyle {};
  TVellomaElement(TVellomaDocument* document, TSharedStyle);
  std::vector<TVellomaRenderItem*> FRenderItems;
  std::vector<TVellomaAppliedSelector> FUsedSelectors;
  std::unique_ptr<std::unordered_map<int32_t, int32_t>> FCounters;

  // Plain list operations shared by the tag elements (no refusal rules).
  bool DoAppendChild(TVellomaElement* child);
  bool DoInsertChildBefore(TVellomaElement* child, TVellomaElement* before);
  bool DoRemoveChild(TVellomaElement* child);
  void RenumberChildren(size_t from);
  virtual bool UsedSelectorsChanged();
};

} // namespace lorimand
