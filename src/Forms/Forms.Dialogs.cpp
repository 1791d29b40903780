#include "Forms/Forms.Dialogs.h"

#include <commdlg.h>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Form.h"

namespace lorimand {

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

TSaveDialog::TSaveDialog(TComponent* owner) : TOpenDialog(owner) { Options |= ofOverwritePrompt; }

std::wstring TOpenDialog::SystemFilter(const std::string& filter) {
  std::wstring result;
  if (filter.empty()) return result;
  std::wstring wide = Utf8ToWide(filter);
  size_t parts = 0;
  for (wchar_t c : wide) {
    if (c == L'|') {
      result.push_back(L'\0');
      ++parts;
    } else {
      result.push_back(c);
    }
  }
  result.push_back(L'\0');
  ++parts;
  // A description without its pattern gets an empty pattern, so pairs stay aligned.
  if (parts % 2) result.push_back(L'\0');
  result.push_back(L'\0');
  return result;
}

bool TOpenDialog::Execute() {
  std::wstring filter = SystemFilter(Filter);
  std::wstring title = Utf8ToWide(Title);
  std::wstring initial = Utf8ToWide(InitialDir);
  std::string ext = DefaultExt;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::wstring defExt = Utf8ToWide(ext);
  std::vector<wchar_t> buffer(32768, L'\0');
  std::wstring name = Utf8ToWide(FileName);
  if (name.size() < buffer.size()) std::copy(name.begin(), name.end(), buffer.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  TCustomForm* active = Application().ActiveForm();
  ofn.hwndOwner = active ? active->WindowHandle() : nullptr;
  ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  ofn.lpstrDefExt = defExt.empty() ? nullptr : defExt.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
  if (Options & ofOverwritePrompt) ofn.Flags |= OFN_OVERWRITEPROMPT;
  if (Options & ofFileMustExist) ofn.Flags |= OFN_FILEMUSTEXIST;
  if (Options & ofPathMustExist) ofn.Flags |= OFN_PATHMUSTEXIST;
  if (Options & ofNoChangeDir) ofn.Flags |= OFN_NOCHANGEDIR;
  if (Options & ofHideReadOnly) ofn.Flags |= OFN_HIDEREADONLY;
  BOOL ok = IsSaveDialog() ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (!ok) return false;
  FileName = WideToUtf8(buffer.data());
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

namespace {
// Opening can fail while another program holds the clipboard; it is tried a few times.
bool OpenClipboardRetry() {
  for (int i = 0; i < 10; ++i) {
    if (OpenClipboard(Application().UtilityWindow())) return true;
    Sleep(10);
  }
  return false;
}
}  // namespace

bool TClipboard::HasText() const { return IsClipboardFormatAvailable(CF_UNICODETEXT); }

std::string TClipboard::AsText() const {
  if (!OpenClipboardRetry()) return {};
  std::string result;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
      size_t limit = GlobalSize(data) / sizeof(wchar_t);
      result = WideToUtf8(std::wstring_view(text, wcsnlen(text, limit)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return result;
}

void TClipboard::SetAsText(const std::string& text) {
  std::wstring wide = Utf8ToWide(text);
  if (!OpenClipboardRetry()) throw EFormsError("The clipboard cannot be opened", GetLastError());
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (memory) {
    auto* target = static_cast<wchar_t*>(GlobalLock(memory));
    memcpy(target, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // The clipboard owns the memory once it accepted it.
    if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
  }
  CloseClipboard();
}

}  // namespace lorimand
