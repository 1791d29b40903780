#pragma once
// Character references of HTML: the named references (the whole table of the
// language, 2231 names of which 106 may stand without ";") and the rules that turn a
// numeric reference into a code point.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lorimand {

// One named reference: the name without its ";", one or two code points (Second is 0
// when there is only one) and whether the name may also stand without ";".
struct TVellomaEntityData {
  std::string_view Name;
  uint32_t First;
  uint32_t Second;
  bool Legacy;
};

// The longest name in the table, without its ";". The tokenizer never looks further
// than this, so matching a reference costs the same however long the run of letters.
inline constexpr size_t VellomaMaxEntityNameLength = 31;

// Finds a name (without ";", case-sensitive). Answers false and leaves the code points
// alone when the name is not in the table.
bool LookupEntity(std::string_view name, uint32_t& first, uint32_t& second);

// Whether the name (without ";") is in the table and may stand without ";".
bool IsLegacyEntity(std::string_view name);

// The code point a numeric reference stands for: 0x80..0x9F through the Windows-1252
// table (the five unassigned positions keep their value); 0, surrogates and values
// above 0x10FFFF give U+FFFD; every other value is itself.
uint32_t RemapNumericReference(uint32_t value);

// The whole table, sorted by the bytes of the names.
const TVellomaEntityData* VellomaEntityTable(size_t& count);

} // namespace lorimand
