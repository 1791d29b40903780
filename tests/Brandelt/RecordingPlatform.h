#pragma once

// A window for the tree without a window system: every call that would change
// the window is recorded as one line of text, the queries answer fixed values.
// Text is measured with fixed metrics: every character (UTF-8 code point) is
// CharWidth pixels wide (bold adds 1), a line is LineHeight pixels high.
// Timers never fire by themselves: a test fires them with Fire(), and the
// clock moves only when a test advances Now.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Brandelt/Brandelt.Core.h"
#include "Brandelt/Brandelt.Platform.h"

namespace lorimand::test {

class TRecordingPlatform : public TVTPlatform {
 public:
  int32_t CharWidth = 7;
  int32_t LineHeight = 13;
  TRect Client{0, 0, 200, 100};
  bool HasWindow = true;
  bool HasFocus = true;
  uint32_t Now = 1000;
  TPoint Cursor{};
  bool CursorOverTree = true;
  TSize DragSize{4, 4};
  int32_t WheelLines = 3;
  int32_t BarSize = 17;
  std::map<uint16_t, bool> KeysDown;
  std::map<TVTTimerKind, uint32_t> Timers;  // running timers and their intervals
  TVTScrollInfo Bars[2];
  bool BarShown[2] = {false, false};
  int32_t TrackPos[2] = {0, 0};
  bool Captured = false;
  TVTCursor CurrentCursor = crDefault;
  std::vector<TVTClipboardItem> Clipboard;
  std::vector<std::string> Log;
  bool LogScroll = true;  // scroll-bar and window-scroll calls are logged

  static int32_t Utf8Chars(std::string_view s) {
    int32_t n = 0;
    for (unsigned char c : s)
      if ((c & 0xC0) != 0x80) ++n;
    return n;
  }
  static std::string R(const TRect& r) {
    return std::string("(")
        .append(std::to_string(r.Left)).append(",")
        .append(std::to_string(r.Top)).append(",")
        .append(std::to_string(r.Right)).append(",")
        .append(std::to_string(r.Bottom)).append(")");
  }

  bool HandleAllocated() const override { return HasWindow; }
  bool Focused() const override { return HasFocus; }
  TRect ClientRect() const override { return Client; }
  void InvalidateRect(const TRect* r, bool) override { Log.push_back("invalidate " + (r ? R(*r) : std::string("all"))); }
  void UpdateWindow() override { Log.push_back("update"); }
  void RepaintRect(const TRect& r) override { Log.push_back("repaint " + R(r)); }
  void ScrollWindow(int32_t dx, int32_t dy, const TRect& s, const TRect&) override {
    if (LogScroll) Log.push_back("scroll " + std::to_string(dx) + "," + std::to_string(dy) + " " + R(s));
  }
  int32_t SetScrollInfo(TVTScrollBarKind bar, const TVTScrollInfo& info, bool, bool) override {
    TVTScrollInfo i = info;
    int32_t maxPos = std::max(i.Min, i.Max - std::max(i.Page, 1) + 1);
    i.Pos = std::clamp(i.Pos, i.Min, maxPos);
    Bars[bar] = i;
    return i.Pos;
  }
  TVTScrollInfo GetScrollInfo(TVTScrollBarKind bar) const override { return Bars[bar]; }
  void ShowScrollBar(TVTScrollBarKind bar, bool show) override { BarShown[bar] = show; }
  bool ScrollBarVisible(TVTScrollBarKind bar) const override { return BarShown[bar]; }
  int32_t GetScrollTrackPos(TVTScrollBarKind bar) const override { return TrackPos[bar]; }
  int32_t ScrollBarSize(TVTScrollBarKind) const override { return BarSize; }
  bool SetTimer(TVTTimerKind id, uint32_t ms) override {
    Timers[id] = ms;
    Log.push_back("timer " + std::to_string(id) + " " + std::to_string(ms));
    return true;
  }
  bool KillTimer(TVTTimerKind id) override {
    bool had = Timers.erase(id) > 0;
    if (had) Log.push_back("kill " + std::to_string(id));
    return had;
  }
  uint32_t TickCount() const override { return Now; }
  void SetCapture(bool c) override { Captured = c; }
  bool MouseCaptured() const override { return Captured; }
  TPoint CursorPos() const override { return Cursor; }
  bool IsTreeAtPoint(TPoint) const override { return CursorOverTree; }
  void SetCursor(TVTCursor c) override { CurrentCursor = c; }
  bool KeyPressed(TVTKey k) const override {
    auto it = KeysDown.find(k);
    return it != KeysDown.end() && it->second;
  }
  TSize TextExtent(std::string_view s, TVTFontStyle style) const override {
    return TSize{Utf8Chars(s) * (CharWidth + (style.Bold ? 1 : 0)), LineHeight};
  }
  int32_t FontHeight() const override { return LineHeight; }
  TSize DragThreshold() const override { return DragSize; }
  int32_t WheelScrollLines() const override { return WheelLines; }
  bool SetClipboard(std::span<const TVTClipboardItem> items) override {
    Clipboard.assign(items.begin(), items.end());
    return true;
  }

