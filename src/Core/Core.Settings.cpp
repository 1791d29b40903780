/*
 * Keeps the program's settings as name and value texts in memory, and copies them from and to
 * table SETTING. Load replaces the whole list, the getters and setters work on memory alone, and a
 * change reaches the table only through Save. The list and the names waiting for deletion share
 * one mutex, which is never held together with the database lock: each side is copied first and
 * used after the other lock is released. SettingProblem is a separate check that says why a name
 * and value cannot be accepted; the setters here do not call it.
 */
#include "Core/Core.Settings.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "Core/Common.Lang.h"
#include "Core/Common.Types.h"
#include "Core/Core.Storage.h"
#include "Core/General.ProcessWide.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScTypes.h"

namespace lorimand {

namespace {

// Setting names compare without ASCII case, as the name lists of the program do.
bool SameNameNoCase(std::string_view a, std::string_view b) { return CompareTextAscii(a, b) == 0; }

// A decimal integer as the settings store it: optional sign, digits, nothing else;
// surrounding blanks are allowed. Out of range fails.
bool ParseInt32(std::string_view text, int32_t& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars reads a minus sign but refuses a plus, so the plus is taken off here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // The end pointer must reach the end of the text, or "12x" would pass as 12. On failure the
  // caller's variable keeps its value.
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  out = v;
  return true;
}

// Both bounds are inclusive; a setting without a real limit on one side uses the end of the 32-bit
// range there.
struct TIntegerSetting {
  const char* Name;
  int32_t Min;
  int32_t Max;
};

constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();

// The numbers and switches the program reads, with the values it writes.
constexpr TIntegerSetting kIntegerSettings[] = {
    {SettingCheckInterval, MinCheckInterval, kMaxInt},
    {SettingTimeout, MinCheckTimeout, MaxCheckTimeout},
    {SettingDataRetentionDays, kMinInt, kMaxInt},  // 0 or less keeps everything
    {SettingDarkMode, 0, 2},
    {SettingTileSize, 0, 2},
    {SettingAlertNotifications, 0, 1},
    {SettingAlertOnExpiring, 0, 1},
    {SettingAlertOnExpired, 0, 1},
    {SettingAlertOnError, 0, 1},
    {SettingAlertOnRecovery, 0, 1},
    {SettingMinimiseToTray, 0, 1},
    {SettingStartMinimised, 0, 1},
};

}  // namespace

// Returns the first problem found, or an empty text when the pair is acceptable. The order
// matters: the messages about the name do not quote it, because it has not yet been shown to be
// short and printable.
std::string SettingProblem(std::string_view name, std::string_view value) {
  if (name.empty()) return "a setting has no name";
  if (name.size() > MaxSettingNameBytes)
    return "a setting name is " + std::to_string(name.size()) + " bytes long (at most " +
           std::to_string(MaxSettingNameBytes) + ")";
  if (!IsValidUtf8(name)) return "a setting name is not UTF-8 text";
  if (HasControlCharacter(name)) return "a setting name holds a control character";
  // From here on the name is short, printable UTF-8 text that a message may show.
  const std::string shown(name);
  if (value.size() > MaxSettingValueBytes)
    return "setting " + shown + " is " + std::to_string(value.size()) + " bytes long (at most " +
           std::to_string(MaxSettingValueBytes) + ")";
  if (!IsValidUtf8(value)) return "setting " + shown + " is not UTF-8 text";
  if (HasControlCharacter(value)) return "setting " + shown + " holds a control character";
  // An empty value stands for "not set", so it passes even for a number setting.
  if (value.empty()) return {};
  for (const auto& rule : kIntegerSettings) {
    if (!SameNameNoCase(name, rule.Name)) continue;
    int32_t v = 0;
    if (!ParseInt32(value, v)) return "setting " + shown + " is not a whole number";
    // A dark mode of "3" parses, but lies above the maximum of 2, so the message gives 3 and the
    // range 0 to 2.
    if (v < rule.Min || v > rule.Max)
      return "setting " + shown + " is " + std::to_string(v) + ", outside " + std::to_string(rule.Min) + " to " +
             std::to_string(rule.Max);
    return {};
  }
  // A name without a rule may hold any text that passed the checks above.
  return {};
}

// The stored number is limited on reading, so a row written with a value that is too small still
// gives a usable interval.
int32_t TSettingsManager::CheckInterval() const {
  return std::max(GetInteger(SettingCheckInterval, DefaultCheckInterval), MinCheckInterval);
}

int32_t TSettingsManager::Timeout() const {
  return std::clamp(GetInteger(SettingTimeout, DefaultTimeout), MinCheckTimeout, MaxCheckTimeout);
}

// Reads nothing yet: until Load runs, the getters give their defaults. The language object may be
// null.
TSettingsManager::TSettingsManager(TSQLiteDBEx& db, TLanguage* language) : FDb(db), FLanguage(language) {}

// The caller holds FMutex, since the index is good only as long as the list does not change.
// Returns -1 when the name is absent.
ptrdiff_t TSettingsManager::Find(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameNameNoCase(FItems[i].first, name)) return static_cast<ptrdiff_t>(i);
  return -1;
}

