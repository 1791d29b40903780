#pragma once

// The operating-system questions and actions that the core and the windows share,
// behind one abstract class with an implementation per platform, and the portable
// colour conversions and restart-parameter builder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Common.Types.h"

// The Windows headers define GetUserName and GetComputerName as macros; the
// methods below keep their own names in every unit that includes them later.
#ifdef GetUserName
#undef GetUserName
#endif
#ifdef GetComputerName
#undef GetComputerName
#endif

namespace lorimand {

struct TIconSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

class TOSUtil {
 public:
  virtual ~TOSUtil() = default;

  // The apps use the dark theme (Windows: AppsUseLightTheme is 0).
  virtual bool IsDarkModeEnabled() = 0;
  // The window background colour is dark (relative luminance below 0.5).
  virtual bool IsDarkColorScheme();
  virtual bool IsAdmin() = 0;
  virtual std::string GetUserName() = 0;
  virtual std::string GetComputerName() = 0;
  // The user's roaming application-data folder (created when missing), without a
  // trailing separator. POSIX: $XDG_CONFIG_HOME, else ~/.config.
  virtual std::string GetAppDataFolder() = 0;
  virtual std::string GetCommonAppDataFolder() = 0;
  virtual TIconSize GetSmallIconSize() = 0;
  // 1 Monday .. 7 Sunday.
  virtual int32_t GetFirstDayOfWeek() = 0;
  virtual bool GetDiskSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) = 0;
  virtual bool IsDirectoryWritable(const std::string& path) = 0;
  virtual std::string ExpandEnvironment(const std::string& text) = 0;
  virtual bool GetFileTimes(const std::string& path, TDateTime& created, TDateTime& modified, uint64_t& size) = 0;
  virtual bool GetMemoryStatus(uint64_t& available, uint64_t& total) = 0;
  virtual bool ShellOpen(const std::string& target) = 0;
  virtual bool PlaySoundFile(const std::string& fileName) = 0;
  // Starts the program again with "/restart" and the other arguments and ends this
  // process at once; raises when the new process cannot be started.
  virtual void RestartApplication() = 0;

  // GetAppDataFolder, then the maker and the product folder when given (not created).
  std::string GetAppDataPath(std::string_view makerFolder, std::string_view productFolder);

 protected:
  // The system colour of window backgrounds.
  virtual TColor GetWindowColor() = 0;
};

// The process-wide services of this platform.
TOSUtil& OSUtilInstance();

// Path separator of the platform: "\" on Windows, "/" elsewhere.
char PathDelimiter();

// (0.2126 R + 0.7152 G + 0.0722 B) / 255 < 0.5.
bool IsDarkColor(TColor color);

// RGB (0..255) -> hue, saturation, value (0..1).
void RGBToHSV(uint8_t red, uint8_t green, uint8_t blue, double& hue, double& saturation, double& value);
void ColorToHSV(TColor color, double& hue, double& saturation, double& value);
// Hue, saturation, value -> RGB, each rounded half to even and kept within 0..255.
void HSVToColor(double hue, double saturation, double value, uint8_t& red, uint8_t& green, uint8_t& blue);

// "/restart", then every argument after the program path except "/restart" itself
// (any case), each after a space, in double quotes when it holds a space.
std::string BuildRestartParameters(const std::vector<std::string>& argsAfterProgram);

// The Windows language identifier for a POSIX locale name ("pt_BR.UTF-8" gives
// 0x0416); 0x0409 (English) for "C", "POSIX" and languages the program lacks.
uint16_t LangIdFromPosixLocale(std::string_view name);

}  // namespace lorimand
