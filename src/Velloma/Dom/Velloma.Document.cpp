#include "Velloma/Dom/Velloma.Document.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.ElAnchor.h"
#include "Velloma/Dom/Velloma.ElBeforeAfter.h"
#include "Velloma/Dom/Velloma.ElDetails.h"
#include "Velloma/Dom/Velloma.ElImage.h"
#include "Velloma/Dom/Velloma.ElInput.h"
#include "Velloma/Dom/Velloma.ElMisc.h"
#include "Velloma/Dom/Velloma.ElTable.h"
#include "Velloma/Dom/Velloma.ElText.h"
#include "Velloma/Dom/Velloma.ElTextInput.h"
#include "Velloma/Html/Velloma.HtmlParser.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "Velloma/Css/Velloma.MasterStylesheet.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <unordered_set>

namespace lorimand {

namespace {

// style, link and base elements feed the style sheets and URLs of the whole page.
bool FeedsStyleSheets(const TVellomaElement* e) {
  const int32_t tag = e->TagId();
  return tag == vsid_style || tag == vsid_link || tag == vsid_base;
}

bool IsStyleSheetSubtree(const TVellomaElement* root) {
  std::vector<const TVellomaElement*> stack{root};
  while (!stack.empty()) {
    const TVellomaElement* e = stack.back();
    stack.pop_back();
    if (FeedsStyleSheets(e))
      return true;
    for (const TVellomaElement* c : e->Children())
      stack.push_back(c);
  }
  return false;
}

} // namespace

// The WHATWG UTF-8 decoder: each maximal invalid subpart becomes one U+FFFD, and a
// byte that breaks a sequence is read again as the start of the next one.
std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t need = 0;
    uint8_t lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;
    }
    if (need == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    size_t k = 1;
    bool ok = true;
    for (; k <= need; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      const uint8_t b = static_cast<uint8_t>(s[i + k]);
      if (b < lower || b > upper) {
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (ok) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out += "\xEF\xBF\xBD";
      i += k;
    }
  }
  return out;
}

TVellomaDocument::TVellomaDocument(TVellomaContainer* container)
    : FContainer(container),
      FAuthorStyles(std::make_unique<TVellomaStylesheet>()),
      FMasterStyles(std::make_unique<TVellomaStylesheet>()),
      FUserStyles(std::make_unique<TVellomaStylesheet>()) {
  RegisterGeneratedContent();
}

TVellomaDocument::~TVellomaDocument() {
  FHoverElement = FActiveElement = FFocusedElement = FPressedElement = nullptr;
  FRoot = nullptr;
  if (FContainer)
    for (auto& [key, item] : FFontCache)
      if (item.Font)
        FContainer->DeleteFont(item.Font);
  TVellomaHtmlTag::ForgetDocument(this);
  FClosing = true;
  FIds.clear();
  // Elements refer to each other only through raw links; none is followed while the
  // registry is freed.
  FDeferred.clear();
  FElements.clear();
}

const TVellomaStyle* TVellomaDocument::StyleAttributeDeclarations(std::string_view text) {
  // Bounds: long texts are not kept, and the cache starts again when a page holds
  // very many different texts (elements keep the values they took, not the entries).
  constexpr size_t maxText = 256, maxEntries = 4096;
  if (text.size() > maxText)
    return nullptr;
  auto it = FStyleAttributeCache.find(text);
  if (it == FStyleAttributeCache.end()) {
    if (FStyleAttributeCache.size() >= maxEntries)
      FStyleAttributeCache.clear();
    auto parsed = std::make_unique<TVellomaStyle>();
    parsed->AddStyleText(text, "");
    it = FStyleAttributeCache.emplace(std::string(text), std::move(parsed)).first;
  }
  return it->second.get();
}

TVellomaElement* TVellomaDocument::RegisterElement(std::unique_ptr<TVellomaElement> element) {
  TVellomaElement* raw = element.get();
  raw->RegistryIndex = FElements.size();
  FElements.push_back(std::move(element));
  return raw;
}

void TVellomaDocument::ForgetPointersTo(const TVellomaElement* e) {
  DetachRenderBoxes(e);
  const_cast<TVellomaElement*>(e)->ClearRenderItems();
  if (!FRestyleRoots.empty())
    FRestyleRoots.erase(std::remove(FRestyleRoots.begin(), FRestyleRoots.end(), e), FRestyleRoots.end());
  if (!FChildChanges.empty())
    FChildChanges.erase(std::remove_if(FChildChanges.begin(), FChildChanges.end(),
                                       [e](const TChildChange& c) { return c.Parent == e; }),
                        FChildChanges.end());
  FHoverChain.erase(std::remove(FHoverChain.begin(), FHoverChain.end(), e), FHoverChain.end());
  if (FHoverElement == e)
    FHoverElement = nullptr;
  if (FActiveElement == e)
    FActiveElement = nullptr;
  if (FFocusedElement == e)
    FFocusedElement = nullptr;
  if (FPressedElement == e)
    FPressedElement = nullptr;
  // A removal drops the selection (the rebuild after it would drop it anyway) and
  // the list of runs it is kept against.
  ClearSelection();
  FRunsValid = false;
  if (FRoot == e)
    FRoot = nullptr;
}

