/*
 * Pins the numbering of the table that turns names into ids and back. A list of names written out
 * here is split into a vector whose index is the expected id, and the table, the enumeration and
 * the lookup are all held against it. Ids 0 to 352 are predefined, 353 is the empty name, 354 is
 * "*", and other names are appended from 355 on. Nothing here resets the table, so the tests share
 * the names they add.
 */
#include "Velloma/Base/Velloma.StringId.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace lorimand {
namespace {

// The predefined names as the engine's documentation lists them, ten to a line.
const char* const PinnedNames[] = {
  "a, abbr, acronym, address, applet, area, article, aside, audio, b",
  "base, basefont, bdi, bdo, bgsound, big, blink, blockquote, body, br",
  "button, canvas, caption, center, cite, code, col, colgroup, data, datalist",
  "dd, del, desc, details, dfn, dialog, dir, div, dl, dt",
  "em, embed, fieldset, figcaption, figure, footer, foreignobject, form, frame, frameset",
  "h1, h2, h3, h4, h5, h6, head, header, hgroup, hr",
  "html, i, iframe, image, img, input, ins, isindex, kbd, keygen",
  "label, legend, li, link, listing, main, malignmark, map, mark, marquee",
  "math, menu, menuitem, meta, meter, mglyph, mi, mn, mo, ms",
  "mtext, multicol, nav, nextid, nobr, noembed, noframes, noscript, object, ol",
  "optgroup, option, output, p, param, picture, plaintext, pre, progress, q",
  "rb, rp, rt, rtc, ruby, s, samp, script, search, section",
  "select, small, source, spacer, span, strike, strong, style, sub, summary",
  "sup, svg, table, tbody, td, template, textarea, tfoot, th, thead",
  "time, title, tr, track, tt, u, ul, var, video, wbr",
  "xmp, annotation-xml",
  "-tag-before, -tag-after",
  "before, after, root, only-child, only-of-type, first-child, first-of-type, last-child, last-of-type, nth-child",
  "nth-of-type, nth-last-child, nth-last-of-type, is, not, lang, active, hover, checked, disabled",
  "focus",
  "background, background-color, background-image, background-image-baseurl, background-repeat, background-origin, background-clip, background-attachment, background-size, background-position",
  "background-position-x, background-position-y, background-gradient, border, border-width, border-style, border-color, border-spacing, -velloma-border-spacing-x, -velloma-border-spacing-y",
  "border-top, border-right, border-bottom, border-left, border-top-style, border-right-style, border-bottom-style, border-left-style, border-top-width, border-right-width",
  "border-bottom-width, border-left-width, border-top-color, border-right-color, border-bottom-color, border-left-color, border-radius, border-radius-x, border-radius-y, border-top-left-radius",
  "border-top-right-radius, border-bottom-right-radius, border-bottom-left-radius, border-top-left-radius-x, border-top-right-radius-x, border-bottom-right-radius-x, border-bottom-left-radius-x, border-top-left-radius-y, border-top-right-radius-y, border-bottom-right-radius-y",
  "border-bottom-left-radius-y, list-style, list-style-type, list-style-position, list-style-image, list-style-image-baseurl, margin, margin-top, margin-right, margin-bottom",
  "margin-left, padding, padding-top, padding-right, padding-bottom, padding-left, font, font-family, font-style, font-variant",
  "font-weight, font-size, line-height, text-decoration, text-decoration-style, text-decoration-line, text-decoration-color, text-decoration-thickness, text-emphasis, text-emphasis-style",
  "text-emphasis-color, text-emphasis-position, white-space, text-align, vertical-align, color, width, height, min-width, min-height",
  "max-width, max-height, position, overflow, display, visibility, appearance, box-sizing, z-index, float",
  "clear, text-indent, top, right, bottom, left, cursor, content, border-collapse, text-transform",
  "flex, flex-flow, flex-direction, flex-wrap, justify-content, align-items, align-content, align-self, flex-grow, flex-shrink",
  "flex-basis, gap, row-gap, column-gap, grid-template-columns, grid-template-rows, grid-column-start, grid-column-end, grid-row-start, grid-row-end",
  "grid-column, grid-row, justify-items, justify-self, caption-side, order, opacity, overflow-wrap, word-wrap, counter-reset",
  "counter-increment",
  "deg, grad, rad, turn, initial, auto, none, linear-gradient, repeating-linear-gradient, radial-gradient",
  "repeating-radial-gradient, conic-gradient, repeating-conic-gradient",
  "charset, layer, import, media, and, or, boolean, plain, range, discrete",
  "integer, length, resolution, ratio, keyword, orientation, portrait, landscape, device-width, device-height",
  "aspect-ratio, device-aspect-ratio, color-index, monochrome",
};

// Flattens PinnedNames so that the index of a name is its id: "a, abbr" gives "a" at 0 and "abbr"
// at 1. The line breaks of the array carry no meaning, but moving a name or adding one in the
// middle shifts every id after it.
std::vector<std::string> PinnedList() {
  std::vector<std::string> names;
  for (const char* line : PinnedNames) {
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ',')) {
      const size_t b = item.find_first_not_of(' ');
      // The comma split leaves the blank before a name, which is cut here. An item without any
      // text would give npos and make substr throw, so the list must hold no blank entries.
      names.push_back(item.substr(b));
    }
  }
  return names;
}

