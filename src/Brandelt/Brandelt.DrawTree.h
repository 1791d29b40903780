#pragma once

// The owner-draw tree: a tree whose cells the application paints itself
// (OnDrawNode), with the content width and content margin it reports, and
// hints it draws itself (OnDrawHint) unless OnGetHintKind says otherwise.
//
// Model side only: it raises its events when the window's painter asks; it
// never draws.

#include <functional>

#include "Brandelt/Brandelt.Tree.h"

namespace lorimand {

using TVTDrawNodeEvent = std::function<void(TBaseVirtualTree* Sender, const TVTPaintInfo& PaintInfo)>;
using TVTGetNodeWidthEvent = std::function<void(TBaseVirtualTree* Sender, TCanvas* HintCanvas, PVirtualNode Node,
                                                TColumnIndex Column, int32_t& NodeWidth)>;
using TVTGetCellContentMarginEvent =
    std::function<void(TBaseVirtualTree* Sender, TCanvas* HintCanvas, PVirtualNode Node, TColumnIndex Column,
                       TVTCellContentMarginType CellContentMarginType, TPoint& CellContentMargin)>;

class TCustomVirtualDrawTree : public TBaseVirtualTree {
 public:
  // Paints a cell's content into PaintInfo.Canvas within PaintInfo.ContentRect.
  TVTDrawNodeEvent OnDrawNode;
  // The width of a cell's content (2 x TextMargin unless the handler says otherwise).
  TVTGetNodeWidthEvent OnGetNodeWidth;
  // The cell's content margin, starting from what OnBeforeCellPaint takes off.
  TVTGetCellContentMarginEvent OnGetCellContentMargin;

  void DoPaintNode(TVTCellPaintContext& PaintInfo) override;
  int32_t DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column, TCanvas* Canvas = nullptr) override;
  TPoint DoGetCellContentMargin(PVirtualNode Node, TColumnIndex Column,
                                TVTCellContentMarginType MarginType = ccmtAllSides, TCanvas* Canvas = nullptr) override;
  // Owner-drawn hints unless OnGetHintKind answers otherwise.
  void DoGetHintKind(PVirtualNode Node, TColumnIndex Column, TVTHintKind& Kind) override;
};

}  // namespace lorimand
