// Shorthand cases the CSSOM comparison cannot show: values the engine keeps in its
// own form (system fonts, base URLs, the one-axis overflow, the flags of
// text-decoration and text-emphasis).
#include "Velloma/Css/Velloma.CssShorthands.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Css/Velloma.Style.h"

#include <gtest/gtest.h>

namespace lorimand {
namespace {

TEST(VellomaCssShorthands, FontForms) {
  TVellomaStyle s;
  // The second argument is the base URL, left empty where no image is involved.
  s.AddStyleText("font: menu", "");
  EXPECT_EQ(s.GetProperty(vsid_font_family).Text, "menu");
  EXPECT_EQ(s.GetProperty(vsid_font_size).Length.Predefined(), 3);  // medium
  EXPECT_TRUE(s.GetProperty(vsid_line_height).Length.IsPredefined());

  TVellomaStyle t;
  t.AddStyleText("font: 12px/1.5 \"Segoe UI\", sans-serif", "");
  // The family list is stored joined by commas, with neither quotes nor the space after the comma.
  EXPECT_EQ(t.GetProperty(vsid_font_family).Text, "Segoe UI,sans-serif");
  // A line height without a unit stays a bare factor and is not turned into a length, which would
  // inherit differently.
  EXPECT_EQ(t.GetProperty(vsid_line_height).Length.Units(), cssUnitsNone);
  EXPECT_EQ(t.GetProperty(vsid_line_height).Length.Value(), 1.5f);
  // The weight was not written, so the shorthand resets it to normal, index 0.
  EXPECT_EQ(t.GetProperty(vsid_font_weight).Length.Predefined(), 0);

  // Three declarations, each invalid on its own: a font without a family, a wide keyword mixed
  // with another value, and a family list with an empty entry. Each must be dropped whole, as a
  // single leftover longhand would make the style non-empty.
  TVellomaStyle bad;
  bad.AddStyleText("font: 12px; font: bold inherit; font-family: a, , b", "");
  EXPECT_TRUE(bad.IsEmpty());
}

// The URL stays as written and the base goes into a property of its own beside it. The two must be
// set together, or a relative URL would later be resolved against the wrong place.
TEST(VellomaCssShorthands, ListStyleAndImagesKeepTheirBaseUrl) {
  TVellomaStyle s;
  s.AddStyleText("list-style: url(m.png) inside", "http://host/a/");
  EXPECT_EQ(s.GetProperty(vsid_list_style_image).Text, "m.png");
  EXPECT_EQ(s.GetProperty(vsid_list_style_image_baseurl).Text, "http://host/a/");
  EXPECT_EQ(s.GetProperty(vsid_list_style_type).Keyword, 2);  // disc
  EXPECT_EQ(s.GetProperty(vsid_list_style_position).Keyword, 0);

  TVellomaStyle b;
  b.AddStyleText("background-image: url(a.png), none", "http://host/b/");
  // Each layer is one token and the comma is not kept, so "none" holds the place of the second
  // layer. One base URL serves the whole list.
  ASSERT_EQ(b.GetProperty(vsid_background_image).Tokens.size(), 2u);
  EXPECT_EQ(b.GetProperty(vsid_background_image_baseurl).Text, "http://host/b/");
}

TEST(VellomaCssShorthands, EngineOwnForms) {
  TVellomaStyle s;
  s.AddStyleText("overflow: hidden scroll; text-emphasis: \"x\" red; grid-column: 2 / span 3; gap: 10px;"
                 "border-spacing: 1px 2px; text-decoration: underline overline",
                 "");
  EXPECT_EQ(s.GetProperty(vsid_overflow).Keyword, 1);  // the engine's single axis takes x
  EXPECT_EQ(s.GetProperty(InternStringId("overflow-y")).Keyword, 2);
  EXPECT_EQ(s.GetProperty(vsid_text_emphasis_style).Text, "x");
  EXPECT_EQ(s.GetProperty(vsid_text_emphasis_color).Color.Red, 255);
  EXPECT_EQ(s.GetProperty(vsid_grid_column_start).Length.Value(), 2);
  EXPECT_EQ(s.GetProperty(vsid_grid_column_end).Length.Value(), -3);
  // A single gap value serves the columns too.
  EXPECT_EQ(s.GetProperty(vsid_column_gap).Length.Value(), 10);
  EXPECT_EQ(s.GetProperty(vsid__velloma_border_spacing_y).Length.Value(), 2);
  // The lines are flags that add up: underline and overline together give 3.
  EXPECT_EQ(s.GetProperty(vsid_text_decoration_line).Keyword, 3);
  EXPECT_EQ(s.GetProperty(vsid_text_decoration_color).Color.IsCurrentColor, 1);  // reset by the shorthand

  // The inherit table and the wider table of ids a pending shorthand marks.
  ASSERT_TRUE(ShorthandLonghands(vsid_border));
  // Width, style and colour for each of the four sides make 12.
  EXPECT_EQ(ShorthandLonghands(vsid_border)->size(), 12u);
  // border-radius is missing from the first table and present in the second, so the two lookups
  // are not interchangeable. Both return null for an id they do not hold, as with the plain width
  // property.
  EXPECT_FALSE(ShorthandLonghands(vsid_border_radius));
  ASSERT_TRUE(ExpansionLonghands(vsid_border_radius));
  EXPECT_EQ(ExpansionLonghands(vsid_border_radius)->size(), 8u);
  EXPECT_FALSE(ExpansionLonghands(vsid_width));
}

// grid-area, grid-row and grid-column: slash-separated line values in the order
// row-start, column-start, row-end, column-end; missing ones are auto and one
// invalid value (or one value too many) drops the whole declaration.
TEST(VellomaCssShorthands, GridLinesFromSlashSeparatedValues) {
  // Two markers far outside any line number: kAuto expects a property that is set to a predefined
  // value, kUnset one that is absent. The difference matters because a missing part of a valid
  // shorthand is reset to auto, while an invalid declaration touches nothing.
  constexpr float kAuto = 1e9f, kUnset = -1e9f;
  // Has to stay in the order of Lines in the table, since both are read with the same index.
  const int32_t ids[4] = {vsid_grid_row_start, vsid_grid_column_start, vsid_grid_row_end, vsid_grid_column_end};
  const struct {
    const char* Text;
    float Lines[4];
  } cases[] = {
      {"grid-area: 2 / 3 / span 2 / 4", {2, 3, -2, 4}},
      {"grid-area: 2", {2, kAuto, kAuto, kAuto}},
      {"grid-area: span 2 / 1", {-2, 1, kAuto, kAuto}},
      {"grid-area: auto / 2 / 3", {kAuto, 2, 3, kAuto}},
      {"grid-area: 1 / 1 / 2 / 2 / 3", {kUnset, kUnset, kUnset, kUnset}},
      {"grid-area: 1 / 0", {kUnset, kUnset, kUnset, kUnset}},
      {"grid-area: 3 /", {kUnset, kUnset, kUnset, kUnset}},
      {"grid-area: / 3", {kUnset, kUnset, kUnset, kUnset}},
      {"grid-area: 2 / 2; grid-area: 1 / span 0", {2, 2, kAuto, kAuto}},
      {"grid-row: 2 / span 3", {2, kUnset, -3, kUnset}},
      {"grid-row: 4", {4, kUnset, kAuto, kUnset}},
      {"grid-row: 1 /", {kUnset, kUnset, kUnset, kUnset}},
      {"grid-column: 1 / 2 / 3", {kUnset, kUnset, kUnset, kUnset}},
      {"grid-column: span 2", {kUnset, -2, kUnset, kAuto}},
  };
  // Each case starts with an empty style, so whatever is set comes from its own text. In
  // "grid-area: 2 / 2; grid-area: 1 / span 0" the second declaration is invalid, and the values of
  // the first survive. "grid-row: 4" sets the row end to auto and leaves both column ids unset.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TVellomaStyle s;
    s.AddStyleText(c.Text, "");
    for (int i = 0; i < 4; ++i) {
      if (c.Lines[i] == kUnset) {
        EXPECT_FALSE(s.HasProperty(ids[i])) << i;
        continue;
      }
      // Checked before the value is read, so that a missing property is reported as such and not
      // as a wrong number.
      ASSERT_TRUE(s.HasProperty(ids[i])) << i;
      const TVellomaCssLength& l = s.GetProperty(ids[i]).Length;
      if (c.Lines[i] == kAuto)
        EXPECT_TRUE(l.IsPredefined()) << i;
      else
        EXPECT_EQ(l.Value(), c.Lines[i]) << i;
    }
  }
  ASSERT_TRUE(ShorthandLonghands(InternStringId("grid-area")));
  EXPECT_EQ(ShorthandLonghands(InternStringId("grid-area"))->size(), 4u);
}

} // namespace
} // namespace lorimand
