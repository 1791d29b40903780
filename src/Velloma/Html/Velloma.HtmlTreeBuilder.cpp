// The HTML tree builder's machinery: the parse tree's nodes, the stack of open
// elements and its scopes, inserting nodes and text, the active formatting elements,
// foreign content, the main loop that hands each token to its insertion mode, and
// whole-document and fragment parses. The insertion modes stand in
// Velloma.HtmlTreeBuilder.Document.cpp, .Body.cpp and .Tables.cpp.

#include "Velloma/Html/Velloma.HtmlTreeBuilder.Internal.h"

#include "Velloma/Base/Velloma.StringId.h"

#include <algorithm>
#include <array>

namespace lorimand {

// ---------------------------------------------------------------------------------
// Parse tree nodes

TVellomaHtmlNode::TVellomaHtmlNode(uint8_t kind, std::string name, uint8_t ns)
    : Kind(kind), Name(std::move(name)), Namespace(ns) {}

// Letting each unique_ptr destroy its own children would nest one destructor call per level, and
// deeply nested markup could exhaust the call stack. With the work list, depth costs heap only.
TVellomaHtmlNode::~TVellomaHtmlNode() {
  // Frees the subtree without recursion: every node's children are moved onto one
  // work list before the node itself goes, so no destructor ever has children left.
  if (Children.empty()) return;
  std::vector<std::unique_ptr<TVellomaHtmlNode>> work = std::move(Children);
  Children.clear();
  while (!work.empty()) {
    std::unique_ptr<TVellomaHtmlNode> n = std::move(work.back());
    work.pop_back();
    for (auto& c : n->Children) work.push_back(std::move(c));
    n->Children.clear();
  }
}

// Returns -1 for null or for a node with another parent. InsertBefore relies on that to append
// when it has no ref.
ptrdiff_t TVellomaHtmlNode::IndexOfChild(const TVellomaHtmlNode* child) const {
  if (!child || child->Parent != this) return -1;
  // Searched from the end: the parser mostly works at the end of a child list.
  for (size_t i = Children.size(); i-- > 0;)
    if (Children[i].get() == child) return static_cast<ptrdiff_t>(i);
  return -1;
}

TVellomaHtmlNode* TVellomaHtmlNode::AppendChild(std::unique_ptr<TVellomaHtmlNode> child) {
  return InsertBefore(std::move(child), nullptr);
}

// Takes over the child and returns a plain pointer that is valid as long as the tree keeps the
// node. A ref that is not a child of this node means append.
TVellomaHtmlNode* TVellomaHtmlNode::InsertBefore(std::unique_ptr<TVellomaHtmlNode> child, TVellomaHtmlNode* ref) {
  if (!child) return nullptr;
  // RemoveChild hands back a second unique_ptr to the node that child already owns; release()
  // gives that one up, so a single owner remains. Detaching comes before the index lookup, because
  // removal from the same parent would shift the positions.
  if (child->Parent) {
    // An owned node with a parent cannot happen through this interface; detach anyway.
    child->Parent->RemoveChild(child.get()).release();
  }
  TVellomaHtmlNode* raw = child.get();
  raw->Parent = this;
  const ptrdiff_t at = IndexOfChild(ref);
  // Most elements of a page hold a few children: skip the smallest steps of growth.
  if (Children.capacity() == 0)
    Children.reserve(4);
  if (at < 0)
    Children.push_back(std::move(child));
  else
    Children.insert(Children.begin() + at, std::move(child));
  return raw;
}

// Gives the node back to the caller, or null if it is not a child here. The parser's stack is left
// alone, so an element can be out of the tree and still open.
std::unique_ptr<TVellomaHtmlNode> TVellomaHtmlNode::RemoveChild(TVellomaHtmlNode* child) {
  const ptrdiff_t at = IndexOfChild(child);
  if (at < 0) return nullptr;
  std::unique_ptr<TVellomaHtmlNode> owned = std::move(Children[static_cast<size_t>(at)]);
  Children.erase(Children.begin() + at);
  owned->Parent = nullptr;
  return owned;
}

// Missing and empty attributes look the same here; HasAttribute tells them apart. The shared empty
// string is static, so a reference can be returned either way.
const std::string& TVellomaHtmlNode::AttributeValue(std::string_view name) const {
  static const std::string empty;
  for (const TVellomaHtmlAttribute& a : Attributes)
    if (a.Name == name) return a.Value;
  return empty;
}

bool TVellomaHtmlNode::HasAttribute(std::string_view name) const {
  for (const TVellomaHtmlAttribute& a : Attributes)
    if (a.Name == name) return true;
  return false;
}

// Copies neither children nor parent. TagId is copied because the stack and formatting code
// compare elements by id, not by name.
std::unique_ptr<TVellomaHtmlNode> TVellomaHtmlNode::ShallowClone() const {
  auto n = std::make_unique<TVellomaHtmlNode>(Kind, Name, Namespace);
  n->Data = Data;
  n->Attributes = Attributes;
  n->TagId = TagId;
  return n;
}

// ---------------------------------------------------------------------------------
// Tree builder

namespace treebuilder {

namespace {

struct TSvgAttrCase {
  std::string_view Lower;
  std::string_view Mixed;
};
// Searched by exact comparison, so attribute names must arrive in lower case: viewbox becomes
// viewBox.
constexpr TSvgAttrCase kSvgAttrCases[] = {
    {"attributename", "attributeName"}, {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"}, {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"}, {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"}, {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"}, {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"}, {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"}, {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"}, {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"}, {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"}, {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"}, {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"}, {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"}, {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"}, {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"}, {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"}, {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"}, {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"}, {"refx", "refX"},
    {"refy", "refY"}, {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"}, {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"}, {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"}, {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"}, {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"}, {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"}, {"tablevalues", "tableValues"},
    {"targetx", "targetX"}, {"targety", "targetY"},
    {"textlength", "textLength"}, {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"}, {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"}, {"zoomandpan", "zoomAndPan"},
};

} // namespace

// --- stack and scope --------------------------------------------------------------

bool TVellomaTreeBuilder::IsSpecial(const Node* n) const {
  if (FOptions.RefSearchNotSpecial && n->TagId == vsid_search) return false;
  const uint16_t cat = CategoryOf(n->TagId);
  // The same id means different things by namespace: title is special in HTML and SVG but not in
  // MathML, and td only in HTML.
  switch (n->Namespace) {
  case nsHtml: return (cat & catSpecial) != 0;
  case nsSvg: return (cat & catSvgBoundary) != 0;
  default: return (cat & catMathBoundary) != 0;
  }
}

bool TVellomaTreeBuilder::IsScopeBoundary(const Node* n, TScope scope) const {
  const int32_t id = n->TagId;
  const bool html = InHtml(n);
  switch (scope) {
  case skTable: return html && (id == vsid_html || id == vsid_table || id == vsid_template);
  // Turned round from the other scopes: every element is a boundary except an HTML optgroup or
  // option, so a select is found only through those two.
  case skSelect: return !(html && (id == vsid_optgroup || id == vsid_option));
  // The extra boundaries come on top of the default ones, hence the break to the category test
  // below instead of a return.
  case skListItem:
    if (html && (id == vsid_ol || id == vsid_ul)) return true;
    break;
  case skButton:
    if (html && id == vsid_button) return true;
    break;
  default: break;
  }
  const uint16_t cat = CategoryOf(id);
  switch (n->Namespace) {
  case nsHtml: return (cat & catScope) != 0;
  case nsSvg: return (cat & catSvgBoundary) != 0;
  default: return (cat & catMathBoundary) != 0;
  }
}

bool TVellomaTreeBuilder::InScope(int32_t id, TScope scope) const {
  // The count covers all namespaces, so a zero settles the matter, while any other value only
  // means the stack has to be walked.
  if (id >= 0 && id < VellomaPredefinedStringIds && FOpenCount[static_cast<size_t>(id)] == 0) return false;
  for (size_t i = FStack.size(); i-- > 0;) {
    const Node* n = FStack[i];
    // The match comes before the boundary test because the element looked for may be a boundary
    // itself, as a table is in table scope. For p in button scope with html, body, p, button open,
    // the button ends the walk and the answer is false.
    if (n->TagId == id && InHtml(n)) return true;
    if (IsScopeBoundary(n, scope)) return false;
  }
  return false;
}

// Looks for this very node, not for one of the same name.
bool TVellomaTreeBuilder::NodeInScope(const Node* target, TScope scope) const {
  for (size_t i = FStack.size(); i-- > 0;) {
    const Node* n = FStack[i];
    if (n == target) return true;
    if (IsScopeBoundary(n, scope)) return false;
  }
  return false;
}

// Any level counts: an open h2 satisfies a test made for an h3 end tag.
bool TVellomaTreeBuilder::HeadingInScope() const {
  if (FOpenCount[vsid_h1] + FOpenCount[vsid_h2] + FOpenCount[vsid_h3] + FOpenCount[vsid_h4] +
          FOpenCount[vsid_h5] + FOpenCount[vsid_h6] == 0)
    return false;
  for (size_t i = FStack.size(); i-- > 0;) {
    const Node* n = FStack[i];
    if ((CategoryOf(n->TagId) & catHeading) && InHtml(n)) return true;
    if (IsScopeBoundary(n, skDefault)) return false;
  }
  return false;
}

// Has to run once for each element that enters or leaves the stack, and the node's TagId must stay
// the same in between, or the counts drift and InScope answers wrongly.
void TVellomaTreeBuilder::CountOpen(const Node* n, int delta) {
  if (n->TagId >= 0 && n->TagId < VellomaPredefinedStringIds)
    FOpenCount[static_cast<size_t>(n->TagId)] += static_cast<uint32_t>(delta);
  if (IsHtml(n, vsid_template)) FTemplateCount += static_cast<size_t>(delta);
}

// Stack entry, OpenInParser flag and counts change together, and TagId must already be set, since
// the counts are kept by it.
void TVellomaTreeBuilder::Push(Node* n) {
  FStack.push_back(n);
  n->OpenInParser = true;
  CountOpen(n, 1);
}

void TVellomaTreeBuilder::Pop() {
  if (FStack.size() <= 1) return;
  Node* n = FStack.back();
  FStack.pop_back();
  n->OpenInParser = false;
  CountOpen(n, -1);
}

// Pops the match too. With no such element open, everything above the root goes, so InTableMode,
// for one, checks the scope first.
void TVellomaTreeBuilder::PopUntil(int32_t id) {
  while (FStack.size() > 1) {
    const Node* n = FStack.back();
    const bool match = n->TagId == id && InHtml(n);
    Pop();
    if (match) return;
  }
}

// Closes the nearest heading whatever its level, so an h1 end tag can close an open h3.
void TVellomaTreeBuilder::PopUntilHeadingPopped() {
  while (FStack.size() > 1) {
    const Node* n = FStack.back();
    const bool match = (CategoryOf(n->TagId) & catHeading) && InHtml(n);
    Pop();
    if (match) return;
  }
}

void TVellomaTreeBuilder::PopUntilNode(const Node* n) {
  while (FStack.size() > 1) {
    const Node* top = FStack.back();
    Pop();
    if (top == n) return;
  }
}

ptrdiff_t TVellomaTreeBuilder::StackIndex(const Node* n) const {
  // The flag answers for closed elements without a search of the stack.
  if (!n || !n->OpenInParser) return -1;
  for (size_t i = FStack.size(); i-- > 0;)
    if (FStack[i] == n) return static_cast<ptrdiff_t>(i);
  return -1;
}

void TVellomaTreeBuilder::RemoveFromStack(Node* n) {
  const ptrdiff_t i = StackIndex(n);
  // One test covers both cases: -1 for a node that is not open and 0 for the root, which has to
  // stay.
  if (i <= 0) return; // not open, or the root
  FStack.erase(FStack.begin() + i);
  n->OpenInParser = false;
  CountOpen(n, -1);
}

// Pops implied elements until one is of another kind or is the exception. The default -1 excludes
// nothing, as no element in the category has that id.
void TVellomaTreeBuilder::GenerateImpliedEndTags(int32_t except) {
  while (FStack.size() > 1) {
    const Node* n = Current();
    if (!(CategoryOf(n->TagId) & catImplied) || !InHtml(n) || n->TagId == except) return;
    Pop();
  }
}

void TVellomaTreeBuilder::GenerateImpliedEndTagsThoroughly() {
  while (FStack.size() > 1) {
    const Node* n = Current();
    if (!(CategoryOf(n->TagId) & catThorough) || !InHtml(n)) return;
    Pop();
  }
}

// With body, p, option open, the first call pops the option but spares the p, and the second then
// pops the p itself.
void TVellomaTreeBuilder::ClosePElement() {
  GenerateImpliedEndTags(vsid_p);
  PopUntil(vsid_p);
}

// Stops at, and keeps, the first HTML element with a listed id. Foreign elements go even if their
// id is listed.
void TVellomaTreeBuilder::ClearStackBackTo(std::initializer_list<int32_t> ids) {
  while (FStack.size() > 1) {
    const Node* n = Current();
    if (n->Namespace == nsHtml)
      for (int32_t id : ids)
        if (n->TagId == id) return;
    Pop();
  }
}

// Derives the mode from the open elements alone, walking from the current node down to the first
// one that decides. Call it after the stack has been changed.
void TVellomaTreeBuilder::ResetInsertionMode() {
  for (size_t i = FStack.size(); i-- > 0;) {
    const Node* node = FStack[i];
    const bool last = i == 0;
    // A fragment is parsed as if inside its context element, so the context takes the place of the
    // root html here.
    if (last && FContext) node = FContext.get();
    // A foreign element does not choose a mode, so the walk goes on below it, unless the option
    // lets ids count in any namespace.
    if (node->Namespace != nsHtml && !FOptions.RefResetModeAnyNamespace) {
      if (last) {
        FMode = imInBody;
        return;
      }
      continue;
    }
    switch (node->TagId) {
    case vsid_select:
      if (!last) {
        // The select is in a table only if one lies below it with no template in between; a
        // template shuts off what is outside it.
        for (size_t j = i; j-- > 0;) {
          const Node* anc = FStack[j];
          if (IsHtml(anc, vsid_template)) break;
          if (IsHtml(anc, vsid_table)) {
            FMode = imInSelectInTable;
            return;
          }
        }
      }
      FMode = imInSelect;
      return;
    case vsid_td:
    case vsid_th:
      // As the context of a fragment, a cell is not really open, so the in-cell rules would have
      // nothing to close. The break leads to imInBody; a head context is treated the same way.
      if (!last) {
        FMode = imInCell;
        return;
      }
      break;
    case vsid_tr: FMode = imInRow; return;
    case vsid_tbody:
    case vsid_thead:
    case vsid_tfoot: FMode = imInTableBody; return;
    case vsid_caption: FMode = imInCaption; return;
    case vsid_colgroup: FMode = imInColumnGroup; return;
    case vsid_table: FMode = imInTable; return;
    case vsid_template: FMode = FTemplateModes.empty() ? static_cast<uint8_t>(imInBody) : FTemplateModes.back(); return;
    case vsid_head:
      if (!last) {
        FMode = imInHead;
        return;
      }
      break;
    case vsid_body: FMode = imInBody; return;
    case vsid_frameset: FMode = imInFrameset; return;
    case vsid_html: FMode = FHead ? imAfterHead : imBeforeHead; return;
    default: break;
    }
    // Nothing down to the bottom decided, as for a fragment whose context is a div.
    if (last) {
      FMode = imInBody;
      return;
    }
  }
  FMode = imInBody;
}

// --- insertion --------------------------------------------------------------------

TVellomaTreeBuilder::TPlace TVellomaTreeBuilder::AppropriatePlace(Node* overrideTarget) {
  // Decides where the next node goes: normally at the end of the current node, or in front of the
  // table while foster parenting applies.
  Node* target = overrideTarget ? overrideTarget : Current();
  if (!target) return {FDocument.get(), nullptr};
  if (FFosterParenting && target->Namespace == nsHtml &&
      (target->TagId == vsid_table || target->TagId == vsid_tbody || target->TagId == vsid_tfoot ||
       target->TagId == vsid_thead || target->TagId == vsid_tr)) {
    // -1 stands for not found. Indexes grow towards the current node, so the larger of the two is
    // the inner element.
    ptrdiff_t lastTemplate = -1, lastTable = -1;
    for (size_t i = FStack.size(); i-- > 0;) {
      if (lastTemplate < 0 && IsHtml(FStack[i], vsid_template)) lastTemplate = static_cast<ptrdiff_t>(i);
      if (lastTable < 0 && IsHtml(FStack[i], vsid_table)) lastTable = static_cast<ptrdiff_t>(i);
      if (lastTemplate >= 0 && lastTable >= 0) break;
    }
    // A template inside the table keeps the content, which must not escape from it to the outside.
    if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable))
      return {FStack[static_cast<size_t>(lastTemplate)], nullptr};
    if (lastTable < 0) return {FStack[0], nullptr};
    Node* table = FStack[static_cast<size_t>(lastTable)];
    // With html, body, table, tbody open, lastTable is 2 and the place is in body, right before
    // the table. The table's real parent is used, which may differ from the element below it on
    // the stack.
    if (table->Parent) return {table->Parent, table};
    // The table is open but has been taken out of the tree, so the element below it on the stack
    // receives the node.
    return {FStack[static_cast<size_t>(lastTable) - 1], nullptr}; // the root is never a table
  }
  // A template's contents are its own children here.
  return {target, nullptr};
}

std::unique_ptr<Node> TVellomaTreeBuilder::CreateElement(TVellomaToken& t, uint8_t ns) {
  auto n = std::make_unique<Node>(nkElement, t.Name, ns);
  // Run has already looked up the id for FToken; any other token needs its own lookup.
  n->TagId = (&t == &FToken && FTagId >= 0) ? FTagId : TagIdOf(t.Name);
  // Empties the token's attributes, so tests such as FindAttr and renaming by
  // AdjustForeignAttributes have to come earlier.
  n->Attributes = std::move(t.Attributes); // a token is inserted at most once
  t.Attributes.clear();
  return n;
}

int32_t TVellomaTreeBuilder::TagIdOf(const std::string& name) {
  // A small cache in front of the process-wide table: pages repeat few tag names.
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  // Two names can share a slot, hence the name check below. The Id test matters as well: an unused
  // slot holds an empty name, which would otherwise match an empty one.
  TTagCacheEntry& e = FTagCache[h % FTagCache.size()];
  if (e.Id >= 0 && e.Name == name) return e.Id;
  e.Name = name;
  e.Id = InternStringId(name);
  return e.Id;
}

Node* TVellomaTreeBuilder::InsertElement(TVellomaToken& t, uint8_t ns) {
  // Pending text came before this element, so it goes into the tree first. The place is then taken
  // before Push, which makes the new element the current node.
  FlushText();
  const TPlace place = AppropriatePlace();
  std::unique_ptr<Node> n = CreateElement(t, ns);
  Node* raw = n.get();
  place.Parent->InsertBefore(std::move(n), place.Before);
  Push(raw);
  return raw;
}

// Makes an element that the markup left out. FToken is untouched, so the caller can still process
// the token that led here.
Node* TVellomaTreeBuilder::InsertElementNamed(int32_t id) {
  TVellomaToken t;
  t.Kind = tkStartTag;
  t.Name = StringIdToName(id);
  FlushText();
  const TPlace place = AppropriatePlace();
  auto n = std::make_unique<Node>(nkElement, t.Name, nsHtml);
  n->TagId = id;
  Node* raw = n.get();
  place.Parent->InsertBefore(std::move(n), place.Before);
  Push(raw);
  return raw;
}

void TVellomaTreeBuilder::InsertCharacters(std::string_view text, bool whitespace) {
  if (text.empty()) return;
  // The place is fixed now, since elements may be closed before the text is flushed.
  const TPlace place = AppropriatePlace();
  // Runs bound for the same place are joined; a different place ends the old run first.
  if (!FPending.empty() && (place.Parent != FPendingPlace.Parent || place.Before != FPendingPlace.Before))
    FlushText();
  if (FPending.empty()) {
    FPendingPlace = place;
    FPendingSpace = true;
  }
  FPending.append(text);
  // Can only go from true to false within a run: a space followed by a gives one nkText node with
  // both characters.
  if (!whitespace) FPendingSpace = false;
}

void TVellomaTreeBuilder::FlushText() {
  if (FPending.empty()) return;
  Node* parent = FPendingPlace.Parent;
  if (parent->Kind == nkDocument) {
    // Text never goes straight into the document.
    FPending.clear();
    return;
  }
  // Joins the text to a text node already last in the parent, so neighbouring runs do not become
  // separate nodes. Text meant for in front of a child gets a node of its own.
  if (!FPendingPlace.Before && !parent->Children.empty()) {
    Node* last = parent->Children.back().get();
    if (last->Kind == nkText || last->Kind == nkWhitespace) {
      last->Data.append(FPending);
      // A white space node becomes a text node as soon as other text joins it, and does not change
      // back.
      if (!FPendingSpace) last->Kind = nkText;
      FPending.clear();
      return;
    }
  }
  auto n = std::make_unique<Node>(FPendingSpace ? nkWhitespace : nkText, std::string());
  n->Data = std::move(FPending);
  // A moved-from string has unspecified contents, and the empty() tests on FPending need a real
  // empty one.
  FPending.clear();
  parent->InsertBefore(std::move(n), FPendingPlace.Before);
}

// Flushes first, because Dispatch does not do so for comments and the text before the comment
// would otherwise end up after it. A null parent means the usual place.
void TVellomaTreeBuilder::InsertComment(Node* parent) {
  FlushText();
  auto n = std::make_unique<Node>(nkComment, "#comment");
  n->Data = FToken.Data;
  if (parent) {
    parent->AppendChild(std::move(n));
    return;
  }
  const TPlace place = AppropriatePlace();
  place.Parent->InsertBefore(std::move(n), place.Before);
}

void TVellomaTreeBuilder::GenericTextElement(uint8_t state) {
  InsertElement(FToken);
  // Takes effect from the next token, since Run reads one only after the current token has been
  // dispatched.
  FTokenizer.SetState(state);
  // Has to precede the change of FMode, or the mode to return to would be lost.
  FOriginalMode = FMode;
  FMode = imText;
}

// --- active formatting elements --------------------------------------------------

ptrdiff_t TVellomaTreeBuilder::ActiveIndex(const Node* n) const {
  for (size_t i = FActive.size(); i-- > 0;)
    if (FActive[i] == n) return static_cast<ptrdiff_t>(i);
  return -1;
}

void TVellomaTreeBuilder::PushFormatting(Node* n) {
  // At most three equal entries after the last marker: a fourth removes the earliest.
  int count = 0;
  ptrdiff_t earliest = -1;
  // Goes from the newest entry back to the last marker, so earliest ends up as the lowest index
  // among the matches.
  for (size_t i = FActive.size(); i-- > 0;) {
    const Node* e = FActive[i];
    if (!e) break;
    if (e->TagId != n->TagId || e->Namespace != n->Namespace || e->Attributes.size() != n->Attributes.size())
      continue;
    bool same = true;
    // With equal attribute counts, finding each of n's attributes in e with the same value is
    // enough; their order does not matter.
    for (const TVellomaHtmlAttribute& a : n->Attributes) {
      bool found = false;
      for (const TVellomaHtmlAttribute& b : e->Attributes)
        if (a.Name == b.Name) {
          found = a.Value == b.Value;
          break;
        }
      if (!found) {
        same = false;
        break;
      }
    }
    if (!same) continue;
    ++count;
    earliest = static_cast<ptrdiff_t>(i);
  }
  // With three equal b entries at 0, 1 and 2, entry 0 goes and the new one makes it three again.
  // Only the list entry is removed, not the element.
  if (count >= 3) FActive.erase(FActive.begin() + earliest);
  FActive.push_back(n);
}

// The marker is removed as well. A list without one is emptied completely.
void TVellomaTreeBuilder::ClearToLastMarker() {
  while (!FActive.empty()) {
    Node* e = FActive.back();
    FActive.pop_back();
    if (!e) return;
  }
}

// Reopens formatting elements that were closed by the structure around them and not by their own
// end tags, so that the text to come is still formatted.
void TVellomaTreeBuilder::ReconstructFormatting() {
  if (FActive.empty()) return;
  Node* last = FActive.back();
  // If the newest entry is a marker or still open, nothing needs reopening; this is the quick way
  // out for ordinary text.
  if (!last || last->OpenInParser) return;
  size_t i = FActive.size() - 1;
  // Steps back to the oldest entry to reopen, the one just after the last marker or open element.
  // For marker, b, i with both closed, i goes from 2 to 1 and stops at the marker.
  while (i > 0) {
    Node* e = FActive[i - 1];
    if (!e || e->OpenInParser) break;
    --i;
  }
  for (; i < FActive.size(); ++i) {
    FlushText();
    const TPlace place = AppropriatePlace();
    std::unique_ptr<Node> clone = FActive[i]->ShallowClone();
    Node* raw = clone.get();
    place.Parent->InsertBefore(std::move(clone), place.Before);
    // Pushing each clone makes it the current node, so the next one goes inside it and the old
    // nesting returns.
    Push(raw);
    // The entry now stands for the open clone; left on the old element, it would be cloned again
    // at the next call.
    FActive[i] = raw;
  }
}

// --- foreign content helpers -------------------------------------------------------

bool TVellomaTreeBuilder::IsMathTextIntegrationPoint(const Node* n) {
  return n && n->Namespace == nsMathMl && (CategoryOf(n->TagId) & catMathText);
}

bool TVellomaTreeBuilder::IsHtmlIntegrationPoint(const Node* n) {
  if (!n) return false;
  if (n->Namespace == nsMathMl && n->TagId == vsid_annotation_xml) {
    // The encoding is compared without regard to case; a missing attribute reads as empty and
    // matches neither value.
    const std::string enc = LowerAscii(n->AttributeValue("encoding"));
    return enc == "text/html" || enc == "application/xhtml+xml";
  }
  return n->Namespace == nsSvg &&
         (n->TagId == vsid_foreignobject || n->TagId == vsid_desc || n->TagId == vsid_title);
}

// Works on the token, so it has to run before InsertElement moves the attributes into the node.
void TVellomaTreeBuilder::AdjustForeignAttributes(TVellomaToken& t, uint8_t ns) const {
  for (TVellomaHtmlAttribute& a : t.Attributes) {
    if (ns == nsMathMl) {
      if (a.Name == "definitionurl") a.Name = "definitionURL";
    } else if (ns == nsSvg) {
      for (const TSvgAttrCase& c : kSvgAttrCases)
        if (a.Name == c.Lower) {
          a.Name.assign(c.Mixed);
          break;
        }
    }
  }
}

// --- main loop ---------------------------------------------------------------------

void TVellomaTreeBuilder::Run() {
  // Each turn reads a token, applies it and then tells the tokenizer what the new stack allows, in
  // that order, since reading the next token depends on the result.
  for (;;) {
    FTokenizer.NextToken(FToken);
    FTagId = (FToken.Kind == tkStartTag || FToken.Kind == tkEndTag) ? TagIdOf(FToken.Name) : -1;
    // CDATA text skips the insertion modes and becomes a node of its own under the current node.
    // Pending text is flushed first to keep the order.
    if (FToken.Kind == tkCharacter && FToken.CodePoint == VellomaCdataCodePoint) {
      FIgnoreLf = false;
      FlushText();
      // As any character in foreign content, one that is not white space clears frameset-ok.
      if (!IsHtmlSpace(static_cast<uint8_t>(FToken.Data[0]))) FFramesetOk = false;
      auto n = std::make_unique<Node>(nkCdata, "#cdata-section");
      // A single NUL is stored as U+FFFD, three bytes in UTF-8. The explicit length 1 is needed
      // because a plain C string would end at the NUL.
      n->Data = FToken.Data == std::string_view("\0", 1) ? "\xEF\xBF\xBD" : FToken.Data;
      (Current() ? Current() : FDocument.get())->AppendChild(std::move(n));
      continue;
    }
    if (FIgnoreLf) {
      FIgnoreLf = false;
      // Only one newline goes: two newlines and an x leave one newline and the x. CodePoint is
      // then set again from the new first byte, and a token left empty is skipped altogether.
      if (FToken.Kind == tkCharacter && !FToken.Data.empty() && FToken.Data[0] == '\n') {
        FToken.Data.erase(0, 1);
        if (FToken.Data.empty()) continue;
        FToken.CodePoint = static_cast<uint8_t>(FToken.Data[0]);
      }
    }
    Dispatch();
    // Asked after the dispatch, because the token may have entered or left foreign content.
    const Node* acn = AdjustedCurrent();
    bool cdata = acn && acn->Namespace != nsHtml;
    if (cdata && FOptions.RefNoCdataAtIntegrationPoints)
      cdata = !IsMathTextIntegrationPoint(acn) && !IsHtmlIntegrationPoint(acn);
    FTokenizer.SetAllowCdata(cdata);
    // The end of file token is dispatched before the loop ends, so the modes can still close or
    // supply elements.
    if (FToken.Kind == tkEndOfFile || FStopped) break;
  }
  // Pop keeps the root, so the stack is emptied by hand here; clearing the flags leaves no node in
  // the finished tree marked as open.
  FlushText();
  // The parse is over: now the root goes too.
  while (!FStack.empty()) {
    FStack.back()->OpenInParser = false;
    FStack.pop_back();
  }
}

void TVellomaTreeBuilder::Dispatch() {
  // Characters are left out so that neighbouring tokens can join into one run, and comments
  // because InsertComment flushes for itself.
  if (FToken.Kind != tkCharacter && FToken.Kind != tkComment) FlushText();
  const Node* acn = AdjustedCurrent();
  // The end of file goes to the HTML rules whatever is open, as ProcessForeign has no case for it.
  bool html = !acn || acn->Namespace == nsHtml || FToken.Kind == tkEndOfFile;
  if (!html) {
    const bool start = FToken.Kind == tkStartTag;
    const bool chars = FToken.Kind == tkCharacter;
    // Integration points take start tags and text by the HTML rules, but an end tag there still
    // goes to ProcessForeign, which can then close the foreign element. mglyph and malignmark stay
    // MathML inside the math text elements.
    if (IsMathTextIntegrationPoint(acn) &&
        ((start && FTagId != vsid_mglyph && FTagId != vsid_malignmark) || chars))
      html = true;
    else if (acn->Namespace == nsMathMl && acn->TagId == vsid_annotation_xml && start && FTagId == vsid_svg)
      html = true;
    else if (IsHtmlIntegrationPoint(acn) && (start || chars))
      html = true;
  }
  if (html)
    Process(FMode);
  else
    ProcessForeign();
}

// Only calls the method for the given mode and leaves FMode alone, so a caller passing a token on
// sets FMode first.
void TVellomaTreeBuilder::Process(uint8_t mode) {
  switch (mode) {
  case imInitial: InitialMode(); break;
  case imBeforeHtml: BeforeHtmlMode(); break;
  case imBeforeHead: BeforeHeadMode(); break;
  case imInHead: InHeadMode(); break;
  case imInHeadNoscript: InHeadNoscriptMode(); break;
  case imAfterHead: AfterHeadMode(); break;
  case imInBody: InBodyMode(); break;
  case imText: TextMode(); break;
  case imInTable: InTableMode(); break;
  case imInTableText: InTableTextMode(); break;
  case imInCaption: InCaptionMode(); break;
  case imInColumnGroup: InColumnGroupMode(); break;
  case imInTableBody: InTableBodyMode(); break;
  case imInRow: InRowMode(); break;
  case imInCell: InCellMode(); break;
  case imInSelect: InSelectMode(); break;
  case imInSelectInTable: InSelectInTableMode(); break;
  case imInTemplate: InTemplateMode(); break;
  case imAfterBody: AfterBodyMode(); break;
  case imInFrameset: InFramesetMode(); break;
  case imAfterFrameset: AfterFramesetMode(); break;
  case imAfterAfterBody: AfterAfterBodyMode(); break;
  case imAfterAfterFrameset: AfterAfterFramesetMode(); break;
  default: InBodyMode(); break;
  }
}

void TVellomaTreeBuilder::ProcessForeign() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.CodePoint == 0 && !FToken.Whitespace) {
      std::string repl;
      // One U+FFFD for each NUL, so three NULs give nine bytes; the option reduces a run to a
      // single one.
      const size_t count = FOptions.RefNulRunOneReplacement ? 1 : FToken.Data.size();
      for (size_t i = 0; i < count; ++i) repl.append("\xEF\xBF\xBD");
      InsertCharacters(repl, false);
      return; // a NUL leaves frameset-ok alone
    }
    InsertCharacters(FToken.Data, FToken.Whitespace);
    if (!FToken.Whitespace) FFramesetOk = false;
    return;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkStartTag: {
    // A font tag leaves foreign content only if it has a color, face or size attribute; otherwise
    // it becomes a foreign element like any other.
    const bool breakout =
        (CategoryOf(FTagId) & catBreakout) ||
        (FTagId == vsid_font && (FindAttr(FToken, "color") || FindAttr(FToken, "face") || FindAttr(FToken, "size")));
    if (breakout) {
      // Closes foreign elements until HTML rules can apply again: at an HTML element, an
      // integration point or the root.
      while (FStack.size() > 1) {
        const Node* cur = Current();
        if (cur->Namespace == nsHtml || IsMathTextIntegrationPoint(cur) || IsHtmlIntegrationPoint(cur)) break;
        Pop();
      }
      // Calls Process rather than Dispatch, which could send the same token straight back here
      // when the root alone remains with a foreign node in charge.
      Process(FMode);
      return;
    }
    const Node* acn = AdjustedCurrent();
    // A new element takes the namespace of the node around it, so everything inside an svg stays
    // SVG until an integration point or breakout tag.
    const uint8_t ns = acn ? acn->Namespace : static_cast<uint8_t>(nsHtml);
    AdjustForeignAttributes(FToken, ns);
    InsertElement(FToken, ns);
    // The self-closing slash counts in foreign content, so such an element takes no children.
    if (FToken.SelfClosing) Pop();
    return;
  }
  case tkEndTag: {
    // These two end tags break out as the start tags above do, and the HTML rules then decide what
    // becomes of them.
    if (FTagId == vsid_br || FTagId == vsid_p) {
      while (FStack.size() > 1) {
        const Node* cur = Current();
        if (cur->Namespace == nsHtml || IsMathTextIntegrationPoint(cur) || IsHtmlIntegrationPoint(cur)) break;
        Pop();
      }
      Process(FMode);
      return;
    }
    if (FStack.empty()) return;
    // Looks down the stack for the element to close. With html, body, svg, g open, an svg end tag
    // passes g at 3, matches at 2, and PopUntilNode pops both.
    size_t i = FStack.size() - 1;
    for (;;) {
      Node* node = FStack[i];
      if (i == 0) return;
      if (node->TagId == FTagId) { // interned names are ASCII-lower-cased: equal ids, equal names
        PopUntilNode(node);
        return;
      }
      --i;
      // On reaching an HTML element the search in foreign content is over, and the current mode
      // decides about the end tag.
      if (FStack[i]->Namespace == nsHtml) {
        Process(FMode);
        return;
      }
    }
  }
  default: return;
  }
}

