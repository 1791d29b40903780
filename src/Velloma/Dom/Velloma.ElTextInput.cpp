/*
 * Implements the editing state behind single-line inputs, password inputs and text areas. Caret,
 * selection and word positions are byte offsets into the UTF-8 Value and must lie on code point
 * boundaries; -1 marks an unset selection end. Key, character and mouse handlers first bring these
 * offsets into range with ClampState, then go through MoveCaret, InsertText or DeleteChar, which
 * set ScrollPending when the caret may have left the view. The geometry methods convert between
 * offsets and local coordinates by measuring text with the container's font. The two derived
 * classes fill Value from their markup and add their own sizes and keys.
 */
#include "Velloma/Dom/Velloma.ElTextInput.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lorimand {

namespace {

// Its byte length is used to convert between offsets in the shown bullets and code points of the
// value.
constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022, three bytes
constexpr float kScrollMargin = 4;

// Code points: the next boundary from the lead byte (never past the end), the
// previous one over continuation bytes.
int32_t NextBoundary(std::string_view s, int32_t pos) {
  // The position must be on a boundary, because the length is taken from the byte found there. It
  // moves by at least one byte before the end, which is what lets the loops built on it finish.
  const int32_t n = static_cast<int32_t>(s.size());
  if (pos >= n)
    return n;
  const uint8_t c = static_cast<uint8_t>(s[static_cast<size_t>(pos)]);
  const int32_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c >= 0xF0 ? 4 : 3;
  return std::min(n, pos + len);
}

int32_t PrevBoundary(std::string_view s, int32_t pos) {
  if (pos <= 0)
    return 0;
  --pos;
  // Continuation bytes have the form 10xxxxxx, so the loop stops on the lead byte of the previous
  // character.
  while (pos > 0 && (static_cast<uint8_t>(s[static_cast<size_t>(pos)]) & 0xC0) == 0x80)
    --pos;
  return pos;
}

int32_t CountCodePointsIn(std::string_view s) {
  int32_t n = 0;
  for (int32_t p = 0; p < static_cast<int32_t>(s.size()); p = NextBoundary(s, p))
    ++n;
  return n;
}

// The offset reached by advancing count code points from the start.
int32_t AdvanceCodePoints(std::string_view s, int32_t count) {
  int32_t p = 0;
  for (int32_t i = 0; i < count && p < static_cast<int32_t>(s.size()); ++i)
    p = NextBoundary(s, p);
  return p;
}

// Separators of words: control characters, space, "!" and the double quote, and a
// few punctuation marks; every other byte (all of non-ASCII text) belongs to words.
bool IsSeparator(uint8_t b) {
  // Bytes from 0x80 up are not separators, so word scans may go byte by byte without stopping
  // inside a multi-byte character.
  if (b < 0x23)
    return true;
  switch (b) {
  case '\'': case '(': case ')': case ',': case '.': case '/': case ':': case ';': case '?':
    return true;
  default:
    return false;
  }
}

bool ParseInt(std::string_view text, int32_t& value) {
  const std::string t = TrimChars(text, " \t\n\r\f");
  if (t.empty())
    return false;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (*b == '+')
    ++b;
  int32_t v = 0;
  const auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e)
    return false;
  // Written only on success, so a caller's default survives a failed parse.
  value = v;
  return true;
}

} // namespace

TVellomaBorderRadii VellomaUniformRadii(float r) {
  TVellomaBorderRadii radii;
  radii.TopLeftX = radii.TopLeftY = radii.TopRightX = radii.TopRightY = r;
  radii.BottomRightX = radii.BottomRightY = radii.BottomLeftX = radii.BottomLeftY = r;
  return radii;
}

// One corner with a non-zero length is enough to take the whole set from the style; the corners
// left at zero then do not fall back to defaultRadius.
TVellomaBorderRadii VellomaControlRadii(const TVellomaCssBorderRadius& css, float defaultRadius, float width,
                                        float height) {
  for (const TVellomaCssLength* l : {&css.TopLeftX, &css.TopLeftY, &css.TopRightX, &css.TopRightY,
                                     &css.BottomRightX, &css.BottomRightY, &css.BottomLeftX, &css.BottomLeftY})
    if (!l->IsPredefined() && l->Value() != 0) {
      TVellomaBorderRadii radii;
      radii.Calc(css, width, height);
      return radii;
    }
  return VellomaUniformRadii(defaultRadius);
}