void TVellomaDocument::UnregisterElement(TVellomaElement* element) {
  if (!element)
    return;
  // Children first, last to first; each leaves the child list as it goes.
  while (!element->Children().empty())
    UnregisterElement(element->Children().back());
  if (TVellomaElement* p = element->Parent())
    p->DetachChild(element);
  ForgetPointersTo(element);
  const size_t i = element->RegistryIndex;
  std::unique_ptr<TVellomaElement> owned;
  if (i < FElements.size() && FElements[i].get() == element) {
    owned = std::move(FElements[i]);
    ++FHoles;
  }
  element->RegistryIndex = SIZE_MAX;
  if (FDispatchDepth > 0) {
    FPageChanged = true;
    if (owned)
      FDeferred.push_back(std::move(owned));
  }
}

void TVellomaDocument::Compact() {
  if (FHoles == 0 || FDispatchDepth > 0)
    return;
  size_t j = 0;
  for (size_t i = 0; i < FElements.size(); ++i) {
    if (!FElements[i])
      continue;
    FElements[i]->RegistryIndex = j;
    if (i != j)
      FElements[j] = std::move(FElements[i]);
    ++j;
  }
  FElements.resize(j);
  FHoles = 0;
}

std::vector<TVellomaElement*> TVellomaDocument::RegisteredElements() const {
  std::vector<TVellomaElement*> list;
  for (const auto& e : FElements)
    if (e)
      list.push_back(e.get());
  return list;
}

// The input element's class by its type: text fields, check boxes, radio buttons and
// push buttons; other types are plain tag elements.
TVellomaElement* TVellomaDocument::NewInputElement(std::string_view typeText) {
  const std::string type = LowerCaseAscii(TrimChars(typeText, " \t\n\r\f"));
  if (type.empty() || type == "text" || type == "password")
    return new TVellomaElTextInput(this);
  if (type == "checkbox")
    return new TVellomaElCheckbox(this);
  if (type == "radio")
    return new TVellomaElRadio(this);
  if (type == "submit" || type == "reset" || type == "button")
    return new TVellomaElInputButton(this);
  return new TVellomaHtmlTag(this);
}

std::unique_ptr<TVellomaElement> TVellomaDocument::NewOwnElement(const std::string& tag, std::string_view inputType) {
  std::unique_ptr<TVellomaElement> e;
  const auto make = [](auto* p) { return std::unique_ptr<TVellomaElement>(p); };
  if (tag == "br") e = make(new TVellomaElBreak(this));
  else if (tag == "p" || tag == "div") e = make(new TVellomaElDiv(this));
  else if (tag == "table") e = make(new TVellomaElTable(this));
  else if (tag == "td" || tag == "th") e = make(new TVellomaElTd(this));
  else if (tag == "tr") e = make(new TVellomaElTr(this));
  else if (tag == "link") e = make(new TVellomaElLink(this));
  else if (tag == "title") e = make(new TVellomaElTitle(this));
  else if (tag == "a") e = make(new TVellomaElAnchor(this));
  else if (tag == "style") e = make(new TVellomaElStyle(this));
  else if (tag == "base") e = make(new TVellomaElBase(this));
  else if (tag == "body") e = make(new TVellomaElBody(this));
  else if (tag == "hr") e = make(new TVellomaElHr(this));
  else if (tag == "script") e = make(new TVellomaElScript(this));
  else if (tag == "font") e = make(new TVellomaElFont(this));
  else if (tag == "ol") e = make(new TVellomaElOl(this));
  else if (tag == "ul") e = make(new TVellomaElUl(this));
  else if (tag == "img") e = make(new TVellomaElImage(this));
  else if (tag == "details") e = make(new TVellomaElDetails(this));
  else if (tag == "summary") e = make(new TVellomaElSummary(this));
  else if (tag == "input") e = make(NewInputElement(inputType));
  else if (tag == "textarea") e = make(new TVellomaElTextArea(this));
  else if (tag == "button") e = make(new TVellomaElButton(this));
  else if (tag == "label") e = make(new TVellomaElLabel(this));
  else e = make(new TVellomaHtmlTag(this));
  e->SetTagName(tag);
  return e;
}

TVellomaElement* TVellomaDocument::CreateElement(std::string_view tagName, const TVellomaAttributeMap& attributes) {
  if (FContainer)
    if (TVellomaElement* e = FContainer->CreateElement(tagName, attributes, this)) {
      if (e->RegistryIndex >= FElements.size() || FElements[e->RegistryIndex].get() != e)
        RegisterElement(std::unique_ptr<TVellomaElement>(e));
      return e;
    }
  // The last "type" in name order, as the map holds the names.
  std::string_view type;
  for (const auto& [name, value] : attributes)
    if (LowerCaseAscii(name) == "type")
      type = value;
  std::unique_ptr<TVellomaElement> e = NewOwnElement(LowerCaseAscii(tagName), type);
  for (const auto& [name, value] : attributes)
    e->SetAttribute(name, value);
  return RegisterElement(std::move(e));
}

