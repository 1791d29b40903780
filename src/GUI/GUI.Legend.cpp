// The legend window.

#include "GUI/GUI.Legend.h"

#include "Core/Common.Lang.h"
#include "Forms/Forms.ImageList.h"

namespace lorimand {

TLegendList::TLegendList(TComponent* owner) : TCustomControl(owner) {}

std::string TLegendList::RowText(int index) {
  if (index < 0 || index >= RowCount) return {};
  return Translate(LegendRowTexts[index]);
}

void TLegendList::Paint(TCanvas& canvas) {
  RECT client = ClientRect();
  canvas.Brush.Color = EffectiveColor();
  canvas.FillRect(client);
  const int ppi = GetPPI();
  const int rowHeight = ScaleDesigned(RowHeight, ppi);
  const int imageSize = Images ? Images->WidthForPpi(ppi) : 0;
  canvas.Font = Font();
  canvas.Brush.Style = TBrushStyle::bsClear;
  for (int i = 0; i < RowCount; ++i) {
    int top = i * rowHeight;
    int x = ScaleDesigned(4, ppi);
    if (Images) {
      Images->Draw(canvas.Handle(), x, top + (rowHeight - imageSize) / 2, i, true, ppi);
      x += imageSize + ScaleDesigned(8, ppi);
    }
    TCanvasTextStyle style;
    style.Layout = TTextLayout::tlCenter;
    style.EndEllipsis = true;
    canvas.TextRect(RECT{x, top, client.right, top + rowHeight}, RowText(i), style);
  }
  canvas.Brush.Style = TBrushStyle::bsSolid;
}

TfmLegend::TfmLegend(TComponent* owner, TImageList* statusImages) : TForm(owner) {
  Name = "fmLegend";
  SetCaption("Legend");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  SetBorderWidth(15);
  SetClientSize(350, 210);
  Position = TPosition::poOwnerFormCenter;
  stLegend = MakeOwned<TLegendList>(this);
  stLegend->Name = "stLegend";
  stLegend->Images = statusImages;
  stLegend->SetAlign(TAlign::alClient);
  stLegend->SetParent(this);
  // The window frees itself when it closes; the main window makes a new one next time.
  OnClose = [](TObject*, TCloseAction& action) { action = TCloseAction::caFree; };
}

}  // namespace lorimand