// ---- text and kinds ----

std::string TVellomaElTextBase::DisplayText() const {
  if (!Password)
    return Value;
  std::string s;
  // One bullet stands for each code point, not each byte: "aé" has three bytes and shows two
  // bullets, six bytes long.
  const int32_t n = CountCodePointsIn(Value);
  s.reserve(static_cast<size_t>(n) * kBullet.size());
  for (int32_t i = 0; i < n; ++i)
    s += kBullet;
  return s;
}

// Maps an offset in Value to the matching offset in DisplayText. In a password "aé" the end offset
// 3 covers two code points and becomes 6.
size_t TVellomaElTextBase::ShownOffset(int32_t pos) const {
  if (!Password)
    return static_cast<size_t>(pos);
  return static_cast<size_t>(CountCodePointsIn(std::string_view(Value).substr(0, static_cast<size_t>(pos)))) *
         kBullet.size();
}

std::string TVellomaElTextBase::SelectedText() const {
  if (!HasSelection())
    return {};
  // Both ends are cut to the current length, because Value may have become shorter since the
  // selection was made.
  const size_t s = std::min(static_cast<size_t>(SelStart()), Value.size());
  const size_t e = std::min(static_cast<size_t>(SelEnd()), Value.size());
  return Value.substr(s, e > s ? e - s : 0);
}

// Leaves LF as the sole line break, which the line methods rely on, and puts a space in its place
// for a single-line field. "a", CR LF, "b" becomes "a b" there and "a", LF, "b" in a text area.
std::string TVellomaElTextBase::NormalizeInput(std::string_view text) const {
  const std::string clean = SanitizeUtf8(text);
  std::string out;
  out.reserve(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    const char c = clean[i];
    if (c == '\r' || c == '\n') {
      // CR LF is one line break.
      if (c == '\r' && i + 1 < clean.size() && clean[i + 1] == '\n')
        ++i;
      out += MultiLine ? '\n' : ' ';
    } else if (c == '\t') {
      out += MultiLine ? '\t' : ' ';
    } else if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
      // Other controls have no place in an edited value.
    } else {
      out += c;
    }
  }
  return out;
}

// ---- editing ----

void TVellomaElTextBase::ClampState() {
  // Brings the stored offsets back onto Value after it may have changed. An offset inside a
  // character moves back to its lead byte: with "é" a caret at 1 becomes 0. The -1 of an unset
  // selection is kept, since clamping it would turn it into a real position.
  const int32_t n = static_cast<int32_t>(Value.size());
  const auto onBoundary = [&](int32_t p) {
    p = std::clamp(p, 0, n);
    while (p > 0 && p < n && (static_cast<uint8_t>(Value[static_cast<size_t>(p)]) & 0xC0) == 0x80)
      --p;
    return p;
  };
  CaretPos = onBoundary(CaretPos);
  if (SelAnchorPos >= 0)
    SelAnchorPos = onBoundary(SelAnchorPos);
  if (SelEndPos >= 0)
    SelEndPos = onBoundary(SelEndPos);
  WordStart = onBoundary(WordStart);
  WordEnd = onBoundary(WordEnd);
}

// There is one undo step, and each call overwrites the previous one. It has to be called before
// Value changes.
void TVellomaElTextBase::SaveUndo() {
  UndoText = Value;
  UndoCaret = CaretPos;
  UndoAvailable = true;
}

// Does not save an undo step itself; callers do so first, which lets them combine the deletion
// with a following insertion.
void TVellomaElTextBase::DeleteSelection() {
  ClampState();
  if (!HasSelection())
    return;
  const int32_t s = SelStart(), e = SelEnd();
  Value.erase(static_cast<size_t>(s), static_cast<size_t>(e - s));
  CaretPos = s;
  SelAnchorPos = SelEndPos = -1;
  ScrollPending = true;
}

