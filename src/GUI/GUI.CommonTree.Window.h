#pragma once
// The window of the program's string tree: the tree control's window, which also
// tells the tree when it was resized and carries out the copy popup's menu,
// clipboard and save dialog for the tree (TCommonTreeShell). The tree opens its
// popup menu itself (the menu key, and a right click when the window has no
// popup menu of its own).

#include <string>

#include "Brandelt/Brandelt.Window.h"
#include "GUI/GUI.CommonTree.Shell.h"

namespace lorimand {

class TActionList;

class TCommonTreeWindow : public TVirtualTreeWindow {
 public:
  // Tree and Shell (the tree's) must outlive the window or be detached first.
  TCommonTreeWindow(TComponent* Owner, TBaseVirtualTree* Tree, TCommonTreeShell* Shell);
  ~TCommonTreeWindow() override;
  void WndProc(TMessage& Message) override;
  // Lets go of the tree and its shell (before the tree goes).
  void DetachShell();

  // The folder the save dialog starts in (empty: the system's choice).
  std::string DialogFolder;
  // Answers the save dialog instead of showing it (tests); empty: cancelled.
  std::function<std::string()> OnAskSaveFileName;
  // The actions of the copy popup, once it was filled.
  TActionList* CopyActions = nullptr;

 private:
  void FillCopyMenu(TPopupMenu* Menu, const TCopyMenuCommands& Commands);
  TCommonTreeShell* FShell;
};

}  // namespace lorimand