TVellomaElement* TVellomaDocument::CreateParsedElement(const TVellomaHtmlNode& node) {
  if (FContainer && FContainer->CreatesElements()) {
    TVellomaAttributeMap attributes;
    for (const TVellomaHtmlAttribute& a : node.Attributes)
      attributes[a.Name] = a.Value;
    return CreateElement(node.Name, attributes);
  }
  // The parser gives each name once (later duplicates are dropped), so the order in
  // which they are set does not matter.
  std::string_view type;
  for (const TVellomaHtmlAttribute& a : node.Attributes)
    if (LowerCaseAscii(a.Name) == "type")
      type = a.Value;
  std::unique_ptr<TVellomaElement> e = NewOwnElement(LowerCaseAscii(node.Name), type);
  for (const TVellomaHtmlAttribute& a : node.Attributes)
    e->SetAttribute(a.Name, a.Value);
  return RegisterElement(std::move(e));
}

void TVellomaDocument::AddText(std::string_view text, bool whitespace, bool split, std::vector<TVellomaElement*>& out) {
  if (FContainer && (split || whitespace)) {
    FContainer->SplitText(text, [&](std::string_view piece, bool isSpace) {
      if (isSpace)
        out.push_back(Register(std::make_unique<TVellomaElSpace>(this, std::string(piece))));
      else
        out.push_back(Register(std::make_unique<TVellomaElText>(this, std::string(piece))));
    });
    return;
  }
  if (whitespace)
    out.push_back(Register(std::make_unique<TVellomaElSpace>(this, std::string(text))));
  else
    out.push_back(Register(std::make_unique<TVellomaElText>(this, std::string(text))));
}

// Converts the children of node into elements under target (or, when topLevel is
// given, collects the top-level elements there). Iterative, so that the depth of
// the parse tree never reaches the stack; elements nested deeper than the limit are
// left out and their contents go to the deepest element kept.
void TVellomaDocument::ConvertTree(const TVellomaHtmlNode& root, TVellomaElement* rootTarget,
                                   std::vector<TVellomaElement*>* topLevel, int rootDepth) {
  struct TFrame {
    const TVellomaHtmlNode* Node;
    size_t Next;
    TVellomaElement* Target;
    int Depth;
    bool Split;
  };
  std::vector<TFrame> stack;
  stack.push_back({&root, 0, rootTarget, rootDepth, true});
  std::vector<TVellomaElement*> pieces;
  // Answers whether the child was kept; a refused one is freed at once.
  const auto attach = [&](TVellomaElement* target, TVellomaElement* child) {
    if (!target) {
      if (topLevel && child->AsHtmlTag()) {
        topLevel->push_back(child);
        return true;
      }
      UnregisterElement(child);
      return false;
    }
    target->AppendChild(child);
    // A child the parent refused (or took only the text of) leaves the tree cleanly.
    if (child->Parent() != target) {
      UnregisterElement(child);
      return false;
    }
    return true;
  };
  while (!stack.empty()) {
    TFrame& f = stack.back();
    if (f.Next >= f.Node->Children.size()) {
      stack.pop_back();
      continue;
    }
    const TVellomaHtmlNode& node = *f.Node->Children[f.Next++];
    TVellomaElement* target = f.Target;
    const int depth = f.Depth;
    const bool split = f.Split;
    switch (node.Kind) {
    case nkElement: {
      const bool keep = depth < VellomaMaxElementDepth;
      const bool childSplit = split && node.Name != "script" && node.Name != "style";
      if (!keep) {
        stack.push_back({&node, 0, target, depth, childSplit});
        break;
      }
      TVellomaElement* e = CreateParsedElement(node);
      if (attach(target, e)) {
        // A text node usually becomes a word and a space or more.
        size_t expected = 0;
        for (const auto& c : node.Children)
          expected += c->Kind == nkText ? 2 : 1;
        e->ReserveChildren(expected);
        stack.push_back({&node, 0, e, depth + 1, childSplit});
      }
      break;
    }
    case nkText:
    case nkWhitespace:
      if (!target)
        break;
      pieces.clear();
      AddText(node.Data, node.Kind == nkWhitespace, split, pieces);
      for (TVellomaElement* p : pieces)
        attach(target, p);
      break;
    case nkComment:
    case nkCdata: {
      if (!target)
        break;
      std::unique_ptr<TVellomaElCData> e = node.Kind == nkComment ? std::make_unique<TVellomaElComment>(this)
                                                                  : std::make_unique<TVellomaElCData>(this);
      e->AppendData(node.Data);
      attach(target, Register(std::move(e)));
      break;
    }
    default:
      break;
    }
  }
}