void TVellomaElTextBase::InsertText(std::string_view text) {
  if (!Editable())
    return;
  // Saved before the selection goes, so one undo both removes the new text and brings back what it
  // replaced.
  SaveUndo();
  DeleteSelection();
  // DeleteSelection returns early when nothing is selected and may leave an anchor from a mouse
  // press; a later move would otherwise extend from that old position.
  SelAnchorPos = SelEndPos = -1;
  std::string_view piece = text;
  if (MaxLength >= 0) {
    // Counted after the selection is gone, so replaced characters free their room. With a maximum
    // of 5 and the value "abcd", inserting "xyz" adds just "x". The limit counts code points and
    // the cut falls on a boundary; a negative maximum means no limit.
    const int32_t room = MaxLength - CountCodePointsIn(Value);
    if (room <= 0)
      piece = {};
    else if (CountCodePointsIn(piece) > room)
      piece = piece.substr(0, static_cast<size_t>(AdvanceCodePoints(piece, room)));
  }
  CaretPos = std::clamp(CaretPos, 0, static_cast<int32_t>(Value.size()));
  Value.insert(static_cast<size_t>(CaretPos), piece);
  CaretPos += static_cast<int32_t>(piece.size());
  ScrollPending = true;
}

void TVellomaElTextBase::DeleteChar(bool forward) {
  if (!Editable())
    return;
  ClampState();
  SaveUndo();
  if (HasSelection()) {
    DeleteSelection();
    return;
  }
  SelAnchorPos = SelEndPos = -1;
  CaretPos = std::clamp(CaretPos, 0, static_cast<int32_t>(Value.size()));
  if (forward) {
    // At the end of the text next equals the caret, so nothing is erased.
    const int32_t next = NextBoundary(Value, CaretPos);
    Value.erase(static_cast<size_t>(CaretPos), static_cast<size_t>(next - CaretPos));
  } else if (CaretPos > 0) {
    const int32_t prev = PrevBoundary(Value, CaretPos);
    Value.erase(static_cast<size_t>(prev), static_cast<size_t>(CaretPos - prev));
    CaretPos = prev;
  }
  ScrollPending = true;
}

void TVellomaElTextBase::Undo() {
  if (!UndoAvailable || !Editable())
    return;
  Value = UndoText;
  CaretPos = std::clamp(UndoCaret, 0, static_cast<int32_t>(Value.size()));
  UndoAvailable = false;
  // The selection offsets belong to the text just replaced and cannot be carried over.
  SelAnchorPos = SelEndPos = -1;
  ScrollPending = true;
}

// The caret stays where it is and no scrolling is requested.
void TVellomaElTextBase::SelectAllText() {
  SelAnchorPos = 0;
  SelEndPos = static_cast<int32_t>(Value.size());
}

void TVellomaElTextBase::MoveCaret(int32_t pos, bool extend) {
  pos = std::clamp(pos, 0, static_cast<int32_t>(Value.size()));
  if (extend) {
    // The anchor is fixed at the old caret when the selection begins, and later extending moves
    // shift SelEndPos alone. The end may therefore lie before the anchor.
    if (SelAnchorPos < 0)
      SelAnchorPos = CaretPos;
    SelEndPos = pos;
  } else {
    SelAnchorPos = SelEndPos = -1;
  }
  CaretPos = pos;
  ScrollPending = true;
}

// Skips separators first and then the word before them: in "foo bar" 7 leads to 4, and 4 leads to
// 0.
int32_t TVellomaElTextBase::WordLeft(int32_t pos) const {
  const auto byte = [this](int32_t i) { return static_cast<uint8_t>(Value[static_cast<size_t>(i)]); };
  while (pos > 0 && IsSeparator(byte(pos - 1)))
    --pos;
  while (pos > 0 && !IsSeparator(byte(pos - 1)))
    --pos;
  return pos;
}

// Skips the rest of the word and then the separators, so it lands on the start of the next word:
// in "foo bar" 0 leads to 4.
int32_t TVellomaElTextBase::WordRight(int32_t pos) const {
  const int32_t n = static_cast<int32_t>(Value.size());
  const auto byte = [this](int32_t i) { return static_cast<uint8_t>(Value[static_cast<size_t>(i)]); };
  while (pos < n && !IsSeparator(byte(pos)))
    ++pos;
  while (pos < n && IsSeparator(byte(pos)))
    ++pos;
  return pos;
}

bool TVellomaElTextBase::WordAt(int32_t offset, int32_t& start, int32_t& end) const {
  const int32_t n = static_cast<int32_t>(Value.size());
  if (n == 0)
    return false;
  offset = std::clamp(offset, 0, n);
  const auto word = [&](int32_t i) { return i >= 0 && i < n && !IsSeparator(static_cast<uint8_t>(Value[static_cast<size_t>(i)])); };
  int32_t p = offset;
  // A position just behind a word still selects it: in "foo, bar" offset 3 gives 0 to 3, while
  // offset 4 follows the comma and finds nothing.
  if (!word(p)) {
    // The word must end just before the separator.
    const int32_t prev = PrevBoundary(Value, p);
    if (p == 0 || !word(prev))
      return false;
    p = prev;
  }
  start = p;
  while (word(start - 1))
    --start;
  end = p;
  while (word(end))
    ++end;
  return start != end;
}

