#pragma once
// The HTML view control: a class-library window that shows one HTML page (or an SVG
// document) drawn with Direct2D, scrolls it with the wheel, the keys and an overlay
// scroll bar, zooms it, selects and copies its text, and reports clicks on elements
// and links. Everything that is not about the window lives in TVellomaHtmlViewCore;
// this class binds the core to the window: client size, scale, focus, cursor,
// clipboard, the 530 ms caret timer and the input-method window.
//
// Windows only; GUI thread only.

#include "Velloma/Velloma.CustomControl.h"
#include "Velloma/Velloma.HtmlView.Base.h"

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
  // Moves the pixels on screen by a scroll step and leaves the uncovered band to paint.
  void ScrollContent(float oldY, float newY);
  std::unique_ptr<TVellomaHtmlViewCore> FCore;
  std::unique_ptr<TTimer> FCaretTimer;
};

}  // namespace lorimand
