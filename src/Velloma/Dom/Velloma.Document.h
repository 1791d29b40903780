#pragma once
// One loaded HTML document: the text parsed into a tree of elements, the three style
// sheets of the cascade (master, author, user), the element registry that owns every
// element, the font cache, unit conversion and media-change detection, and the
// editing entry points of the application (lookup by id, creating, inserting,
// removing elements, replacing an element's content). Everything that touches fonts,
// images, the screen or the host goes through the container, which may be absent
// (then there are no fonts and physical units use 96 dots per inch).
//
// Ownership: the registry owns every element, including generated ::before/::after
// content and the runs under it (one owner: an element is freed only when it is
// unregistered or the document goes). Lookups (GetElementById, FindAnchor) skip
// generated content.
//
// Re-entrancy: while a click is dispatched (DispatchClick), removals, content
// replacement and rebuilds requested by handlers take elements out of the tree at
// once but free them, and restyle, only when the dispatch returns; bubbling stops
// after a handler changed the page.
//
// Changes: elements report changes of their child lists and attributes; the editing
// entry points (SetInnerHtml, RemoveElement) and RequestRebuild then restyle only the
// changed subtrees and the siblings the style sheets' selectors reach from them, and
// the next Render rebuilds only their boxes. Hover restyles only the elements that
// enter or leave the hover chain.
//
// Bounds: element nesting deeper than VellomaMaxElementDepth is flattened (deeper
// elements' contents are kept, the elements themselves are not); invalid UTF-8 in
// texts becomes U+FFFD.

#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Css/Velloma.FontDescription.h"
#include "Velloma/Css/Velloma.MediaQuery.h"
#include "Velloma/Css/Velloma.Stylesheet.h"
#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorimand {

class TVellomaContainer;
class TVellomaHtmlNode;
class TVellomaCanvas;
class TVellomaRenderItem;
using TVellomaAttributeMap = std::map<std::string, std::string>;

inline constexpr int VellomaMaxElementDepth = 512;

// Replaces every invalid UTF-8 sequence (stray or truncated bytes, overlong forms,
// surrogates, values above U+10FFFF) with U+FFFD.
std::string SanitizeUtf8(std::string_view text);

struct TVellomaCssText {
  std::string Text, BaseUrl, Media;
};

// What the selectors of a document's style sheets look at besides an element and its
// ancestors: which siblings a change of a child list or of an element reaches.
struct TVellomaSelectorFeatures {
  bool Forward = false;     // :first-child, :nth-child() and the of-type forms
  bool Backward = false;    // :last-child, :nth-last-child() and the of-type forms
  bool Adjacent = false;    // +
  bool Subsequent = false;  // ~
  bool Empty = false;       // :empty
  bool NthOf = false;       // :nth-child(An+B of S): classes and states move positions
};

struct TVellomaFontItem {
  TVellomaFontHandle Font = 0;
  TVellomaFontMetrics Metrics;
};

// Frees a render tree. The document owns the tree of its last layout but sees the
// boxes only declared: the render items, a layer above, define this.
struct TVellomaRenderTreeDeleter {
  void operator()(TVellomaRenderItem* tree) const;
};

// Cascade origins, in the order the sheets apply.
enum : uint8_t { coMaster = 0, coAuthor = 1, coUser = 2 };

class TVellomaDocument {
public:
  explicit TVellomaDocument(TVellomaContainer* container);
  ~TVellomaDocument();
  TVellomaDocument(const TVellomaDocument&) = delete;
  TVellomaDocument& operator=(const TVellomaDocument&) = delete;

  // Parses the text, applies the style sheets (an empty master text means the
  // built-in master style sheet) and computes every element's style.
  static std::unique_ptr<TVellomaDocument> CreateFromString(std::string_view html, TVellomaContainer* container,
                                                           std::string_view masterCss, std::string_view userCss);

  // Layout and drawing. Render lays the document out for a window maxWidth wide (the
  // container gives the viewport's height) and answers the width the root box's
  // layout asks for (its widest content and its own margins, borders and paddings);
  // Width and Height are then the extent of the laid-out content. Draw paints the
  // last layout.
  float Render(float maxWidth);
  void Draw(TVellomaCanvas* canvas, float x, float y, const TVellomaPosition* clip);
  float Height() const { return FHeight; }
  float Width() const { return FWidth; }
  // The render tree of the last Render (null before it and after the tree changed).
  TVellomaRenderItem* RootRender() const { return FRootRender.get(); }

