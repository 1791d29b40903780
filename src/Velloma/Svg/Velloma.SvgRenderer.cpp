#include "Velloma/Velloma.SvgRenderer.h"

#include "Velloma/Velloma.StringUtils.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

namespace {

constexpr double kPi = 3.14159265358979323846;
// 4/3 (sqrt(2) - 1) as a Single: the control distance of a quarter circle.
constexpr float kKappa = 0.5522848f;

bool IsBlank(char c) { return static_cast<unsigned char>(c) < 33; }

std::string Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

std::string Lower(std::string_view s) { return LowerCaseAscii(s); }

bool ContainsNoCase(std::string_view text, std::string_view what) {
  return Lower(text).find(what) != std::string::npos;
}

const TDOMElement* AsElement(const TDOMNode* node) {
  return node && node->NodeType == TDOMNode::ElementNode ? static_cast<const TDOMElement*>(node) : nullptr;
}

std::string LowerName(const TDOMElement& e) { return Lower(e.NodeName); }

bool Finite(float v) { return std::isfinite(v); }

float DegreesAtan2(double dy, double dx) { return static_cast<float>(std::atan2(dy, dx) * 180.0 / kPi); }

} // namespace

// --- preserveAspectRatio -------------------------------------------------------------

TVellomaSvgAspect TVellomaSvgAspect::Parse(std::string_view text) {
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
  for (uint8_t k = 0; k < 10; ++k)
    if (words[i] == kAligns[k]) {
      a.Align = k;
      found = true;
    }
  if (!found)
    return TVellomaSvgAspect();
  if (i + 1 < words.size() && words[i + 1] == "slice")
    a.Slice = true;
  return a;
}

TVellomaSvgMatrix ViewBoxTransform(float vbX, float vbY, float vbWidth, float vbHeight, float width, float height,
                                   const TVellomaSvgAspect& aspect) {
  // SVG 2, 8.2: the equivalent transform of viewBox and preserveAspectRatio.
  double sx = double(width) / vbWidth, sy = double(height) / vbHeight;
  double tx = 0, ty = 0;
  if (aspect.Align != 0) {
    const double s = aspect.Slice ? std::max(sx, sy) : std::min(sx, sy);
    sx = sy = s;
    const int xi = (aspect.Align - 1) % 3, yi = (aspect.Align - 1) / 3;
    tx = (width - s * vbWidth) * 0.5 * xi;
    ty = (height - s * vbHeight) * 0.5 * yi;
  }
  TVellomaSvgMatrix m;
  m.a = static_cast<float>(sx);
  m.d = static_cast<float>(sy);
  m.e = static_cast<float>(tx - sx * vbX);
  m.f = static_cast<float>(ty - sy * vbY);
  return m;
}

// --- loading -------------------------------------------------------------------------

bool TVellomaSvgRendererBase::LoadSvg(std::string_view input, float& width, float& height) {
  width = 0;
  height = 0;
  if (input.empty())
    return false;
  Clear();
  std::string text(input);
  const size_t doctype = text.find("<!DOCTYPE");
  if (doctype != std::string::npos) {
    size_t i = doctype + 1;
    size_t end = std::string::npos;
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
  if (!(ViewBoxWidth > 0))
    ViewBoxWidth = w;
  if (!(ViewBoxHeight > 0))
    ViewBoxHeight = h;
  RootState = TVellomaSvgState();
  Language = "en";
  Document = std::move(doc);
  Root = root;
  IndexElements(*Root);
  TVellomaSvgState computed;
  ComputeStyle(computed, *Root, TVellomaSvgState());
  RootState = computed;
  width = w;
  height = h;
  return true;
}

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
  RenderedElements = 0;
  UseDepth = 0;
  ActiveMarkers.clear();
  RenderChildren(*Root, RootState);
}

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
  std::string display = HasAttr(&element, "display") ? GetAttr(&element, "display")
                                                     : GetStyleProperty(GetAttr(&element, "style"), "display");
  if (display == "none")
    return;
  const std::string name = LowerName(element);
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

bool TVellomaSvgRendererBase::BeginFrame(const TDOMElement& element, const TVellomaSvgState& state,
                                         bool& opacityPushed) {
  SaveState();
  ApplyTransformAttr(element);
  ApplyClipPath(element);
  PushGroupOpacity(state, opacityPushed);
  return true;
}

