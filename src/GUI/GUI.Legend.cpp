// The legend window.

#include "GUI/GUI.Legend.h"

#include "Forms/Forms.ImageList.h"

namespace lorimand {

TfmLegend::TfmLegend(TComponent* owner, TImageList* statusImages) : TForm(owner), FTree(NewLegendTree()) {
  Name = "fmLegend";
  SetCaption("Legend");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  SetBorderWidth(15);
  SetClientSize(350, 210);
  Position = TPosition::poOwnerFormCenter;
  stLegend = MakeOwned<TVirtualTreeWindow>(this, FTree.get());
  stLegend->Name = "stLegend";
  stLegend->SetImages(statusImages);
  stLegend->SetAlign(TAlign::alClient);
  stLegend->SetParent(this);
  // The window frees itself when it closes; the main window makes a new one next time.
  OnClose = [](TObject*, TCloseAction& action) { action = TCloseAction::caFree; };
}

TfmLegend::~TfmLegend() {
  // The window lets go of the tree before the tree goes.
  if (stLegend) stLegend->DetachTree();
}

}  // namespace lorimand