  int Beeps = 0;
  void Beep() override { ++Beeps; }

  // Menus, help, drag and redraw: recorded in the log.
  TPopupMenu* ControlMenu = nullptr;  // the control's own popup menu
  std::map<char16_t, uint16_t> KeyScans;  // KeyScan answers (0xFFFF when absent)
  bool DragManager = false;           // BeginDrag succeeds
  bool IsVisible = true;
  void SetRedraw(bool on) override { Log.push_back(on ? "redraw on" : "redraw off"); }
  bool Visible() const override { return HasWindow && IsVisible; }
  TPopupMenu* PopupMenu() const override { return ControlMenu; }
  void ShowPopupMenu(TPopupMenu* menu, TPoint p) override {
    Log.push_back("popup " + std::to_string(reinterpret_cast<uintptr_t>(menu)) + " at " + std::to_string(p.X) + "," +
                  std::to_string(p.Y));
  }
  void ShowHelp(int32_t context) override { Log.push_back("help " + std::to_string(context)); }
  uint16_t KeyScan(char16_t ch) const override {
    auto it = KeyScans.find(ch);
    return it == KeyScans.end() ? 0xFFFF : it->second;
  }
  bool BeginDrag() override {
    if (DragManager) Log.push_back("drag manager");
    return DragManager;
  }
  void RecreateWindow() override { Log.push_back("recreate"); }
  // Drawing straight onto the window: "pixels DY (band)" and "fill (rect) colour".
  bool BeginDirectDrawing() override {
    if (!HasWindow) return false;
    Log.push_back("begin drawing");
    return true;
  }
  void EndDirectDrawing() override { Log.push_back("end drawing"); }
  void ScrollPixels(const TRect& r, int32_t dy) override { Log.push_back("pixels " + std::to_string(dy) + " " + R(r)); }
  void FillPixels(const TRect& r, uint32_t color) override { Log.push_back("fill " + R(r) + " " + std::to_string(color)); }
  int HintsCancelled = 0;
  void CancelHint() override { ++HintsCancelled; }
  // The log lines that start with Prefix.
  std::vector<std::string> Logged(const std::string& Prefix) const {
    std::vector<std::string> lines;
    for (const std::string& l : Log)
      if (l.compare(0, Prefix.size(), Prefix) == 0) lines.push_back(l);
    return lines;
  }

  // The window's message queue for the tree's state message: the worker
  // thread posts, the test (as the message loop) or the waiting tree takes.
  bool PostStateMessage(uint64_t w, uint64_t l) override {
    std::lock_guard<std::mutex> lk(PostedLock);
    Posted.emplace_back(w, l);
    return true;
  }
  bool TakeStateMessage(uint64_t& w, uint64_t& l) override {
    std::lock_guard<std::mutex> lk(PostedLock);
    if (Posted.empty()) return false;
    w = Posted.front().first;
    l = Posted.front().second;
    Posted.pop_front();
    return true;
  }
  size_t PostedCount() {
    std::lock_guard<std::mutex> lk(PostedLock);
    return Posted.size();
  }
  std::deque<std::pair<uint64_t, uint64_t>> PostedMessages() {
    std::lock_guard<std::mutex> lk(PostedLock);
    return Posted;
  }
  // Hands every pending state message to the tree, as the message loop would.
  void DeliverPosted(TBaseVirtualTree& Tree) {
    uint64_t w = 0, l = 0;
    while (TakeStateMessage(w, l)) Tree.WMChangeState(w, l);
  }
  std::mutex PostedLock;
  std::deque<std::pair<uint64_t, uint64_t>> Posted;

  bool TimerRunning(TVTTimerKind id) const { return Timers.count(id) > 0; }
  // Delivers a running timer's expiry to the tree, as the window would.
  void Fire(TBaseVirtualTree& Tree, TVTTimerKind id) {
    if (TimerRunning(id)) Tree.TimerExpired(id);
  }
};

}  // namespace lorimand::test
