/*
 * Converts the text of SVG attributes into numbers, colours, matrices and path commands, and does
 * the matrix and colour arithmetic on them. StrToSingleDef is the base of the number reading: the
 * length, list, colour, transform and path readers cut out a piece of text and hand it over, and a
 * malformed piece comes back as 0. ParseTransform folds its functions together with
 * MatrixMultiply, while ParseColor and ApplyColorMatrix bring components to bytes with ClampByte.
 * The functions share no changing state, so no order of calls is needed.
 */
#include "Velloma/Svg/Velloma.SvgValues.h"

#include "Velloma/Base/Velloma.StringUtils.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lorimand {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Without the cast, the bytes of a UTF-8 sequence would be negative where char is signed, and
// would count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) < 33; }
bool IsSep(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ','; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

// The limit lies a little below the largest float, about 3.4e38, so the cast cannot overflow.
float ToSingle(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 3.0e38)
    return 0;
  return static_cast<float>(v);
}

} // namespace

bool TVellomaSvgMatrix::IsIdentity(float tolerance) const {
  return std::fabs(a - 1) <= tolerance && std::fabs(b) <= tolerance && std::fabs(c) <= tolerance &&
         std::fabs(d - 1) <= tolerance && std::fabs(e) <= tolerance && std::fabs(f) <= tolerance;
}

bool TVellomaSvgMatrix::IsFinite() const {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
         std::isfinite(f);
}

void TVellomaSvgMatrix::Apply(float x, float y, float& outX, float& outY) const {
  const double nx = double(a) * x + double(c) * y + e;
  const double ny = double(b) * x + double(d) * y + f;
  outX = static_cast<float>(nx);
  outY = static_cast<float>(ny);
}

TVellomaSvgMatrix MatrixIdentity() { return {}; }
TVellomaSvgMatrix MatrixTranslate(float tx, float ty) { return {1, 0, 0, 1, tx, ty}; }
TVellomaSvgMatrix MatrixScale(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }

TVellomaSvgMatrix MatrixRotate(float angle) {
  const double r = double(angle) * kPi / 180.0;
  const float cs = static_cast<float>(std::cos(r)), sn = static_cast<float>(std::sin(r));
  return {cs, sn, -sn, cs, 0, 0};
}

// Read from the right: move the centre to the origin, rotate there, move back. The centre itself
// passes through (0, 0) and returns to its place.
TVellomaSvgMatrix MatrixRotateAbout(float angle, float cx, float cy) {
  return MatrixMultiply(MatrixMultiply(MatrixTranslate(cx, cy), MatrixRotate(angle)), MatrixTranslate(-cx, -cy));
}

// The order matters: translate(10, 0) times scale(2, 2) takes x = 3 to 16, the other way round to
// 26. The result is not tested, so a caller that needs finite entries has to ask IsFinite.
TVellomaSvgMatrix MatrixMultiply(const TVellomaSvgMatrix& l, const TVellomaSvgMatrix& r) {
  TVellomaSvgMatrix m;
  m.a = static_cast<float>(double(l.a) * r.a + double(l.c) * r.b);
  m.b = static_cast<float>(double(l.b) * r.a + double(l.d) * r.b);
  m.c = static_cast<float>(double(l.a) * r.c + double(l.c) * r.d);
  m.d = static_cast<float>(double(l.b) * r.c + double(l.d) * r.d);
  m.e = static_cast<float>(double(l.a) * r.e + double(l.c) * r.f + l.e);
  m.f = static_cast<float>(double(l.b) * r.e + double(l.d) * r.f + l.f);
  return m;
}

bool MatrixInvert(const TVellomaSvgMatrix& m, TVellomaSvgMatrix& inverse) {
  if (!m.IsFinite())
    return false;
  const double det = double(m.a) * m.d - double(m.b) * m.c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12)
    return false;
  // Built aside, so inverse may be the same object as m and stays as it was when a check fails.
  TVellomaSvgMatrix r;
  r.a = static_cast<float>(m.d / det);
  r.b = static_cast<float>(-m.b / det);
  r.c = static_cast<float>(-m.c / det);
  r.d = static_cast<float>(m.a / det);
  r.e = static_cast<float>((double(m.c) * m.f - double(m.d) * m.e) / det);
  r.f = static_cast<float>((double(m.b) * m.e - double(m.a) * m.f) / det);
  if (!r.IsFinite())
    return false;
  inverse = r;
  return true;
}

