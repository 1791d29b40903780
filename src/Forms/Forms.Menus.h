#pragma once
// Menus: items (caption, shortcut, checked and radio items, separators, items
// bound to actions, items added at run time), the main menu of a form and
// popup menus that remember the component they were opened for.

#include <string>
#include <vector>

#include "Forms/Forms.Actions.h"
#include "Forms/Forms.Component.h"

namespace lorimand {

class TMenu;
class TCustomForm;

// A menu handle owned by the menu that built it.
class TMenuHandle {
 public:
  TMenuHandle() = default;
  explicit TMenuHandle(HMENU h) : FHandle(h) {}
  TMenuHandle(const TMenuHandle&) = delete;
  TMenuHandle& operator=(const TMenuHandle&) = delete;
  ~TMenuHandle() { Reset(); }
  HMENU Get() const { return FHandle; }
  void Reset(HMENU h = nullptr) {
    if (FHandle) DestroyMenu(FHandle);
    FHandle = h;
  }
  HMENU Release() {
    HMENU h = FHandle;
    FHandle = nullptr;
    return h;
  }

 private:
  HMENU FHandle = nullptr;
};

class TMenuItem : public TComponent, public TActionClient {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  // Shown text: the action's caption when bound to one. "-" is a separator.
  std::string Caption() const;
  void SetCaption(const std::string& v);
  std::string Hint() const;
  void SetHint(const std::string& v);
  TShortCut ShortCut() const;
  void SetShortCut(TShortCut v);
  bool Checked() const;
  void SetChecked(bool v);
  bool Enabled() const;
  void SetEnabled(bool v);
  bool Visible() const;
  void SetVisible(bool v);
  int ImageIndex() const;
  bool RadioItem() const { return FRadioItem; }
  void SetRadioItem(bool v);
  int GroupIndex = 0;
  bool AutoCheck = false;
  bool IsLine() const { return FCaption == "-"; }

  TAction* Action() const { return FAction; }
  void SetAction(TAction* action);

  // Children.
  size_t Count() const { return FItems.size(); }
  TMenuItem* Items(size_t index) const { return FItems.at(index); }
  TMenuItem* Parent() const { return FParent; }
  void Add(TMenuItem* item);
  void Insert(size_t index, TMenuItem* item);
  // Takes the item out of this menu without freeing it.
  void Remove(TMenuItem* item);
  // Frees every child item.
  void Clear();
  int IndexOf(const TMenuItem* item) const;
  TMenu* GetParentMenu() const;

  // Runs the action, or toggles an auto-check item and raises OnClick.
  virtual void Click();
  TNotifyEvent OnClick;
  UINT Command() const { return FCommand; }

  void ActionChanged(TAction* action) override;

 private:
  friend class TMenu;
  void Changed();
  std::string FCaption, FHint;
  TShortCut FShortCut = scNone;
  bool FChecked = false, FEnabled = true, FVisible = true, FRadioItem = false;
  TAction* FAction = nullptr;
  std::vector<TMenuItem*> FItems;  // not owned: items are owned by their owner component
  TMenuItem* FParent = nullptr;
  TMenu* FMenu = nullptr;  // set on a menu's root item
  UINT FCommand = 0;
};

class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* owner);
  ~TMenu() override;
  TMenuItem* Items() const { return FItems; }
  // The menu handle, rebuilt after changes.
  HMENU Handle();
  // Clicks the enabled item with this shortcut (actions are updated first); true when one ran.
  bool IsShortCut(TShortCut shortCut);
  // Updates the actions of every item (before the menu is shown).
  void UpdateItems();
  virtual void MenuChanged();
  // Between these, changes to items only mark the menu changed; the last EndUpdate
  // applies them once (a menu bar is rebuilt once instead of once per change).
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  // What an item calls when it changed: MenuChanged now, or at the last EndUpdate.
  void ItemChanged();

 protected:
  virtual bool IsMenuBar() const { return false; }
  void Build(HMENU menu, TMenuItem* parent, bool bar);
  TMenuItem* FItems;  // owned by this menu (as a component)
  TMenuHandle FHandle;
  bool FDirty = true;
  int FUpdateCount = 0;
  bool FChangedInUpdate = false;
};

// BeginUpdate for a scope (a null menu is allowed).
class TMenuUpdateScope {
 public:
  explicit TMenuUpdateScope(TMenu* menu) : FMenu(menu) {
    if (FMenu) FMenu->BeginUpdate();
  }
  ~TMenuUpdateScope() {
    if (FMenu) FMenu->EndUpdate();
  }
  TMenuUpdateScope(const TMenuUpdateScope&) = delete;
  TMenuUpdateScope& operator=(const TMenuUpdateScope&) = delete;

 private:
  TMenu* FMenu;
};

class TMainMenu : public TMenu {
 public:
  using TMenu::TMenu;
  void SetWindow(TCustomForm* form) { FForm = form; }
  void MenuChanged() override;

 protected:
  bool IsMenuBar() const override { return true; }
  TCustomForm* FForm = nullptr;
};

class TPopupMenu : public TMenu {
 public:
  using TMenu::TMenu;
  // The control (or component) the menu was last opened for.
  TComponent* PopupComponent = nullptr;
  bool AutoPopup = true;
  // Shows the menu at a screen position and runs the chosen item.
  virtual void Popup(int x, int y);
  // True while the menu is on screen.
  bool Showing() const { return FShowing; }
  TNotifyEvent OnPopup, OnClose;

 private:
  bool FShowing = false;
};

// Runs the menu item with this command identifier (WM_COMMAND); false when unknown.
bool DispatchMenuCommand(UINT command);

}  // namespace lorimand