  // Registry.
  TVellomaElement* RegisterElement(std::unique_ptr<TVellomaElement> element);
  template <class T>
  T* Register(std::unique_ptr<T> element) {
    T* raw = element.get();
    RegisterElement(std::unique_ptr<TVellomaElement>(std::move(element)));
    return raw;
  }
  // Frees the element and its subtree (deferred while a click is dispatched).
  void UnregisterElement(TVellomaElement* element);
  size_t ElementCount() const { return FElements.size() - FHoles; }
  // Every registered element in creation order (for tests and walks).
  std::vector<TVellomaElement*> RegisteredElements() const;

  // Element factory: the container first, then the document's own classes.
  TVellomaElement* CreateElement(std::string_view tagName, const TVellomaAttributeMap& attributes);

  // Lookup and editing.
  TVellomaElement* GetElementById(std::string_view id) const;
  TVellomaElement* FindAnchor(std::string_view name) const;
  void SetInnerHtml(TVellomaElement* element, std::string_view html);
  void RemoveElement(TVellomaElement* element);
  // Brings styles up to date with the changes made to the tree since the last
  // cascade: only the changed subtrees and what selectors reach from them (siblings
  // for + and ~ and the structural pseudo-classes, the parent for :empty) are styled
  // again; the render tree then rebuilds only their boxes. Falls back to Rebuild where
  // the page depends on global state (CSS counters, style sheets added or removed,
  // the root element changed).
  void RequestRebuild();
  // Styles the whole document again (style sheets re-read, media features asked anew,
  // hover, active and focus dropped) and makes the render tree anew.
  void Rebuild();
  std::function<void(TVellomaDocument*)> OnRebuilt;

  // Change hooks of the element tree (called by the elements; nothing happens before
  // the first cascade, during one, or for elements outside the document's tree).
  void ChildListChanged(TVellomaElement* parent, TVellomaElement* child, size_t index, bool inserted);
  void ChildrenCleared(TVellomaElement* parent);
  // Something a render tree is built from changed in one of the document's elements.
  void RenderInputChanged() { ++FRenderInputStamp; }
  void AttributeChanged(TVellomaElement* element, std::string_view name);
  // The id lookup's hook: the element's id attribute changed from oldId (when it had
  // one) to newId (when it has one now), or the element is going.
  void IdChanged(TVellomaElement* element, std::string_view oldId, std::string_view newId, bool hasNew);
  // Whether changes wait for RequestRebuild.
  bool RestylePending() const { return FNeedsFullRebuild || !FRestyleRoots.empty() || !FChildChanges.empty(); }

  // Click dispatch: runs the element's click (which bubbles to the host) with
  // destruction and rebuilds deferred until it returns.
  bool DispatchClick(TVellomaElement* element);
  bool PageChangedDuringDispatch() const { return FDispatchDepth > 0 && FPageChanged; }

  // Hover without hit testing: the element under the pointer (or null); answers
  // whether any style changed.
  bool SetHoverElement(TVellomaElement* element);
  TVellomaElement* HoverElement() const { return FHoverElement; }
  TVellomaElement* ActiveElement() const { return FActiveElement; }
  TVellomaElement* FocusedElement() const { return FFocusedElement; }

  // Pointer, focus, keys and wheel (defined in Velloma.DocumentInput.cpp, and those
  // that read the laid-out boxes in Velloma.DocumentInputBoxes.cpp). Points are
  // in document coordinates, then in the view's client coordinates; each answers
  // whether anything changed or was consumed (the view repaints).
  bool OnMouseOver(float x, float y, float clientX, float clientY);
  bool OnMouseLeave();
  bool OnLButtonDown(float x, float y, float clientX, float clientY);
  bool OnLButtonUp(float x, float y, float clientX, float clientY);
  bool OnMouseWheel(float x, float y, int32_t delta);
  void SetFocusedElement(TVellomaElement* element);
  bool FocusNext();
  bool FocusPrevious();
  bool OnKeyDown(uint16_t key, uint32_t shift);
  bool OnUtf8KeyPress(std::string_view text);
  bool OnDoubleClickFocused();
  bool OnMouseMoveFocused(float x, float y);
  bool GetCaretPosition(float& x, float& y, float& height);
  // Keys that no focused element took scroll the boxes around the focused element,
  // or else around the element last pressed (defined in Velloma.DocumentInputBoxes.cpp).
  bool ScrollBoxesByKey(uint16_t key, uint32_t shift);
  // The view scrolled the page by (dx, dy) under a pointer that stayed where it was:
  // the hover (and the cursor) follow the content that moved under it.
  bool OnPageScrolled(float dx, float dy);
  // Scrolls every scrolling box around the element so that it shows (its top at the
  // top of each box, horizontally as little as needed); shown receives its border
  // box as then shown, in document coordinates, for the page to scroll to. False when
  // it has no box or sits in a fixed box (the page must not move).
  bool ScrollIntoView(TVellomaElement* element, TVellomaPosition& shown);
  // The element under a document point (null over nothing).
  TVellomaElement* ElementAtPoint(float x, float y);
  // The last press, in the layout coordinates of the element pressed (the document
  // point less the scrolling of the boxes around it).
  float MouseDownX = 0, MouseDownY = 0;

