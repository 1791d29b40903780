// Dark mode switched on: the support test, the dark palette answered for the class
// library and for the program's GetSysColor and GetSysColorBrush, the import hooks
// going in (each keeping the system's entry point it displaces), uxtheme's drawing
// as comctl32 and the class library ask for it, task dialogs shown as the library's
// dark question dialog, and dark title bars. The per-window handling of the standard
// controls is Windows.DarkMode.Controls, the menus Windows.DarkMode.Menus.
#include "GUI/Windows.DarkMode.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Forms/Forms.Control.h"
#include "Forms/Forms.Dialogs.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.StdCtrls.h"
#include "Forms/Forms.Themes.h"
#include "Forms/Forms.Types.h"
#include "GUI/Windows.DarkMode.Controls.h"
#include "GUI/Windows.DarkMode.Menus.h"
#include "GUI/Windows.DarkTheme.h"
#include "GUI/Windows.ImportPatch.h"

namespace lorimand {
namespace darkmode {
// The system entry points that the hooks displace, filled in by InstallHooks. The hooks in this
// file test an entry for null before they call through it, so a hook that could not be installed
// leads to a plain failure value or to nothing drawn, not to a call through null.
TSystemEntries gSystem;
// Stays 0 until Enable copies the build there, just before the hooks go in.
uint32_t gBuild = 0;
}  // namespace darkmode

namespace {
using namespace darkmode;

using TAllowDarkModeForWindow = BOOL(WINAPI*)(HWND, BOOL);

// Entry points that uxtheme exports by number, without a name. All() is the support test: if even
// one is null, DarkModeSupported is false and Enable declines.
struct TUxOrdinals {
  TAllowDarkModeForWindow Allow = nullptr;  // 133
  FARPROC Refresh = nullptr;                // 104
  FARPROC SetPreferred = nullptr;           // 135
  FARPROC Flush = nullptr;                  // 136
  bool All() const { return Allow && Refresh && SetPreferred && Flush; }
};

TUxOrdinals gOrdinals;
// Set once, near the end of a successful Enable, and not cleared again here. From then on the
// constructor leaves gOrdinals alone and a second Enable is declined.
bool gEnabled = false;


// One brush for each palette index, null until DarkGetSysColorBrush first needs it. Once made, a
// brush lives as long as the process, because callers keep its handle; DarkDeleteObject guards it
// against being freed.
std::array<HBRUSH, kDarkPaletteSize> gBrushes{};
// The class name behind each theme handle that DarkOpenThemeData opened for dark drawing. The
// drawing hooks receive only a handle, so this map is how they learn what they paint. A handle
// that is not in it is drawn by the system.
std::map<uint64_t, std::wstring>& ThemeClasses() {
  static std::map<uint64_t, std::wstring> classes;
  return classes;
}
// The class library's theme handles by element number, recorded at the end of Enable.
// ToolkitElement searches them to turn a handle back into its element.
std::array<HTHEME, kThemedElementCount> gToolkitThemes{};

// Asks RtlGetVersion because the documented version calls may answer according to the program's
// manifest. Returns 0 when the function is missing, fails, or reports a major version below 10,
// and 0 fails each later test against 17763.
uint32_t RunningBuild() {
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get = reinterpret_cast<TRtlGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!get || get(&v) != 0 || v.dwMajorVersion < 10) return 0;
  return v.dwBuildNumber;
}

// ---- Hooks -------------------------------------------------------------------

BOOL WINAPI DarkDeleteObject(HGDIOBJ object) {
  // Palette brushes are shared by all callers of DarkGetSysColorBrush, so a request to delete one
  // reports success and does nothing; otherwise the next user would paint with a dead handle.
  // Empty slots are skipped so that a null object still goes to the system and gets its answer.
  for (HBRUSH b : gBrushes)
    if (b && object == b) return TRUE;
  return gSystem.DeleteObject ? gSystem.DeleteObject(object) : FALSE;
}

BOOL WINAPI DarkDrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  if (!rect) return FALSE;
  RECT adjusted;
  bool drawn;
  // Works out the edge and the rectangle left inside it before anything is painted. When no edge
  // is to be drawn, the caller's rectangle stays untouched and FALSE is returned.
  auto prims = DarkEdgePrimitives(*rect, edge, flags, adjusted, drawn);
  if (!drawn) return FALSE;
  PaintDarkPrimitives(dc, prims);
  *rect = adjusted;
  return TRUE;
}

