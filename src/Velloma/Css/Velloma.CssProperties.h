#pragma once
// The computed style of one element: every property layout, drawing and the element
// classes read, resolved from the element's declared style, its parent's computed
// style and fixed initial values. Compute fills it after the cascade; a parent is
// always computed before its children, and children inherit pixel values, never
// relative ones.
//
// Keyword fields hold the position of the value in the property's keyword list.
// Lengths in absolute and font- or viewport-relative units are converted to px at
// compute time; percentages, keywords and calc() lengths stay for layout.
//
// "inherit", "initial" and "unset" are declared values of their own (CSS Cascade 4
// 7.3): "initial" gives the property's initial value, "unset" inherits where the
// property inherits and is "initial" elsewhere. Departure from CSS Cascade,
// deliberately kept: text decorations propagate into the computed line set of
// descendants.

#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Css/Velloma.FontDescription.h"
#include "Velloma/Css/Velloma.MediaQuery.h"
#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lorimand {

class TVellomaContainer;
class TVellomaDocument;
class TVellomaElement;

// outline-style auto: stored after the ten border styles.
inline constexpr int32_t VellomaOutlineStyleAuto = 10;

// The overflow keywords, as positions in the property's keyword list.
enum : int32_t { covVisible = 0, covHidden = 1, covScroll = 2, covAuto = 3, covClip = 6 };
// CSS Overflow 3 3.1: when either axis is neither visible nor clip, visible computes
// to auto (clip stays, as Chromium computes it).
void VellomaComputeOverflowAxes(int32_t& x, int32_t& y);
// The one value a box clips and scrolls by, from its computed axes.
int32_t VellomaBoxOverflow(int32_t x, int32_t y);
// The user (wheel, keys) may scroll this axis: its computed value is scroll or auto.
inline bool VellomaUserScrolls(int32_t axis) { return axis == covScroll || axis == covAuto; }
// A box of this overflow (VellomaBoxOverflow) is a scroll container: it hides or scrolls
// what overflows (clip only clips). Such a box makes a formatting context of its own, an
// inline-block of it stands on its bottom margin edge, and as a flex item it may shrink
// below its content.
inline bool VellomaScrollContainer(int32_t overflow) { return overflow != covVisible && overflow != covClip; }

struct TVellomaCssMargins {
  TVellomaCssLength Left, Right, Top, Bottom;
};
struct TVellomaCssOffsets {
  TVellomaCssLength Left, Top, Right, Bottom;
};

// What unit conversion needs besides the font: the container, the root font size and
// the media features.
struct TVellomaMetricsContext {
  TVellomaContainer* Container = nullptr;
  float RootFontSize = 16;
  TVellomaMediaFeatures Media;
};

