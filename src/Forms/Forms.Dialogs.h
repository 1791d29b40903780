#pragma once
// Open and save dialogs with filters, and the clipboard's plain text.

#include <string>
#include <vector>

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

// Plain text on the clipboard (UTF-8 here, UTF-16 on the clipboard).
class TClipboard {
 public:
  std::string AsText() const;
  void SetAsText(const std::string& text);
  bool HasText() const;
};

TClipboard& Clipboard();

}  // namespace lorimand
