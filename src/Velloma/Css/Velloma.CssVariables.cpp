/*
 * Replaces var() references inside a token tree and reduces math functions to a length with a
 * pixel part and a percentage part. Evaluation is a recursive descent: a sum reads products, a
 * product reads primaries, and a primary is a leaf value, a parenthesised sum or another math
 * function, with one depth count passed down. A mismatch at any step returns false and ends the
 * whole evaluation. Substitution builds a second token list, charges each token to the caller's
 * budget, and hands the list over only when every reference was resolved.
 */
#include "Velloma/Css/Velloma.CssVariables.h"

#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Css/Velloma.Style.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

namespace {

// Leaf relies on this list: its last branch takes whatever unit is left as vmax, so a unit added
// here needs a branch there too.
bool IsMetricUnit(const std::string& unit) {
  const std::string u = LowerCaseAscii(unit);
  return u == "em" || u == "rem" || u == "ex" || u == "ch" || u == "vw" || u == "vh" || u == "vmin" || u == "vmax";
}

template <class Pred>
bool AnyToken(const TVellomaCssTokenList& tokens, const Pred& pred) {
  for (const auto& t : tokens) {
    if (pred(t))
      return true;
    if (!t.Children.empty() && AnyToken(t.Children, pred))
      return true;
  }
  return false;
}

// The value of a math expression: a pixel part and a percentage part, or a plain
// number. The flags say which kinds of leaf went into it (CSS Values 4 10.9 types).
struct TCalcValue {
  // When IsNumber is set this holds the plain number itself, so numbers and pixels share the
  // arithmetic.
  double Px = 0;
  double Pct = 0;
  bool IsNumber = false;
  bool HasPx = false;
  bool HasPct = false;
};

class TCalcEvaluator {
public:
  // A sum over list from index; index moves past it.
  bool Sum(const TVellomaCssTokenList& list, size_t& index, TCalcValue& out, int depth) {
    if (depth > VellomaMaxCalcDepth)
      return false;
    if (!Product(list, index, out, depth))
      return false;
    for (;;) {
      // A copy is moved ahead, so that index stays just after the last operand when no + or -
      // follows and the caller sees the comma or the end.
      size_t i = index;
      SkipWhitespaceTokens(list, i);
      if (i >= list.size() || (list[i].Kind != '+' && list[i].Kind != '-'))
        return true;
      const bool minus = list[i].Kind == '-';
      ++i;
      TCalcValue r;
      if (!Product(list, i, r, depth))
        return false;
      // CSS Values 4 10.9: both sides of + and - have the same type.
      if (r.IsNumber != out.IsNumber)
        return false;
      // Pixels and percentages add up separately: calc(10px + 5% - 4px) ends as Px 6 and Pct 5.
      out.Px += minus ? -r.Px : r.Px;
      out.Pct += minus ? -r.Pct : r.Pct;
      out.HasPx |= r.HasPx;
      out.HasPct |= r.HasPct;
      index = i;
    }
  }

  // The arguments of calc(): one sum that uses them all up.
  bool Whole(const TVellomaCssTokenList& list, TCalcValue& out, int depth) {
    size_t i = 0;
    if (!Sum(list, i, out, depth))
      return false;
    SkipWhitespaceTokens(list, i);
    return i == list.size();
  }

