/*
 * Turns a list of CSS tokens into a tree of media queries and evaluates that tree against a set of
 * device values. Parsing runs downwards from the comma-separated list to query, condition,
 * bracketed part and single feature, with conditions and bracketed parts calling each other for
 * nesting. Lengths, ratios, resolutions and keywords become plain floats at parse time, so
 * evaluation is only number comparison. Results are three-valued: bracketed content that is well
 * formed but not understood gives Unknown, which negation keeps and which does not count as a
 * match. A query that fails to parse is replaced on its own, leaving its neighbours intact.
 */
#include "Velloma/Css/Velloma.MediaQuery.h"

#include "Velloma/Css/Velloma.CssValueParsers.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace lorimand {

namespace {

using TRefs = TVellomaTokenPtrs;
using TResult = TVellomaMediaResult;

// The order is significant: a query's MediaType is the 1-based position in this list, and
// MediaQueryListToText indexes it the same way, so it must stay in step with the cmt constants.
constexpr std::string_view MediaTypeNames = "all;print;screen;tty;tv;projection;handheld;braille;embossed;aural;speech";
constexpr float Infinity = std::numeric_limits<float>::infinity();

// Built once on first use and not changed afterwards, so references into it stay valid. Keys are
// lower case and carry no min- or max- prefix; ParseFeature strips those before looking a name up.
const std::unordered_map<std::string, TMfInfo>& FeatureTable() {
  static const std::unordered_map<std::string, TMfInfo> table = [] {
    std::unordered_map<std::string, TMfInfo> t;
    auto add = [&](const char* name, uint8_t type, uint8_t valueType, std::vector<int32_t> keywords = {}) {
      TMfInfo info;
      info.Type = type;
      info.ValueType = valueType;
      info.Keywords = std::move(keywords);
      info.Registered = 1;
      t.emplace(name, std::move(info));
    };
    add("width", mftRange, mfvLength);
    add("height", mftRange, mfvLength);
    add("aspect-ratio", mftRange, mfvRatio);
    // Being discrete, orientation is refused with min-, max- or a comparison sign; only the plain
    // and boolean forms accept it.
    add("orientation", mftDiscrete, mfvKeyword, {vsid_portrait, vsid_landscape});
    add("resolution", mftRange, mfvResolution);
    add("color", mftRange, mfvInteger);
    add("color-index", mftRange, mfvInteger);
    add("monochrome", mftRange, mfvInteger);
    add("device-width", mftRange, mfvLength);
    add("device-height", mftRange, mfvLength);
    add("device-aspect-ratio", mftRange, mfvRatio);
    return t;
  }();
  return table;
}

const TVellomaCssToken& EndToken() {
  static const TVellomaCssToken end(ctkEndOfInput);
  return end;
}

// Reading past the end yields the shared end token, so the parsers can look one or two tokens
// ahead without checking the size first.
const TVellomaCssToken& At(const TRefs& t, size_t i) { return i < t.size() ? *t[i] : EndToken(); }

bool IsIdent(const TVellomaCssToken& t, std::string_view lowerName) {
  return t.Kind == ctkIdent && EqualsLowerCase(t.Value, lowerName);
}

// A value as written: an ident, a number or a dimension, maybe "/ number" after it.
struct TParsedValue {
  int32_t Kind = 0;  // ctkIdent, ctkNumber, ctkDimension; 0 for none
  float Number = 0;
  uint8_t NumberType = 0;
  std::string Unit;
  std::string Text;
  bool HasSecond = false;
  float Second = 0;
};

// Reads one value at pos and moves pos only on success. "16 / 9" gives Number 16 and Second 9 and
// moves pos by three.
bool ReadValue(const TRefs& t, size_t& pos, TParsedValue& v) {
  const TVellomaCssToken& tok = At(t, pos);
  if (tok.Kind != ctkIdent && tok.Kind != ctkNumber && tok.Kind != ctkDimension)
    return false;
  v = TParsedValue();
  v.Kind = tok.Kind;
  v.Number = tok.Number;
  v.NumberType = tok.NumberType;
  v.Text = tok.Value;
  // For a dimension the token's Value holds the unit, lower-cased here because CheckValue compares
  // units with lower-case names.
  if (tok.Kind == ctkDimension)
    v.Unit = LowerCaseAscii(tok.Value);
  ++pos;
  // A ratio: number '/' number, both at least 0.
  if (tok.Kind == ctkNumber && At(t, pos).Kind == '/' && At(t, pos + 1).Kind == ctkNumber) {
    const float second = At(t, pos + 1).Number;
    // With a negative side the slash is left unread, so callers that require pos to reach the end
    // reject the whole feature.
    if (tok.Number >= 0 && second >= 0) {
      v.HasSecond = true;
      v.Second = second;
      pos += 2;
    }
  }
  return true;
}

// Checks a value against the feature's value type; the answer is the number to
// compare with.
bool CheckValue(const TMfInfo& info, const TParsedValue& v, float& out) {
  if (v.HasSecond && info.ValueType != mfvRatio)
    return false;
  switch (info.ValueType) {
  case mfvLength:
    if (v.Kind == ctkNumber) {
      // Zero is the one length that may be written without a unit.
      if (v.Number != 0)
        return false;
      out = 0;
      return true;
    }
    if (v.Kind != ctkDimension)
      return false;
    {
      // CSS Values 4: 1in = 2.54cm = 96px = 72pt = 6pc.
      static const std::unordered_map<std::string, double> factors = {
          {"in", 96.0},  {"cm", 96.0 / 2.54}, {"mm", 96.0 / 25.4}, {"q", 96.0 / 101.6}, {"pt", 96.0 / 72.0},
          {"pc", 16.0},  {"px", 1.0},         {"em", 16.0},        {"rem", 16.0},       {"ex", 8.0},
          {"ch", 8.0},   {"vw", 1.0},         {"vh", 1.0},         {"vmin", 1.0},       {"vmax", 1.0},
      };
      const auto it = factors.find(v.Unit);
      if (it == factors.end())
        return false;
      // The product is in px: 2em gives 32, since em and rem count as a fixed 16 px here and not
      // as an element's font size. Negative lengths pass, unlike negative ratios and resolutions.
      out = static_cast<float>(static_cast<double>(v.Number) * it->second);
      return true;
    }
  case mfvRatio:
    if (v.Kind != ctkNumber || v.Number < 0)
      return false;
    // 16/9 becomes about 1.7778, and a lone number stands for a ratio to 1. A zero second number
    // gives infinity instead of a division by zero.
    if (v.HasSecond)
      out = v.Second == 0 ? Infinity : static_cast<float>(static_cast<double>(v.Number) / v.Second);
    else
      out = v.Number;
    return true;
  case mfvResolution:
    if (v.Kind == ctkIdent && EqualsLowerCase(v.Text, "infinite")) {
      out = Infinity;
      return true;
    }
    if (v.Kind != ctkDimension || v.Number < 0)
      return false;
    // Resolutions are brought to dots per inch: 2dppx gives 192, and 10dpcm gives 25.4.
    if (v.Unit == "dpi")
      out = v.Number;
    else if (v.Unit == "dpcm")
      out = static_cast<float>(static_cast<double>(v.Number) * 2.54);
    else if (v.Unit == "dppx" || v.Unit == "x")
      out = static_cast<float>(static_cast<double>(v.Number) * 96.0);
    else
      return false;
    return true;
  case mfvInteger:
    // Media Queries 4: <integer>; a number written with a fraction is not one.
    if (v.Kind != ctkNumber || v.NumberType != 0)
      return false;
    out = v.Number;
    return true;
  case mfvKeyword:
    if (v.Kind != ctkIdent)
      return false;
    {
      // A keyword is compared by its string id, carried as a float. TVellomaMediaFeature::Evaluate
      // supplies the current orientation as an id of the same kind, so equality works.
      const int32_t id = InternStringId(LowerCaseAscii(v.Text));
      for (int32_t k : info.Keywords)
        if (k == id) {
          out = static_cast<float>(id);
          return true;
        }
    }
    return false;
  default:
    return false;
  }
}

// A comparison: '=', '<', '<=', '>', '>='; 0 when none.
int32_t ReadComparison(const TRefs& t, size_t& pos) {
  // "<=" arrives as two tokens, '<' and '='. If whitespace stood between them it is still in the
  // list, so only '<' is read here and the value that should follow is not found.
  const int32_t k = At(t, pos).Kind;
  if (k == '=') {
    ++pos;
    return cmoEqual;
  }
  if (k == '<' || k == '>') {
    ++pos;
    if (At(t, pos).Kind == '=') {
      ++pos;
      return k == '<' ? cmoLessOrEqual : cmoGreaterOrEqual;
    }
    return k == '<' ? cmoLess : cmoGreater;
  }
  return 0;
}

// Swaps the sides of a comparison: "600px < width" means width > 600px. Equality reads the same
// both ways and is returned unchanged.
int32_t Mirror(int32_t op) {
  switch (op) {
  case cmoLess: return cmoGreater;
  case cmoGreater: return cmoLess;
  case cmoLessOrEqual: return cmoGreaterOrEqual;
  case cmoGreaterOrEqual: return cmoLessOrEqual;
  default: return op;
  }
}

// The name must already be lower case, because Evaluate selects the device value by the id
// interned from it.
std::unique_ptr<TVellomaMediaFeature> MakeFeature(std::string name) {
  auto f = std::make_unique<TVellomaMediaFeature>();
  // The id has to be taken before the name is moved away on the next line.
  f->NameId = InternStringId(name);
  f->Name = std::move(name);
  return f;
}

// Needs a non-empty list; ParseFeature calls it with at least three tokens. It tries the
// name-first form, then the value-first forms. The word "infinite" is excluded as a leading name
// because it is itself a resolution value.
std::unique_ptr<TVellomaMediaFeature> ParseRangeForms(const TRefs& t) {
  // name, comparison, value
  if (t[0]->Kind == ctkIdent && !EqualsLowerCase(t[0]->Value, "infinite")) {
    const std::string name = LowerCaseAscii(t[0]->Value);
    const TMfInfo& info = MediaFeatureInfo(name);
    size_t pos = 1;
    const int32_t op = ReadComparison(t, pos);
    TParsedValue v;
    float x = 0;
    if (op && ReadValue(t, pos, v) && pos == t.size()) {
      // The tokens fitted the name-first form completely, so an unknown name or unsuitable value
      // is final and the other forms are not tried.
      if (!info.Registered || info.Type != mftRange || !CheckValue(info, v, x))
        return nullptr;
      auto f = MakeFeature(name);
      f->Op1 = op;
      f->Value1 = x;
      return f;
    }
  }
  size_t pos = 0;
  TParsedValue v1;
  if (!ReadValue(t, pos, v1))
    return nullptr;
  const int32_t op1 = ReadComparison(t, pos);
  if (!op1 || At(t, pos).Kind != ctkIdent)
    return nullptr;
  const std::string name = LowerCaseAscii(At(t, pos).Value);
  ++pos;
  const TMfInfo& info = MediaFeatureInfo(name);
  if (!info.Registered || info.Type != mftRange)
    return nullptr;
  float x1 = 0;
  if (!CheckValue(info, v1, x1))
    return nullptr;
  // value, comparison, name
  if (pos == t.size()) {
    auto f = MakeFeature(name);
    // Stored with the name on the left, so "(600px <= width)" and "(width >= 600px)" give the same
    // feature.
    f->Op1 = Mirror(op1);
    f->Value1 = x1;
    return f;
  }
  // value < name < value, value > name > value
  const bool less1 = op1 == cmoLess || op1 == cmoLessOrEqual;
  const bool greater1 = op1 == cmoGreater || op1 == cmoGreaterOrEqual;
  if (!less1 && !greater1)
    return nullptr;
  const int32_t op2 = ReadComparison(t, pos);
  const bool less2 = op2 == cmoLess || op2 == cmoLessOrEqual;
  const bool greater2 = op2 == cmoGreater || op2 == cmoGreaterOrEqual;
  // Both signs must point the same way: "400px < width > 700px" is refused, and so is a first sign
  // of '='.
  if (!(less1 && less2) && !(greater1 && greater2))
    return nullptr;
  TParsedValue v2;
  float x2 = 0;
  if (!ReadValue(t, pos, v2) || pos != t.size() || !CheckValue(info, v2, x2))
    return nullptr;
  auto f = MakeFeature(name);
  // Op1 is not mirrored here. A non-zero Op2 tells Evaluate to test Value1 Op1 x and then x Op2
  // Value2, so "400px <= width < 700px" keeps 400 and 700 in written order.
  f->Op1 = op1;
  f->Value1 = x1;
  f->Op2 = op2;
  f->Value2 = x2;
  return f;
}

// The contents of a ( ) block, not empty.
std::unique_ptr<TVellomaMediaFeature> ParseFeature(const TRefs& t) {
  // "()" is no feature, but ParseInParens still accepts it as general enclosed content, which
  // evaluates to Unknown.
  if (t.empty())
    return nullptr;
  // Boolean form.
  if (t.size() == 1) {
    if (t[0]->Kind != ctkIdent)
      return nullptr;
    const std::string name = LowerCaseAscii(t[0]->Value);
    const TMfInfo& info = MediaFeatureInfo(name);
    if (!info.Registered)
      return nullptr;
    auto f = MakeFeature(name);
    // A bare name asks whether the value differs from zero, or from "none" for a keyword.
    // "(monochrome)" is therefore false when the device value is 0, while "(orientation)" is true
    // because the value is portrait or landscape.
    f->Value1 = info.ValueType == mfvKeyword ? static_cast<float>(vsid_none) : 0.0f;
    f->Op1 = cmoNotEqual;
    return f;
  }
  // Plain form.
  if (t[0]->Kind == ctkIdent && t[1]->Kind == ':') {
    std::string name = LowerCaseAscii(t[0]->Value);
    size_t pos = 2;
    TParsedValue v;
    if (!ReadValue(t, pos, v) || pos != t.size())
      return nullptr;
    int32_t op = cmoEqual;
    // At least five characters guarantees that a name remains after the prefix. The second letter
    // tells the two apart: "min-width: 600px" becomes width >= 600, and "max-width: 600px" becomes
    // width <= 600.
    if (name.size() >= 5 && (name.compare(0, 4, "min-") == 0 || name.compare(0, 4, "max-") == 0)) {
      op = name[1] == 'i' ? cmoGreaterOrEqual : cmoLessOrEqual;
      name.erase(0, 4);
      const TMfInfo& info = MediaFeatureInfo(name);
      if (!info.Registered || info.Type != mftRange)
        return nullptr;
    }
    const TMfInfo& info = MediaFeatureInfo(name);
    float x = 0;
    if (!info.Registered || !CheckValue(info, v, x))
      return nullptr;
    auto f = MakeFeature(name);
    f->Op1 = op;
    f->Value1 = x;
    return f;
  }
  if (t.size() > 2)
    return ParseRangeForms(t);
  return nullptr;
}

// Leaves pos just after the last part it understood and does not fail on leftover tokens, so each
// caller must compare pos with the size itself.
std::unique_ptr<TVellomaMediaCondition> ParseCondition(const TRefs& t, size_t& pos, bool orAllowed);

bool ArgumentsValid(const TVellomaCssTokenList& children) {
  return children.empty() || IsValidComponentList(children);
}

// Tries the contents as a nested condition, then as a feature, and last as general enclosed
// content. "(width > 5px)" fails the first step because its first token is neither a bracket block
// nor a function. Null means that even the general form does not fit, which makes the surrounding
// query fail.
std::unique_ptr<TVellomaMediaInParens> ParseInParens(const TVellomaCssToken& tok) {
  auto part = std::make_unique<TVellomaMediaInParens>();
  if (tok.Kind == ctkFunctionBlock) {
    if (!ArgumentsValid(tok.Children))
      return nullptr;
    part->Kind = mipGeneralEnclosed;
    return part;
  }
  if (tok.Kind != ctkParenBlock)
    return nullptr;
  const TRefs contents = TokenPtrs(tok.Children);
  size_t pos = 0;
  if (auto cond = ParseCondition(contents, pos, true); cond && pos == contents.size()) {
    part->Kind = mipCondition;
    part->Condition = std::move(cond);
    return part;
  }
  if (auto feature = ParseFeature(contents)) {
    part->Kind = mipFeature;
    part->Feature = std::move(feature);
    return part;
  }
  if (!ArgumentsValid(tok.Children))
    return nullptr;
  part->Kind = mipGeneralEnclosed;
  return part;
}

std::unique_ptr<TVellomaMediaCondition> ParseCondition(const TRefs& t, size_t& pos, bool orAllowed) {
  auto cond = std::make_unique<TVellomaMediaCondition>();
  // "not" takes exactly one part. In "not (color) and (width)" the tokens from "and" on stay
  // unread, and the callers then reject the condition.
  if (IsIdent(At(t, pos), "not")) {
    auto part = pos + 1 < t.size() ? ParseInParens(*t[pos + 1]) : nullptr;
    if (!part)
      return nullptr;
    cond->Kind = vsid_not;
    cond->Parts.push_back(std::move(part));
    pos += 2;
    return cond;
  }
  if (pos >= t.size())
    return nullptr;
  auto first = ParseInParens(*t[pos]);
  if (!first)
    return nullptr;
  cond->Kind = vsid_and;
  cond->Parts.push_back(std::move(first));
  ++pos;
  // The first joining word rules out the other one, so "and" and "or" cannot mix on one level
  // without brackets. "(a) and (b) or (c)" stops at "or".
  bool andAllowed = true;
  for (;;) {
    const TVellomaCssToken& k = At(t, pos);
    if (andAllowed && IsIdent(k, "and")) {
      cond->Kind = vsid_and;
      orAllowed = false;
    } else if (orAllowed && IsIdent(k, "or")) {
      cond->Kind = vsid_or;
      andAllowed = false;
    } else {
      break;
    }
    // If no valid part follows the joining word, pos stays on that word, and the caller sees it as
    // leftover input.
    auto part = pos + 1 < t.size() ? ParseInParens(*t[pos + 1]) : nullptr;
    if (!part)
      break;
    cond->Parts.push_back(std::move(part));
    pos += 2;
  }
  return cond;
}

// Stands in for a query that did not parse. It relies on the default member values of
// TVellomaMediaQuery, which is why ParseQuery sets Not and MediaType itself on the queries it
// builds.
std::unique_ptr<TVellomaMediaQuery> NotAll() { return std::make_unique<TVellomaMediaQuery>(); }

std::unique_ptr<TVellomaMediaQuery> ParseQuery(const TRefs& t) {
  if (t.empty())
    return nullptr;
  {
    // The whole segment is tried as a bare condition first. "not (color)" succeeds here, while
    // "not screen and (color)" fails because "screen" is not a bracketed part, and goes on to the
    // media type form with pos starting again at 0.
    size_t pos = 0;
    auto cond = ParseCondition(t, pos, true);
    if (cond && pos == t.size()) {
      auto q = std::make_unique<TVellomaMediaQuery>();
      q->Not = 0;
      q->MediaType = cmtAll;
      q->Condition = std::move(cond);
      return q;
    }
  }
  auto q = std::make_unique<TVellomaMediaQuery>();
  q->Not = 0;
  size_t pos = 0;
  if (IsIdent(At(t, pos), "not")) {
    // This "not" covers the type and the condition together, unlike the "not" inside a condition,
    // which negates a single part.
    q->Not = 1;
    ++pos;
  } else if (IsIdent(At(t, pos), "only")) {
    // "only" is accepted and skipped; it has no influence on the result.
    ++pos;
  }
  const TVellomaCssToken& type = At(t, pos);
  if (type.Kind != ctkIdent)
    return nullptr;
  const std::string name = LowerCaseAscii(type.Value);
  if (name.empty() || name == "only" || name == "not" || name == "and" || name == "or" || name == "layer")
    return nullptr;
  // The -1 for a name not in the list becomes 0. The query stays valid, but its type matches no
  // device, so "not" in front of it makes it match.
  q->MediaType = ValueIndex(name, MediaTypeNames, -1) + 1;
  ++pos;
  if (pos == t.size())
    return q;
  if (!IsIdent(At(t, pos), "and"))
    return nullptr;
  ++pos;
  // After a media type "or" is refused at this level: "screen and (a) or (b)" fails, while "screen
  // and ((a) or (b))" parses.
  auto cond = ParseCondition(t, pos, false);
  if (!cond || pos != t.size())
    return nullptr;
  q->Condition = std::move(cond);
  return q;
}

// Unknown stays Unknown, so putting "not" before content that was not understood cannot turn it
// into a match.
TResult Negate(TResult r) {
  if (r == TResult::Unknown)
    return r;
  return r == TResult::True ? TResult::False : TResult::True;
}

TResult FromBool(bool b) { return b ? TResult::True : TResult::False; }

bool Compare(float a, int32_t op, float b) {
  const double x = a, y = b;
  // Values closer than 0.00001 count as equal, which absorbs rounding in computed ratios and
  // converted units. The strict signs leave this switch and use the exact test below.
  if (std::fabs(x - y) < 0.00001) {
    switch (op) {
    case cmoLessOrEqual:
    case cmoGreaterOrEqual:
    case cmoEqual: return true;
    case cmoNotEqual: return false;
    default: break;
    }
  }
  // Two infinities also end up here, because their difference is not a number and fails the
  // tolerance test; the direct comparison then finds them equal.
  switch (op) {
  case cmoLessOrEqual: return x <= y;
  case cmoGreaterOrEqual: return x >= y;
  case cmoNotEqual: return x != y;
  case cmoLess: return x < y;
  case cmoEqual: return x == y;
  case cmoGreater: return x > y;
  default: return false;
  }
}

std::string OpText(int32_t op) {
  switch (op) {
  case cmoLessOrEqual: return "<=";
  case cmoGreaterOrEqual: return ">=";
  case cmoNotEqual: return "!=";
  case cmoLess: return "<";
  case cmoEqual: return "=";
  case cmoGreater: return ">";
  default: return "?";
  }
}

// Six significant digits at most, so a ratio of 16/9 prints as 1.77778.
std::string NumberText(float v) {
  if (std::isinf(v))
    return v > 0 ? "inf" : "-inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

void AppendCondition(std::string& out, const TVellomaMediaCondition& c);

// Writes the stored form, not the source text: "(min-width: 600px)" prints as "(width >= 600)",
// and a keyword prints as its numeric id.
void AppendPart(std::string& out, const TVellomaMediaInParens& p) {
  if (p.Kind == mipFeature && p.Feature) {
    const auto& f = *p.Feature;
    // Appended piece by piece: "(" + a temporary string trips GCC 12's -Wrestrict.
    out += '(';
    if (f.Op2)
      out += NumberText(f.Value1) + " " + OpText(f.Op1) + " " + f.Name + " " + OpText(f.Op2) + " " +
             NumberText(f.Value2);
    else
      out += f.Name + " " + OpText(f.Op1) + " " + NumberText(f.Value1);
    out += ')';
  } else if (p.Kind == mipCondition && p.Condition) {
    out += "(";
    AppendCondition(out, *p.Condition);
    out += ")";
  } else {
    // General enclosed content keeps none of its tokens, so there is nothing more to print.
    out += "(?)";
  }
}

void AppendCondition(std::string& out, const TVellomaMediaCondition& c) {
  if (c.Kind == vsid_not) {
    out += "not ";
    if (!c.Parts.empty())
      AppendPart(out, *c.Parts[0]);
    return;
  }
  for (size_t i = 0; i < c.Parts.size(); ++i) {
    if (i)
      out += c.Kind == vsid_or ? " or " : " and ";
    AppendPart(out, *c.Parts[i]);
  }
}

} // namespace

// The lookup is case-sensitive, so callers lower-case the name first. An unregistered name yields
// a shared default entry, and callers must test Registered before using the other fields.
const TMfInfo& MediaFeatureInfo(std::string_view name) {
  static const TMfInfo unknown;
  const auto& table = FeatureTable();
  const auto it = table.find(std::string(name));
  return it == table.end() ? unknown : it->second;
}

// Picks the device value by NameId and compares it with the values converted at parse time. The
// answer is True or False, never Unknown.
TVellomaMediaResult TVellomaMediaFeature::Evaluate(const TVellomaMediaFeatures& f) const {
  float x = 0;
  switch (NameId) {
  case vsid_width: x = f.Width; break;
  case vsid_height: x = f.Height; break;
  case vsid_device_width: x = f.DeviceWidth; break;
  case vsid_device_height: x = f.DeviceHeight; break;
  case vsid_resolution: x = f.Resolution; break;
  case vsid_color: x = static_cast<float>(f.Color); break;
  case vsid_color_index: x = static_cast<float>(f.ColorIndex); break;
  case vsid_monochrome: x = static_cast<float>(f.Monochrome); break;
  // A square viewport counts as portrait, because landscape needs a width strictly greater than
  // the height.
  case vsid_orientation: x = static_cast<float>(f.Width > f.Height ? vsid_landscape : vsid_portrait); break;
  case vsid_aspect_ratio:
    // Without a height there is no ratio, so the comparison is False whatever its sign.
    if (f.Height == 0)
      return TResult::False;
    x = static_cast<float>(static_cast<double>(f.Width) / f.Height);
    break;
  case vsid_device_aspect_ratio:
    if (f.DeviceHeight == 0)
      return TResult::False;
    x = static_cast<float>(static_cast<double>(f.DeviceWidth) / f.DeviceHeight);
    break;
  default: return TResult::False;
  }
  if (Op2)
    return FromBool(Compare(Value1, Op1, x) && Compare(x, Op2, Value2));
  return FromBool(Compare(x, Op1, Value1));
}

TVellomaMediaResult TVellomaMediaInParens::Evaluate(const TVellomaMediaFeatures& f) const {
  if (Kind == mipFeature && Feature)
    return Feature->Evaluate(f);
  if (Kind == mipCondition && Condition)
    return Condition->Evaluate(f);
  // General enclosed content ends here.
  return TResult::Unknown;
}

TVellomaMediaResult TVellomaMediaCondition::Evaluate(const TVellomaMediaFeatures& f) const {
  if (Kind == vsid_not)
    return Parts.empty() ? TResult::Unknown : Negate(Parts[0]->Evaluate(f));
  // One True settles an "or" at once. Otherwise a single Unknown outweighs any number of False
  // parts, since the part not understood might have been true.
  if (Kind == vsid_or) {
    TResult r = TResult::False;
    for (const auto& p : Parts) {
      const TResult x = p->Evaluate(f);
      if (x == TResult::True)
        return x;
      if (x == TResult::Unknown)
        r = x;
    }
    return r;
  }
  // One False settles an "and" even if an earlier part was Unknown. With no False, a single
  // Unknown makes the whole Unknown.
  TResult r = TResult::True;
  for (const auto& p : Parts) {
    const TResult x = p->Evaluate(f);
    if (x == TResult::False)
      return x;
    if (x == TResult::Unknown)
      r = x;
  }
  return r;
}

TVellomaMediaResult TVellomaMediaQuery::Evaluate(const TVellomaMediaFeatures& f) const {
  // Only all, print and screen can match. The other listed types parse but give False even when
  // the device reports the same type.
  TResult r = FromBool(MediaType == cmtAll ||
                       ((MediaType == cmtPrint || MediaType == cmtScreen) && MediaType == f.MediaType));
  if (r == TResult::True && Condition)
    r = Condition->Evaluate(f);
  // The negation comes last, over type and condition together. "not screen and (color)" is thus
  // True on a printer, where the condition is not evaluated at all.
  return Not ? Negate(r) : r;
}

// An empty list matches everything. Otherwise one True query is enough, and Unknown counts as no
// match.
bool TVellomaMediaQueryList::Matches(const TVellomaMediaFeatures& f) const {
  if (Queries.empty())
    return true;
  for (const auto& q : Queries)
    if (q->Evaluate(f) == TResult::True)
      return true;
  return false;
}

// Stores only the pointer without taking ownership, so the list must outlive its use here. Null is
// ignored.
void TVellomaMediaQueryListList::Add(TVellomaMediaQueryList* list) {
  if (list)
    Lists.push_back(list);
}

void TVellomaMediaQueryListList::Add(std::unique_ptr<TVellomaMediaQueryList> list) {
  if (!list)
    return;
  // The pointer is taken before ownership moves to FOwned. The list object itself stays in place,
  // so the entry in Lists remains valid.
  Lists.push_back(list.get());
  FOwned.push_back(std::move(list));
}

// Lists keeps its raw pointers to the released objects, so the receiver must keep them alive for
// as long as this object is still evaluated.
std::vector<std::unique_ptr<TVellomaMediaQueryList>> TVellomaMediaQueryListList::ReleaseOwnedLists() {
  return std::move(FOwned);
}

// Every list has to match, and with no lists the answer is true.
bool TVellomaMediaQueryListList::Matches(const TVellomaMediaFeatures& f) const {
  for (const auto* l : Lists)
    if (!l->Matches(f))
      return false;
  return true;
}

// Returns whether the state changed, not whether the lists match; that is left in Active. A second
// call with the same device values returns false.
bool TVellomaMediaQueryListList::Evaluate(const TVellomaMediaFeatures& f) {
  const uint8_t active = Matches(f) ? 1 : 0;
  const bool changed = active != Active;
  Active = active;
  return changed;
}

std::unique_ptr<TVellomaMediaQueryList> ParseMediaQueryList(const TVellomaCssTokenList& tokens) {
  // Block building and whitespace removal alter the tokens, so they work on a clone and the
  // caller's list stays as it was.
  TVellomaCssTokenList copy;
  CloneTokens(tokens, copy);
  // Blocks must exist before the split at commas: a comma inside brackets then belongs to a
  // block's children and does not divide the query. The parsers above also expect whole blocks as
  // single tokens.
  BuildBlocks(copy);
  // "< =" and "> =" with whitespace between are two tokens, never one comparison.
  RemoveWhitespace(copy, [](const TVellomaCssToken* before, const TVellomaCssToken* after) {
    return before && after && (before->Kind == '<' || before->Kind == '>') && after->Kind == '=';
  });
  auto list = std::make_unique<TVellomaMediaQueryList>();
  if (copy.empty())
    return list;
  for (const auto& segment : SplitTokensByComma(copy)) {
    const TRefs refs(segment.begin(), segment.end());
    auto q = ParseQuery(refs);
    // A failed query keeps its place in the list, so the valid queries beside it still decide the
    // result.
    list->Queries.push_back(q ? std::move(q) : NotAll());
  }
  return list;
}

std::unique_ptr<TVellomaMediaQueryList> ParseMediaQueryText(std::string_view text) {
  return ParseMediaQueryList(Tokenize(text));
}

// The media type is written even if the source had none: "(color)" comes out as "all and (color !=
// 0)".
std::string MediaQueryListToText(const TVellomaMediaQueryList& list) {
  std::string out;
  for (size_t i = 0; i < list.Queries.size(); ++i) {
    const auto& q = *list.Queries[i];
    if (i)
      out += ", ";
    if (q.Not)
      out += "not ";
    const int32_t type = q.MediaType;
    std::vector<std::string> names;
    SplitString(MediaTypeNames, names, ";");
    // The range check covers type 0, the value for a name not in the list, which would otherwise
    // index before the first entry.
    out += type >= 1 && type <= static_cast<int32_t>(names.size()) ? names[static_cast<size_t>(type - 1)] : "unknown";
    if (q.Condition) {
      out += " and ";
      AppendCondition(out, *q.Condition);
    }
  }
  return out;
}

} // namespace lorimand