// The plain (copyable) part of the computed style; text runs copy it from their parent.
struct TVellomaCssValues {
  int32_t Position = 0;
  int32_t Display = 2;  // inline
  // An absolute or fixed box made block-level from an inline-level display: its static
  // position is where it would have stood in its line.
  bool BlockifiedInline = false;
  int32_t Visibility = 0;
  int32_t TextAlign = 0;
  // overflow-x and overflow-y as computed (CSS Overflow 3 3.1: visible becomes auto
  // when the other axis is neither visible nor clip); Overflow is the box's one value
  // for clipping and scrolling: the axes' value when they agree, else the axis that
  // scrolls (clip on one axis alone clips both).
  int32_t Overflow = 0;
  int32_t OverflowX = 0, OverflowY = 0;
  int32_t WhiteSpace = 0;
  int32_t Appearance = 0;
  int32_t BoxSizing = 0;
  int32_t VerticalAlign = 0;
  int32_t Float = 0;
  int32_t Clear = 0;
  int32_t TextTransform = 0;
  int32_t OverflowWrap = 0;
  int32_t BorderCollapse = 1;  // separate
  int32_t CaptionSide = 0;
  int32_t ListStyleType = 0;   // none until computed (disc is the default)
  int32_t ListStylePosition = 1;  // outside
  int32_t FontStyle = 0;
  int32_t FontVariant = 0;
  int32_t FlexDirection = 0;
  int32_t FlexWrap = 0;
  int32_t JustifyContent = 0;  // normal
  int32_t AlignItems = 2;      // stretch until computed (normal is the default)
  int32_t AlignSelf = 0;
  int32_t AlignContent = 7;    // stretch
  int32_t JustifyItems = 1;    // normal
  int32_t JustifySelf = 0;
  TVellomaCssLength Width, Height, MinWidth, MinHeight, MaxWidth, MaxHeight;
  TVellomaCssLength TextIndent;
  TVellomaCssLength BorderSpacingX, BorderSpacingY;
  TVellomaCssLength FontSizeLength;
  TVellomaCssLength FontWeight;
  TVellomaCssLength TextDecorationThickness;
  TVellomaCssLength ZIndexLength;
  TVellomaCssLength FlexBasis;
  TVellomaCssLength RowGap, ColumnGap;
  TVellomaCssLength GridColumnStart, GridColumnEnd, GridRowStart, GridRowEnd;
  TVellomaCssMargins Margins;
  TVellomaCssMargins Paddings;
  TVellomaCssBorders Borders;  // sides and the eight corner radii
  TVellomaCssOffsets Offsets;
  // CSS UI 4 3: the outline's width (px, 0 when its style is none), style (a border
  // style or VellomaOutlineStyleAuto), colour (current colour resolved), and offset
  // from the border edge in px.
  TVellomaCssBorder Outline;
  float OutlineOffset = 0;
  TVellomaWebColor Color = TVellomaWebColor::Black();
  TVellomaWebColor TextDecorationColor = TVellomaWebColor::CurrentColor();
  TVellomaWebColor TextEmphasisColor = TVellomaWebColor::CurrentColor();
  float Opacity = 1;
  float FlexGrow = 0;
  float FlexShrink = 1;
  int32_t TextDecorationLines = 0;  // underline 1, overline 2, line-through 4
  int32_t Order = 0;
  TVellomaFontHandle Font = 0;
  std::string FontFamily;
  TVellomaFontMetrics FontMetrics;
  int32_t TextDecorationStyle = 0;
  std::string TextEmphasisStyle;
  int32_t TextEmphasisPosition = 0;
  std::string ListStyleImage, ListStyleImageBaseUrl;
  std::string Content;
  std::string Cursor;
  TVellomaCssLength LineHeight;  // normal: predefined 0
  float UsedLineHeight = 0;
};

class TVellomaCssProperties : public TVellomaCssValues {
public:
  TVellomaCssProperties();
  ~TVellomaCssProperties();
  TVellomaCssProperties(const TVellomaCssProperties&) = delete;
  TVellomaCssProperties& operator=(const TVellomaCssProperties&) = delete;

  std::unique_ptr<std::vector<TVellomaCssLength>> GridTemplateColumns, GridTemplateRows;  // null: none
  // Made by the first Compute; null for nodes without a style of their own (text runs
  // and comments take their parent's values but draw no background).
  std::unique_ptr<TVellomaBackground> Background;

  // Fills every field from the element's declared style and its parent's computed
  // style (defined with the document, in Dom/Velloma.StyleCompute.cpp).
  void Compute(TVellomaElement& element, TVellomaDocument* document);
  // Set by every computation from one process-wide count, so that an object and its
  // generation name one computed state even after the object was freed and its
  // memory used again: copies made from this style know when they are old.
  uint64_t Generation = 0;
  static uint64_t NextGeneration();
  // The last generation handed out (any style of any document).
  static uint64_t LastGeneration();
  // The copy of these values as an inline text run that the text runs of the
  // elements answering this style share (Velloma.Element), and the Generation it
  // was copied at.
  std::shared_ptr<TVellomaCssProperties> RunCopy;
  uint64_t RunCopyGeneration = 0;
  // The plain values of another computed style (text runs copy their parent's).
  void CopyValuesFrom(const TVellomaCssProperties& other);

  float FontSize() const { return FontSizeLength.Value(); }
  void SetFontSize(float value) { FontSizeLength = TVellomaCssLength::Make(value, cssUnitsNone); }
  int32_t ZIndex() const;

  // px of a length with these font metrics and this context (keyword lengths give 0;
  // %, px, fr and calc lengths answer their value).
  static float LengthToPixels(const TVellomaCssLength& length, const TVellomaFontMetrics& metrics,
                              const TVellomaMetricsContext& context);

  // The metrics context while Compute runs, else null.
  const TVellomaMetricsContext* Context() const { return FContext; }

private:
  const TVellomaMetricsContext* FContext = nullptr;
};

// How far a box's outline reaches outside its border box (0 without one).
float VellomaOutlineReach(const TVellomaCssProperties& css);

} // namespace lorimand
