/*
 * Shows hint text in a topmost popup that does not take the activation. CalcHintRect gives a size
 * at 0,0, ActivateHint takes a rectangle in screen coordinates and stores the text, and Paint
 * wraps that text inside the same padding. ReleaseHandle only hides the window, so the next hint
 * reuses it.
 */
#include "Forms/Forms.Hints.h"

namespace lorimand {

namespace {
constexpr int kPadding = 4;
}

THintWindow::THintWindow(TComponent* owner) : TCustomControl(owner) {
  FVisible = false;
  FFont.SetColor(clInfoText);
  FParentFont = false;
}

void THintWindow::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.Style = WS_POPUP | WS_BORDER;
  params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
  params.ClassStyle |= CS_DROPSHADOW | CS_SAVEBITS;
}

RECT THintWindow::CalcHintRect(int maxWidth, const std::string& text, void*) {
  SIZE size = MeasureText(FFont, text, maxWidth);
  // The extra 2 is for the one-pixel border on both sides: text of 100 by 15 needs 110 by 25.
  return RECT{0, 0, size.cx + 2 * kPadding + 2, size.cy + 2 * kPadding + 2};
}

void THintWindow::ActivateHint(const RECT& rect, const std::string& text, void*) {
  FCaption = text;
  HandleNeeded();
  SetWindowTextW(FHandle, Utf8ToWide(text).c_str());
  FLeft = rect.left;
  FTop = rect.top;
  FWidth = RectWidth(rect);
  FHeight = RectHeight(rect);
  SetWindowPos(FHandle, HWND_TOPMOST, FLeft, FTop, FWidth, FHeight, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  FVisible = true;
  // New text at an unchanged position would otherwise not be repainted.
  InvalidateRect(FHandle, nullptr, TRUE);
}

void THintWindow::ReleaseHandle() {
  if (FHandle) ShowWindow(FHandle, SW_HIDE);
  FVisible = false;
  HintControl = nullptr;
}

void THintWindow::Paint(TCanvas& canvas) {
  RECT r = ClientRect();
  InflateRect(&r, -kPadding, -kPadding);
  canvas.Font = FFont;
  TCanvasTextStyle style;
  style.SingleLine = false;
  style.WordBreak = true;
  canvas.TextRect(r, FCaption, style);
}

}  // namespace lorimand