HTHEME WINAPI DarkOpenThemeData(HWND hwnd, LPCWSTR classList) {
  if (!gSystem.OpenThemeData) return nullptr;
  std::wstring list = classList ? classList : L"";
  // The extended style WS_EX_CONTEXTHELP decides here: a window without it, and any month
  // calendar, gets the ordinary theme. Such a handle is not recorded, so the drawing hooks pass it
  // on to the system. A null window goes on to the renaming below.
  if (hwnd && (!(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_CONTEXTHELP) || _wcsicmp(list.c_str(), L"MONTHCAL") == 0))
    return gSystem.OpenThemeData(hwnd, classList);
  static const std::pair<const wchar_t*, const wchar_t*> renames[] = {
      {L"TAB", L"BrowserTab::Tab"},
      {L"BUTTON", L"DarkMode_Explorer::Button"},
      {L"EDIT", L"DarkMode_CFD::Edit"},
      {L"COMBOBOX", L"DarkMode_CFD::Combobox"},
      {L"SCROLLBAR", L"DarkMode_Explorer::ScrollBar"}};
  HWND openWith = hwnd;
  for (auto [from, to] : renames)
    if (_wcsicmp(list.c_str(), from) == 0) {
      if (hwnd) AllowDarkMode(hwnd);
      list = to;
      // The new name already has its application part before the "::", so the theme is opened
      // without the window. That keeps a theme name set on the window itself from affecting the
      // lookup.
      openWith = nullptr;
      break;
    }
  HTHEME theme = gSystem.OpenThemeData(openWith, list.c_str());
  // Recorded under the new name, since the drawing hooks compare against that. For example,
  // "button" is opened and stored as "DarkMode_Explorer::Button", which DarkDrawThemeBackground
  // then matches. A class that is not renamed, such as "PROGRESS", is stored as the caller spelled
  // it, and the comparison there minds upper and lower case.
  if (theme) ThemeClasses()[reinterpret_cast<uintptr_t>(theme)] = list;
  return theme;
}

const std::wstring* ClassOf(HTHEME theme) {
  auto it = ThemeClasses().find(reinterpret_cast<uintptr_t>(theme));
  return it == ThemeClasses().end() ? nullptr : &it->second;
}

HRESULT DrawTextIn(HDC dc, COLORREF colour, LPCWSTR text, int length, DWORD flags, const RECT* rect) {
  COLORREF old = SetTextColor(dc, colour);
  int mode = SetBkMode(dc, TRANSPARENT);
  // Drawn into a copy because DrawTextExW writes to the rectangle when DT_CALCRECT is given, while
  // the caller's is const.
  RECT r = rect ? *rect : RECT{};
  DrawTextExW(dc, const_cast<LPWSTR>(text), length, &r, flags, nullptr);
  SetBkMode(dc, mode);
  SetTextColor(dc, old);
  return S_OK;
}

HRESULT WINAPI DarkDrawThemeText(HTHEME theme, HDC dc, int part, int state, LPCWSTR text, int length, DWORD flags,
                                 DWORD flags2, const RECT* rect) {
  const std::wstring* cls = ClassOf(theme);
  std::optional<COLORREF> colour;
  if (cls) colour = DarkThemeTextColor(*cls, part, state);
  // No known class, or no dark colour for this part and state: the system draws the text with its
  // own colour.
  if (!colour) return gSystem.DrawThemeText ? gSystem.DrawThemeText(theme, dc, part, state, text, length, flags, flags2, rect) : E_FAIL;
  return DrawTextIn(dc, *colour, text, length, flags, rect);
}

// Push buttons go to the system; check boxes, radio buttons and group boxes are drawn here.
void DrawButtonPart(HTHEME theme, HDC dc, int part, int state, const RECT* rect, const RECT* clip) {
  // Shared by the comctl32 hook and the class library's drawing. A part other than 1 to 4 paints
  // nothing.
  if (!rect) return;
  if (part == 1) {
    if (gSystem.DrawThemeBackground) gSystem.DrawThemeBackground(theme, dc, part, state, rect, clip);
  } else if (part == 2 || part == 3) {
    PaintDarkPrimitives(dc, DarkCheckPrimitives(part, state, *rect));
  } else if (part == 4) {
    PaintDarkPrimitives(dc, DarkGroupBoxPrimitives(*rect));
  }
}

