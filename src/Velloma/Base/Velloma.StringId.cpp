#include "Velloma/Base/Velloma.StringId.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace lorimand {

namespace {

constexpr std::string_view EnumValueNames[] = {
#define VELLOMA_STRING_ID(id) #id,
#include "Velloma/Base/Velloma.StringIdList.inc"
#undef VELLOMA_STRING_ID
};
static_assert(std::size(EnumValueNames) == VellomaPredefinedStringIds,
              "the predefined name list must hold 353 names");

struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The engine is meant to run on one thread; the lock keeps interning sound when a
// second thread (a test, a worker) uses names too. Names are stored in a deque so a
// reference handed out by StringIdToName never moves.
struct TStringIdTable {
  std::mutex Lock;
  std::deque<std::string> Names;
  std::unordered_map<std::string, int32_t, TransparentHash, std::equal_to<>> Index;

  int32_t InternLowered(std::string&& lowered) {
    auto it = Index.find(std::string_view(lowered));
    if (it != Index.end())
      return it->second;
    const auto id = static_cast<int32_t>(Names.size());
    Names.push_back(lowered);
    Index.emplace(std::move(lowered), id);
    return id;
  }

  TStringIdTable() {
    for (int32_t i = 0; i < VellomaPredefinedStringIds; ++i) {
      std::string name = StringIdEnumName(EnumValueNames[i]);
      // Predefined names are distinct; a repeated one would still keep its slot.
      Names.push_back(name);
      Index.emplace(std::move(name), i);
    }
    InternLowered(std::string());
    InternLowered(std::string("*"));
  }
};

// Created on first use and never destroyed, so no static destructor can race a
// thread that still interns names at exit.
TStringIdTable& Table() {
  static TStringIdTable* table = new TStringIdTable();
  return *table;
}

} // namespace

std::string StringIdEnumName(std::string_view valueName) {
  std::string s(valueName);
  if (s.size() > 5 && s.compare(0, 5, "vsid_") == 0)
    s.erase(0, 5);
  for (char& c : s)
    if (c == '_')
      c = '-';
  return s;
}

std::string StringIdEnumName(TVellomaStringId id) {
  const auto i = static_cast<int32_t>(id);
  if (i < 0 || i >= VellomaPredefinedStringIds)
    return std::string();
  return StringIdEnumName(EnumValueNames[i]);
}

void InitStringIdTable() { (void)Table(); }

int32_t InternStringId(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  TStringIdTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return t.InternLowered(std::move(lowered));
}

const std::string& StringIdToName(int32_t id) {
  static const std::string* empty = new std::string();
  TStringIdTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  if (id < 0 || static_cast<size_t>(id) >= t.Names.size())
    return *empty;
  return t.Names[static_cast<size_t>(id)];
}

int32_t StringIdCount() {
  TStringIdTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return static_cast<int32_t>(t.Names.size());
}

} // namespace lorimand
