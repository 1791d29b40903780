/*
 * Holds the base node of the document tree: its place among siblings, the style object it answers
 * from, its counters, and the display, position and float questions that layout asks. Each change
 * to the child list raises the parent's child version, and sibling positions for selectors are
 * recomputed lazily when a child's stamp no longer matches it. Styles flow from parent to child,
 * so a parent must be styled before its children; text runs share one copy of the parent's values
 * instead of owning theirs. A render build records style, child and content versions, which later
 * tell whether the node can be taken as unchanged. Counters live on the element that set them and
 * are looked up through its ancestors.
 */
#include "Velloma/Dom/Velloma.Element.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Css/Velloma.CssSelector.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElBeforeAfter.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>

namespace lorimand {

namespace {
TVellomaElement::TGeneratedFactory GGeneratedFactory = nullptr;
}

namespace {
// What a tag element answers before its styles are computed: the initial values.
// Never written: PrivateCss gives the element an object of its own first.
TVellomaCssProperties* UnstyledElement() {
  static TVellomaCssProperties* const unstyled = new TVellomaCssProperties();  // lives as long as the process
  return unstyled;
}
} // namespace

TVellomaElement::TVellomaElement(TVellomaDocument* document) : FDocument(document), FCss(UnstyledElement()) {}

void TVellomaElement::RenderInputChanged() {
  if (FDocument)
    FDocument->RenderInputChanged();
}

// Returns a style object this element alone may write. When something else also holds the current
// one, that holder keeps it and the element moves to a fresh object, so writes never reach the
// unstyled defaults or another holder.
TVellomaCssProperties& TVellomaElement::PrivateCss() {
  if (!FOwnCss || FOwnCss.use_count() > 1)
    FOwnCss = std::make_shared<TVellomaCssProperties>();
  SetCssObject(FOwnCss.get());
  return *FCss;
}

// A text run is judged by the parent's copy, other nodes by their own object. An empty pointer has
// a use count of 0, so a run that went through UnsharedCss answers false.
bool TVellomaElement::CssShared() const {
  return FSharesParentStyle ? FSharedCss.use_count() > 1 : FOwnCss && FOwnCss.use_count() > 1;
}

// Gives a writable style that keeps the current values, unlike PrivateCss, which may hand out a
// fresh object. An object held by this element alone is returned as it is, an element still on the
// unstyled defaults gets a private one, and in the other cases the values are copied first.
TVellomaCssProperties& TVellomaElement::UnsharedCss() {
  if ((FOwnCss && FCss == FOwnCss.get() && FOwnCss.use_count() == 1) || FCss == UnstyledElement())
    return FCss == UnstyledElement() ? PrivateCss() : *FCss;
  // A copy of the plain values (text runs and the other untagged nodes have no
  // background or grid of their own).
  const TVellomaCssProperties& from = *FCss;
  auto copy = std::make_shared<TVellomaCssProperties>();
  copy->CopyValuesFrom(from);
  copy->Generation = TVellomaCssProperties::NextGeneration();
  FOwnCss = std::move(copy);
  // Let go of the shared copy after its values have been read: this may be the last hold on the
  // object that was copied from.
  FSharedCss.reset();
  SetCssObject(FOwnCss.get());
  return *FCss;
}

namespace {
// What a text run answers before its styles are applied: the initial values as an
// inline text run. Never written: runs get their parent's copy (or their own) first.
TVellomaCssProperties* UnstyledTextRun() {
  static TVellomaCssProperties* const unstyled = [] {
    auto* css = new TVellomaCssProperties();  // lives as long as the process
    css->Display = cdInlineText;
    return css;
  }();
  return unstyled;
}
} // namespace

// For nodes that take their style from the parent. The flag set here selects the sharing path in
// ApplyStyles and CssShared.
TVellomaElement::TVellomaElement(TVellomaDocument* document, TSharedStyle)
    : FDocument(document), FCss(UnstyledTextRun()), FSharesParentStyle(true) {}

// Makes one inline-text copy of this element's style and hands it to each run that asks, until the
// style's generation moves on. Ten runs under an unchanged parent therefore cost one copy. The
// copy gets a new generation of its own when it is refilled, so a comparison by address alone is
// not enough to see the change.
std::shared_ptr<TVellomaCssProperties> TVellomaElement::TextRunStyle() {
  TVellomaCssProperties& css = *FCss;
  if (!css.RunCopy || css.RunCopyGeneration != css.Generation) {
    // A run still holding the previous copy keeps it: make a new one.
    if (!css.RunCopy || css.RunCopy.use_count() > 1)
      css.RunCopy = std::make_shared<TVellomaCssProperties>();
    css.RunCopy->CopyValuesFrom(css);
    css.RunCopy->Display = cdInlineText;
    css.RunCopy->Generation = TVellomaCssProperties::NextGeneration();
    css.RunCopyGeneration = css.Generation;
  }
  return css.RunCopy;
}

TVellomaElement::~TVellomaElement() = default;

float TVellomaElement::MeasureText(TVellomaContainer& container, uint64_t font) const {
  return container.TextWidth(GetText(), font);
}

// Records what this node looked like when the build numbered serial used it.
// UnchangedSinceRenderBuild and RenderRoleUnchanged compare against this record, so a new input to
// the render tree needs a field here and a test there.
void TVellomaElement::MarkRenderBuild(uint64_t serial) {
  RenderInputChanged();
  FBuild = {serial,
            FCss,
            FCss->Generation,
            FChildrenVersion,
            FContentVersion,
            static_cast<uint8_t>(FCss->Display),
            static_cast<uint8_t>(FCss->Float),
            static_cast<uint8_t>(FCss->Position)};
}

// Compares just display, float and position. A restyle that changes, say, a colour fails
// UnchangedSinceRenderBuild through the generation but still passes here.
bool TVellomaElement::RenderRoleUnchanged() const {
  return FBuild.Display == static_cast<uint8_t>(FCss->Display) && FBuild.Float == static_cast<uint8_t>(FCss->Float) &&
         FBuild.Position == static_cast<uint8_t>(FCss->Position);
}

bool TVellomaElement::UnchangedSinceRenderBuild(uint64_t serial) const {
  return FBuild.Serial == serial && FBuild.Style == FCss && FBuild.StyleGeneration == FCss->Generation &&
         FBuild.Children == FChildrenVersion && FBuild.Content == FContentVersion;
}

// The base node takes no children and refuses all three calls. The list work is in the Do methods
// below.
bool TVellomaElement::AppendChild(TVellomaElement*) { return false; }
bool TVellomaElement::InsertChildBefore(TVellomaElement*, TVellomaElement*) { return false; }
bool TVellomaElement::RemoveChild(TVellomaElement*) { return false; }

// Restores the rule that FIndexInParent equals the place in FChildren, from the first shifted
// child on. After removing index 2 of five children, the former 3 and 4 become 2 and 3. Raising
// the version also marks the cached selector links as stale.
void TVellomaElement::RenumberChildren(size_t from) {
  ++FChildrenVersion;
  RenderInputChanged();
  for (size_t i = from; i < FChildren.size(); ++i)
    FChildren[i]->FIndexInParent = i;
}

// Refuses a null child, the node itself and any of its ancestors, which would close a cycle. These
// tests come before the detach, so a refused call leaves both trees as they were.
bool TVellomaElement::DoAppendChild(TVellomaElement* child) {
  if (!child || child == this || IsDescendantOf(child))
    return false;
  // Never in two child lists: detach from the old parent first.
  if (child->FParent)
    child->FParent->DoRemoveChild(child);
  child->FParent = this;
  child->FIndexInParent = FChildren.size();
  FChildren.push_back(child);
  ++FChildrenVersion;
  RenderInputChanged();
  // The document is told once the links and the index are in place, so it sees the finished list.
  if (FDocument)
    FDocument->ChildListChanged(this, child, child->FIndexInParent, true);
  return true;
}

// Without a before node this appends through the virtual AppendChild, so a class that refuses
// children refuses here too.
bool TVellomaElement::DoInsertChildBefore(TVellomaElement* child, TVellomaElement* before) {
  if (!child)
    return false;
  if (!before)
    return AppendChild(child);
  if (before->FParent != this || child == before || child == this || IsDescendantOf(child))
    return false;
  if (child->FParent)
    child->FParent->DoRemoveChild(child);
  // Read the index after the detach, since removing the child from this same list may shift it.
  // Moving A before C in A, B, C first leaves B, C with C at 1, and the insert then gives B, A, C.
  const size_t at = before->FIndexInParent;
  FChildren.insert(FChildren.begin() + static_cast<ptrdiff_t>(at), child);
  child->FParent = this;
  RenumberChildren(at);
  if (FDocument)
    FDocument->ChildListChanged(this, child, at, true);
  return true;
}

// Unlinks the child without deleting it. The stored index finds it directly, and a search covers
// an index that does not match.
bool TVellomaElement::DoRemoveChild(TVellomaElement* child) {
  if (!child || child->FParent != this)
    return false;
  size_t at = child->FIndexInParent;
  if (at < FChildren.size() && FChildren[at] == child) {
    FChildren.erase(FChildren.begin() + static_cast<ptrdiff_t>(at));
    RenumberChildren(at);
  } else {
    const auto it = std::find(FChildren.begin(), FChildren.end(), child);
    // SIZE_MAX stands for not found in the list: the parent link is still cleared, but the
    // document gets no notice because there is no index to report.
    at = SIZE_MAX;
    if (it != FChildren.end()) {
      at = static_cast<size_t>(it - FChildren.begin());
      FChildren.erase(it);
      RenumberChildren(at);
    }
  }
  child->FParent = nullptr;
  if (FDocument && at != SIZE_MAX)
    FDocument->ChildListChanged(this, child, at, false);
  return true;
}

// Numbers the children that selectors can see: tag elements that are not generated. For the
// children text, p, em, p the positions are 0, 1, 2, 3, the positions within the type 0, 1, 1, 2,
// and the count is 3.
void TVellomaElement::LinkSelectorSiblings() const {
  TVellomaElement* previous = nullptr;
  uint32_t position = 0;
  // Positions among the siblings of the same tag: a few distinct tags per parent, so
  // a short list beats a map.
  std::vector<std::pair<int32_t, uint32_t>> typeCounts;
  for (TVellomaElement* c : FChildren) {
    c->FSiblingStamp = FChildrenVersion;
    c->FNextSelector = nullptr;
    // Nodes that are not selector nodes get this link as well, so a text run can still name the
    // element before it.
    c->FPrevSelector = previous;
    c->FSelectorPosition = 0;
    c->FTypePosition = 0;
    if (c->AsHtmlTag() && c->TagId() >= 0 && !c->IsGenerated()) {
      if (previous)
        previous->FNextSelector = c;
      previous = c;
      c->FSelectorPosition = ++position;
      auto it = std::find_if(typeCounts.begin(), typeCounts.end(),
                             [&](const auto& t) { return t.first == c->TagId(); });
      if (it == typeCounts.end())
        it = typeCounts.insert(typeCounts.end(), {c->TagId(), 0});
      c->FTypePosition = ++it->second;
    }
  }
  FSelectorChildCount = position;
  // Totals per tag are known only after the first pass, so they are handed out in a second one.
  for (TVellomaElement* c : FChildren)
    if (c->FSelectorPosition) {
      for (const auto& t : typeCounts)
        if (t.first == c->TagId()) {
          c->FTypeCount = t.second;
          break;
        }
    }
}

// Gives a position counted from 1, or 0 for a node without a parent or one that selectors do not
// see. From the end, the first of three siblings gets 3 - 1 + 1 = 3.
int64_t TVellomaElement::SelectorSiblingPosition(bool ofType, bool fromEnd) const {
  if (!FParent)
    return 0;
  if (FSiblingStamp != FParent->FChildrenVersion)
    FParent->LinkSelectorSiblings();
  if (FSelectorPosition == 0)
    return 0;
  const uint32_t position = ofType ? FTypePosition : FSelectorPosition;
  const uint32_t count = ofType ? FTypeCount : FParent->FSelectorChildCount;
  return fromEnd ? static_cast<int64_t>(count) - position + 1 : position;
}

TVellomaElement* TVellomaElement::PreviousSelectorSibling() const {
  if (!FParent)
    return nullptr;
  if (FSiblingStamp != FParent->FChildrenVersion)
    FParent->LinkSelectorSiblings();
  return FPrevSelector;
}

TVellomaElement* TVellomaElement::NextSelectorSibling() const {
  if (!FParent)
    return nullptr;
  if (FSiblingStamp != FParent->FChildrenVersion)
    FParent->LinkSelectorSiblings();
  // The next link of a node that is not a selector node itself is not kept.
  if (FPrevSelector == nullptr && FNextSelector == nullptr && !(AsHtmlTag() && TagId() >= 0 && !IsGenerated())) {
    for (size_t i = FIndexInParent + 1; i < FParent->FChildren.size(); ++i)
      if (FParent->FChildren[i]->AsHtmlTag() && FParent->FChildren[i]->TagId() >= 0 &&
          !FParent->FChildren[i]->IsGenerated())
        return FParent->FChildren[i];
    return nullptr;
  }
  return FNextSelector;
}

// An element is not its own descendant, which is why the insert methods test for the node itself
// separately.
bool TVellomaElement::IsDescendantOf(const TVellomaElement* element) const {
  if (!element)
    return false;
  for (const TVellomaElement* p = FParent; p; p = p->FParent)
    if (p == element)
      return true;
  return false;
}

// Generated nodes are left out of the sibling numbering and the sibling search for counters, and
// they start new counters on their parent.
bool TVellomaElement::IsGenerated() const {
  const int32_t tag = TagId();
  return tag == vsid__tag_before || tag == vsid__tag_after;
}

// Sets the style of a node that has no rules of its own. FSharedCss keeps the parent's copy alive
// while FCss points at it.
void TVellomaElement::ApplyStyles(bool) {
  FSubtreeHasState = false;
  // Nodes without a style of their own (text runs, comments) take their parent's.
  if (FSharesParentStyle) {
    if (FParent) {
      FSharedCss = FParent->TextRunStyle();
      SetCssObject(FSharedCss.get());
      // Return before the write to Display below: the shared copy is already inline text and must
      // not be written through one run.
      return;
    }
    FSharedCss.reset();
    PrivateCss();
  } else {
    PrivateCss();
    if (FParent)
      FCss->CopyValuesFrom(FParent->Css());
  }
  FCss->Display = cdInlineText;
}

std::string TVellomaElement::GetInnerText() const {
  std::string text;
  AppendInnerText(text);
  return text;
}

std::vector<TVellomaAppliedSelector>& TVellomaElement::EnsureUsedSelectors() {
  // An element of a styled page matches a handful of selectors: skip the smallest steps.
  if (FUsedSelectors.capacity() == 0)
    FUsedSelectors.reserve(8);
  return FUsedSelectors;
}

void TVellomaElement::ClearUsedSelectors() { FUsedSelectors.clear(); }

void TVellomaElement::ResetCounter(int32_t nameId, int32_t value) {
  if (!FCounters)
    FCounters = std::make_unique<std::unordered_map<int32_t, int32_t>>();
  (*FCounters)[nameId] = value;
}

// Leaves value untouched when the counter is not set here, so callers give it a starting value.
bool TVellomaElement::OwnCounter(int32_t nameId, int32_t& value) const {
  if (!FCounters)
    return false;
  const auto it = FCounters->find(nameId);
  if (it == FCounters->end())
    return false;
  value = it->second;
  return true;
}

// Finds the nearest holder, starting with this element and climbing through its parents; siblings
// are not searched.
bool TVellomaElement::FindCounter(int32_t nameId, const TVellomaElement*& scope, int32_t& value) const {
  for (const TVellomaElement* e = this; e; e = e->FParent)
    if (e->OwnCounter(nameId, value)) {
      scope = e;
      return true;
    }
  scope = nullptr;
  return false;
}

// Adds to the counter where it is already in scope. If no holder is found, a new counter starts at
// amount, as if it had been 0.
void TVellomaElement::IncrementCounter(int32_t nameId, int32_t amount) {
  const TVellomaElement* scope = nullptr;
  int32_t value = 0;
  if (FindCounter(nameId, scope, value)) {
    // Wraps instead of overflowing on hostile increments.
    const int64_t sum = static_cast<int64_t>(value) + amount;
    // The sum is formed in 64 bits and then held to the 32-bit range: 2147483647 plus 1 stays
    // 2147483647.
    const int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    (*const_cast<TVellomaElement*>(scope)->FCounters)[nameId] = clamped;
    return;
  }
  // FindCounter climbs through parents, so a counter kept on a generated node would be out of
  // reach of the siblings after it.
  TVellomaElement* target = IsGenerated() ? FParent : this;
  if (target)
    target->ResetCounter(nameId, amount);
}

std::vector<TVellomaElement*> TVellomaElement::PrecedingSiblings() const {
  std::vector<TVellomaElement*> list;
  if (!FParent)
    return list;
  for (TVellomaElement* c : FParent->FChildren) {
    if (c == this)
      break;
    list.push_back(c);
  }
  return list;
}

// A counter that is not in scope is shown as 0.
std::string TVellomaElement::CounterValue(std::string_view name, std::string_view style) const {
  const TVellomaElement* scope = nullptr;
  int32_t value = 0;
  if (!FindCounter(InternStringId(name), scope, value))
    value = 0;
  return ListMarkerTextByName(style, value);
}

// Takes the counter name, the separator and optionally the style, and joins the values from the
// outermost level to the innermost. Inner value 2 within outer value 1, with the separator "." and
// decimal style, gives "1.2".
std::string TVellomaElement::CountersValue(const std::vector<std::string>& arguments) const {
  if (arguments.size() < 2)
    return {};
  const int32_t id = InternStringId(arguments[0]);
  const std::string separator = TrimChars(arguments[1], "\"'");
  std::vector<int32_t> values;  // innermost first
  for (const TVellomaElement* e = this; e; e = e->FParent) {
    int32_t value = 0;
    if (e->OwnCounter(id, value)) {
      values.push_back(value);
      continue;
    }
    // A level without the counter takes it from its nearest preceding sibling that has it, so each
    // level adds at most one value.
    const std::vector<TVellomaElement*> siblings = e->PrecedingSiblings();
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
      if ((*it)->IsGenerated())
        continue;
      if ((*it)->OwnCounter(id, value)) {
        values.push_back(value);
        break;
      }
    }
  }
  const std::string_view style = arguments.size() > 2 ? std::string_view(arguments[2]) : std::string_view();
  if (values.empty())
    return ListMarkerTextByName(style, 0);
  std::string text;
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (it != values.rbegin())
      text += separator;
    text += ListMarkerTextByName(style, *it);
  }
  return text;
}