  // Text selection (defined in Velloma.Selection.cpp). End points are text or
  // white-space runs with byte offsets into their text, in the order the user made
  // them; the selection between them is taken in document order.
  void BeginSelection(float x, float y);
  bool ExtendSelection(float x, float y);
  bool SelectElementAt(float x, float y);
  bool ExtendSelectionByElement(float x, float y);
  void EndSelection() { FSelecting = false; }
  void SelectAll();
  void ClearSelection();
  bool HasSelection() const { return FSelNonEmpty; }
  bool Selecting() const { return FSelecting; }
  // The selected byte range of a run's text; false when none of it is selected.
  bool GetSelectionRange(const TVellomaElement* element, size_t& start, size_t& end) const;
  std::string GetSelectedText() const;
  // Byte index of the caret nearest to a document x in a run.
  size_t CaretIndexAtPoint(const TVellomaElement* element, float x) const;

  // Services.
  TVellomaFontHandle GetFont(const TVellomaFontDescription& description, TVellomaFontMetrics& metrics);
  float ToPixels(const TVellomaCssLength& length, const TVellomaFontMetrics& metrics, float base) const;
  bool MediaQueriesChanged();
  bool MatchLang(std::string_view language) const;
  void AddCssText(std::string_view text, std::string_view baseUrl, std::string_view media);
  // The declarations of a style attribute's text, parsed once per document: the rows
  // of a long table repeat a handful of texts, and elements whose declared values are
  // the same objects can share one computed style. Null for a text too long to keep
  // (the caller parses it itself).
  const TVellomaStyle* StyleAttributeDeclarations(std::string_view text);

