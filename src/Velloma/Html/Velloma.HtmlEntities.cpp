/*
 * Resolves HTML character references, by name and by number. Names go through one binary search
 * over a constant table, whose size and strict order, which also rules out duplicates, are checked
 * while compiling. A failed lookup returns false and leaves the output arguments untouched.
 * Nothing here changes at run time, so calls may come in any order.
 */
#include "Velloma/Html/Velloma.HtmlEntities.h"

#include <algorithm>
#include <iterator>

namespace lorimand {

namespace {

// Sorted by name; built into the program, so nothing is created at start-up and
// nothing needs freeing at the end.
constexpr TVellomaEntityData kEntities[] = {
#include "Velloma/Html/Velloma.HtmlEntityTable.inc"
};

constexpr bool IsSorted() {
  for (size_t i = 1; i < std::size(kEntities); ++i)
    if (!(kEntities[i - 1].Name < kEntities[i].Name)) return false;
  return true;
}
static_assert(std::size(kEntities) == 2125, "the named-reference table has 2125 names");
static_assert(IsSorted(), "the named-reference table must be sorted for binary search");

const TVellomaEntityData* Find(std::string_view name) {
  if (name.empty() || name.size() > VellomaMaxEntityNameLength) return nullptr;
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const TVellomaEntityData& e, std::string_view n) { return e.Name < n; });
  // The search stops at the first name not less than the one sought, so a different name there
  // means it is not listed.
  if (it == std::end(kEntities) || it->Name != name) return nullptr;
  return &*it;
}

// Windows-1252 for the references 0x80..0x9F; 0 where the position is unassigned.
constexpr uint16_t kC1Remap[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

bool LookupEntity(std::string_view name, uint32_t& first, uint32_t& second) {
  const TVellomaEntityData* e = Find(name);
  if (!e) return false;
  first = e->First;
  second = e->Second;
  return true;
}

bool IsLegacyEntity(std::string_view name) {
  const TVellomaEntityData* e = Find(name);
  return e && e->Legacy;
}

uint32_t RemapNumericReference(uint32_t value) {
  if (value >= 0x80 && value <= 0x9F) {
    uint16_t r = kC1Remap[value - 0x80];
    // 0x80 becomes 0x20AC, while 0x81 has no entry and is returned unchanged.
    return r ? r : value;
  }
  // Zero, surrogates and values beyond Unicode become the replacement character.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  return value;
}

const TVellomaEntityData* VellomaEntityTable(size_t& count) {
  count = std::size(kEntities);
  return kEntities;
}

} // namespace lorimand
