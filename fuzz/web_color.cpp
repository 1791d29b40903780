// Colour values from untrusted style text, the whole input at once: hexadecimal forms,
// names and currentcolor. What reads must be what the forms allow (a hexadecimal colour
// writes back and reads as itself, a name is a row of the named-colour table), a failed
// read leaves the colour untouched, and the HSL conversion of any numbers in the input
// stays finite and, for values in range, within 0..1.
// Links: Velloma

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Base/Velloma.WebColor.h"

using namespace lorimand;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Same(const TVellomaWebColor& a, const TVellomaWebColor& b) {
  return TVellomaWebColor::Equals(a, b) && a.IsCurrentColor == b.IsCurrentColor;
}

bool HexDigits(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A colour no successful read gives: marks "untouched".
constexpr TVellomaWebColor kUntouched{1, 2, 3, 4, 1};

void CheckHex(std::string_view text) {
  TVellomaWebColor c = kUntouched;
  const bool ok = TVellomaWebColor::FromHex(text, c);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  const size_t n = digits.size();
  Check(ok == ((n == 3 || n == 4 || n == 6 || n == 8) && HexDigits(digits)));
  if (!ok) {
    Check(Same(c, kUntouched));
    return;
  }
  Check(c.IsCurrentColor == 0);
  if (n == 3 || n == 6) Check(c.Alpha == 255);
  // Written back, a colour with some opacity reads as itself.
  if (c.Alpha != 0) {
    TVellomaWebColor back;
    Check(TVellomaWebColor::FromHex(c.ToHex(), back) && Same(back, c));
  }
}

void CheckName(std::string_view text) {
  TVellomaWebColor c = kUntouched;
  const bool ok = TVellomaWebColor::FromName(text, c);
  size_t count = 0;
  const TVellomaNamedColorRow* rows = NamedColorRows(count);
  bool listed = false;
  for (size_t i = 0; i < count && !listed; ++i) {
    if (!SameTextAscii(text, rows[i].Name)) continue;
    listed = true;
    TVellomaWebColor expected;
    Check(TVellomaWebColor::FromHex(rows[i].Hex, expected));
    Check(ok && Same(c, expected));
  }
  Check(ok == listed);
  if (!ok) Check(Same(c, kUntouched));
}

void CheckString(std::string_view text) {
  TVellomaWebColor c = kUntouched;
  const bool ok = TVellomaWebColor::FromString(text, c);
  std::string_view t = text;
  const auto blank = [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\f'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  TVellomaWebColor hex = kUntouched, named = kUntouched;
  const bool isHex = TVellomaWebColor::FromHex(t, hex);
  const bool isName = TVellomaWebColor::FromName(t, named);
  if (SameTextAscii(t, "currentcolor")) {
    Check(ok && c.IsCurrentColor == 1);
  } else if (isHex) {
    Check(ok && Same(c, hex));
  } else if (isName) {
    Check(ok && Same(c, named));
  } else {
    Check(!ok && Same(c, kUntouched));
  }
}

void CheckHsl(const uint8_t* data, size_t size) {
  if (size < 3 * sizeof(double)) return;
  double v[3];
  std::memcpy(v, data, sizeof v);
  double r, g, b;
  TVellomaWebColor::HslToRgb(v[0], v[1], v[2], r, g, b);
  Check(std::isfinite(r) && std::isfinite(g) && std::isfinite(b));
  // In range: any finite hue, saturation and lightness in 0..100.
  const bool inRange = std::isfinite(v[0]) && std::fabs(v[0]) < 1e15 && v[1] >= 0 && v[1] <= 100 && v[2] >= 0 &&
                       v[2] <= 100;
  if (inRange) {
    constexpr double eps = 1e-9;
    for (double x : {r, g, b}) Check(x >= -eps && x <= 1 + eps);
    // Lightness 0 is black and 100 is white, whatever the hue.
    if (v[2] == 0) Check(std::fabs(r) < eps && std::fabs(g) < eps && std::fabs(b) < eps);
    if (v[2] == 100) Check(std::fabs(r - 1) < eps && std::fabs(g - 1) < eps && std::fabs(b - 1) < eps);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckHex(text);
  CheckName(text);
  CheckString(text);
  CheckHsl(data, size);
  return 0;
}
