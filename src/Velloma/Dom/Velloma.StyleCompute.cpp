// Computing an element's style: the cascade's declared values of the element,
// resolved against its parent's computed style, the root's font size and the
// document's fonts and media, give the computed style it holds. It stands with the
// document, whose cascade runs onto its elements; the computed-style record and its
// unit conversions stay with the style sheets.
#include "Velloma/Css/Velloma.CssProperties.h"

#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssValueParsers.h"
#include "Velloma/Css/Velloma.Style.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

namespace {

using V = TVellomaCssValues;

// Resolution of one property: the declared value of the expected kind; else the
// parent's computed field when the property inherits (or says "inherit") and is not
// declared "initial"; else the default, which is the property's initial value
// ("unset" is therefore the same as no value).
struct TResolver {
  // A reference, not a copy: Compute resolves calc() values in place in the same style object, and
  // lookups made after that must see the results.
  const TVellomaStyle& Style;
  // Null for an element without a parent; inherited properties and an explicit inherit then end at
  // the default.
  const TVellomaCssProperties* Parent;

  // The one rule for every kind: Member is the field of the declared value that
  // holds a value of Kind.
  template <class T, class Get>
  T Resolve(int32_t id, TVellomaPropertyValueKind kind, T TVellomaPropertyValue::*member, bool inherited,
            const T& def, Get parentField) const {
    // Color without a declaration takes the parent's colour, width without one takes its default,
    // and "width: inherit" takes the parent's computed width. A declared value of some other kind
    // than the one asked for is treated as no value, so a property that inherits still inherits
    // then.
    const TVellomaPropertyValue& v = Style.GetProperty(id);
    if (v.Kind == kind)
      return v.*member;
    if (v.Kind == pvkInitial)
      return def;
    if ((inherited || v.Kind == pvkInherit) && Parent)
      return parentField(*Parent);
    return def;
  }
  // This and the shorthands after it tie each kind to the one field that holds it, so a caller
  // cannot pair them wrongly. The caller still has to pass a parentField that reads the same
  // property from the parent's record.
  template <class Get>
  int32_t Keyword(int32_t id, bool inherited, int32_t def, Get parentField) const {
    return Resolve(id, pvkKeyword, &TVellomaPropertyValue::Keyword, inherited, def, parentField);
  }
  template <class Get>
  TVellomaCssLength Length(int32_t id, bool inherited, const TVellomaCssLength& def, Get parentField) const {
    return Resolve(id, pvkLength, &TVellomaPropertyValue::Length, inherited, def, parentField);
  }
  template <class Get>
  TVellomaWebColor Color(int32_t id, bool inherited, const TVellomaWebColor& def, Get parentField) const {
    return Resolve(id, pvkColor, &TVellomaPropertyValue::Color, inherited, def, parentField);
  }
  template <class Get>
  std::string String(int32_t id, bool inherited, const std::string& def, Get parentField) const {
    return Resolve(id, pvkString, &TVellomaPropertyValue::Text, inherited, def, parentField);
  }
  template <class Get>
  float Number(int32_t id, bool inherited, float def, Get parentField) const {
    return Resolve(id, pvkNumber, &TVellomaPropertyValue::Number, inherited, def, parentField);
  }
};

// A lambda without captures that reads one field of the parent's record. The argument is pasted
// after the dot, so nested fields such as Margins.Left work too.
#define FIELD(f) [](const V& p) { return p.f; }

const TVellomaCssLength kAuto = TVellomaCssLength::MakePredefined(0);
const TVellomaCssLength kZero = TVellomaCssLength::Make(0, cssUnitsPx);
const TVellomaCssLength kNormal = TVellomaCssLength::MakePredefined(0);  // row-gap and column-gap

// Keyword font sizes by rounded default size 9..16 (xx-small .. xx-large).
constexpr int kFontSizeTable[8][7] = {
    {9, 9, 9, 9, 11, 14, 18},   {9, 9, 9, 10, 12, 15, 20},  {9, 9, 9, 11, 13, 17, 22},  {9, 9, 10, 12, 14, 18, 24},
    {9, 9, 10, 13, 16, 20, 26}, {9, 9, 11, 14, 17, 21, 28}, {9, 10, 12, 15, 17, 23, 30}, {9, 10, 13, 16, 18, 24, 32}};

// True for lengths that must be turned into pixels with the help of the font, root or viewport
// metrics. Percentages and calc lengths stay as they are, because no box size is known while
// styles are computed; plain numbers and fr keep their meaning as they stand. Predefined values
// are keywords without a unit and are sorted out first.
bool NeedsConversion(const TVellomaCssLength& l) {
  if (l.IsPredefined())
    return false;
  switch (l.Units()) {
  case cssUnitsNone: case cssUnitsPercentage: case cssUnitsPx: case cssUnitsFr: case cssUnitsCalc:
    return false;
  default:
    return true;
  }
}

} // namespace