int32_t TVellomaElTextBase::LineStart(int32_t pos) const {
  if (!MultiLine)
    return 0;
  // The search starts one byte before pos, because a line feed at pos itself ends this line. In
  // "ab", LF, "cd" offset 2 gives 0 and offset 3 gives 3.
  const size_t lf = pos > 0 ? Value.rfind('\n', static_cast<size_t>(pos - 1)) : std::string::npos;
  return lf == std::string::npos ? 0 : static_cast<int32_t>(lf + 1);
}

// Returns the offset of the line feed itself, so the result plus one is the start of the next line
// if there is one.
int32_t TVellomaElTextBase::LineEnd(int32_t pos) const {
  if (!MultiLine)
    return static_cast<int32_t>(Value.size());
  const size_t lf = Value.find('\n', static_cast<size_t>(pos));
  return lf == std::string::npos ? static_cast<int32_t>(Value.size()) : static_cast<int32_t>(lf);
}

// ---- geometry ----

float TVellomaElTextBase::Measure(std::string_view text) const {
  TVellomaContainer* c = Container();
  if (!c || text.empty())
    return 0;
  const float w = c->TextWidth(text, Css().Font);
  // A width that is not finite would spread into ScrollX and every position derived from it.
  return std::isfinite(w) ? w : 0;
}

float TVellomaElTextBase::LineHeight() const { return Css().FontMetrics.Height; }

int32_t TVellomaElTextBase::LineCount() const {
  if (!MultiLine)
    return 1;
  // An empty value still counts as one line, so LineCount() - 1 is a valid line index.
  return 1 + static_cast<int32_t>(std::count(Value.begin(), Value.end(), '\n'));
}

// Measures the whole prefix up to each boundary and keeps the closest, at the price of one
// measurement per code point. With characters 10 wide, x = 14 gives offset 1; at x = 15 both
// neighbours are equally near and the earlier one stays.
int32_t TVellomaElTextBase::NearestBoundary(std::string_view text, float x) const {
  if (!Container())
    return 0;
  int32_t best = 0;
  double bestDistance = std::fabs(double(x));
  for (int32_t p = NextBoundary(text, 0); p > 0;) {
    const double d = std::fabs(double(Measure(text.substr(0, static_cast<size_t>(p)))) - x);
    if (d < bestDistance) {
      bestDistance = d;
      best = p;
    }
    if (p >= static_cast<int32_t>(text.size()))
      break;
    p = NextBoundary(text, p);
  }
  return best;
}

bool TVellomaElTextBase::CaretLocalPos(float& x, float& y) const {
  x = y = 0;
  if (!Container())
    return false;
  const int32_t caret = std::clamp(CaretPos, 0, static_cast<int32_t>(Value.size()));
  if (MultiLine) {
    const int32_t start = LineStart(caret);
    // The line feeds before the start of the caret's line give its line number, counted from 0.
    const int32_t line = static_cast<int32_t>(std::count(Value.begin(), Value.begin() + start, '\n'));
    x = Measure(std::string_view(Value).substr(static_cast<size_t>(start), static_cast<size_t>(caret - start))) - ScrollX;
    y = static_cast<float>(double(line) * LineHeight() - ScrollY);
  } else {
    const std::string shown = DisplayText();
    const size_t upTo = Password ? static_cast<size_t>(CountCodePointsIn(std::string_view(Value).substr(0, static_cast<size_t>(caret)))) * kBullet.size()
                                 : static_cast<size_t>(caret);
    x = Measure(std::string_view(shown).substr(0, upTo)) - ScrollX;
  }
  return true;
}

