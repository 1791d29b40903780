/*
 * Byte-level text routines: content sniffing, ASCII comparison, list lookup, splitting, UTF-8
 * stepping and number parsing. They keep no state between calls, so they can be called in any
 * order. Several build on one another: SplitString jumps over brackets with FindMatchingBracket,
 * ValueInList asks ValueIndex, and ParseDoubleScanned recognises its words with EqualsLowerCase.
 * ParseDouble chooses between the library and the scanner at compile time.
 */
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace lorimand {

bool IsBinaryContent(std::string_view text) {
  const size_t n = std::min<size_t>(text.size(), 4096);
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Bytes 9 to 13 (tab to carriage return) pass, and so does everything from 32 up, so UTF-8
    // text is not taken for binary; a single zero byte is enough to make it so.
    if (b < 9 || (b >= 14 && b <= 31))
      return true;
  }
  return false;
}

bool IsSvgDocument(std::string_view text) {
  const size_t n = text.size();
  if (n < 4)
    return false;
  auto lower = [](char c) { return static_cast<char>(LowerAsciiChar(static_cast<unsigned char>(c))); };
  size_t pos = 0;
  // Each round skips blanks and then one prolog item, so any number of them may come before the
  // element, in any order.
  while (pos < n) {
    while (pos < n && static_cast<unsigned char>(text[pos]) <= 32)
      ++pos;
    if (pos >= n)
      return false;
    if (pos + 4 <= n && text[pos] == '<' && lower(text[pos + 1]) == 's' &&
        lower(text[pos + 2]) == 'v' && lower(text[pos + 3]) == 'g')
      return true;
    // Past this test text[pos + 1] exists, which the branches below rely on.
    if (text[pos] != '<' || pos + 1 >= n)
      return false;
    const char next = text[pos + 1];
    if (next == '?') {
      const size_t end = text.find("?>", pos + 2);
      if (end == std::string_view::npos)
        return false;
      pos = end + 2;
    } else if (next == '!' && text.substr(pos + 2, 2) == "--") {
      // The search starts behind the opening "<!--", so its own dashes cannot serve as the closing
      // ones.
      const size_t end = text.find("-->", pos + 4);
      if (end == std::string_view::npos)
        return false;
      pos = end + 3;
    } else if (next == '!') {
      const size_t end = text.find('>', pos + 2);
      if (end == std::string_view::npos)
        return false;
      pos = end + 1;
    } else {
      return false;
    }
  }
  return false;
}

std::string LowerCaseAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return r;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAsciiChar(static_cast<unsigned char>(a[i])) != LowerAsciiChar(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Only s is folded: "DIV" equals "div", but a name holding an upper-case letter can never match.
bool EqualsLowerCase(std::string_view s, std::string_view name) {
  if (s.size() != name.size())
    return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (LowerAsciiChar(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(name[i]))
      return false;
  return true;
}

std::string TrimChars(std::string_view text, std::string_view set) {
  const size_t first = text.find_first_not_of(set);
  // Reached for an empty text and for one made up of set bytes only; after it, find_last_not_of is
  // sure to find something.
  if (first == std::string_view::npos)
    return std::string();
  const size_t last = text.find_last_not_of(set);
  return std::string(text.substr(first, last - first + 1));
}

bool MatchAt(std::string_view s, std::ptrdiff_t pos, std::string_view sub) {
  const auto n = static_cast<std::ptrdiff_t>(s.size());
  if (pos < 0)
    pos += n;
  if (pos < 0 || pos > n)
    return false;
  // pos lies in 0..n here, so the difference is not negative and the cast keeps its value. For
  // "a.css" and pos -4, pos becomes 1 and 4 bytes are left, enough for ".css". An empty sub
  // matches even at pos == n.
  if (static_cast<size_t>(n - pos) < sub.size())
    return false;
  return s.substr(static_cast<size_t>(pos), sub.size()) == sub;
}

bool SliceEquals(std::string_view s, size_t start, size_t count, std::string_view other) {
  // start is checked before the subtraction, which would otherwise wrap around, and before substr,
  // which throws for a start past the end.
  if (count != other.size() || start > s.size() || s.size() - start < count)
    return false;
  return s.substr(start, count) == other;
}

int32_t ValueIndex(std::string_view value, std::string_view list, int32_t def, char delimiter) {
  if (value.empty() || list.empty())
    return def;
  int32_t index = 0;
  size_t start = 0;
  while (true) {
    const size_t end = list.find(delimiter, start);
    const std::string_view item = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty item never matches but still takes up an index: in "a;;b" the item "b" has index 2.
    if (!item.empty() && item == value)
      return index;
    if (end == std::string_view::npos)
      return def;
    start = end + 1;
    ++index;
  }
}

bool ValueInList(std::string_view value, std::string_view list, char delimiter) {
  // The default has to be negative, because index 0 is a hit.
  return ValueIndex(value, list, -1, delimiter) >= 0;
}

// The scan normally starts on the open bracket itself, as SplitString does it: for "(a(b)c)" the
// depth goes 1, 2, 1, 0 and the answer is 6.
size_t FindMatchingBracket(std::string_view text, size_t start, char open, char close) {
  long depth = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == open) {
      ++depth;
    } else if (text[i] == close) {
      --depth;
      if (depth == 0)
        return i;
    }
  }
  return std::string_view::npos;
}

