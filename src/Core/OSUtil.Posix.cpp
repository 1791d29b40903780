// Operating-system services, clock and locale on POSIX systems (used by the native
// build and its tests).

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Core/Common.Types.h"
#include "Core/OSUtil.h"

// Answers the core's clock, locale and operating-system questions through POSIX calls, environment
// variables and /proc. Callers reach the three classes through the accessors at the end, each of
// which builds one object on first use and hands out the same one afterwards. Times go through the
// C library's broken-down local time and FromTm into the program's own date type. Some failures
// come back as false, an empty string or a fallback value, others raise ELorimandError. The
// declaration below gives posix_spawnp the environment that a started program inherits.
extern char** environ;

namespace lorimand {

namespace {

// struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is January
// 2024. A leap second (tm_sec 60) is held at 59.
TDateTime FromTm(const struct tm& t, int32_t millisecond) {
  TDateTime out = 0;
  TDateParts p{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec,
               millisecond};
  TryEncodeDateTime(p, out);
  return out;
}

class TPosixClock : public TClock {
 public:
  TDateTime Now() override {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t {};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &t);
    return FromTm(t, static_cast<int32_t>(ts.tv_nsec / 1000000));
  }

  TDateTime UtcToLocal(TDateTime utc) override {
    // A TDateTime counts days, and 25569 is the day number of 1970-01-01: 25569.5 gives 43200
    // seconds, noon of that day.
    double seconds = (utc - 25569.0) * 86400.0;
    // The test must come before the cast to time_t, which is undefined for NaN and infinities. The
    // bounds lie near the years 5 and 10200; a time outside them comes back unchanged.
    if (!std::isfinite(seconds) || seconds < -6.2e10 || seconds > 2.6e11) return utc;
    // Rounding down, not towards zero, keeps the fraction positive before 1970: -0.25 s becomes
    // second -1 and 750 ms.
    double whole = std::floor(seconds);
    auto ms = static_cast<int32_t>(std::llround((seconds - whole) * 1000.0));
    // Rounding can reach a full second: 12.9996 s gives 1000 ms, which is carried to make second
    // 13 and 0 ms.
    if (ms >= 1000) {
      ms -= 1000;
      whole += 1;
    }
    time_t secs = static_cast<time_t>(whole);
    struct tm t {};
    if (localtime_r(&secs, &t) == nullptr) return utc;
    return FromTm(t, ms);
  }
};

}  // namespace

namespace {

class TPosixLocale : public TLocale {
 public:
  uint16_t UILanguage() override {
    // The order is the precedence POSIX gives these variables, and an empty one counts as unset.
    // The first with a value decides, even when its language is unknown.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(var);
      if (v != nullptr && *v != '\0') return LangIdFromPosixLocale(v);
    }
    return 0x0409;
  }
  int32_t Compare(std::string_view a, std::string_view b) override { return SimpleCompare(a, b); }
  int32_t CompareNoCase(std::string_view a, std::string_view b) override { return SimpleCompareNoCase(a, b); }
  std::string UpperCase(std::string_view text) override { return SimpleUpperCase(text); }
  std::string LowerCase(std::string_view text) override { return SimpleLowerCase(text); }
  std::string ShortMonthName(int32_t month) override {
    static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return month >= 1 && month <= 12 ? names[month - 1] : std::string();
  }
};

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // Only an absolute HOME is taken; a relative one would make the folder depend on the working
  // directory. The password database is asked next.
  if (home != nullptr && *home == '/') return home;
  struct passwd* pw = getpwuid(getuid());
  if (pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/tmp";
}

// The root stays whole because the last character is never removed: "/a//" becomes "/a", but "//"
// becomes "/".
std::string StripTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