std::unique_ptr<TVellomaDocument> TVellomaDocument::CreateFromString(std::string_view html,
                                                                    TVellomaContainer* container,
                                                                    std::string_view masterCss,
                                                                    std::string_view userCss) {
  auto doc = std::make_unique<TVellomaDocument>(container);
  const std::string text = SanitizeUtf8(html);
  {
    std::unique_ptr<TVellomaHtmlNode> tree = ParseHtmlDocument(text);
    doc->FQuirksMode = tree->Quirks;
    std::vector<TVellomaElement*> top;
    doc->ConvertTree(*tree, nullptr, &top, 0);
    if (!top.empty())
      doc->FRoot = top.back();
    // Earlier top-level elements (never more than one from the parser) are dropped.
    for (size_t i = 0; i + 1 < top.size(); ++i)
      doc->UnregisterElement(top[i]);
  }
  doc->FMasterStyles->ParseCss(masterCss.empty() ? VellomaMasterStylesheet() : SanitizeUtf8(masterCss), "",
                               doc->FQuirksMode);
  doc->FMasterStyles->SortSelectors();
  if (!userCss.empty()) {
    doc->FUserStyles->ParseCss(SanitizeUtf8(userCss), "", doc->FQuirksMode);
    doc->FUserStyles->SortSelectors();
  }
  if (container)
    container->GetLanguage(doc->Language, doc->Culture);
  if (doc->FRoot) {
    if (container)
      container->GetMediaFeatures(doc->FMediaFeatures);
    doc->StyleAndRender();
  }
  doc->Compact();
  return doc;
}

// The master sheet and the presentational attributes, from root down.
void TVellomaDocument::ApplyMasterStyles(TVellomaElement* root) {
  FCurrentOrigin = coMaster;
  TVellomaHtmlTag::BeginCascadePass();
  root->ApplyStylesheet(*FMasterStyles);
  root->ParseAttributes();
}

// The author and user sheets, from root down, then the computed styles.
void TVellomaDocument::CascadeAndCompute(TVellomaElement* root) {
  FCurrentOrigin = coAuthor;
  TVellomaHtmlTag::BeginCascadePass();
  root->ApplyStylesheet(*FAuthorStyles);
  FCurrentOrigin = coUser;
  TVellomaHtmlTag::BeginCascadePass();
  root->ApplyStylesheet(*FUserStyles);
  FCurrentOrigin = coMaster;
  TVellomaHtmlTag::BeginCascadePass();
  root->ApplyStyles(true);
}

void TVellomaDocument::StyleAndRender() {
  FRoot->SetPseudoClass(vsid_root, true);
  ApplyMasterStyles(FRoot);
  for (TVellomaCssText& t : FCssTexts) {
    std::unique_ptr<TVellomaMediaQueryListList> media;
    if (!t.Media.empty()) {
      media = std::make_unique<TVellomaMediaQueryListList>();
      media->Add(ParseMediaQueryText(t.Media));
    }
    FAuthorStyles->ParseCss(t.Text, t.BaseUrl, FQuirksMode, std::move(media));
  }
  FAuthorStyles->SortSelectors();
  FMasterStyles->UpdateMediaQueries(FMediaFeatures);
  FAuthorStyles->UpdateMediaQueries(FMediaFeatures);
  FUserStyles->UpdateMediaQueries(FMediaFeatures);
  CascadeAndCompute(FRoot);
  ScanSelectorFeatures();
  FUsesCounters = false;
  for (const auto& e : FElements)
    if (e && e->HasCounters()) {
      FUsesCounters = true;
      break;
    }
  FStyled = true;
  FNeedsFullRebuild = false;
  FRestyleRoots.clear();
  FChildChanges.clear();
}

void TVellomaDocument::RequestRebuild() {
  if (FRebuilding)
    return;
  ApplyPendingChanges();
}

void TVellomaDocument::Rebuild() {
  if (!FRoot)
    return;
  if (FDispatchDepth > 0) {
    FRebuildPending = true;
    FNeedsFullRebuild = true;
    FPageChanged = true;
    return;
  }
  if (FRebuilding)
    return;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FRebuilding};
  FRebuilding = true;
  FRootRender.reset();
  // Everything is styled again: the pending changes are covered.
  FRestyleRoots.clear();
  FChildChanges.clear();
  for (auto& e : FElements)
    if (e)
      e->ClearRenderItems();
  FHoverElement = FActiveElement = FFocusedElement = FPressedElement = nullptr;
  FHoverChain.clear();
  ClearSelection();
  FRunsValid = false;
  // Generated content and anonymous boxes are made anew by every rebuild.
  for (size_t i = FElements.size(); i-- > 0;) {
    TVellomaElement* e = FElements[i].get();
    if (!e || e == FRoot)
      continue;
    if (e->IsGenerated() || (e->AsHtmlTag() && e->TagId() < 0))
      UnregisterElement(e);
  }
  for (auto& e : FElements) {
    if (!e)
      continue;
    e->ClearUsedSelectors();
    e->ClearStyle();
    e->ClearCounters();
    if (TVellomaHtmlTag* t = e->AsHtmlTag())
      for (int32_t id : {vsid_hover, vsid_active, vsid_focus})
        t->SetPseudoClass(id, false);
  }
  FAuthorStyles = std::make_unique<TVellomaStylesheet>();
  FCssTexts.clear();
  if (FContainer)
    FContainer->GetMediaFeatures(FMediaFeatures);
  StyleAndRender();
  Compact();
  if (OnRebuilt)
    OnRebuilt(this);
}