HRESULT WINAPI DarkDrawThemeBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect, const RECT* clip) {
  const std::wstring* cls = ClassOf(theme);
  if (!cls || !rect) return gSystem.DrawThemeBackground ? gSystem.DrawThemeBackground(theme, dc, part, state, rect, clip) : E_FAIL;
  // The painting may change the clip region or the selected objects, so the context is saved here
  // and put back before returning, whichever branch ran.
  int saved = SaveDC(dc);
  if (*cls == L"DarkMode_Explorer::Button") {
    DrawButtonPart(theme, dc, part, state, rect, clip);
  } else if (*cls == L"BrowserTab::Tab") {
    PaintDarkPrimitives(dc, DarkTabPrimitives(part, state, *rect));
  } else if (*cls == L"PROGRESS" || *cls == L"Indeterminate::Progress") {
    auto prims = DarkProgressPrimitives(part, *rect);
    // An empty list means there is no dark drawing for this progress part, so the system paints
    // it; the call after it then has nothing to paint.
    if (prims.empty() && gSystem.DrawThemeBackground) gSystem.DrawThemeBackground(theme, dc, part, state, rect, clip);
    PaintDarkPrimitives(dc, prims);
  } else if (gSystem.DrawThemeBackground) {
    gSystem.DrawThemeBackground(theme, dc, part, state, rect, clip);
  }
  RestoreDC(dc, saved);
  return S_OK;
}

HRESULT WINAPI DarkDrawThemeEdge(HTHEME, HDC dc, int, int, LPCRECT dest, UINT edge, UINT flags, LPRECT content) {
  if (!dest) return S_OK;
  // DarkDrawEdge shrinks the rectangle it is given, and dest is const, so it works on a copy. The
  // result reaches content only when the caller asked for it with BF_ADJUST.
  RECT copy = *dest;
  DarkDrawEdge(dc, &copy, edge, flags);
  if ((flags & BF_ADJUST) && content) *content = copy;
  return S_OK;
}

int ToolkitElement(HTHEME theme) {
  for (int i = 0; i < kThemedElementCount; ++i)
    if (theme && gToolkitThemes[i] == theme) return i;
  // A null or unrecorded handle counts as teWindow, for which ToolkitDrawThemeBackground paints
  // nothing.
  return static_cast<int>(TThemedElement::teWindow);
}

HRESULT WINAPI ToolkitDrawThemeText(HTHEME theme, HDC dc, int part, int state, LPCWSTR text, int length, DWORD flags,
                                    DWORD, const RECT* rect) {
  return DrawTextIn(dc, ToolkitThemeTextColor(ToolkitElement(theme), part, state), text, length, flags, rect);
}

HRESULT WINAPI ToolkitDrawThemeBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect,
                                          const RECT* clip) {
  if (!rect) return S_OK;
  // The class library's handles are told apart by element, not by class name as for comctl32.
  // Elements not listed report success without painting.
  switch (static_cast<TThemedElement>(ToolkitElement(theme))) {
    case TThemedElement::teHeader: PaintDarkPrimitives(dc, DarkHeaderPrimitives(part, state, *rect)); break;
    case TThemedElement::teMenu: PaintDarkPrimitives(dc, DarkMenuPrimitives(part, state, *rect)); break;
    case TThemedElement::teToolBar: PaintDarkPrimitives(dc, DarkToolButtonPrimitives(part, state, *rect)); break;
    case TThemedElement::teButton: DrawButtonPart(theme, dc, part, state, rect, clip); break;
    default: break;
  }
  return S_OK;
}

