#pragma once
// The legend: a small tool window that explains the seven status images of the
// host table, one row each, in the active language. It is the program's only
// modeless window and frees itself when it closes.
//
// The rows are drawn by a plain list control of this unit until the string tree
// of the table (the tree control) is available to the application; the row
// texts, images and order are those of the finished window.

#include <string>

#include "Forms/Forms.Form.h"

namespace lorimand {

class TImageList;

// Row texts (English keys), in the order of the status images.
inline constexpr const char* LegendRowTexts[7] = {
    "Certificate valid", "Expiring soon",  "Certificate problem", "Host unreachable",
    "TLS handshake failed", "Pending check", "Check in progress"};

// The rows of the legend: each row's status image and its translated text.
class TLegendList : public TCustomControl {
 public:
  explicit TLegendList(TComponent* owner);
  TImageList* Images = nullptr;  // not owned
  static constexpr int RowCount = 7;
  // The translated text of a row; empty outside 0 to 6.
  static std::string RowText(int index);
  // Designed row height (96 DPI).
  static constexpr int RowHeight = 26;

 protected:
  void Paint(TCanvas& canvas) override;
  TColor DefaultColor() const override { return clWindow; }
};

class TfmLegend : public TForm {
 public:
  TfmLegend(TComponent* owner, TImageList* statusImages);
  TLegendList* stLegend;
};

}  // namespace lorimand
