/*
 * Feeds short CSS texts to TVellomaStyle and checks the kind, number, unit or keyword index that
 * the properties hold afterwards. The table tests use a new style for each row, and text that must
 * be rejected has to leave the property absent. Other tests take several styles through adding,
 * combining, removing, clearing and substituting, where the order of the calls decides the result.
 * IsLength and Keyword read a property back through GetProperty, which answers with kind pvkNone
 * when nothing is stored. Expected keyword numbers are the engine's stored indexes and flags, so
 * renumbering those breaks the tables.
 */
#include "Velloma/Css/Velloma.Style.h"

#include "Velloma/Layout/Velloma.GridItem.h"
#include "Velloma/Base/Velloma.StringId.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorimand {
namespace {

TVellomaCssLength Px(float v) { return TVellomaCssLength::Make(v, cssUnitsPx); }

::testing::AssertionResult IsLength(const TVellomaStyle& s, int32_t id, TVellomaCssLength want) {
  // The kind is checked first, so an absent property fails with its kind in the message and not
  // with a comparison of lengths it does not hold.
  const TVellomaPropertyValue& v = s.GetProperty(id);
  if (v.Kind != pvkLength)
    return ::testing::AssertionFailure() << StringIdToName(id) << " has kind " << int(v.Kind);
  const TVellomaCssLength& l = v.Length;
  // All five parts are compared exactly, with no tolerance. An expected value therefore has to
  // round to the same float as the engine's, which is why the row for 10mm computes its number and
  // casts it.
  if (l.IsPredefined() != want.IsPredefined() || l.Predefined() != want.Predefined() || l.Units() != want.Units() ||
      l.Value() != want.Value() || l.PercentPart() != want.PercentPart())
    return ::testing::AssertionFailure() << StringIdToName(id) << " is " << l.Value() << " units " << int(l.Units())
                                         << " kw " << int(l.IsPredefined()) << "/" << l.Predefined() << " pct "
                                         << l.PercentPart();
  return ::testing::AssertionSuccess();
}

int32_t Keyword(const TVellomaStyle& s, int32_t id) {
  const TVellomaPropertyValue& v = s.GetProperty(id);
  // The value -999 means that no keyword is stored. A plain -1 would not do, because "order: -1"
  // is stored as that very number.
  return v.Kind == pvkKeyword ? v.Keyword : -999;
}

// Between declarations of equal importance the later one wins, and an important one beats a normal
// one on either side of it. The red channel is enough to tell the two colours apart: 255 for red
// and 0 for blue.
TEST(VellomaStyle, ImportantAndOrderWithinOneBlock) {
  struct Case {
    const char* Css;
    uint8_t Red;
  } cases[] = {
      {"color: red !important; color: blue", 255},
      {"color: red; color: blue !important", 0},
      {"color: blue !important; color: red !important", 255},
      {"color: red; color: blue", 0},
  };
  for (const auto& c : cases) {
    TVellomaStyle s;
    s.AddStyleText(c.Css, "");
    ASSERT_EQ(s.GetProperty(vsid_color).Kind, pvkColor) << c.Css;
    EXPECT_EQ(s.GetProperty(vsid_color).Color.Red, c.Red) << c.Css;
  }
}

// Merges the same two styles in both orders. The important 20px must win when it comes second, and
// must also hold when the normal 10px is combined after it.
TEST(VellomaStyle, CombineKeepsImportantAndClones) {
  TVellomaStyle normal, important;
  normal.AddStyleText("width: 10px", "");
  important.AddStyleText("width: 20px !important; --x: a b", "");
  {
    TVellomaStyle merged;
    merged.Combine(normal);
    merged.Combine(important);
    EXPECT_TRUE(IsLength(merged, vsid_width, Px(20)));
  }
  TVellomaStyle merged;
  merged.Combine(important);
  merged.Combine(normal);
  EXPECT_TRUE(IsLength(merged, vsid_width, Px(20)));
  // The source is emptied before the custom property is read, so the merged style must not depend
  // on what the source still holds. The value "a b" counts as two tokens, without one for the
  // space.
  important.Clear();
  const TVellomaPropertyValue& x = merged.GetProperty(InternStringId("--x"));
  ASSERT_EQ(x.Kind, pvkTokens);
  EXPECT_EQ(x.Tokens.size(), 2u);
}

// Values parsed from one attribute text are shared between the styles that take it:
// each style must still see the cascade rule against its own values, and changing or
// substituting one style's values must leave the others (and later takers) alone.
TEST(VellomaStyle, PropertyTextSharedButIndependent) {
  TVellomaStyle a, b;
  // The padding shorthand is stored as its four sides, so both styles get four values from the
  // same text. The last argument is the importance, which is given apart from the text.
  a.AddPropertyText(vsid_padding, "3px", "", false);
  b.AddPropertyText(vsid_padding, "3px", "", false);
  for (int32_t id : {vsid_padding_top, vsid_padding_right, vsid_padding_bottom, vsid_padding_left}) {
    EXPECT_TRUE(IsLength(a, id, Px(3))) << StringIdToName(id);
    EXPECT_TRUE(IsLength(b, id, Px(3))) << StringIdToName(id);
  }
  // One side is overwritten and another removed in the first style only. The second style took the
  // text before these changes and the one called later takes it after them, and both must still
  // see 3px.
  a.AddPropertyText(vsid_padding_left, "7px", "", false);
  a.RemoveProperty(vsid_padding_top);
  EXPECT_TRUE(IsLength(a, vsid_padding_left, Px(7)));
  EXPECT_TRUE(IsLength(b, vsid_padding_left, Px(3)));
  EXPECT_TRUE(IsLength(b, vsid_padding_top, Px(3)));
  TVellomaStyle later;
  later.AddPropertyText(vsid_padding, "3px", "", false);
  EXPECT_TRUE(IsLength(later, vsid_padding_left, Px(3)));
  EXPECT_TRUE(IsLength(later, vsid_padding_top, Px(3)));

  // Importance: against the style's own values, for each taker alike.
  for (int round = 0; round < 2; ++round) {
    // The second round asks for texts that the first round has already used, so the rules are
    // checked for a repeated text as well as for a new one.
    TVellomaStyle s;
    s.AddStyleText("width: 5px !important; height: 5px", "");
    s.AddPropertyText(vsid_width, "9px", "", false);
    s.AddPropertyText(vsid_height, "9px", "", false);
    EXPECT_TRUE(IsLength(s, vsid_width, Px(5))) << round;
    EXPECT_TRUE(IsLength(s, vsid_height, Px(9))) << round;
    // The same text as the normal declaration that was refused above, now with importance. It must
    // win and carry the flag, and the normal 11px that follows must not displace it.
    s.AddPropertyText(vsid_width, "9px", "", true);
    EXPECT_TRUE(IsLength(s, vsid_width, Px(9))) << round;
    EXPECT_TRUE(s.GetProperty(vsid_width).Important) << round;
    s.AddPropertyText(vsid_width, "11px", "", false);
    EXPECT_TRUE(IsLength(s, vsid_width, Px(9))) << round;
  }

  // var() in a shared text resolves against each style's own custom properties.
  TVellomaStyle red, blue;
  red.AddStyleText("--c: red", "");
  blue.AddStyleText("--c: blue", "");
  red.AddPropertyText(vsid_color, "var(--c)", "", false);
  blue.AddPropertyText(vsid_color, "var(--c)", "", false);
  // Until this call the colour is held as tokens. Each style has to find its own --c, although the
  // text of the color property is the same in both.
  red.SubstituteVariables(nullptr);
  blue.SubstituteVariables(nullptr);
  ASSERT_EQ(red.GetProperty(vsid_color).Kind, pvkColor);
  ASSERT_EQ(blue.GetProperty(vsid_color).Kind, pvkColor);
  EXPECT_EQ(red.GetProperty(vsid_color).Color.Red, 255);
  EXPECT_EQ(blue.GetProperty(vsid_color).Color.Red, 0);
  // Red is 0 for black as well, so the blue channel is needed to show that the right colour was
  // found.
  EXPECT_EQ(blue.GetProperty(vsid_color).Color.Blue, 255);
  // Takes the same text after two styles have resolved it. Still finding tokens shows that
  // substitution did not write its result back into the shared value.
  TVellomaStyle pending;
  pending.AddPropertyText(vsid_color, "var(--c)", "", false);
  EXPECT_EQ(pending.GetProperty(vsid_color).Kind, pvkTokens);
}

// Lookups skip absent ids by a filter over the ids held: ids that share a filter bit,
// removed ids and cleared styles must still answer exactly.
TEST(VellomaStyle, LookupOfIdsSharingAFilterBit) {
  std::vector<std::string> names;
  std::vector<int32_t> ids;
  // The first name fixes the low eight bits, and the search goes on until two more ids have the
  // same ones. Names and ids are added together, so an index means the same property in both
  // lists. The limit ends the search if no match turns up, and the assertion after the loop
  // reports it.
  for (int i = 0; ids.size() < 3 && i < 100000; ++i) {
    std::string name = "--filter-" + std::to_string(i);
    const int32_t id = InternStringId(name);
    if (ids.empty() || (id & 255) == (ids.front() & 255)) {
      names.push_back(name);
      ids.push_back(id);
    }
  }
  ASSERT_EQ(ids.size(), 3u);
  TVellomaStyle s;
  s.AddStyleText(names[0] + ": a", "");
  EXPECT_TRUE(s.HasProperty(ids[0]));
  // The first id has set the filter bit that this one shares, so the filter alone cannot say no
  // and the exact lookup has to.
  EXPECT_FALSE(s.HasProperty(ids[1]));
  EXPECT_EQ(s.GetProperty(ids[1]).Kind, pvkNone);
  s.AddStyleText(names[1] + ": b", "");
  EXPECT_TRUE(s.HasProperty(ids[1]));
  // The removed id shares its bit with one that is still held. If removal simply cleared the bit,
  // the second property could no longer be found.
  s.RemoveProperty(ids[0]);
  EXPECT_FALSE(s.HasProperty(ids[0]));
  ASSERT_EQ(s.GetProperty(ids[1]).Kind, pvkTokens);
  EXPECT_EQ(s.GetProperty(ids[1]).Tokens[0].Value, "b");
  EXPECT_FALSE(s.HasProperty(ids[2]));
  s.Clear();
  EXPECT_FALSE(s.HasProperty(ids[1]));
  // Sets the shared bit again after the clear. The second id must stay absent although its bit is
  // set, and the count shows that nothing from before is left.
  s.AddStyleText(names[2] + ": c", "");
  EXPECT_TRUE(s.HasProperty(ids[2]));
  EXPECT_FALSE(s.HasProperty(ids[1]));
  EXPECT_EQ(s.Count(), 1u);
}

// The keyword has to reach each longhand of margin and border, while border-radius keeps it under
// its own id. The margin shorthand itself is not stored.
TEST(VellomaStyle, InheritCoversShorthandLonghands) {
  TVellomaStyle s;
  s.AddStyleText("margin: inherit; border: inherit; border-radius: inherit", "");
  EXPECT_FALSE(s.HasProperty(vsid_margin));
  for (int32_t id : {vsid_margin_top, vsid_margin_right, vsid_margin_bottom, vsid_margin_left})
    EXPECT_EQ(s.GetProperty(id).Kind, pvkInherit);
  // Relies on the twelve ids for the style, width and colour of the four sides being consecutive.
  // A new id placed between them would change what this loop checks.
  for (int32_t id = vsid_border_top_style; id <= vsid_border_left_color; ++id)
    EXPECT_EQ(s.GetProperty(id).Kind, pvkInherit) << StringIdToName(id);
  EXPECT_EQ(s.GetProperty(vsid_border_radius).Kind, pvkInherit);
  // The total of 17 also catches entries that should not be there, such as a shorthand stored
  // beside its longhands.
  EXPECT_EQ(s.Count(), 4u + 12u + 1u);
}

// Custom property names are folded as well, so --Accent and --ACCENT are one property, found as
// --accent, and the later value wins. An empty value drops an ordinary property such as height,
// but a custom property is kept with the token kind.
TEST(VellomaStyle, NamesFoldAsciiCaseAndEmptyValues) {
  TVellomaStyle s;
  s.AddStyleText("WIDTH: 5px; --Accent: red; --ACCENT: blue; height: ; --empty:;", "");
  EXPECT_TRUE(IsLength(s, vsid_width, Px(5)));
  const TVellomaPropertyValue& accent = s.GetProperty(InternStringId("--accent"));
  ASSERT_EQ(accent.Kind, pvkTokens);
  ASSERT_EQ(accent.Tokens.size(), 1u);
  EXPECT_EQ(accent.Tokens[0].Value, "blue");
  EXPECT_FALSE(s.HasProperty(vsid_height));
  EXPECT_EQ(s.GetProperty(InternStringId("--empty")).Kind, pvkTokens);
  // An absent property must read as a neutral value: no kind, no importance and no tokens left
  // from another property.
  const TVellomaPropertyValue& none = s.GetProperty(vsid_min_height);
  EXPECT_EQ(none.Kind, pvkNone);
  EXPECT_FALSE(none.Important);
  EXPECT_TRUE(none.Tokens.empty());
}

// Zero needs no unit but 5 does. Absolute units become pixels inside calc(): 12pt is 12 * 96 / 72
// = 16, and 6pc + 1in is 96 + 96 = 192. The maximum of clamp(10px, 50px, 20px) cuts 50 down to 20,
// and min() of pixels and a percentage is rejected. A span of 3 is stored as -3 without a unit, so
// line -2 is kept apart from it by the px unit.
TEST(VellomaStyle, LengthFlagsAndKeywords) {
  struct Case {
    const char* Css;
    int32_t Id;
    // Where this is false the wanted length is not looked at, which is why those rows leave it
    // empty.
    bool Stored;
    TVellomaCssLength Want;
  } cases[] = {
      {"width: 0", vsid_width, true, Px(0)},
      {"width: -5px", vsid_width, false, {}},
      {"width: 5", vsid_width, false, {}},
      {"width: AUTO", vsid_width, true, TVellomaCssLength::MakePredefined(0)},
      {"width: 10PX", vsid_width, true, Px(10)},
      {"width: 10qq", vsid_width, false, {}},
      {"width: 1fr", vsid_width, false, {}},  // a flexible size only in grid tracks
      {"width: 10\\%", vsid_width, false, {}},  // an escaped % makes a dimension
      {"line-height: 1.5", vsid_line_height, true, TVellomaCssLength::Make(1.5f, cssUnitsNone)},
      {"margin-left: -3em", vsid_margin_left, true, TVellomaCssLength::Make(-3, cssUnitsEm)},
      {"padding-left: -1px", vsid_padding_left, false, {}},
      {"z-index: 1.5", vsid_z_index, false, {}},
      {"z-index: 2", vsid_z_index, true, TVellomaCssLength::Make(2, cssUnitsNone)},
      {"font-size: larger", vsid_font_size, true, TVellomaCssLength::MakePredefined(8)},
      {"max-width: none", vsid_max_width, true, TVellomaCssLength::MakePredefined(0)},
      {"border-left-width: thick", vsid_border_left_width, true, Px(5)},
      {"font-weight: bold", vsid_font_weight, true, TVellomaCssLength::MakePredefined(1)},
      {"font-weight: 650", vsid_font_weight, true, TVellomaCssLength::Make(650, cssUnitsNone)},
      {"font-weight: 1001", vsid_font_weight, false, {}},
      {"grid-column-start: span 3", vsid_grid_column_start, true, TVellomaCssLength::Make(-3, cssUnitsNone)},
      {"grid-column-start: 0", vsid_grid_column_start, false, {}},
      {"grid-row-end: -2", vsid_grid_row_end, true, TVellomaCssLength::Make(-2, cssUnitsPx)},
      {"grid-row-end: -2px", vsid_grid_row_end, false, {}},
      {"grid-row-end: span -2", vsid_grid_row_end, false, {}},
      {"width: calc(100% - 20px)", vsid_width, true, [] {
         // SetCalc takes the pixels first and the percentage second, the reverse of the order in
         // the CSS text.
         TVellomaCssLength l;
         l.SetCalc(-20, 100);
         return l;
       }()},
      {"width: calc(50%)", vsid_width, true, TVellomaCssLength::Make(50, cssUnitsPercentage)},
      {"width: calc(10px * 3)", vsid_width, true, Px(30)},
      {"width: calc(2 * 50%)", vsid_width, true, TVellomaCssLength::Make(100, cssUnitsPercentage)},
      {"width: calc(100% / 0)", vsid_width, false, {}},
      {"width: calc(12pt)", vsid_width, true, Px(16)},
      {"width: calc(6pc + 1in)", vsid_width, true, Px(192)},
      {"width: calc(1q)", vsid_width, false, {}},
      {"width: calc(10mm)", vsid_width, true, Px(float(10 * 96 / 25.4))},
      {"width: calc(10px * 5px)", vsid_width, false, {}},
      {"width: calc(10px 5px)", vsid_width, false, {}},
      {"width: min(10px, 2in, 30px)", vsid_width, true, Px(10)},
      {"width: max(10%, 30%)", vsid_width, true, TVellomaCssLength::Make(30, cssUnitsPercentage)},
      {"width: clamp(10px, 50px, 20px)", vsid_width, true, Px(20)},
      {"width: min(10px, 50%)", vsid_width, false, {}},
      {"margin-top: calc((1px + 2px) * (3))", vsid_margin_top, true, Px(9)},
  };
  for (const auto& c : cases) {
    TVellomaStyle s;
    s.AddStyleText(c.Css, "");
    if (c.Stored)
      EXPECT_TRUE(IsLength(s, c.Id, c.Want)) << c.Css;
    else
      EXPECT_FALSE(s.HasProperty(c.Id)) << c.Css;
  }
}

TEST(VellomaStyle, FlexibleSizesOnlyInGridTracks) {
  TVellomaStyle s;
  s.AddStyleText("grid-template-columns: 1fr minmax(10px, 2fr)", "");
  const TVellomaPropertyValue& v = s.GetProperty(vsid_grid_template_columns);
  ASSERT_EQ(v.Kind, pvkLengthList);
  // The sizes are read by position below, so a wrong count has to end the test here. Entry 3 is
  // the maximum of minmax().
  ASSERT_EQ(v.LengthList.size(), 4u);  // 1fr, then the minmax marker, minimum and maximum
  EXPECT_EQ(v.LengthList[0].Units(), cssUnitsFr);
  EXPECT_EQ(v.LengthList[0].Value(), 1);
  EXPECT_EQ(v.LengthList[3].Units(), cssUnitsFr);
  EXPECT_EQ(v.LengthList[3].Value(), 2);
  // A flexible size is refused as the minimum of minmax() and outside grid tracks. An invalid
  // track drops the whole declaration, so the valid 1fr before the escaped percentage is not
  // stored either.
  for (const char* css : {"grid-template-columns: minmax(1fr, 10px)", "grid-template-rows: 1fr 10\\%",
                          "margin-left: 2fr", "flex-basis: 1fr", "min-width: 1fr"}) {
    TVellomaStyle bad;
    bad.AddStyleText(css, "");
    EXPECT_TRUE(bad.IsEmpty()) << css;
  }
}

// repeat() in a track list: the tracks written out that many times, at most as many
// tracks as placement allows; a count that is no positive integer, an empty or nested
// repeat and auto-fill are rejected.
TEST(VellomaStyle, GridTrackRepeat) {
  TVellomaStyle s;
  s.AddStyleText("grid-template-columns: 10px repeat(2, 1fr minmax(5px, auto)) 20px", "");
  const TVellomaPropertyValue& v = s.GetProperty(vsid_grid_template_columns);
  ASSERT_EQ(v.Kind, pvkLengthList);
  // One entry for 10px, twice the four entries for 1fr and minmax(), and one for 20px make 10. The
  // second repetition starts at index 5, its minimum of 5px is at 7, and the final track is at 9.
  ASSERT_EQ(v.LengthList.size(), 10u);
  EXPECT_EQ(v.LengthList[1].Units(), cssUnitsFr);
  EXPECT_EQ(v.LengthList[5].Units(), cssUnitsFr);
  EXPECT_EQ(v.LengthList[7].Value(), 5);
  EXPECT_EQ(v.LengthList[9].Value(), 20);

  // The requested two billion tracks must be cut to the limit. Each of these tracks takes one
  // entry, so the number of entries equals the number of tracks here, which would not hold with
  // minmax().
  TVellomaStyle many;
  many.AddStyleText("grid-template-rows: repeat(1000000000, 1px 2px)", "");
  const TVellomaPropertyValue& m = many.GetProperty(vsid_grid_template_rows);
  ASSERT_EQ(m.Kind, pvkLengthList);
  EXPECT_EQ(m.LengthList.size(), size_t(kVellomaGridMaxTracks));

  for (const char* css : {"grid-template-columns: repeat(0, 1px)", "grid-template-columns: repeat(2.5, 1px)",
                          "grid-template-columns: repeat(2)", "grid-template-columns: repeat(2, )",
                          "grid-template-columns: repeat(auto-fill, 10px)",
                          "grid-template-columns: repeat(2, repeat(2, 1px))", "grid-template-columns: repeat(2 1px)"}) {
    TVellomaStyle bad;
    bad.AddStyleText(css, "");
    EXPECT_TRUE(bad.IsEmpty()) << css;
  }
}

// Some numbers are built from flags: 5 is underline 1 plus line-through 4, 2052 is 0x800 for safe
// plus index 4, and 515 is 0x200 for first plus index 3. The value auto is accepted by align-self
// and refused by align-items. The old name word-wrap is stored as overflow-wrap.
TEST(VellomaStyle, KeywordAndNumberProperties) {
  struct Case {
    const char* Css;
    int32_t Id;
    int32_t Want;  // -999: nothing stored
  } cases[] = {
      {"display: Flex", vsid_display, 16},
      {"display: flex block", vsid_display, -999},
      {"word-wrap: break-word", vsid_overflow_wrap, 1},
      {"order: 2.5", vsid_order, -999},
      {"order: -1", vsid_order, -1},
      {"text-decoration-line: underline line-through", vsid_text_decoration_line, 5},
      {"text-emphasis-position: over right", vsid_text_emphasis_position, int32_t(0x80000004u)},
      {"align-self: safe center", vsid_align_self, 2052},
      {"align-items: first baseline", vsid_align_items, 515},
      {"align-items: auto", vsid_align_items, -999},
      {"align-self: auto", vsid_align_self, 0},
      {"border-top-style: dashed", vsid_border_top_style, 3},
  };
  for (const auto& c : cases) {
    TVellomaStyle s;
    s.AddStyleText(c.Css, "");
    EXPECT_EQ(Keyword(s, c.Id), c.Want) << c.Css;
  }
  TVellomaStyle s;
  s.AddStyleText("opacity: 1.5; flex-grow: 2; background-position-x: 10px", "");
  // Opacity is limited to 1, while a flex-grow of 2 is kept as written. A position longhand
  // declared on its own leaves nothing stored.
  EXPECT_EQ(s.GetProperty(vsid_opacity).Number, 1.0f);
  EXPECT_EQ(s.GetProperty(vsid_flex_grow).Number, 2.0f);
  EXPECT_FALSE(s.HasProperty(vsid_background_position_x));
}

// Halves round up: 50% alpha is 127.5 and becomes 128, 0.3 is 76.5 and becomes 77, and a channel
// of 10% is 25.5 and becomes 26. Channels out of range are limited, so 300 gives 255 and -5 gives
// 0. For hsl(120 50 50) the channels run from 0.25 to 0.75, which gives 64 and 191. The short
// #0f08 doubles its last digit to 0x88, which is 136.
TEST(VellomaStyle, ColourForms) {
  struct Case {
    const char* Css;
    bool Stored;
    TVellomaWebColor Want;
  } cases[] = {
      {"rgb(100%, 0%, 0%)", true, TVellomaWebColor::Create(255, 0, 0)},
      {"rgb(255 0 0 / 50%)", true, TVellomaWebColor::Create(255, 0, 0, 128)},
      {"rgb(300, -5, 0)", true, TVellomaWebColor::Create(255, 0, 0)},
      {"rgb(1, 2)", false, {}},
      {"rgb(1, 2, 3, 4, 5)", false, {}},
      {"rgb(1 2, 3)", false, {}},
      {"rgba(0, 0, 0, 0.3)", true, TVellomaWebColor::Create(0, 0, 0, 77)},
      {"hsl(120deg, 100%, 50%)", true, TVellomaWebColor::Create(0, 255, 0)},
      {"hsl(120, 100%, 50%)", true, TVellomaWebColor::Create(0, 255, 0)},
      {"hsl(0.5turn 100% 50%)", true, TVellomaWebColor::Create(0, 255, 255)},
      // The comma form keeps rgb() channels of one kind and hsl() in percentages; the
      // space form mixes freely.
      {"rgb(10%, 20, 30)", false, {}},
      {"rgb(10% 20 30)", true, TVellomaWebColor::Create(26, 20, 30)},
      {"hsl(120, 50, 50)", false, {}},
      {"hsla(120, 50%, 50, 0.5)", false, {}},
      {"hsl(120 50 50)", true, TVellomaWebColor::Create(64, 191, 64)},
      {"#0f08", true, TVellomaWebColor::Create(0, 255, 0, 136)},
      {"RebeccaPurple", true, TVellomaWebColor::Create(102, 51, 153)},
      {"nonsense", false, {}},
  };
  for (const auto& c : cases) {
    TVellomaStyle s;
    s.AddStyleText(std::string("background-color: ") + c.Css, "");
    if (!c.Stored) {
      EXPECT_FALSE(s.HasProperty(vsid_background_color)) << c.Css;
      // A rejected colour has no value to compare, and going on would fail the assertion on the
      // kind.
      continue;
    }
    ASSERT_EQ(s.GetProperty(vsid_background_color).Kind, pvkColor) << c.Css;
    EXPECT_EQ(s.GetProperty(vsid_background_color).Color, c.Want) << c.Css;
  }
  TVellomaStyle s;
  s.AddStyleText("color: currentcolor; background-color: currentColor", "");
  // On the color property itself currentcolor means the parent's colour, so it is stored as
  // inherit. On another property it stays a colour with a flag, because the element's own colour
  // decides it.
  EXPECT_EQ(s.GetProperty(vsid_color).Kind, pvkInherit);
  EXPECT_EQ(s.GetProperty(vsid_background_color).Color.IsCurrentColor, 1);
}

} // namespace
} // namespace lorimand