// The class library's task dialogs (the program's message boxes among them) shown
// as the library's question dialog, a form, which dark mode draws dark; a native
// task dialog or message box would stay light.
HRESULT WINAPI DarkTaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int*, BOOL*) {
  if (!config) return E_INVALIDARG;
  // Button numbers go out raised by kButtonResultBase and come back through DarkTaskDialogAnswer.
  // A button with ID 6 is shown with result 0x1006, and the caller receives 6 again.
  const TDarkDialogRequest request = DarkTaskDialogRequest(*config);
  std::vector<TQuestionButton> buttons;
  for (const TDarkDialogButton& b : request.Buttons) buttons.push_back({b.Result, b.Caption, b.Default, b.Cancel});
  const int result = QuestionDlg(request.Caption, request.Message, request.Kind, buttons, 0);
  if (button) *button = DarkTaskDialogAnswer(result);
  return S_OK;
}

COLORREF PaletteForLibrary(int index) { return DarkGetSysColor(index); }
HBRUSH BrushForLibrary(int index) { return DarkGetSysColorBrush(index); }

// An import hook changes the calls of one module only, so the program and comctl32 are patched
// separately; other modules keep calling the system directly. It must run before ThemeApi is
// pointed at DarkOpenThemeData, which returns null while gSystem.OpenThemeData is empty.
void InstallHooks() {
  SysColorFunc = PaletteForLibrary;
  SysColorBrushFunc = BrushForLibrary;

  // The program's own import table.
  HMODULE self = GetModuleHandleW(nullptr);
  InstallImportHook(self, "user32.dll", "CreateWindowExW", &DarkCreateWindowExW, gSystem.CreateWindowExW);
  InstallImportHook(self, "user32.dll", "DrawEdge", &DarkDrawEdge, gSystem.DrawEdge);
  InstallImportHook(self, "user32.dll", "TrackPopupMenuEx", &DarkTrackPopupMenuEx, gSystem.TrackPopupMenuEx);
  InstallImportHook(self, "user32.dll", "TrackPopupMenu", &DarkTrackPopupMenu, gSystem.TrackPopupMenu);
  InstallImportHook(self, "user32.dll", "SetMenu", &DarkSetMenu, gSystem.SetMenu);
  InstallImportHook(self, "user32.dll", "SetScrollInfo", &DarkSetScrollInfo, gSystem.SetScrollInfo);
  InstallImportHook(self, "user32.dll", "GetSysColor", &DarkGetSysColor, gSystem.GetSysColor);
  // The palette's two entries that are the system's own, through the kept entry (the
  // name now leads back here). Where the program's import could not be replaced,
  // the system's function itself.
  FillDarkPaletteSystemEntries(gSystem.GetSysColor ? gSystem.GetSysColor : &::GetSysColor);
  InstallImportHook(self, "user32.dll", "GetSysColorBrush", &DarkGetSysColorBrush, gSystem.GetSysColorBrush);
  InstallImportHook(self, "gdi32.dll", "DeleteObject", &DarkDeleteObject, gSystem.DeleteObject);

  // comctl32: its uxtheme imports (delay-loaded on Windows; an ordinary import where
  // a comctl32 binds them at load), DeleteObject and DrawEdge.
  if (HMODULE comctl = GetModuleHandleW(L"comctl32.dll")) {
    InstallImportHook(comctl, "uxtheme.dll", "OpenThemeData", &DarkOpenThemeData, gSystem.OpenThemeData);
    InstallImportHook(comctl, "uxtheme.dll", "DrawThemeText", &DarkDrawThemeText, gSystem.DrawThemeText);
    InstallImportHook(comctl, "uxtheme.dll", "DrawThemeBackground", &DarkDrawThemeBackground,
                      gSystem.DrawThemeBackground);
    InstallImportHook(comctl, "uxtheme.dll", "DrawThemeEdge", &DarkDrawThemeEdge, gSystem.DrawThemeEdge);
    // comctl32's deletions need the same guard, or it could free a palette brush that it was
    // handed.
    InstallImportHook(comctl, "gdi32.dll", "DeleteObject", &DarkDeleteObject, gSystem.DeleteObject);
    InstallImportHook(comctl, "user32.dll", "DrawEdge", &DarkDrawEdge, gSystem.DrawEdge);
  }
}

}  // namespace

COLORREF WINAPI DarkGetSysColor(int index) { return DarkPaletteColor(index); }

