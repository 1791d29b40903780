#pragma once

// Helpers of the core tests: a pinned clock and locale, and a private folder.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

#include "Core/Common.Types.h"

namespace lorimand::test {

// A clock that stands still at a set local time; UTC is local plus a fixed offset.
class TFixedClock : public TClock {
 public:
  explicit TFixedClock(TDateTime now, double zoneHours = 0) : FNow(now), FZoneHours(zoneHours) {}
  TDateTime Now() override { return FNow; }
  TDateTime UtcToLocal(TDateTime utc) override { return utc + FZoneHours / 24.0; }
  void Set(TDateTime now) { FNow = now; }

 private:
  TDateTime FNow;
  double FZoneHours;
};

// English names, the simple case mapping, and a user-interface language to choose.
class TFixedLocale : public TLocale {
 public:
  explicit TFixedLocale(uint16_t langId = 0x0409) : FLangId(langId) {}
  uint16_t UILanguage() override { return FLangId; }
  int32_t Compare(std::string_view a, std::string_view b) override { return SimpleCompare(a, b); }
  int32_t CompareNoCase(std::string_view a, std::string_view b) override { return SimpleCompareNoCase(a, b); }
  std::string UpperCase(std::string_view text) override { return SimpleUpperCase(text); }
  std::string LowerCase(std::string_view text) override { return SimpleLowerCase(text); }
  std::string ShortMonthName(int32_t month) override {
    static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return month >= 1 && month <= 12 ? names[month - 1] : "";
  }
  void SetLangId(uint16_t id) { FLangId = id; }

 private:
  uint16_t FLangId;
};

// Sets a clock and a locale for the lifetime of the object.
class TPinnedTimeAndLocale {
 public:
  explicit TPinnedTimeAndLocale(TDateTime now, uint16_t langId = 0x0409) : Clock(now), Locale(langId) {
    SetClock(&Clock);
    SetLocale(&Locale);
  }
  ~TPinnedTimeAndLocale() {
    SetClock(nullptr);
    SetLocale(nullptr);
  }
  TFixedClock Clock;
  TFixedLocale Locale;
};

// A new empty folder under the system's temporary folder, removed at the end.
class TTempFolder {
 public:
  TTempFolder() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    Path = std::filesystem::temp_directory_path() /
           ("lorimand-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(Path);
  }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  // A file name inside the folder as UTF-8 text; the name given is UTF-8 too (a
  // narrow path would be read in the Windows code page).
  std::string File(const std::string& name) const {
    auto u8 = (Path / std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size())))
                  .u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
  }
  std::filesystem::path Path;
};

}  // namespace lorimand::test

namespace lorimand::test {
inline std::filesystem::path Utf8Path(const std::string& s) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}
}  // namespace lorimand::test
