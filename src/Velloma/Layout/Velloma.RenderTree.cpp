#include "Velloma/Layout/Velloma.RenderTree.h"

#include "Velloma/Layout/Velloma.BlockLayout.h"
#include "Velloma/Layout/Velloma.BoxLayout.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Layout/Velloma.RenderTable.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <string>

namespace lorimand {

// ---- tree building ----

namespace {

bool IsCollapsibleSpace(const TVellomaRenderItem& b) {
  return b.Kind == TVellomaBoxKind::Text && b.Element->IsWhiteSpace() && b.Element->CollapsesWhiteSpace();
}

constexpr int kMaxBuildDepth = 4000;

// Whether an element's children take part in building its box (BuildBox descends
// into them).
bool BuildsChildren(const TVellomaElement& e) {
  return e.Css().Display != cdInlineText && !e.IsBreak() && !e.IsReplaced();
}

std::unique_ptr<TVellomaRenderItem> BuildBox(TVellomaElement* e, int depth);
std::unique_ptr<TVellomaRenderItem> ChildBox(TVellomaElement* e, int depth);

void BuildChildren(TVellomaRenderItem& box, TVellomaElement* e, int depth) {
  for (TVellomaElement* ce : e->Children())
    if (auto cb = ChildBox(ce, depth + 1))
      box.AddChild(std::move(cb));
}

// Serials of builds: unique across threads; the one running marks every element it
// visits.
std::atomic<uint64_t> gLastSerial{0};
thread_local uint64_t gBuildSerial = 0;
// An update of an earlier build is running: unchanged subtrees keep their boxes.
thread_local bool gReusing = false;

void ClearRenderItems(TVellomaElement* e);
void ClearDescendantRenderItems(TVellomaElement* e) {
  for (TVellomaElement* c : e->Children())
    ClearRenderItems(c);
}

std::unique_ptr<TVellomaRenderItem> BuildBox(TVellomaElement* e, int depth) {
  if (!e || e->IsComment())
    return nullptr;
  if (depth > kMaxBuildDepth) {
    if (gReusing)
      ClearRenderItems(e);
    return nullptr;
  }
  e->MarkRenderBuild(gBuildSerial);
  const TVellomaCssProperties& c = e->Css();
  // An update leaves no element pointing at a box it drops.
  if (gReusing && (c.Display == cdNone || !BuildsChildren(*e)))
    ClearDescendantRenderItems(e);
  if (c.Display == cdNone)
    return nullptr;
  std::unique_ptr<TVellomaRenderItem> box;
  if (c.Display == cdInlineText) {
    box = std::make_unique<TVellomaRenderItem>(e, TVellomaBoxKind::Text);
  } else if (e->IsBreak()) {
    box = std::make_unique<TVellomaRenderItem>(e, TVellomaBoxKind::Break);
  } else if (e->IsReplaced()) {
    box = std::make_unique<TVellomaRenderItem>(e, TVellomaBoxKind::Replaced);
    box->Atomic = !(c.Display == cdBlock || c.Display == cdListItem) && c.Float == 0 && c.Position < cpAbsolute;
  } else if (c.Display == cdInline && c.Float == 0 && c.Position < cpAbsolute) {
    box = std::make_unique<TVellomaRenderItem>(e, TVellomaBoxKind::Inline);
    BuildChildren(*box, e, depth);
    for (const auto& k : box->Children)
      if (k->Element && k->Style.Display == cdListItem) {
        VellomaNumberListItems(*e);
        break;
      }
  } else {
    box = std::make_unique<TVellomaRenderItem>(e, TVellomaBoxKind::Block);
    box->Atomic = (c.Display == cdInlineBlock || c.Display == cdInlineTable || c.Display == cdInlineFlex ||
                   c.Display == cdInlineGrid || c.Display == cdInline) && c.Float == 0 && c.Position < cpAbsolute;
    std::vector<std::unique_ptr<TVellomaRenderItem>> kids;
    bool listItems = false;
    for (TVellomaElement* ce : e->Children())
      if (auto cb = ChildBox(ce, depth + 1)) {
        listItems = listItems || (cb->Element && cb->Style.Display == cdListItem);
        kids.push_back(std::move(cb));
      }
    if (listItems)
      VellomaNumberListItems(*e);
    VellomaFixTableChildren(c.Display, kids);
    if (c.Display == cdFlex || c.Display == cdInlineFlex || c.Display == cdGrid || c.Display == cdInlineGrid) {
      VellomaAddItemBoxes(*box, std::move(kids));
      e->AddRenderItem(box.get());
      return box;
    }
    if (VellomaIsTableContainerDisplay(c.Display)) {
      for (auto& k : kids)
        box->AddChild(std::move(k));
      kids.clear();
    }
    bool hasBlock = false;
    for (auto& k : kids)
      if (IsBlockLevelBox(*k) && k->Kind != TVellomaBoxKind::Inline && k->Kind != TVellomaBoxKind::Text)
        hasBlock = true;
    if (!hasBlock && !VellomaIsTableContainerDisplay(c.Display)) {
      box->Kind = TVellomaBoxKind::InlineContext;
      for (auto& k : kids)
        box->AddChild(std::move(k));
    } else {
      // CSS 2.2 12.5, CSS Lists 3: an inside marker is an inline box at the start of
      // the item's content; before a block-level box it stands in an anonymous block
      // of its own (one line, with the floats that come before that box).
      bool markerLine = c.Display == cdListItem && c.ListStylePosition == 0 &&
                        (c.ListStyleType != 0 || !c.ListStyleImage.empty());
      std::vector<std::unique_ptr<TVellomaRenderItem>> run;
      const auto flush = [&] {
        bool content = markerLine;
        markerLine = false;
        for (auto& r : run)
          if (!IsCollapsibleSpace(*r) && !IsFloatBox(*r) && !IsOutOfFlowPositioned(*r))
            content = true;
        if (content) {
          auto anon = std::make_unique<TVellomaRenderItem>(nullptr, TVellomaBoxKind::InlineContext);
          TVellomaRenderItem* a = box->AddChild(std::move(anon));
          for (auto& r : run)
            a->AddChild(std::move(r));
        } else {
          for (auto& r : run) {
            if (!IsCollapsibleSpace(*r))
              box->AddChild(std::move(r));
            else
              r->Element->ClearRenderItems();  // the dropped box must not stay reachable
          }
        }
        run.clear();
      };
      for (auto& k : kids) {
        const bool block = IsBlockLevelBox(*k) && k->Kind != TVellomaBoxKind::Inline && k->Kind != TVellomaBoxKind::Text;
        if (block) {
          flush();
          box->AddChild(std::move(k));
        } else {
          run.push_back(std::move(k));
        }
      }
      flush();
    }
  }
  e->AddRenderItem(box.get());
  return box;
}

void ClearRenderItems(TVellomaElement* e) {
  std::vector<TVellomaElement*> stack{e};
  while (!stack.empty()) {
    TVellomaElement* x = stack.back();
    stack.pop_back();
    x->ClearRenderItems();
    for (TVellomaElement* c : x->Children())
      stack.push_back(c);
  }
}

// ---- updating an earlier build ----

// Boxes being dropped: the elements that still point at one of them forget it.
void DiscardBoxes(std::unique_ptr<TVellomaRenderItem> box) {
  if (!box)
    return;
  std::vector<TVellomaRenderItem*> stack{box.get()};
  while (!stack.empty()) {
    TVellomaRenderItem* b = stack.back();
    stack.pop_back();
    if (b->Element && b->Element->FirstRenderItem() == b)
      b->Element->ClearRenderItems();
    for (auto& c : b->Children)
      if (c)
        stack.push_back(c.get());
  }
}

// Takes a box out of its parent's list; the slot is left empty (the parent is being
// dropped) or filled by the caller. Children are taken in order, so the search starts
// after the last one found.
thread_local const TVellomaRenderItem* gLastParent = nullptr;
thread_local size_t gLastIndex = 0;

std::unique_ptr<TVellomaRenderItem>* SlotOf(TVellomaRenderItem* box) {
  TVellomaRenderItem* p = box->Parent;
  if (!p)
    return nullptr;
  auto& list = p->Children;
  const size_t n = list.size();
  const size_t start = p == gLastParent && gLastIndex < n ? gLastIndex : 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (start + k) % n;
    if (list[i].get() == box) {
      gLastParent = p;
      gLastIndex = i + 1;
      return &list[i];
    }
  }
  return nullptr;
}

bool UpdateInside(TVellomaRenderItem& box, TVellomaElement* e, int depth);

// The box of an element built again during an update (its own box list cleared first).
std::unique_ptr<TVellomaRenderItem> RebuildBox(TVellomaElement* e, int depth) {
  e->ClearRenderItems();
  return BuildBox(e, depth);
}

// Puts a box built again in the place of the element's old box (same role).
bool ReplaceInPlace(TVellomaRenderItem* old, std::unique_ptr<TVellomaRenderItem> box) {
  std::unique_ptr<TVellomaRenderItem>* slot = SlotOf(old);
  if (!slot || !box)
    return false;
  // The parent may have adjusted the box (a flex item is never atomic): the same
  // role gets the same adjustment.
  box->Atomic = old->Atomic;
  box->Parent = old->Parent;
  std::unique_ptr<TVellomaRenderItem> dropped = std::move(*slot);
  *slot = std::move(box);
  DiscardBoxes(std::move(dropped));
  return true;
}

// During an update: the box of an unchanged child is moved out of the old box of its
// parent (which is being built again) and brought up to date itself.
std::unique_ptr<TVellomaRenderItem> ChildBox(TVellomaElement* ce, int depth) {
  if (!gReusing || !ce || ce->IsComment())
    return BuildBox(ce, depth);
  TVellomaRenderItem* old = ce->FirstRenderItem();
  if (old && depth <= kMaxBuildDepth && ce->UnchangedSinceRenderBuild(gBuildSerial)) {
    // Only a box that sits in the old box of this parent (directly or in anonymous
    // boxes) is the element's box of that build.
    const TVellomaRenderItem* holder = old->Parent;
    while (holder && !holder->Element)
      holder = holder->Parent;
    if (holder && holder->Element == ce->Parent()) {
      std::unique_ptr<TVellomaRenderItem>* slot = SlotOf(old);
      if (slot) {
        std::unique_ptr<TVellomaRenderItem> kept = std::move(*slot);
        kept->Parent = nullptr;
        if (!BuildsChildren(*ce) || UpdateInside(*kept, ce, depth))
          return kept;
        DiscardBoxes(std::move(kept));
      }
    }
  }
  return RebuildBox(ce, depth);
}

// Brings the boxes inside the box of an unchanged element up to date; false when the
// element's own box must be built again (a child changed its role).
bool UpdateInside(TVellomaRenderItem& box, TVellomaElement* e, int depth) {
  if (depth > kMaxBuildDepth)
    return true;
  for (TVellomaElement* ce : e->Children()) {
    if (!ce || ce->IsComment())
      continue;
    if (ce->RenderBuildSerial() != gBuildSerial)
      return false;
    TVellomaRenderItem* old = ce->FirstRenderItem();
    if (ce->UnchangedSinceRenderBuild(gBuildSerial)) {
      if (!old || ce->Css().Display == cdNone || !BuildsChildren(*ce))
        continue;
      if (old->Element != ce || !UpdateInside(*old, ce, depth + 1)) {
        if (!ReplaceInPlace(old, RebuildBox(ce, depth + 1)))
          return false;
      }
      continue;
    }
    if (!ce->RenderRoleUnchanged())
      return false;
    if (!old) {
      // No box then (display: none, or white space the parent dropped): none now.
      if (ce->Css().Display != cdNone)
        return false;
      ClearDescendantRenderItems(ce);
      ce->MarkRenderBuild(gBuildSerial);
      continue;
    }
    if (old->Element != ce || old->Kind == TVellomaBoxKind::Text)
      return false;
    if (!ReplaceInPlace(old, RebuildBox(ce, depth + 1)))
      return false;
    // A list item built again (its marker may have changed) is numbered again.
    if (ce->Css().Display == cdListItem)
      VellomaNumberListItems(*e);
  }
  (void)box;
  return true;
}

} // namespace