void TVellomaDocument::IdChanged(TVellomaElement* element, std::string_view oldId, std::string_view newId,
                                 bool hasNew) {
  if (FClosing)
    return;
  if (const auto it = FIds.find(oldId); it != FIds.end()) {
    std::vector<TVellomaElement*>& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), element), list.end());
    if (list.empty())
      FIds.erase(it);
  }
  if (!hasNew)
    return;
  auto it = FIds.find(newId);
  if (it == FIds.end())
    it = FIds.emplace(std::string(newId), std::vector<TVellomaElement*>()).first;
  it->second.push_back(element);
}

TVellomaElement* TVellomaDocument::GetElementById(std::string_view id) const {
  // The id compares exactly (the map's keys are the attributes' texts). Of several
  // elements with one id the first registered wins; elements outside the registry
  // (freed during a click, not yet registered) and generated content are skipped.
  const auto it = FIds.find(id);
  if (it == FIds.end())
    return nullptr;
  TVellomaElement* best = nullptr;
  for (TVellomaElement* e : it->second) {
    const size_t i = e->RegistryIndex;
    if (i >= FElements.size() || FElements[i].get() != e || e->IsGenerated())
      continue;
    if (!best || i < best->RegistryIndex)
      best = e;
  }
  return best;
}

TVellomaElement* TVellomaDocument::FindAnchor(std::string_view name) const {
  if (TVellomaElement* e = GetElementById(name))
    return e;
  for (const auto& e : FElements)
    if (e && e->AsHtmlTag() && e->AsHtmlTag()->HasAttribute("name") && e->GetAttribute("name", "") == name)
      return e.get();
  return nullptr;
}

void TVellomaDocument::SetInnerHtml(TVellomaElement* element, std::string_view html) {
  if (!element)
    return;
  const bool live = HooksActive(element);
  if (live)
    ChildrenCleared(element);
  // The new content is styled with the element: its pieces need no hooks of their own.
  ++FHooksSuppressed;
  struct TLeave {
    int& Count;
    ~TLeave() { --Count; }
  } leave{FHooksSuppressed};
  element->ClearChildren();
  if (!html.empty()) {
    const std::string text = SanitizeUtf8(html);
    const std::string context = element->TagName().empty() ? std::string("div") : element->TagName();
    std::unique_ptr<TVellomaHtmlNode> tree = ParseHtmlFragment(text, context);
    int depth = 0;
    for (const TVellomaElement* p = element; p; p = p->Parent())
      ++depth;
    if (!tree->Children.empty())
      ConvertTree(*tree->Children.front(), element, nullptr, depth);
  }
  if (live)
    for (TVellomaElement* c : element->Children())
      if (IsStyleSheetSubtree(c))
        FNeedsFullRebuild = true;
  if (FDispatchDepth > 0)
    FPageChanged = true;
  RequestRebuild();
}

void TVellomaDocument::RemoveElement(TVellomaElement* element) {
  if (!element)
    return;
  if (TVellomaElement* p = element->Parent())
    if (!p->RemoveChild(element))
      p->DetachChild(element);
  UnregisterElement(element);
  if (FDispatchDepth > 0)
    FPageChanged = true;
  RequestRebuild();
}

bool TVellomaDocument::DispatchClick(TVellomaElement* element) {
  if (!element)
    return false;
  const bool outer = FDispatchDepth == 0;
  if (outer)
    FPageChanged = false;
  ++FDispatchDepth;
  bool handled = false;
  try {
    handled = element->OnClick();
  } catch (...) {
    --FDispatchDepth;
    throw;
  }
  --FDispatchDepth;
  if (outer) {
    // Nothing of the clicked chain is touched from here on.
    if (FRebuildPending) {
      FRebuildPending = false;
      ApplyPendingChanges();
    }
    FDeferred.clear();
    FPageChanged = false;
    Compact();
  }
  return handled;
}

bool TVellomaDocument::SetHoverElement(TVellomaElement* element) {
  if (!FRoot || (element == FHoverElement && (element || FHoverChain.empty())))
    return false;
  std::vector<TVellomaElement*> chain;
  for (TVellomaElement* e = element; e; e = e->Parent())
    if (e->AsHtmlTag())
      chain.push_back(e);
  // Only the elements that enter or leave the chain change state (the ancestors the
  // pointer stays over keep theirs); the chain the document marked is cleared even
  // when the element that was under the pointer has gone since.
  std::vector<TVellomaElement*> changed;
  for (TVellomaElement* e : FHoverChain)
    if (std::find(chain.begin(), chain.end(), e) == chain.end() && e->SetPseudoClass(vsid_hover, false))
      changed.push_back(e);
  for (TVellomaElement* e : chain)
    if (e->SetPseudoClass(vsid_hover, true))
      changed.push_back(e);
  FHoverChain = std::move(chain);
  FHoverElement = element;
  if (changed.empty())
    return false;
  return UpdateStateStyles(changed);
}

