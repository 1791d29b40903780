// Wildcard masks from untrusted names: compiling either fails with a clear
// error or gives a mask whose answers agree with a plain matcher.
// Links: Crypto

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Crypto/ScUtils.h"

using namespace lorimand;

namespace {

// Exhaustive matcher for masks of literals, "?" and "*" only.
bool Reference(std::string_view t, std::string_view m) {
  if (m.empty()) return t.empty();
  const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  if (m[0] == '*') {
    for (size_t i = 0; i <= t.size(); ++i)
      if (Reference(t.substr(i), m.substr(1))) return true;
    return false;
  }
  if (t.empty()) return false;
  if (m[0] == '?') return Reference(t.substr(1), m.substr(1));
  return up(t[0]) == up(m[0]) && Reference(t.substr(1), m.substr(1));
}

}  // namespace

// The input is the mask, a zero byte, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t zero = input.find('\0');
  std::string_view mask = input.substr(0, zero);
  std::string_view text = zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
  bool matches;
  try {
    matches = TScMask(mask).Matches(text);
  } catch (const ELorimandError&) {
    return 0;
  }
  if (mask.size() <= 10 && text.size() <= 14 && mask.find('[') == std::string_view::npos) {
    std::string plain;  // "?" right after "*" is dropped, as the compiler does
    bool afterStar = false;
    for (char c : mask) {
      if (c == '?' && afterStar) continue;
      afterStar = c == '*' || (c == '?' && afterStar);
      plain += c;
    }
    if (matches != Reference(text, plain)) std::abort();
  }
  return 0;
}