void TSettingsManager::Load(TLanguageOnLoad language) {
  std::vector<std::pair<std::string, std::string>> items;
  {
    // The values in memory are replaced only when the whole table was read.
    TSQLiteReadLock lock(FDb);
    TSQLiteStatementGuard statement(FDb);
    FDb.Prepare("SELECT NAME, VALUE FROM SETTING");
    while (FDb.Step()) {
      std::string name = FDb.GetText("NAME");
      std::string value = FDb.GetText("VALUE");
      if (value.empty() || name.empty()) continue;
      bool found = false;
      for (auto& item : items) {
        // Rows whose names differ only in case become one item: the first spelling stays and the
        // value read last wins.
        if (SameNameNoCase(item.first, name)) {
          item.second = value;
          found = true;
          break;
        }
      }
      if (!found) items.emplace_back(std::move(name), std::move(value));
    }
  }
  {
    std::lock_guard<std::mutex> guard(FMutex);
    FItems = std::move(items);
    // The list now mirrors the table, so deletions not yet saved are dropped along with unsaved
    // values.
    FCleared.clear();
  }
  // Runs after the mutex is released, because Language() takes it again through GetString and a
  // std::mutex cannot be locked twice by one thread.
  if (FLanguage != nullptr && language == TLanguageOnLoad::Select) FLanguage->SetLanguage(Language());
}

// Becomes true when the stored language differs from the one in use, as after a Load that was told
// not to select it.
bool TSettingsManager::LanguageChangePending() const {
  if (FLanguage == nullptr) return false;
  // SetLanguage takes an unknown name for English, and without English changes nothing.
  std::string wanted = Language();
  if (FLanguage->Section(wanted) == nullptr) wanted = "English";
  if (FLanguage->Section(wanted) == nullptr) return false;
  return wanted != FLanguage->CurrentLanguage();
}

void TSettingsManager::Save() {
  std::vector<std::pair<std::string, std::string>> items;
  std::vector<std::string> cleared;
  {
    std::lock_guard<std::mutex> guard(FMutex);
    items = FItems;
    cleared = FCleared;
  }
  {
    TSQLiteLock lock(FDb);
    TSQLiteTransaction transaction(FDb);
    {
      TSQLiteStatementGuard statement(FDb);
      // Deletions go before the inserts because a name cleared and then set again is in both
      // lists; the other order would delete its new value. If a statement raises, FCleared is
      // still untouched and the next Save tries again.
      if (!cleared.empty()) {
        FDb.Prepare("DELETE FROM SETTING WHERE NAME = :NAME COLLATE NOCASE");
        for (const auto& name : cleared) {
          FDb.BindText("NAME", name);
          FDb.StepAndReset();
        }
        FDb.Finalize();
      }
      FDb.Prepare("INSERT OR REPLACE INTO SETTING (NAME, VALUE) VALUES (:NAME, :VALUE)");
      for (const auto& [name, value] : items) {
        FDb.BindText("NAME", name);
        FDb.BindText("VALUE", value);
        FDb.StepAndReset();
        FDb.Reset();
      }
    }
    transaction.Commit();
  }
  // Names cleared again while we wrote stay pending; the ones written are done.
  std::lock_guard<std::mutex> guard(FMutex);
  std::erase_if(FCleared, [&](const std::string& name) {
    if (Find(name) >= 0) return false;
    for (const auto& c : cleared)
      if (SameNameNoCase(c, name)) return true;
    return false;
  });
}

std::string TSettingsManager::GetString(std::string_view name, std::string_view defaultValue) const {
  std::lock_guard<std::mutex> guard(FMutex);
  ptrdiff_t i = Find(name);
  if (i < 0 || FItems[static_cast<size_t>(i)].second.empty()) return std::string(defaultValue);
  return FItems[static_cast<size_t>(i)].second;
}

int32_t TSettingsManager::GetInteger(std::string_view name, int32_t defaultValue) const {
  // A missing setting comes back as empty text, which does not parse, so it takes the default just
  // as "abc" does. No range is applied here.
  std::string text = GetString(name, "");
  int32_t v = 0;
  return ParseInt32(text, v) ? v : defaultValue;
}

bool TSettingsManager::GetBoolean(std::string_view name, bool defaultValue) const {
  return GetInteger(name, defaultValue ? 1 : 0) != 0;
}

// Changes memory only. An existing item keeps its spelling of the name and gets the new value.
void TSettingsManager::SetString(std::string_view name, std::string_view value) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> guard(FMutex);
  ptrdiff_t i = Find(name);
  if (value.empty()) {
    if (i >= 0) FItems.erase(FItems.begin() + i);
    bool pending = false;
    for (const auto& c : FCleared) pending = pending || SameNameNoCase(c, name);
    // Noted even when the list has no such item, and once per name regardless of case, so that
    // Save removes the row.
    if (!pending) FCleared.emplace_back(name);
    return;
  }
  if (i >= 0)
    FItems[static_cast<size_t>(i)].second = std::string(value);
  else
    FItems.emplace_back(std::string(name), std::string(value));
}

void TSettingsManager::SetInteger(std::string_view name, int32_t value) { SetString(name, std::to_string(value)); }

void TSettingsManager::SetBoolean(std::string_view name, bool value) { SetInteger(name, value ? 1 : 0); }

// The system's language is asked for on every call, also when a stored value then takes its place.
std::string TSettingsManager::Language() const {
  return GetString(SettingLanguage, FLanguage != nullptr ? FLanguage->DetectSystemLanguage() : std::string("English"));
}

std::vector<std::pair<std::string, std::string>> TSettingsManager::Items() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FItems;
}

namespace {
TProcessWide<TSettingsManager> gSettings;
}  // namespace

TSettingsManager& Settings() {
  // The first caller builds the manager and loads it before anyone receives it.
  return gSettings.Get([] {
    auto settings = std::make_unique<TSettingsManager>(Storage(), &Lang());
    settings->Load();
    return settings;
  });
}

void FreeSettings() { gSettings.Take(); }

}  // namespace lorimand
