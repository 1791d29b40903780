// The window of the program's string tree.

#include "GUI/GUI.CommonTree.Window.h"

#include "Core/Common.Lang.h"
#include "Forms/Forms.Actions.h"
#include "Forms/Forms.Dialogs.h"
#include "Forms/Forms.Menus.h"

namespace lorimand {

TCommonTreeWindow::TCommonTreeWindow(TComponent* Owner, TBaseVirtualTree* Tree, TCommonTreeShell* Shell)
    : TVirtualTreeWindow(Owner, Tree), FShell(Shell) {
  // Without a shell this stays a plain tree window. The functions set below capture the window, so
  // DetachShell has to clear them before it goes.
  if (!FShell) return;
  // The window owns the menu; the tree only keeps the pointer.
  FShell->NewPopupMenu = [this] { return MakeOwned<TPopupMenu>(this); };
  FShell->FillCopyMenu = [this](TPopupMenu* menu, const TCopyMenuCommands& commands) { FillCopyMenu(menu, commands); };
  FShell->SetClipboardText = [](const std::string& text) { Clipboard().SetAsText(text); };
  FShell->AskSaveFileName = [this](std::string& fileName) {
    // Looked up at each call, so the handler may be set or changed after construction.
    if (OnAskSaveFileName) {
      fileName = OnAskSaveFileName();
      return !fileName.empty();
    }
    TSaveDialog dialog(nullptr);
    dialog.Filter = Translate("Text files (*.txt)|*.txt|All files (*.*)|*.*");
    dialog.DefaultExt = ".txt";
    dialog.InitialDir = DialogFolder;
    if (!dialog.Execute()) return false;
    fileName = dialog.FileName;
    return true;
  };
}

TCommonTreeWindow::~TCommonTreeWindow() { DetachShell(); }

// Clears only the four functions the window filled in; Resized belongs to the tree. A second call,
// as from the destructor after an explicit detach, finds FShell null and leaves the shell alone.
void TCommonTreeWindow::DetachShell() {
  if (FShell) {
    FShell->NewPopupMenu = nullptr;
    FShell->FillCopyMenu = nullptr;
    FShell->SetClipboardText = nullptr;
    FShell->AskSaveFileName = nullptr;
  }
  FShell = nullptr;
  DetachTree();
}

void TCommonTreeWindow::WndProc(TMessage& M) {
  if (!FShell || !Tree()) {
    TVirtualTreeWindow::WndProc(M);
    return;
  }
  if (M.Msg == WM_SIZE) {
    // The base class handles the new size first, because Resized leads to the tree's FitColumns,
    // which reads the client width.
    TVirtualTreeWindow::WndProc(M);
    if (FShell->Resized) FShell->Resized();
    return;
  }
  TVirtualTreeWindow::WndProc(M);
}

void TCommonTreeWindow::FillCopyMenu(TPopupMenu* Menu, const TCopyMenuCommands& Commands) {
  CopyActions = MakeOwned<TActionList>(this);
  CopyActions->Name = "alCopy";
  // The callbacks are captured by value: the actions live on with the window, while the tree's
  // Commands record is gone once the menu is filled.
  auto action = [&](const std::string& caption, int32_t tag, std::function<void()> execute,
                    std::function<bool()> update) {
    auto* a = MakeOwned<TAction>(CopyActions);
    a->SetActionList(CopyActions);
    a->SetCaption(caption);
    a->Tag = tag;
    a->OnExecute = [execute](TObject*) { execute(); };
    // Asks the tree again at every update, so the item follows the current selection and contents.
    a->OnUpdate = [update](TObject* sender) {
      if (auto* self = dynamic_cast<TAction*>(sender)) self->SetEnabled(update());
    };
    return a;
  };
  auto item = [&](TMenuItem* parent, TAction* a, const char* caption = nullptr) {
    auto* i = MakeOwned<TMenuItem>(Menu);
    if (a) i->SetAction(a);
    if (caption) i->SetCaption(caption);
    parent->Add(i);
    return i;
  };
  TMenuItem* root = Menu->Items();
  if (root->Count() > 0) item(root, nullptr, "-");
  const auto copySelection = Commands.CopySelection;
  const auto canCopySelection = Commands.CanCopySelection;
  // The parent of the submenu has an action too, so that it is enabled and disabled together with
  // the items below it.
  TMenuItem* copy =
      item(root, action(Translate("Copy"), -1, [copySelection] { copySelection(-1); }, canCopySelection));
  TAction* copyLine = action(Translate("Copy Line"), -1, [copySelection] { copySelection(-1); }, canCopySelection);
  copyLine->SetShortCut(scCtrl | 'C');
  item(copy, copyLine);
  // Two columns "Name" and "Issuer" give a separator and two items with tags 0 and 1, the tag
  // being the column index that CopySelection receives. With a single column, Copy Line already
  // covers it.
  if (Commands.ColumnCaptions.size() >= 2) {
    item(copy, nullptr, "-");
    for (size_t c = 0; c < Commands.ColumnCaptions.size(); ++c) {
      const int32_t tag = static_cast<int32_t>(c);
      item(copy, action(Commands.ColumnCaptions[c], tag, [copySelection, tag] { copySelection(tag); },
                        canCopySelection));
    }
  }
  item(root, action(Translate("Copy All"), -1, Commands.CopyAll, Commands.CanCopyAll));
  item(root, action(Translate("Save to File") + "...", -1, Commands.SaveToFile, Commands.CanCopyAll));
}

}  // namespace lorimand