// An attribute that is present but empty gives the empty text, not def.
std::string GetAttr(const TDOMElement* element, std::string_view name, std::string_view def) {
  if (!element)
    return std::string(def);
  const int32_t i = element->FindAttribute(name);
  if (i < 0)
    return std::string(def);
  return element->AttrValues[static_cast<size_t>(i)];
}

bool HasAttr(const TDOMElement* element, std::string_view name) {
  return element && element->FindAttribute(name) >= 0;
}

std::string GetHref(const TDOMElement* element) { return GetAttr(element, "href", ""); }

// Checks the whole text before strtod sees it, because strtod alone would also take leading
// blanks, hexadecimal, "inf" and "nan". "5." and ".5" pass, while ".", "1e" and "12px" give 0, so
// callers must cut off blanks and units first.
float StrToSingleDef(std::string_view text) {
  if (text.empty() || text.size() >= 256)
    return 0;
  // The usual notation only: sign, digits, point, exponent; nothing around it.
  size_t i = 0;
  if (text[i] == '+' || text[i] == '-')
    ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i]))
    ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i]))
      ++i, ++digits;
  }
  if (digits == 0)
    return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    size_t exp = 0;
    while (i < text.size() && IsDigit(text[i]))
      ++i, ++exp;
    if (exp == 0)
      return 0;
  }
  if (i != text.size())
    return 0;
  std::string s(text[0] == '+' ? text.substr(1) : text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return ToSingle(v);
}

// Cuts the unit off the end, reads the rest and multiplies: "2in" gives 2 * 96 = 192. The unit
// must follow the number directly, since a blank left behind makes the number malformed and the
// result 0.
float ParseLength(std::string_view text) {
  std::string_view t = TrimBlanks(text);
  if (t.empty())
    return 0;
  double factor = 1;
  if (t.size() > 1 && t.back() == '%') {
    t.remove_suffix(1);
    factor = 0.01;
  } else if (t.size() >= 3 && t.substr(t.size() - 3) == "rem") {
    // This test has to come before the two-letter units: cutting just "em" from "2rem" would leave
    // "2r", which reads as 0.
    t.remove_suffix(3);
  } else if (t.size() > 2) {
    const std::string_view unit = t.substr(t.size() - 2);
    // The absolute units count 96 user units to the inch, so a point is 96 / 72. The factor 1 for
    // "em" leaves the count of ems for ParseLengthRelative to multiply.
    static constexpr struct {
      const char* Name;
      float Factor;
    } kUnits[] = {{"px", 1}, {"cm", 37.795277f}, {"mm", 3.7795277f}, {"in", 96},
                  {"pt", 1.3333334f}, {"pc", 16}, {"em", 1}};
    for (const auto& u : kUnits)
      if (unit == u.Name) {
        factor = u.Factor;
        t.remove_suffix(2);
        break;
      }
  }
  return ToSingle(double(StrToSingleDef(t)) * factor);
}

// Looks no further than the first character after the blanks, so "auto" gives false, but "10abc"
// gives true with value 0.
bool TryParseLength(std::string_view text, float& value) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i]))
    ++i;
  if (i >= text.size() || !(text[i] == '+' || text[i] == '-' || text[i] == '.' || IsDigit(text[i]))) {
    value = 0;
    return false;
  }
  value = ParseLength(text);
  return true;
}

bool IsRelativeLength(std::string_view text) {
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  if (text.empty())
    return false;
  if (text.back() == '%')
    return true;
  return text.size() >= 2 && (text[text.size() - 2] == 'e' || text[text.size() - 2] == 'E') &&
         (text.back() == 'm' || text.back() == 'M');
}

// With a base of 200, "50%" gives 0.5 * 200 = 100; with a base of 16, "2em" gives 32; "3px"
// ignores the base.
float ParseLengthRelative(std::string_view text, float base) {
  const float v = ParseLength(text);
  if (IsRelativeLength(text))
    return ToSingle(double(v) * base);
  return v;
}