class TPosixOSUtil : public TOSUtil {
 public:
  bool IsDarkModeEnabled() override { return false; }
  bool IsAdmin() override { return geteuid() == 0; }
  std::string GetUserName() override {
    struct passwd* pw = getpwuid(geteuid());
    if (pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
  }
  std::string GetComputerName() override {
    char buf[256] = {};
    // The call gets one byte less than the buffer holds, so the zero fill still ends a name that
    // was cut short.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
  }
  std::string GetAppDataFolder() override {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string folder = (xdg != nullptr && *xdg == '/') ? std::string(xdg) : HomeFolder() + "/.config";
    folder = StripTrailingSlash(folder);
    std::error_code ec;
    // With an error_code the call reports failure without throwing; the path is returned either
    // way.
    std::filesystem::create_directories(folder, ec);
    return folder;
  }
  std::string GetCommonAppDataFolder() override { return "/etc/xdg"; }
  TIconSize GetSmallIconSize() override { return {16, 16}; }
  int32_t GetFirstDayOfWeek() override { return 1; }
  bool GetDiskSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) override {
    struct statvfs s {};
    if (statvfs(path.c_str(), &s) != 0) return false;
    // f_bavail leaves out the blocks reserved for privileged users. Counts are in units of
    // f_frsize, and widening first keeps the product in 64 bits.
    freeBytes = static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
    totalBytes = static_cast<uint64_t>(s.f_blocks) * s.f_frsize;
    return true;
  }
  // Creates a real file, so that permissions and read-only mounts are judged by the system itself.
  // Raises when the probe file cannot be deleted again.
  bool IsDirectoryWritable(const std::string& path) override {
    std::string pattern = StripTrailingSlash(path) + "/lorXXXXXX";
    // mkstemp writes the chosen name over the six X's, so it needs a writable copy, with room for
    // the final zero.
    std::unique_ptr<char[]> buf(new char[pattern.size() + 1]);
    std::memcpy(buf.get(), pattern.c_str(), pattern.size() + 1);
    int fd = mkstemp(buf.get());
    if (fd < 0) return false;
    close(fd);
    if (unlink(buf.get()) != 0)
      throw ELorimandError(std::string("Cannot delete ") + buf.get() + ": " + std::strerror(errno));
    return true;
  }
  // Windows-style %NAME% references; unknown names stay as written.
  std::string ExpandEnvironment(const std::string& text) override {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t open = text.find('%', pos);
      if (open == std::string::npos) break;
      size_t close = text.find('%', open + 1);
      if (close == std::string::npos) break;
      out.append(text, pos, open - pos);
      std::string name = text.substr(open + 1, close - open - 1);
      const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
      if (v != nullptr) {
        out += v;
        // Scanning goes on after the reference, so a value that itself holds % signs is not
        // expanded again.
        pos = close + 1;
      } else {
        // The closing % is left unread because it may open the next reference: with no variable
        // "a", the text "%a%HOME%" gives "%a" and then the value of HOME.
        out.append(text, open, close - open);
        pos = close;
      }
    }
    out.append(text, pos, std::string::npos);
    return out;
  }
  bool GetFileTimes(const std::string& path, TDateTime& created, TDateTime& modified, uint64_t& size) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    struct tm t {};
    time_t c = st.st_ctime, m = st.st_mtime;
    if (localtime_r(&c, &t) == nullptr) return false;
    created = FromTm(t, 0);
    if (localtime_r(&m, &t) == nullptr) return false;
    modified = FromTm(t, 0);
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  bool GetMemoryStatus(uint64_t& available, uint64_t& total) override {
    // sysconf returns -1 for a figure it cannot give. No available pages is a valid answer, no
    // pages in total is not.
    long page = sysconf(_SC_PAGESIZE), avail = sysconf(_SC_AVPHYS_PAGES), all = sysconf(_SC_PHYS_PAGES);
    if (page <= 0 || avail < 0 || all <= 0) {
      available = total = 0;
      return false;
    }
    available = static_cast<uint64_t>(avail) * static_cast<uint64_t>(page);
    total = static_cast<uint64_t>(all) * static_cast<uint64_t>(page);
    return true;
  }
  bool ShellOpen(const std::string& target) override {
    pid_t pid = 0;
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    // True means that xdg-open was started, not that it could open the target. No shell is
    // involved, so the target needs no quoting.
    return posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0;
  }
  bool PlaySoundFile(const std::string&) override { return false; }
  void RestartApplication() override {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || args.empty()) throw ELorimandError("Cannot find the program to restart");
    std::vector<std::string> next = {exe.string(), "/restart"};
    // Skips the program name, which exe replaces, and any earlier switch, so that repeated
    // restarts do not pile up "/restart".
    for (size_t i = 1; i < args.size(); ++i) {
      std::string lower;
      for (char c : args[i]) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      if (lower != "/restart") next.push_back(args[i]);
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of next, which must stay unchanged until execv has run.
    for (auto& a : next) argv.push_back(a.data());
    argv.push_back(nullptr);
    // On success execv replaces this process, without running destructors, and does not return;
    // the throw is reached only on failure.
    execv(argv[0], argv.data());
    throw ELorimandError(std::string("Cannot restart the program: ") + std::strerror(errno));
  }

 protected:
  // A fixed white makes IsDarkColorScheme false on this platform.
  TColor GetWindowColor() override { return RGBColor(0xFF, 0xFF, 0xFF); }
};

}  // namespace

// The object is never deleted, so destructors that run at program exit can still use it.
TClock& SystemClock() {
  static TPosixClock* const clock = new TPosixClock();
  return *clock;
}

TLocale& SystemLocale() {
  static TPosixLocale* const locale = new TPosixLocale();
  return *locale;
}

TOSUtil& OSUtilInstance() {
  static TPosixOSUtil* const instance = new TPosixOSUtil();
  return *instance;
}

char PathDelimiter() { return '/'; }

std::string_view PlatformLanguagesResource() { return {}; }

}  // namespace lorimand
