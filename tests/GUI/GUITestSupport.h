#pragma once
// What the application's window tests share: a private database with its settings
// and host manager, a timer that acts on a modal window once it is open, and
// message boxes answered by real messages.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.Types.h"
#include "FormsTestSupport.h"
#include "GUI/Core.AutoStart.h"
#include "GUI/Windows.DarkMode.h"

namespace lorimand::test {

// Whether this process is one of the dark-mode runs (LORIMAND_DARK_FORCED=1): the
// dark-mode support test is made to pass there, and dark mode, once on, stays on for
// the rest of the process.
inline bool DarkModeForcedRun() {
  const char* v = std::getenv("LORIMAND_DARK_FORCED");
  return v && std::string(v) == "1";
}

// The forced runs' dark-mode support for a main window made by a test: build 19045
// and stand-ins for the four ordinals; made the support test's answer.
inline BOOL WINAPI StandInAllowDarkMode(HWND, BOOL) { return TRUE; }
inline void WINAPI StandInDarkModeEntry() {}
inline void UseStandInDarkModeSupport() {
  DarkModeSupportProbe = [] {
    const auto entry = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&StandInDarkModeEntry));
    return TDarkModeSupport{19045, &StandInAllowDarkMode, entry, entry, entry};
  };
}

// A colour written #RRGGBB, as the palettes are given.
constexpr COLORREF Hex(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
// The perceived brightness of a colour, 0 to 255.
inline int Luma(COLORREF c) { return (2126 * GetRValue(c) + 7152 * GetGValue(c) + 722 * GetBValue(c)) / 10000; }

// How many pixels of a rectangle of a capture (cut to the capture) have exactly this
// colour, and how many were looked at.
struct TCount {
  int Match = 0, Total = 0;
};
inline TCount CountColour(const TPixels& px, RECT r, COLORREF colour) {
  TCount c;
  for (int y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, px.Height); ++y)
    for (int x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, px.Width); ++x) {
      ++c.Total;
      c.Match += px.At(x, y) == colour;
    }
  return c;
}
// The same over the whole capture.
inline TCount CountColour(const TPixels& px, COLORREF colour) {
  return CountColour(px, RECT{0, 0, px.Width, px.Height}, colour);
}

// A new empty folder under the temporary folder, removed at the end.
class TTempFolder {
 public:
  TTempFolder() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    Path = std::filesystem::temp_directory_path() /
           ("lorimand-gui-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(Path);
  }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string File(const std::string& name) const {
    auto u8 = (Path / std::filesystem::path(name)).u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
  }
  std::string Folder() const {
    auto u8 = Path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
  }
  std::filesystem::path Path;
};

// A database, settings and host manager of the test's own, and a Run value under
// a made-up executable path that is removed again at the end.
struct TAppData {
  TTempFolder Dir;
  TLorimandDB Db;
  std::unique_ptr<TSettingsManager> Settings;
  std::unique_ptr<THostManager> Hosts;
  TAutoStart AutoStart;
  TAppData()
      : Db(Dir.File("Lorimand.db")),
        AutoStart("C:\\LorimandTest\\" + std::to_string(GetCurrentProcessId()) + "\\Lorimand.exe") {
    // No Run value left behind by an earlier run that was cut short.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       L"Vantorel Lorimand");
    Db.Open();
    Settings = std::make_unique<TSettingsManager>(Db, nullptr);
    Settings->Load(TLanguageOnLoad::Keep);
    Hosts = std::make_unique<THostManager>(Db, *Settings);
  }
  ~TAppData() {
    Hosts->StopChecking();
    try {
      AutoStart.SetEnabled(false);
    } catch (...) {
    }
  }
};

// Runs `act` once, on the GUI thread, as soon as `ready` answers a window (checked
// every 50 ms while a modal loop runs); stops after that.
class TWhenOpen {
 public:
  TWhenOpen(std::function<HWND()> ready, std::function<void(HWND)> act)
      : FReady(std::move(ready)), FAct(std::move(act)), FTimer(nullptr) {
    FTimer.SetInterval(50);
    FTimer.OnTimer = [this](TObject*) {
      if (Done) return;
      HWND h = FReady();
      if (!h) return;
      Done = true;
      FTimer.SetEnabled(false);
      FAct(h);
    };
  }
  bool Done = false;

 private:
  std::function<HWND()> FReady;
  std::function<void(HWND)> FAct;
  TTimer FTimer;
};

// A message box (or system dialog) of this thread with this caption, when open.
inline HWND FindDialog(const wchar_t* caption) {
  HWND h = FindWindowW(L"#32770", caption);
  return h && IsWindowVisible(h) ? h : nullptr;
}

// Answers the message box with this caption with the button (IDYES, IDCANCEL...).
inline std::unique_ptr<TWhenOpen> AnswerBox(const wchar_t* caption, int button) {
  return std::make_unique<TWhenOpen>([caption] { return FindDialog(caption); },
                                     [button](HWND box) { PostMessageW(box, WM_COMMAND, button, 0); });
}

// Answers the file dialog with this title: the file name, the filter (1-based,
// 0 keeps it) and OK.
inline std::unique_ptr<TWhenOpen> AnswerFileDialog(const wchar_t* title, std::wstring file, int filter = 0) {
  return std::make_unique<TWhenOpen>([title] { return FindDialog(title); },
                                     [file, filter](HWND box) {
                                       if (filter > 0) {
                                         HWND types = GetDlgItem(box, 1136);  // the file type list (cmb1)
                                         SendMessageW(types, CB_SETCURSEL, filter - 1, 0);
                                         // The dialog takes a choice of the list when it ends
                                         // (selection ended with OK), as a user's click does.
                                         for (WORD code : {CBN_SELCHANGE, CBN_SELENDOK})
                                           SendMessageW(box, WM_COMMAND, MAKEWPARAM(1136, code),
                                                        reinterpret_cast<LPARAM>(types));
                                       }
                                       SetDlgItemTextW(box, 1148, file.c_str());  // the file name field
                                       PostMessageW(box, WM_COMMAND, IDOK, 0);
                                     });
}

}  // namespace lorimand::test
