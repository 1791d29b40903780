#include "Crypto/ScOids.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace lorimand {

namespace {

constexpr TOidName OidNames[] = {
#include "Crypto/ScOidNames.inc"
};

constexpr size_t OidNameCount = std::size(OidNames);

// The dotted texts with their lengths, so that a lookup measures none of them.
constexpr std::array<std::string_view, OidNameCount> OidKeys = [] {
  std::array<std::string_view, OidNameCount> keys{};
  for (size_t i = 0; i < OidNameCount; ++i) keys[i] = OidNames[i].OId;
  return keys;
}();

// Every row is digits and dots. Against such a text, folding the letters of the other
// text to capitals never changes the order (a letter sorts after every digit and the dot
// either way), so the ASCII case-insensitive order of the table is plain byte order.
constexpr bool DigitsAndDots() {
  for (std::string_view k : OidKeys)
    for (char c : k)
      if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}
static_assert(DigitsAndDots(), "the name table holds dotted numbers only");
static_assert(std::is_sorted(OidKeys.begin(), OidKeys.end()), "the name table is in byte order");

}  // namespace

std::span<const TOidName> OidNameTable() { return OidNames; }

std::string OidToName(std::string_view oid) {
  // A letter in oid never equals a row's digit or dot, whatever its case, so the
  // case-insensitive match is an exact one.
  const auto it = std::lower_bound(OidKeys.begin(), OidKeys.end(), oid);
  if (it != OidKeys.end() && *it == oid) return OidNames[size_t(it - OidKeys.begin())].Name;
  return std::string();
}

}  // namespace lorimand
