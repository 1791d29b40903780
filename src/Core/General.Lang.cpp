/*
 * Turns a text of [section] headings and key=value lines into one look-up table per language and
 * translates through the selected one. LoadLanguages parses first and selects afterwards, since
 * Parse drops the selection. Parse, Translate and SetLanguage share one mutex, because
 * FCurrentTable points into a table that FTables owns and Parse frees.
 */
#include "Core/General.Lang.h"

#include <algorithm>

#include "Core/Common.Lang.h"
#include "Core/Common.Types.h"

namespace lorimand {

std::string LanguageNameForLangId(uint16_t langId) {
  // 0x0407 splits into primary 7 and sub 1, German; 0x0404 gives primary 4 with sub 1, Traditional
  // Chinese, and 0x0804 the same primary with sub 2, Simplified.
  const uint16_t primary = langId & 0x3FF;
  const uint16_t sub = static_cast<uint16_t>(langId >> 10);
  switch (primary) {
    case 2: return "Bulgarian";
    case 4: return sub == 1 ? "Chinese (Traditional)" : "Chinese (Simplified)";
    case 5: return "Czech";
    case 6: return "Danish";
    case 7: return "German";
    case 8: return "Greek";
    case 10: return "Spanish";
    case 11: return "Finnish";
    case 12: return "French";
    case 14: return "Hungarian";
    case 16: return "Italian";
    case 17: return "Japanese";
    case 18: return "Korean";
    case 19: return "Dutch";
    case 20: return "Norwegian";
    case 21: return "Polish";
    case 22: return "Portuguese";
    case 24: return "Romanian";
    case 25: return "Russian";
    case 27: return "Slovak";
    case 29: return "Swedish";
    case 31: return "Turkish";
    case 34: return "Ukrainian";
    case 36: return "Slovenian";
    default: return "English";
  }
}

namespace {

// Spaces and control characters, as the table's trimming removes them.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// Works on the view alone: nothing is copied, and a text of blanks only ends up empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

void TLanguage::LoadLanguages() {
  Parse(LanguagesResource());
  SetLanguage(DetectSystemLanguage());
}

void TLanguage::Parse(std::string_view text) {
  std::lock_guard<std::mutex> guard(FMutex);
  FTables.clear();
  FOrder.clear();
  FCurrentLanguage.clear();
  FCurrentTable = nullptr;
  TTable* current = nullptr;
  size_t pos = 0;
  int32_t lineNo = 0;
  try {
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      // A last line without a line feed runs to the end of the text; pos then passes the size and
      // the loop stops.
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      if (line.front() == ';') continue;
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        std::string name(line.substr(1, line.size() - 2));
        if (FTables.count(name) != 0)
          throw ELanguageError("Duplicate language section \"" + name + "\" at line " + std::to_string(lineNo));
        auto table = std::make_unique<TTable>();
        // The raw pointer stays good after the move below, as the map takes over the same heap
        // object.
        current = table.get();
        // The map gets a copy of the name, because the next line moves it away.
        FTables.emplace(name, std::move(table));
        FOrder.push_back(std::move(name));
        continue;
      }
      // Only the first "=" splits, so "A=b=c" gives key "A" and value "b=c". A line without one,
      // or before the first section, is skipped.
      size_t eq = line.find('=');
      if (eq == std::string_view::npos || current == nullptr) continue;
      std::string key(Trim(line.substr(0, eq)));
      std::string value(Trim(line.substr(eq + 1)));
      if (!current->emplace(key, std::move(value)).second)
        throw ELanguageError("Duplicate key \"" + key + "\" in section \"" + FOrder.back() + "\" at line " +
                             std::to_string(lineNo));
    }
  } catch (...) {
    // The selection was cleared at the start, so no pointer into the freed tables is left.
    FTables.clear();
    FOrder.clear();
    throw;
  }
}

std::string TLanguage::Translate(std::string_view key) const {
  constexpr std::string_view dots = "...";
  // "Open..." is looked up as "Open", so one entry serves both forms; the dots come back even when
  // the entry is missing.
  const bool hasDots = key.size() >= dots.size() && key.substr(key.size() - dots.size()) == dots;
  std::string_view base = hasDots ? key.substr(0, key.size() - dots.size()) : key;
  std::string result;
  {
    std::lock_guard<std::mutex> guard(FMutex);
    const TTable* table = FCurrentTable;
    auto it = table != nullptr ? table->find(base) : TTable::const_iterator{};
    if (table != nullptr && it != table->end())
      result = it->second;
    else
      result = std::string(base);
  }
  if (hasDots) result += dots;
  return result;
}

std::string TLanguage::DetectSystemLanguage() const { return LanguageNameForLangId(Locale().UILanguage()); }

void TLanguage::SetLanguage(std::string_view name) {
  std::lock_guard<std::mutex> guard(FMutex);
  if (name == FCurrentLanguage && FCurrentTable != nullptr) return;
  auto it = FTables.find(name);
  if (it == FTables.end()) it = FTables.find(std::string_view("English"));
  if (it == FTables.end()) return;
  // The name kept is that of the section found, so after the fallback CurrentLanguage answers
  // "English" and not the unknown name.
  FCurrentLanguage = it->first;
  FCurrentTable = it->second.get();
}

std::string TLanguage::CurrentLanguage() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FCurrentLanguage;
}

std::vector<std::string> TLanguage::GetLanguageNames() const {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> guard(FMutex);
    names = FOrder;
  }
  TLocale& locale = Locale();
  // Sorts the copy after the lock is released; names that compare equal keep their table order.
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::string& a, const std::string& b) { return locale.CompareNoCase(a, b) < 0; });
  return names;
}

// The pointer is good only until the next Parse, which frees the tables.
const TLanguage::TTable* TLanguage::Section(std::string_view name) const {
  auto it = FTables.find(name);
  return it == FTables.end() ? nullptr : it->second.get();
}

}  // namespace lorimand
