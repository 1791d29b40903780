/*
 * Picks one installed font from a comma-separated family list and builds the text key of a font
 * description. Each listed name passes through the generic table first and, if that font is
 * missing, through the legacy table, before the next name is tried. Both tables hold lower-case
 * names and are searched in lower case, so a new entry must be written that way.
 */
#include "Velloma/Css/Velloma.FontDescription.h"

#include "Velloma/Base/Velloma.StringUtils.h"

#include <charconv>
#include <utility>

namespace lorimand {

namespace {

const std::pair<std::string_view, std::string_view> GenericFamilies[] = {
  {"monospace", "Consolas"}, {"sans-serif", "Segoe UI"}, {"serif", "Times New Roman"},
  {"cursive", "Comic Sans MS"}, {"fantasy", "Impact"}, {"system-ui", "Segoe UI"},
};

const std::pair<std::string_view, std::string_view> LegacyFamilies[] = {
  {"courier", "Courier New"}, {"helvetica", "Arial"}, {"times", "Times New Roman"},
  {"ms sans serif", "Microsoft Sans Serif"}, {"ms serif", "Times New Roman"},
};

// The shortest decimal text that reads back as the same single-precision number.
std::string ShortestFloat(float v) {
  char buf[64];
  // to_chars writes no terminating zero, so the length comes from r.ptr; 12.5 gives the text 12.5
  // and 12 gives 12.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

} // namespace

void TVellomaFontDescription::Init() {
  Family.clear();
  Size = 0;
  Style = 0;
  Variant = 0;
  Weight = 400;
  DecorationLine = 0;
  DecorationStyle = 0;
  DecorationColor = TVellomaWebColor::CurrentColor();
  EmphasisStyle.clear();
  EmphasisColor = TVellomaWebColor::CurrentColor();
  EmphasisPosition = 0;
}

std::string GenericFamilyFont(std::string_view name) {
  const std::string lower = LowerCaseAscii(name);
  for (const auto& [generic, font] : GenericFamilies)
    if (lower == generic)
      return std::string(font);
  return std::string(name);
}

std::string LegacyFamilyFont(std::string_view name) {
  const std::string lower = LowerCaseAscii(name);
  for (const auto& [legacy, font] : LegacyFamilies)
    if (lower == legacy)
      return std::string(font);
  return std::string();
}

std::string TVellomaFontDescription::ResolveFamily(std::string_view familyList,
                                                   const std::function<bool(const std::string&)>& isInstalled) {
  const auto installed = [&](const std::string& name) { return isInstalled && isInstalled(name); };
  size_t start = 0;
  // The test includes start equal to the size, so an empty list or a trailing comma yields one
  // empty entry, which is skipped below.
  while (start <= familyList.size()) {
    size_t end = familyList.find(',', start);
    if (end == std::string_view::npos)
      end = familyList.size();
    std::string_view entry = familyList.substr(start, end - start);
    while (!entry.empty() && static_cast<unsigned char>(entry.front()) <= 32)
      entry.remove_prefix(1);
    while (!entry.empty() && static_cast<unsigned char>(entry.back()) <= 32)
      entry.remove_suffix(1);
    // Quotes are looked for only after trimming, since a leading space would hide them.
    if (entry.size() > 1 && (entry.front() == '\'' || entry.front() == '"'))
      entry = entry.substr(1, entry.size() - 2);
    const std::string mapped = GenericFamilyFont(entry);
    if (!mapped.empty()) {
      if (installed(mapped))
        return mapped;
      // Comes second, so a real Helvetica, when installed, wins over Arial.
      const std::string legacy = LegacyFamilyFont(mapped);
      if (!legacy.empty() && installed(legacy))
        return legacy;
    }
    start = end + 1;
  }
  return installed("Segoe UI") ? "Segoe UI" : "Arial";
}

// Fields that change the font drawn must appear here, because equal keys mean the same cached
// font. The labels keep neighbouring numbers apart: Arial at 12.5 pixels, otherwise default,
// begins Arial:sz=12.5:st=0:va=0:w=400.
std::string TVellomaFontDescription::Key() const {
  std::string k = Family;
  k += ":sz=" + ShortestFloat(Size);
  k += ":st=" + std::to_string(Style);
  k += ":va=" + std::to_string(Variant);
  k += ":w=" + std::to_string(Weight);
  k += ":ephs=" + EmphasisStyle;
  k += ":ephc=" + EmphasisColor.ToHex();
  k += ":ephp=" + std::to_string(EmphasisPosition);
  return k;
}

} // namespace lorimand
