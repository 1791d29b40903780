#pragma once

// The settings objects a tree owns: its option sets (paint, animation, auto,
// selection, miscellaneous and the string tree's), its colours and its
// scroll-bar options. Each setter stores the value and tells the owning tree
// that something changed.
//
// This unit never acts on a change itself: repainting, re-sorting, updating the
// scroll bars or reaching the window is the tree's reaction to the call.

#include <algorithm>
#include <cstdint>
#include <string>

#include "Brandelt/Brandelt.Node.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Options

enum TVTPaintOption : uint8_t {
  toHideFocusRect, toHideSelection, toHotTrack, toPopupMode, toShowButtons, toShowDropmark,
  toShowHorzGridLines, toShowRoot, toShowRootTreeLines, toShowTreeLines, toShowVertGridLines,
  toThemeAware, toUseBlendedImages, toGhostedIfUnfocused, toFullVertGridLines, toAlwaysHideSelection,
  toUseBlendedSelection, toChildrenAbove, toFixedIndent, toShowFilteredNodes,
};
using TVTPaintOptions = TEnumSet<TVTPaintOption, uint32_t>;

enum TVTAnimationOption : uint8_t { toAnimatedToggle, toAdvancedAnimatedToggle };
using TVTAnimationOptions = TEnumSet<TVTAnimationOption, uint8_t>;

enum TVTAutoOption : uint8_t {
  toAutoDropExpand, toAutoExpand, toAutoScroll, toAutoScrollOnExpand, toAutoSort, toAutoSpanColumns,
  toAutoTristateTracking, toAutoHideButtons, toAutoDeleteMovedNodes, toAutoChangeScale,
  toAutoFreeOnCollapse, toAutoBidiColumnOrdering,
};
using TVTAutoOptions = TEnumSet<TVTAutoOption, uint16_t>;

enum TVTSelectionOption : uint8_t {
  toDisableDrawSelection, toExtendedFocus, toFullRowSelect, toLevelSelectConstraint, toMiddleClickSelect,
  toMultiSelect, toRightClickSelect, toSiblingSelectConstraint, toCenterScrollIntoView,
  toSimpleDrawSelection, toAlwaysSelectNode, toRestoreSelection,
};
using TVTSelectionOptions = TEnumSet<TVTSelectionOption, uint16_t>;

enum TVTMiscOption : uint8_t {
  toCheckSupport, toFullRepaintOnResize, toGridExtensions, toToggleOnDblClick, toReadOnly,
  toVariableNodeHeight, toFullRowDrag, toNodeHeightResize, toNodeHeightDblClickResize,
  toReverseFullExpandHotKey,
};
using TVTMiscOptions = TEnumSet<TVTMiscOption, uint16_t>;

enum TVTStringOption : uint8_t { toShowStaticText, toAutoAcceptEditChange };
using TVTStringOptions = TEnumSet<TVTStringOption, uint8_t>;

class TBaseVirtualTree;

// The option sets of one tree. Every setter ignores an unchanged set and
// otherwise tells the owning tree what was added and removed.
class TCustomVirtualTreeOptions {
 public:
  static constexpr uint32_t DefaultPaintOptions = 0x1AB1;
  static constexpr uint16_t DefaultAutoOptions = 0x359;
  static constexpr uint16_t DefaultSelectionOptions = 0x244;
  static constexpr uint16_t DefaultMiscOptions = 0xA;

  explicit TCustomVirtualTreeOptions(TBaseVirtualTree* AOwner);
  virtual ~TCustomVirtualTreeOptions() = default;
  TCustomVirtualTreeOptions(const TCustomVirtualTreeOptions&) = delete;
  TCustomVirtualTreeOptions& operator=(const TCustomVirtualTreeOptions&) = delete;

  TBaseVirtualTree* Owner() const { return FOwner; }
  TVTPaintOptions PaintOptions() const { return FPaintOptions; }
  TVTAnimationOptions AnimationOptions() const { return FAnimationOptions; }
  TVTAutoOptions AutoOptions() const { return FAutoOptions; }
  TVTSelectionOptions SelectionOptions() const { return FSelectionOptions; }
  TVTMiscOptions MiscOptions() const { return FMiscOptions; }
  void SetPaintOptions(TVTPaintOptions Value);
  void SetAnimationOptions(TVTAnimationOptions Value);
  void SetAutoOptions(TVTAutoOptions Value);
  void SetSelectionOptions(TVTSelectionOptions Value);
  void SetMiscOptions(TVTMiscOptions Value);
  // Copies the five sets into Dest through its setters, so Dest's tree reacts.
  virtual void AssignTo(TCustomVirtualTreeOptions& Dest) const;

