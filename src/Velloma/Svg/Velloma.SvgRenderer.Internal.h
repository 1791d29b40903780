#pragma once
// Helpers shared by the files of the SVG renderer (Velloma.SvgRenderer*.cpp without
// the canvas renderer): constants, blank trimming, ASCII case and element casts. Only
// those files include it.

#include "Velloma/Svg/Velloma.SvgRenderer.h"

#include "Velloma/Base/Velloma.StringUtils.h"

#include <cmath>
#include <string>
#include <string_view>

namespace lorimand {

namespace {

inline constexpr double kPi = 3.14159265358979323846;
// 4/3 (sqrt(2) - 1) as a Single: the control distance of a quarter circle.
inline constexpr float kKappa = 0.5522848f;

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) < 33; }

inline std::string Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

inline std::string Lower(std::string_view s) { return LowerCaseAscii(s); }

inline bool ContainsNoCase(std::string_view text, std::string_view what) {
  return Lower(text).find(what) != std::string::npos;
}

inline const TDOMElement* AsElement(const TDOMNode* node) {
  return node && node->NodeType == TDOMNode::ElementNode ? static_cast<const TDOMElement*>(node) : nullptr;
}

inline std::string LowerName(const TDOMElement& e) { return Lower(e.NodeName); }

inline bool Finite(float v) { return std::isfinite(v); }

inline float DegreesAtan2(double dy, double dx) { return static_cast<float>(std::atan2(dy, dx) * 180.0 / kPi); }

} // namespace

} // namespace lorimand