// Checks one id three ways: the table, the name derived from the enumerator and the lookup of the
// name. A name listed twice would fail the lookup, since one text can't return two ids.
TEST(VellomaStringId, PredefinedOrderIsPinned) {
  const std::vector<std::string> names = PinnedList();
  // ASSERT and not EXPECT: the loop runs to VellomaPredefinedStringIds and would index past the
  // end of a shorter list.
  ASSERT_EQ(names.size(), static_cast<size_t>(VellomaPredefinedStringIds));
  for (int32_t id = 0; id < VellomaPredefinedStringIds; ++id) {
    SCOPED_TRACE(names[static_cast<size_t>(id)]);
    EXPECT_EQ(StringIdToName(id), names[static_cast<size_t>(id)]);
    EXPECT_EQ(StringIdEnumName(static_cast<TVellomaStringId>(id)), names[static_cast<size_t>(id)]);
    EXPECT_EQ(InternStringId(names[static_cast<size_t>(id)]), id);
  }
}

// Samples the numeric values of the enumerators, which PredefinedOrderIsPinned reaches only by
// casting numbers. Several samples sit where a group starts or ends, such as 151 and 152, so a
// name slipped into an earlier group shows up here.
TEST(VellomaStringId, EnumerationValues) {
  struct Case { TVellomaStringId Value; int32_t Id; const char* Name; };
  const Case cases[] = {
    {vsid_a, 0, "a"},
    {vsid_div, 37, "div"},
    {vsid_annotation_xml, 151, "annotation-xml"},
    {vsid__tag_before, 152, "-tag-before"},
    {vsid_focus, 174, "focus"},
    {vsid_background_color, 176, "background-color"},
    {vsid__velloma_border_spacing_x, 193, "-velloma-border-spacing-x"},
    {vsid_counter_increment, 315, "counter-increment"},
    {vsid_and, 333, "and"},
    {vsid_monochrome, 352, "monochrome"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int32_t>(c.Value), c.Id) << c.Name;
    EXPECT_EQ(StringIdToName(c.Id), c.Name);
  }
}

// The first five characters go if they are the prefix "vsid_", then each underscore left becomes a
// hyphen. So "vsid__tag_before" loses "vsid_", leaves "_tag_before" and ends as "-tag-before".
TEST(VellomaStringId, EnumNameRule) {
  EXPECT_EQ(StringIdEnumName("vsid__tag_before"), "-tag-before");
  EXPECT_EQ(StringIdEnumName("vsid_annotation_xml"), "annotation-xml");
  EXPECT_EQ(StringIdEnumName("vsid_"), "vsid-");  // not longer than 5: only underscores change
  EXPECT_EQ(StringIdEnumName("other_name"), "other-name");
}

// Lookup folds A to Z before it compares, so the three spellings of "div" share id 37. The empty
// text and "*" have fixed ids right behind the predefined names.
TEST(VellomaStringId, InterningFoldsAsciiCaseOnly) {
  EXPECT_EQ(InternStringId("DIV"), 37);
  EXPECT_EQ(InternStringId("div"), 37);
  EXPECT_EQ(InternStringId("Div"), 37);
  EXPECT_EQ(InternStringId("background-color"), 176);
  EXPECT_EQ(InternStringId("-velloma-border-spacing-x"), 193);
  EXPECT_EQ(InternStringId(""), EmptyStringId);
  EXPECT_EQ(InternStringId("*"), StarStringId);
  EXPECT_EQ(EmptyStringId, 353);
  EXPECT_EQ(StarStringId, 354);
  EXPECT_EQ(StringIdToName(EmptyStringId), "");
  EXPECT_EQ(StringIdToName(StarStringId), "*");

  // Accented letters keep their case: \u00C9 and \u00E9 differ.
  const int32_t upper = InternStringId("caf\xC3\x89");
  // The two names differ only in their last UTF-8 byte, 89 against A9. Folding bytes above 7F
  // would merge them or break the encoding.
  const int32_t lower = InternStringId("caf\xC3\xA9");
  EXPECT_NE(upper, lower);
  // Only a lower bound, because the exact id depends on how many names were interned before.
  EXPECT_GE(upper, 355);
  EXPECT_EQ(InternStringId("CAF\xC3\x89"), upper);

  // The last check of this block needs a name that is new to the table: had "myclass-name" been
  // interned earlier, its id would not have to be the last one.
  const std::string mixed = "MyClass-Name";
  const int32_t id = InternStringId(mixed);
  EXPECT_EQ(StringIdToName(id), "myclass-name");
  EXPECT_EQ(mixed, "MyClass-Name");
  EXPECT_EQ(id + 1, StringIdCount());  // appended at the end
}

// Ids start at 0, so the count itself is the first unknown one. Such ids yield an empty name
// rather than an error.
TEST(VellomaStringId, UnknownIdsGiveEmptyName) {
  EXPECT_EQ(StringIdToName(-1), "");
  EXPECT_EQ(StringIdToName(StringIdCount()), "");
  EXPECT_EQ(StringIdToName(INT32_MAX), "");
  EXPECT_EQ(StringIdToName(INT32_MIN), "");
}

// Four threads intern the same 500 names in the same order, so they compete to add each one.
// Whichever comes first, all must get the same id.
TEST(VellomaStringId, ConcurrentInterningAgrees) {
  // The outer vector has its final size before a thread starts, and each thread appends only to
  // its own element, so the result lists need no lock.
  std::vector<std::thread> threads;
  std::vector<std::vector<int32_t>> ids(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &ids] {
      for (int i = 0; i < 500; ++i)
        ids[static_cast<size_t>(t)].push_back(InternStringId("concurrent-" + std::to_string(i)));
    });
  // Joining comes before any read of ids, and it also keeps ids alive while the threads hold a
  // reference to it.
  for (auto& th : threads)
    th.join();
  for (int t = 1; t < 4; ++t)
    EXPECT_EQ(ids[static_cast<size_t>(t)], ids[0]);
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(StringIdToName(ids[0][static_cast<size_t>(i)]), "concurrent-" + std::to_string(i));
}

} // namespace
} // namespace lorimand