 private:
  TBaseVirtualTree* FOwner;
  TVTPaintOptions FPaintOptions;
  TVTAnimationOptions FAnimationOptions;
  TVTAutoOptions FAutoOptions;
  TVTSelectionOptions FSelectionOptions;
  TVTMiscOptions FMiscOptions;
};

class TCustomStringTreeOptions : public TCustomVirtualTreeOptions {
 public:
  explicit TCustomStringTreeOptions(TBaseVirtualTree* AOwner);
  TVTStringOptions StringOptions() const { return FStringOptions; }
  void SetStringOptions(TVTStringOptions Value);
  void AssignTo(TCustomVirtualTreeOptions& Dest) const override;

 private:
  TVTStringOptions FStringOptions;
};

class TStringTreeOptions : public TCustomStringTreeOptions {
 public:
  using TCustomStringTreeOptions::TCustomStringTreeOptions;
};

// ---------------------------------------------------------------------------
// Colours and scroll-bar options: values the painting and the scrolling read.

using TColor = uint32_t;
// System colours are the class library's: 0x80000000 or the system colour index.
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clHighlight = 0x8000000D;
inline constexpr TColor clHighlightText = 0x8000000E;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clGrayText = 0x80000011;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clWindow = 0x80000005;

// A font as the model keeps it: the window makes the real font from it.
struct TVTFont {
  std::string Name;      // empty: the window's default face
  int32_t Height = 0;    // character height in pixels; 0: the default size
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  TColor Color = clWindowText;
  friend bool operator==(const TVTFont&, const TVTFont&) = default;
};

class TVTColors {
 public:
  static constexpr int Count = 19;
  enum TIndex : uint8_t {
    DisabledColor, DropMarkColor, DropTargetColor, FocusedSelectionColor, GridLineColor, TreeLineColor,
    UnfocusedSelectionColor, BorderColor, HotColor, FocusedSelectionBorderColor, UnfocusedSelectionBorderColor,
    DropTargetBorderColor, SelectionRectangleBlendColor, SelectionRectangleBorderColor, HeaderHotColor,
    SelectionTextColor, UnfocusedColor, OddRowColor, EvenRowColor,
  };
  explicit TVTColors(TBaseVirtualTree* Owner);
  TColor Get(TIndex Index) const { return FColors[Index]; }
  // Stores a changed colour and repaints the tree (BorderColor: its frame).
  void Set(TIndex Index, TColor Value);
  void Assign(const TVTColors& Source);
  TBaseVirtualTree* Owner() const { return FOwner; }

 private:
  TBaseVirtualTree* FOwner;
  TColor FColors[Count];
};

enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth, ssAutoHorizontal, ssAutoVertical, ssAutoBoth };
enum TVTScrollBarStyle : uint8_t { sbmRegular, sbm3D };

class TScrollBarOptions {
 public:
  explicit TScrollBarOptions(TBaseVirtualTree* Owner) : FOwner(Owner) {}
  bool AlwaysVisible() const { return FAlwaysVisible; }
  void SetAlwaysVisible(bool Value);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  TVTScrollBarStyle ScrollBarStyle() const { return FScrollBarStyle; }
  void SetScrollBarStyle(TVTScrollBarStyle Value) { FScrollBarStyle = Value; }
  // Pixels per line step, 1..10000.
  uint16_t HorizontalIncrement() const { return FHorizontalIncrement; }
  void SetHorizontalIncrement(uint16_t Value) { FHorizontalIncrement = std::clamp<uint16_t>(Value, 1, 10000); }
  uint16_t VerticalIncrement() const { return FVerticalIncrement; }
  void SetVerticalIncrement(uint16_t Value) { FVerticalIncrement = std::clamp<uint16_t>(Value, 1, 10000); }
  bool AllowsHorizontal() const { return FScrollBars != ssNone && FScrollBars != ssVertical && FScrollBars != ssAutoVertical; }
  bool AllowsVertical() const { return FScrollBars != ssNone && FScrollBars != ssHorizontal && FScrollBars != ssAutoHorizontal; }
  void Assign(const TScrollBarOptions& Source);
  TBaseVirtualTree* Owner() const { return FOwner; }

 private:
  bool FAlwaysVisible = false;
  TBaseVirtualTree* FOwner;
  TScrollStyle FScrollBars = ssBoth;
  TVTScrollBarStyle FScrollBarStyle = sbmRegular;
  uint16_t FHorizontalIncrement = 20;
  uint16_t FVerticalIncrement = 20;
};

}  // namespace lorimand