HBRUSH WINAPI DarkGetSysColorBrush(int index) {
  // Made on first request and then reused, so repeated calls return the same handle and create no
  // further brushes.
  if (index >= 0 && index < kDarkPaletteSize) {
    if (!gBrushes[index]) gBrushes[index] = CreateSolidBrush(DarkPaletteColor(index));
    return gBrushes[index];
  }
  // Outside the palette the system answers with its own brushes (never freed by
  // anyone, null for an index it does not know); a brush made here on every call
  // would never be freed either, since callers of this function do not free.
  return gSystem.GetSysColorBrush ? gSystem.GetSysColorBrush(index) : nullptr;
}

namespace {
// A task dialog's text: given, or the number of a string resource of its module.
std::string TaskDialogText(const TASKDIALOGCONFIG& config, PCWSTR text) {
  if (!text) return {};
  // A pointer whose value is below 65536 is a resource number and must not be read as text.
  if (IS_INTRESOURCE(text)) {
    const wchar_t* resource = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself instead of
    // copying it. That text need not end in a null character, so the returned length bounds it. A
    // missing string gives 0 and an empty result.
    const int length = LoadStringW(config.hInstance, static_cast<UINT>(reinterpret_cast<uintptr_t>(text)),
                                   reinterpret_cast<LPWSTR>(&resource), 0);
    return length > 0 ? WideToUtf8(std::wstring_view(resource, static_cast<size_t>(length))) : std::string();
  }
  return WideToUtf8(text);
}
// Added to a button's ID to form its dialog result, which keeps button results apart from those
// below 0x1000.
constexpr int kButtonResultBase = 0x1000;
}  // namespace

TDarkDialogRequest DarkTaskDialogRequest(const TASKDIALOGCONFIG& config) {
  TDarkDialogRequest request;
  // The TD_ icons are resource numbers dressed as pointers, so comparing the pointer values is
  // enough. The question mark has no such constant: it arrives as an icon handle, and LoadIconW
  // returns the same shared handle for a stock icon on each call.
  const PCWSTR icon = config.pszMainIcon;
  if (icon == TD_INFORMATION_ICON) request.Kind = TMsgDlgType::mtInformation;
  else if (icon == TD_WARNING_ICON) request.Kind = TMsgDlgType::mtWarning;
  else if (icon == TD_ERROR_ICON) request.Kind = TMsgDlgType::mtError;
  else if (icon == TD_SHIELD_ICON) request.Kind = TMsgDlgType::mtShield;
  else if ((config.dwFlags & TDF_USE_HICON_MAIN) && config.hMainIcon == LoadIconW(nullptr, IDI_QUESTION))
    request.Kind = TMsgDlgType::mtConfirmation;
  request.Caption = TaskDialogText(config, config.pszWindowTitle);
  request.Message = TaskDialogText(config, config.pszContent);
  for (UINT i = 0; config.pButtons && i < config.cButtons; ++i) {
    const TASKDIALOG_BUTTON& b = config.pButtons[i];
    // The button with IDCANCEL is the cancel button, and so is a button that stands alone. A
    // single OK button (ID 1) thus becomes result 0x1001 with Cancel set.
    request.Buttons.push_back({b.nButtonID + kButtonResultBase, TaskDialogText(config, b.pszButtonText),
                               b.nButtonID == config.nDefaultButton, b.nButtonID == IDCANCEL || config.cButtons == 1});
  }
  return request;
}

// Undoes the shift: 0x1002 gives 2 (IDCANCEL). A result below 0x1000 was not a shifted button
// number and is returned as it is.
int DarkTaskDialogAnswer(int result) { return result >= kButtonResultBase ? result - kButtonResultBase : result; }

// The number of the DWM attribute for a dark title bar changed between builds: 17763 gives 19,
// 19045 gives 20, and anything before 17763 gives 0, meaning none.
int DarkTitleBarAttribute(uint32_t build) {
  if (build < 17763) return 0;
  return build < 18985 ? 19 : 20;
}

bool SetDarkTitleBar(HWND hwnd, uint32_t build) {
  int attribute = DarkTitleBarAttribute(build);
  if (!attribute || !hwnd || !(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION)) return false;
  BOOL on = TRUE;
  DwmSetWindowAttribute(hwnd, static_cast<DWORD>(attribute), &on, sizeof on);
  // True means that the attribute was passed to DWM; whether DWM accepted it is not checked.
  return true;
}