// The reverse of CaretLocalPos: adds the scroll offsets back and finds the nearest boundary in the
// line that was hit.
int32_t TVellomaElTextBase::CaretIndexAt(float localX, float localY) const {
  if (!Container())
    return 0;
  const float target = ScrollX + localX;
  if (MultiLine) {
    const float lh = LineHeight();
    int32_t line = lh > 0 ? static_cast<int32_t>(std::floor(std::clamp((double(ScrollY) + localY) / lh, -1.0, 1e9))) : 0;
    line = std::clamp(line, 0, LineCount() - 1);
    size_t start = 0;
    // The clamp to LineCount() - 1 guarantees that each search finds a line feed; on a miss, npos
    // + 1 would wrap round to 0.
    for (int32_t i = 0; i < line; ++i)
      start = Value.find('\n', start) + 1;
    const size_t end = Value.find('\n', start);
    const std::string_view text = std::string_view(Value).substr(start, end == std::string::npos ? std::string::npos : end - start);
    return static_cast<int32_t>(start) + NearestBoundary(text, target);
  }
  if (!Password)
    return NearestBoundary(Value, target);
  const std::string shown = DisplayText();
  // The offset falls on a bullet boundary, so dividing by the bullet's length gives a number of
  // code points to walk in the real value.
  const int32_t bullets = NearestBoundary(shown, target) / static_cast<int32_t>(kBullet.size());
  return AdvanceCodePoints(Value, bullets);
}

void TVellomaElTextBase::ScrollCaretIntoView(float width, float height) {
  float x = 0, y = 0;
  if (!CaretLocalPos(x, y))
    return;
  // The x from CaretLocalPos already has ScrollX taken off. In a view 100 wide a caret at 120 adds
  // 24 to the scroll and ends up at 96, four from the edge.
  if (x > width - kScrollMargin)
    ScrollX += x - width + kScrollMargin;
  else if (x < kScrollMargin)
    ScrollX -= kScrollMargin - x;
  ScrollX = std::max(0.0f, ScrollX);
  if (MultiLine) {
    const float lh = LineHeight();
    if (y < 0)
      ScrollY += y;
    else if (y + lh > height)
      ScrollY += y + lh - height;
    // Scrolling back must not go past the top of the text.
    ScrollY = std::max(0.0f, ScrollY);
  }
}

// ---- events ----

void TVellomaElTextBase::ParseAttributes() {
  if (HasAttribute("disabled"))
    SetPseudoClass(vsid_disabled, true);
  ReadOnly = HasAttribute("readonly");
  TVellomaHtmlTag::ParseAttributes();
}

bool TVellomaElTextBase::OnLButtonDown() {
  bool changed = TVellomaHtmlTag::OnLButtonDown();
  if (Disabled())
    return changed;
  WordMode = false;
  // Focus comes before the caret is placed, because OnFocus moves the caret to the end when there
  // is no anchor.
  FDocument->SetFocusedElement(this);
  float lx = 0, ly = 0;
  DocToLocal(FDocument->MouseDownX, FDocument->MouseDownY, lx, ly);
  CaretPos = CaretIndexAt(lx, ly);
  // The anchor alone is set, as the starting point of a drag; OnMouseMove supplies the other end.
  SelEndPos = -1;
  SelAnchorPos = CaretPos;
  ScrollPending = true;
  return true;
}

bool TVellomaElTextBase::OnMouseMove(float x, float y) {
  if (Disabled())
    return false;
  ClampState();
  float lx = 0, ly = 0;
  DocToLocal(x, y, lx, ly);
  const int32_t i = CaretIndexAt(lx, ly);
  // After a double click a drag extends by words and keeps the first word selected. In "one two
  // three" with "two" at 4 to 7, dragging to "one" selects from 7 back to 0, and dragging to
  // "three" selects from 4 to 13.
  if (WordMode) {
    const int32_t oldAnchor = SelAnchorPos, oldEnd = SelEndPos;
    int32_t ws = 0, we = 0;
    if (WordAt(i, ws, we)) {
      if (ws < WordStart) {
        SelAnchorPos = WordEnd;
        SelEndPos = ws;
      } else {
        SelAnchorPos = WordStart;
        SelEndPos = we;
      }
    } else if (i < WordStart) {
      SelAnchorPos = WordEnd;
      SelEndPos = i;
    } else {
      SelAnchorPos = WordStart;
      SelEndPos = i;
    }
    CaretPos = SelEndPos;
    ScrollPending = true;
    // Reports a change only when the selection really differs, as many moves stay within one word.
    return oldAnchor != SelAnchorPos || oldEnd != SelEndPos;
  }
  if (i == CaretPos)
    return false;
  if (SelAnchorPos < 0)
    SelAnchorPos = CaretPos;
  SelEndPos = i;
  CaretPos = i;
  ScrollPending = true;
  return true;
}