void TVellomaSvgRendererBase::EndFrame(bool opacityPushed) {
  if (opacityPushed)
    PopOpacity();
  RestoreState();
}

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
  if (std::fabs(x) > 0.0001f || std::fabs(y) > 0.0001f)
    Transform(MatrixTranslate(x, y));
  TVellomaSvgState targetState;
  ComputeStyle(targetState, target, state);
  ++UseDepth;
  if (LowerName(target) != "symbol") {
    RenderElement(target, targetState);
  } else {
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

bool TVellomaSvgRendererBase::MatchesSystemLanguage(std::string_view list) const {
  std::string piece;
  auto test = [&](const std::string& p) {
    if (p.empty())
      return false;
    const std::string l = Lower(p);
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
  return test(piece);
}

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
  const bool clip = overflow != "visible" && w > 0 && h > 0;
  bool opacity = false;
  BeginFrame(element, state, opacity);
  if (std::fabs(x) > 0.0001f || std::fabs(y) > 0.0001f)
    Transform(MatrixTranslate(x, y));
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

namespace {

// Maps a point through m, or leaves it as given when there is no matrix.
void MapPoint(const TVellomaSvgMatrix* m, float& x, float& y) {
  if (m)
    m->Apply(x, y, x, y);
}

} // namespace

void TVellomaSvgRendererBase::MoveToMapped(const TVellomaSvgMatrix* m, float x, float y) {
  MapPoint(m, x, y);
  MoveTo(x, y);
}

void TVellomaSvgRendererBase::LineToMapped(const TVellomaSvgMatrix* m, float x, float y) {
  MapPoint(m, x, y);
  LineTo(x, y);
}

void TVellomaSvgRendererBase::CurveToMapped(const TVellomaSvgMatrix* m, float x1, float y1, float x2, float y2,
                                            float x, float y) {
  MapPoint(m, x1, y1);
  MapPoint(m, x2, y2);
  MapPoint(m, x, y);
  CurveTo(x1, y1, x2, y2, x, y);
}

void TVellomaSvgRendererBase::AddRectPath(float x, float y, float w, float h, float rx, float ry,
                                          const TVellomaSvgMatrix* m) {
  if (rx <= 0 && ry <= 0) {
    MoveToMapped(m, x, y);
    LineToMapped(m, x + w, y);
    LineToMapped(m, x + w, y + h);
    LineToMapped(m, x, y + h);
    ClosePath();
    return;
  }
  rx = std::min(rx, w * 0.5f);
  ry = std::min(ry, h * 0.5f);
  const float k = kKappa;
  MoveToMapped(m, x + rx, y);
  LineToMapped(m, x + w - rx, y);
  CurveToMapped(m, x + w - rx + k * rx, y, x + w, y + ry - k * ry, x + w, y + ry);
  LineToMapped(m, x + w, y + h - ry);
  CurveToMapped(m, x + w, y + h - ry + k * ry, x + w - rx + k * rx, y + h, x + w - rx, y + h);
  LineToMapped(m, x + rx, y + h);
  CurveToMapped(m, x + rx - k * rx, y + h, x, y + h - ry + k * ry, x, y + h - ry);
  LineToMapped(m, x, y + ry);
  CurveToMapped(m, x, y + ry - k * ry, x + rx - k * rx, y, x + rx, y);
  ClosePath();
}

void TVellomaSvgRendererBase::AddEllipsePath(float cx, float cy, float rx, float ry, const TVellomaSvgMatrix* m) {
  const float kx = kKappa * rx, ky = kKappa * ry;
  MoveToMapped(m, cx, cy - ry);
  CurveToMapped(m, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  CurveToMapped(m, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  CurveToMapped(m, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  CurveToMapped(m, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  // SVG 2 10.3, 10.4: the outline of a circle or an ellipse is a closed subpath, so
  // its stroke joins at the start point instead of ending there in two caps.
  ClosePath();
}

void TVellomaSvgRendererBase::RenderRect(const TDOMElement& element, const TVellomaSvgState& state) {
  const float x = ParseLength(GetAttr(&element, "x", "0")), y = ParseLength(GetAttr(&element, "y", "0"));
  const float w = ParseLength(GetAttr(&element, "width", "0")), h = ParseLength(GetAttr(&element, "height", "0"));
  float rx = ParseLength(GetAttr(&element, "rx", "0")), ry = ParseLength(GetAttr(&element, "ry", "0"));
  if (!(w > 0 && h > 0))
    return;
  if (rx > 0 && ry == 0 && !HasAttr(&element, "ry"))
    ry = rx;
  if (ry > 0 && rx == 0 && !HasAttr(&element, "rx"))
    rx = ry;
  bool opacity = false;
  BeginFrame(element, state, opacity);
  AddRectPath(x, y, w, h, rx, ry);
  PaintPath(state);
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderEllipse(const TDOMElement& element, const TVellomaSvgState& state, bool circle) {
  const float cx = ParseLength(GetAttr(&element, "cx", "0")), cy = ParseLength(GetAttr(&element, "cy", "0"));
  float rx, ry;
  if (circle) {
    rx = ry = ParseLength(GetAttr(&element, "r", "0"));
  } else {
    rx = ParseLength(GetAttr(&element, "rx", "0"));
    ry = ParseLength(GetAttr(&element, "ry", "0"));
  }
  if (!(rx > 0 && ry > 0))
    return;
  bool opacity = false;
  BeginFrame(element, state, opacity);
  AddEllipsePath(cx, cy, rx, ry);
  PaintPath(state);
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderLine(const TDOMElement& element, const TVellomaSvgState& state) {
  if (!state.HasStroke)
    return;
  const float x1 = ParseLength(GetAttr(&element, "x1", "0")), y1 = ParseLength(GetAttr(&element, "y1", "0"));
  const float x2 = ParseLength(GetAttr(&element, "x2", "0")), y2 = ParseLength(GetAttr(&element, "y2", "0"));
  bool opacity = false;
  BeginFrame(element, state, opacity);
  MoveTo(x1, y1);
  LineTo(x2, y2);
  PaintPath(state);
  const float angle = DegreesAtan2(double(y2) - y1, double(x2) - x1);
  DrawMarkers(state, x1, y1, x2, y2, angle, angle);
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderPolyline(const TDOMElement& element, const TVellomaSvgState& state, bool closed) {
  const std::vector<float> p = ParseNumberList(GetAttr(&element, "points"));
  if (p.size() < 4)
    return;
  const size_t pairs = p.size() / 2;
  bool opacity = false;
  BeginFrame(element, state, opacity);
  MoveTo(p[0], p[1]);
  for (size_t i = 1; i < pairs; ++i)
    LineTo(p[2 * i], p[2 * i + 1]);
  if (closed)
    ClosePath();
  PaintPath(state);
  if (!closed) {
    const size_t l = pairs - 1;
    const float a0 = DegreesAtan2(double(p[3]) - p[1], double(p[2]) - p[0]);
    const float a1 = DegreesAtan2(double(p[2 * l + 1]) - p[2 * l - 1], double(p[2 * l]) - p[2 * l - 2]);
    DrawMarkers(state, p[0], p[1], p[2 * l], p[2 * l + 1], a0, a1);
  }
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderPath(const TDOMElement& element, const TVellomaSvgState& state) {
  if (!HasAttr(&element, "d"))
    return;
  bool opacity = false;
  BeginFrame(element, state, opacity);
  float sx = 0, sy = 0, ex = 0, ey = 0, a0 = 0, a1 = 0;
  {
    const std::vector<TVellomaSvgPathCmd> cmds = ParsePathData(GetAttr(&element, "d"));
    EmitPath(cmds);
    const TVellomaSvgPathEnds ends = MeasurePathEnds(cmds);
    sx = ends.StartX;
    sy = ends.StartY;
    ex = ends.EndX;
    ey = ends.EndY;
    if (ends.HasSegment) {
      a0 = DegreesAtan2(double(ends.FirstDirY) - ends.StartY, double(ends.FirstDirX) - ends.StartX);
      a1 = DegreesAtan2(double(ends.EndY) - ends.LastDirY, double(ends.EndX) - ends.LastDirX);
    }
  }
  PaintPath(state);
  DrawMarkers(state, sx, sy, ex, ey, a0, a1);
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderImage(const TDOMElement& element, const TVellomaSvgState& state) {
  const float x = ParseLength(GetAttr(&element, "x", "0")), y = ParseLength(GetAttr(&element, "y", "0"));
  const float w = ParseLength(GetAttr(&element, "width", "0")), h = ParseLength(GetAttr(&element, "height", "0"));
  const std::string href = GetHref(&element);
  if (href.empty() || !(w > 0 && h > 0))
    return;
  SaveState();
  ApplyTransformAttr(element);
  ApplyClipPath(element);
  bool mask = false, opacity = false;
  ApplyMask(element, mask);
  PushGroupOpacity(state, opacity);
  DrawImage(href, x, y, w, h);
  if (opacity)
    PopOpacity();
  if (mask)
    PopMask();
  RestoreState();
}

// --- styles --------------------------------------------------------------------------

void TVellomaSvgRendererBase::ParseStyleSheet(std::string_view css) {
  size_t i = 0;
  const size_t n = css.size();
  while (i < n) {
    while (i < n && static_cast<unsigned char>(css[i]) <= 32)
      ++i;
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

void TVellomaSvgRendererBase::AddStyleRule(std::string_view selector, std::string_view declarations) {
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
  StoreStyleRule("@" + Lower(compound), declarations);
}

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
  add(GetAttr(&element, "style"));
  return result;
}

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
    start = end + 1;
  }
  return result;
}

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
      const std::string sz = word.substr(0, word.find('/'));
      state.FontSize = ParseLengthRelative(sz, state.FontSize);
      sizeRead = true;
    } else if (digit) {
      float v;
      if (TryParseLength(word, v))
        state.FontWeight = static_cast<int32_t>(std::clamp(std::nearbyint(double(v)), -1e6, 1e6));
    }
  }
}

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
  auto declared = [&](std::string_view name) {
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
      if (it->first == name)
        return it->second;
    return std::string();
  };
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
  auto paint = [&](const std::string& v, TVellomaWebColor& colour, bool& has, std::string& paintId) {
    if (v.empty())
      return;
    if (v == "none") {
      has = false;
      paintId.clear();
      return;
    }
    if (ContainsNoCase(v, "url(")) {
      paintId = ExtractUrlId(v);
      has = true;
      return;
    }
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
  auto length = [&](std::string_view name, float& out) {
    float v;
    if (TryParseLength(get(name), v))
      out = v;
  };

  std::string v = get("color");
  TVellomaWebColor c;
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
  state.Opacity = 1;
  length("opacity", state.Opacity);
  length("fill-opacity", state.FillOpacity);
  length("stroke-opacity", state.StrokeOpacity);
  v = declared("font");
  if (!v.empty())
    ParseFontShorthand(v, state);
  v = get("font-family");
  if (!v.empty())
    state.FontFamily = ParseFontFamily(v);
  v = get("font-size");
  if (!v.empty()) {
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
    const size_t s = v.find("stroke"), f = v.find("fill");
    state.StrokeFirst = s != std::string::npos && (f == std::string::npos || f > s);
  }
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
  v = GetAttr(&element, "space");
  if (v == "preserve")
    state.PreserveSpace = true;
  else if (v == "default")
    state.PreserveSpace = false;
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

void TVellomaSvgRendererBase::ApplyTransformAttr(const TDOMElement& element) {
  const std::string t = GetAttr(&element, "transform");
  if (t.empty())
    return;
  const TVellomaSvgMatrix m = ParseTransform(t);
  if (!m.IsIdentity())
    Transform(m);
}

void TVellomaSvgRendererBase::PushGroupOpacity(const TVellomaSvgState& state, bool& pushed) {
  pushed = false;
  if (state.Opacity < 1) {
    PushOpacity(state.Opacity);
    pushed = true;
  }
}

void TVellomaSvgRendererBase::IndexElements(const TDOMElement& root) {
  // Iterative pre-order walk (documents may nest deeply).
  std::vector<const TDOMElement*> stack{&root};
  while (!stack.empty()) {
    const TDOMElement* e = stack.back();
    stack.pop_back();
    const std::string id = GetAttr(e, "id");
    if (!id.empty())
      Ids[id] = e;
    std::vector<const TDOMElement*> children;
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
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back(*it);
  }
}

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

// --- paint servers -------------------------------------------------------------------

void TVellomaSvgRendererBase::ParseGradient(const TDOMElement& element, bool radial) {
  const std::string id = GetAttr(&element, "id");
  if (id.empty() || Gradients.count(id))
    return;
  auto g = std::make_unique<TVellomaSvgGradient>();
  g->Id = id;
  g->Radial = radial;
  g->HasUnits = HasAttr(&element, "gradientUnits");
  g->UserSpaceOnUse = Lower(GetAttr(&element, "gradientUnits")) == "userspaceonuse";
  const std::string href = GetHref(&element);
  if (!href.empty() && href[0] == '#')
    g->HrefId = href.substr(1);
  g->TransformText = GetAttr(&element, "gradientTransform");
  g->HasTransform = !g->TransformText.empty();
  g->HasSpread = HasAttr(&element, "spreadMethod");
  const std::string spread = Trim(GetAttr(&element, "spreadMethod"));
  g->Spread = spread == "reflect" ? ssReflect : spread == "repeat" ? ssRepeat : ssPad;
  auto geo = [&](const char* name, float& out, float def, bool counts) {
    if (HasAttr(&element, name)) {
      out = ParseLength(GetAttr(&element, name));
      if (counts)
        g->HasGeometry = true;
    } else {
      out = def;
    }
  };
  if (radial) {
    geo("cx", g->CX, 0.5f, true);
    geo("cy", g->CY, 0.5f, true);
    geo("r", g->R, 0.5f, true);
    geo("fx", g->FX, -1, false);
    geo("fy", g->FY, -1, false);
  } else {
    geo("x1", g->X1, 0, true);
    geo("y1", g->Y1, 0, true);
    geo("x2", g->X2, 1, true);
    geo("y2", g->Y2, 0, true);
  }
  for (const TDOMNode* n = element.FirstChild.get(); n; n = n->NextSibling.get()) {
    const TDOMElement* stop = AsElement(n);
    if (!stop || LowerName(*stop) != "stop")
      continue;
    TVellomaSvgGradientStop s;
    s.Offset = std::clamp(ParseLength(GetAttr(stop, "offset", "0")), 0.0f, 1.0f);
    const std::string style = GetAttr(stop, "style");
    std::string ct = HasAttr(stop, "stop-color") ? GetAttr(stop, "stop-color") : GetStyleProperty(style, "stop-color");
    if (ct.empty())
      ct = "black";
    if (!ParseColor(ct, s.Color) || s.Color.IsCurrentColor)
      s.Color = TVellomaWebColor::Black();
    std::string op = HasAttr(stop, "stop-opacity") ? GetAttr(stop, "stop-opacity") : GetStyleProperty(style, "stop-opacity");
    if (!op.empty()) {
      const double o = std::clamp(ParseLength(op), 0.0f, 1.0f);
      s.Color.Alpha = ClampByte(s.Color.Alpha * o);
    }
    g->Stops.push_back(s);
  }
  Gradients[id] = std::move(g);
}

TVellomaSvgGradient* TVellomaSvgRendererBase::FindGradient(const std::string& id) {
  const auto it = Gradients.find(id);
  if (it == Gradients.end())
    return nullptr;
  TVellomaSvgGradient* g = it->second.get();
  const TVellomaSvgGradient* current = g;
  for (int step = 0; step < 10 && !current->HrefId.empty(); ++step) {
    const auto rit = Gradients.find(current->HrefId);
    if (rit == Gradients.end())
      break;
    const TVellomaSvgGradient* ref = rit->second.get();
    if (!g->HasUnits) {
      g->UserSpaceOnUse = ref->UserSpaceOnUse;
      g->HasUnits = ref->HasUnits;
    }
    if (!g->HasGeometry && ref != g) {
      g->X1 = ref->X1, g->Y1 = ref->Y1, g->X2 = ref->X2, g->Y2 = ref->Y2;
      g->CX = ref->CX, g->CY = ref->CY, g->R = ref->R, g->FX = ref->FX, g->FY = ref->FY;
      g->HasGeometry = ref->HasGeometry;
    }
    if (!g->HasTransform) {
      g->TransformText = ref->TransformText;
      g->HasTransform = ref->HasTransform;
    }
    if (!g->HasSpread) {
      g->Spread = ref->Spread;
      g->HasSpread = ref->HasSpread;
    }
    if (g->Stops.empty() && !ref->Stops.empty())
      g->Stops = ref->Stops;
    if (g->HasUnits && g->HasGeometry && g->HasTransform && g->HasSpread && !g->Stops.empty())
      break;
    current = ref;
  }
  return g->Stops.empty() ? nullptr : g;
}

bool TVellomaSvgRendererBase::IsPatternRef(const std::string& id) const {
  const auto it = Ids.find(id);
  return it != Ids.end() && LowerName(*it->second) == "pattern";
}

const TDOMElement* TVellomaSvgRendererBase::FindPatternImage(const TDOMElement* element, int32_t depth) {
  if (!element || depth >= 10)
    return nullptr;
  const std::string name = LowerName(*element);
  if (name == "image")
    return element;
  if (name == "use") {
    const std::string href = GetHref(element);
    if (href.empty() || href[0] != '#')
      return nullptr;
    const auto it = Ids.find(href.substr(1));
    return it == Ids.end() ? nullptr : FindPatternImage(it->second, depth + 1);
  }
  for (const TDOMNode* n = element->FirstChild.get(); n; n = n->NextSibling.get())
    if (const TDOMElement* child = AsElement(n))
      if (const TDOMElement* found = FindPatternImage(child, depth + 1))
        return found;
  return nullptr;
}

void TVellomaSvgRendererBase::ApplyPatternAttributes(const TDOMElement& e, TVellomaSvgPatternInfo& info) {
  if (HasAttr(&e, "x"))
    info.X = ParseLength(GetAttr(&e, "x"));
  if (HasAttr(&e, "y"))
    info.Y = ParseLength(GetAttr(&e, "y"));
  if (HasAttr(&e, "width"))
    info.Width = ParseLength(GetAttr(&e, "width"));
  if (HasAttr(&e, "height"))
    info.Height = ParseLength(GetAttr(&e, "height"));
  if (HasAttr(&e, "viewBox")) {
    ParseViewBox(GetAttr(&e, "viewBox"), info.ViewBoxX, info.ViewBoxY, info.ViewBoxWidth, info.ViewBoxHeight);
    info.HasViewBox = info.ViewBoxWidth > 0 && info.ViewBoxHeight > 0;
  }
  if (HasAttr(&e, "patternUnits"))
    info.UserSpaceOnUse = SameTextAscii(GetAttr(&e, "patternUnits"), "userSpaceOnUse");
  if (HasAttr(&e, "patternContentUnits"))
    info.ContentObjectBoundingBox = SameTextAscii(GetAttr(&e, "patternContentUnits"), "objectBoundingBox");
  if (HasAttr(&e, "patternTransform")) {
    info.HasTransform = true;
    info.PatternTransform = ParseTransform(GetAttr(&e, "patternTransform"));
  }
  for (const TDOMNode* n = e.FirstChild.get(); n; n = n->NextSibling.get())
    if (AsElement(n)) {
      info.Content = &e;
      info.HasContent = true;
      break;
    }
  if (const TDOMElement* img = FindPatternImage(&e, 0)) {
    info.ImageHref = GetHref(img);
    info.ImageX = ParseLength(GetAttr(img, "x", "0"));
    info.ImageY = ParseLength(GetAttr(img, "y", "0"));
    info.ImageWidth = ParseLength(GetAttr(img, "width", "0"));
    info.ImageHeight = ParseLength(GetAttr(img, "height", "0"));
  }
}

bool TVellomaSvgRendererBase::ResolvePattern(const std::string& id, TVellomaSvgPatternInfo& info) {
  info.Init();
  auto usable = [](const TVellomaSvgPatternInfo& p) {
    return p.Width > 0 && p.Height > 0 && (p.HasContent || !p.ImageHref.empty());
  };
  const auto cached = Patterns.find(id);
  if (cached != Patterns.end()) {
    info = cached->second;
    return usable(info);
  }
  if (id.empty() || !IsPatternRef(id))
    return false;
  std::vector<const TDOMElement*> chain{Ids[id]};
  while (chain.size() < 10) {
    const std::string href = GetHref(chain.back());
    if (href.empty() || href[0] != '#' || !IsPatternRef(href.substr(1)))
      break;
    chain.push_back(Ids[href.substr(1)]);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    ApplyPatternAttributes(**it, info);
  Patterns[id] = info;
  return usable(info);
}

// --- clipping, masking, filters ------------------------------------------------------

void TVellomaSvgRendererBase::ApplyClipPath(const TDOMElement& element) {
  if (Ids.empty() || !HasAttr(&element, "clip-path"))
    return;
  const std::string id = ExtractUrlId(GetAttr(&element, "clip-path"));
  if (id.empty())
    return;
  const auto it = Ids.find(id);
  if (it == Ids.end())
    return;
  for (const TDOMNode* n = it->second->FirstChild.get(); n; n = n->NextSibling.get()) {
    const TDOMElement* child = AsElement(n);
    if (!child)
      continue;
    const TVellomaSvgMatrix m = HasAttr(child, "transform") ? ParseTransform(GetAttr(child, "transform")) : MatrixIdentity();
    AddShapeOutline(*child, m);
  }
  ClipToPath();
}

void TVellomaSvgRendererBase::AddShapeOutline(const TDOMElement& element, const TVellomaSvgMatrix& m, int32_t depth) {
  const std::string name = LowerName(element);
  if (name == "path") {
    const std::string d = GetAttr(&element, "d");
    if (!d.empty())
      EmitPathMapped(ParsePathData(d), m);
  } else if (name == "rect") {
    const float x = ParseLength(GetAttr(&element, "x", "0")), y = ParseLength(GetAttr(&element, "y", "0"));
    const float w = ParseLength(GetAttr(&element, "width", "0")), h = ParseLength(GetAttr(&element, "height", "0"));
    float rx = ParseLength(GetAttr(&element, "rx", "0")), ry = ParseLength(GetAttr(&element, "ry", "0"));
    if (rx > 0 && ry == 0)
      ry = rx;
    if (ry > 0 && rx == 0)
      rx = ry;
    if (!(w > 0 && h > 0))
      return;
    AddRectPath(x, y, w, h, rx, ry, &m);
  } else if (name == "circle" || name == "ellipse") {
    const float cx = ParseLength(GetAttr(&element, "cx", "0")), cy = ParseLength(GetAttr(&element, "cy", "0"));
    float rx, ry;
    if (name == "circle")
      rx = ry = ParseLength(GetAttr(&element, "r", "0"));
    else {
      rx = ParseLength(GetAttr(&element, "rx", "0"));
      ry = ParseLength(GetAttr(&element, "ry", "0"));
    }
    if (!(rx > 0 && ry > 0))
      return;
    AddEllipsePath(cx, cy, rx, ry, &m);
  } else if (name == "polygon") {
    const std::string pts = GetAttr(&element, "points");
    if (!pts.empty())
      EmitPathMapped(ParsePathData("M" + pts + "Z"), m);
  } else if (name == "use") {
    if (depth >= kSvgMaxUseDepth)
      return;
    const std::string href = GetHref(&element);
    if (href.empty() || href[0] != '#')
      return;
    const auto it = Ids.find(href.substr(1));
    if (it != Ids.end())
      AddShapeOutline(*it->second, m, depth + 1);
  }
}

void TVellomaSvgRendererBase::ApplyMask(const TDOMElement& element, bool& pushed) {
  pushed = false;
  if (Ids.empty())
    return;
  std::string ref = GetAttr(&element, "mask");
  if (ref.empty())
    ref = GetStyleProperty(GetElementStyle(element), "mask");
  const std::string id = ExtractUrlId(ref);
  if (id.empty())
    return;
  const auto it = Ids.find(id);
  if (it == Ids.end() || LowerName(*it->second) != "mask")
    return;
  const TDOMElement& mask = *it->second;
  const TDOMElement* image = nullptr;
  for (const TDOMNode* n = mask.FirstChild.get(); n && !image; n = n->NextSibling.get())
    if (const TDOMElement* c = AsElement(n))
      if (LowerName(*c) == "image")
        image = c;
  if (!image)
    return;
  PushMask(GetHref(image), ParseLength(GetAttr(&mask, "x", "0")), ParseLength(GetAttr(&mask, "y", "0")),
           ParseLength(GetAttr(&mask, "width", "1")), ParseLength(GetAttr(&mask, "height", "1")));
  pushed = true;
}

void TVellomaSvgRendererBase::ParseFilter(const TDOMElement& filter) {
  const std::string id = GetAttr(&filter, "id");
  if (id.empty())
    return;
  for (const TDOMNode* n = filter.FirstChild.get(); n; n = n->NextSibling.get()) {
    const TDOMElement* p = AsElement(n);
    if (!p)
      continue;
    const std::string name = LowerName(*p);
    if (name == "feblend" || name == "feflood" || name == "feoffset" || name == "fegaussianblur" ||
        name == "fecomposite" || name == "femerge")
      return;
    if (name != "fecolormatrix")
      continue;
    if (Lower(Trim(GetAttr(p, "in"))) == "sourcealpha")
      continue;
    TVellomaSvgColorMatrix m{};
    std::string type = Lower(Trim(GetAttr(p, "type")));
    if (!HasAttr(p, "type"))
      type = "matrix";
    const std::string values = Trim(GetAttr(p, "values"));
    if (type == "matrix") {
      size_t k = 0, i = 0;
      while (i < values.size() && k < 20) {
        while (i < values.size() && (values[i] == '\t' || values[i] == '\n' || values[i] == '\r' ||
                                     values[i] == ' ' || values[i] == ','))
          ++i;
        const size_t s = i;
        while (i < values.size() && !(values[i] == '\t' || values[i] == '\n' || values[i] == '\r' ||
                                      values[i] == ' ' || values[i] == ','))
          ++i;
        if (i > s)
          m[k++] = ParseLength(std::string_view(values).substr(s, i - s));
      }
    } else if (type == "saturate") {
      const double s = std::clamp(ParseLength(values), 0.0f, 1.0f);
      const double rows[20] = {0.2126 + 0.7874 * s, 0.7152 - 0.7152 * s, 0.0722 - 0.0722 * s, 0, 0,
                               0.2126 - 0.2126 * s, 0.7152 + 0.2848 * s, 0.0722 - 0.0722 * s, 0, 0,
                               0.2126 - 0.2126 * s, 0.7152 - 0.7152 * s, 0.0722 + 0.9278 * s, 0, 0,
                               0, 0, 0, 1, 0};
      for (int k = 0; k < 20; ++k)
        m[k] = static_cast<float>(rows[k]);
    } else {
      m[0] = m[6] = m[12] = m[18] = 1;
    }
    ColorMatrices[id] = m;
    return;
  }
}

// --- path data -----------------------------------------------------------------------

namespace {

// Walks path commands with the current point, the subpath start and the reflection
// points; calls back with absolute coordinates.
struct TPathWalker {
  float cx = 0, cy = 0, sx = 0, sy = 0, px = 0, py = 0, qx = 0, qy = 0;
  char prev = 0;
};

} // namespace

void TVellomaSvgRendererBase::EmitPath(const std::vector<TVellomaSvgPathCmd>& commands) {
  EmitPathMapped(commands, MatrixIdentity());
}

void TVellomaSvgRendererBase::EmitPathMapped(const std::vector<TVellomaSvgPathCmd>& commands,
                                             const TVellomaSvgMatrix& m) {
  const bool map = !m.IsIdentity();
  auto pt = [&](float& x, float& y) {
    if (map)
      m.Apply(x, y, x, y);
  };
  auto moveTo = [&](float x, float y) {
    pt(x, y);
    MoveTo(x, y);
  };
  auto lineTo = [&](float x, float y) {
    pt(x, y);
    LineTo(x, y);
  };
  auto curveTo = [&](float x1, float y1, float x2, float y2, float x, float y) {
    pt(x1, y1);
    pt(x2, y2);
    pt(x, y);
    CurveTo(x1, y1, x2, y2, x, y);
  };
  TPathWalker w;
  constexpr double k23 = 0.6666666666666666;
  for (const TVellomaSvgPathCmd& cmd : commands) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd.Command)));
    const bool rel = cmd.Command != up;
    const std::vector<float>& a = cmd.Args;
    switch (up) {
    case 'M':
      for (size_t g = 0; g + 2 <= a.size(); g += 2) {
        const float x = rel ? w.cx + a[g] : a[g], y = rel ? w.cy + a[g + 1] : a[g + 1];
        if (g == 0) {
          moveTo(x, y);
          w.sx = x;
          w.sy = y;
        } else {
          lineTo(x, y);
        }
        w.cx = x;
        w.cy = y;
      }
      break;
    case 'L':
      for (size_t g = 0; g + 2 <= a.size(); g += 2) {
        const float x = rel ? w.cx + a[g] : a[g], y = rel ? w.cy + a[g + 1] : a[g + 1];
        lineTo(x, y);
        w.cx = x;
        w.cy = y;
      }
      break;
    case 'H':
      for (float v : a) {
        const float x = rel ? w.cx + v : v;
        lineTo(x, w.cy);
        w.cx = x;
      }
      break;
    case 'V':
      for (float v : a) {
        const float y = rel ? w.cy + v : v;
        lineTo(w.cx, y);
        w.cy = y;
      }
      break;
    case 'C':
      for (size_t g = 0; g + 6 <= a.size(); g += 6) {
        const float ox = rel ? w.cx : 0, oy = rel ? w.cy : 0;
        const float x1 = ox + a[g], y1 = oy + a[g + 1], x2 = ox + a[g + 2], y2 = oy + a[g + 3], x = ox + a[g + 4],
                    y = oy + a[g + 5];
        curveTo(x1, y1, x2, y2, x, y);
        w.px = x2;
        w.py = y2;
        w.cx = x;
        w.cy = y;
      }
      break;
    case 'S':
      for (size_t g = 0; g + 4 <= a.size(); g += 4) {
        const float ox = rel ? w.cx : 0, oy = rel ? w.cy : 0;
        float x1 = w.cx, y1 = w.cy;
        if (w.prev == 'C' || w.prev == 'S' || w.prev == 'c' || w.prev == 's') {
          x1 = 2 * w.cx - w.px;
          y1 = 2 * w.cy - w.py;
        }
        const float x2 = ox + a[g], y2 = oy + a[g + 1], x = ox + a[g + 2], y = oy + a[g + 3];
        curveTo(x1, y1, x2, y2, x, y);
        w.px = x2;
        w.py = y2;
        w.cx = x;
        w.cy = y;
        w.prev = cmd.Command;
      }
      break;
    case 'Q':
    case 'T':
      for (size_t g = 0; g + (up == 'Q' ? 4 : 2) <= a.size(); g += (up == 'Q' ? 4 : 2)) {
        const float ox = rel ? w.cx : 0, oy = rel ? w.cy : 0;
        float qx, qy, x, y;
        if (up == 'Q') {
          qx = ox + a[g];
          qy = oy + a[g + 1];
          x = ox + a[g + 2];
          y = oy + a[g + 3];
        } else {
          qx = w.cx;
          qy = w.cy;
          if (w.prev == 'Q' || w.prev == 'T' || w.prev == 'q' || w.prev == 't') {
            qx = 2 * w.cx - w.qx;
            qy = 2 * w.cy - w.qy;
          }
          x = ox + a[g];
          y = oy + a[g + 1];
        }
        curveTo(static_cast<float>(w.cx + k23 * (double(qx) - w.cx)), static_cast<float>(w.cy + k23 * (double(qy) - w.cy)),
                static_cast<float>(x + k23 * (double(qx) - x)), static_cast<float>(y + k23 * (double(qy) - y)), x, y);
        w.qx = qx;
        w.qy = qy;
        w.cx = x;
        w.cy = y;
        w.prev = cmd.Command;
      }
      break;
    case 'A':
      for (size_t g = 0; g + 7 <= a.size(); g += 7) {
        const float x = rel ? w.cx + a[g + 5] : a[g + 5], y = rel ? w.cy + a[g + 6] : a[g + 6];
        if (!map) {
          AddArc(w.cx, w.cy, a[g], a[g + 1], a[g + 2], a[g + 3] != 0, a[g + 4] != 0, x, y);
        } else {
          // Clip outlines under a transform: the arc is built in local space and its
          // segments mapped, so the curve keeps its shape.
          struct TMapped : TVellomaSvgRendererBase {
            TVellomaSvgRendererBase* Owner;
            const TVellomaSvgMatrix* M;
            void MoveTo(float, float) override {}
            void LineTo(float x, float y) override { M->Apply(x, y, x, y), Owner->LineTo(x, y); }
            void CurveTo(float a1, float b1, float a2, float b2, float a3, float b3) override {
              M->Apply(a1, b1, a1, b1), M->Apply(a2, b2, a2, b2), M->Apply(a3, b3, a3, b3);
              Owner->CurveTo(a1, b1, a2, b2, a3, b3);
            }
            void ClosePath() override {}
            void SaveState() override {}
            void RestoreState() override {}
            void Transform(const TVellomaSvgMatrix&) override {}
            void PaintPath(const TVellomaSvgState&) override {}
            void PushOpacity(float) override {}
            void PopOpacity() override {}
            void ClipToPath() override {}
            void PushMask(const std::string&, float, float, float, float) override {}
            void PopMask() override {}
            float TextWidth(const std::string&, const TVellomaSvgState&) override { return 0; }
          } mapped;
          mapped.Owner = this;
          mapped.M = &m;
          mapped.AddArc(w.cx, w.cy, a[g], a[g + 1], a[g + 2], a[g + 3] != 0, a[g + 4] != 0, x, y);
        }
        w.cx = x;
        w.cy = y;
      }
      break;
    case 'Z':
      ClosePath();
      w.cx = w.sx;
      w.cy = w.sy;
      break;
    default:
      break;
    }
    w.prev = cmd.Command;
  }
}

void TVellomaSvgRendererBase::AddArc(float x0, float y0, float rx, float ry, float angle, bool large, bool sweep,
                                     float x, float y) {
  // SVG 1.1 implementation notes F.6.5: endpoint to centre parameterisation.
  if (std::fabs(double(x) - x0) < 0.001 && std::fabs(double(y) - y0) < 0.001)
    return;
  double rxd = std::fabs(double(rx)), ryd = std::fabs(double(ry));
  if (rxd < 0.001 || ryd < 0.001) {
    LineTo(x, y);
    return;
  }
  const double phi = double(angle) * kPi / 180.0;
  const double cphi = std::cos(phi), sphi = std::sin(phi);
  const double dx2 = (double(x0) - x) / 2, dy2 = (double(y0) - y) / 2;
  const double x1p = cphi * dx2 + sphi * dy2;
  const double y1p = -sphi * dx2 + cphi * dy2;
  const double lambda = x1p * x1p / (rxd * rxd) + y1p * y1p / (ryd * ryd);
  if (lambda > 1) {
    const double s = std::sqrt(lambda);
    rxd *= s;
    ryd *= s;
  }
  const double rx2 = rxd * rxd, ry2 = ryd * ryd;
  const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  double c = den > 0 ? std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p) / den)) : 0;
  if (large == sweep)
    c = -c;
  const double cxp = c * rxd * y1p / ryd, cyp = -c * ryd * x1p / rxd;
  const double cx = cphi * cxp - sphi * cyp + (double(x0) + x) / 2;
  const double cy = sphi * cxp + cphi * cyp + (double(y0) + y) / 2;
  const double ux = (x1p - cxp) / rxd, uy = (y1p - cyp) / ryd;
  const double vx = (-x1p - cxp) / rxd, vy = (-y1p - cyp) / ryd;
  const double ul = std::max(std::sqrt(ux * ux + uy * uy), 0.0001);
  double theta = std::acos(std::clamp(ux / ul, -1.0, 1.0));
  if (uy < 0)
    theta = -theta;
  const double lens = std::max(ul * std::sqrt(vx * vx + vy * vy), 0.0001);
  double delta = std::acos(std::clamp((ux * vx + uy * vy) / lens, -1.0, 1.0));
  if (ux * vy - uy * vx < 0)
    delta = -delta;
  if (sweep && delta < 0)
    delta += 2 * kPi;
  else if (!sweep && delta > 0)
    delta -= 2 * kPi;
  if (!std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy)) {
    LineTo(x, y);
    return;
  }
  // A quarter turn per segment; a sweep of exactly a multiple of 90 degrees takes no
  // extra sliver segment.
  const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-6)));
  const double step = delta / n;
  const double alpha = 4.0 / 3.0 * std::tan(step / 4);
  auto map = [&](double ux2, double uy2, float& ox, float& oy) {
    ox = static_cast<float>(cx + rxd * cphi * ux2 - ryd * sphi * uy2);
    oy = static_cast<float>(cy + rxd * sphi * ux2 + ryd * cphi * uy2);
  };
  for (int i = 0; i < n; ++i) {
    const double t1 = theta + step;
    const double c0 = std::cos(theta), s0 = std::sin(theta), c1 = std::cos(t1), s1 = std::sin(t1);
    float ax, ay, bx, by, ex, ey;
    map(c0 - alpha * s0, s0 + alpha * c0, ax, ay);
    map(c1 + alpha * s1, s1 - alpha * c1, bx, by);
    map(c1, s1, ex, ey);
    CurveTo(ax, ay, bx, by, ex, ey);
    theta = t1;
  }
}

