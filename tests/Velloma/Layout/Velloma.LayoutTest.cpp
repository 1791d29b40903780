// Layout of hostile and edge-case pages: every box stays finite, and pages the
// reference corpus does not reach lay out as CSS says.

#include "LayoutTestSupport.h"

#include <string>

#include <gtest/gtest.h>

#include <cmath>

namespace lorimand {
namespace {

TEST(VellomaLayout, HostileSizesLayOutFinitely) {
  const char* pages[] = {
      "<div style='margin:1e30px'>x</div><div style='margin-top:-1e30px'>y</div>",
      "<div style='width:-50px;padding:-3px'>x</div>",
      "<div style='width:1e38px;height:1e38px;border:1e30px solid'>x</div>",
      "<div style='float:left;width:1e30px;height:10px'></div><div style='float:left;width:-1e30px'>x</div>text",
      "<div style='text-indent:-1e30px'>a b c</div><div style='text-indent:1e30px'>a b c</div>",
      "<div style='position:absolute;left:1e30px;right:1e30px;top:-1e30px'>x</div>",
      "<span style='padding:0 1e30px;margin:0 -1e30px'>a b</span>",
      "<div style='line-height:1e30px'>a<br>b</div><div style='line-height:-5px'>c</div>",
      "<span style='margin:0 1e30px'>a<div style='margin:1e30px 0'>b</div><b>c<p style='height:1e38px'>d</p></b></span>",
      "<div style='position:absolute;left:10%;right:1e30px;width:1e30px;margin:0 auto;top:0;bottom:-1e30px'>x</div>",
      "<div style='height:1e38px'><div style='position:relative;top:1e30%;left:-1e30%'>x</div></div>",
      "<ul style='list-style-position:inside;font-size:1e30px'><li>a</li><li style='list-style-image:url(x/9999x9999-000000.png)'></li></ul>",
      ("<div style='line-height:1e30px'>a<span style='vertical-align:top;line-height:-1e30px'>b</span>"
       "<span style='vertical-align:bottom;line-height:1e30px'>c</span></div>"),
      "<div style='width:10px'><div style='float:left;width:1e30px;height:1e30px'></div>abcdef<br clear=all>g</div>",
  };
  for (const char* html : pages) {
    SCOPED_TRACE(html);
    TSquareFontContainer c;
    auto d = MakeDoc(html, &c);
    d->Render(300);
    ASSERT_NE(d->RootRender(), nullptr);
    ExpectFinite(*d->RootRender());
    EXPECT_TRUE(std::isfinite(d->Height()));
  }
}

TEST(VellomaLayout, ManyFloatsAndNarrowWidthsEnd) {
  std::string html;
  for (int i = 0; i < 300; ++i)
    html += "<div style='float:" + std::string(i % 2 ? "left" : "right") + ";width:" + std::to_string(7 + i % 50) +
            "px;height:" + std::to_string(3 + i % 7) + "px'></div>word ";
  for (float width : {0.0f, 1.0f, 37.0f, 300.0f}) {
    TSquareFontContainer c;
    auto d = MakeDoc(html, &c);
    d->Render(width);
    ExpectFinite(*d->RootRender());
  }
}

// A float inside inline content is measured before it is placed; nested floats
// must not repeat that work at every level (it used to double per level).
TEST(VellomaLayout, DeeplyNestedFloatsLayOutOnce) {
  std::string html;
  for (int i = 0; i < 300; ++i)
    html += i % 3 == 0 ? "<div>a <span style='float:left'>" : "<div>";
  html += "x";
  for (int i = 299; i >= 0; --i)
    html += i % 3 == 0 ? "</span></div>" : "</div>";
  TSquareFontContainer c;
  auto d = MakeDoc(html, &c);
  d->Render(300);
  ASSERT_NE(d->RootRender(), nullptr);
  ExpectFinite(*d->RootRender());
  EXPECT_GT(d->Height(), 0);
}

// Element geometry the corpus does not pin down.
TEST(VellomaLayout, BoxesOfSmallPages) {
  struct TCase {
    const char* Html;
    const char* Id;
    TVellomaPosition Want;
  };
  const TCase cases[] = {
      // An empty block between siblings: the gap is the largest of the three margins.
      {"<body style='margin:0'><div style='margin-bottom:10px'>a</div><div style='margin:25px 0'></div>"
       "<div id=t style='margin-top:5px'>b</div>", "t", {0, 45, 800, 20}},
      // A negative margin pulls the box up over the previous margin.
      {"<body style='margin:0'><div style='margin-bottom:20px'>a</div><div id=t style='margin-top:-30px'>b</div>",
       "t", {0, 10, 800, 20}},
      // A block formatting context with only floats is as tall as they are.
      {"<body style='margin:0'><div id=t style='overflow:hidden'><div style='float:left;width:10px;height:70px'></div></div>",
       "t", {0, 0, 800, 70}},
      // Two spaces collapse under normal and are kept under pre.
      {"<body style='margin:0'><span id=t>a  b</span>", "t", {0, 0, 60, 20}},
      {"<body style='margin:0'><span id=t style='white-space:pre'>a  b</span>", "t", {0, 0, 80, 20}},
      // text-indent 10% of a 300 px container.
      {"<body style='margin:0'><div style='width:300px;text-indent:10%'><span id=t>x</span></div>", "t", {30, 0, 20, 20}},
      // Auto margins share what a block of a set width leaves; none when it is wider.
      {"<body style='margin:0'><div style='width:500px'><div id=t style='width:300px;margin:0 auto'>x</div></div>",
       "t", {100, 0, 300, 20}},
      {"<body style='margin:0'><div style='width:200px'><div id=t style='width:300px;margin:0 auto'>x</div></div>",
       "t", {0, 0, 300, 20}},
      // A percentage padding-top resolves against the containing block's width.
      {"<body style='margin:0'><div style='width:400px;height:100px'><div id=t style='padding-top:10%'></div></div>",
       "t", {0, 0, 400, 40}},
      // A container of collapsed white space alone makes no line.
      {"<body style='margin:0'><div id=t>   <span> </span>  </div>", "t", {0, 0, 800, 0}},
      // A root element with a width of its own: the width is its content box's, as
      // for any other box under box-sizing content-box (CSS 2.2 10.2, 10.3.3), so
      // its content is 300 px wide and starts inside its margin, border and padding
      // (5 + 2 + 10); its margins, borders and paddings are not taken off the width
      // (which would leave 266 px). Chromium lays the page out so (reference page
      // root-width).
      {"<html style='width:300px;margin:5px;border:2px solid;padding:10px'><body style='margin:0'>"
       "<div id=t>x</div></body></html>", "t", {17, 17, 300, 20}},
      // A justified line spreads its free room over its spaces while that room is at
      // most a quarter of its content (60 of 240 px here); a line with more room
      // (240 of 60 px) stays at the start.
      {"<body style='margin:0'><div style='width:300px;text-align:justify'>aaaaaa <span id=t>bbbbb</span> cccc</div>",
       "t", {200, 0, 100, 20}},
      {"<body style='margin:0'><div style='width:300px;text-align:justify'>a <span id=t>b</span> ccccccccccccccc</div>",
       "t", {40, 0, 20, 20}},
      // An empty block that clearance moves below a float holds what follows there
      // (reference page clear-empty), also inside an inline box.
      {"<body style='margin:0'><div style='display:flow-root'><div style='float:left;width:50px;height:30px'></div>"
       "<span><div style='clear:left'></div><div id=t style='margin-top:10px'>e</div></span></div>", "t", {0, 40, 800, 20}},
      // clear both goes under the lower of two floats.
      {"<body style='margin:0'><div style='float:left;width:10px;height:30px'></div>"
       "<div style='float:right;width:10px;height:50px'></div><div id=t style='clear:both'>x</div>", "t", {0, 50, 800, 20}},
      // A line may break before and after a CJK ideograph (UAX 14, class ID), here
      // between the third and the fourth and between the ideograph and the latin word
      // after it, but not where white-space keeps the text on one line.
      {"<body style='margin:0'><div style='width:60px'><span id=t>\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"
       "\xE4\xB8\xAD</span></div>", "t", {0, 0, 60, 40}},
      {"<body style='margin:0'><div style='width:40px'><span id=t>\xE4\xB8\xAD" "ab</span></div>", "t", {0, 0, 40, 40}},
      {"<body style='margin:0'><div style='width:60px;white-space:nowrap'><span id=t>\xE4\xB8\xAD\xE6\x96\x87"
       "\xE5\xAD\x97\xE4\xB8\xAD</span></div>", "t", {0, 0, 80, 20}},
      // A float with clear left goes under the left floats before it; a float too wide
      // for the room beside earlier floats goes no higher than the bottom of any earlier
      // left float it would sit beside (CSS 2.2 9.5.1), here below both (Chromium agrees).
      {"<body style='margin:0'><div style='float:left;width:10px;height:30px'></div>"
       "<div id=t style='float:left;clear:left;width:10px;height:10px'></div>", "t", {0, 30, 10, 10}},
      {"<body style='margin:0'><div style='width:300px'><div style='float:left;width:200px;height:30px'></div>"
       "<div style='float:left;width:50px;height:60px'></div><div id=t style='float:left;width:100px;height:10px'></div>"
       "</div>", "t", {0, 60, 100, 10}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Html);
    TSquareFontContainer c;
    auto d = MakeDoc(std::string("<style>body{font-size:20px}</style>") + k.Html, &c);
    d->Render(800);
    const TVellomaPosition got = BoundingBox(d->GetElementById(k.Id));
    EXPECT_NEAR(got.X, k.Want.X, 0.01);
    EXPECT_NEAR(got.Y, k.Want.Y, 0.01);
    EXPECT_NEAR(got.Width, k.Want.Width, 0.01);
    EXPECT_NEAR(got.Height, k.Want.Height, 0.01);
  }
}

// A block that makes a formatting context of its own, or a replaced block, beside a
// float: its border box starts at the float's edge or at its own margin, whichever is
// further in (its margins may lie over the float), is narrower when its width is auto,
// and goes below the float only when its border box does not fit beside it (CSS 2.2
// 9.5; reference page beside-floats).
TEST(VellomaLayout, BlocksBesideFloatsKeepTheirBorderBoxOffThem) {
  struct TCase {
    const char* Html;  // after a 100 x 30 left float in a 300 px formatting context
    TVellomaPosition Want;  // of the element with id t
  };
  const TCase cases[] = {
      {"<div id=t style='overflow:hidden;margin-left:20px;margin-right:30px;height:10px'></div>", {100, 0, 170, 10}},
      {"<div id=t style='overflow:hidden;margin-left:150px;height:10px'></div>", {150, 0, 150, 10}},
      {"<div id=t style='overflow:hidden;margin-left:-20px;height:10px'></div>", {100, 0, 200, 10}},
      {"<div id=t style='overflow:hidden;width:150px;margin-left:20px;height:10px'></div>", {100, 0, 150, 10}},
      // The border box fits beside the float, the margin box does not.
      {"<div id=t style='overflow:hidden;width:190px;margin-left:20px;height:10px'></div>", {100, 0, 190, 10}},
      {"<div id=t style='overflow:hidden;width:150px;margin:0 auto;height:10px'></div>", {125, 0, 150, 10}},
      {"<img id=t src='100x20-ff0000.png' style='display:block'>", {100, 0, 100, 20}},
      {"<img id=t src='100x20-ff0000.png' style='display:block;margin-left:30px'>", {100, 0, 100, 20}},
      {"<img id=t src='250x20-ff0000.png' style='display:block'>", {0, 30, 250, 20}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Html);
    TSquareFontContainer c;
    auto d = MakeDoc(std::string("<style>body{font-size:20px;margin:0}</style><div style='width:300px;"
                                 "display:flow-root'><div style='float:left;width:100px;height:30px'></div>") +
                         k.Html + "</div>",
                     &c);
    d->Render(800);
    const TVellomaPosition got = BoundingBox(d->GetElementById("t"));
    EXPECT_NEAR(got.X, k.Want.X, 0.01);
    EXPECT_NEAR(got.Y, k.Want.Y, 0.01);
    EXPECT_NEAR(got.Width, k.Want.Width, 0.01);
    EXPECT_NEAR(got.Height, k.Want.Height, 0.01);
  }
  // A right float: the box ends at the float's edge or at its own margin.
  TSquareFontContainer c;
  auto d = MakeDoc("<style>body{font-size:20px;margin:0}</style><div style='width:300px;display:flow-root'>"
                   "<div style='float:right;width:100px;height:30px'></div>"
                   "<div id=t style='overflow:hidden;margin-right:20px;height:10px'></div></div>",
                   &c);
  d->Render(800);
  const TVellomaPosition got = BoundingBox(d->GetElementById("t"));
  EXPECT_NEAR(got.X, 0, 0.01);
  EXPECT_NEAR(got.Width, 200, 0.01);
}

// A float met on a line goes on that line when it fits beside the line's content
// without the collapsible spaces at its end, which then moves over; else below that
// line (CSS 2.2 9.5.1, as in Chromium: reference page floats-lines), also when the line
// is the container's last one or the one a block ends; the content after it flows
// around it there.
TEST(VellomaLayout, FloatsWithoutRoomOnTheirLineGoBelowIt) {
  const char* const fl = "<span id=f style='float:left;width:50px;height:50px'></span>";
  const struct {
    std::string Html;  // in a body of 20 px text without margins
    const char* Id;
    TVellomaPosition Want;
  } cases[] = {
      // Beside the line's content less its trailing space: the content moves over, and
      // the word that no longer fits goes to the next line, beside the float.
      {std::string("<div style='width:200px;margin-left:100px;border:1px solid'>aaaaaaa ") + fl +
           "<span id=t>bb</span></div>", "f", {101, 1, 50, 50}},
      {std::string("<div style='width:200px;margin-left:100px;border:1px solid'>aaaaaaa ") + fl +
           "<span id=t>bb</span></div>", "t", {151, 21, 40, 20}},
      // The last line of its container: the float below it, the next block's text beside it.
      {std::string("<div style='width:200px;margin-left:100px;border:1px solid'>aaaaaaaa ") + fl + "b</div>after",
       "f", {101, 21, 50, 50}},
      {std::string("<div style='width:200px;margin-left:100px;border:1px solid'>aaaaaaaa ") + fl +
           "b</div><span id=t>after</span>", "t", {151, 22, 100, 20}},
      // The line before a block: the float at the block's top, the block's text beside it.
      {std::string("<div style='width:200px'>aaaaaaaa ") + fl + "b<div><span id=t>block</span></div></div>",
       "f", {0, 20, 50, 50}},
      {std::string("<div style='width:200px'>aaaaaaaa ") + fl + "b<div><span id=t>block</span></div></div>",
       "t", {50, 20, 100, 20}},
      // The same inside an inline box that holds the block.
      {std::string("<div style='width:200px'><span>aaaaaaaa ") + fl + "b<div><span id=t>block</span></div></span></div>",
       "f", {0, 20, 50, 50}},
      // Below its line as high as it fits (beside an earlier float), before the next
      // line moves down to where its first word fits.
      {"<div style='width:200px'><div style='float:left;width:150px;height:40px'></div>a " + std::string(fl) + "bbb</div>",
       "f", {150, 20, 50, 50}},
      {"<div style='width:200px'><div style='float:left;width:150px;height:40px'></div>a " + std::string(fl) +
           "<span id=t>bbb</span></div>", "t", {0, 70, 60, 20}},
      // A preserved space counts: the float goes below the line.
      {std::string("<div style='width:200px;white-space:pre-wrap'>aaaaaaa ") + fl + "bb</div>", "f", {0, 20, 50, 50}},
      // A float with room on its line stays on it, the line's content after it.
      {std::string("<div style='width:200px'><span id=t>aa</span> ") + fl + "bb</div>", "t", {50, 0, 40, 20}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Html);
    TSquareFontContainer c;
    auto d = MakeDoc("<style>body{font-size:20px;margin:0}</style>" + k.Html, &c);
    d->Render(800);
    const TVellomaPosition got = BoundingBox(d->GetElementById(k.Id));
    EXPECT_NEAR(got.X, k.Want.X, 0.01);
    EXPECT_NEAR(got.Y, k.Want.Y, 0.01);
    EXPECT_NEAR(got.Width, k.Want.Width, 0.01);
    EXPECT_NEAR(got.Height, k.Want.Height, 0.01);
  }
}

// A top- or bottom-aligned box taller than the rest of its line makes the line as
// tall as itself; the line's text stays against the top under a top-aligned one and
// goes to the bottom under a bottom-aligned one; top-aligned ones are fitted first
// (reference page valign-top-bottom).
TEST(VellomaLayout, TopAndBottomAlignedBoxesTallerThanTheLine) {
  const struct {
    const char* Html;  // after the text <span id=t>x</span> on a line of 20 px text
    float TextY, LineHeight;
  } cases[] = {
      {"<img src='10x50-ff0000.png' style='vertical-align:bottom'>", 30, 50},
      {"<img src='10x50-ff0000.png' style='vertical-align:top'>", 0, 50},
      {"<span style='vertical-align:bottom;line-height:60px'>y</span>", 40, 60},
      {"<span style='vertical-align:top;line-height:60px'>y</span>", 0, 60},
      {"<img src='10x10-ff0000.png' style='vertical-align:top'><img src='10x50-ff0000.png' "
       "style='vertical-align:bottom'>", 30, 50},
      {"<img src='10x60-ff0000.png' style='vertical-align:top'><img src='10x50-ff0000.png' "
       "style='vertical-align:bottom'>", 0, 60},
      {"<img src='10x50-ff0000.png' style='vertical-align:bottom'><img src='10x60-ff0000.png' "
       "style='vertical-align:top'>", 0, 60},
      {"<span style='vertical-align:top;line-height:60px'>y</span><img src='10x50-ff0000.png' "
       "style='vertical-align:bottom'>", 0, 60},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Html);
    TSquareFontContainer c;
    auto d = MakeDoc(std::string("<style>body{font-size:20px;margin:0}</style><div id=line><span id=t>x</span>") +
                         k.Html + "</div>",
                     &c);
    d->Render(800);
    EXPECT_NEAR(BoundingBox(d->GetElementById("t")).Y, k.TextY, 0.01);
    EXPECT_NEAR(BoundingBox(d->GetElementById("line")).Height, k.LineHeight, 0.01);
  }
}

// List items: the number a list starts from, the room of an inside marker on the
// first line of the item however deep that line lies, and the line an empty item
// takes. (Chromium puts an inside marker before a block on a line of its own, and
// gives an empty item without a marker no height: reference page list-start lists
// both as differences.)
TEST(VellomaLayout, ListItemNumbersAndMarkerRoom) {
  struct TCase {
    const char* Html;
    TVellomaPosition Want;  // of the element with id t
  };
  const std::string inside = "<ol style='list-style-position:inside;margin:0;padding:0'";
  const TCase cases[] = {
      // HTML's rules for parsing integers: white space and a sign before the digits,
      // anything after them ignored; no number, or one past 32 bits, starts at 1.
      // The inside marker "N. " takes a glyph (20 px) a character.
      {"start='+10'><li><span id=t>x</span></li></ol>", {80, 0, 20, 20}},
      {"start=' 10'><li><span id=t>x</span></li></ol>", {80, 0, 20, 20}},
      {"start='\n\t10'><li><span id=t>x</span></li></ol>", {80, 0, 20, 20}},
      {"start='10px'><li><span id=t>x</span></li></ol>", {80, 0, 20, 20}},
      {"start='-10'><li><span id=t>x</span></li></ol>", {100, 0, 20, 20}},
      {"start='+-10'><li><span id=t>x</span></li></ol>", {60, 0, 20, 20}},
      {"start='99999999999'><li><span id=t>x</span></li></ol>", {60, 0, 20, 20}},
      {"start='-2147483648'><li><span id=t>x</span></li></ol>", {260, 0, 20, 20}},
      {"start=''><li><span id=t>x</span></li></ol>", {60, 0, 20, 20}},
      // Before a block the marker has an anonymous line of its own: the block's text
      // is not shifted, it comes a line lower.
      {"><li><p style='margin:0'><span id=t>x</span></p></li></ol>", {0, 20, 20, 20}},
      {"><li><div><div><p style='margin:0'><span id=t>x</span></p></div></div></li></ol>", {0, 20, 20, 20}},
      {" start='10'><li><p style='margin:0'><span id=t>x</span></p></li></ol>", {0, 20, 20, 20}},
      {"><li style='list-style-type:armenian'><p style='margin:0'><span id=t>x</span></p></li></ol>",
       {0, 20, 20, 20}},
      {"><li id=t><p style='margin:0'>x</p></li></ol>", {0, 0, 800, 40}},
      // So before a block that an inline box starts with (the box is split around it).
      {"><li><span><p style='margin:0'><span id=t>x</span></p></span></li></ol>", {0, 20, 20, 20}},
      {"><li><a><b><div><span id=t>x</span></div></b></a></li></ol>", {0, 20, 20, 20}},
      // After CJK ideographs and kana the suffix is an ideographic comma, without a
      // space (CSS Counter Styles 3, 7.1.2; Chromium lays them out so).
      {"><li style='list-style-type:cjk-ideographic'><span id=t>x</span></li></ol>", {40, 0, 20, 20}},
      {"><li style='list-style-type:hiragana'><span id=t>x</span></li></ol>", {40, 0, 20, 20}},
      {"><li style='list-style-type:katakana-iroha'><span id=t>x</span></li></ol>", {40, 0, 20, 20}},
      {" start='11'><li style='list-style-type:cjk-ideographic'><span id=t>x</span></li></ol>", {60, 0, 20, 20}},
      // A float that comes first is placed first; the marker's line flows beside it.
      {"><li><div style='float:left;width:10px;height:10px'></div><p style='margin:0'><span id=t>x</span></p></li></ol>",
       {0, 20, 20, 20}},
      {"><li><div style='float:left;width:10px;height:30px'></div><p style='margin:0'><span id=t>x</span></p></li></ol>",
       {10, 20, 20, 20}},
      // Only the first line: not the next block's, nor a nested item's beyond its own.
      {"><li><p style='margin:0'>a</p><p style='margin:0'><span id=t>x</span></p></li></ol>", {0, 40, 20, 20}},
      {"><li><p style='margin:0'>a<br><span id=t>x</span></p></li></ol>", {0, 40, 20, 20}},
      {"><li>a<br><span id=t>x</span></li></ol>", {0, 20, 20, 20}},
      {"><li style='list-style-type:none'><p style='margin:0'><span id=t>x</span></p></li></ol>", {0, 0, 20, 20}},
      // An empty item is a line high, with a marker or without one.
      {"><li id=t style='list-style-type:none'></li></ol>", {0, 0, 800, 20}},
      {"><li id=t style='list-style-type:none;list-style-position:outside'></li></ol>", {0, 0, 800, 20}},
      {"><li id=t style='list-style-type:none'><div></div></li></ol>", {0, 0, 800, 20}},
      {"><li id=t></li></ol>", {0, 0, 800, 20}},
      {"><li id=t style='list-style-type:none;height:0'></li></ol>", {0, 0, 800, 0}},
  };
  for (const TCase& k : cases) {
    const std::string html = inside + (k.Html[0] == '>' || k.Html[0] == ' ' ? "" : " ") + k.Html;
    SCOPED_TRACE(html);
    TSquareFontContainer c;
    auto d = MakeDoc("<style>body{font-size:20px;margin:0}</style>" + html, &c);
    d->Render(800);
    const TVellomaPosition got = BoundingBox(d->GetElementById("t"));
    EXPECT_NEAR(got.X, k.Want.X, 0.01);
    EXPECT_NEAR(got.Y, k.Want.Y, 0.01);
    EXPECT_NEAR(got.Width, k.Want.Width, 0.01);
    EXPECT_NEAR(got.Height, k.Want.Height, 0.01);
  }
}

// A positioned box inside a relative inline box that holds blocks: the containing
// block runs from the first fragment of the inline box to its last, in the order of
// the content, also when a negative margin lifts a block above the text before it
// (as headless Chromium places them).
TEST(VellomaLayout, ContainingBlockOfAnInlineAroundBlocksFollowsTheContent) {
  const struct {
    const char* Html;
    float X, Y;
  } cases[] = {
      {"a<div style='margin-top:-50px'>x</div>b<i id=t style='position:absolute;left:0;top:0'>i</i>", 10, 10},
      {"a<div style='margin-top:-50px'>x</div>b<i id=t style='position:absolute;right:0;bottom:0'>i</i>", 10, 0},
      {"a<div style='margin-bottom:-50px'>x</div><i id=t style='position:absolute;right:0;bottom:0'>i</i>", 290, 30},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Html);
    TSquareFontContainer c;
    auto d = MakeDoc(std::string("<style>body{font-size:20px;margin:0}</style><div style='padding:10px;width:300px'>"
                                 "<span style='position:relative'>") + k.Html + "</span></div>", &c);
    d->Render(800);
    const TVellomaPosition got = BoundingBox(d->GetElementById("t"));
    EXPECT_NEAR(got.X, k.X, 0.01);
    EXPECT_NEAR(got.Y, k.Y, 0.01);
  }
}

