#include "Crypto/ScOids.h"

#include <algorithm>

namespace lorimand {

namespace {

constexpr TOidName OidNames[] = {
#include "Crypto/ScOidNames.inc"
};

// ASCII case-insensitive order; for dotted numbers this is plain byte order.
int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::span<const TOidName> OidNameTable() { return OidNames; }

std::string OidToName(std::string_view oid) {
  auto it = std::lower_bound(std::begin(OidNames), std::end(OidNames), oid,
                             [](const TOidName& row, std::string_view key) { return CompareText(row.OId, key) < 0; });
  if (it != std::end(OidNames) && CompareText(it->OId, oid) == 0) return it->Name;
  return std::string();
}

}  // namespace lorimand