TVellomaSvgPathEnds TVellomaSvgRendererBase::MeasurePathEnds(const std::vector<TVellomaSvgPathCmd>& commands) {
  TVellomaSvgPathEnds e;
  float cx = 0, cy = 0, sx = 0, sy = 0;
  auto seg = [&](float px, float py, float d1x, float d1y, float d2x, float d2y) {
    if (!e.HasSegment) {
      e.FirstDirX = d1x;
      e.FirstDirY = d1y;
      e.HasSegment = true;
    }
    e.LastDirX = d2x;
    e.LastDirY = d2y;
    cx = px;
    cy = py;
  };
  bool first = true;
  for (const TVellomaSvgPathCmd& cmd : commands) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd.Command)));
    const bool rel = cmd.Command != up;
    const std::vector<float>& a = cmd.Args;
    switch (up) {
    case 'M':
      for (size_t g = 0; g + 2 <= a.size(); g += 2) {
        const float x = rel ? cx + a[g] : a[g], y = rel ? cy + a[g + 1] : a[g + 1];
        if (g == 0) {
          cx = sx = x;
          cy = sy = y;
          if (first) {
            e.StartX = x;
            e.StartY = y;
          }
        } else {
          seg(x, y, x, y, cx, cy);
        }
      }
      break;
    case 'L':
    case 'T':
      for (size_t g = 0; g + 2 <= a.size(); g += 2) {
        const float x = rel ? cx + a[g] : a[g], y = rel ? cy + a[g + 1] : a[g + 1];
        seg(x, y, x, y, cx, cy);
      }
      break;
    case 'H':
      for (float v : a) {
        const float x = rel ? cx + v : v;
        seg(x, cy, x, cy, cx, cy);
      }
      break;
    case 'V':
      for (float v : a) {
        const float y = rel ? cy + v : v;
        seg(cx, y, cx, y, cx, cy);
      }
      break;
    case 'C':
      for (size_t g = 0; g + 6 <= a.size(); g += 6) {
        const float ox = rel ? cx : 0, oy = rel ? cy : 0;
        seg(ox + a[g + 4], oy + a[g + 5], ox + a[g], oy + a[g + 1], ox + a[g + 2], oy + a[g + 3]);
      }
      break;
    case 'S':
    case 'Q':
      for (size_t g = 0; g + 4 <= a.size(); g += 4) {
        const float ox = rel ? cx : 0, oy = rel ? cy : 0;
        seg(ox + a[g + 2], oy + a[g + 3], ox + a[g], oy + a[g + 1], ox + a[g], oy + a[g + 1]);
      }
      break;
    case 'A':
      for (size_t g = 0; g + 7 <= a.size(); g += 7) {
        const float x = rel ? cx + a[g + 5] : a[g + 5], y = rel ? cy + a[g + 6] : a[g + 6];
        seg(x, y, x, y, cx, cy);
      }
      break;
    case 'Z':
      if (cx != sx || cy != sy)
        seg(sx, sy, sx, sy, cx, cy);
      break;
    default:
      break;
    }
    first = false;
  }
  e.EndX = cx;
  e.EndY = cy;
  return e;
}