bool TVellomaElTextBase::OnDoubleClick() {
  if (Disabled())
    return false;
  ClampState();
  int32_t s = 0, e = 0;
  // Uses the caret the preceding button press has placed instead of testing the position again.
  // Without a word there, the result of that press stands.
  if (!WordAt(CaretPos, s, e))
    return false;
  SelAnchorPos = s;
  SelEndPos = CaretPos = e;
  WordMode = true;
  // Remembered as the fixed part of a following word drag; the next button press ends that mode.
  WordStart = s;
  WordEnd = e;
  return true;
}

void TVellomaElTextBase::OnFocus() {
  // An anchor means that a selection or mouse position already exists and has to be kept. OnBlur
  // clears the anchor, so a later focus by other means starts at the end of the text.
  if (SelAnchorPos < 0)
    CaretPos = static_cast<int32_t>(Value.size());
  ScrollPending = true;
}

void TVellomaElTextBase::OnBlur() { SelAnchorPos = SelEndPos = -1; }

bool TVellomaElTextBase::OnKeyDown(uint16_t key, uint32_t shift) {
  if (Disabled())
    return false;
  ClampState();
  const bool ctrl = (shift & vssCtrl) != 0, extend = (shift & vssShift) != 0;
  switch (key) {
  case vkBack:
    DeleteChar(false);
    return true;
  case vkDelete:
    DeleteChar(true);
    return true;
  case vkLeft:
    MoveCaret(ctrl ? WordLeft(CaretPos) : PrevBoundary(Value, CaretPos), extend);
    return true;
  case vkRight:
    MoveCaret(ctrl ? WordRight(CaretPos) : NextBoundary(Value, CaretPos), extend);
    return true;
  case vkHome:
    MoveCaret(LineStart(CaretPos), extend);
    return true;
  case vkEnd:
    MoveCaret(LineEnd(CaretPos), extend);
    return true;
  default:
    break;
  }
  // Plain letters are left unhandled here, as their text arrives through OnUtf8KeyPress.
  if (!ctrl)
    return false;
  switch (key) {
  case vkA:
    SelectAllText();
    return true;
  case vkC:
    // A password is neither copied nor cut, since SelectedText returns the real characters and not
    // the bullets.
    if (!HasSelection() || Password)
      return false;
    if (TVellomaContainer* c = Container())
      c->SetClipboardText(SelectedText());
    return true;
  case vkX:
    if (!HasSelection() || ReadOnly || Password)
      return false;
    if (TVellomaContainer* c = Container())
      c->SetClipboardText(SelectedText());
    // DeleteSelection saves no undo step, so the cut has to do it.
    SaveUndo();
    DeleteSelection();
    return true;
  case vkV: {
    if (ReadOnly)
      return false;
    TVellomaContainer* c = Container();
    // Clipboard text may hold CR LF, tabs or control characters, so it is normalized before it
    // reaches Value.
    InsertText(NormalizeInput(c ? c->GetClipboardText() : std::string()));
    return true;
  }
  case vkZ:
    if (!UndoAvailable)
      return false;
    Undo();
    return true;
  default:
    return false;
  }
}

bool TVellomaElTextBase::OnUtf8KeyPress(std::string_view text) {
  if (Disabled() || ReadOnly || text.empty())
    return false;
  ClampState();
  // Enter, Tab and Backspace can also arrive as single control characters. They are left to
  // OnKeyDown; a CR passed on here would become a second line break in a text area.
  if (text.size() == 1 && static_cast<uint8_t>(text[0]) <= 31)
    return false;
  const std::string clean = NormalizeInput(text);
  if (clean.empty())
    return false;
  InsertText(clean);
  return true;
}

// ---- painting ----

// ---- text input ----

void TVellomaElTextInput::ParseAttributes() {
  // Set first, because NormalizeInput reads it to decide what becomes of line breaks and tabs.
  MultiLine = false;
  Password = LowerCaseAscii(GetAttribute("type", "text")) == "password";
  Value = NormalizeInput(GetAttribute("value", ""));
  Placeholder = NormalizeInput(GetAttribute("placeholder", ""));
  int32_t n = -1;
  // A missing or malformed maxlength gives -1, which InsertText treats as no limit. The initial
  // value is not shortened to the limit.
  MaxLength = ParseInt(GetAttribute("maxlength", ""), n) ? n : -1;
  CaretPos = std::min(CaretPos, static_cast<int32_t>(Value.size()));
  SelAnchorPos = SelEndPos = -1;
  TVellomaElTextBase::ParseAttributes();
}