  // calc(), min(), max(), clamp().
  bool Function(const TVellomaCssToken& f, TCalcValue& out, int depth) {
    // Both this step and Primary add one to depth, so a nested function uses two levels and a
    // parenthesis one.
    if (depth > VellomaMaxCalcDepth)
      return false;
    const std::string name = LowerCaseAscii(f.Value);
    if (name == "calc")
      return Whole(f.Children, out, depth + 1);
    // Comma-separated arguments, each a sum.
    std::vector<TCalcValue> args;
    size_t i = 0;
    for (;;) {
      // An empty argument fails here, because Sum needs at least one operand: min() and min(1px,)
      // are both refused.
      TCalcValue v;
      if (!Sum(f.Children, i, v, depth + 1))
        return false;
      args.push_back(v);
      SkipWhitespaceTokens(f.Children, i);
      if (i >= f.Children.size())
        break;
      if (f.Children[i].Kind != ',')
        return false;
      ++i;
    }
    if (name == "clamp" && args.size() != 3)
      return false;
    if ((name == "min" || name == "max") && args.empty())
      return false;
    // The arguments must compare without a percentage base: all numbers, all pixel
    // lengths or all percentages.
    const TCalcValue& first = args.front();
    // A sum such as calc(10px + 5%) has no order against another value until the percentage base
    // is known, so it is refused even as the only argument.
    if (first.HasPx && first.HasPct)
      return false;
    // An argument that differs from the first in having a percentage passes only when both
    // percentage amounts are 0, as in max(0%, 10px); 0% is 0 pixels on any base.
    for (const auto& a : args)
      if (a.IsNumber != first.IsNumber || (a.HasPx && a.HasPct) || (first.HasPct != a.HasPct && (a.Pct != 0 || first.Pct != 0)))
        return false;
    const auto key = [](const TCalcValue& v) { return v.HasPct ? v.Pct : v.Px; };
    const auto pick = [&](bool wantMin, const TCalcValue& a, const TCalcValue& b) {
      return (wantMin ? key(b) < key(a) : key(b) > key(a)) ? b : a;
    };
    // For clamp the minimum wins over a smaller maximum: clamp(40px, 50px, 30px) picks 30px first
    // and then 40px.
    if (name == "min" || name == "max") {
      out = args[0];
      for (size_t k = 1; k < args.size(); ++k)
        out = pick(name == "min", out, args[k]);
    } else if (name == "clamp") {
      // CSS Values 4 10.3: clamp(MIN, VAL, MAX) is max(MIN, min(VAL, MAX)).
      out = pick(false, args[0], pick(true, args[1], args[2]));
    } else {
      return false;
    }
    for (const auto& a : args) {
      out.HasPx |= a.HasPx;
      out.HasPct |= a.HasPct;
    }
    return true;
  }

private:
  // Binds * and / tighter than the + and - of Sum, working from the left. At most one factor may
  // be a length; the others scale both of its parts.
  bool Product(const TVellomaCssTokenList& list, size_t& index, TCalcValue& out, int depth) {
    if (!Primary(list, index, out, depth))
      return false;
    for (;;) {
      size_t i = index;
      SkipWhitespaceTokens(list, i);
      if (i >= list.size() || (list[i].Kind != '*' && list[i].Kind != '/'))
        return true;
      const bool divide = list[i].Kind == '/';
      ++i;
      TCalcValue r;
      if (!Primary(list, i, r, depth))
        return false;
      // A divisor may itself be computed, so calc(10px / (2 - 2)) is caught by the same zero test.
      if (divide) {
        // The divisor is a number other than 0.
        if (!r.IsNumber || r.Px == 0)
          return false;
        out.Px /= r.Px;
        out.Pct /= r.Px;
      } else if (r.IsNumber) {
        out.Px *= r.Px;
        out.Pct *= r.Px;
      } else if (out.IsNumber) {
        // The length is on the right, as in 2 * 10px: the number 2 is saved, out becomes the 10px
        // with its kinds, and scaling gives 20px.
        const double f = out.Px;
        out = r;
        out.Px *= f;
        out.Pct *= f;
      } else {
        return false;  // length times length
      }
      index = i;
    }
  }

  bool Primary(const TVellomaCssTokenList& list, size_t& index, TCalcValue& out, int depth) {
    SkipWhitespaceTokens(list, index);
    if (index >= list.size())
      return false;
    const TVellomaCssToken& t = list[index];
    bool ok = false;
    if (t.Kind == ctkFunctionBlock && IsMathFunction(t))
      ok = Function(t, out, depth + 1);
    else if (t.Kind == ctkParenBlock)
      ok = depth < VellomaMaxCalcDepth && Whole(t.Children, out, depth + 1);
    else
      ok = Leaf(t, out);
    if (ok)
      ++index;
    return ok;
  }