// Render answers the width the root box asks for: its widest content and its own
// margins, borders and paddings, also past the window's width.
TEST(VellomaLayout, RenderAnswersTheRootWidth) {
  struct TCase {
    const char* Html;
    float Want;
  };
  const TCase cases[] = {
      {"<div style='width:300px'>x</div>", 316},  // the body's margins around it
      {"<p>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</p>", 1016},  // 50 letters past the window
      {"<html style='padding:0 5px'><body style='margin:0'><span>abc</span></body></html>", 70},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Html);
    TSquareFontContainer c;
    auto d = MakeDoc(std::string("<style>body{font-size:20px}</style>") + k.Html, &c);
    EXPECT_NEAR(d->Render(800), k.Want, 0.01);
  }
  TSquareFontContainer c;
  auto empty = MakeDoc("", &c);
  empty->Render(800);  // no root box: nothing to answer, nothing laid out
}

// Fixed boxes are placed against the viewport (800 x 600 here), also inside a box
// that clips, and a second layout places them the same.
TEST(VellomaLayout, FixedBoxesArePlacedAgainstTheViewport) {
  TSquareFontContainer c;
  auto d = MakeDoc("<body style='margin:0'><div id=a style='position:fixed;left:10px;top:20px;width:30px;height:40px'>"
                   "<div style='width:100px;height:5px'></div></div>"
                   "<div id=b style='position:fixed;right:0;bottom:0;width:50px;height:10px;overflow:hidden'>"
                   "<div style='width:200px;height:50px'></div></div>"
                   "<div style='position:absolute;left:0;top:0;width:5px;height:5px'></div>"
                   "<div style='overflow:hidden;height:10px;margin-top:300px'>"
                   "<div id=c style='position:fixed;left:0;top:0;width:7px;height:8px'></div></div>",
                   &c);
  struct {
    const char* Id;
    float X, Y, Width, Height;
  } const cases[] = {{"a", 10, 20, 30, 40}, {"b", 750, 590, 50, 10}, {"c", 0, 0, 7, 8}};
  for (int round = 0; round < 2; ++round) {
    d->Render(800);
    for (const auto& k : cases) {
      const TVellomaPosition p = BoundingBox(d->GetElementById(k.Id));
      EXPECT_EQ(p.X, k.X) << k.Id << " " << round;
      EXPECT_EQ(p.Y, k.Y) << k.Id << " " << round;
      EXPECT_EQ(p.Width, k.Width) << k.Id << " " << round;
      EXPECT_EQ(p.Height, k.Height) << k.Id << " " << round;
    }
  }
}