// The factory serves all elements and must be set before generated content is wanted; until then
// both Create methods return null. Its second argument is true for the before node and false for
// the after node.
void TVellomaElement::SetGeneratedFactory(TGeneratedFactory factory) { GGeneratedFactory = factory; }

TVellomaElement* TVellomaElement::CreateBeforeElement() {
  if (!GGeneratedFactory)
    return nullptr;
  TVellomaElement* e = GGeneratedFactory(FDocument, true);
  if (!e)
    return nullptr;
  if (!FChildren.empty())
    InsertChildBefore(e, FChildren.front());
  else
    AppendChild(e);
  return e;
}

TVellomaElement* TVellomaElement::CreateAfterElement() {
  if (!GGeneratedFactory)
    return nullptr;
  TVellomaElement* e = GGeneratedFactory(FDocument, false);
  if (e)
    AppendChild(e);
  return e;
}

bool TVellomaElement::UsedSelectorsChanged() { return false; }

// Skips a whole subtree whose root has no state flag. Otherwise the node is restyled before its
// children, and the result is true when anything in the subtree changed.
bool TVellomaElement::UpdateDynamicStyles() {
  if (!FSubtreeHasState || FCss->Display == cdInlineText)
    return false;
  bool changed = false;
  if (UsedSelectorsChanged()) {
    ReapplyStyles();
    ApplyStyles(true);
    changed = true;
  }
  // Each child is visited even after a change was found, since the others may need restyling too.
  for (size_t i = 0; i < FChildren.size(); ++i)
    if (FChildren[i]->UpdateDynamicStyles())
      changed = true;
  return changed;
}

