#pragma once
// Interned names: every name the engine compares often (tags, attributes, classes,
// properties, keywords, pseudo-classes, at-rule and media words) becomes a small
// integer once and is compared as an integer from then on.

#include <cstdint>
#include <string>
#include <string_view>

namespace lorimand {

// The predefined names; their order is fixed and used as plain numbers elsewhere.
enum TVellomaStringId : int32_t {
#define VELLOMA_STRING_ID(id) id,
#include "Velloma/Base/Velloma.StringIdList.inc"
#undef VELLOMA_STRING_ID
};

// Number of predefined names (ids 0 .. VellomaPredefinedStringIds - 1).
inline constexpr int32_t VellomaPredefinedStringIds = 353;
// The ids fixed right after the predefined names.
inline constexpr int32_t EmptyStringId = 353; // ""
inline constexpr int32_t StarStringId = 354;  // "*"
// Callers use -1 for "no id"; it is never handed out.
inline constexpr int32_t NoStringId = -1;

// Lower-cases ASCII letters only (other bytes, UTF-8 included, stay) and answers the
// id of the name, appending it to the table when it is new. Safe from any thread.
int32_t InternStringId(std::string_view name);

// The name of an id; the empty string for ids not handed out (and for -1). The
// reference stays valid for the life of the process.
const std::string& StringIdToName(int32_t id);

// The name of a predefined id derived from its enumeration value name:
// "vsid_" dropped, every '_' written as '-'.
std::string StringIdEnumName(TVellomaStringId id);
// The same rule on any value name ("vsid__tag_before" -> "-tag-before").
std::string StringIdEnumName(std::string_view valueName);

// Builds the table. Runs by itself on first use; calling it again does nothing.
void InitStringIdTable();

// Number of names in the table now (predefined, the two fixed ones, run-time names).
int32_t StringIdCount();

} // namespace lorimand
