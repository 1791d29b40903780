#pragma once
// The legend's list: the tree control's string tree with seven rows, each the
// status image of its index and its text in the active language, without
// header, root lines, buttons or full-row selection. Neither the tree's model
// nor the class library is in sight here (the two name a few things alike).

#include <memory>
#include <string>

namespace lorimand {

class TBaseVirtualTree;

// Row texts (English keys), in the order of the status images.
inline constexpr const char* LegendRowTexts[7] = {
    "Certificate valid", "Expiring soon",  "Certificate problem", "Host unreachable",
    "TLS handshake failed", "Pending check", "Check in progress"};

// The translated text of a legend row; empty outside 0 to 6.
std::string LegendRowText(int index);

struct TLegendTreeDeleter {
  void operator()(TBaseVirtualTree* tree) const;
};
using TLegendTreePtr = std::unique_ptr<TBaseVirtualTree, TLegendTreeDeleter>;
TLegendTreePtr NewLegendTree();
// The text of a row as the tree gives it (tests).
std::string LegendTreeText(TBaseVirtualTree* tree, int row);
// The image index of a row as the tree gives it, normal or selected.
int LegendTreeImage(TBaseVirtualTree* tree, int row, bool selected);
int LegendTreeRowCount(TBaseVirtualTree* tree);

}  // namespace lorimand