  static bool Leaf(const TVellomaCssToken& t, TCalcValue& out) {
    out = TCalcValue();
    if (t.Kind == ctkPercentage) {
      out.Pct = t.Number;
      out.HasPct = true;
      return true;
    }
    if (t.Kind == ctkNumber) {
      out.Px = t.Number;
      out.IsNumber = true;
      return true;
    }
    if (t.Kind != ctkDimension)
      return false;
    const std::string u = LowerCaseAscii(t.Value);
    const double v = t.Number;
    out.HasPx = true;
    // CSS Values 4 6.2: absolute units at 96 px to the inch.
    if (u == "px")
      out.Px = v;
    else if (u == "pt")
      out.Px = v * 96 / 72;
    else if (u == "in")
      out.Px = v * 96;
    else if (u == "cm")
      out.Px = v * 96 / 2.54;
    else if (u == "mm")
      out.Px = v * 96 / 25.4;
    else if (u == "pc")
      out.Px = v * 96 / 6;
    else {
      // Relative units work only while metrics are set; without them the expression fails instead
      // of yielding a wrong size. With a viewport of 800 by 600, 10vmin is 60 px.
      const TVellomaCalcMetrics* m = CurrentCalcMetrics();
      if (!m || !IsMetricUnit(u))
        return false;
      if (u == "em")
        out.Px = v * m->FontSize;
      else if (u == "rem")
        out.Px = v * m->RootFontSize;
      else if (u == "ex")
        out.Px = v * m->XHeight;
      else if (u == "ch")
        out.Px = v * m->ZeroWidth;
      else if (u == "vw")
        out.Px = v * m->ViewportWidth / 100;
      else if (u == "vh")
        out.Px = v * m->ViewportHeight / 100;
      else if (u == "vmin")
        out.Px = v * std::min(m->ViewportWidth, m->ViewportHeight) / 100;
      else
        out.Px = v * std::max(m->ViewportWidth, m->ViewportHeight) / 100;
    }
    return true;
  }
};

// Refuses a plain number, so calc(2 * 3) is no length. length is written only on success.
bool ToLength(const TCalcValue& v, TVellomaCssLength& length) {
  if (v.IsNumber)
    return false;
  const float px = static_cast<float>(v.Px);
  const float pct = static_cast<float>(v.Pct);
  // Checked after narrowing, since a finite double can lie beyond the range of float.
  if (!std::isfinite(px) || !std::isfinite(pct))
    return false;
  length.SetCalc(px, pct);
  return true;
}

size_t DeepCount(const TVellomaCssToken& t) {
  size_t n = 1;
  for (const auto& c : t.Children)
    n += DeepCount(c);
  return n;
}

// Appends to out, which may hold a partial result on failure. depth grows only through fallbacks;
// a looked-up value arrives already substituted and is copied without another scan.
bool SubstituteInto(const TVellomaCssTokenList& in, TVellomaCssTokenList& out,
                    const TVellomaCustomPropertyLookup& lookup, int depth, size_t& budget) {
  if (depth > VellomaMaxVarDepth)
    return false;
  for (const auto& t : in) {
    if (t.Kind == ctkFunctionBlock && SameTextAscii(t.Value, "var")) {
      if (!IsValidVarArguments(t.Children))
        return false;
      size_t first = 0;
      SkipWhitespaceTokens(t.Children, first);
      const TVellomaCssTokenList* value = lookup(InternStringId(t.Children[first].Value));
      if (value) {
        // An empty list is still a value: var() then vanishes and the fallback is not used.
        for (const auto& v : *value) {
          // Charged before cloning, so a token too big for what is left of the budget is not
          // copied.
          const size_t n = DeepCount(v);
          if (n > budget)
            return false;
          budget -= n;
          out.push_back(CloneToken(v));
        }
        continue;
      }
      // CSS Variables 1 3: the fallback, itself substituted.
      size_t comma = first + 1;
      // Only the first comma separates: var(--a, b, c) falls back to b, c. No comma means no
      // fallback, and the whole substitution fails.
      while (comma < t.Children.size() && t.Children[comma].Kind != ',')
        ++comma;
      if (comma >= t.Children.size())
        return false;
      // Whitespace between the fallback's top-level tokens is dropped, as the value parsers take
      // lists without it.
      TVellomaCssTokenList fallback;
      for (size_t k = comma + 1; k < t.Children.size(); ++k)
        if (t.Children[k].Kind != ctkWhitespace)
          fallback.push_back(CloneToken(t.Children[k]));
      if (!SubstituteInto(fallback, out, lookup, depth + 1, budget))
        return false;
      continue;
    }
    // One unit for the token alone; its children pay for themselves in the recursive call below.
    if (budget == 0)
      return false;
    --budget;
    TVellomaCssToken copy(t.Kind);
    copy.Value = t.Value;
    copy.Number = t.Number;
    copy.NumberType = t.NumberType;
    copy.IdFlag = t.IdFlag;
    copy.Text = t.Text;
    // Blocks need no depth count of their own: the parser bounds their nesting.
    if (!t.Children.empty() && !SubstituteInto(t.Children, copy.Children, lookup, depth, budget))
      return false;
    out.push_back(std::move(copy));
  }
  return true;
}

} // namespace