void SetMenuBackground(HMENU menu) {
  if (!menu) return;
  // One brush for the process: menus do not own their background brush.
  static HBRUSH brush = CreateSolidBrush(RGB(0x2D, 0x2D, 0x2D));
  MENUINFO info{};
  info.cbSize = sizeof info;
  // MIM_APPLYTOSUBMENUS carries the brush down to the submenus, so one call on the top menu is
  // enough.
  info.fMask = MIM_BACKGROUND | MIM_APPLYTOSUBMENUS;
  info.hbrBack = brush;
  SetMenuInfo(menu, &info);
}

void AllowDarkMode(HWND hwnd) {
  if (gOrdinals.Allow && hwnd) gOrdinals.Allow(hwnd, TRUE);
}

void AllowDarkAndExplorerTheme(HWND hwnd) {
  // Comes first, because SetWindowTheme makes the window reload its theme, and by then dark mode
  // should already be allowed for it.
  AllowDarkMode(hwnd);
  SetWindowTheme(hwnd, L"DarkMode_Explorer", nullptr);
}

TDarkModeSupport SystemDarkModeSupport() {
  TDarkModeSupport support;
  support.Build = RunningBuild();
  if (support.Build < 17763) return support;
  // GetModuleHandleW does not load the library. If uxtheme is not loaded, or lacks one of these
  // ordinals, the pointer stays null and TUxOrdinals::All fails later; the build is still
  // reported.
  if (HMODULE ux = GetModuleHandleW(L"uxtheme.dll")) {
    support.AllowDarkModeForWindow = reinterpret_cast<TAllowDarkModeForWindow>(
        reinterpret_cast<void*>(GetProcAddress(ux, MAKEINTRESOURCEA(133))));
    support.RefreshImmersiveColorPolicyState = GetProcAddress(ux, MAKEINTRESOURCEA(104));
    support.SetPreferredAppMode = GetProcAddress(ux, MAKEINTRESOURCEA(135));
    support.FlushMenuThemes = GetProcAddress(ux, MAKEINTRESOURCEA(136));
  }
  return support;
}

namespace {
// This and NoDarkModeEntry do nothing. They only fill empty entries, so that the test for all four
// can pass under forced dark mode.
BOOL WINAPI NoAllowDarkModeForWindow(HWND, BOOL) { return FALSE; }
void WINAPI NoDarkModeEntry() {}
}  // namespace

// Keeps whatever the system really offers and fills only the gaps. A system reporting build 0, for
// instance, is treated as 19045, while a real build of 17763 or later is left as it is.
TDarkModeSupport ForcedDarkModeSupport() {
  TDarkModeSupport support = SystemDarkModeSupport();
  if (support.Build < 17763) support.Build = 19045;
  const auto none = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&NoDarkModeEntry));
  if (!support.AllowDarkModeForWindow) support.AllowDarkModeForWindow = &NoAllowDarkModeForWindow;
  if (!support.RefreshImmersiveColorPolicyState) support.RefreshImmersiveColorPolicyState = none;
  if (!support.SetPreferredAppMode) support.SetPreferredAppMode = none;
  if (!support.FlushMenuThemes) support.FlushMenuThemes = none;
  return support;
}

// Read when a TDarkMode is constructed, so a change made after that has no effect on the existing
// object.
TDarkModeSupport (*DarkModeSupportProbe)() = SystemDarkModeSupport;

void UseForcedDarkModeWhenAsked() {
  wchar_t value[8] = L"";
  const DWORD n = GetEnvironmentVariableW(L"LORIMAND_FORCE_DARK_MODE", value, 8);
  // The returned length excludes the closing null, so only the exact value "1" counts. An unset
  // variable gives 0 and "10" gives 2, and both leave the probe unchanged.
  if (n == 1 && value[0] == L'1') DarkModeSupportProbe = ForcedDarkModeSupport;
}