// A state pseudo-class of the elements changed: their subtrees match their
// state-dependent selectors again, and so do the siblings that + and ~ (or
// :nth-child(of S)) reach from them.
bool TVellomaDocument::UpdateStateStyles(const std::vector<TVellomaElement*>& changed) {
  // Generated content is made again when its host restyles, which frees what it
  // held: when a changed element is or lies inside generated content, the whole page
  // matches its state-dependent selectors again in one pass instead.
  const auto generated = [](const TVellomaElement* e) {
    return e->IsGenerated() || (e->AsHtmlTag() && e->TagId() < 0);
  };
  for (const TVellomaElement* e : changed)
    for (const TVellomaElement* a = e; a; a = a->Parent())
      if (generated(a))
        return FRoot->UpdateDynamicStyles();
  bool restyled = false;
  for (TVellomaElement* e : changed)
    restyled |= e->UpdateDynamicStyles();
  if (FFeatures.Adjacent || FFeatures.Subsequent || FFeatures.NthOf)
    for (TVellomaElement* e : changed) {
      TVellomaElement* p = e->Parent();
      if (!p)
        continue;
      const auto& list = p->Children();
      for (size_t i = FFeatures.NthOf ? 0 : e->IndexInParent() + 1; i < list.size(); ++i)
        if (list[i] != e && !generated(list[i]))
          restyled |= list[i]->UpdateDynamicStyles();
    }
  return restyled;
}

// ---- incremental restyle ----

namespace {

void ScanSelectorList(const TVellomaCssSelectorList& list, TVellomaSelectorFeatures& f, int depth);

void ScanSelector(const TVellomaCssSelector& selector, TVellomaSelectorFeatures& f, int depth) {
  static const int32_t emptyId = InternStringId("empty");
  for (const TVellomaCssSelector* s = &selector; s; s = s->Left.get()) {
    if (s->Left) {
      if (s->Combinator == ccNextSibling)
        f.Adjacent = true;
      else if (s->Combinator == ccSubsequentSibling)
        f.Subsequent = true;
    }
    if (!s->Compound)
      continue;
    for (const TVellomaAttrSelector& a : s->Compound->Selectors) {
      if (a.Kind != cskPseudoClass)
        continue;
      switch (a.NameId) {
      case vsid_first_child: case vsid_nth_child: case vsid_first_of_type: case vsid_nth_of_type:
        f.Forward = true;
        break;
      case vsid_last_child: case vsid_nth_last_child: case vsid_last_of_type: case vsid_nth_last_of_type:
        f.Backward = true;
        break;
      case vsid_only_child: case vsid_only_of_type:
        f.Forward = f.Backward = true;
        break;
      default:
        if (a.NameId == emptyId)
          f.Empty = true;
        break;
      }
      if (a.NestedSelectors) {
        if (a.NameId == vsid_nth_child || a.NameId == vsid_nth_last_child)
          f.NthOf = true;
        ScanSelectorList(*a.NestedSelectors, f, depth + 1);
      }
    }
  }
}

void ScanSelectorList(const TVellomaCssSelectorList& list, TVellomaSelectorFeatures& f, int depth) {
  if (depth > VellomaMaxSelectorNesting + 1)
    return;
  for (const auto& s : list)
    if (s)
      ScanSelector(*s, f, depth);
}

} // namespace

void TVellomaDocument::ScanSelectorFeatures() {
  FFeatures = {};
  for (const TVellomaStylesheet* sheet : {FMasterStyles.get(), FAuthorStyles.get(), FUserStyles.get()})
    ScanSelectorList(sheet->Selectors(), FFeatures, 0);
}

bool TVellomaDocument::HooksActive(const TVellomaElement* element) const {
  if (!FStyled || FRebuilding || FHooksSuppressed > 0 || !FRoot || !element)
    return false;
  const TVellomaElement* top = element;
  while (top->Parent())
    top = top->Parent();
  return top == FRoot;
}

void TVellomaDocument::AddRestyleRoot(TVellomaElement* element) {
  if (!FRestyleRoots.empty() && FRestyleRoots.back() == element)
    return;
  // A flood of separate changes is cheaper styled in one pass.
  if (FRestyleRoots.size() >= 4096) {
    FNeedsFullRebuild = true;
    return;
  }
  FRestyleRoots.push_back(element);
}

// The siblings that + and ~ (and :nth-child(of S)) reach from an element whose own
// matching changed.
void TVellomaDocument::AddSiblingRoots(TVellomaElement* element) {
  TVellomaElement* p = element->Parent();
  if (!p || !(FFeatures.Adjacent || FFeatures.Subsequent || FFeatures.NthOf))
    return;
  const auto& list = p->Children();
  if (FFeatures.Subsequent || FFeatures.NthOf) {
    FChildChanges.push_back({p, FFeatures.NthOf ? 0 : element->IndexInParent() + 1, SIZE_MAX});
    if (FFeatures.NthOf)
      FChildChanges.push_back({p, SIZE_MAX, 0});
    return;
  }
  for (size_t i = element->IndexInParent() + 1; i < list.size(); ++i)
    if (IsSelectorNode(list[i])) {
      AddRestyleRoot(list[i]);
      break;
    }
}

