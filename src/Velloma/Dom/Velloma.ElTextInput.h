#pragma once
// The editable text elements: the single-line text input (type text or password) and
// the multi-line text area. Each holds its own UTF-8 value with a caret, a selection,
// one level of undo, keyboard and mouse editing, copy, cut and paste through the
// container's clipboard, and its own horizontal and vertical scrolling; it paints its
// face on the container's control canvas.
//
// Offsets into Value are byte offsets, always on code-point boundaries. Text is
// measured through the container's TextWidth in the element's computed font; without
// a container nothing is measured (the caret index is 0) but keys still edit. What
// reads the laid-out content box (DocToLocal, GetCaretPosition, the text area's
// OnMouseWheel) is defined with the document's input that reads the boxes, in
// Velloma.DocumentInputBoxes.cpp of the painting layer; the face is painted in
// Velloma.ControlPaint.cpp.
//
// Text that comes in (typed, pasted) is made fit for the kind first: invalid UTF-8
// becomes U+FFFD; a single-line input turns CR LF, CR and LF into one space each and
// a tab into a space; a text area turns CR LF and CR into LF; every other C0 control
// and DEL is dropped. So a paste never puts control characters into the value.

#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "Velloma/Base/Velloma.StringId.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lorimand {

// Virtual-key codes as the view passes them (the Windows values) and the shift bits.
enum : uint16_t {
  vkBack = 0x08, vkTab = 0x09, vkReturn = 0x0D, vkSpace = 0x20, vkEnd = 0x23, vkHome = 0x24, vkLeft = 0x25,
  vkUp = 0x26, vkRight = 0x27, vkDown = 0x28, vkDelete = 0x2E,
  vkA = 0x41, vkC = 0x43, vkV = 0x56, vkX = 0x58, vkZ = 0x5A,
};
enum : uint32_t { vssShift = 1, vssAlt = 2, vssCtrl = 4 };

// Every corner rounded by r px.
TVellomaBorderRadii VellomaUniformRadii(float r);
// The corner radii of a form control's face in a box of width x height: the css radii
// when any is set, else every corner rounded by defaultRadius px.
TVellomaBorderRadii VellomaControlRadii(const TVellomaCssBorderRadius& css, float defaultRadius, float width,
                                        float height);

class TVellomaElTextBase : public TVellomaHtmlTag {
public:
  explicit TVellomaElTextBase(TVellomaDocument* document) : TVellomaHtmlTag(document) {}

  bool IsReplaced() const override { return true; }
  bool IsFocusable() const override { return !Disabled(); }
  bool OnLButtonDown() override;
  bool OnDoubleClick() override;
  void OnFocus() override;
  void OnBlur() override;
  bool OnKeyDown(uint16_t key, uint32_t shift) override;
  bool OnUtf8KeyPress(std::string_view text) override;
  bool OnMouseMove(float x, float y) override;
  void ParseAttributes() override;
  bool GetCaretPosition(float& x, float& y, float& height) override;
  void DrawReplaced(const TVellomaPosition& content, const TVellomaMargins& paddings,
                    const TVellomaPosition* clip) override;

  std::string Value;
  int32_t CaretPos = 0;
  int32_t SelAnchorPos = -1, SelEndPos = -1;
  float ScrollX = 0;
  bool Password = false;
  std::string Placeholder;
  bool ReadOnly = false;
  int32_t MaxLength = -1;  // code points; negative: no limit
  bool MultiLine = false;
  float ScrollY = 0;
  bool ScrollPending = false;
  std::string UndoText;
  int32_t UndoCaret = 0;
  bool UndoAvailable = false;
  bool WordMode = false;
  int32_t WordStart = 0, WordEnd = 0;

  bool Disabled() const { return HasPseudoClass(vsid_disabled); }
  bool HasSelection() const { return SelAnchorPos >= 0 && SelEndPos >= 0 && SelAnchorPos != SelEndPos; }
  int32_t SelStart() const { return SelAnchorPos < SelEndPos ? SelAnchorPos : SelEndPos; }
  int32_t SelEnd() const { return SelAnchorPos < SelEndPos ? SelEndPos : SelAnchorPos; }
  std::string SelectedText() const;
  // Value, or one bullet per code point in password mode.
  std::string DisplayText() const;
  // The byte offset in DisplayText of the value offset pos.
  size_t ShownOffset(int32_t pos) const;
  // Text made fit for this kind of control (see the unit's header).
  std::string NormalizeInput(std::string_view text) const;

  // Editing (nothing happens while read-only or disabled).
  void InsertText(std::string_view text);
  void DeleteChar(bool forward);
  void DeleteSelection();
  void Undo();
  void SelectAllText();
  // Moves the caret; extend keeps (or starts) the selection from the old caret.
  void MoveCaret(int32_t pos, bool extend);

  // Geometry, relative to the content box.
  float LineHeight() const;
  int32_t LineCount() const;
  bool CaretLocalPos(float& x, float& y) const;
  int32_t CaretIndexAt(float localX, float localY) const;
  void ScrollCaretIntoView(float width, float height);
  void DocToLocal(float x, float y, float& localX, float& localY) const;
  // Word boundaries: the word at an offset (false when none).
  bool WordAt(int32_t offset, int32_t& start, int32_t& end) const;
  int32_t WordLeft(int32_t pos) const;
  int32_t WordRight(int32_t pos) const;
  int32_t LineStart(int32_t pos) const;
  int32_t LineEnd(int32_t pos) const;

  // Brings the caret, the selection ends and the word into the value, each on a
  // code-point boundary (the host may set them, and the value may change under them).
  void ClampState();

protected:
  void SaveUndo();
  float Measure(std::string_view text) const;
  // The code-point boundary of text whose prefix width is nearest to x (the earlier
  // one on a tie).
  int32_t NearestBoundary(std::string_view text, float x) const;
  bool Editable() const { return !ReadOnly && !Disabled(); }
};

class TVellomaElTextInput : public TVellomaElTextBase {
public:
  using TVellomaElTextBase::TVellomaElTextBase;
  void ParseAttributes() override;
  void GetContentSize(TVellomaSizeF& size, float availableWidth) override;
  std::string DebugName() const override;
};

class TVellomaElTextArea : public TVellomaElTextBase {
public:
  explicit TVellomaElTextArea(TVellomaDocument* document) : TVellomaElTextBase(document) { MultiLine = true; }
  bool OnKeyDown(uint16_t key, uint32_t shift) override;
  bool OnMouseWheel(int32_t delta) override;
  void ParseAttributes() override;
  void GetContentSize(TVellomaSizeF& size, float availableWidth) override;
  std::string DebugName() const override { return "textarea"; }
  int32_t Rows = 2, Cols = 20;
};

} // namespace lorimand