// A sign starts a new number even without a separator, so "10-5" gives 10 and -5. A run with two
// points, such as "1.5.2", is one malformed number and adds a 0.
std::vector<float> ParseNumberList(std::string_view text) {
  std::vector<float> result;
  size_t i = 0;
  while (i < text.size()) {
    if (IsSep(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    if (text[i] == '+' || text[i] == '-')
      ++i;
    const size_t runStart = i;
    while (i < text.size() && (IsDigit(text[i]) || text[i] == '.'))
      ++i;
    if (i == runStart) {
      i = start + 1;  // begins no number
      continue;
    }
    result.push_back(StrToSingleDef(text.substr(start, i - start)));
  }
  return result;
}

std::vector<float> ParseDashArray(std::string_view text) {
  std::vector<float> list = ParseNumberList(text);
  for (float v : list)
    if (v < 0)
      return {};
  // "5 3 2" becomes 5 3 2 5 3 2. The count is taken before the loop because the list grows inside
  // it.
  if (list.size() % 2 == 1) {
    const size_t n = list.size();
    for (size_t k = 0; k < n; ++k)
      list.push_back(list[k]);
  }
  return list;
}

// The outputs are set to 0 first, so "0 0 100" leaves height at 0, and the caller gets no other
// sign of an incomplete box. Pieces may carry units; those after the fourth are ignored.
void ParseViewBox(std::string_view text, float& x, float& y, float& width, float& height) {
  float* out[4] = {&x, &y, &width, &height};
  for (float* p : out)
    *p = 0;
  size_t i = 0, n = 0;
  auto isCut = [](char c) { return c == '\t' || c == ' ' || c == ','; };
  while (i < text.size() && n < 4) {
    while (i < text.size() && isCut(text[i]))
      ++i;
    const size_t start = i;
    while (i < text.size() && !isCut(text[i]))
      ++i;
    if (i > start)
      *out[n++] = ParseLength(text.substr(start, i - start));
  }
}

bool ParseColor(std::string_view input, TVellomaWebColor& colour) {
  std::string t(TrimBlanks(input));
  if (t.empty() || t == "none")
    return false;
  // var(--name, fallback): only the fallback can be read here. Bounded by the text's
  // length, since every round removes at least "var(".
  while (LowerCaseAscii(t).rfind("var(", 0) == 0) {
    // The scan starts behind "var(", so depth 1 means directly inside it, and the first comma
    // there ends the name. Later commas belong to the fallback: "var(--a, rgb(1, 2, 3))" gives
    // "rgb(1, 2, 3)".
    int depth = 1;
    size_t comma = std::string::npos;
    for (size_t i = 4; i < t.size(); ++i) {
      if (t[i] == '(')
        ++depth;
      else if (t[i] == ')')
        --depth;
      else if (t[i] == ',' && depth == 1) {
        comma = i;
        break;
      }
    }
    if (comma == std::string::npos)
      return false;
    std::string fb(TrimBlanks(std::string_view(t).substr(comma + 1)));
    // This parenthesis closes the outer var(): "var(--a, var(--b, red))" becomes "var(--b, red)"
    // and in the next round "red".
    if (!fb.empty() && fb.back() == ')') {
      fb.pop_back();
      fb = std::string(TrimBlanks(fb));
    }
    t = fb;
  }
  if (t == "none" || t.empty())
    return false;
  const std::string lower = LowerCaseAscii(t);
  if (lower.rfind("rgb(", 0) == 0 || lower.rfind("rgba(", 0) == 0) {
    size_t i = t.find('(') + 1;
    double comp[4] = {0, 0, 0, 0};
    bool percent[4] = {false, false, false, false};
    int n = 0;
    while (n < 4) {
      // The slash counts as a separator, so "rgb(255 0 0 / 50%)" is read like the comma form. Its
      // alpha is 50 * 255 / 100 = 127.5, which ClampByte rounds to 128.
      while (i < t.size() && (t[i] == '\t' || t[i] == ' ' || t[i] == ',' || t[i] == '/'))
        ++i;
      if (i >= t.size() || t[i] == ')')
        break;
      const size_t start = i;
      while (i < t.size() && (t[i] == '-' || t[i] == '.' || IsDigit(t[i])))
        ++i;
      if (i == start)
        break;
      comp[n] = StrToSingleDef(std::string_view(t).substr(start, i - start));
      if (i < t.size() && t[i] == '%') {
        percent[n] = true;
        ++i;
      }
      ++n;
    }
    if (n < 3)
      return false;
    for (int k = 0; k < 3; ++k)
      if (percent[k])
        comp[k] = comp[k] * 255.0 / 100.0;
    colour = TVellomaWebColor::Create(ClampByte(comp[0]), ClampByte(comp[1]), ClampByte(comp[2]), 255);
    if (n == 4)
      colour.Alpha = ClampByte(percent[3] ? comp[3] * 255.0 / 100.0 : comp[3] * 255.0);
    return true;
  }
  return TVellomaWebColor::FromString(t, colour);
}

// Whatever stands before the first '#' is dropped, and the id runs to the next ')' or, without
// one, to the end: "url(#g1)" leaves "g1)" and then "g1".
std::string ExtractUrlId(std::string_view text) {
  const size_t hash = text.find('#');
  if (hash == std::string_view::npos)
    return {};
  std::string_view rest = text.substr(hash + 1);
  const size_t close = rest.find(')');
  if (close != std::string_view::npos)
    rest = rest.substr(0, close);
  rest = TrimBlanks(rest);
  if (rest.size() >= 2 && rest.front() == '\'') {
    rest.remove_prefix(1);
    rest.remove_suffix(1);
  }
  return std::string(rest);
}

// Each function is multiplied on the right of the product so far, so the last one written acts on
// a point first: "translate(10) scale(2)" takes x = 3 to 6 and then to 16. Names are lowered
// before they are compared, hence "skewx".
TVellomaSvgMatrix ParseTransform(std::string_view text) {
  TVellomaSvgMatrix result;
  size_t i = 0;
  const size_t n = text.size();
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  while (true) {
    while (i < n && IsSep(text[i]))
      ++i;
    if (i >= n)
      break;
    const size_t nameStart = i;
    while (i < n && isLetter(text[i]))
      ++i;
    if (i == nameStart) {
      ++i;
      continue;
    }
    const std::string name = LowerCaseAscii(text.substr(nameStart, i - nameStart));
    float a[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    const size_t open = text.find('(', i);
    i = open == std::string_view::npos ? n : open + 1;
    while (true) {
      while (i < n && IsSep(text[i]))
        ++i;
      if (i >= n || text[i] == ')')
        break;
      const size_t start = i;
      if (text[i] == '+' || text[i] == '-')
        ++i;
      while (i < n && (IsDigit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
        // A sign right after the exponent letter belongs to the same number, so "1e-3" stays
        // whole, while "1-3" splits into 1 and -3.
        if ((text[i] == 'e' || text[i] == 'E') && i + 1 < n && (text[i + 1] == '+' || text[i + 1] == '-'))
          ++i;
        ++i;
      }
      if (i == start || (i == start + 1 && (text[start] == '+' || text[start] == '-'))) {
        i = start + 1;  // begins no number
        continue;
      }
      if (count < 6)
        a[count++] = StrToSingleDef(text.substr(start, i - start));
    }
    if (i < n && text[i] == ')')
      ++i;
    TVellomaSvgMatrix m;
    bool use = true;
    // A missing second argument means 0 for translate but the same factor again for scale. An
    // unknown name, or matrix with fewer than six numbers, leaves the product as it was.
    if (name == "translate")
      m = MatrixTranslate(a[0], count < 2 ? 0 : a[1]);
    else if (name == "scale")
      m = MatrixScale(a[0], count < 2 ? a[0] : a[1]);
    else if (name == "rotate")
      m = count < 3 ? MatrixRotate(a[0]) : MatrixRotateAbout(a[0], a[1], a[2]);
    else if (name == "skewx")
      m.c = ToSingle(std::tan(double(a[0]) * kPi / 180.0));
    else if (name == "skewy")
      m.b = ToSingle(std::tan(double(a[0]) * kPi / 180.0));
    else if (name == "matrix" && count >= 6)
      m = {a[0], a[1], a[2], a[3], a[4], a[5]};
    else
      use = false;
    if (use)
      result = MatrixMultiply(result, m);
  }
  return result;
}

// Splits the data into letters and their numbers without checking how many a command takes: "M0 0
// 10 10" is one command with four arguments. Whoever walks the list has to check the counts.
std::vector<TVellomaSvgPathCmd> ParsePathData(std::string_view text) {
  std::vector<TVellomaSvgPathCmd> cmds;
  auto isCommand = [](char c) {
    switch (c) {
    case 'M': case 'L': case 'H': case 'V': case 'C': case 'S': case 'Q': case 'T': case 'A': case 'Z':
    case 'm': case 'l': case 'h': case 'v': case 'c': case 's': case 'q': case 't': case 'a': case 'z':
      return true;
    default:
      return false;
    }
  };
  size_t numbers = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && numbers < kSvgMaxPathNumbers) {
    if (!isCommand(text[i])) {
      ++i;
      continue;
    }
    TVellomaSvgPathCmd cmd;
    cmd.Command = text[i++];
    // The limit counts the numbers of all commands together. When it is reached inside a command,
    // that command is still added with the arguments read so far.
    while (numbers < kSvgMaxPathNumbers) {
      while (i < n && IsSep(text[i]))
        ++i;
      if (i >= n)
        break;
      const size_t start = i;
      if (text[i] == '+' || text[i] == '-')
        ++i;
      bool dot = false, any = false;
      // Numbers may touch: a second point or a sign ends the current one, so "1.5.5" gives 1.5 and
      // 0.5.
      while (i < n) {
        const char ch = text[i];
        if (IsDigit(ch)) {
          any = true;
          ++i;
        } else if (ch == '.' && !dot) {
          dot = true;
          ++i;
        } else if ((ch == 'e' || ch == 'E') && any) {
          ++i;
          if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        } else {
          break;
        }
      }
      if (!any && !dot) {
        i = start;  // no number: the command's arguments end here
        break;
      }
      cmd.Args.push_back(StrToSingleDef(text.substr(start, i - start)));
      ++numbers;
    }
    cmds.push_back(std::move(cmd));
  }
  return cmds;
}

double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
// The threshold is about 0.04045 / 12.92, where the straight and the curved piece of the sRGB
// curve meet.
double LinearToSrgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

uint8_t ClampByte(double value) {
  // The negated comparison also sends NaN to 0.
  if (!(value > 0))
    return 0;
  if (value >= 255)
    return 255;
  return static_cast<uint8_t>(std::nearbyint(value));
}

// The colour channels go to linear light before the matrix and back afterwards; alpha is not put
// through the curve. Row k begins at entry k * 5, and the constant column is on the 0..1 scale, so
// 0.5 there adds 127.5 to alpha.
TVellomaWebColor ApplyColorMatrix(const TVellomaWebColor& colour, const TVellomaSvgColorMatrix& m) {
  const double r = SrgbToLinear(colour.Red / 255.0), g = SrgbToLinear(colour.Green / 255.0),
               b = SrgbToLinear(colour.Blue / 255.0), a = colour.Alpha / 255.0;
  auto row = [&](int k) { return m[k * 5] * r + m[k * 5 + 1] * g + m[k * 5 + 2] * b + m[k * 5 + 3] * a + m[k * 5 + 4]; };
  auto toSrgb = [](double v) { return LinearToSrgb(v < 0 ? 0 : v > 1 ? 1 : v); };
  TVellomaWebColor out;
  out.Red = ClampByte(toSrgb(row(0)) * 255.0);
  out.Green = ClampByte(toSrgb(row(1)) * 255.0);
  out.Blue = ClampByte(toSrgb(row(2)) * 255.0);
  out.Alpha = ClampByte(row(3) * 255.0);
  out.IsCurrentColor = 0;
  return out;
}

} // namespace lorimand
