// Operating-system services, clock and locale on Windows.

#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <mmsystem.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/Common.Types.h"
#include "Core/OSUtil.h"

namespace lorimand {

namespace {

// Answers the core's clock, locale and operating-system questions with Win32 calls. Text is UTF-8
// inside the program and UTF-16 at the system's edge, so it passes through Utf8ToWide on the way
// in and WideToUtf8 on the way out; both ask the system for the length first and then fill a
// buffer of that size. Failures come back as false, empty text or a default, or are thrown by
// RaiseLastOSError with the system's message. The accessors at the end build one object of each
// class on first use and keep it for the life of the process.
std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// A length of -1 means that the text ends at its null character. The system then counts that null
// too, so "abc" gives n = 4 and the last character is removed; with an explicit length no null is
// added.
std::string WideToUtf8(const wchar_t* text, int length = -1) {
  if (text == nullptr || length == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string LastErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  // ALLOCATE_BUFFER makes the system allocate the text and store its address through the buffer
  // argument, hence the cast and the LocalFree below. IGNORE_INSERTS is needed because no
  // arguments are passed for placeholders such as %1 in a message.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) text = WideToUtf8(buf, static_cast<int>(n));
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return "System Error.  Code: " + std::to_string(code) + ".\r\n" + text;
}

// Call this directly after the failed system call, since another call in between may replace the
// thread's error code.
[[noreturn]] void RaiseLastOSError() { throw ELorimandError(LastErrorText(GetLastError())); }

TDateTime FromSystemTime(const SYSTEMTIME& st) {
  TDateTime out = 0;
  TDateParts p{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
  TryEncodeDateTime(p, out);
  return out;
}

class TWin32Clock : public TClock {
 public:
  TDateTime Now() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return FromSystemTime(st);
  }
  TDateTime UtcToLocal(TDateTime utc) override {
    TDateParts p;
    // SYSTEMTIME holds the years 1601 to 30827. Checking first also means that the casts to WORD
    // lose nothing; a time outside the range comes back unchanged.
    if (!TryDecodeDateTime(utc, p) || p.Year < 1601 || p.Year > 30827) return utc;
    SYSTEMTIME u{};
    u.wYear = static_cast<WORD>(p.Year);
    u.wMonth = static_cast<WORD>(p.Month);
    u.wDay = static_cast<WORD>(p.Day);
    u.wHour = static_cast<WORD>(p.Hour);
    u.wMinute = static_cast<WORD>(p.Minute);
    u.wSecond = static_cast<WORD>(p.Second);
    u.wMilliseconds = static_cast<WORD>(p.Millisecond);
    SYSTEMTIME local{};
    // The null zone stands for the current one. Daylight saving is applied by the date being
    // converted, not by today's.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &u, &local)) return utc;
    return FromSystemTime(local);
  }
};

// Turns the system's 1, 2, 3 for less, equal, greater into -1, 0, 1. Its failure value 0 would
// come out as equal, so CompareWith handles that before calling.
int32_t CompareResult(int r) {
  if (r == CSTR_LESS_THAN) return -1;
  if (r == CSTR_GREATER_THAN) return 1;
  return 0;
}

class TWin32Locale : public TLocale {
 public:
  uint16_t UILanguage() override { return GetUserDefaultUILanguage(); }

  int32_t Compare(std::string_view a, std::string_view b) override { return CompareWith(a, b, 0); }
  int32_t CompareNoCase(std::string_view a, std::string_view b) override {
    return CompareWith(a, b, NORM_IGNORECASE);
  }
  std::string UpperCase(std::string_view text) override { return Map(text, LCMAP_UPPERCASE); }
  std::string LowerCase(std::string_view text) override { return Map(text, LCMAP_LOWERCASE); }
  std::string ShortMonthName(int32_t month) override {
    if (month < 1 || month > 12) return {};
    wchar_t buf[80];
    // The twelve month constants are consecutive, so March (3) is the first one plus 2. English
    // names stand in when the system gives none.
    int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SABBREVMONTHNAME1 + static_cast<LCTYPE>(month - 1), buf,
                            80);
    if (n <= 0) {
      static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      return names[month - 1];
    }
    return WideToUtf8(buf);
  }

 private:
  int32_t CompareWith(std::string_view a, std::string_view b, DWORD flags) {
    std::wstring wa = Utf8ToWide(a), wb = Utf8ToWide(b);
    // Passing the lengths compares the whole text, including any null characters inside it.
    int r = CompareStringEx(LOCALE_NAME_USER_DEFAULT, flags, wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                            static_cast<int>(wb.size()), nullptr, nullptr, 0);
    // Here 0 means failure, not equality, so the portable comparison takes over. Only
    // CompareNoCase passes a flag, which is how the matching fallback is picked.
    if (r == 0) return flags != 0 ? SimpleCompareNoCase(a, b) : SimpleCompare(a, b);
    return CompareResult(r);
  }
  std::string Map(std::string_view text, DWORD flags) {
    if (text.empty()) return {};
    std::wstring w = Utf8ToWide(text);
    // Text that is not empty but could not be converted is returned as it came, not lost.
    if (w.empty()) return std::string(text);
    // Linguistic casing follows the user's language: under Turkish rules "i" becomes a dotted
    // capital. The flag is valid only together with an upper or lower case flag.
    DWORD f = flags | LCMAP_LINGUISTIC_CASING;
    int n = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, f, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                          nullptr, 0);
    if (n <= 0) return flags == LCMAP_UPPERCASE ? SimpleUpperCase(text) : SimpleLowerCase(text);
    std::wstring out(static_cast<size_t>(n), L'\0');
    LCMapStringEx(LOCALE_NAME_USER_DEFAULT, f, w.c_str(), static_cast<int>(w.size()), out.data(), n, nullptr,
                  nullptr, 0);
    // The source length was explicit, so the system wrote no null at the end and n is the exact
    // length of the result.
    return WideToUtf8(out.c_str(), n);
  }
};

// Gives an empty string on failure. Trailing separators are removed only while more than three
// characters are left, which keeps a root such as "C:\" whole.
std::string KnownFolder(REFKNOWNFOLDERID id, DWORD flags) {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, flags, nullptr, &path);
  std::string out;
  if (SUCCEEDED(hr) && path != nullptr) out = WideToUtf8(path);
  // The buffer is the caller's to free even when the call failed; a null pointer is accepted.
  CoTaskMemFree(path);
  while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

class TPlatformOSUtil : public TOSUtil {
 public:
  bool IsDarkModeEnabled() override {
    DWORD value = 1, size = sizeof value;
    // The type filter makes the call fail on a value that is not a DWORD. A missing or unreadable
    // value therefore counts as the light theme.
    LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return rc == ERROR_SUCCESS && value == 0;
  }

