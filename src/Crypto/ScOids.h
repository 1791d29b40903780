#pragma once

// Readable names of object identifiers ("2.5.4.3" is "CN").

#include <span>
#include <string>
#include <string_view>

namespace lorimand {

struct TOidName {
  const char* OId;   // dotted decimal text
  const char* Name;  // display name
};

// The whole table, sorted by the bytes of the dotted text (so "1.10" comes
// before "1.2"); an identifier may stand in it more than once with one name.
std::span<const TOidName> OidNameTable();

// The display name of a dotted identifier, or an empty text when the table has
// none. The whole text must match (ASCII case-insensitive).
std::string OidToName(std::string_view oid);

}  // namespace lorimand