std::unique_ptr<TVellomaRenderItem> TVellomaRenderItem::Build(TVellomaElement* root, uint64_t* serial) {
  if (!root)
    return nullptr;
  ClearRenderItems(root);
  gBuildSerial = ++gLastSerial;
  if (serial)
    *serial = gBuildSerial;
  return BuildBox(root, 0);
}

bool TVellomaRenderItem::Update(TVellomaElement* root, std::unique_ptr<TVellomaRenderItem>& tree, uint64_t serial) {
  if (!root || !tree || serial == 0 || tree->Element != root || root->FirstRenderItem() != tree.get() ||
      !root->UnchangedSinceRenderBuild(serial) || !BuildsChildren(*root))
    return false;
  struct TState {
    uint64_t Serial;
    bool Reusing;
    ~TState() {
      gBuildSerial = Serial;
      gReusing = Reusing;
      gLastParent = nullptr;
    }
  } saved{gBuildSerial, gReusing};
  gBuildSerial = serial;
  gReusing = true;
  gLastParent = nullptr;
  if (!UpdateInside(*tree, root, 0)) {
    std::unique_ptr<TVellomaRenderItem> old = std::move(tree);
    tree = RebuildBox(root, 0);
    DiscardBoxes(std::move(old));
  }
  return tree != nullptr;
}