// A float still counts as in flow here; callers that care must also ask IsFloated.
bool TVellomaElement::IsInFlow() const {
  return FCss->Display != cdNone && FCss->Position != cpAbsolute && FCss->Position != cpFixed;
}

bool TVellomaElement::IsInlineLevel() const {
  switch (FCss->Display) {
  case cdInline: case cdInlineBlock: case cdInlineTable: case cdInlineText: case cdInlineFlex: case cdInlineGrid:
    return true;
  default:
    return false;
  }
}

// These are the inline-level displays without plain inline boxes and text runs.
bool TVellomaElement::IsAtomicInline() const {
  switch (FCss->Display) {
  case cdInlineBlock: case cdInlineTable: case cdInlineFlex: case cdInlineGrid:
    return true;
  default:
    return false;
  }
}

// Not the opposite of IsInlineLevel: a table cell, a caption or display none gets false from both.
bool TVellomaElement::IsBlockLevel() const {
  switch (FCss->Display) {
  case cdBlock: case cdListItem: case cdTable: case cdFlex: case cdGrid: case cdFlowRoot:
    return true;
  default:
    return false;
  }
}

bool TVellomaElement::IsPositioned() const { return FCss->Position != cpStatic; }
bool TVellomaElement::IsFloated() const { return FCss->Float != 0; }

bool TVellomaElement::EstablishesBlockFormattingContext() const {
  const int32_t d = FCss->Display;
  // A block directly inside a flex or grid container is an item of it and keeps its floats and
  // margins to itself, whatever its own other properties.
  if (d == cdBlock && FParent) {
    const int32_t p = FParent->Css().Display;
    if (p == cdFlex || p == cdInlineFlex || p == cdGrid || p == cdInlineGrid)
      return true;
  }
  switch (d) {
  case cdInlineBlock: case cdTableCaption: case cdTableCell: case cdFlex: case cdInlineFlex: case cdGrid:
  case cdInlineGrid: case cdFlowRoot:
    return true;
  default:
    break;
  }
  return IsRoot() || IsFloated() || FCss->Position == cpAbsolute || FCss->Position == cpFixed ||
         VellomaScrollContainer(FCss->Overflow);
}

// White space and comments are hidden whatever their display value is.
bool TVellomaElement::IsHidden() const { return IsWhiteSpace() || IsComment() || FCss->Display == cdNone; }

} // namespace lorimand
