#pragma once

// All configuration: a flat list of name/value texts kept in table SETTING,
// loaded once, read with typed getters and defaults, written back by Save.
// Every access takes the manager's lock, so the check thread may read while the
// windows change values.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Core/General.SQLiteDB.h"

namespace lorimand {

class TLanguage;

// Names and defaults of the settings the program uses.
inline constexpr const char* SettingCheckInterval = "CHECK_INTERVAL";       // ms
inline constexpr const char* SettingTimeout = "TIMEOUT";                    // ms
inline constexpr const char* SettingDataRetentionDays = "DATA_RETENTION_DAYS";
inline constexpr const char* SettingDarkMode = "DARK_MODE";                 // 0 light, 1 dark, 2 system
inline constexpr const char* SettingTileSize = "TILE_SIZE";                 // 0 small, 1 medium, 2 large
inline constexpr const char* SettingColorScheme = "COLOR_SCHEME";
inline constexpr const char* SettingLanguage = "LANGUAGE";
inline constexpr const char* SettingAlertNotifications = "ALERT_NOTIFICATIONS";
inline constexpr const char* SettingAlertOnExpiring = "ALERT_ON_EXPIRING";
inline constexpr const char* SettingAlertOnExpired = "ALERT_ON_EXPIRED";
inline constexpr const char* SettingAlertOnError = "ALERT_ON_ERROR";
inline constexpr const char* SettingAlertOnRecovery = "ALERT_ON_RECOVERY";
inline constexpr const char* SettingMinimiseToTray = "MINIMISE_TO_TRAY";
inline constexpr const char* SettingStartMinimised = "START_MINIMISED";

inline constexpr int32_t DefaultCheckInterval = 86400000;
inline constexpr int32_t DefaultTimeout = 30000;
inline constexpr int32_t DefaultDataRetentionDays = 90;
inline constexpr int32_t DefaultDarkMode = 2;
inline constexpr int32_t DefaultTileSize = 1;
inline constexpr bool DefaultAlertNotifications = true;
inline constexpr bool DefaultAlertOnExpiring = true;
inline constexpr bool DefaultAlertOnExpired = true;
inline constexpr bool DefaultAlertOnError = true;
inline constexpr bool DefaultAlertOnRecovery = false;
inline constexpr bool DefaultMinimiseToTray = false;
inline constexpr bool DefaultStartMinimised = false;

// Sane ranges of the settings the check thread reads: a value edited by hand or
// imported must not mean "wait for ever" or "check in a tight loop".
inline constexpr int32_t MinCheckTimeout = 5000;      // ms
inline constexpr int32_t MaxCheckTimeout = 120000;    // ms
inline constexpr int32_t MinCheckInterval = 60000;    // ms

// Bounds of table SETTING as a configuration file to import may hold it.
inline constexpr size_t MaxSettingNameBytes = 64;
inline constexpr size_t MaxSettingValueBytes = 4096;
inline constexpr size_t MaxSettingRows = 1000;

// Why a stored setting cannot be taken, or empty when it can. A name is 1 to
// MaxSettingNameBytes and a value at most MaxSettingValueBytes of UTF-8 text
// without control characters. The values of the
// settings the program knows must be what it writes: a whole number within its
// range (TIMEOUT MinCheckTimeout..MaxCheckTimeout, CHECK_INTERVAL at least
// MinCheckInterval, DARK_MODE and TILE_SIZE 0..2, any for DATA_RETENTION_DAYS) or
// 0 or 1 for the switches. An empty value reads as absent and is always taken.
std::string SettingProblem(std::string_view name, std::string_view value);

// What Load does with the LANGUAGE setting.
enum class TLanguageOnLoad : uint8_t {
  Select,  // selects it at once (the start of the program)
  Keep,    // leaves the current language as it is; the setting applies at the next
           // start (a configuration import: the windows are not rebuilt live)
};

class TSettingsManager {
 public:
  // Works on the given database; the language (may be null) is selected by Load.
  TSettingsManager(TSQLiteDBEx& db, TLanguage* language);

  // Reads table SETTING into memory (rows with an empty or NULL value add nothing),
  // then, unless told to keep it, selects the LANGUAGE setting, defaulting to the
  // detected system language. A failed read (on the interactive thread a busy
  // database gives EDatabaseBusy after a short wait, see TSQLiteReadLock) leaves the
  // values in memory as they were.
  void Load(TLanguageOnLoad language = TLanguageOnLoad::Select);
  // The LANGUAGE setting would select another language than the current one (after
  // Load with Keep): the change waits for the program's restart. False without a
  // translation table.
  bool LanguageChangePending() const;
  // Writes every pair (INSERT OR REPLACE) and deletes the rows of names cleared since
  // the last Load or Save, in one transaction; on failure rolls back and raises.
  void Save();

  std::string GetString(std::string_view name, std::string_view defaultValue) const;
  // The default for an empty, absent or malformed number (also one out of range).
  int32_t GetInteger(std::string_view name, int32_t defaultValue) const;
  bool GetBoolean(std::string_view name, bool defaultValue) const;
  // An empty value removes the name (and Save deletes its row).
  void SetString(std::string_view name, std::string_view value);
  void SetInteger(std::string_view name, int32_t value);
  void SetBoolean(std::string_view name, bool value);

  // Typed shorthands with the program's defaults.
  // The pause between check passes and the time-out of one check as the check
  // thread uses them: clamped to at least MinCheckInterval and to
  // MinCheckTimeout..MaxCheckTimeout.
  int32_t CheckInterval() const;
  int32_t Timeout() const;
  int32_t DataRetentionDays() const { return GetInteger(SettingDataRetentionDays, DefaultDataRetentionDays); }
  int32_t DarkMode() const { return GetInteger(SettingDarkMode, DefaultDarkMode); }
  int32_t TileSize() const { return GetInteger(SettingTileSize, DefaultTileSize); }
  std::string ColorScheme() const { return GetString(SettingColorScheme, ""); }
  std::string Language() const;
  bool AlertNotifications() const { return GetBoolean(SettingAlertNotifications, DefaultAlertNotifications); }
  bool AlertOnExpiring() const { return GetBoolean(SettingAlertOnExpiring, DefaultAlertOnExpiring); }
  bool AlertOnExpired() const { return GetBoolean(SettingAlertOnExpired, DefaultAlertOnExpired); }
  bool AlertOnError() const { return GetBoolean(SettingAlertOnError, DefaultAlertOnError); }
  bool AlertOnRecovery() const { return GetBoolean(SettingAlertOnRecovery, DefaultAlertOnRecovery); }
  bool MinimiseToTray() const { return GetBoolean(SettingMinimiseToTray, DefaultMinimiseToTray); }
  bool StartMinimised() const { return GetBoolean(SettingStartMinimised, DefaultStartMinimised); }

  // A copy of the list, in list order.
  std::vector<std::pair<std::string, std::string>> Items() const;

 private:
  // Index of the name in FItems (case-insensitive), or -1.
  ptrdiff_t Find(std::string_view name) const;

  TSQLiteDBEx& FDb;
  TLanguage* FLanguage;
  mutable std::mutex FMutex;
  std::vector<std::pair<std::string, std::string>> FItems;
  std::vector<std::string> FCleared;  // names removed since the last Load or Save
};

// The process-wide settings over Storage(), loaded on the first call.
TSettingsManager& Settings();
// Frees the process-wide settings (unsaved changes are dropped); the next Settings()
// loads them again.
void FreeSettings();

}  // namespace lorimand
