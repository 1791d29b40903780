#pragma once
// Open and save dialogs with filters, the library's question dialog and the entry
// point its message boxes go through, and the clipboard's plain text.

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Component.h"

namespace lorimand {

enum TOpenOption : uint32_t {
  ofOverwritePrompt = 1, ofFileMustExist = 2, ofPathMustExist = 4, ofNoChangeDir = 8, ofHideReadOnly = 16
};

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* owner);
  std::string Title;
  // "Text files (*.txt)|*.txt|All files (*.*)|*.*": pairs of description and pattern.
  std::string Filter;
  int FilterIndex = 1;  // 1-based, as the dialog reports it
  std::string DefaultExt;  // with or without the leading dot
  std::string InitialDir;
  std::string FileName;
  uint32_t Options = ofHideReadOnly | ofPathMustExist;
  // Shows the dialog modally over the active form; true when the user chose a file.
  virtual bool Execute();

  // The filter as the system dialog wants it: each part ended by a NUL, the whole by another.
  static std::wstring SystemFilter(const std::string& filter);

 protected:
  virtual bool IsSaveDialog() const { return false; }
};

class TSaveDialog : public TOpenDialog {
 public:
  explicit TSaveDialog(TComponent* owner);

 protected:
  bool IsSaveDialog() const override { return true; }
};

// One button of the question dialog.
struct TQuestionButton {
  int Result = 0;  // the dialog's answer when it is pressed
  std::string Caption;
  bool Default = false;  // Enter presses it
  bool Cancel = false;   // Escape presses it
};

// The library's own question dialog, a form (so it takes the program's look, dark
// mode included): the icon of the kind beside the message, the buttons in a row
// below at the right. Shown modally over the active form; answers the result of the
// button pressed, or mrCancel when the dialog is closed otherwise (its close box, or
// Escape without a cancel button). The help context is not used: there is no help
// file to open.
int QuestionDlg(const std::string& caption, const std::string& message, TMsgDlgType kind,
                const std::vector<TQuestionButton>& buttons, int helpContext = 0);

// The class library's entry point for task dialogs. The application's message boxes
// are shown through it when it is set (dark mode sets it); unset, the system's own
// message box shows them.
using TTaskDialogIndirectFunc = HRESULT(WINAPI*)(const TASKDIALOGCONFIG* config, int* button, int* radioButton,
                                                 BOOL* verification);
extern TTaskDialogIndirectFunc TaskDialogIndirectEntry;

// The English word on a message box's button by its identifier (IDOK "OK",
// IDCANCEL "Cancel", IDYES "Yes", IDNO "No", ...; empty for others).
std::string MessageBoxButtonWord(int id);
// The words on the buttons of the application's message boxes, by identifier:
// MessageBoxButtonWord unless the program sets its own (translated) words.
extern std::function<std::string(int id)> MessageButtonCaption;

// A message box over `owner` with MessageBox's flags (the buttons, the default
// button and the icon): through TaskDialogIndirectEntry when it is set, else the
// system's message box; either way its buttons show MessageButtonCaption's words.
// Answers the identifier of the button pressed.
int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags);

// Plain text on the clipboard (UTF-8 here, UTF-16 on the clipboard).
class TClipboard {
 public:
  std::string AsText() const;
  void SetAsText(const std::string& text);
  bool HasText() const;
};

TClipboard& Clipboard();

}  // namespace lorimand