  // Accessors.
  TVellomaElement* Root() const { return FRoot; }
  TVellomaContainer* Container() const { return FContainer; }
  uint8_t QuirksMode() const { return FQuirksMode; }
  const TVellomaMediaFeatures& MediaFeatures() const { return FMediaFeatures; }
  const TVellomaStylesheet& MasterStyles() const { return *FMasterStyles; }
  const TVellomaStylesheet& AuthorStyles() const { return *FAuthorStyles; }
  const TVellomaStylesheet& UserStyles() const { return *FUserStyles; }
  uint8_t CurrentOrigin() const { return FCurrentOrigin; }
  bool Rebuilding() const { return FRebuilding; }
  std::string Language, Culture;
  TVellomaWebColor DefaultColor = TVellomaWebColor::Black();

private:
  TVellomaContainer* FContainer;
  TVellomaElement* FRoot = nullptr;
  std::unordered_map<std::string, TVellomaFontItem> FFontCache;
  std::vector<TVellomaCssText> FCssTexts;
  struct TTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<TVellomaStyle>, TTextHash, std::equal_to<>> FStyleAttributeCache;
  // The elements with each id attribute, in no order (GetElementById takes the one
  // registered first); an element leaves its list when its id changes or it is freed.
  std::unordered_map<std::string, std::vector<TVellomaElement*>, TTextHash, std::equal_to<>> FIds;
  bool FClosing = false;  // the destructor runs: the hooks above do nothing
  std::unique_ptr<TVellomaStylesheet> FAuthorStyles, FMasterStyles, FUserStyles;
  float FWidth = 0, FHeight = 0;
  std::unique_ptr<TVellomaRenderItem, TVellomaRenderTreeDeleter> FRootRender;
  uint64_t FRenderSerial = 0;  // the build FRootRender came from
  bool FRenderTreeStale = false;  // an attribute the boxes were made from changed: build anew
  // Counts the changes of what render trees are built from; with the last style
  // generation, taken when the tree was last found current: while both stay, the
  // tree is current without asking every element.
  uint64_t FRenderInputStamp = 0;
  uint64_t FCurrentStamp = UINT64_MAX, FCurrentGeneration = UINT64_MAX;
  TVellomaElement* FHoverElement = nullptr;
  std::vector<TVellomaElement*> FHoverChain;  // elements marked :hover by SetHoverElement
  TVellomaElement* FActiveElement = nullptr;
  TVellomaElement* FFocusedElement = nullptr;
  TVellomaElement* FPressedElement = nullptr;  // the last press's element, for keys
  // The pointer's last document point, while it is over the view.
  bool FPointerIn = false;
  float FPointerX = 0, FPointerY = 0;
  TVellomaMediaFeatures FMediaFeatures;
  uint8_t FQuirksMode = 0;
  uint8_t FCurrentOrigin = coMaster;
  std::vector<std::unique_ptr<TVellomaElement>> FElements;  // null slots are holes
  size_t FHoles = 0;
  bool FRebuilding = false;
  int FDispatchDepth = 0;
  bool FPageChanged = false;
  bool FRebuildPending = false;
  // Pending changes for RequestRebuild: subtrees to style again and child lists that
  // changed (with the smallest distance of a change from the start and from the end
  // of the list, for the structural selectors of the siblings).
  struct TChildChange {
    TVellomaElement* Parent;
    size_t FromStart, FromEnd;
  };
  std::vector<TVellomaElement*> FRestyleRoots;
  std::vector<TChildChange> FChildChanges;
  TVellomaSelectorFeatures FFeatures;
  bool FStyled = false;           // the first cascade ran
  bool FNeedsFullRebuild = false;  // a pending change needs Rebuild
  bool FUsesCounters = false;      // an element holds CSS counters
  int FHooksSuppressed = 0;
  std::vector<std::unique_ptr<TVellomaElement>> FDeferred;  // unregistered during a dispatch
  // Selection state (Velloma.Selection.cpp).
  TVellomaElement* FSelStart = nullptr;
  TVellomaElement* FSelEnd = nullptr;
  size_t FSelStartOffset = 0, FSelEndOffset = 0;
  TVellomaElement* FSelAnchor = nullptr;
  bool FSelecting = false;
  // The selected range in document order: positions in FRuns and byte offsets
  // (FSelFirst is SIZE_MAX when nothing is selected); worked out from the end points
  // again whenever the list of runs is made anew.
  mutable size_t FSelFirst = SIZE_MAX, FSelLast = SIZE_MAX;
  mutable size_t FSelFirstOffset = 0, FSelLastOffset = 0;
  mutable bool FSelNonEmpty = false;
  // The displayed runs and br elements in document order with their positions, made
  // on first use after each layout (FRunsValid is cleared by Render, Rebuild and
  // every removal).
  mutable std::vector<TVellomaElement*> FRuns;
  mutable std::unordered_map<const TVellomaElement*, size_t> FRunIndex;
  mutable bool FRunsValid = false;
  const std::vector<TVellomaElement*>& SelectionRuns() const;
  size_t RunPosition(const TVellomaElement* run) const;
  void UpdateSelectedSet() const;
  TVellomaElement* SelectionRunAt(float x, float y, bool nearest);

  TVellomaElement* NewInputElement(std::string_view type);
  // The document's own element class for a tag (lower case), without attributes.
  std::unique_ptr<TVellomaElement> NewOwnElement(const std::string& tag, std::string_view inputType);
  // CreateElement for a parsed element, without a map of its attributes when the
  // container makes no elements.
  TVellomaElement* CreateParsedElement(const TVellomaHtmlNode& node);
  void ConvertTree(const TVellomaHtmlNode& node, TVellomaElement* target, std::vector<TVellomaElement*>* topLevel,
                   int depth);
  void AddText(std::string_view text, bool whitespace, bool split, std::vector<TVellomaElement*>& out);
  void StyleAndRender();
  void ApplyMasterStyles(TVellomaElement* root);
  void CascadeAndCompute(TVellomaElement* root);
  bool HooksActive(const TVellomaElement* element) const;
  void AddRestyleRoot(TVellomaElement* element);
  void AddSiblingRoots(TVellomaElement* element);
  void ScanSelectorFeatures();
  void ApplyPendingChanges();
  bool RestyleSubtree(TVellomaElement* root);
  bool UpdateStateStyles(const std::vector<TVellomaElement*>& changed);
  // Defined with the render tree's building (Velloma.RenderTree.cpp).
  void DetachRenderBoxes(const TVellomaElement* element);
  void Compact();
  void ForgetPointersTo(const TVellomaElement* element);
};

} // namespace lorimand
