#pragma once
// The HTML view control: a class-library window that shows one HTML page (or an SVG
// document) drawn with Direct2D, scrolls it with the wheel, the keys and an overlay
// scroll bar, zooms it, selects and copies its text, and reports clicks on elements
// and links. Everything that is not about the window lives in TVellomaHtmlViewCore;
// this class binds the core to the window: client size, scale, focus, cursor,
// clipboard, the 530 ms caret timer and the input-method window.
//
// Painting goes through a back buffer: a bitmap of the client's width that holds the
// drawn page for the rows on screen and, after scrolling, rows around them. A scroll
// step by whole device pixels draws only the rows it brings in that the buffer lacks
// (and some rows further on in the same frame, so the next steps draw none) and then
// copies the buffer to the window at once; every other change of the page (hover,
// selection, caret, layout, zoom, a page with fixed boxes) and every paint of the whole
// client draws the rows on screen afresh. The overlay scroll bar is drawn over the
// copy, never into the buffer.
//
// Windows only; GUI thread only.

#include "Velloma/View/Velloma.CustomControl.h"
#include "Velloma/View/Velloma.HtmlView.Base.h"

#include <memory>
#include <string>
#include <vector>

namespace lorimand {

class TTimer;
class TVellomaDocument;

class TVellomaHtmlView : public TVellomaCustomControl {
 public:
  explicit TVellomaHtmlView(TComponent* owner);
  ~TVellomaHtmlView() override;

  TVellomaHtmlViewCore& Core() { return *FCore; }
  // Null when nothing is loaded, for an SVG document, or after a failed load.
  TVellomaDocument* Document() const { return FCore ? FCore->Document() : nullptr; }

  // Shows the page; always reloads. Throws EVellomaBinaryContent ("Binary content")
  // for a text that looks binary, and the view is left empty.
  void LoadHtml(const std::string& html, const std::string& baseUrl = "");
  std::vector<std::string> Lines() const { return FCore->Lines(); }
  void SetLines(const std::vector<std::string>& lines) { FCore->SetLines(lines); }
  const std::string& BaseUrl() const { return FCore->BaseUrl(); }
  void SetBaseUrl(const std::string& url) { FCore->SetBaseUrl(url); }
  const std::string& UserCss() const { return FCore->UserCss(); }
  void SetUserCss(const std::string& css) { FCore->SetUserCss(css); }
  double Zoom() const { return FCore->Zoom(); }
  void SetZoom(double zoom) { FCore->SetZoom(zoom); }
  // Called once the control's properties are all set (reloads a text given before).
  void Loaded();

  // Published events, kept in the core (Sender is this control).
  void SetOnAnchorClick(TVellomaAnchorClickEvent e) { FCore->OnAnchorClick = std::move(e); }
  void SetOnElementClick(TVellomaElementClickEvent e) { FCore->OnElementClick = std::move(e); }
  void SetOnFetchUrl(TVellomaFetchUrlEvent e) { FCore->OnFetchUrl = std::move(e); }
  void SetOnBeforeParse(TVellomaNotifyEvent e) { FCore->OnBeforeParse = std::move(e); }
  void SetOnAfterParse(TVellomaNotifyEvent e) { FCore->OnAfterParse = std::move(e); }
  void SetOnBeforePaint(TVellomaNotifyEvent e) { FCore->OnBeforePaint = std::move(e); }
  void SetOnAfterPaint(TVellomaNotifyEvent e) { FCore->OnAfterPaint = std::move(e); }
  void SetOnScrollChanged(TVellomaNotifyEvent e) { FCore->OnScrollChanged = std::move(e); }

  // Moves the input-method composition window to the document's caret.
  void UpdateImeWindow();
  bool WantsKey(uint16_t key, TShiftState shift) override;
  void WndProc(TMessage& message) override;

 protected:
  void Resize() override;
  void PaintCanvas() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  bool DoMouseWheel(TShiftState shift, int delta, POINT pos) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(std::string& utf8Key) override;
  void DoMouseLeave() override;

 private:
  struct TBackBuffer;
  // After a scroll step: brings the back buffer to the new position and shows it.
  void ScrollContent(float oldY, float newY);
  // The scroll-bar column shown again over the back buffer (the bar changed alone).
  void InvalidateScrollbarColumn();
  // The page's rows are drawn afresh at the next paint.
  void InvalidateBackBuffer();
  // The first document row on screen, in device pixels.
  int32_t ScrollRow() const;
  // Whether the back buffer holds the rows on screen as they are.
  bool BackBufferShowsView() const;
  // Draws the rows on screen into an emptied back buffer (sized to the client).
  void DrawViewRows();
  // Draws document rows [top, bottom) into the back buffer.
  void DrawRows(int32_t top, int32_t bottom);
  // Copies the part r of the client from the back buffer to dc, with the scroll bar.
  void Present(HDC dc, const RECT& r);
  std::unique_ptr<TBackBuffer> FBack;
  std::unique_ptr<TVellomaHtmlViewCore> FCore;
  std::unique_ptr<TTimer> FCaretTimer;
};

}  // namespace lorimand
