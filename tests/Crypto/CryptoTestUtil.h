#pragma once
// Helpers of the cryptography tests: hex texts, a small JSON reader for the
// Wycheproof files, seeded random bytes and running a reference command.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorimand::testutil {

inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;  // spaces and separators
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::runtime_error("odd hex text");
  return out;
}

inline std::string ToHex(const std::vector<uint8_t>& data) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : data) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The header bytes followed by the body, as one buffer.
inline std::vector<uint8_t> Prefixed(std::initializer_list<uint8_t> header, std::span<const uint8_t> body) {
  std::vector<uint8_t> out(header.size() + body.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return out;
}

inline std::vector<uint8_t> RandomBytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Cuts [0, n) into random pieces (some empty).
inline std::vector<size_t> RandomSplits(std::mt19937_64& rng, size_t n) {
  std::vector<size_t> pieces;
  size_t left = n;
  while (left > 0) {
    size_t take = static_cast<size_t>(rng() % (rng() % 3 == 0 ? 200 : 17));
    if (take > left) take = left;
    pieces.push_back(take);
    left -= take;
  }
  return pieces;
}

// A JSON value, enough for the test vector files.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<Json> a;
  std::map<std::string, Json> o;

  const Json& operator[](const std::string& key) const {
    static const Json none;
    auto it = o.find(key);
    return it == o.end() ? none : it->second;
  }
  bool Has(const std::string& key) const { return o.count(key) != 0; }
  int Int() const { return static_cast<int>(n); }
};

Json ParseJson(const std::string& text);
Json LoadJsonFile(const std::string& path);

// Runs a shell command with the given bytes on standard input; answers its standard output.
std::vector<uint8_t> RunCommand(const std::string& command, const std::vector<uint8_t>& input);
// True when a command line works here (exit code 0, output discarded).
bool CommandWorks(const std::string& command);

}  // namespace lorimand::testutil
