/*
 * Follows var() from the declaration text to the typed value. Each test loads declarations into a
 * TVellomaStyle with AddStyleText, calls SubstituteVariables with an optional source of inherited
 * custom properties, and reads the longhands back. A shorthand holding var() has no usable
 * longhands until that call. A calc() that depends on font or viewport size needs
 * ResolveCalcValues as a further step, after substitution, because the variable may be what brings
 * the calc() in.
 */
#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Css/Velloma.CssVariables.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Css/Velloma.Style.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace lorimand {
namespace {

// The custom properties an element inherits, given as CSS text.
class TMapSource : public TVellomaCustomPropertySource {
public:
  void Set(const std::string& name, const std::string& value) {
    // The key is the interned id because the lookup during substitution passes an id and no text.
    // Setting a name twice keeps the last value.
    FValues[InternStringId(name)] = ParseTokens(value, cptBuildBlocks | cptRemoveWhitespace);
  }
  // Null means the name is not inherited, which sends var() to its fallback. The pointer refers
  // into FValues, so the source has to outlive the SubstituteVariables call that uses it.
  const TVellomaCssTokenList* FindInheritedCustomProperty(int32_t id) const override {
    const auto it = FValues.find(id);
    return it == FValues.end() ? nullptr : &it->second;
  }

private:
  std::map<int32_t, TVellomaCssTokenList> FValues;
};

// Folds every other outcome (property absent, tokens still pending, a unit other than px) into
// -999, so that failing rows can share a table with the passing ones.
float PxOf(const TVellomaStyle& s, int32_t id) {
  const TVellomaPropertyValue& v = s.GetProperty(id);
  if (v.Kind != pvkLength || v.Length.Units() != cssUnitsPx)
    return -999;
  return v.Length.Value();
}

std::string CustomText(const TVellomaStyle& s, const std::string& name) {
  const TVellomaPropertyValue& v = s.GetProperty(InternStringId(name));
  if (v.Kind != pvkTokens)
    return "<none>";
  if (v.GuaranteedInvalid)
    return "<invalid>";
  return TokensToText(v.Tokens, 0, -1, true);
}

// In "margin: var(--gap) var(--gap) 1px" the three values are counted after substitution: 4px for
// the top, 4px for right and left, 1px for the bottom. The --gap: 9px row shows that an element's
// own declaration hides the inherited 4px, and "var(--gap,)" that an empty fallback is still
// valid.
TEST(VellomaCssVariables, SubstitutionAndFallbacks) {
  TMapSource parent;
  parent.Set("--gap", "4px");
  parent.Set("--r", "255");
  struct Case {
    const char* Css;
    int32_t Id;
    float Px;  // -999: nothing usable stored
  } cases[] = {
      {"padding: var(--gap)", vsid_padding_left, 4},
      {"padding: var(--missing, 2px)", vsid_padding_left, 2},
      {"padding: var(--missing)", vsid_padding_left, -999},
      {"padding: var(--missing, var(--gap))", vsid_padding_top, 4},
      {"margin: var(--gap) var(--gap) 1px", vsid_margin_bottom, 1},
      {"margin: var(--gap) var(--gap) 1px", vsid_margin_right, 4},
      {"width: var(--Gap)", vsid_width, 4},
      {"--own: 7px; width: var(--own)", vsid_width, 7},
      {"--gap: 9px; width: var(--gap)", vsid_width, 9},
      {"--a: var(--b); --b: 3px; width: var(--a)", vsid_width, 3},
      {"width: calc(var(--gap) * 2)", vsid_width, 8},
      {"width: var(--gap,)", vsid_width, 4},
      {"width: var(gap)", vsid_width, -999},
  };
  for (const auto& c : cases) {
    // A fresh style for each row, so that no row sees custom properties declared by an earlier
    // one.
    TVellomaStyle s;
    s.AddStyleText(c.Css, "");
    s.SubstituteVariables(&parent);
    EXPECT_EQ(PxOf(s, c.Id), c.Px) << c.Css;
  }
  TVellomaStyle s;
  // Here var() sits inside another function's arguments, so the colour can only be parsed once 255
  // has replaced it.
  s.AddStyleText("background-color: rgb(var(--r), 0, 0)", "");
  s.SubstituteVariables(&parent);
  ASSERT_EQ(s.GetProperty(vsid_background_color).Kind, pvkColor);
  EXPECT_EQ(s.GetProperty(vsid_background_color).Color.Red, 255);
}

// A name needs at least one character after the two dashes, so "---" passes and "--" fails. After
// the name only a comma may follow; the fallback behind it may be empty or hold spaces, but no
// top-level semicolon and no unmatched closing bracket.
TEST(VellomaCssVariables, VarArgumentsNameACustomProperty) {
  const struct {
    const char* Arguments;
    bool Valid;
  } cases[] = {
      {"--a", true},      {" --a ", true},     {"---", true},    {"--a,", true},  {"--a, 1px 2px", true},
      {"--", false},      {"-a", false},       {"a--", false},   {"", false},     {"--a 1px", false},
      {"--a; x", false},  {"'--a'", false},   {"--a, )", false}, {"--a, 1px;", false},
  };
  for (const auto& c : cases) {
    // Whitespace tokens are kept here, so " --a " also checks that the validation skips them
    // itself.
    const TVellomaCssTokenList args = ParseTokens(c.Arguments, cptBuildBlocks);
    EXPECT_EQ(IsValidVarArguments(args), c.Valid) << c.Arguments;
  }
  EXPECT_TRUE(IsCustomPropertyName("--x"));
  EXPECT_FALSE(IsCustomPropertyName("--"));
  EXPECT_FALSE(IsCustomPropertyName("-x-"));
}

TEST(VellomaCssVariables, CyclesAreInvalidAtComputedValueTime) {
  TMapSource parent;
  parent.Set("--a", "1px");  // hidden by the element's own (invalid) --a
  TVellomaStyle s;
  s.AddStyleText("--a: var(--b); --b: var(--a); --c: var(--c); --d: var(--a, 6px); --e: var(--d) x;"
                 "width: var(--a, 5px); height: var(--b); min-width: var(--d)",
                 "");
  s.SubstituteVariables(&parent);
  EXPECT_EQ(CustomText(s, "--a"), "<invalid>");
  EXPECT_EQ(CustomText(s, "--b"), "<invalid>");
  EXPECT_EQ(CustomText(s, "--c"), "<invalid>");
  EXPECT_EQ(CustomText(s, "--d"), "6px");  // refers to the cycle but is not part of it
  EXPECT_EQ(CustomText(s, "--e"), "6px x");
  // The fallback is used, not the inherited 1px: an invalid own value still hides the parent's.
  EXPECT_EQ(PxOf(s, vsid_width), 5);
  // var(--b) has no fallback, so the whole declaration is dropped.
  EXPECT_FALSE(s.HasProperty(vsid_height));
  EXPECT_EQ(PxOf(s, vsid_min_width), 6);
}

TEST(VellomaCssVariables, LimitsEndInInvalidValues) {
  // Ten references a level, six levels: 10^6 tokens if nothing stopped it.
  std::string css = "--l0: a b c d e f g h i j;";
  // Each level multiplies the token count by ten: --l0 holds 10 letters, --l1 100, --l2 1000.
  for (int level = 1; level <= 6; ++level) {
    css += "--l" + std::to_string(level) + ":";
    for (int k = 0; k < 10; ++k)
      css += " var(--l" + std::to_string(level - 1) + ")";
    css += ";";
  }
  css += "content: var(--l6)";
  const auto start = std::chrono::steady_clock::now();
  TVellomaStyle s;
  s.AddStyleText(css, "");
  // A null source is accepted and means that nothing is inherited.
  s.SubstituteVariables(nullptr);
  // 100 one-letter tokens with 99 spaces between them make 199 characters.
  EXPECT_EQ(CustomText(s, "--l1").size(), 199u);  // 100 tokens: within the limits
  EXPECT_EQ(CustomText(s, "--l5"), "<invalid>");
  // --l6 refers to --l5 without a fallback, so it becomes invalid along with it.
  EXPECT_EQ(CustomText(s, "--l6"), "<invalid>");
  EXPECT_FALSE(s.HasProperty(vsid_content));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // no hang

  // Fallbacks nested past the depth limit.
  std::string deep = "width:";
  // --no is never defined, so each var() has to go on into its fallback. The brackets balance,
  // which leaves the depth limit as the only reason for the 1px not to be reached.
  for (int i = 0; i < VellomaMaxVarDepth + 5; ++i)
    deep += " var(--no,";
  deep += " 1px" + std::string(VellomaMaxVarDepth + 5, ')');
  TVellomaStyle d;
  d.AddStyleText(deep, "");
  d.SubstituteVariables(nullptr);
  EXPECT_FALSE(d.HasProperty(vsid_width));

  std::string calc = "width: " + std::string(VellomaMaxCalcDepth + 5, '(');
  calc = "width:";
  for (int i = 0; i < VellomaMaxCalcDepth + 5; ++i)
    calc += " calc(";
  calc += "1px" + std::string(VellomaMaxCalcDepth + 5, ')');
  TVellomaStyle c;
  c.AddStyleText(calc, "");
  // No substitution is needed for this result: a calc() without var() is handled while the text is
  // added, so its depth limit has to hold there as well.
  EXPECT_FALSE(c.HasProperty(vsid_width));
  TVellomaStyle ok;
  ok.AddStyleText("width: calc(calc(calc(1px + 1px)))", "");
  EXPECT_EQ(PxOf(ok, vsid_width), 2);
}

// A shorthand that waits for var() or metrics leaves a marker on each longhand; a
// longhand declared after it (here or in a rule merged later) keeps its own value.
TEST(VellomaCssVariables, PendingShorthandsDoNotOverwriteLaterLonghands) {
  TMapSource parent;
  parent.Set("--x", "8px");
  {
    TVellomaStyle s;
    s.AddStyleText("margin: var(--x); margin-top: 5px", "");
    // The waiting shorthand is not stored under its own id; only its longhands carry it.
    EXPECT_FALSE(s.HasProperty(vsid_margin));
    s.SubstituteVariables(&parent);
    EXPECT_EQ(PxOf(s, vsid_margin_top), 5);
    EXPECT_EQ(PxOf(s, vsid_margin_left), 8);
    EXPECT_EQ(PxOf(s, vsid_margin_bottom), 8);
  }
  {
    TVellomaStyle rule1, rule2, merged;
    rule1.AddStyleText("border: var(--x) solid red", "");
    rule2.AddStyleText("border-left-width: 1px", "");
    // The order of the Combine calls decides: rule2 comes last, so its 1px replaces the marker on
    // the left width, while the left style still comes from rule1's shorthand.
    merged.Combine(rule1);
    merged.Combine(rule2);
    merged.SubstituteVariables(&parent);
    EXPECT_EQ(PxOf(merged, vsid_border_left_width), 1);
    EXPECT_EQ(PxOf(merged, vsid_border_top_width), 8);
    EXPECT_EQ(merged.GetProperty(vsid_border_left_style).Keyword, 4);
  }
  {
    TVellomaStyle s;
    s.AddStyleText("margin: var(--x) !important; margin-top: 5px", "");
    s.SubstituteVariables(&parent);
    EXPECT_EQ(PxOf(s, vsid_margin_top), 8);  // the important shorthand wins
  }
  {
    TVellomaStyle s;
    s.AddStyleText("padding: calc(1em + 1px); padding-left: 3px; width: calc(1em + 10px)", "");
    // 1em has no px value without a font size, so the declaration stays as tokens, flagged for the
    // later step.
    EXPECT_EQ(s.GetProperty(vsid_width).Kind, pvkTokens);
    EXPECT_TRUE(s.GetProperty(vsid_width).NeedsMetrics);
    TVellomaCalcMetrics m;
    m.FontSize = 16;
    s.ResolveCalcValues(m);
    // With a 16px font, 1em + 10px gives 26 and the padding's 1em + 1px gives 17.
    EXPECT_EQ(PxOf(s, vsid_width), 26);
    EXPECT_EQ(PxOf(s, vsid_padding_top), 17);
    EXPECT_EQ(PxOf(s, vsid_padding_left), 3);
    // The metrics are in force only during the call; a pointer left behind would dangle once m
    // goes out of scope.
    EXPECT_EQ(CurrentCalcMetrics(), nullptr);
  }
  {
    // var() that yields a metric calc(): substituted first, then resolved with metrics.
    TMapSource p;
    p.Set("--w", "calc(50vw - 10px)");
    TVellomaStyle s;
    s.AddStyleText("border-radius: var(--w); width: var(--w)", "");
    s.SubstituteVariables(&p);
    TVellomaCalcMetrics m;
    m.ViewportWidth = 200;
    s.ResolveCalcValues(m);
    // 50vw of a 200px viewport is 100px, less 10px gives 90. The single radius value fills both
    // axes of each corner.
    EXPECT_EQ(PxOf(s, vsid_width), 90);
    EXPECT_EQ(PxOf(s, vsid_border_bottom_left_radius_y), 90);
  }
  {
    // A background waiting for var() keeps the base URL of its declaration.
    TMapSource p;
    p.Set("--img", "url(a.png)");
    TVellomaStyle s;
    s.AddStyleText("background: var(--img) no-repeat", "http://host/dir/");
    s.SubstituteVariables(&p);
    // The url() arrives through the variable, yet the base is the one passed with the background
    // declaration that uses it.
    EXPECT_EQ(s.GetProperty(vsid_background_image_baseurl).Text, "http://host/dir/");
    ASSERT_EQ(s.GetProperty(vsid_background_repeat).IntegerList.size(), 1u);
    EXPECT_EQ(s.GetProperty(vsid_background_repeat).IntegerList[0], 3);
  }
}

} // namespace
} // namespace lorimand