// --- whole parses --------------------------------------------------------------------

std::unique_ptr<Node> TVellomaTreeBuilder::ParseDocument() {
  FMode = imInitial;
  Run();
  return std::move(FDocument);
}

std::unique_ptr<Node> TVellomaTreeBuilder::ParseFragment(std::string_view contextTag) {
  // The context is held apart from the tree: it guides the parse, but the result does not contain
  // it.
  FContext = std::make_unique<Node>(nkElement, LowerAscii(contextTag), nsHtml);
  FContext->TagId = InternStringId(FContext->Name);
  // The tokenizer has to begin in the state its context would have put it in: text inside a script
  // or textarea context must not be read as tags.
  switch (FContext->TagId) {
  case vsid_title:
  case vsid_textarea: FTokenizer.SetState(tsRcdata); break;
  case vsid_style:
  case vsid_xmp:
  case vsid_iframe:
  case vsid_noembed:
  case vsid_noframes: FTokenizer.SetState(tsRawtext); break;
  case vsid_script: FTokenizer.SetState(tsScriptData); break;
  case vsid_plaintext: FTokenizer.SetState(tsPlaintext); break;
  default: break;
  }
  Node* html = FDocument->AppendChild(std::make_unique<Node>(nkElement, "html", nsHtml));
  // Must be set before Push, which counts open elements by this id.
  html->TagId = vsid_html;
  Push(html);
  // Has to come before ResetInsertionMode, which takes the mode for a template context from the
  // back of this list.
  if (FContext->TagId == vsid_template) FTemplateModes.push_back(imInTemplate);
  ResetInsertionMode();
  Run();
  // The caller gets the whole document: the fragment's nodes are under its html element, not at
  // the top.
  return std::move(FDocument);
}

} // namespace treebuilder

using treebuilder::TVellomaTreeBuilder;

// The builder lasts only for this call. The returned document owns its nodes, so nothing in the
// result depends on the builder afterwards.
std::unique_ptr<TVellomaHtmlNode> ParseHtmlDocument(std::string_view text, const TVellomaHtmlParseOptions& options) {
  TVellomaTreeBuilder builder(text, options);
  return builder.ParseDocument();
}

// The context tag may be in any case, as ParseFragment lower-cases it, and it is taken to be an
// HTML element.
std::unique_ptr<TVellomaHtmlNode> ParseHtmlFragment(std::string_view text, std::string_view contextTag,
                                                    const TVellomaHtmlParseOptions& options) {
  TVellomaTreeBuilder builder(text, options);
  return builder.ParseFragment(contextTag);
}

} // namespace lorimand