bool ContainsVar(const TVellomaCssTokenList& tokens) {
  return AnyToken(tokens,
                  [](const TVellomaCssToken& t) { return t.Kind == ctkFunctionBlock && SameTextAscii(t.Value, "var"); });
}

bool ContainsMetricUnit(const TVellomaCssTokenList& tokens) {
  return AnyToken(tokens, [](const TVellomaCssToken& t) { return t.Kind == ctkDimension && IsMetricUnit(t.Value); });
}

// A metric unit counts only inside a math function: calc(1em + 2px) matches, a bare 2em does not.
bool ContainsMetricCalc(const TVellomaCssTokenList& tokens) {
  return AnyToken(tokens, [](const TVellomaCssToken& t) { return IsMathFunction(t) && ContainsMetricUnit(t.Children); });
}

bool IsMathFunction(const TVellomaCssToken& token) {
  if (token.Kind != ctkFunctionBlock)
    return false;
  const std::string name = LowerCaseAscii(token.Value);
  return name == "calc" || name == "min" || name == "max" || name == "clamp";
}

bool EvaluateMathFunction(const TVellomaCssToken& function, TVellomaCssLength& length) {
  if (!IsMathFunction(function))
    return false;
  TCalcEvaluator e;
  TCalcValue v;
  return e.Function(function, v, 0) && ToLength(v, length);
}

bool EvaluateCalc(const TVellomaCssTokenList& arguments, TVellomaCssLength& length) {
  if (arguments.empty())
    return false;
  TCalcEvaluator e;
  TCalcValue v;
  return e.Whole(arguments, v, 0) && ToLength(v, length);
}

bool IsCustomPropertyName(std::string_view name) { return name.size() >= 3 && name[0] == '-' && name[1] == '-'; }

bool IsValidVarArguments(const TVellomaCssTokenList& arguments) {
  size_t i = 0;
  SkipWhitespaceTokens(arguments, i);
  if (i >= arguments.size() || arguments[i].Kind != ctkIdent)
    return false;
  if (!IsCustomPropertyName(arguments[i].Value))
    return false;
  ++i;
  SkipWhitespaceTokens(arguments, i);
  if (i >= arguments.size())
    return true;
  if (arguments[i].Kind != ',')
    return false;
  ++i;
  // An empty fallback is allowed.
  SkipWhitespaceTokens(arguments, i);
  return i >= arguments.size() || IsValidDeclarationValue(arguments, i);
}

// What a failed attempt consumed stays deducted from budget, although tokens keeps its old
// content.
bool SubstituteAllVars(TVellomaCssTokenList& tokens, const TVellomaCustomPropertyLookup& lookup, size_t& budget) {
  TVellomaCssTokenList out;
  if (!SubstituteInto(tokens, out, lookup, 0, budget))
    return false;
  tokens = std::move(out);
  return true;
}

} // namespace lorimand