void TVellomaSvgRendererBase::DrawMarkers(const TVellomaSvgState& state, float sx, float sy, float ex, float ey,
                                          float startAngle, float endAngle) {
  if (state.MarkerStart.empty() && state.MarkerMid.empty() && state.MarkerEnd.empty())
    return;
  if (!state.MarkerStart.empty()) {
    const std::string id = ExtractUrlId(state.MarkerStart);
    if (!id.empty())
      DrawMarker(id, sx, sy, startAngle, state.StrokeWidth, state, true);
  }
  if (!state.MarkerEnd.empty()) {
    const std::string id = ExtractUrlId(state.MarkerEnd);
    if (!id.empty())
      DrawMarker(id, ex, ey, endAngle, state.StrokeWidth, state, false);
  }
}

void TVellomaSvgRendererBase::DrawMarker(const std::string& id, float x, float y, float angle, float strokeWidth,
                                         const TVellomaSvgState& state, bool start) {
  const auto it = Ids.find(id);
  if (it == Ids.end() || LowerName(*it->second) != "marker")
    return;
  const TDOMElement& marker = *it->second;
  // A marker whose content refers to the marker again (directly or through other
  // markers) is drawn once: the inner reference draws nothing.
  if (ActiveMarkers.count(&marker))
    return;
  const float mw = ParseLength(GetAttr(&marker, "markerWidth", "3"));
  const float mh = ParseLength(GetAttr(&marker, "markerHeight", "3"));
  const float refX = ParseLength(GetAttr(&marker, "refX", "0"));
  const float refY = ParseLength(GetAttr(&marker, "refY", "0"));
  const std::string orient = GetAttr(&marker, "orient", "auto");
  const std::string units = GetAttr(&marker, "markerUnits", "strokeWidth");
  float vx, vy, vw, vh;
  ParseViewBox(GetAttr(&marker, "viewBox"), vx, vy, vw, vh);
  float sx = 1, sy = 1;
  if (!(vw > 0 && vh > 0))
    vx = vy = 0;
  TVellomaSvgMatrix m = MatrixTranslate(x, y);
  if (orient == "auto" || orient == "auto-start-reverse")
    m = MatrixMultiply(m, MatrixRotate(angle + (start && orient == "auto-start-reverse" ? 180.0f : 0.0f)));
  else {
    // SVG 2, 11.6.2: an angle in orient fixes the marker's rotation.
    float a;
    if (TryParseLength(orient, a) && !orient.empty() && orient.back() != '%')
      m = MatrixMultiply(m, MatrixRotate(a));
  }
  if (units == "strokeWidth")
    m = MatrixMultiply(m, MatrixScale(strokeWidth, strokeWidth));
  TVellomaSvgMatrix content;
  if (vw > 0 && vh > 0) {
    // SVG 2, 11.6.2: the view box is fitted into markerWidth x markerHeight under
    // preserveAspectRatio; refX/refY are view box coordinates.
    content = ViewBoxTransform(vx, vy, vw, vh, mw, mh, TVellomaSvgAspect::Parse(GetAttr(&marker, "preserveAspectRatio")));
    sx = content.a;
    sy = content.d;
  }
  float rx, ry;
  content.Apply(refX, refY, rx, ry);
  m = MatrixMultiply(m, MatrixTranslate(-rx, -ry));
  m = MatrixMultiply(m, content);
  (void)sx;
  (void)sy;
  if (!m.IsFinite())
    return;
  SaveState();
  Transform(m);
  const TVellomaWebColor oldFill = ContextFill, oldStroke = ContextStroke;
  const bool oldFillSolid = ContextFillSolid, oldStrokeSolid = ContextStrokeSolid;
  ContextFill = state.FillColor;
  ContextStroke = state.StrokeColor;
  ContextFillSolid = state.HasFill && state.FillPaintId.empty();
  ContextStrokeSolid = state.HasStroke && state.StrokePaintId.empty();
  ActiveMarkers.insert(&marker);
  TVellomaSvgState ms;
  ComputeStyle(ms, marker, RootState);
  RenderChildren(marker, ms);
  ActiveMarkers.erase(&marker);
  ContextFill = oldFill;
  ContextStroke = oldStroke;
  ContextFillSolid = oldFillSolid;
  ContextStrokeSolid = oldStrokeSolid;
  RestoreState();
}

