// Settings read back from the database: each input line "name<TAB>value" (raw bytes,
// any length) is stored in table SETTING, the settings are loaded and every getter
// is read. The getters the check thread uses stay within their clamps, a value the
// stored-setting rule takes reads back as written, and saving and loading again
// keeps the list as it was.
// Links: Core

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Crypto/ScTypes.h"

using namespace lorimand;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TState {
  TState() : Db(":memory:") {
    Db.Open();
    Settings = std::make_unique<TSettingsManager>(Db, nullptr);
    Manager = std::make_unique<THostManager>(Db, *Settings);
  }
  TLorimandDB Db;
  std::unique_ptr<TSettingsManager> Settings;
  std::unique_ptr<THostManager> Manager;
};

TState& State() {
  static TState* const state = new TState();
  return *state;
}

// The value as GetInteger reads it, worked out on its own: blanks around, an
// optional "+" or "-", then decimal digits only, within 32 bits.
bool Whole(std::string_view text, int32_t& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > int64_t{1} << 31) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool SameName(std::string_view a, std::string_view b) { return CompareTextAscii(a, b) == 0; }

struct TNameLess {
  bool operator()(const std::string& a, const std::string& b) const { return CompareTextAscii(a, b) < 0; }
};
using TByName = std::map<std::string, std::string, TNameLess>;

// The list by name without ASCII case; no name twice.
TByName ByName(const std::vector<std::pair<std::string, std::string>>& items) {
  TByName out;
  for (const auto& [name, value] : items) Check(out.emplace(name, value).second);
  return out;
}

// Load keeps the first spelling of a name, which a save may change, but never the
// value: the same names without case, with the same values.
bool SameItems(const TByName& a, const TByName& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return SameName(x.first, y.first) && x.second == y.second; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TState& st = State();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    TSQLiteLock lock(st.Db);
    st.Db.Exec("DELETE FROM SETTING");
    TSQLiteStatementGuard guard(st.Db);
    st.Db.Prepare("INSERT OR REPLACE INTO SETTING (NAME, VALUE) VALUES (:NAME, :VALUE)");
    size_t start = 0;
    while (start < input.size()) {
      size_t end = input.find('\n', start);
      if (end == std::string_view::npos) end = input.size();
      const std::string_view line = input.substr(start, end - start);
      const size_t tab = line.find('\t');
      st.Db.BindText("NAME", line.substr(0, tab));
      st.Db.BindText("VALUE", tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1));
      st.Db.StepAndReset();
      start = end + 1;
    }
  }
  st.Settings->Load();

  const int32_t timeout = st.Settings->Timeout();
  const int32_t interval = st.Settings->CheckInterval();
  Check(timeout >= MinCheckTimeout && timeout <= MaxCheckTimeout);
  Check(interval >= MinCheckInterval);
  Check(st.Manager->CheckTimeout() == timeout && st.Manager->CheckInterval() == interval);
  (void)st.Settings->DataRetentionDays();
  (void)st.Settings->DarkMode();
  (void)st.Settings->TileSize();
  (void)st.Settings->ColorScheme();
  (void)st.Settings->Language();
  (void)st.Settings->AlertNotifications();
  (void)st.Settings->StartMinimised();

  const auto items = st.Settings->Items();
  for (const auto& [name, value] : items) {
    Check(!name.empty() && !value.empty());
    Check(st.Settings->GetString(name, "") == value);
    if (!SettingProblem(name, value).empty()) continue;
    // A value the rule takes is what the getters give, with no clamp needed.
    int32_t v = 0;
    const bool whole = Whole(value, v);
    if (whole) Check(st.Settings->GetInteger(name, 0) == v && st.Settings->GetInteger(name, 1) == v);
    if (SameName(name, SettingTimeout)) Check(whole && timeout == v);
    if (SameName(name, SettingCheckInterval)) Check(whole && interval == v);
  }

  // Saving and loading again keeps the values.
  st.Settings->Save();
  st.Settings->Load();
  Check(SameItems(ByName(st.Settings->Items()), ByName(items)));
  return 0;
}