void TVellomaDocument::ChildListChanged(TVellomaElement* parent, TVellomaElement* child, size_t index, bool inserted) {
  if (!HooksActive(parent))
    return;
  if (IsStyleSheetSubtree(child)) {
    FNeedsFullRebuild = true;
    return;
  }
  if (inserted)
    AddRestyleRoot(child);
  const size_t n = parent->Children().size();
  FChildChanges.push_back({parent, index, n - std::min(index, n)});
  if (FFeatures.Empty) {
    size_t content = 0;
    // Only whether the parent holds none, one or more matters: stop at two.
    for (const TVellomaElement* c : parent->Children())
      if (!c->IsComment() && !c->IsGenerated() && ++content > 1)
        break;
    if (!child->IsComment() && content == (inserted ? 1u : 0u)) {
      AddRestyleRoot(parent);
      AddSiblingRoots(parent);
    }
  }
}

void TVellomaDocument::ChildrenCleared(TVellomaElement* parent) {
  if (!HooksActive(parent))
    return;
  for (const TVellomaElement* c : parent->Children())
    if (IsStyleSheetSubtree(c)) {
      FNeedsFullRebuild = true;
      return;
    }
  // The element's own matching (:empty) may change and its content is all new.
  AddRestyleRoot(parent);
  AddSiblingRoots(parent);
}

void TVellomaDocument::AttributeChanged(TVellomaElement* element, std::string_view name) {
  // A table cell's box holds its spans, read when the box was made.
  if ((name == "colspan" || name == "rowspan") && element && element->FirstRenderItem())
    FRenderTreeStale = true;
  if (!HooksActive(element))
    return;
  if (FeedsStyleSheets(element) || element == FRoot) {
    FNeedsFullRebuild = true;
    return;
  }
  AddRestyleRoot(element);
  AddSiblingRoots(element);
}

void TVellomaDocument::ApplyPendingChanges() {
  if (!FRoot)
    return;
  if (FDispatchDepth > 0) {
    if (RestylePending()) {
      FRebuildPending = true;
      FPageChanged = true;
    }
    return;
  }
  if (FRebuilding)
    return;
  if (!FStyled || FNeedsFullRebuild || FUsesCounters) {
    Rebuild();
    return;
  }
  const bool changed = !FChildChanges.empty() || !FRestyleRoots.empty();
  // The siblings whose structural matching a change of their parent's list may move:
  // past the change for positions counted from the start (and for + and ~), before it
  // for positions counted from the end.
  const bool forward = FFeatures.Forward || FFeatures.Subsequent || FFeatures.Adjacent;
  for (const TChildChange& c : FChildChanges) {
    const auto& list = c.Parent->Children();
    const size_t n = list.size();
    // Most of a long list reached: one pass over the parent beats one per sibling.
    const size_t reached = (forward && c.FromStart < n ? n - c.FromStart : 0) +
                           ((FFeatures.Backward || FFeatures.NthOf) && c.FromEnd < n ? n - c.FromEnd : 0);
    if (reached > 64 && c.Parent != FRoot) {
      AddRestyleRoot(c.Parent);
      continue;
    }
    if (forward && c.FromStart < n) {
      size_t last = n;
      if (!FFeatures.Forward && !FFeatures.Subsequent) {
        // + alone: the next two elements (the one inserted and the one after it).
        size_t found = 0;
        for (size_t i = c.FromStart; i < n && found < 2; ++i)
          if (IsSelectorNode(list[i]) && ++found == 2)
            last = i + 1;
      }
      for (size_t i = c.FromStart; i < last; ++i)
        AddRestyleRoot(list[i]);
    }
    if ((FFeatures.Backward || FFeatures.NthOf) && c.FromEnd != SIZE_MAX)
      for (size_t i = 0; i < n && n - 1 - i >= c.FromEnd; ++i)
        AddRestyleRoot(list[i]);
  }
  FChildChanges.clear();
  if (FNeedsFullRebuild) {
    Rebuild();
    return;
  }
  std::vector<TVellomaElement*> roots;
  roots.swap(FRestyleRoots);
  if (!changed)
    return;
  // A closed details element hides its children while it styles them: such children
  // are styled through their parent.
  for (TVellomaElement*& r : roots)
    while (r->Parent() && dynamic_cast<TVellomaElDetails*>(r->Parent()))
      r = r->Parent();
  // Subtrees inside another one go with it.
  // (The set stays whole while it is asked: a subtree restyled first drops the
  // generated elements inside it, so one of those must never be restyled on its own.)
  const std::unordered_set<const TVellomaElement*> set(roots.begin(), roots.end());
  std::unordered_set<const TVellomaElement*> taken;
  std::vector<TVellomaElement*> outer;
  for (TVellomaElement* r : roots) {
    if (r == FRoot || !r->Parent()) {
      Rebuild();
      return;
    }
    bool inside = false;
    for (const TVellomaElement* p = r->Parent(); p && !inside; p = p->Parent())
      inside = set.count(p) != 0;
    if (!inside && taken.insert(r).second)
      outer.push_back(r);
  }
  bool full = false;
  {
    struct TGuard {
      bool& Flag;
      ~TGuard() { Flag = false; }
    } guard{FRebuilding};
    FRebuilding = true;
    for (TVellomaElement* r : outer)
      if (!RestyleSubtree(r)) {
        full = true;
        break;
      }
  }
  if (full) {
    Rebuild();
    return;
  }
  FRunsValid = false;
  Compact();
  if (OnRebuilt)
    OnRebuilt(this);
}

