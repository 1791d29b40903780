// The SVG renderer's text: collecting and normalising the text of text, tspan and
// elements, measuring it and drawing its runs, per character where positions are given.

#include "Velloma/Svg/Velloma.SvgRenderer.Internal.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

// --- text ----------------------------------------------------------------------------

std::string TVellomaSvgRendererBase::CollectText(const TDOMElement& element) {
  // Returns the character data in document order, untrimmed and with its spaces as they stand.
  // IndexElements also calls it to read the CSS of style elements.
  std::string out;
  // Iterative: text elements may nest deeply.
  std::vector<const TDOMNode*> stack;
  for (const TDOMNode* n = element.FirstChild.get(); n; n = n->NextSibling.get())
    stack.push_back(n);
  // The stack hands back its last entry first, so siblings go on in reverse; otherwise the text
  // would come out back to front.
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

// Without preserve, line breaks vanish, tabs become spaces, runs of spaces shrink to one and both
// ends are trimmed: "  a\n  b " gives "a b". With preserve each tab or line break becomes one
// space, so the length does not change.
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

// Sums the advance of the text that flows on from this element's start. A tspan with its own x
// starts a new position, so it is left out, and so are dx offsets. DrawAnchoredContent needs this
// total before the first run is drawn.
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
  // Tested before BeginFrame, so text that is only blanks saves no state and pushes no opacity
  // layer.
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

// Moves x back by the measured width for end (1) or half of it for middle (2), then draws from
// there. A width of 20 at x = 50 starts at 30 or at 40. On return x and y hold the pen position
// after the content.
void TVellomaSvgRendererBase::DrawAnchoredContent(const TDOMElement& element, const TVellomaSvgState& state, float& x,
                                                  float& y) {
  const float w = MeasureTextContent(element, state);
  if (state.TextAnchor == 1)
    x -= w;
  else if (state.TextAnchor == 2)
    x -= w * 0.5f;
  DrawTextContent(element, state, x, y);
}

// Draws the children in order; x and y are the pen, shared by reference through the nested tspans
// so that each run starts where the last one ended.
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
    // For a tspan that sets no y, this shift is taken off again after its content, so later text
    // returns to its former baseline, moved only by any dy.
    y += s.BaselineShift;
    if (HasAttr(e, "x")) {
      const std::vector<float> xs = ParseNumberList(GetAttr(e, "x"));
      // Two or more x values place characters one by one; a single value moves the pen and starts
      // a newly anchored piece.
      if (xs.size() >= 2) {
        std::vector<float> ys = HasAttr(e, "y") ? ParseNumberList(GetAttr(e, "y")) : std::vector<float>{y};
        // DrawPerCharacter reads ys.back(), so the list must hold at least one value.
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
        // nx and ny come back advanced past the content, and the text after this tspan continues
        // from them.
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

// Places one code point per entry of xs. When ys is shorter, its last value serves the remaining
// characters. With xs = {10, 20} and "abc", a stands at 10, b at 20, and c follows b at 20 plus
// the width of b. ys must not be empty.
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
    // Guards against an endless loop should the decoder not move forward.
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
  // Characters beyond the x list are drawn as one run, directly after the last placed character
  // and on its baseline.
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
