/*
 * Filters what a table takes as children and turns the attributes of tables, rows and cells into
 * declarations in each element's FStyle. The table also stores its border, rules and cellpadding
 * values in its own fields. Each cell climbs to its nearest table and reads those fields to derive
 * its own borders and padding, so the table's ApplyPresentational has to run before that of its
 * cells. Rows pass their align attribute down in a similar way, as cells without one ask their
 * parent for it.
 */
#include "Velloma/Dom/Velloma.ElTable.h"

#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

namespace lorimand {

namespace {
// Decides by tag id alone. The generated before and after boxes are let in along with the table
// parts; a null child is refused.
bool TableAccepts(const TVellomaElement* child) {
  if (!child)
    return false;
  switch (child->TagId()) {
  case vsid_tbody: case vsid_thead: case vsid_tfoot: case vsid_caption: case vsid_colgroup:
  case vsid__tag_before: case vsid__tag_after:
    return true;
  default:
    return false;
  }
}
} // namespace

bool TVellomaElTable::AppendChild(TVellomaElement* child) {
  // The check runs first, so a refused child never reaches the base class and the caller gets
  // false.
  return TableAccepts(child) && TVellomaHtmlTag::AppendChild(child);
}

bool TVellomaElTable::InsertChildBefore(TVellomaElement* child, TVellomaElement* before) {
  return TableAccepts(child) && TVellomaHtmlTag::InsertChildBefore(child, before);
}

void TVellomaElTable::ApplyPresentational() {
  const std::string width = GetAttribute("width", "");
  if (!width.empty())
    ApplyLengthAttributeAlt(vsid_width, width);
  const std::string height = GetAttribute("height", "");
  if (!height.empty())
    ApplyLengthAttribute(vsid_height, height);
  const std::string spacing = GetAttribute("cellspacing", "");
  if (!spacing.empty())
    ApplyPixelAttribute(vsid_border_spacing, spacing);
  // Presence is kept apart from the value, because a bare border attribute has an empty value and
  // still means a border, here with the default width of 1.
  HasBorderAttr = HasAttribute("border");
  BorderAttr = GetAttribute("border", "");
  if (HasBorderAttr)
    ApplyPixelAttributeOrDefault(vsid_border_width, BorderAttr, 1);
  const std::string bg = GetAttribute("bgcolor", "");
  if (!bg.empty())
    FStyle.AddPropertyText(vsid_background_color, bg, "", false);
  if (SameTextAscii(GetAttribute("align", ""), "center")) {
    FStyle.AddPropertyText(vsid_margin_left, "auto", "", false);
    FStyle.AddPropertyText(vsid_margin_right, "auto", "", false);
  }
  const std::string frame = LowerCaseAscii(GetAttribute("frame", ""));
  // The frame values below name the sides that stay visible, so each branch switches off the
  // opposite ones: "above" clears right, bottom and left and keeps the top.
  const auto none = [this](std::initializer_list<int32_t> ids) {
    for (int32_t id : ids)
      FStyle.AddPropertyText(id, "none", "", false);
  };
  if (frame == "void")
    FStyle.AddPropertyText(vsid_border_style, "none", "", false);
  else if (frame == "border" || frame == "box")
    FStyle.AddPropertyText(vsid_border_style, "solid", "", false);
  else if (frame == "hsides")
    none({vsid_border_left_style, vsid_border_right_style});
  else if (frame == "vsides")
    none({vsid_border_top_style, vsid_border_bottom_style});
  else if (frame == "above")
    none({vsid_border_right_style, vsid_border_bottom_style, vsid_border_left_style});
  else if (frame == "below")
    none({vsid_border_top_style, vsid_border_right_style, vsid_border_left_style});
  // Kept in lower case, because the cells compare it with lower-case words. The value "groups"
  // collapses the borders but matches no branch in the cells.
  Rules = LowerCaseAscii(GetAttribute("rules", ""));
  if (Rules == "all" || Rules == "rows" || Rules == "cols" || Rules == "groups")
    FStyle.AddPropertyText(vsid_border_collapse, "collapse", "", false);
  CellPadding = GetAttribute("cellpadding", "");
}

void TVellomaElTr::ApplyPresentational() {
  const std::string height = GetAttribute("height", "");
  if (!height.empty())
    ApplyLengthAttribute(vsid_height, height);
  const std::string align = GetAttribute("align", "");
  if (!align.empty())
    ApplyAlignAttribute(align);
  const std::string valign = GetAttribute("valign", "");
  if (!valign.empty())
    FStyle.AddPropertyText(vsid_vertical_align, valign, "", false);
  const std::string bg = GetAttribute("bgcolor", "");
  if (!bg.empty())
    FStyle.AddPropertyText(vsid_background_color, bg, "", false);
}

void TVellomaElTd::ApplyPresentational() {
  // Every cell runs this: the few attributes a cell has are read in one walk, and
  // the table is found by its tag before its class is checked.
  const std::string *width = nullptr, *height = nullptr, *background = nullptr, *bg = nullptr, *alignAttr = nullptr,
                    *valign = nullptr;
  // The pointers refer to strings inside FAttributes, so that list must not change before the last
  // of them is used.
  for (const auto& [name, value] : FAttributes) {
    if (name == "width") width = &value;
    else if (name == "height") height = &value;
    else if (name == "background") background = &value;
    else if (name == "bgcolor") bg = &value;
    else if (name == "align") alignAttr = &value;
    else if (name == "valign") valign = &value;
  }
  if (width && !width->empty())
    ApplyLengthAttributeAlt(vsid_width, *width);
  if (height && !height->empty())
    ApplyLengthAttributeAlt(vsid_height, *height);
  if (background && !background->empty())
    FStyle.AddPropertyText(vsid_background_image, "url('" + *background + "')", "", false);
  if (bg && !bg->empty())
    FStyle.AddPropertyText(vsid_background_color, *bg, "", false);
  std::string align = alignAttr ? *alignAttr : std::string();
  // Only the direct parent is asked, so an align on a row group is not seen here.
  if (align.empty() && FParent)
    align = FParent->GetAttribute("align", "");
  if (!align.empty())
    ApplyAlignAttribute(align);
  else
    FStyle.AddPropertyText(vsid_text_align, FTag == vsid_th ? "center" : "left", "", false);
  if (valign && !valign->empty())
    FStyle.AddPropertyText(vsid_vertical_align, *valign, "", false);

  const TVellomaElTable* table = nullptr;
  // The walk ends at the nearest table, so a cell of a nested table takes nothing from the outer
  // one. A cell outside any table stops after its own attributes.
  for (TVellomaElement* p = FParent; p && !table; p = p->Parent())
    if (p->TagId() == vsid_table)
      table = dynamic_cast<const TVellomaElTable*>(p);
  if (!table)
    return;
  if (!table->CellPadding.empty())
    ApplyPixelAttribute(vsid_padding, table->CellPadding);
  // The exact text "0" switches the cell borders off; a bare border attribute or another value
  // gives inset ones.
  if (table->HasBorderAttr)
    FStyle.AddPropertyText(vsid_border_style, table->BorderAttr == "0" ? "none" : "inset", "", false);
  // Declared after the inset style above, so the ruled sides come later in FStyle than the general
  // border style.
  if (table->Rules == "all") {
    FStyle.AddPropertyText(vsid_border, "1px solid", "", false);
  } else if (table->Rules == "rows") {
    FStyle.AddPropertyText(vsid_border_top, "1px solid", "", false);
    FStyle.AddPropertyText(vsid_border_bottom, "1px solid", "", false);
  } else if (table->Rules == "cols") {
    FStyle.AddPropertyText(vsid_border_left, "1px solid", "", false);
    FStyle.AddPropertyText(vsid_border_right, "1px solid", "", false);
  }
}

} // namespace lorimand
