#pragma once
// The legend: a small tool window that explains the seven status images of the
// host table, one row each, in the active language, on the tree control's
// string tree. It is the program's only modeless window and frees itself when
// it closes.

#include <string>

#include "Brandelt/Brandelt.Window.h"
#include "Forms/Forms.Form.h"
#include "GUI/GUI.Legend.Tree.h"

namespace lorimand {

class TImageList;

class TfmLegend : public TForm {
 public:
  TfmLegend(TComponent* owner, TImageList* statusImages);
  ~TfmLegend() override;
  TVirtualTreeWindow* stLegend;
  TBaseVirtualTree* LegendTree() const { return FTree.get(); }

 private:
  TLegendTreePtr FTree;
};

}  // namespace lorimand