TDarkMode::TDarkMode(TComponent* owner) : TComponent(owner) {
  const TDarkModeSupport support = DarkModeSupportProbe ? DarkModeSupportProbe() : SystemDarkModeSupport();
  FBuild = support.Build;
  // Once dark mode is on, its entry points stay those it was switched on with.
  if (gEnabled) return;
  gOrdinals.Allow = support.AllowDarkModeForWindow;
  gOrdinals.Refresh = support.RefreshImmersiveColorPolicyState;
  gOrdinals.SetPreferred = support.SetPreferredAppMode;
  gOrdinals.Flush = support.FlushMenuThemes;
}

bool TDarkMode::DarkModeSupported() const { return FBuild >= 17763 && gOrdinals.All(); }
bool TDarkMode::Enabled() const { return gEnabled; }

// Switches dark mode on for the whole process, and there is no way back here. Each refusal returns
// false, with the reason in FDeclineReason, before anything has been changed; the build is tested
// ahead of the entry points.
bool TDarkMode::Enable() {
  if (gEnabled) {
    FDeclineReason = "dark mode is already on";
    return false;
  }
  if (FBuild < 17763) {
    FDeclineReason = "dark mode needs Windows 10 build 17763 or later (this system reports build " +
                     std::to_string(FBuild) + ")";
    return false;
  }
  if (!gOrdinals.All()) {
    FDeclineReason = "uxtheme.dll lacks the dark-mode entry points (ordinals 133, 104, 135, 136)";
    return false;
  }
  gBuild = FBuild;
  InstallHooks();
  HookUpDownClass();
  // The class library shares the opening function with comctl32 but has its own drawing functions,
  // which go by element.
  ThemeApi.OpenThemeData = DarkOpenThemeData;
  ThemeApi.DrawThemeText = ToolkitDrawThemeText;
  ThemeApi.DrawThemeBackground = ToolkitDrawThemeBackground;
  // The class library's edits and combo boxes take the palette's colours before their
  // windows are made: an edit its window colour unless it has one of its own, a combo
  // box the button face and text (its drop-down list follows it).
  TWinControl::OnBeforeCreateWindow = [previous = TWinControl::OnBeforeCreateWindow](TWinControl& control,
                                                                                       TCreateParams& params) {
    // Handlers set earlier are kept and run first, so the dark colours are applied on top of what
    // they did.
    if (previous) previous(control, params);
    if (auto* combo = dynamic_cast<TComboBox*>(&control)) {
      combo->SetColor(clBtnFace);
      combo->Font().SetColor(clBtnText);
    } else if (auto* edit = dynamic_cast<TCustomEdit*>(&control)) {
      // An edit with a colour of its own keeps it; only clDefault is replaced. Combo boxes, by
      // contrast, are recoloured whatever they had.
      if (edit->Color() == clDefault) edit->SetColor(clWindow);
    }
  };
  // A scroll box with a single border keeps its sunken edge (which every other child
  // window loses), repainted in the dark edge colours.
  TWinControl::OnAfterCreateWindow = [previous = TWinControl::OnAfterCreateWindow](TWinControl& control) {
    if (previous) previous(control);
    auto* box = dynamic_cast<TScrollBox*>(&control);
    if (!box || box->BorderStyle() != TBorderStyle::bsSingle) return;
    const HWND hwnd = box->Handle();
    // The edge style is put back and the subclass attached before SetWindowPos. Windows caches
    // frame data, so the restored edge takes effect only with SWP_FRAMECHANGED, and by then
    // ScrollBoxSubclassProc is in place to handle the frame.
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
    SetWindowSubclass(hwnd, ScrollBoxSubclassProc, 1, 0);
    AllowDarkAndExplorerTheme(hwnd);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  };
  // Runs after ThemeApi has been replaced, and before the handles are recorded. ToolkitElement
  // matches by exact handle, so the recorded ones must be those the library goes on to draw with.
  ThemeServices().UpdateThemes();
  for (int i = 0; i < kThemedElementCount; ++i)
    gToolkitThemes[i] = ThemeServices().Theme(static_cast<TThemedElement>(i));
  TaskDialogIndirectEntry = DarkTaskDialogIndirect;
  gEnabled = true;
  FDeclineReason.clear();
  return true;
}

// 1 means dark in any case and 2 means follow the system; every other value, 0 included, means
// light.
bool DarkModeWanted(int32_t darkMode, bool systemDark) { return darkMode == 1 || (darkMode == 2 && systemDark); }

}  // namespace lorimand