// The elements a build visits are the root and the children of every element it
// visits that displays and builds children. Each such element (the root aside) is a
// child of an element that has a box here, the box of a kind that builds children,
// or of one whose box was dropped with its subtree (and so does not matter); so
// checking the children of the element of every such box checks every element the
// build visited.
bool TVellomaRenderItem::IsCurrent(TVellomaElement* root, uint64_t serial) const {
  if (!root || serial == 0 || Element != root || root->IsComment() || !root->UnchangedSinceRenderBuild(serial))
    return false;
  struct TAt {
    const TVellomaRenderItem* Box;
    int Depth;  // of the box's element (or its nearest element box's) in the element tree
  };
  std::vector<TAt> stack{{this, 0}};
  while (!stack.empty()) {
    const TAt at = stack.back();
    stack.pop_back();
    const TVellomaRenderItem& b = *at.Box;
    const bool buildsChildren = b.Element && b.Kind != TVellomaBoxKind::Text && b.Kind != TVellomaBoxKind::Break &&
                                b.Kind != TVellomaBoxKind::Replaced;
    if (buildsChildren && at.Depth < kMaxBuildDepth)
      for (const TVellomaElement* c : b.Element->Children())
        // Comments are never marked (asked last: most elements pass the first test,
        // and it reads less of them).
        if (c && !c->UnchangedSinceRenderBuild(serial) && !c->IsComment())
          return false;
    for (auto c = b.Children.rbegin(); c != b.Children.rend(); ++c)
      stack.push_back({c->get(), (*c)->Element ? at.Depth + 1 : at.Depth});
  }
  return true;
}