// Styles one subtree again as the whole cascade would: what the cascade put into it
// (generated content, matched selectors, declared styles) goes, then the three
// sheets and the presentational attributes apply over the subtree only and the
// styles are computed from the parent's. Answers false when the subtree holds what
// the whole page depends on (style sheets, counters): then only Rebuild is right.
bool TVellomaDocument::RestyleSubtree(TVellomaElement* root) {
  if (!root->AsHtmlTag()) {
    root->ApplyStyles(true);
    return true;
  }
  std::vector<TVellomaElement*> subtree, generated;
  std::vector<TVellomaElement*> stack{root};
  while (!stack.empty()) {
    TVellomaElement* e = stack.back();
    stack.pop_back();
    if (FeedsStyleSheets(e) || e->HasCounters())
      return false;
    if (e != root && (e->IsGenerated() || (e->AsHtmlTag() && e->TagId() < 0))) {
      generated.push_back(e);
      continue;
    }
    subtree.push_back(e);
    for (TVellomaElement* c : e->Children())
      stack.push_back(c);
  }
  for (auto it = generated.rbegin(); it != generated.rend(); ++it)
    UnregisterElement(*it);
  for (TVellomaElement* e : subtree) {
    e->ClearUsedSelectors();
    e->ClearStyle();
  }
  ApplyMasterStyles(root);
  CascadeAndCompute(root);
  if (root->SubtreeHasState())
    for (TVellomaElement* p = root->Parent(); p; p = p->Parent())
      p->NoteSubtreeState();
  // Counters the new styles set up count across the page.
  stack.assign(1, root);
  while (!stack.empty()) {
    TVellomaElement* e = stack.back();
    stack.pop_back();
    if (e->HasCounters())
      return false;
    for (TVellomaElement* c : e->Children())
      stack.push_back(c);
  }
  return true;
}

TVellomaFontHandle TVellomaDocument::GetFont(const TVellomaFontDescription& description,
                                             TVellomaFontMetrics& metrics) {
  if (description.Size == 0) {
    metrics.Clear();
    return 0;
  }
  const std::string key = description.Key();
  const auto it = FFontCache.find(key);
  if (it != FFontCache.end()) {
    metrics = it->second.Metrics;
    return it->second.Font;
  }
  TVellomaFontItem item;
  if (FContainer)
    item.Font = FContainer->CreateFont(description, this, item.Metrics);
  FFontCache.emplace(key, item);
  metrics = item.Metrics;
  return item.Font;
}

float TVellomaDocument::ToPixels(const TVellomaCssLength& length, const TVellomaFontMetrics& metrics,
                                 float base) const {
  if (length.IsPredefined())
    return 0;
  if (length.Units() == cssUnitsPercentage || length.Units() == cssUnitsCalc)
    return length.CalcPercent(base);
  TVellomaMetricsContext context;
  context.Container = FContainer;
  context.Media = FMediaFeatures;
  context.RootFontSize = FRoot && FRoot->Css().FontSize() > 0 ? FRoot->Css().FontSize() : 16.0f;
  return TVellomaCssProperties::LengthToPixels(length, metrics, context);
}

bool TVellomaDocument::MediaQueriesChanged() {
  if (!FContainer)
    return false;
  TVellomaMediaFeatures now = FMediaFeatures;
  FContainer->GetMediaFeatures(now);
  return FAuthorStyles->MediaChanged(FMediaFeatures, now) || FMasterStyles->MediaChanged(FMediaFeatures, now) ||
         FUserStyles->MediaChanged(FMediaFeatures, now);
}

bool TVellomaDocument::MatchLang(std::string_view language) const {
  if (Language.empty())
    return false;
  if (SameTextAscii(Language, language))
    return true;
  if (Language.size() > language.size() && Language[language.size()] == '-' &&
      SameTextAscii(std::string_view(Language).substr(0, language.size()), language))
    return true;
  return !Culture.empty() && SameTextAscii(Culture, language);
}

void TVellomaDocument::AddCssText(std::string_view text, std::string_view baseUrl, std::string_view media) {
  if (text.empty())
    return;
  FCssTexts.push_back({std::string(text), std::string(baseUrl), std::string(media)});
}

} // namespace lorimand