// The render tree's build stores each numbered list item's number, from the list's
// start, as its attribute list_index; bullets get none.
TEST(VellomaLayout, ListItemsAreNumberedWhenTheTreeIsBuilt) {
  TSquareFontContainer c;
  auto d = MakeDoc("<ol start='5'><li id=a>a</li><li id=b>b</li><li id=c>c</li></ol>"
                   "<ol start='x'><li id=d>d</li></ol><ul><li id=e>e</li></ul>",
                   &c);
  d->Render(800);
  EXPECT_EQ(d->GetElementById("a")->GetAttribute("list_index", ""), "5");
  EXPECT_EQ(d->GetElementById("c")->GetAttribute("list_index", ""), "7");
  EXPECT_EQ(d->GetElementById("d")->GetAttribute("list_index", ""), "1");
  EXPECT_EQ(d->GetElementById("e")->GetAttribute("list_index", "none"), "none");
  // An item inserted before them numbers the later ones again.
  TVellomaElement* ol = d->GetElementById("a")->Parent();
  d->SetInnerHtml(ol, "<li>new</li><li id=a>a</li><li id=b>b</li>");
  d->Render(800);
  EXPECT_EQ(d->GetElementById("b")->GetAttribute("list_index", ""), "7");
}

} // namespace
} // namespace lorimand