// Fills this record from top to bottom, and the order of the steps matters: color comes first
// because currentcolor elsewhere copies it, display and float decide whether text decorations
// propagate, and the font size must be known before any em length is converted. The parent's
// record must already be computed, since its fields are read as final values. The record may be
// computed again, so fields that do not apply this time are set back to their defaults. The
// element's declared style is changed too, where calc() is resolved.
void TVellomaCssProperties::Compute(TVellomaElement& element, TVellomaDocument* document) {
  Generation = NextGeneration();
  TVellomaHtmlTag* tag = element.AsHtmlTag();
  // Stands in for the declarations of an element that is not a tag, such as a text run: inherited
  // properties come from the parent and the others get their defaults.
  static const TVellomaStyle kEmpty;
  // Kept as a non-const pointer beside the const reference, because step 6 writes resolved calc()
  // values into it.
  TVellomaStyle* declared = tag ? &tag->Style() : nullptr;
  const TVellomaStyle& style = declared ? *declared : kEmpty;
  const TVellomaElement* parentElement = element.Parent();
  const TVellomaCssProperties* parent = parentElement ? &parentElement->Css() : nullptr;
  const TResolver r{style, parent};

  // 1. The metrics context.
  TVellomaMetricsContext context;
  context.Container = document ? document->Container() : nullptr;
  if (document)
    context.Media = document->MediaFeatures();
  // 16 px is the fallback when there is no container to ask.
  const float defaultSize = context.Container ? context.Container->GetDefaultFontSize() : 16.0f;
  context.RootFontSize = defaultSize;
  // The root cannot use its own size here, as it is not computed yet, so rem on the root refers to
  // the default size. A root size of 0 is passed over as well.
  if (document && document->Root() && document->Root() != &element && document->Root()->Css().FontSize() > 0)
    context.RootFontSize = document->Root()->Css().FontSize();
  // Points to a local variable, so it must be cleared before Compute returns; an early return
  // added below would leave it dangling.
  FContext = &context;

  // 2. color.
  Color = r.Color(vsid_color, true, TVellomaWebColor::Black(), FIELD(Color));
  // Later steps copy Color wherever a value is currentcolor. With the flag still set here, the
  // copies would count as unresolved again.
  Color.IsCurrentColor = 0;

  // 3. Keyword properties.
  Position = r.Keyword(vsid_position, false, 0, FIELD(Position));
  Display = r.Keyword(vsid_display, false, cdInline, FIELD(Display));
  Visibility = r.Keyword(vsid_visibility, true, 0, FIELD(Visibility));
  Float = r.Keyword(vsid_float, false, 0, FIELD(Float));
  Clear = r.Keyword(vsid_clear, false, 0, FIELD(Clear));
  Appearance = r.Keyword(vsid_appearance, false, 0, FIELD(Appearance));
  BoxSizing = r.Keyword(vsid_box_sizing, false, 0, FIELD(BoxSizing));
  {
    static const int32_t overflowX = InternStringId("overflow-x"), overflowY = InternStringId("overflow-y");
    // The shorthand serves as the default of both axes: "overflow: hidden" with "overflow-x:
    // scroll" gives scroll for x and hidden for y.
    const int32_t both = r.Keyword(vsid_overflow, false, 0, FIELD(Overflow));
    OverflowX = r.Keyword(overflowX, false, both, FIELD(OverflowX));
    OverflowY = r.Keyword(overflowY, false, both, FIELD(OverflowY));
    // The axes influence each other, so both must be resolved before this call, and the single
    // Overflow value is derived from the adjusted pair afterwards.
    VellomaComputeOverflowAxes(OverflowX, OverflowY);
    Overflow = VellomaBoxOverflow(OverflowX, OverflowY);
  }
  TextAlign = r.Keyword(vsid_text_align, true, 0, FIELD(TextAlign));
  VerticalAlign = r.Keyword(vsid_vertical_align, false, 0, FIELD(VerticalAlign));
  TextTransform = r.Keyword(vsid_text_transform, true, 0, FIELD(TextTransform));
  WhiteSpace = r.Keyword(vsid_white_space, true, 0, FIELD(WhiteSpace));
  OverflowWrap = r.Keyword(vsid_overflow_wrap, true, 0, FIELD(OverflowWrap));
  CaptionSide = r.Keyword(vsid_caption_side, true, 0, FIELD(CaptionSide));

  // 4. Display fix-up (CSS 2.2 9.7).
  const auto blockify = [this](bool listItemToo) {
    // Turns inline-level and table-part displays into their block-level form. The range test
    // relies on the enumerators from cdTableCaption to cdTableRowGroup standing next to each
    // other. Other values, such as flex and grid, are left alone.
    const int32_t d = Display;
    if (d == cdInlineTable)
      Display = cdTable;
    else if (d == cdInline || d == cdInlineBlock || (d >= cdTableCaption && d <= cdTableRowGroup) ||
             (listItemToo && d == cdListItem))
      Display = cdBlock;
  };
  // Cleared first because the record may hold the answer of an earlier computation.
  BlockifiedInline = false;
  if (Display != cdNone) {
    // The cases are tried in order of precedence: absolute or fixed positioning cancels a float,
    // then floats, then the root element. Only the root also turns a list item into a block.
    if (Position == cpAbsolute || Position == cpFixed) {
      Float = 0;
      // Has to be taken before blockify runs, which overwrites the inline display it asks about.
      BlockifiedInline = Display == cdInline || Display == cdInlineBlock || Display == cdInlineTable;
      blockify(false);
    } else if (Float != 0) {
      blockify(false);
    } else if (!parentElement) {
      blockify(true);
    } else if (element.IsReplaced() && Display == cdInline) {
      Display = cdInlineBlock;
    }
  } else {
    Float = 0;
  }

  // 5. The font.
  const float parentSize = parent ? parent->FontSize() : defaultSize;
  {
    // A pointer, so that it can be moved to the resolved copy below without touching the element's
    // own declaration.
    const TVellomaPropertyValue* vp = &style.GetProperty(vsid_font_size);
    // calc() with em in font-size refers to the parent's font size: resolved on a copy,
    // so that the other properties' calc() still see the element's own size.
    TVellomaStyle fontOnly;
    // With a parent size of 20 px, calc(1em + 2px) becomes 22 px here, whatever size this element
    // ends up with. Only a calc() that needs metrics and is not pending takes this way.
    if (vp->Kind == pvkTokens && vp->NeedsMetrics && !vp->Pending) {
      fontOnly.SetProperty(vsid_font_size, vp->Clone());
      TVellomaCalcMetrics calc;
      calc.FontSize = parentSize;
      calc.RootFontSize = context.RootFontSize;
      calc.XHeight = calc.ZeroWidth = parentSize / 2;
      calc.ViewportWidth = context.Media.Width;
      calc.ViewportHeight = context.Media.Height;
      fontOnly.ResolveCalcValues(calc);
      vp = &fontOnly.GetProperty(vsid_font_size);
    }
    const TVellomaPropertyValue& v = *vp;
    double size = parentSize;
    TVellomaCssLength l = TVellomaCssLength::MakePredefined(3);  // medium
    bool fromDeclared = v.Kind == pvkLength;
    // The size has three sources: a declared length, else the parent's size, else medium, which is
    // left for "initial" and for an element without a parent. Medium at a default size of 16 is
    // kFontSizeTable[7][3], which is 16.
    if (fromDeclared)
      l = v.Length;
    else if (parent && v.Kind != pvkInitial)  // "initial" is medium
      fromDeclared = true, l = TVellomaCssLength::Make(parentSize, cssUnitsNone);
    if (l.IsPredefined()) {
      const int32_t k = l.Predefined();
      const int d = static_cast<int>(std::nearbyint(defaultSize));
      // Index 7 is one step smaller and 8 one step larger than the parent: from 12 px they give 10
      // and 14.4.
      if (k == 7)
        size = parentSize / 1.2;
      else if (k == 8)
        size = parentSize * 1.2;
      else if (k >= 0 && k <= 6 && d >= 9 && d <= 16)
        size = kFontSizeTable[d - 9][k];
      else if (k >= 0 && k <= 6) {
        static const double factors[7] = {3.0 / 5, 3.0 / 4, 8.0 / 9, 1, 6.0 / 5, 3.0 / 2, 2};
        size = defaultSize * factors[k];
      }
    } else if (l.Units() == cssUnitsPercentage || l.Units() == cssUnitsCalc) {
      // Percentages refer to the parent's font size: 150% under a 20 px parent is 30 px.
      size = l.CalcPercent(parentSize);
    } else {
      // em in font-size means the parent's size, and this element's font is not picked yet, so ex
      // and ch are taken as half of the parent's size.
      TVellomaFontMetrics pm;
      pm.FontSize = parentSize;
      pm.XHeight = parentSize / 2;
      pm.ChWidth = parentSize / 2;
      size = LengthToPixels(l, pm, context);
    }
    // NaN, infinite and negative results become 0, and the upper bound keeps the size in a range
    // that later arithmetic can handle.
    if (!std::isfinite(size) || size < 0)
      size = 0;
    SetFontSize(static_cast<float>(std::min(size, 1e6)));
  }
  const std::string defaultFamily = context.Container ? context.Container->GetDefaultFontName() : "serif";
  FontFamily = r.String(vsid_font_family, true, defaultFamily, FIELD(FontFamily));
  FontWeight = r.Length(vsid_font_weight, true, TVellomaCssLength::MakePredefined(0), FIELD(FontWeight));
  FontStyle = r.Keyword(vsid_font_style, true, 0, FIELD(FontStyle));
  FontVariant = r.Keyword(vsid_font_variant, true, 0, FIELD(FontVariant));

  // A parent's decoration is not drawn through inline blocks, inline tables, inline flex boxes,
  // floats and absolutely positioned boxes. This uses the display as step 4 left it.
  const bool propagate = !(Display == cdInlineBlock || Display == cdInlineTable || Display == cdInlineFlex) &&
                         Float == 0 && Position != cpAbsolute && Position != cpFixed;
  TextDecorationLines = r.Keyword(vsid_text_decoration_line, propagate, 0, FIELD(TextDecorationLines));
  // Lines are bits that add up: overline inside an underlined parent has both, and declaring none
  // on the child does not remove the parent's line.
  if (propagate && parent)
    TextDecorationLines |= parent->TextDecorationLines;
  if (TextDecorationLines != 0) {
    TextDecorationThickness = r.Length(vsid_text_decoration_thickness, propagate, kAuto, FIELD(TextDecorationThickness));
    TextDecorationStyle = r.Keyword(vsid_text_decoration_style, propagate, 0, FIELD(TextDecorationStyle));
    TextDecorationColor = r.Color(vsid_text_decoration_color, propagate, TVellomaWebColor::CurrentColor(),
                                  FIELD(TextDecorationColor));
    // Resolved against the element's own colour only if the flag is still set. A colour inherited
    // from a decorated parent is already concrete, so the line keeps the parent's colour across a
    // child of another colour.
    if (TextDecorationColor.IsCurrentColor)
      TextDecorationColor = Color;
  } else {
    // The colour stays currentcolor here, so that a child which starts a decoration and inherits
    // this value resolves it to its own colour.
    TextDecorationThickness = kAuto;
    TextDecorationColor = TVellomaWebColor::CurrentColor();
  }
  TextEmphasisStyle = r.String(vsid_text_emphasis_style, true, "", FIELD(TextEmphasisStyle));
  TextEmphasisPosition = r.Keyword(vsid_text_emphasis_position, true, 0, FIELD(TextEmphasisPosition));
  TextEmphasisColor = r.Color(vsid_text_emphasis_color, true, TVellomaWebColor::CurrentColor(), FIELD(TextEmphasisColor));
  // An inherited emphasis colour arrives already resolved from the parent, so this applies to
  // values declared here or left at the default.
  if (TextEmphasisColor.IsCurrentColor)
    TextEmphasisColor = Color;
  if (parent) {
    if (TextEmphasisStyle.empty() || TextEmphasisStyle == "initial" || TextEmphasisStyle == "unset")
      TextEmphasisStyle = parent->TextEmphasisStyle;
    if (TextEmphasisColor.Red == 0 && TextEmphasisColor.Green == 0 && TextEmphasisColor.Blue == 0 &&
        TextEmphasisColor.Alpha == 255)
      TextEmphasisColor = parent->TextEmphasisColor;
    TextEmphasisPosition |= parent->TextEmphasisPosition;
  }
  {
    double weight = 400;
    // Index 1 is bold, 2 bolder and 3 lighter, the latter two relative to the parent: under 400
    // they give 700 and 100, under 700 they give 900 and 400.
    if (FontWeight.IsPredefined()) {
      const double pw = parent ? std::nearbyint(static_cast<double>(parent->FontWeight.Value())) : 400;
      switch (FontWeight.Predefined()) {
      case 1: weight = 700; break;
      case 2: weight = pw < 400 ? 400 : pw > 599 ? 900 : 700; break;
      case 3: weight = pw < 600 ? 100 : pw > 799 ? 700 : 400; break;
      default: weight = 400; break;
      }
    } else {
      weight = FontWeight.Value();
    }
    // Stored as a number, so a child that inherits the weight takes the result and does not apply
    // bolder or lighter a second time.
    FontWeight = TVellomaCssLength::Make(static_cast<float>(weight), cssUnitsNone);
  }
  TVellomaFontDescription description;
  description.Family = FontFamily;
  // Fonts are requested in whole pixels while the computed size keeps its fraction: 14.4 px asks
  // for a 14 px font, but 1em stays 14.4 px.
  description.Size = static_cast<float>(std::nearbyint(static_cast<double>(FontSize())));
  description.Style = static_cast<uint8_t>(FontStyle);
  description.Variant = static_cast<uint8_t>(FontVariant);
  description.Weight = static_cast<int32_t>(std::nearbyint(static_cast<double>(FontWeight.Value())));
  description.DecorationLine = TextDecorationLines;
  description.DecorationThickness = TextDecorationThickness;
  description.DecorationStyle = static_cast<uint8_t>(TextDecorationStyle);
  description.DecorationColor = TextDecorationColor;
  description.EmphasisStyle = TextEmphasisStyle;
  description.EmphasisColor = TextEmphasisColor;
  description.EmphasisPosition = TextEmphasisPosition;
  // Metrics left from an earlier computation would hide from the check below that no font was
  // delivered this time.
  FontMetrics.Clear();
  // Most elements have their parent's font: the parent's handle and metrics are
  // taken without building the cache key.
  if (parent && parent->FontMetrics.Height > 0 && parent->FontFamily == FontFamily &&
      std::nearbyint(static_cast<double>(parent->FontSize())) == description.Size && parent->FontStyle == FontStyle &&
      parent->FontVariant == FontVariant && parent->FontWeight.Value() == FontWeight.Value() &&
      parent->TextEmphasisStyle == TextEmphasisStyle && parent->TextEmphasisPosition == TextEmphasisPosition &&
      parent->TextEmphasisColor == TextEmphasisColor) {
    Font = parent->Font;
    FontMetrics = parent->FontMetrics;
  } else {
    Font = document ? document->GetFont(description, FontMetrics) : 0;
  }
  // At 16 px this gives a height of 16, an ascent of 12.8, a descent of 3.2 and an x-height of 8;
  // a normal line height then comes out as 16 too.
  if (!FontMetrics.Filled && FontMetrics.Height == 0) {
    // No font (no container): metrics from the size alone, so em and ex still work.
    FontMetrics.FontSize = FontMetrics.Height = description.Size;
    FontMetrics.XHeight = FontMetrics.ChWidth = description.Size / 2;
    FontMetrics.Ascent = description.Size * 0.8f;
    FontMetrics.Descent = description.Size * 0.2f;
  }
  // em is the computed font size, not the size of the font that was picked.
  TVellomaFontMetrics metrics = FontMetrics;
  metrics.FontSize = FontSize();

  // 6. calc() that needs metrics.
  if (declared) {
    // From here on em means this element's own size, so this has to follow the font step and
    // precede the first normalize call. The results are written into the style that the resolver
    // reads, which is how the lookups below find them.
    TVellomaCalcMetrics calc;
    calc.FontSize = FontSize();
    calc.RootFontSize = context.RootFontSize;
    calc.XHeight = metrics.XHeight;
    calc.ZeroWidth = metrics.ChWidth;
    calc.ViewportWidth = context.Media.Width;
    calc.ViewportHeight = context.Media.Height;
    declared->ResolveCalcValues(calc);
  }
  // Converts font- and viewport-relative lengths to pixels at the element that declares them. A
  // text-indent of 2em at 20 px is stored as 40px, and a child with a 10 px font inherits 40px,
  // not 20px. Inherited pixel values pass through unchanged.
  const auto normalize = [&](TVellomaCssLength l) {
    if (NeedsConversion(l))
      l = TVellomaCssLength::Make(LengthToPixels(l, metrics, context), cssUnitsPx);
    return l;
  };

  // 7. Sizes.
  Width = normalize(r.Length(vsid_width, false, kAuto, FIELD(Width)));
  Height = normalize(r.Length(vsid_height, false, kAuto, FIELD(Height)));
  MinWidth = normalize(r.Length(vsid_min_width, false, kAuto, FIELD(MinWidth)));
  MinHeight = normalize(r.Length(vsid_min_height, false, kAuto, FIELD(MinHeight)));
  MaxWidth = normalize(r.Length(vsid_max_width, false, kAuto, FIELD(MaxWidth)));
  MaxHeight = normalize(r.Length(vsid_max_height, false, kAuto, FIELD(MaxHeight)));

  // 8. Margins and paddings.
  Margins.Left = normalize(r.Length(vsid_margin_left, false, kZero, FIELD(Margins.Left)));
  Margins.Right = normalize(r.Length(vsid_margin_right, false, kZero, FIELD(Margins.Right)));
  Margins.Top = normalize(r.Length(vsid_margin_top, false, kZero, FIELD(Margins.Top)));
  Margins.Bottom = normalize(r.Length(vsid_margin_bottom, false, kZero, FIELD(Margins.Bottom)));
  Paddings.Left = normalize(r.Length(vsid_padding_left, false, kZero, FIELD(Paddings.Left)));
  Paddings.Right = normalize(r.Length(vsid_padding_right, false, kZero, FIELD(Paddings.Right)));
  Paddings.Top = normalize(r.Length(vsid_padding_top, false, kZero, FIELD(Paddings.Top)));
  Paddings.Bottom = normalize(r.Length(vsid_padding_bottom, false, kZero, FIELD(Paddings.Bottom)));

  // 9. Borders.
  const auto side = [&](TVellomaCssBorder& b, int32_t colorId, int32_t styleId, int32_t widthId,
                        TVellomaCssBorder TVellomaCssBorders::*field) {
    // The member pointer selects the side, so one lambda serves all four and an explicit inherit
    // reads the same side of the parent.
    const auto parentSide = [field](const V& p) -> const TVellomaCssBorder& { return (p.Borders.*field); };
    b.Color = r.Color(colorId, false, TVellomaWebColor::CurrentColor(),
                      [&](const V& p) { return parentSide(p).Color; });
    if (b.Color.IsCurrentColor)
      b.Color = Color;
    // Resolved before the width, which depends on it.
    b.Style = static_cast<uint8_t>(r.Keyword(styleId, false, bsNone, [&](const V& p) { return int32_t(parentSide(p).Style); }));
    TVellomaCssLength w = r.Length(widthId, false, TVellomaCssLength::Make(3, cssUnitsPx),
                                   [&](const V& p) { return parentSide(p).Width; });
    // Without a visible style the width is 0 whatever was declared, so a border with only a width
    // takes no space.
    if (b.Style == bsNone || b.Style == bsHidden) {
      w = kZero;
    } else if (w.IsPredefined()) {
      const int32_t k = w.Predefined();
      // Indexes 0 to 2 are looked up in the keyword table; any other index falls back to 3 px.
      w = TVellomaCssLength::Make(k >= 0 && k <= 2 ? VellomaBorderWidthPx[k] : 3, cssUnitsPx);
    } else if (w.Units() != cssUnitsPercentage) {
      // Border widths have no percentage base, so a calc() is evaluated against 0 and only its
      // fixed part counts. The next step then turns 0.4 px into 1 and 2.7 px into 2.
      double px = w.Units() == cssUnitsCalc ? w.CalcPercent(0) : LengthToPixels(w, metrics, context);
      // Border widths snap to whole pixels; a hairline stays one pixel wide.
      px = px > 0 && px < 1 ? 1 : std::floor(px);
      w = TVellomaCssLength::Make(static_cast<float>(std::max(px, 0.0)), cssUnitsPx);
    }
    b.Width = w;
  };
  side(Borders.Left, vsid_border_left_color, vsid_border_left_style, vsid_border_left_width, &TVellomaCssBorders::Left);
  side(Borders.Right, vsid_border_right_color, vsid_border_right_style, vsid_border_right_width,
       &TVellomaCssBorders::Right);
  side(Borders.Top, vsid_border_top_color, vsid_border_top_style, vsid_border_top_width, &TVellomaCssBorders::Top);
  side(Borders.Bottom, vsid_border_bottom_color, vsid_border_bottom_style, vsid_border_bottom_width,
       &TVellomaCssBorders::Bottom);

  // Outline (CSS UI 4 3): not inherited; the width snaps like a border's and is 0
  // without a style.
  {
    static const int32_t colorId = InternStringId("outline-color"), styleId = InternStringId("outline-style"),
                         widthId = InternStringId("outline-width"), offsetId = InternStringId("outline-offset");
    Outline.Color = r.Color(colorId, false, TVellomaWebColor::CurrentColor(), FIELD(Outline.Color));
    if (Outline.Color.IsCurrentColor)
      Outline.Color = Color;
    // The clamp keeps the keyword within the known outline styles before it is narrowed to eight
    // bits.
    Outline.Style = static_cast<uint8_t>(
        std::clamp<int32_t>(r.Keyword(styleId, false, bsNone, [](const V& p) { return int32_t(p.Outline.Style); }), 0,
                            VellomaOutlineStyleAuto));
    TVellomaCssLength w = r.Length(widthId, false, TVellomaCssLength::Make(3, cssUnitsPx), FIELD(Outline.Width));
    // Stays 0 when the style is none or hidden, and for a percentage width.
    double px = 0;
    if (Outline.Style != bsNone && Outline.Style != bsHidden) {
      if (w.IsPredefined()) {
        const int32_t k = w.Predefined();
        px = k >= 0 && k <= 2 ? VellomaBorderWidthPx[k] : 3;
      } else if (w.Units() != cssUnitsPercentage) {
        px = w.Units() == cssUnitsCalc ? w.CalcPercent(0) : LengthToPixels(w, metrics, context);
        // A result that is not finite counts as 0, and the clamp below also removes negative
        // widths.
        px = px > 0 && px < 1 ? 1 : std::floor(std::isfinite(px) ? px : 0);
      }
    }
    Outline.Width = TVellomaCssLength::Make(static_cast<float>(std::clamp(px, 0.0, 1e6)), cssUnitsPx);
    // The offset is held as a plain pixel number, so the parent's value is wrapped into a length
    // for the resolver to return.
    const TVellomaCssLength offset = r.Length(offsetId, false, kZero,
                                                 [](const V& p) { return TVellomaCssLength::Make(p.OutlineOffset, cssUnitsPx); });
    // Unlike the width, the offset may be negative, which moves the outline inwards.
    double o = offset.Units() == cssUnitsCalc ? offset.CalcPercent(0) : LengthToPixels(offset, metrics, context);
    OutlineOffset = static_cast<float>(std::isfinite(o) ? std::clamp(o, -1e6, 1e6) : 0.0);
  }

  // 10. Corner radii.
  TVellomaCssBorderRadius& rad = Borders.Radius;
  // Every corner has a horizontal and a vertical radius. Percentages are left unresolved, since
  // they refer to the size of the box.
  rad.TopLeftX = normalize(r.Length(vsid_border_top_left_radius_x, false, kZero, FIELD(Borders.Radius.TopLeftX)));
  rad.TopLeftY = normalize(r.Length(vsid_border_top_left_radius_y, false, kZero, FIELD(Borders.Radius.TopLeftY)));
  rad.TopRightX = normalize(r.Length(vsid_border_top_right_radius_x, false, kZero, FIELD(Borders.Radius.TopRightX)));
  rad.TopRightY = normalize(r.Length(vsid_border_top_right_radius_y, false, kZero, FIELD(Borders.Radius.TopRightY)));
  rad.BottomRightX =
      normalize(r.Length(vsid_border_bottom_right_radius_x, false, kZero, FIELD(Borders.Radius.BottomRightX)));
  rad.BottomRightY =
      normalize(r.Length(vsid_border_bottom_right_radius_y, false, kZero, FIELD(Borders.Radius.BottomRightY)));
  rad.BottomLeftX =
      normalize(r.Length(vsid_border_bottom_left_radius_x, false, kZero, FIELD(Borders.Radius.BottomLeftX)));
  rad.BottomLeftY =
      normalize(r.Length(vsid_border_bottom_left_radius_y, false, kZero, FIELD(Borders.Radius.BottomLeftY)));

  // 11. Tables.
  BorderCollapse = r.Keyword(vsid_border_collapse, true, 1, FIELD(BorderCollapse));
  // The two spacings inherit, and the parent's values are already pixels of its own font, so
  // nested tables do not scale them again.
  BorderSpacingX = normalize(r.Length(vsid__velloma_border_spacing_x, true, kZero, FIELD(BorderSpacingX)));
  BorderSpacingY = normalize(r.Length(vsid__velloma_border_spacing_y, true, kZero, FIELD(BorderSpacingY)));

  // 12-15. Offsets, z-index, content, cursor, text-indent.
  Offsets.Left = normalize(r.Length(vsid_left, false, kAuto, FIELD(Offsets.Left)));
  Offsets.Right = normalize(r.Length(vsid_right, false, kAuto, FIELD(Offsets.Right)));
  Offsets.Top = normalize(r.Length(vsid_top, false, kAuto, FIELD(Offsets.Top)));
  Offsets.Bottom = normalize(r.Length(vsid_bottom, false, kAuto, FIELD(Offsets.Bottom)));
  // Kept as a length, so that auto stays distinct from an explicit 0.
  ZIndexLength = r.Length(vsid_z_index, false, kAuto, FIELD(ZIndexLength));
  Content = r.String(vsid_content, false, "", FIELD(Content));
  Cursor = r.String(vsid_cursor, true, "auto", FIELD(Cursor));
  TextIndent = normalize(r.Length(vsid_text_indent, true, kZero, FIELD(TextIndent)));

  // 16. line-height.
  LineHeight = r.Length(vsid_line_height, true, TVellomaCssLength::MakePredefined(0), FIELD(LineHeight));
  // The form in which LineHeight is kept decides what children inherit. A plain number stays a
  // number: 1.5 at 20 px is used as 30 px, and a child at 10 px gets 15 px.
  if (LineHeight.IsPredefined()) {
    UsedLineHeight = FontMetrics.Height;
  } else if (LineHeight.Units() == cssUnitsNone) {
    UsedLineHeight = static_cast<float>(double(FontSize()) * LineHeight.Value());
  } else if (LineHeight.Units() == cssUnitsPercentage || LineHeight.Units() == cssUnitsCalc) {
    // A percentage is fixed here: 150% at 20 px is stored as 30px, and a child at 10 px inherits
    // 30px.
    UsedLineHeight = LineHeight.CalcPercent(FontSize());
    LineHeight = TVellomaCssLength::Make(UsedLineHeight, cssUnitsPx);
  } else {
    UsedLineHeight = LengthToPixels(LineHeight, metrics, context);
    LineHeight = TVellomaCssLength::Make(UsedLineHeight, cssUnitsPx);
  }

  // 17. Lists.
  ListStyleType = r.Keyword(vsid_list_style_type, true, 2, FIELD(ListStyleType));
  ListStylePosition = r.Keyword(vsid_list_style_position, true, 1, FIELD(ListStylePosition));
  ListStyleImage = r.String(vsid_list_style_image, true, "", FIELD(ListStyleImage));
  if (!ListStyleImage.empty()) {
    // The base address inherits together with the image, so that a relative image URL from an
    // ancestor is still resolved against that ancestor's base.
    ListStyleImageBaseUrl = r.String(vsid_list_style_image_baseurl, true, "", FIELD(ListStyleImageBaseUrl));
    if (context.Container)
      context.Container->LoadImage(ListStyleImage, ListStyleImageBaseUrl, true);
  } else {
    ListStyleImageBaseUrl.clear();
  }

  // 18. order, opacity.
  Order = r.Keyword(vsid_order, false, 0, FIELD(Order));
  Opacity = r.Number(vsid_opacity, false, 1, FIELD(Opacity));

  // 19. Background.
  if (!Background)
    Background = std::make_unique<TVellomaBackground>();
  // The background reads the declared style directly and not through the resolver, which is why
  // inherit is handled by hand for its colour below. That step reads the parent's Background,
  // which exists once the parent is computed.
  Background->LoadFromStyle(style, [&](const TVellomaCssLength& l) { return LengthToPixels(l, metrics, context); });
  if (style.GetProperty(vsid_background_color).Kind == pvkInherit && parent)
    Background->Color = parent->Background->Color;
  if (Background->Color.IsCurrentColor)
    Background->Color = Color;
  if (context.Container)
    for (const auto& image : Background->Images)
      if (image && !image->Url.empty())
        context.Container->LoadImage(image->Url, Background->BaseUrl, true);

  // Flex.
  const int32_t parentDisplay = parent ? parent->Display : -1;
  // Container properties are read only for flex boxes. The reset near the end gives boxes that are
  // neither flex nor grid the defaults, so an explicit inherit from such a parent finds valid
  // values.
  if (Display == cdFlex || Display == cdInlineFlex) {
    FlexDirection = r.Keyword(vsid_flex_direction, false, 0, FIELD(FlexDirection));
    FlexWrap = r.Keyword(vsid_flex_wrap, false, 0, FIELD(FlexWrap));
    JustifyContent = r.Keyword(vsid_justify_content, false, 0, FIELD(JustifyContent));
    AlignItems = r.Keyword(vsid_align_items, false, 1, FIELD(AlignItems));
    AlignContent = r.Keyword(vsid_align_content, false, 7, FIELD(AlignContent));
    RowGap = normalize(r.Length(vsid_row_gap, false, kNormal, FIELD(RowGap)));
    ColumnGap = normalize(r.Length(vsid_column_gap, false, kNormal, FIELD(ColumnGap)));
  }
  AlignSelf = r.Keyword(vsid_align_self, false, 0, FIELD(AlignSelf));
  // Defaults for elements that are not flex items; they also replace what an earlier computation
  // under a flex parent left behind.
  FlexGrow = 0;
  FlexShrink = 1;
  FlexBasis = kAuto;
  if (parentDisplay == cdFlex || parentDisplay == cdInlineFlex) {
    FlexGrow = r.Number(vsid_flex_grow, false, 0, FIELD(FlexGrow));
    FlexShrink = r.Number(vsid_flex_shrink, false, 1, FIELD(FlexShrink));
    FlexBasis = r.Length(vsid_flex_basis, false, kAuto, FIELD(FlexBasis));
    // A bare number other than 0 is not a valid basis and falls back to auto; 0 needs no unit and
    // is kept.
    if (!FlexBasis.IsPredefined() && FlexBasis.Units() == cssUnitsNone && FlexBasis.Value() != 0)
      FlexBasis = kAuto;
    FlexBasis = normalize(FlexBasis);
    // Flex items become block-level. This comes after the container properties were read, and
    // those were read for inline-flex as well, so changing it to flex loses nothing.
    if (Display == cdInline || Display == cdInlineBlock)
      Display = cdBlock;
    else if (Display == cdInlineTable)
      Display = cdTable;
    else if (Display == cdInlineFlex)
      Display = cdFlex;
  }

  // Grid.
  if (Display == cdGrid || Display == cdInlineGrid) {
    // Builds a track list only from a declared list of lengths. Relative units become pixels,
    // while fr and percentage tracks pass unchanged because they need the size of the grid.
    const auto list = [&](int32_t id, std::unique_ptr<std::vector<TVellomaCssLength>>& out) {
      const TVellomaPropertyValue& v = style.GetProperty(id);
      if (v.Kind != pvkLengthList)
        return;
      out = std::make_unique<std::vector<TVellomaCssLength>>();
      for (const TVellomaCssLength& l : v.LengthList)
        out->push_back(normalize(l));
    };
    list(vsid_grid_template_columns, GridTemplateColumns);
    list(vsid_grid_template_rows, GridTemplateRows);
    JustifyItems = r.Keyword(vsid_justify_items, false, 1, FIELD(JustifyItems));
    AlignItems = r.Keyword(vsid_align_items, false, 1, FIELD(AlignItems));
    AlignContent = r.Keyword(vsid_align_content, false, 7, FIELD(AlignContent));
    JustifyContent = r.Keyword(vsid_justify_content, false, 0, FIELD(JustifyContent));
    RowGap = normalize(r.Length(vsid_row_gap, false, kNormal, FIELD(RowGap)));
    ColumnGap = normalize(r.Length(vsid_column_gap, false, kNormal, FIELD(ColumnGap)));
  }
  if (parentDisplay == cdGrid || parentDisplay == cdInlineGrid) {
    GridColumnStart = r.Length(vsid_grid_column_start, false, kAuto, FIELD(GridColumnStart));
    GridColumnEnd = r.Length(vsid_grid_column_end, false, kAuto, FIELD(GridColumnEnd));
    GridRowStart = r.Length(vsid_grid_row_start, false, kAuto, FIELD(GridRowStart));
    GridRowEnd = r.Length(vsid_grid_row_end, false, kAuto, FIELD(GridRowEnd));
    JustifySelf = r.Keyword(vsid_justify_self, false, 0, FIELD(JustifySelf));
    // Grid items become block-level in the same way; here an inline grid turns into a grid too.
    if (Display == cdInline || Display == cdInlineBlock)
      Display = cdBlock;
    else if (Display == cdInlineTable)
      Display = cdTable;
    else if (Display == cdInlineFlex)
      Display = cdFlex;
    else if (Display == cdInlineGrid)
      Display = cdGrid;
  }
  // A box that was a flex or grid container in an earlier computation and no longer is must not
  // keep its alignment and gaps. The test uses the final display, after items were made
  // block-level.
  if (Display != cdFlex && Display != cdInlineFlex && Display != cdGrid && Display != cdInlineGrid) {
    AlignItems = 1;  // normal
    JustifyItems = 1;
    JustifyContent = 0;
    AlignContent = 7;
    RowGap = ColumnGap = kNormal;
  }

  // The context goes out of scope with this call.
  FContext = nullptr;
}

} // namespace lorimand
