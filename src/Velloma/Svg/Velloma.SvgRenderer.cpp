// The SVG renderer's document side: preserveAspectRatio, loading a document, the
// element walk (groups, use, switch, nested svg elements), style sheets and
// presentation attributes, transforms and group opacity, and the index of elements by
// id. Shapes and path data stand in Velloma.SvgRenderer.Shapes.cpp, gradients,
// patterns, clips, masks and filters in .PaintServers.cpp, text in .Text.cpp.

#include "Velloma/Svg/Velloma.SvgRenderer.Internal.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

// --- preserveAspectRatio -------------------------------------------------------------

TVellomaSvgAspect TVellomaSvgAspect::Parse(std::string_view text) {
  // Words are split at blanks and commas, so "xMaxYMin slice" gives Align 3 with Slice set. Empty
  // text gives the default value.
  TVellomaSvgAspect a;
  std::vector<std::string> words;
  std::string cur;
  for (char c : text) {
    if (IsBlank(c) || c == ',') {
      if (!cur.empty())
        words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty())
    words.push_back(cur);
  size_t i = 0;
  if (i < words.size() && words[i] == "defer")
    ++i;
  if (i >= words.size())
    return a;
  static const char* kAligns[] = {"none", "xMinYMin", "xMidYMin", "xMaxYMin", "xMinYMid", "xMidYMid",
                                  "xMaxYMid", "xMinYMax", "xMidYMax", "xMaxYMax"};
  bool found = false;
  // The index in kAligns is the stored value: 0 is none, and 1 to 9 run through x first, then y.
  // ViewBoxTransform takes the two axes apart again by that order, so the table must not be
  // rearranged.
  for (uint8_t k = 0; k < 10; ++k)
    if (words[i] == kAligns[k]) {
      a.Align = k;
      found = true;
    }
  // An unknown alignment word discards the whole value, including a "slice" behind it.
  if (!found)
    return TVellomaSvgAspect();
  if (i + 1 < words.size() && words[i + 1] == "slice")
    a.Slice = true;
  return a;
}

// Divides by vbWidth and vbHeight, so callers check that both are above zero first. A 100 by 50
// box in a 200 by 200 viewport has scales 2 and 4; meet takes 2, and with xMidYMid the spare 100
// units of height are halved, which moves the content down by 50. Slice would take 4 and let the
// width overrun.
TVellomaSvgMatrix ViewBoxTransform(float vbX, float vbY, float vbWidth, float vbHeight, float width, float height,
                                   const TVellomaSvgAspect& aspect) {
  // SVG 2, 8.2: the equivalent transform of viewBox and preserveAspectRatio.
  double sx = double(width) / vbWidth, sy = double(height) / vbHeight;
  double tx = 0, ty = 0;
  if (aspect.Align != 0) {
    const double s = aspect.Slice ? std::max(sx, sy) : std::min(sx, sy);
    sx = sy = s;
    // Align 1 to 9 becomes a column and a row from 0 to 2, so that 0.5 times the index puts none,
    // half or all of the spare space in front. Align 6 (xMaxYMid) gives xi = 2 and yi = 1.
    const int xi = (aspect.Align - 1) % 3, yi = (aspect.Align - 1) / 3;
    tx = (width - s * vbWidth) * 0.5 * xi;
    ty = (height - s * vbHeight) * 0.5 * yi;
  }
  TVellomaSvgMatrix m;
  m.a = static_cast<float>(sx);
  m.d = static_cast<float>(sy);
  // The viewBox origin is scaled before it is subtracted, because the matrix applies its
  // translation after the scale.
  m.e = static_cast<float>(tx - sx * vbX);
  m.f = static_cast<float>(ty - sy * vbY);
  return m;
}

// --- loading -------------------------------------------------------------------------

bool TVellomaSvgRendererBase::LoadSvg(std::string_view input, float& width, float& height) {
  // Both sizes stay 0 whenever loading fails.
  width = 0;
  height = 0;
  if (input.empty())
    return false;
  // Empty input returned above and leaves the loaded document in place; from here on the old one
  // is gone, even if the new text does not parse.
  Clear();
  std::string text(input);
  const size_t doctype = text.find("<!DOCTYPE");
  if (doctype != std::string::npos) {
    size_t i = doctype + 1;
    size_t end = std::string::npos;
    // Looks for the ">" that ends the declaration and jumps over a bracketed internal subset,
    // since the entity declarations in it contain ">" of their own.
    while (i < text.size()) {
      if (text[i] == '[') {
        const size_t close = text.find(']', i + 1);
        if (close == std::string::npos) {
          i = text.size();
          break;
        }
        i = close + 1;
        continue;
      }
      if (text[i] == '>') {
        end = i;
        break;
      }
      ++i;
    }
    if (end == std::string::npos)
      end = text.size() - 1;
    // A refused expansion (a billion-laughs document) leaves the references as text.
    ExpandEntities(text, doctype, end);
    // The declaration ends at the first ">" after its subset, which the expansion
    // does not move (it only replaces text outside the subset... or after it).
    size_t j = doctype + 1, close = std::string::npos;
    while (j < text.size()) {
      if (text[j] == '[') {
        const size_t c = text.find(']', j + 1);
        if (c == std::string::npos)
          break;
        j = c + 1;
        continue;
      }
      if (text[j] == '>') {
        close = j;
        break;
      }
      ++j;
    }
    // The declaration is cut out before parsing. If its closing ">" was not found, everything from
    // the declaration onward goes with it.
    text.erase(doctype, close == std::string::npos ? std::string::npos : close - doctype + 1);
  }
  std::unique_ptr<TXMLDocument> doc = ReadXMLDocument(text);
  if (!doc || !doc->DocumentElement)
    return false;
  const TDOMElement* root = doc->DocumentElement.get();
  ParseViewBox(GetAttr(root, "viewBox"), ViewBoxX, ViewBoxY, ViewBoxWidth, ViewBoxHeight);
  float w = HasAttr(root, "width") ? ParseLength(GetAttr(root, "width")) : 0;
  float h = HasAttr(root, "height") ? ParseLength(GetAttr(root, "height")) : 0;
  OverflowVisible = Lower(Trim(GetAttr(root, "overflow"))) != "hidden";
  RootAspect = TVellomaSvgAspect::Parse(GetAttr(root, "preserveAspectRatio"));
  // A missing size falls back in steps: the viewBox, then the other dimension, then 300 by 150. A
  // viewBox of "0 0 50 40" alone gives 50 by 40; a width of 200 alone gives 200 by 200. Writing
  // the test as !(w > 0) makes it catch NaN as well as zero and negative values.
  if (!(w > 0) && ViewBoxWidth > 0)
    w = ViewBoxWidth;
  if (!(h > 0) && ViewBoxHeight > 0)
    h = ViewBoxHeight;
  if (!(w > 0) && h > 0)
    w = h;
  if (!(h > 0) && w > 0)
    h = w;
  if (!(w > 0))
    w = 300;
  if (!(h > 0))
    h = 150;
  // Without a usable viewBox size the document size takes its place, so both are above zero after
  // a successful load.
  if (!(ViewBoxWidth > 0))
    ViewBoxWidth = w;
  if (!(ViewBoxHeight > 0))
    ViewBoxHeight = h;
  RootState = TVellomaSvgState();
  Language = "en";
  Document = std::move(doc);
  // Root and the pointers in Ids point into the tree that Document owns. Moving the unique_ptr
  // does not move the nodes, so root is still valid here.
  Root = root;
  // Must run before ComputeStyle: it reads the style sheets, and the root's own style may depend
  // on their rules.
  IndexElements(*Root);
  TVellomaSvgState computed;
  ComputeStyle(computed, *Root, TVellomaSvgState());
  RootState = computed;
  width = w;
  height = h;
  return true;
}

// Drops everything that belongs to one document. Ids and Root go together with Document, because
// they would otherwise point at freed nodes.
void TVellomaSvgRendererBase::Clear() {
  ReleaseImages();
  Gradients.clear();
  ColorMatrices.clear();
  Patterns.clear();
  Ids.clear();
  StyleRules.clear();
  Document.reset();
  Root = nullptr;
  UseDepth = 0;
  ActiveMarkers.clear();
  ViewBoxX = ViewBoxY = ViewBoxWidth = ViewBoxHeight = 0;
  OverflowVisible = true;
  RootAspect = TVellomaSvgAspect();
}

// The base versions of DrawText, DrawImage and ReleaseImages do nothing, and DrawTextRun passes
// its run on whole, so a renderer that needs no special run handling only has to supply DrawText.
void TVellomaSvgRendererBase::DrawText(const std::string&, float, float, const TVellomaSvgState&) {}
void TVellomaSvgRendererBase::DrawTextRun(const std::string& text, float x, float y, const TVellomaSvgState& state) {
  DrawText(text, x, y, state);
}
void TVellomaSvgRendererBase::DrawImage(const std::string&, float, float, float, float) {}
void TVellomaSvgRendererBase::ReleaseImages() {}

// --- element walk --------------------------------------------------------------------

void TVellomaSvgRendererBase::RenderDocument() {
  if (!Root)
    return;
  // The counters start afresh on each call, so a loaded document can be drawn repeatedly with the
  // full element budget each time.
  RenderedElements = 0;
  UseDepth = 0;
  ActiveMarkers.clear();
  // The root itself does not go through RenderElement; its computed style reaches the children as
  // their parent state.
  RenderChildren(*Root, RootState);
}

// Computes each child's state from the parent's and hands both to RenderElement. The budget is
// tested before the style is computed, so a used-up budget also ends the style work.
void TVellomaSvgRendererBase::RenderChildren(const TDOMElement& element, const TVellomaSvgState& parent) {
  for (const TDOMNode* n = element.FirstChild.get(); n; n = n->NextSibling.get()) {
    const TDOMElement* child = AsElement(n);
    if (!child)
      continue;
    if (RenderedElements >= kSvgMaxRenderedElements)
      return;
    TVellomaSvgState state;
    ComputeStyle(state, *child, parent);
    RenderElement(*child, state);
  }
}

void TVellomaSvgRendererBase::RenderElement(const TDOMElement& element, const TVellomaSvgState& state) {
  // Bounded work: a document that instances more elements than this (use fan-out)
  // is drawn up to the limit.
  if (++RenderedElements > kSvgMaxRenderedElements)
    return;
  // The display attribute is read first and the style attribute only when there is none. It is
  // looked up per element instead of being kept in the state; a hidden parent hides its children
  // because the walk does not go down into it.
  std::string display = HasAttr(&element, "display") ? GetAttr(&element, "display")
                                                     : GetStyleProperty(GetAttr(&element, "style"), "display");
  if (display == "none")
    return;
  const std::string name = LowerName(element);
  // Names arrive in lower case, hence "lineargradient" below. An element with a name not listed
  // here draws nothing, and neither does its content.
  if (name == "g" || name == "symbol" || name == "a")
    RenderGroup(element, state);
  else if (name == "svg")
    RenderNestedSvg(element, state);
  else if (name == "rect")
    RenderRect(element, state);
  else if (name == "circle")
    RenderEllipse(element, state, true);
  else if (name == "ellipse")
    RenderEllipse(element, state, false);
  else if (name == "line")
    RenderLine(element, state);
  else if (name == "polyline")
    RenderPolyline(element, state, false);
  else if (name == "polygon")
    RenderPolyline(element, state, true);
  else if (name == "path")
    RenderPath(element, state);
  else if (name == "text")
    DrawTextElement(element, state);
  else if (name == "image")
    RenderImage(element, state);
  else if (name == "use")
    RenderUse(element, state);
  else if (name == "switch")
    RenderSwitch(element, state);
  else if (name == "defs")
    CollectDefsChildren(element);
  else if (name == "lineargradient")
    ParseGradient(element, false);
  else if (name == "radialgradient")
    ParseGradient(element, true);
}

// Opens the state for one element and must be paired with EndFrame, which needs the value left in
// opacityPushed. The transform comes before the clip path, so the clip is placed in the element's
// own coordinates. The return value is always true.
bool TVellomaSvgRendererBase::BeginFrame(const TDOMElement& element, const TVellomaSvgState& state,
                                         bool& opacityPushed) {
  SaveState();
  ApplyTransformAttr(element);
  ApplyClipPath(element);
  PushGroupOpacity(state, opacityPushed);
  return true;
}

// Undoes BeginFrame in reverse: the opacity layer is closed while the saved state is still in
// force.
void TVellomaSvgRendererBase::EndFrame(bool opacityPushed) {
  if (opacityPushed)
    PopOpacity();
  RestoreState();
}

// Follows the same order as BeginFrame but places the mask between clip and opacity, which is why
// it does not use that pair. The flags record what was really pushed, and the layers are popped in
// reverse order.
void TVellomaSvgRendererBase::RenderGroup(const TDOMElement& element, const TVellomaSvgState& state) {
  SaveState();
  ApplyTransformAttr(element);
  ApplyClipPath(element);
  bool mask = false, opacity = false;
  ApplyMask(element, mask);
  PushGroupOpacity(state, opacity);
  RenderChildren(element, state);
  if (opacity)
    PopOpacity();
  if (mask)
    PopMask();
  RestoreState();
}

// Draws the element named by the href as if it stood here. UseDepth limits nesting, which also
// ends a use that refers to itself directly or through others. Only references of the form "#id"
// are followed, and an unknown id draws nothing.
void TVellomaSvgRendererBase::RenderUse(const TDOMElement& element, const TVellomaSvgState& state) {
  if (UseDepth >= kSvgMaxUseDepth)
    return;
  const std::string href = GetHref(&element);
  if (href.empty() || href[0] != '#')
    return;
  const auto it = Ids.find(href.substr(1));
  if (it == Ids.end())
    return;
  const TDOMElement& target = *it->second;
  const float x = ParseLength(GetAttr(&element, "x", "0")), y = ParseLength(GetAttr(&element, "y", "0"));
  bool opacity = false;
  BeginFrame(element, state, opacity);
  // Applied after the use's own transform, so x and y are measured in the transformed coordinates.
  // A negligible offset is skipped.
  if (std::fabs(x) > 0.0001f || std::fabs(y) > 0.0001f)
    Transform(MatrixTranslate(x, y));
  // The target inherits from the use element and not from its place in the tree, so one shape can
  // appear in different colours through several uses.
  TVellomaSvgState targetState;
  ComputeStyle(targetState, target, state);
  ++UseDepth;
  if (LowerName(target) != "symbol") {
    RenderElement(target, targetState);
  } else {
    // Width and height matter only for a symbol with a viewBox. All four sizes must be above zero,
    // since ViewBoxTransform divides by two of them; otherwise the symbol is drawn unscaled.
    const float w = ParseLength(GetAttr(&element, "width", "0")), h = ParseLength(GetAttr(&element, "height", "0"));
    float vx, vy, vw, vh;
    ParseViewBox(GetAttr(&target, "viewBox"), vx, vy, vw, vh);
    // SVG 2, 5.6: a symbol's viewBox is fitted into the use's width and height under
    // its preserveAspectRatio (xMidYMid meet by default).
    if (vw > 0.0001f && vh > 0.0001f && w > 0.0001f && h > 0.0001f) {
      const TVellomaSvgMatrix m =
          ViewBoxTransform(vx, vy, vw, vh, w, h, TVellomaSvgAspect::Parse(GetAttr(&target, "preserveAspectRatio")));
      if (!m.IsIdentity())
        Transform(m);
    }
    RenderChildren(target, targetState);
  }
  --UseDepth;
  EndFrame(opacity);
}

// Takes a list separated by commas or blanks and accepts it at the first entry that fits. Empty
// pieces, as left by ", ", do not match.
bool TVellomaSvgRendererBase::MatchesSystemLanguage(std::string_view list) const {
  std::string piece;
  auto test = [&](const std::string& p) {
    if (p.empty())
      return false;
    const std::string l = Lower(p);
    // An entry fits when it equals Language or is a prefix of it that ends at a hyphen. If
    // Language were "en-gb", "en" would fit and "e" would not; with "en", an entry "en-GB" does
    // not fit.
    return l == Language || (l.size() < Language.size() && Language.compare(0, l.size() + 1, l + "-") == 0);
  };
  for (char c : list) {
    if (c == ' ' || c == ',') {
      if (test(piece))
        return true;
      piece.clear();
    } else {
      piece += c;
    }
  }
  // The last entry has no separator after it and is tested here.
  return test(piece);
}

// Draws at most one child: the one whose systemLanguage matches or, when none does, the first
// child that carries no condition. With no such child only an empty frame is opened and closed.
void TVellomaSvgRendererBase::RenderSwitch(const TDOMElement& element, const TVellomaSvgState& state) {
  bool opacity = false;
  BeginFrame(element, state, opacity);
  const TDOMElement* fallback = nullptr;
  const TDOMElement* chosen = nullptr;
  for (const TDOMNode* n = element.FirstChild.get(); n; n = n->NextSibling.get()) {
    const TDOMElement* child = AsElement(n);
    if (!child)
      continue;
    const std::string lang = GetAttr(child, "systemLanguage");
    if (!lang.empty()) {
      if (MatchesSystemLanguage(lang)) {
        chosen = child;
        break;
      }
    } else if (!fallback && !HasAttr(child, "requiredFeatures") && !HasAttr(child, "requiredExtensions")) {
      fallback = child;
    }
  }
  if (!chosen)
    chosen = fallback;
  if (chosen) {
    TVellomaSvgState s;
    ComputeStyle(s, *chosen, state);
    RenderElement(*chosen, s);
  }
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderNestedSvg(const TDOMElement& element, const TVellomaSvgState& state) {
  const float x = ParseLength(GetAttr(&element, "x", "0")), y = ParseLength(GetAttr(&element, "y", "0"));
  const float w = ParseLength(GetAttr(&element, "width", "0")), h = ParseLength(GetAttr(&element, "height", "0"));
  float vx, vy, vw, vh;
  ParseViewBox(GetAttr(&element, "viewBox"), vx, vy, vw, vh);
  std::string overflow = Lower(Trim(GetAttr(&element, "overflow")));
  if (overflow.empty())
    overflow = GetStyleProperty(GetAttr(&element, "style"), "overflow");
  // A nested svg clips to its viewport unless overflow is "visible". The attribute is asked first,
  // then the style attribute. Without a positive width and height there is no rectangle to clip
  // to.
  const bool clip = overflow != "visible" && w > 0 && h > 0;
  bool opacity = false;
  BeginFrame(element, state, opacity);
  if (std::fabs(x) > 0.0001f || std::fabs(y) > 0.0001f)
    Transform(MatrixTranslate(x, y));
  // The clip lies between the translation and the viewBox transform, because w and h are measured
  // in the outer units. Set after the transform, it would be scaled along with the content.
  if (clip) {
    MoveTo(0, 0);
    LineTo(w, 0);
    LineTo(w, h);
    LineTo(0, h);
    ClosePath();
    ClipToPath();
  }
  if (vw > 0.0001f && vh > 0.0001f && w > 0.0001f && h > 0.0001f) {
    const TVellomaSvgMatrix m =
        ViewBoxTransform(vx, vy, vw, vh, w, h, TVellomaSvgAspect::Parse(GetAttr(&element, "preserveAspectRatio")));
    if (!m.IsIdentity())
      Transform(m);
  }
  RenderChildren(element, state);
  EndFrame(opacity);
}

// --- styles --------------------------------------------------------------------------

void TVellomaSvgRendererBase::ParseStyleSheet(std::string_view css) {
  // Reads the sheet one rule at a time: the text up to "{" is the selector list, the text up to
  // the next "}" the declarations. ".a, rect { fill: red }" stores "fill: red" twice, for class a
  // and for tag rect. An unclosed rule at the end is dropped, while the rules before it stay.
  size_t i = 0;
  const size_t n = css.size();
  while (i < n) {
    while (i < n && static_cast<unsigned char>(css[i]) <= 32)
      ++i;
    // Comments are skipped in front of a rule, so they do not become part of its selector. An
    // unclosed comment ends the sheet.
    if (i + 1 < n && css[i] == '/' && css[i + 1] == '*') {
      const size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    const size_t open = css.find('{', i);
    if (open == std::string_view::npos)
      return;
    const size_t close = css.find('}', open + 1);
    if (close == std::string_view::npos)
      return;
    const std::string decls = Trim(css.substr(open + 1, close - open - 1));
    const std::string selectors = Trim(css.substr(i, open - i));
    i = close + 1;
    if (decls.empty())
      continue;
    std::vector<std::string> list;
    SplitString(selectors, list, ",", "\"");
    for (const std::string& s : list) {
      const std::string t = Trim(s);
      if (!t.empty())
        AddStyleRule(t, decls);
    }
  }
}

// Turns a selector into the key that GetElementStyle looks up: ".Big" becomes "big", "rect"
// becomes "@rect" and "rect.big" becomes "@rect.big". The "@" keeps a tag apart from a class of
// the same name. A selector that starts with neither a dot nor a letter, such as "#id" or "*", is
// ignored.
void TVellomaSvgRendererBase::AddStyleRule(std::string_view selector, std::string_view declarations) {
  // Only the part after the last space counts, so "g .a" is stored as ".a" and the ancestor is not
  // tested.
  const size_t space = selector.find_last_of(' ');
  const std::string_view compound = space == std::string_view::npos ? selector : selector.substr(space + 1);
  if (compound.empty())
    return;
  if (compound[0] == '.') {
    if (compound.size() >= 2)
      StoreStyleRule(Lower(compound.substr(1)), declarations);
    return;
  }
  const char c = compound[0];
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
    return;
  // The tag key: "@" and the name (built in place: "@" + string trips a false
  // -Wrestrict of GCC 12 in optimised builds).
  std::string key = Lower(compound);
  key.insert(key.begin(), '@');
  StoreStyleRule(key, declarations);
}

// Declarations for a known key are appended behind a ";", and since the last one of a name wins, a
// later rule overrides an earlier one.
void TVellomaSvgRendererBase::StoreStyleRule(const std::string& key, std::string_view declarations) {
  auto it = StyleRules.find(key);
  if (it != StyleRules.end()) {
    // Bounded: repeated rules for one key stop growing past 1 MB.
    if (it->second.size() + declarations.size() < (1u << 20)) {
      it->second += ';';
      it->second += declarations;
    }
  } else {
    StyleRules.emplace(key, std::string(declarations));
  }
}

// Joins the declarations that apply from weakest to strongest: tag, then for each class its rule
// and the tag-and-class rule, then the style attribute. For a rect with class "a b" the order is
// @rect, a, @rect.a, b, @rect.b, style. Readers take the last value of a name, so this order is
// the whole precedence.
std::string TVellomaSvgRendererBase::GetElementStyle(const TDOMElement& element) const {
  std::string result;
  auto add = [&](const std::string& t) {
    if (t.empty())
      return;
    if (!result.empty())
      result += ';';
    result += t;
  };
  if (!StyleRules.empty()) {
    const std::string name = LowerName(element);
    if (!name.empty()) {
      const auto it = StyleRules.find("@" + name);
      if (it != StyleRules.end())
        add(it->second);
    }
    std::string classes = GetAttr(&element, "class");
    while (!classes.empty()) {
      const size_t sp = classes.find(' ');
      const std::string cls = Lower(classes.substr(0, sp));
      // Trimming the remainder removes extra spaces between class names.
      classes = sp == std::string::npos ? std::string() : Trim(classes.substr(sp + 1));
      if (cls.empty())
        continue;
      auto it = StyleRules.find(cls);
      if (it != StyleRules.end())
        add(it->second);
      it = StyleRules.find("@" + name + "." + cls);
      if (it != StyleRules.end())
        add(it->second);
    }
  }
  // The style attribute must stay last, or a sheet rule would override it.
  add(GetAttr(&element, "style"));
  return result;
}

// Finds one property without splitting the whole list. "fill:red;fill:blue" gives "blue", and a
// name that does not occur gives an empty string. Names are compared in lower case; the value
// keeps its case.
std::string TVellomaSvgRendererBase::GetStyleProperty(std::string_view declarations, std::string_view name) {
  std::string result;
  const std::string wanted = Lower(name);
  size_t start = 0;
  while (start <= declarations.size()) {
    size_t end = declarations.find(';', start);
    if (end == std::string_view::npos)
      end = declarations.size();
    const std::string_view piece = declarations.substr(start, end - start);
    const size_t colon = piece.find(':');
    if (colon != std::string_view::npos && Lower(Trim(piece.substr(0, colon))) == wanted)
      result = Trim(piece.substr(colon + 1));
    // Steps over the ";". After the last piece start becomes size + 1, which ends the loop.
    start = end + 1;
  }
  return result;
}

// Keeps only the first family and removes the quotes: "'My Font', serif" gives "My Font".
std::string TVellomaSvgRendererBase::ParseFontFamily(std::string_view value) {
  std::string s;
  for (char c : value)
    if (c != '\'' && c != '"')
      s += c;
  const size_t comma = s.find(',');
  if (comma != std::string::npos)
    return Trim(s.substr(0, comma));
  return s;
}

void TVellomaSvgRendererBase::ParseFontShorthand(std::string_view value, TVellomaSvgState& state) {
  // Reads words until the size is found and takes the rest as the family. "italic bold 12px/1.5
  // Arial, serif" sets Italic, weight 700, size 12px and family Arial. Words it does not know are
  // passed over.
  size_t i = 0;
  bool sizeRead = false;
  while (i < value.size()) {
    while (i < value.size() && value[i] == ' ')
      ++i;
    if (i >= value.size())
      break;
    if (sizeRead) {
      const std::string fam = ParseFontFamily(Trim(value.substr(i)));
      if (!fam.empty())
        state.FontFamily = fam;
      return;
    }
    size_t e = value.find(' ', i);
    if (e == std::string_view::npos)
      e = value.size();
    const std::string word(value.substr(i, e - i));
    i = e;
    // word is not empty here, because the blanks were skipped and the end was checked. A number
    // with a unit or a slash is a size, while a bare number such as 600 is a weight.
    const bool digit = word[0] >= '0' && word[0] <= '9';
    const bool hasUnit = word.find("px") != std::string::npos || word.find("pt") != std::string::npos ||
                         word.find("em") != std::string::npos;
    if (word == "italic" || word == "oblique") {
      state.Italic = true;
    } else if (word == "bold" || word == "bolder") {
      state.FontWeight = 700;
    } else if (word == "lighter") {
      state.FontWeight = 300;
    } else if (word == "normal") {
      state.Italic = false;
      state.FontWeight = 400;
    } else if ((digit && (hasUnit || word.find('/') != std::string::npos)) || (!digit && hasUnit)) {
      // The line height behind the slash is cut off and not kept.
      const std::string sz = word.substr(0, word.find('/'));
      state.FontSize = ParseLengthRelative(sz, state.FontSize);
      sizeRead = true;
    } else if (digit) {
      // The weight is clamped while still a double, since converting a value outside the range of
      // int32_t is undefined behaviour.
      float v;
      if (TryParseLength(word, v))
        state.FontWeight = static_cast<int32_t>(std::clamp(std::nearbyint(double(v)), -1e6, 1e6));
    }
  }
}

// Starts from a copy of the parent, which is the whole of inheritance: a property that is not set,
// or in most cases not understood, keeps the copied value. The order below matters, as color, font
// and font-size feed later properties. state must be a different object from parent, which is read
// again at the end.
void TVellomaSvgRendererBase::ComputeStyle(TVellomaSvgState& state, const TDOMElement& element,
                                           const TVellomaSvgState& parent) {
  state = parent;
  const std::string decls = GetElementStyle(element);
  // The declarations split once into (lower-case name, value) pairs; a later pair
  // of the same name wins, as in GetStyleProperty.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t start = 0; start < decls.size();) {
    size_t end = decls.find(';', start);
    if (end == std::string::npos)
      end = decls.size();
    const std::string_view piece = std::string_view(decls).substr(start, end - start);
    const size_t colon = piece.find(':');
    if (colon != std::string_view::npos)
      pairs.emplace_back(Lower(Trim(piece.substr(0, colon))), Trim(piece.substr(colon + 1)));
    start = end + 1;
  }
  // Searches from the back so that the last declaration of a name wins.
  auto declared = [&](std::string_view name) {
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
      if (it->first == name)
        return it->second;
    return std::string();
  };
  // Declarations go before presentation attributes, so a sheet rule for fill beats a fill
  // attribute on the element. An empty result means that neither sets the property.
  auto get = [&](std::string_view name) {
    std::string v = pairs.empty() ? std::string() : declared(name);
    if (v.empty())
      for (size_t i = 0; i < element.AttrNames.size(); ++i)
        if (element.AttrNames[i].size() == name.size() && SameTextAscii(element.AttrNames[i], name))
          return element.AttrValues[i];
    return v;
  };
  if (pairs.empty() && element.AttrNames.empty()) {
    // Nothing declared: only the properties that are not inherited change.
    state.Opacity = 1;
    state.BlendMode = 0;
    return;
  }
  // Sets fill or stroke as three values that belong together: colour, presence and the id of a
  // paint server. Empty, "inherit" or unreadable input changes none of the three, so the inherited
  // paint stays.
  auto paint = [&](const std::string& v, TVellomaWebColor& colour, bool& has, std::string& paintId) {
    if (v.empty())
      return;
    if (v == "none") {
      has = false;
      paintId.clear();
      return;
    }
    // Only the id is stored. The inherited colour remains beside it, and a later plain colour
    // clears the id again.
    if (ContainsNoCase(v, "url(")) {
      paintId = ExtractUrlId(v);
      has = true;
      return;
    }
    // Reads state.Color, which is why color is resolved before fill and stroke. The length test
    // spares the text comparison for most values.
    if (v.size() == 12 && SameTextAscii(v, "currentColor")) {
      colour = state.Color;
    } else if (ContextStrokeSolid && v.size() == 14 && SameTextAscii(v, "context-stroke")) {
      colour = ContextStroke;
    } else if (ContextFillSolid && v.size() == 12 && SameTextAscii(v, "context-fill")) {
      colour = ContextFill;
    } else if (v == "inherit" || !ParseColor(v, colour)) {
      return;
    }
    has = true;
    paintId.clear();
  };
  // out is written only when the value parses, so a missing or malformed length leaves the
  // inherited one.
  auto length = [&](std::string_view name, float& out) {
    float v;
    if (TryParseLength(get(name), v))
      out = v;
  };

  std::string v = get("color");
  TVellomaWebColor c;
  // For the color property itself currentColor means the inherited colour, which the copy already
  // holds.
  if (!v.empty() && v != "inherit" && ParseColor(v, c) && !c.IsCurrentColor)
    state.Color = c;
  paint(get("fill"), state.FillColor, state.HasFill, state.FillPaintId);
  paint(get("stroke"), state.StrokeColor, state.HasStroke, state.StrokePaintId);
  length("stroke-width", state.StrokeWidth);
  v = get("stroke-linecap");
  if (v == "round")
    state.LineCap = 1;
  else if (v == "square")
    state.LineCap = 2;
  else if (v == "butt")
    state.LineCap = 0;
  v = get("stroke-linejoin");
  if (v == "round")
    state.LineJoin = 1;
  else if (v == "bevel")
    state.LineJoin = 2;
  else if (v == "miter")
    state.LineJoin = 0;
  v = Trim(get("stroke-dasharray"));
  if (v == "none" || v == "inherit")
    state.DashArray.clear();
  else if (!v.empty())
    state.DashArray = ParseDashArray(v);
  length("stroke-dashoffset", state.DashOffset);
  // Opacity is not inherited: the element that sets it applies it to its whole subtree through
  // PushGroupOpacity. If a child kept a parent's 0.5, the child would be faded twice.
  state.Opacity = 1;
  length("opacity", state.Opacity);
  length("fill-opacity", state.FillOpacity);
  length("stroke-opacity", state.StrokeOpacity);
  // The shorthand is taken from declarations alone, not from an attribute, and comes before the
  // single font properties so that these can override parts of it.
  v = declared("font");
  if (!v.empty())
    ParseFontShorthand(v, state);
  v = get("font-family");
  if (!v.empty())
    state.FontFamily = ParseFontFamily(v);
  v = get("font-size");
  if (!v.empty()) {
    // A relative size refers to the font size held so far, inherited or set by the shorthand. A
    // result of zero or less is ignored.
    const float fs = ParseLengthRelative(v, state.FontSize);
    if (fs > 0)
      state.FontSize = fs;
  }
  v = get("font-weight");
  if (v == "bold")
    state.FontWeight = 700;
  else if (v == "normal")
    state.FontWeight = 400;
  else {
    float w;
    if (TryParseLength(v, w))
      state.FontWeight = static_cast<int32_t>(std::clamp(std::nearbyint(double(w)), -1e6, 1e6));
  }
  v = get("font-style");
  if (v == "italic" || v == "oblique")
    state.Italic = true;
  else if (!v.empty())
    state.Italic = false;
  v = get("letter-spacing");
  if (v == "normal")
    state.LetterSpacing = 0;
  else
    length("letter-spacing", state.LetterSpacing);
  // Stored as an offset in y, which grows downward, so raising the text is negative. At font size
  // 20, "super" gives -8, "sub" gives 4 and "50%" gives -10. It uses FontSize and must therefore
  // follow font-size.
  v = Lower(get("baseline-shift"));
  if (v == "super")
    state.BaselineShift = state.FontSize * -0.4f;
  else if (v == "sub")
    state.BaselineShift = state.FontSize * 0.2f;
  else if (v.size() > 1 && v.back() == '%')
    state.BaselineShift = static_cast<float>(-double(ParseLength(v.substr(0, v.size() - 1))) / 100.0 * state.FontSize);
  else if (v == "baseline")
    ;
  else if (!v.empty())
    state.BaselineShift = -ParseLength(v);
  v = get("text-anchor");
  if (v == "middle")
    state.TextAnchor = 2;
  else if (v == "end")
    state.TextAnchor = 1;
  else if (v == "start")
    state.TextAnchor = 0;
  v = Lower(get("text-decoration"));
  if (v == "none")
    state.TextDecoration = 0;
  else if (!v.empty()) {
    // The lines can be combined, so "underline overline" sets both flags.
    uint32_t d = 0;
    if (v.find("underline") != std::string::npos)
      d |= sdUnderline;
    if (v.find("overline") != std::string::npos)
      d |= sdOverline;
    if (v.find("line-through") != std::string::npos)
      d |= sdLineThrough;
    state.TextDecoration = d;
  }
  v = get("fill-rule");
  if (v == "evenodd")
    state.EvenOdd = true;
  else if (v == "nonzero")
    state.EvenOdd = false;
  v = Lower(Trim(get("paint-order")));
  if (v == "normal")
    state.StrokeFirst = false;
  else if (!v.empty()) {
    // True when stroke is named and fill does not come before it: "stroke" and "markers stroke"
    // give true, "fill stroke" gives false.
    const size_t s = v.find("stroke"), f = v.find("fill");
    state.StrokeFirst = s != std::string::npos && (f == std::string::npos || f > s);
  }
  // The shorthand sets all three markers first, so that marker-start, marker-mid or marker-end
  // below can replace one of them.
  v = get("marker");
  if (v == "none")
    state.MarkerStart = state.MarkerMid = state.MarkerEnd = "";
  else if (!v.empty())
    state.MarkerStart = state.MarkerMid = state.MarkerEnd = v;
  const std::pair<const char*, std::string*> markers[] = {
      {"marker-start", &state.MarkerStart}, {"marker-mid", &state.MarkerMid}, {"marker-end", &state.MarkerEnd}};
  for (const auto& [name, field] : markers) {
    v = get(name);
    if (v == "none")
      field->clear();
    else if (!v.empty())
      *field = v;
  }
  // Read as an attribute only; any other value keeps the parent's setting, which decides how
  // NormalizeTextSpace treats the text.
  v = GetAttr(&element, "space");
  if (v == "preserve")
    state.PreserveSpace = true;
  else if (v == "default")
    state.PreserveSpace = false;
  // Like opacity, the blend mode applies to the element that sets it and starts at 0. The stored
  // number is the place in kModes plus 1, so "screen" gives 2 and an unknown name leaves 0.
  state.BlendMode = 0;
  v = get("mix-blend-mode");
  if (!v.empty()) {
    static const char* kModes[] = {"multiply", "screen", "overlay", "darken", "lighten", "color-dodge",
                                   "color-burn", "hard-light", "soft-light", "difference", "exclusion", "hue",
                                   "saturation", "color", "luminosity"};
    for (uint8_t k = 0; k < 15; ++k)
      if (v == kModes[k])
        state.BlendMode = k + 1;
  }
  v = get("filter");
  if (v == "none") {
    state.HasColorMatrix = false;
  } else if (ContainsNoCase(v, "url(")) {
    // An id without an entry in ColorMatrices changes nothing, so a matrix taken over from the
    // parent stays in force; only "none" switches it off.
    const auto it = ColorMatrices.find(ExtractUrlId(v));
    if (it != ColorMatrices.end()) {
      state.HasColorMatrix = true;
      state.ColorMatrix = it->second;
    }
  }
  // Values that are not finite never reach the state (the converters answer 0 for
  // them); these guards keep widths and sizes usable.
  if (!Finite(state.StrokeWidth) || state.StrokeWidth < 0)
    state.StrokeWidth = parent.StrokeWidth;
}

// Multiplies the element's transform onto the current one, so it must run after SaveState for the
// change to end with the element.
void TVellomaSvgRendererBase::ApplyTransformAttr(const TDOMElement& element) {
  const std::string t = GetAttr(&element, "transform");
  if (t.empty())
    return;
  const TVellomaSvgMatrix m = ParseTransform(t);
  if (!m.IsIdentity())
    Transform(m);
}

// At full opacity no layer is opened. pushed tells the caller whether a PopOpacity is due; calling
// it without a push would unbalance the layers.
void TVellomaSvgRendererBase::PushGroupOpacity(const TVellomaSvgState& state, bool& pushed) {
  pushed = false;
  if (state.Opacity < 1) {
    PushOpacity(state.Opacity);
    pushed = true;
  }
}

// Fills Ids and reads gradients, filters and style sheets before anything is drawn, so a reference
// may point to an element further down in the document.
void TVellomaSvgRendererBase::IndexElements(const TDOMElement& root) {
  // Iterative pre-order walk (documents may nest deeply).
  std::vector<const TDOMElement*> stack{&root};
  while (!stack.empty()) {
    const TDOMElement* e = stack.back();
    stack.pop_back();
    const std::string id = GetAttr(e, "id");
    // With duplicate ids, the last element in document order is the one that is found.
    if (!id.empty())
      Ids[id] = e;
    std::vector<const TDOMElement*> children;
    // All children are examined before the walk goes down into the first of them, so sibling style
    // sheets are added in document order.
    for (const TDOMNode* n = e->FirstChild.get(); n; n = n->NextSibling.get()) {
      const TDOMElement* child = AsElement(n);
      if (!child)
        continue;
      const std::string name = LowerName(*child);
      if (name == "defs")
        CollectDefsChildren(*child);
      else if (name == "lineargradient")
        ParseGradient(*child, false);
      else if (name == "radialgradient")
        ParseGradient(*child, true);
      else if (name == "filter")
        ParseFilter(*child);
      else if (name == "style") {
        const std::string css = CollectText(*child);
        if (!css.empty())
          ParseStyleSheet(css);
      }
      children.push_back(child);
    }
    // Pushed in reverse so that the first child is taken next, which keeps the walk in document
    // order.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back(*it);
  }
}

// Looks only at direct children. Definitions nested deeper, for instance in a group inside defs,
// are reached by the walk in IndexElements. It draws nothing, so RenderElement can also call it
// when it meets a defs element.
void TVellomaSvgRendererBase::CollectDefsChildren(const TDOMElement& defs) {
  for (const TDOMNode* n = defs.FirstChild.get(); n; n = n->NextSibling.get()) {
    const TDOMElement* child = AsElement(n);
    if (!child)
      continue;
    const std::string name = LowerName(*child);
    if (name == "lineargradient")
      ParseGradient(*child, false);
    else if (name == "radialgradient")
      ParseGradient(*child, true);
    else if (name == "filter")
      ParseFilter(*child);
  }
}

} // namespace lorimand