void TVellomaElTextInput::GetContentSize(TVellomaSizeF& size, float) {
  int32_t n = 20;
  if (!ParseInt(GetAttribute("size", ""), n) || n < 1)
    n = 20;
  // The cap bounds the string of zeros that is built for measuring.
  n = std::min(n, 100000);
  // The width is that of n digits "0" in the field's font; without a container the font's ChWidth
  // takes the place of the measurement.
  if (Container())
    size.Width = Measure(std::string(static_cast<size_t>(n), '0'));
  else
    size.Width = static_cast<float>(double(n) * Css().FontMetrics.ChWidth);
  size.Height = LineHeight();
}

std::string TVellomaElTextInput::DebugName() const {
  return Password ? "input type=\"password\"" : "input type=\"text\"";
}

// ---- text area ----

void TVellomaElTextArea::ParseAttributes() {
  MultiLine = true;
  int32_t n = 0;
  // A missing attribute leaves Rows as it was, whereas an unusable one such as "0" or "abc" gives
  // 2; Cols works the same way with 20.
  if (HasAttribute("rows"))
    Rows = ParseInt(GetAttribute("rows", ""), n) && n >= 1 ? std::min(n, 100000) : 2;
  if (HasAttribute("cols"))
    Cols = ParseInt(GetAttribute("cols", ""), n) && n >= 1 ? std::min(n, 100000) : 20;
  std::string text;
  // The initial value is the inner text, so the children must be attached before this runs.
  AppendInnerText(text);
  // HTML ignores one line feed directly after the opening textarea tag; further ones belong to the
  // value.
  if (!text.empty() && text[0] == '\n')
    text.erase(0, 1);
  Value = NormalizeInput(text);
  Placeholder = GetAttribute("placeholder", "");
  CaretPos = std::min(CaretPos, static_cast<int32_t>(Value.size()));
  SelAnchorPos = SelEndPos = -1;
  TVellomaElTextBase::ParseAttributes();
}

void TVellomaElTextArea::GetContentSize(TVellomaSizeF& size, float) {
  if (Container())
    size.Width = Measure(std::string(static_cast<size_t>(Cols), '0'));
  else
    size.Width = static_cast<float>(double(Cols) * Css().FontMetrics.ChWidth);
  size.Height = static_cast<float>(double(Rows) * LineHeight());
}

bool TVellomaElTextArea::OnKeyDown(uint16_t key, uint32_t shift) {
  if (Disabled())
    return false;
  ClampState();
  const bool ctrl = (shift & vssCtrl) != 0, extend = (shift & vssShift) != 0;
  switch (key) {
  case vkReturn:
    if (ReadOnly)
      return false;
    InsertText("\n");
    return true;
  case vkHome:
  case vkEnd:
    // Without Ctrl the base class handles these keys and moves within the line.
    if (!ctrl)
      break;
    MoveCaret(key == vkHome ? 0 : static_cast<int32_t>(Value.size()), extend);
    return true;
  case vkUp:
  case vkDown: {
    const int32_t start = LineStart(CaretPos);
    // Start of the line above or below, or -1 on the first or last line. In "ab", LF, "cdef" with
    // the caret at 5, Up gives 0; from 1, Down gives 3.
    const int32_t target = key == vkUp ? (start > 0 ? LineStart(start - 1) : -1)
                                       : (LineEnd(CaretPos) < static_cast<int32_t>(Value.size()) ? LineEnd(CaretPos) + 1 : -1);
    if (target >= 0 && Container()) {
      // The column is matched by width and not by character count, so the caret lands at the
      // nearest place below or above it in a proportional font. The width is measured again from
      // the current caret on each press.
      const float x = Measure(std::string_view(Value).substr(static_cast<size_t>(start), static_cast<size_t>(CaretPos - start)));
      const int32_t end = LineEnd(target);
      const std::string_view line = std::string_view(Value).substr(static_cast<size_t>(target), static_cast<size_t>(end - target));
      MoveCaret(target + NearestBoundary(line, x), extend);
    }
    // The key counts as handled even when there is no line to move to.
    return true;
  }
  default:
    break;
  }
  return TVellomaElTextBase::OnKeyDown(key, shift);
}

} // namespace lorimand