// The boxes of an element leaving the document go from the render tree at once, so
// that no box refers to it; the parent's box is made again by the next Render (its
// list of children changed).
void TVellomaDocument::DetachRenderBoxes(const TVellomaElement* e) {
  if (!FRootRender)
    return;
  TVellomaRenderItem* box = e->FirstRenderItem();
  if (e->RenderBuildSerial() != FRenderSerial) {
    // A box from another build: the document's tree may still hold an older one.
    if (box || e->RenderBuildSerial() != 0)
      FRootRender.reset();
    return;
  }
  if (!box)
    return;
  if (box == FRootRender.get()) {
    FRootRender.reset();
    return;
  }
  TVellomaRenderItem* parent = box->Parent;
  if (!parent) {
    FRootRender.reset();
    return;
  }
  auto& list = parent->Children;
  for (size_t i = list.size(); i-- > 0;)
    if (list[i].get() == box) {
      // Boxes of descendants left first (children are unregistered before parents).
      list.erase(list.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  FRootRender.reset();
}

namespace {

bool IsListItem(const TVellomaElement& c) {
  return !c.IsText() && !c.IsWhiteSpace() && !c.IsComment() && c.Css().Display == cdListItem;
}

// HTML 2.3.4.1, the rules for parsing integers: leading ASCII white space, an
// optional "-" or "+", then the digits up to the first other character. A text
// without digits, or a number outside 32 bits, is no number: the list starts at 1.
int32_t ListStart(const TVellomaElement& parent) {
  const std::string start = parent.GetAttribute("start", "");
  size_t i = 0;
  while (i < start.size() &&
         (start[i] == ' ' || start[i] == '\t' || start[i] == '\n' || start[i] == '\f' || start[i] == '\r'))
    ++i;
  bool negative = false;
  if (i < start.size() && (start[i] == '-' || start[i] == '+'))
    negative = start[i++] == '-';
  if (i >= start.size() || start[i] < '0' || start[i] > '9')
    return 1;
  int64_t v = 0;
  for (; i < start.size() && start[i] >= '0' && start[i] <= '9'; ++i) {
    v = v * 10 + (start[i] - '0');
    if (v > int64_t(INT32_MAX) + 1)
      return 1;
  }
  v = negative ? -v : v;
  return v > INT32_MAX ? 1 : static_cast<int32_t>(v);
}

} // namespace

int32_t VellomaListItemIndex(const TVellomaElement& element) {
  const TVellomaElement* parent = element.Parent();
  if (!parent)
    return 1;
  int32_t index = ListStart(*parent);
  for (const TVellomaElement* c : parent->Children()) {
    if (c == &element)
      break;
    if (IsListItem(*c) && index < INT32_MAX)
      ++index;
  }
  return index;
}

int32_t VellomaListItemNumber(const TVellomaElement& element) {
  const std::string stored = element.GetAttribute("list_index", "");
  int32_t index = 0;
  if (const auto r = std::from_chars(stored.data(), stored.data() + stored.size(), index);
      r.ec == std::errc() && !stored.empty())
    return index;
  return VellomaListItemIndex(element);
}

void VellomaNumberListItems(TVellomaElement& parent) {
  int32_t index = ListStart(parent);
  for (TVellomaElement* c : parent.Children()) {
    if (!IsListItem(*c))
      continue;
    if (c->Css().ListStyleType > 3)  // after none, circle, disc and square
      c->StoreLayoutAttribute("list_index", std::to_string(index));
    if (index < INT32_MAX)
      ++index;
  }
}

} // namespace lorimand