void SplitString(std::string_view text, std::vector<std::string>& list, std::string_view separators,
                 std::string_view keptDelimiters, std::string_view quotes) {
  // With nothing to split at, the list stays as it is; the text is not appended as a single piece.
  if (text.empty() || (separators.empty() && keptDelimiters.empty()))
    return;
  std::string stops;
  stops.append(separators).append(keptDelimiters).append(quotes);
  const size_t n = text.size();
  // Answers n instead of npos, so the loop can compare and subtract positions without a special
  // case for the end.
  auto nextStop = [&](size_t from) {
    const size_t p = from < n ? text.find_first_of(stops, from) : std::string_view::npos;
    return p == std::string_view::npos ? n : p;
  };
  size_t start = 0;
  size_t pos = nextStop(0);
  while (true) {
    // start stays put while pos jumps over quoted runs, so the quotes and their content remain in
    // the piece. With separator "," and quote "'", the text "a,'b,c'd" gives "a" and "'b,c'd".
    while (pos < n && quotes.find(text[pos]) != std::string_view::npos) {
      const char q = text[pos];
      size_t end;
      if (q == '(')
        end = FindMatchingBracket(text, pos, '(', ')');
      else if (q == '[')
        end = FindMatchingBracket(text, pos, '[', ']');
      else if (q == '{')
        end = FindMatchingBracket(text, pos, '{', '}');
      else
        end = text.find(q, pos + 1);
      // An unclosed quote or bracket protects everything up to the end of the text.
      pos = end == std::string_view::npos ? n : nextStop(end + 1);
    }
    if (pos > start)
      list.emplace_back(text.substr(start, pos - start));
    if (pos < n && keptDelimiters.find(text[pos]) != std::string_view::npos)
      list.emplace_back(1, text[pos]);
    // Also ends the loop when the stop was the last byte, so a trailing separator adds nothing.
    if (pos + 1 >= n)
      return;
    start = pos + 1;
    pos = nextStop(pos + 1);
  }
}

uint32_t Utf8NextCodePoint(std::string_view s, size_t& pos) {
  if (pos >= s.size())
    return 0;
  const auto b = static_cast<unsigned char>(s[pos++]);
  if (b < 0x80)
    return b;
  int more;
  uint32_t cp;
  if (b >= 0xC0 && b <= 0xDF) {
    more = 1;
    cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2;
    cp = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF7) {
    more = 3;
    cp = b & 0x07u;
  } else {
    return 0xFFFD;
  }
  // Each following byte adds its low six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC. Bytes cut
  // off by the end count as zero bits, so E2 82 alone gives 0x2080.
  for (int i = 0; i < more; ++i) {
    if (pos < s.size())
      cp = (cp << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3Fu);
    else
      cp <<= 6;
  }
  return cp;
}

void Utf8StepBack(std::string_view s, size_t& pos) {
  if (pos > s.size())
    pos = s.size();
  while (pos > 0) {
    --pos;
    const auto b = static_cast<unsigned char>(s[pos]);
    // 0x80..0xBF are continuation bytes; any other byte starts a code point and ends the walk.
    if (b < 0x80 || b > 0xBF)
      return;
  }
}

void Utf8AppendCodePoint(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0xFFFF) {
    if (cp >= 0xD800 && cp <= 0xDFFF)
      return;
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// value is written only on success. On a range error ptr still points past the number, so the
// caller can skip it; on invalid input ptr is first.
std::from_chars_result ParseDoubleScanned(const char* first, const char* last, double& value) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* p = first;
  if (p != last && *p == '-')
    ++p;
  const char* start = p;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers while "." alone is not.
  size_t digits = 0;
  for (; p != last && digit(*p); ++p)
    ++digits;
  if (digits > 0 || (p != last && *p == '.')) {
    if (p != last && *p == '.')
      for (++p; p != last && digit(*p); ++p)
        ++digits;
  }
  if (digits == 0) {
    const std::string_view rest(start, static_cast<size_t>(last - start));
    // The longer "infinity" has to be tried before "inf", which is its prefix and would leave
    // "inity" unread.
    const auto word = [&](std::string_view w) { return rest.size() >= w.size() && EqualsLowerCase(rest.substr(0, w.size()), w); };
    if (word("infinity"))
      p = start + 8;
    else if (word("inf"))
      p = start + 3;
    else if (word("nan")) {
      p = start + 3;
      // A bracketed suffix as in "nan(x1)" is taken only when it is closed; otherwise the extent
      // ends right after "nan".
      const char* q = p;
      if (q != last && *q == '(') {
        for (++q; q != last && (digit(*q) || ((*q | 0x20) >= 'a' && (*q | 0x20) <= 'z') || *q == '_'); ++q) {
        }
        if (q != last && *q == ')')
          p = q + 1;
      }
    } else
      return {first, std::errc::invalid_argument};
  } else if (p != last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q != last && (*q == '+' || *q == '-'))
      ++q;
    // Without a digit the "e" is not part of the number: "2em" ends after "2", while "2e3" is read
    // whole.
    if (q != last && digit(*q)) {
      while (q != last && digit(*q))
        ++q;
      p = q;
    }
  }
  // strtod needs a terminating zero, which the range need not have. The copy also keeps it from
  // reading forms the scan does not accept: "0x10" arrives as "0".
  const std::string text(first, p);
  char* end = nullptr;
  // strtod sets errno on failure but does not reset it on success, so an old ERANGE would be
  // mistaken for a new one.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // strtod reports ERANGE for a subnormal result too; std::from_chars only for a
  // number too large for a double or one so small that it reads as zero.
  if (errno == ERANGE && (v == 0 || std::isinf(v)))
    return {p, std::errc::result_out_of_range};
  value = v;
  return {p, std::errc()};
}

std::from_chars_result ParseDouble(const char* first, const char* last, double& value) {
#if defined(__cpp_lib_to_chars)
  return std::from_chars(first, last, value);
#else
  return ParseDoubleScanned(first, last, value);
#endif
}

} // namespace lorimand
