/*
 * Holds the helpers the controls share: text conversion, Win32 errors, colours, shortcut texts,
 * modifier keys and scaling. Window text, system messages and keyboard-layout key names arrive as
 * UTF-16 and leave as UTF-8 through WideToUtf8. Colours, key words and library texts pass through
 * replaceable globals. The two text hooks may be empty, but the palette functions must not be
 * null, since ColorToRGB calls SysColorFunc untested.
 */
#include "Forms/Forms.Types.h"

#include <algorithm>
#include <limits>

namespace lorimand {

// Windows counts in int: longer text is cut at that bound rather than passed on wrapped.
std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) text = text.substr(0, std::numeric_limits<int>::max());
  // The first call only measures, the second fills the buffer. The length is passed explicitly, so
  // no terminator is counted: the two bytes of "é" give n = 1. A failure gives 0 and so an empty
  // string.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
  return result;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  // Each UTF-16 unit becomes at most three bytes, and the byte count must fit an int.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max() / 3)) text = text.substr(0, std::numeric_limits<int>::max() / 3);
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n, nullptr, nullptr);
  return result;
}

std::string WindowTextUtf8(HWND hwnd) {
  // The extra unit holds the terminator that GetWindowTextW writes. Resizing to the count it
  // returns drops that unit, and also any surplus if the text became shorter between the two
  // calls.
  std::wstring text(static_cast<size_t>(std::max(0, GetWindowTextLengthW(hwnd))) + 1, L'\0');
  text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size())))));
  return WideToUtf8(text);
}

void EFormsError::RaiseLastError(const char* call) {
  // Read first, before another call can overwrite it; for the same reason callers must raise
  // before they do any cleanup.
  DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast and the LocalFree. IGNORE_INSERTS is needed because no arguments are supplied for
  // placeholders in the message.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer ? WideToUtf8(buffer) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  // Gives, for example, "OpenThing failed (5): Access is denied."; the colon part is left out when
  // the system has no text for the code.
  throw EFormsError(std::string(call) + " failed (" + std::to_string(code) + ")" + (text.empty() ? "" : ": " + text),
                    code);
}

namespace {
// Wrapped because the API function uses the WINAPI calling convention, which the plain function
// pointer type does not declare.
COLORREF DefaultSysColor(int index) { return GetSysColor(index); }
HBRUSH DefaultSysColorBrush(int index) { return GetSysColorBrush(index); }
}  // namespace

TSysColorFunc SysColorFunc = DefaultSysColor;
TSysColorBrushFunc SysColorBrushFunc = DefaultSysColorBrush;

COLORREF ColorToRGB(TColor color, COLORREF fallback) {
  // The sentinels must be tested first: neither has the system bit, so the mask below would turn
  // clNone into white (0xFFFFFF) and clDefault into black.
  if (color == clDefault || color == clNone) return fallback;
  if (color & clSystemColor) return SysColorFunc(static_cast<int>(color & 0xFF));
  return color & 0xFFFFFF;
}

std::function<std::string(std::string_view word)> ShortCutKeyWord = [](std::string_view word) {
  return std::string(word);
};

std::function<std::string(std::string_view text)> LibraryText = [](std::string_view text) {
  return std::string(text);
};

std::string LibraryWords(std::string_view text) { return LibraryText ? LibraryText(text) : std::string(text); }

namespace {
// The English word of a key that has one in shortcut texts, or null.
const char* ShortCutKeyName(unsigned key) {
  switch (key) {
    case VK_DELETE: return "Del";
    case VK_INSERT: return "Ins";
    case VK_HOME: return "Home";
    case VK_END: return "End";
    case VK_PRIOR: return "PgUp";
    case VK_NEXT: return "PgDn";
    case VK_ESCAPE: return "Esc";
    case VK_RETURN: return "Enter";
    case VK_SPACE: return "Space";
    case VK_TAB: return "Tab";
    case VK_BACK: return "BkSp";
    case VK_LEFT: return "Left";
    case VK_RIGHT: return "Right";
    case VK_UP: return "Up";
    case VK_DOWN: return "Down";
    default: return nullptr;
  }
}
}  // namespace

std::string ShortCutToText(TShortCut shortCut) {
  // Without a key in the low byte there is no shortcut, so modifier bits alone give an empty text.
  unsigned key = shortCut & 0xFF;
  if (key == 0) return {};
  auto word = [](std::string_view english) {
    return ShortCutKeyWord ? ShortCutKeyWord(english) : std::string(english);
  };
  std::string name;
  // The virtual key codes of digits and letters equal their ASCII codes, so the key is its own
  // name and needs no translation.
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
    name = std::string(1, static_cast<char>(key));
  } else if (key >= VK_F1 && key <= VK_F24) {
    name = "F" + std::to_string(key - VK_F1 + 1);
  } else if (const char* english = ShortCutKeyName(key)) {
    name = word(english);
  } else {
    // Other keys by the name the keyboard layout gives them.
    wchar_t buf[32] = {};
    // GetKeyNameTextW expects the scan code in bits 16 to 23, as in a key message's lParam. A key
    // without scan code or name is shown by its number, such as "#200".
    UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    if (scan && GetKeyNameTextW(static_cast<LONG>(scan << 16), buf, 32) > 0) name = WideToUtf8(buf);
    else name = "#" + std::to_string(key);
  }
  std::string text;
  // The order is fixed whatever the bits: 0x604E is scCtrl | scShift | 'N' and reads
  // "Ctrl+Shift+N".
  if (shortCut & scCtrl) text += word("Ctrl+");
  if (shortCut & scShift) text += word("Shift+");
  if (shortCut & scAlt) text += word("Alt+");
  return text + name;
}

TShiftState KeyboardShiftState() {
  TShiftState s = 0;
  // The sign bit means the key is down; the low bit is only the toggle state, so a test for
  // nonzero would be wrong.
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

int ScaleDesigned(int value, int ppi, int fromPpi) {
  if (ppi <= 0 || fromPpi <= 0 || ppi == fromPpi) return value;
  // MulDiv multiplies in 64 bits and rounds to the nearest: 7 at 120 ppi is 8.75 and becomes 9,
  // where integer division would give 8.
  return MulDiv(value, ppi, fromPpi);
}

}  // namespace lorimand