// --- text ----------------------------------------------------------------------------

std::string TVellomaSvgRendererBase::CollectText(const TDOMElement& element) {
  std::string out;
  // Iterative: text elements may nest deeply.
  std::vector<const TDOMNode*> stack;
  for (const TDOMNode* n = element.FirstChild.get(); n; n = n->NextSibling.get())
    stack.push_back(n);
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    const TDOMNode* n = stack.back();
    stack.pop_back();
    if (n->NodeType == TDOMNode::TextNode) {
      out += n->NodeValue;
      continue;
    }
    const TDOMElement* e = AsElement(n);
    if (!e)
      continue;
    const std::string name = LowerName(*e);
    if (name == "desc" || name == "title" || name == "metadata")
      continue;
    std::vector<const TDOMNode*> kids;
    for (const TDOMNode* c = e->FirstChild.get(); c; c = c->NextSibling.get())
      kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      stack.push_back(*it);
  }
  return out;
}

std::string TVellomaSvgRendererBase::NormalizeTextSpace(std::string_view text, bool preserve) {
  std::string out;
  if (preserve) {
    for (char c : text)
      out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    return out;
  }
  for (char c : text) {
    if (c == '\n' || c == '\r')
      continue;
    if (c == '\t')
      c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ')
      continue;
    out += c;
  }
  while (!out.empty() && out.front() == ' ')
    out.erase(0, 1);
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

float TVellomaSvgRendererBase::MeasureTextContent(const TDOMElement& element, const TVellomaSvgState& state) {
  double w = 0;
  for (const TDOMNode* n = element.FirstChild.get(); n; n = n->NextSibling.get()) {
    if (n->NodeType == TDOMNode::TextNode) {
      const std::string t = NormalizeTextSpace(n->NodeValue, state.PreserveSpace);
      if (!t.empty())
        w += TextWidth(t, state);
    } else if (const TDOMElement* e = AsElement(n)) {
      if (LowerName(*e) == "tspan" && !HasAttr(e, "x")) {
        TVellomaSvgState s;
        ComputeStyle(s, *e, state);
        w += MeasureTextContent(*e, s);
      }
    }
  }
  return static_cast<float>(w);
}

void TVellomaSvgRendererBase::DrawTextElement(const TDOMElement& element, const TVellomaSvgState& state) {
  if (Trim(CollectText(element)).empty())
    return;
  float x = ParseLengthRelative(GetAttr(&element, "x", "0"), state.FontSize);
  float y = ParseLengthRelative(GetAttr(&element, "y", "0"), state.FontSize);
  if (HasAttr(&element, "dx"))
    x += ParseLengthRelative(GetAttr(&element, "dx"), state.FontSize);
  if (HasAttr(&element, "dy"))
    y += ParseLengthRelative(GetAttr(&element, "dy"), state.FontSize);
  bool opacity = false;
  BeginFrame(element, state, opacity);
  DrawAnchoredContent(element, state, x, y);
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::DrawAnchoredContent(const TDOMElement& element, const TVellomaSvgState& state, float& x,
                                                  float& y) {
  const float w = MeasureTextContent(element, state);
  if (state.TextAnchor == 1)
    x -= w;
  else if (state.TextAnchor == 2)
    x -= w * 0.5f;
  DrawTextContent(element, state, x, y);
}

void TVellomaSvgRendererBase::DrawTextContent(const TDOMElement& element, const TVellomaSvgState& state, float& x,
                                              float& y) {
  for (const TDOMNode* n = element.FirstChild.get(); n; n = n->NextSibling.get()) {
    if (RenderedElements >= kSvgMaxRenderedElements)
      return;
    if (n->NodeType == TDOMNode::TextNode) {
      const std::string t = NormalizeTextSpace(n->NodeValue, state.PreserveSpace);
      if (!t.empty()) {
        DrawTextRun(t, x, y, state);
        x += TextWidth(t, state);
      }
      continue;
    }
    const TDOMElement* e = AsElement(n);
    if (!e || LowerName(*e) != "tspan")
      continue;
    ++RenderedElements;
    TVellomaSvgState s;
    ComputeStyle(s, *e, state);
    y += s.BaselineShift;
    if (HasAttr(e, "x")) {
      const std::vector<float> xs = ParseNumberList(GetAttr(e, "x"));
      if (xs.size() >= 2) {
        std::vector<float> ys = HasAttr(e, "y") ? ParseNumberList(GetAttr(e, "y")) : std::vector<float>{y};
        if (ys.empty())
          ys.push_back(y);
        const float dx = HasAttr(e, "dx") ? ParseLengthRelative(GetAttr(e, "dx"), s.FontSize) : 0;
        const float dy = HasAttr(e, "dy") ? ParseLengthRelative(GetAttr(e, "dy"), s.FontSize) : 0;
        DrawPerCharacter(*e, s, xs, ys, dx, dy, x, y);
      } else {
        float nx = xs.empty() ? 0 : xs[0];
        float ny = HasAttr(e, "y") ? ParseLengthRelative(GetAttr(e, "y"), s.FontSize) : y;
        if (HasAttr(e, "dx"))
          nx += ParseLengthRelative(GetAttr(e, "dx"), s.FontSize);
        if (HasAttr(e, "dy"))
          ny += ParseLengthRelative(GetAttr(e, "dy"), s.FontSize);
        DrawAnchoredContent(*e, s, nx, ny);
        x = nx;
        y = ny;
      }
    } else {
      if (HasAttr(e, "y"))
        y = ParseLengthRelative(GetAttr(e, "y"), s.FontSize);
      if (HasAttr(e, "dx"))
        x += ParseLengthRelative(GetAttr(e, "dx"), s.FontSize);
      if (HasAttr(e, "dy"))
        y += ParseLengthRelative(GetAttr(e, "dy"), s.FontSize);
      DrawTextContent(*e, s, x, y);
    }
    y -= s.BaselineShift;
  }
}

void TVellomaSvgRendererBase::DrawPerCharacter(const TDOMElement& tspan, const TVellomaSvgState& state,
                                               const std::vector<float>& xs, const std::vector<float>& ys, float dx,
                                               float dy, float& x, float& y) {
  const std::string t = CollectText(tspan);
  if (t.empty())
    return;
  size_t pos = 0, i = 0;
  float lastX = 0, lastW = 0, lastY = y;
  bool drew = false;
  while (i < xs.size() && pos < t.size()) {
    const size_t start = pos;
    Utf8NextCodePoint(t, pos);
    if (pos <= start)
      break;
    const std::string ch = t.substr(start, pos - start);
    const float cy = (i < ys.size() ? ys[i] : ys.back()) + dy;
    lastX = xs[i] + dx;
    lastY = cy;
    DrawTextRun(ch, lastX, cy, state);
    lastW = TextWidth(ch, state);
    drew = true;
    ++i;
  }
  if (pos < t.size()) {
    const std::string rest = t.substr(pos);
    lastX += lastW;
    DrawTextRun(rest, lastX, lastY, state);
    lastW = TextWidth(rest, state);
    drew = true;
  }
  x = drew ? lastX + lastW : 0;
  y = lastY;
}

} // namespace lorimand