  bool IsAdmin() override {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID group = nullptr;
    // Builds the identifier of the built-in Administrators group, which has two parts after the
    // authority. It is allocated by the system and must go back through FreeSid.
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &group))
      return false;
    BOOL member = FALSE;
    // A null token means the caller's own. Only an enabled membership counts, so an administrator
    // running without elevation gets false.
    if (!CheckTokenMembership(nullptr, group, &member)) member = FALSE;
    FreeSid(group);
    return member != FALSE;
  }

  std::string GetUserName() override {
    // Room for the longest user name, 256 characters, and its null.
    wchar_t buf[257];
    DWORD size = 257;
    if (!::GetUserNameW(buf, &size)) return {};
    return WideToUtf8(buf);
  }

  std::string GetComputerName() override {
    // Room for the longest NetBIOS computer name, 15 characters, and its null.
    wchar_t buf[16];
    DWORD size = 16;
    if (!::GetComputerNameW(buf, &size)) return {};
    return WideToUtf8(buf);
  }

  std::string GetAppDataFolder() override { return KnownFolder(FOLDERID_RoamingAppData, KF_FLAG_CREATE); }
  std::string GetCommonAppDataFolder() override { return KnownFolder(FOLDERID_ProgramData, KF_FLAG_CREATE); }

  TIconSize GetSmallIconSize() override { return {GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)}; }

  int32_t GetFirstDayOfWeek() override {
    wchar_t buf[4] = {};
    // The system answers with one digit, "0" for Monday to "6" for Sunday, so Sunday comes out as
    // 7. Failure or another character gives Monday.
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_IFIRSTDAYOFWEEK, buf, 4) <= 0) return 1;
    if (buf[0] < L'0' || buf[0] > L'6') return 1;
    return static_cast<int32_t>(buf[0] - L'0') + 1;
  }

  bool GetDiskSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) override {
    ULARGE_INTEGER avail{}, total{};
    // The first figure is the space open to the calling user, which a quota can make smaller than
    // the free space of the disk.
    if (!GetDiskFreeSpaceExW(Utf8ToWide(path).c_str(), &avail, &total, nullptr)) return false;
    freeBytes = avail.QuadPart;
    totalBytes = total.QuadPart;
    return true;
  }

  bool IsDirectoryWritable(const std::string& path) override {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring prefix = exe;
    size_t slash = prefix.find_last_of(L"\\/");
    if (slash != std::wstring::npos) prefix = prefix.substr(slash + 1);
    wchar_t name[MAX_PATH + 16] = {};
    // With 0 as its number argument the call picks an unused name and creates the file, which is
    // the actual test of the folder. At most three characters of the prefix, here the program's
    // file name, go into the name.
    if (GetTempFileNameW(Utf8ToWide(path).c_str(), prefix.c_str(), 0, name) == 0) return false;
    if (!DeleteFileW(name)) RaiseLastOSError();
    return true;
  }

  std::string ExpandEnvironment(const std::string& text) override {
    std::wstring w = Utf8ToWide(text);
    DWORD n = ExpandEnvironmentStringsW(w.c_str(), nullptr, 0);
    if (n == 0) return text;
    std::wstring out(n, L'\0');
    DWORD m = ExpandEnvironmentStringsW(w.c_str(), out.data(), n);
    // The size from the first call includes the final null. A variable may grow between the two
    // calls; m is then larger than n, the buffer was not filled, and the text is returned
    // unexpanded.
    if (m == 0 || m > n) return text;
    return WideToUtf8(out.c_str());
  }

  bool GetFileTimes(const std::string& path, TDateTime& created, TDateTime& modified, uint64_t& size) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) return false;
    FILETIME local{};
    SYSTEMTIME st{};
    if (!FileTimeToLocalFileTime(&data.ftCreationTime, &local) || !FileTimeToSystemTime(&local, &st)) return false;
    created = FromSystemTime(st);
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &st)) return false;
    modified = FromSystemTime(st);
    // The size arrives as two 32-bit halves. Widening before the shift keeps the upper one: high 1
    // and low 0 give 4294967296.
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
  }

  bool GetMemoryStatus(uint64_t& available, uint64_t& total) override {
    MEMORYSTATUSEX ms{};
    // The system reads the structure's size to tell its version and fails the call when it is not
    // set.
    ms.dwLength = sizeof ms;
    if (!GlobalMemoryStatusEx(&ms)) {
      available = total = 0;
      return false;
    }
    available = ms.ullAvailPhys;
    total = ms.ullTotalPhys;
    return true;
  }

  bool ShellOpen(const std::string& target) override {
    std::wstring file = Utf8ToWide(target);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.lpVerb = L"open";
    // The structure only borrows this pointer, so file must live until the call has returned.
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
  }

  bool PlaySoundFile(const std::string& fileName) override {
    // The call returns without waiting for the sound to end.
    return PlaySoundW(Utf8ToWide(fileName).c_str(), nullptr, SND_FILENAME | SND_ASYNC) != FALSE;
  }

  void RestartApplication() override {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    // Starts after the program name, which is looked up separately below. If the command line
    // could not be split, the restart goes on without the old arguments.
    for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
    if (argv != nullptr) LocalFree(argv);
    std::wstring params = Utf8ToWide(BuildRestartParameters(args));
    std::vector<wchar_t> exe(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    // A path that does not fit is cut and reported with the full buffer size, so that result
    // counts as failure too.
    if (n == 0 || n >= exe.size()) RaiseLastOSError();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.lpVerb = L"open";
    info.lpFile = exe.data();
    info.lpParameters = params.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) RaiseLastOSError();
    // Reached only once the new process has been started; a failed start raises above and leaves
    // this one running. No destructors of the calling functions run.
    ExitProcess(0);
  }

 protected:
  TColor GetWindowColor() override { return static_cast<TColor>(GetSysColor(COLOR_WINDOW)) & 0xFFFFFF; }
};

}  // namespace

// The object is never deleted, so code running at program exit can still call it.
TClock& SystemClock() {
  static TWin32Clock* const clock = new TWin32Clock();
  return *clock;
}

TLocale& SystemLocale() {
  static TWin32Locale* const locale = new TWin32Locale();
  return *locale;
}

TOSUtil& OSUtilInstance() {
  static TPlatformOSUtil* const instance = new TPlatformOSUtil();
  return *instance;
}

char PathDelimiter() { return '\\'; }

std::string_view PlatformLanguagesResource() {
  HRSRC res = FindResourceW(nullptr, L"LANGUAGES", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (res == nullptr) return {};
  HGLOBAL data = LoadResource(nullptr, res);
  DWORD size = SizeofResource(nullptr, res);
  // Despite its name the call locks nothing; it gives the address of the resource inside the
  // loaded program. Nothing has to be freed, and the returned view stays valid as long as the
  // process runs.
  const void* bytes = data != nullptr ? LockResource(data) : nullptr;
  if (bytes == nullptr || size == 0) return {};
  return std::string_view(static_cast<const char*>(bytes), size);
}

}  // namespace lorimand
