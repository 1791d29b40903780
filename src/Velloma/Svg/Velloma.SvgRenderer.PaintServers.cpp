// The SVG renderer's paint servers (linear and radial gradients, patterns) and what
// cuts or filters drawing: clip paths, masks and filters.

#include "Velloma/Svg/Velloma.SvgRenderer.Internal.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

// --- paint servers -------------------------------------------------------------------

void TVellomaSvgRendererBase::ParseGradient(const TDOMElement& element, bool radial) {
  // Records one gradient under its id without following its reference. The Has flags note which
  // attributes were written out, because FindGradient replaces only values whose flag is false. Of
  // several gradients with the same id the first one stays.
  const std::string id = GetAttr(&element, "id");
  if (id.empty() || Gradients.count(id))
    return;
  auto g = std::make_unique<TVellomaSvgGradient>();
  g->Id = id;
  g->Radial = radial;
  g->HasUnits = HasAttr(&element, "gradientUnits");
  g->UserSpaceOnUse = Lower(GetAttr(&element, "gradientUnits")) == "userspaceonuse";
  const std::string href = GetHref(&element);
  // Only a reference inside the document is kept, and only by name, so the gradient it points to
  // may be parsed after this one.
  if (!href.empty() && href[0] == '#')
    g->HrefId = href.substr(1);
  g->TransformText = GetAttr(&element, "gradientTransform");
  g->HasTransform = !g->TransformText.empty();
  g->HasSpread = HasAttr(&element, "spreadMethod");
  const std::string spread = Trim(GetAttr(&element, "spreadMethod"));
  g->Spread = spread == "reflect" ? ssReflect : spread == "repeat" ? ssRepeat : ssPad;
  // Reads a coordinate or takes its default. Only a written value with counts set raises
  // HasGeometry, and one is enough to keep FindGradient from copying the referenced geometry.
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
      // The opacity scales the alpha the colour already has: alpha 128 with opacity 0.5 gives 64.
      const double o = std::clamp(ParseLength(op), 0.0f, 1.0f);
      s.Color.Alpha = ClampByte(s.Color.Alpha * o);
    }
    g->Stops.push_back(s);
  }
  Gradients[id] = std::move(g);
}

// Fills the gaps of a gradient from those it refers to, nearest first. The result is null when the
// id is unknown or no stops turn up on the way. The merge is written into the entry in Gradients,
// which keeps ownership of the returned object, so a later call finds the inherited values in
// place.
TVellomaSvgGradient* TVellomaSvgRendererBase::FindGradient(const std::string& id) {
  const auto it = Gradients.find(id);
  if (it == Gradients.end())
    return nullptr;
  TVellomaSvgGradient* g = it->second.get();
  const TVellomaSvgGradient* current = g;
  // At most ten references are followed, which also ends a chain that loops back on itself.
  for (int step = 0; step < 10 && !current->HrefId.empty(); ++step) {
    const auto rit = Gradients.find(current->HrefId);
    if (rit == Gradients.end())
      break;
    const TVellomaSvgGradient* ref = rit->second.get();
    // The flag is copied along with the value. If a refers to b, b refers to c and only c sets
    // gradientUnits, the first step copies b's default and leaves HasUnits false, so the second
    // step can still take c's value. Once the flag is true, gradients further away can't override
    // it.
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

// The lookup uses find, which adds nothing to Ids. ResolvePattern needs this test before it
// indexes Ids with [], where an unknown id would insert a null pointer.
bool TVellomaSvgRendererBase::IsPatternRef(const std::string& id) const {
  const auto it = Ids.find(id);
  return it != Ids.end() && LowerName(*it->second) == "pattern";
}

// Searches depth first for the first image in document order, also through use elements. The depth
// counts nesting and use hops together, so a use that leads back to its own ancestor ends at ten
// levels.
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

// Writes only what this element states and leaves the rest of info alone. ResolvePattern depends
// on this when it calls the method for each pattern of a chain and lets later calls override
// earlier ones.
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
      // One element child is enough to make this pattern the source of the content; text doesn't
      // count. Content points into the document tree, so info and its copy in Patterns must not
      // outlive that tree.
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

// Merges a pattern with those it refers to and tells whether the result can be painted, which
// takes a positive tile size and either content or an image. An unusable result is cached too, so
// a cached entry is tested again.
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
  // Ten patterns at most are collected, so a pattern that refers to itself can't keep the loop
  // running.
  while (chain.size() < 10) {
    const std::string href = GetHref(chain.back());
    if (href.empty() || href[0] != '#' || !IsPatternRef(href.substr(1)))
      break;
    chain.push_back(Ids[href.substr(1)]);
  }
  // The farthest pattern is applied first and the requested one last, so the nearest attribute
  // wins. If a has width 10 and refers to b with width 20 and height 5, the tile is 10 by 5.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    ApplyPatternAttributes(**it, info);
  Patterns[id] = info;
  return usable(info);
}

// --- clipping, masking, filters ------------------------------------------------------

void TVellomaSvgRendererBase::ApplyClipPath(const TDOMElement& element) {
  // Collects the outlines of the child shapes in one path and clips once at the end; clipping
  // after each child would leave only their intersection. Nothing here undoes the clip, so
  // RenderImage calls this between SaveState and RestoreState.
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

// Appends the outline of one shape, mapped through m, to the current path without painting it.
// Other element names add nothing. depth counts nested use elements, so a use that refers to
// itself stops at kSvgMaxUseDepth.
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
    // The points become path data, so "0,0 9,0 9,9" is read as "M0,0 9,0 9,9Z". Pairs after the
    // first in a move are drawn as lines by EmitPathMapped.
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

// Reports through pushed whether a mask was started; the caller must call PopMask exactly when it
// is true. Without a usable reference, or without an image as a direct child of the mask, it stays
// false and the element is drawn unmasked.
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

// Reduces a filter to the first colour matrix that qualifies among its children and stores it
// under the filter's id. If one of the primitives listed below comes before that matrix, nothing
// is stored; primitives after it are not looked at.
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
      // s blends from luminance weights to the identity. At s = 0 each colour row is 0.2126,
      // 0.7152, 0.0722, which gives grey; at s = 1 the first row is 1, 0, 0. The last row keeps
      // alpha as it is.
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

} // namespace lorimand
