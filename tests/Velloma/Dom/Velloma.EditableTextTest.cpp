// The editable text elements: the editing keys as a table of cases (value, caret and
// selection before; keys, typed text or a paste; value, caret and selection after),
// line breaks of pasted text, undo, maximum length, password fields, words, the caret
// at a click, scrolling and what the control paints.

#include "InputTestSupport.h"

#include <gtest/gtest.h>

namespace lorimand {
namespace {

// One step: a key with its shift bits, typed text ("type:..."), or a paste of the
// clipboard text ("paste:...").
struct TStep {
  uint16_t Key = 0;
  uint32_t Shift = 0;
  std::string Text;
};
TStep K(uint16_t key, uint32_t shift = 0) { return {key, shift, {}}; }
TStep T(std::string text) { return {0, 0, "type:" + std::move(text)}; }
TStep P(std::string text) { return {0, 0, "paste:" + std::move(text)}; }

struct TEditCase {
  const char* Name;
  bool Area;  // text area instead of text input
  std::string Value;
  int32_t Caret, Anchor, End;  // before (-1: no selection)
  std::vector<TStep> Steps;
  std::string WantValue;
  int32_t WantCaret, WantAnchor, WantEnd;
  bool WantHandled = true;  // the last step
};

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
const std::string kE = "\xC3\xA9";              // U+00E9, two bytes

const TEditCase kEditCases[] = {
    {"BackspaceRemovesOneCodePoint", false, "ab" + kEmoji, 6, -1, -1, {K(vkBack)}, "ab", 2, -1, -1},
    {"BackspaceAtStartDoesNothing", false, "ab", 0, -1, -1, {K(vkBack)}, "ab", 0, -1, -1},
    {"DeleteRemovesTwoByteCodePoint", false, "a" + kE + "b", 1, -1, -1, {K(vkDelete)}, "ab", 1, -1, -1},
    {"DeleteAtEndDoesNothing", false, "ab", 2, -1, -1, {K(vkDelete)}, "ab", 2, -1, -1},
    {"BackspaceDeletesSelection", false, "hello", 4, 1, 4, {K(vkBack)}, "ho", 1, -1, -1},
    {"TypingReplacesSelection", false, "hello", 1, 4, 1, {T("EY")}, "hEYo", 3, -1, -1},
    {"LeftStepsOverCodePoint", false, "a" + kEmoji, 5, -1, -1, {K(vkLeft)}, "a" + kEmoji, 1, -1, -1},
    {"ShiftRightExtends", false, "abcd", 1, -1, -1, {K(vkRight, vssShift), K(vkRight, vssShift)}, "abcd", 3, 1, 3},
    {"ArrowClearsSelection", false, "abcd", 3, 1, 3, {K(vkLeft)}, "abcd", 2, -1, -1},
    {"CtrlLeftWord", false, "one two.three", 13, -1, -1, {K(vkLeft, vssCtrl)}, "one two.three", 8, -1, -1},
    {"CtrlLeftTwice", false, "one two.three", 13, -1, -1, {K(vkLeft, vssCtrl), K(vkLeft, vssCtrl)}, "one two.three", 4, -1, -1},
    {"CtrlRightWord", false, "one two", 0, -1, -1, {K(vkRight, vssCtrl)}, "one two", 4, -1, -1},
    {"CtrlShiftRightSelectsWord", false, "one two", 0, -1, -1, {K(vkRight, vssCtrl | vssShift)}, "one two", 4, 0, 4},
    {"HomeEndInput", false, "abc", 1, -1, -1, {K(vkEnd)}, "abc", 3, -1, -1},
    {"ShiftHomeSelectsToStart", false, "abc", 2, -1, -1, {K(vkHome, vssShift)}, "abc", 0, 2, 0},
    {"CtrlASelectsAllCaretStays", false, "abc", 1, -1, -1, {K(vkA, vssCtrl)}, "abc", 1, 0, 3},
    {"CtrlZUndoesLastEdit", false, "ab", 2, -1, -1, {T("c"), T("d"), K(vkZ, vssCtrl)}, "abc", 3, -1, -1},
    {"SecondCtrlZDoesNothing", false, "ab", 2, -1, -1, {T("c"), K(vkZ, vssCtrl), K(vkZ, vssCtrl)}, "ab", 2, -1, -1, false},
    {"ControlCharacterTypedIsRefused", false, "ab", 2, -1, -1, {T("\x01")}, "ab", 2, -1, -1, false},
    {"UnknownKeyNotHandled", false, "ab", 2, -1, -1, {K(0x70)}, "ab", 2, -1, -1, false},
    {"CtrlXCutsSelection", false, "hello", 0, 0, 2, {K(vkX, vssCtrl)}, "llo", 0, -1, -1},
    {"CtrlVWithSelectionReplaces", false, "hello", 0, 0, 5, {P("bye")}, "bye", 3, -1, -1},
    // Line breaks of a paste: one space each in a single-line input, LF in a text area;
    // no control character gets into the value.
    {"PasteCrLfIntoInput", false, "", 0, -1, -1, {P("one\r\ntwo\r\nthree")}, "one two three", 13, -1, -1},
    {"PasteLoneCrAndLfIntoInput", false, "", 0, -1, -1, {P("a\rb\nc")}, "a b c", 5, -1, -1},
    {"PasteTabAndControlsIntoInput", false, "", 0, -1, -1, {P("a\tb\x01\x7F" "c")}, "a bc", 4, -1, -1},
    {"PasteCrLfIntoTextArea", true, "", 0, -1, -1, {P("one\r\ntwo\rthree\n")}, "one\ntwo\nthree\n", 14, -1, -1},
    {"PasteInvalidUtf8", false, "", 0, -1, -1, {P("a\xFF")}, "a\xEF\xBF\xBD", 4, -1, -1},
    {"TypedTextWithLineFeedIntoInput", false, "", 0, -1, -1, {T("a\nb")}, "a b", 3, -1, -1},
    // Text area keys.
    {"EnterInsertsLineFeed", true, "ab", 1, -1, -1, {K(vkReturn)}, "a\nb", 2, -1, -1},
    {"EnterInInputNotHandled", false, "ab", 1, -1, -1, {K(vkReturn)}, "ab", 1, -1, -1, false},
    {"HomeEndOfLineInTextArea", true, "abc\ndef", 5, -1, -1, {K(vkEnd)}, "abc\ndef", 7, -1, -1},
    {"HomeOfSecondLine", true, "abc\ndef", 6, -1, -1, {K(vkHome)}, "abc\ndef", 4, -1, -1},
    {"CtrlHomeToTextStart", true, "abc\ndef", 6, -1, -1, {K(vkHome, vssCtrl)}, "abc\ndef", 0, -1, -1},
    {"CtrlShiftEndSelectsToEnd", true, "abc\ndef", 1, -1, -1, {K(vkEnd, vssCtrl | vssShift)}, "abc\ndef", 7, 1, 7},
    {"UpKeepsColumn", true, "abcd\nxy\nefgh", 11, -1, -1, {K(vkUp)}, "abcd\nxy\nefgh", 7, -1, -1},
    {"UpTwiceNearestColumn", true, "abcd\nxy\nefgh", 11, -1, -1, {K(vkUp), K(vkUp)}, "abcd\nxy\nefgh", 2, -1, -1},
    {"DownToShorterLine", true, "abcd\nx", 3, -1, -1, {K(vkDown)}, "abcd\nx", 6, -1, -1},
    {"UpOnFirstLineStillHandled", true, "abc\ndef", 2, -1, -1, {K(vkUp)}, "abc\ndef", 2, -1, -1},
    {"ShiftDownExtends", true, "ab\ncd", 1, -1, -1, {K(vkDown, vssShift)}, "ab\ncd", 4, 1, 4},
    // A caret or selection the host left outside the value or inside a code point.
    {"CaretBeyondTextComesBack", false, "ab", 100, -1, -1, {K(vkLeft)}, "ab", 1, -1, -1},
    {"CaretInsideCodePoint", false, "a" + kE, 2, -1, -1, {K(vkBack)}, kE, 0, -1, -1},
    {"SelectionBeyondText", false, "abc", 1, 1, 50, {K(vkBack)}, "a", 1, -1, -1},
};

class TEditKeys : public ::testing::TestWithParam<TEditCase> {};

TEST_P(TEditKeys, Table) {
  const TEditCase& c = GetParam();
  TInputPage page(c.Area ? "<textarea id=t style='font:20px serif'></textarea>"
                         : "<input id=t style='font:20px serif'>");
  auto* t = page.As<TVellomaElTextBase>("t");
  t->Value = c.Value;
  t->CaretPos = c.Caret;
  t->SelAnchorPos = c.Anchor;
  t->SelEndPos = c.End;
  bool handled = false;
  for (const TStep& s : c.Steps) {
    if (s.Text.rfind("type:", 0) == 0) {
      handled = t->OnUtf8KeyPress(s.Text.substr(5));
    } else if (s.Text.rfind("paste:", 0) == 0) {
      page.Container.Clipboard = s.Text.substr(6);
      handled = t->OnKeyDown(vkV, vssCtrl);
    } else {
      handled = t->OnKeyDown(s.Key, s.Shift);
    }
  }
  EXPECT_EQ(t->Value, c.WantValue);
  EXPECT_EQ(t->CaretPos, c.WantCaret);
  if (c.WantAnchor < 0) {
    EXPECT_FALSE(t->HasSelection());
  } else {
    EXPECT_EQ(t->SelAnchorPos, c.WantAnchor);
    EXPECT_EQ(t->SelEndPos, c.WantEnd);
  }
  EXPECT_EQ(handled, c.WantHandled);
}

INSTANTIATE_TEST_SUITE_P(VellomaEditableText, TEditKeys, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(VellomaEditableText, ClipboardCopyAndPasswordRefusal) {
  TInputPage page("<input id=a value='secret words'><input id=p type=PASSWORD value='secret'>");
  auto* a = page.As<TVellomaElTextInput>("a");
  a->SelAnchorPos = 7;
  a->SelEndPos = 12;
  EXPECT_TRUE(a->OnKeyDown(vkC, vssCtrl));
  EXPECT_EQ(page.Container.Clipboard, "words");
  auto* p = page.As<TVellomaElTextInput>("p");
  EXPECT_TRUE(p->Password);
  EXPECT_EQ(p->DisplayText(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  p->SelectAllText();
  page.Container.Clipboard = "kept";
  EXPECT_FALSE(p->OnKeyDown(vkC, vssCtrl));
  EXPECT_FALSE(p->OnKeyDown(vkX, vssCtrl));
  EXPECT_EQ(page.Container.Clipboard, "kept");
  EXPECT_EQ(p->Value, "secret");
}

TEST(VellomaEditableText, MaxLengthLimitsTypingAndPasting) {
  TInputPage page("<input id=a maxlength=5 value='xyz'><input id=z maxlength=0><input id=n maxlength=abc>"
                  "<input id=m maxlength=-3>");
  auto* a = page.As<TVellomaElTextInput>("a");
  a->CaretPos = 3;
  page.Container.Clipboard = "abcd";
  a->OnKeyDown(vkV, vssCtrl);
  EXPECT_EQ(a->Value, "xyzab");
  a->OnKeyDown(vkV, vssCtrl);
  EXPECT_EQ(a->Value, "xyzab");
  // The limit counts code points, not bytes.
  a->Value = "xyz";
  a->CaretPos = 3;
  a->OnUtf8KeyPress(kEmoji + kEmoji + kEmoji);
  EXPECT_EQ(a->Value, "xyz" + kEmoji + kEmoji);
  auto* z = page.As<TVellomaElTextInput>("z");
  EXPECT_EQ(z->MaxLength, 0);
  z->OnUtf8KeyPress("q");
  EXPECT_EQ(z->Value, "");
  EXPECT_EQ(page.As<TVellomaElTextInput>("n")->MaxLength, -1);
  auto* m = page.As<TVellomaElTextInput>("m");
  m->OnUtf8KeyPress("free");
  EXPECT_EQ(m->Value, "free");
}

TEST(VellomaEditableText, ReadOnlyAndDisabled) {
  TInputPage page("<input id=r readonly value=fixed><input id=d disabled value=off>");
  auto* r = page.As<TVellomaElTextInput>("r");
  r->CaretPos = 5;
  EXPECT_FALSE(r->OnUtf8KeyPress("x"));
  r->OnKeyDown(vkBack, 0);
  page.Container.Clipboard = "p";
  EXPECT_FALSE(r->OnKeyDown(vkV, vssCtrl));
  EXPECT_EQ(r->Value, "fixed");
  // Read-only text can still be selected and copied.
  EXPECT_TRUE(r->OnKeyDown(vkA, vssCtrl));
  EXPECT_TRUE(r->OnKeyDown(vkC, vssCtrl));
  EXPECT_EQ(page.Container.Clipboard, "fixed");
  auto* d = page.As<TVellomaElTextInput>("d");
  EXPECT_FALSE(d->IsFocusable());
  EXPECT_FALSE(d->OnKeyDown(vkLeft, 0));
  EXPECT_FALSE(d->OnUtf8KeyPress("x"));
  EXPECT_EQ(d->Value, "off");
}

TEST(VellomaEditableText, Words) {
  TInputPage page("<input id=a value='one  two, three'>");
  auto* a = page.As<TVellomaElTextInput>("a");
  struct {
    int32_t Offset;
    bool Found;
    int32_t Start, End;
  } const cases[] = {
      {0, true, 0, 3},   {2, true, 0, 3},   {3, true, 0, 3},    // on the space after a word
      {4, false, 0, 0},                                          // between two spaces
      {8, true, 5, 8},                                           // on the comma
      {15, true, 10, 15},                                        // at the end
  };
  for (const auto& c : cases) {
    int32_t s = -1, e = -1;
    EXPECT_EQ(a->WordAt(c.Offset, s, e), c.Found) << c.Offset;
    if (c.Found) {
      EXPECT_EQ(s, c.Start) << c.Offset;
      EXPECT_EQ(e, c.End) << c.Offset;
    }
  }
  a->CaretPos = 3;
  EXPECT_TRUE(a->OnDoubleClick());
  EXPECT_EQ(a->SelectedText(), "one");
  a->CaretPos = 4;
  a->SelAnchorPos = a->SelEndPos = -1;
  EXPECT_FALSE(a->OnDoubleClick());
}

// A field inside a scrolled box: clicks, drags and the caret use where it is shown.
TEST(VellomaEditableText, FieldsInScrolledBoxesTakeTheShownPlace) {
  TInputPage page("<body style='margin:0'><div id=s style='overflow:auto;height:100px'><div style='height:200px'></div>"
                  "<input id=a value='abcdef' style='font:20px serif;padding:0;border:0'>"
                  "<div style='height:200px'></div></div>");
  auto* a = page.As<TVellomaElTextInput>("a");
  page.Doc->GetElementById("s")->FirstRenderItem()->ScrollView->SetScroll(0, 150);
  const TVellomaPosition box = BoundingBox(a);  // layout place: y 200
  const float y = box.Y - 150 + 5;
  page.Doc->OnLButtonDown(box.X + 49, y, 0, 0);
  ASSERT_EQ(page.Doc->FocusedElement(), a);
  EXPECT_EQ(a->CaretPos, 2);
  EXPECT_TRUE(page.Doc->OnMouseMoveFocused(box.X + 91, y));
  EXPECT_EQ(a->SelectedText(), "cde");
  page.Doc->OnLButtonUp(box.X + 91, y, 0, 0);
  float cx = 0, cy = 0, ch = 0;
  ASSERT_TRUE(page.Doc->GetCaretPosition(cx, cy, ch));
  EXPECT_FLOAT_EQ(cx, box.X + 100);
  EXPECT_FLOAT_EQ(cy, box.Y - 150);
}

TEST(VellomaEditableText, ClickPlacesCaretAndDragSelects) {
  // Square font: every character is 20 px; the content box starts after border and
  // padding.
  TInputPage page("<body style='margin:0'><input id=a value='abcdef' style='font:20px serif;padding:0;border:0'>"
                  "<input id=p type=password value='" + kEmoji + "xyz' style='font:20px serif;padding:0;border:0;display:block'>");
  auto* a = page.As<TVellomaElTextInput>("a");
  const TVellomaPosition box = BoundingBox(a);
  const float y = box.Y + 5;
  page.Doc->OnLButtonDown(box.X + 49, y, 0, 0);  // nearer to 40 than 60: caret 2
  EXPECT_EQ(page.Doc->FocusedElement(), a);
  EXPECT_EQ(a->CaretPos, 2);
  EXPECT_TRUE(page.Doc->OnMouseMoveFocused(box.X + 91, y));
  EXPECT_EQ(a->SelectedText(), "cde");
  EXPECT_FALSE(page.Doc->OnMouseMoveFocused(box.X + 95, y));
  page.Doc->OnLButtonUp(box.X + 95, y, 0, 0);
  // A click between two bullets maps to the matching code point of the real text.
  auto* p = page.As<TVellomaElTextInput>("p");
  const TVellomaPosition pb = BoundingBox(p);
  page.Doc->OnLButtonDown(pb.X + 21, pb.Y + 5, 0, 0);
  EXPECT_EQ(page.Doc->FocusedElement(), p);
  EXPECT_EQ(p->CaretPos, 4);
  page.Doc->OnLButtonUp(pb.X + 21, pb.Y + 5, 0, 0);
  float cx = 0, cy = 0, ch = 0;
  ASSERT_TRUE(page.Doc->GetCaretPosition(cx, cy, ch));
  EXPECT_FLOAT_EQ(cx, pb.X + 20);
  EXPECT_FLOAT_EQ(cy, pb.Y);
  EXPECT_FLOAT_EQ(ch, 20);
}

TEST(VellomaEditableText, CaretScrollsIntoViewWithMargin) {
  TInputPage page("<input id=a size=5 style='font:20px serif'>");
  auto* a = page.As<TVellomaElTextInput>("a");
  a->Value = "abcdefghij";  // 200 px in a 100 px box
  a->CaretPos = 10;
  a->ScrollCaretIntoView(100, 20);
  float x = 0, y = 0;
  a->CaretLocalPos(x, y);
  EXPECT_FLOAT_EQ(x, 96);  // 4 px inside the right edge
  EXPECT_FLOAT_EQ(a->ScrollX, 104);
  a->CaretPos = 0;
  a->ScrollCaretIntoView(100, 20);
  EXPECT_FLOAT_EQ(a->ScrollX, 0);
  // A text area also scrolls down to the caret's line and back up.
  TInputPage area("<textarea id=t rows=2 style='font:20px serif'></textarea>");
  auto* t = area.As<TVellomaElTextArea>("t");
  t->Value = "1\n2\n3\n4";
  t->CaretPos = 7;
  t->ScrollCaretIntoView(400, 40);
  EXPECT_FLOAT_EQ(t->ScrollY, 40);
  t->CaretPos = 2;
  t->ScrollCaretIntoView(400, 40);
  EXPECT_FLOAT_EQ(t->ScrollY, 20);
}

TEST(VellomaEditableText, TextAreaPaintsVisibleLinesAndSelection) {
  TInputPage page("<body style='margin:0'><textarea id=t rows=2 cols=5 style='font:20px serif;padding:0;border:1px solid #123456;"
                  "vertical-align:top'>ab\ncd\nef</textarea></body>");
  auto* t = page.As<TVellomaElTextArea>("t");
  page.Doc->SetFocusedElement(t);
  t->SelAnchorPos = 1;
  t->SelEndPos = 4;
  t->CaretPos = 4;
  t->ScrollPending = false;
  page.Container.Canvas.Calls.clear();
  page.Container.CaretShown = false;
  DrawControlFaces(*page.Doc->RootRender());
  const std::vector<std::string> want = {
      // A CSS border: the control draws no frame of its own.
      "SaveState",
      "ClipRect 1,1,100,40",
      "DrawText 'ab' f2 1,1,200,20 #000000FF",
      // The selection runs on past the line's end: half a \"0\" more.
      "FillRect 21,1,30,20 #3366CCFF",
      "DrawText 'b' f2 21,1,200,20 #FFFFFFFF",
      "DrawText 'cd' f2 1,21,200,20 #000000FF",
      "FillRect 1,21,20,20 #3366CCFF",
      "DrawText 'c' f2 1,21,200,20 #FFFFFFFF",
      // The third line is below the content box.
      "RestoreState",
  };
  EXPECT_EQ(page.Container.Canvas.Calls, want);
}

TEST(VellomaEditableText, TextAreaWheelAndAttributes) {
  TInputPage page("<textarea id=t rows=2 style='font:20px serif'>\n\nl1\nl2\nl3\nl4</textarea>"
                  "<textarea id=f>fits</textarea><textarea id=b rows=0 cols=x></textarea>");
  auto* t = page.As<TVellomaElTextArea>("t");
  // The parser drops the first line feed, the element the second.
  EXPECT_EQ(t->Value, "l1\nl2\nl3\nl4");
  EXPECT_TRUE(t->OnMouseWheel(-120));
  EXPECT_FLOAT_EQ(t->ScrollY, 40);  // three lines, kept within the 40 px overflow
  EXPECT_TRUE(t->OnMouseWheel(120));
  EXPECT_FLOAT_EQ(t->ScrollY, 0);
  EXPECT_FALSE(page.As<TVellomaElTextArea>("f")->OnMouseWheel(-120));
  auto* b = page.As<TVellomaElTextArea>("b");
  EXPECT_EQ(b->Rows, 2);
  EXPECT_EQ(b->Cols, 20);
  // The document hands the wheel to the text area under the pointer.
  const TVellomaPointF c = page.Centre("t");
  EXPECT_TRUE(page.Doc->OnMouseWheel(c.X, c.Y, -120));
  const TVellomaPointF f = page.Centre("f");
  EXPECT_FALSE(page.Doc->OnMouseWheel(f.X, f.Y, -120));
}

TEST(VellomaEditableText, PaintsFrameTextSelectionAndCaret) {
  TInputPage page("<body style='margin:0'><input id=a value=abc style='font:20px serif;padding:2px 4px;border:0;vertical-align:top'>"
                  "<input id=d disabled value=off style='font:20px serif;padding:0;border:0;display:block'>");
  auto* a = page.As<TVellomaElTextInput>("a");
  page.Doc->SetFocusedElement(a);
  a->SelAnchorPos = 1;
  a->SelEndPos = 2;
  a->CaretPos = 2;
  page.Container.Canvas.Calls.clear();
  DrawControlFaces(*page.Doc->RootRender());
  const std::vector<std::string> want = {
      // Focused, no CSS border: the control's own frame in the focus colour, 2 px.
      "FillBox 0,0,408,24 rounded #0070C9FF",
      "FillBox 2,2,404,20 rounded #FFFFFFFF",
      "SaveState",
      "ClipRect 4,2,400,20",
      "DrawText 'abc' f2 4,2,500,20 #000000FF",
      "FillRect 24,2,20,20 #3366CCFF",
      "DrawText 'b' f2 24,2,500,20 #FFFFFFFF",
      "DrawLine 44,3,44,21,1 style0 #000000FF",
      "RestoreState",
      // Disabled: grey frame on grey, grey text, no caret.
      "FillBox 0,24,400,20 rounded #CCCCCCFF",
      "FillBox 1,25,398,18 rounded #F5F5F5FF",
      "SaveState",
      "ClipRect 0,24,400,20",
      "DrawText 'off' f2 0,24,500,20 #999999FF",
      "RestoreState",
  };
  EXPECT_EQ(page.Container.Canvas.Calls, want);
}

} // namespace
} // namespace lorimand
