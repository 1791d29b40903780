#pragma once

// Helpers of the core tests: a pinned clock and locale, a private folder, and
// operating-system services that answer as a test sets them.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "Core/Common.Types.h"
#include "Core/OSUtil.h"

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

namespace lorimand::test {
// Services with a window colour of the test's choice, and a restart that runs
// OnRestart and then raises ERestarted, as the process would end there.
struct ERestarted {};
class TFakeOSUtil : public TOSUtil {
 public:
  TColor WindowColor = RGBColor(0xFF, 0xFF, 0xFF);
  std::function<void()> OnRestart;

  bool IsDarkModeEnabled() override { return false; }
  bool IsAdmin() override { return false; }
  std::string GetUserName() override { return {}; }
  std::string GetComputerName() override { return {}; }
  std::string GetAppDataFolder() override { return {}; }
  std::string GetCommonAppDataFolder() override { return {}; }
  TIconSize GetSmallIconSize() override { return {}; }
  int32_t GetFirstDayOfWeek() override { return 1; }
  bool GetDiskSpace(const std::string&, uint64_t&, uint64_t&) override { return false; }
  bool IsDirectoryWritable(const std::string&) override { return false; }
  std::string ExpandEnvironment(const std::string& text) override { return text; }
  bool GetFileTimes(const std::string&, TDateTime&, TDateTime&, uint64_t&) override { return false; }
  bool GetMemoryStatus(uint64_t&, uint64_t&) override { return false; }
  bool ShellOpen(const std::string&) override { return false; }
  bool PlaySoundFile(const std::string&) override { return false; }
  void RestartApplication() override {
    if (OnRestart) OnRestart();
    throw ERestarted{};
  }

 protected:
  TColor GetWindowColor() override { return WindowColor; }
};
}  // namespace lorimand::test
