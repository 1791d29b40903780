/*
 * Keeps menus as a tree of items and turns that tree into native menu handles on demand. A change
 * to an item climbs through its parents to the root and from there to the menu, which marks itself
 * dirty; the next Handle() call builds a new native menu, and a menu bar already on a window is
 * swapped at once. Choices come back as command numbers, which one process-wide map resolves to
 * items, while shortcuts are matched by walking the tree. An item bound to an action takes its
 * caption and state from that action.
 */
#include "Forms/Forms.Menus.h"

#include <algorithm>
#include <map>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Form.h"

namespace lorimand {

namespace {
// A function-local static exists before the first item registers itself, even when that item is
// built during static initialisation. The map holds plain pointers: the item's constructor adds
// the entry and its destructor takes it out.
std::map<UINT, TMenuItem*>& CommandMap() {
  static std::map<UINT, TMenuItem*> map;
  return map;
}
UINT NextCommand() {
  static UINT next = 100;
  // Menu command identifiers are 16 bits; skip those still in use after a wrap.
  do {
    // The step comes before the test, so the first number handed out is 101; 100 itself turns up
    // only after the counter has reached 0xFFF0.
    next = next >= 0xFFF0 ? 100 : next + 1;
  } while (CommandMap().count(next));
  return next;
}
}  // namespace

bool DispatchMenuCommand(UINT command) {
  auto it = CommandMap().find(command);
  if (it == CommandMap().end()) return false;
  it->second->Click();
  return true;
}

// ---------------------------------------------------------------------------
// TMenuItem

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner), FCommand(NextCommand()) {
  CommandMap()[FCommand] = this;
}

TMenuItem::~TMenuItem() {
  // Changed() tests Destroying(), so the unlinking below raises no change from this item. Children
  // are orphaned rather than freed, because their owner component does that; the parent reports
  // the change when it drops its pointer.
  BeginDestroy();
  CommandMap().erase(FCommand);
  if (FAction) FAction->RemoveClient(this);
  for (TMenuItem* child : FItems) child->FParent = nullptr;
  if (FParent) FParent->Remove(this);
}

std::string TMenuItem::Caption() const { return FAction ? FAction->Caption() : FCaption; }
std::string TMenuItem::Hint() const { return FAction ? FAction->Hint() : FHint; }
TShortCut TMenuItem::ShortCut() const { return FAction ? FAction->ShortCut() : FShortCut; }
bool TMenuItem::Checked() const { return FAction ? FAction->Checked() : FChecked; }
bool TMenuItem::Enabled() const { return FAction ? FAction->Enabled() : FEnabled; }
bool TMenuItem::Visible() const { return FAction ? FAction->Visible() : FVisible; }
int TMenuItem::ImageIndex() const { return FAction ? FAction->ImageIndex() : -1; }

void TMenuItem::SetCaption(const std::string& v) {
  // Stored in both places, so the item keeps this caption when the action is unbound later.
  if (FAction) FAction->SetCaption(v);
  FCaption = v;
  Changed();
}

void TMenuItem::SetHint(const std::string& v) {
  if (FAction) FAction->SetHint(v);
  FHint = v;
}

void TMenuItem::SetShortCut(TShortCut v) {
  FShortCut = v;
  Changed();
}

void TMenuItem::SetChecked(bool v) {
  // With an action bound, the check mark lives in the action and FChecked stays as it was.
  if (FAction) {
    FAction->SetChecked(v);
    return;
  }
  if (v == FChecked) return;
  FChecked = v;
  // A checked radio item unchecks the radio items of its group beside it.
  if (v && FRadioItem && FParent)
    for (TMenuItem* sibling : FParent->FItems)
      if (sibling != this && sibling->FRadioItem && sibling->GroupIndex == GroupIndex) sibling->FChecked = false;
  Changed();
}

void TMenuItem::SetEnabled(bool v) {
  if (FAction) FAction->SetEnabled(v);
  FEnabled = v;
  Changed();
}

void TMenuItem::SetVisible(bool v) {
  if (FAction) FAction->SetVisible(v);
  FVisible = v;
  Changed();
}

void TMenuItem::SetRadioItem(bool v) {
  FRadioItem = v;
  Changed();
}

void TMenuItem::SetAction(TAction* action) {
  if (action == FAction) return;
  if (FAction) FAction->RemoveClient(this);
  FAction = action;
  if (action) action->AddClient(this);
  Changed();
}

void TMenuItem::ActionChanged(TAction* action) {
  // A null action means the link is gone; the getters then fall back to the item's own fields.
  if (!action) FAction = nullptr;
  Changed();
}

void TMenuItem::Add(TMenuItem* item) { Insert(FItems.size(), item); }

void TMenuItem::Insert(size_t index, TMenuItem* item) {
  if (!item || item == this) return;
  if (item->FParent) item->FParent->Remove(item);
  // The limit is applied after the item has left its old parent, which may be this one. Moving the
  // first of three items to index 3 leaves two behind, so the index becomes 2, the new end.
  index = std::min(index, FItems.size());
  FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(index), item);
  item->FParent = this;
  Changed();
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  item->FParent = nullptr;
  Changed();
}

void TMenuItem::Clear() {
  // The list is read afresh on each pass because Remove shrinks it. Unlinking before Free means
  // the item's destructor finds no parent to call back.
  while (!FItems.empty()) {
    TMenuItem* last = FItems.back();
    Remove(last);
    last->Free();
  }
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* root = this;
  while (root->FParent) root = root->FParent;
  // FMenu is set on a menu's root item, so a subtree that hangs from no menu yields nullptr and
  // its changes go nowhere.
  return root->FMenu;
}

void TMenuItem::Changed() {
  if (Destroying()) return;
  if (TMenu* menu = GetParentMenu()) menu->ItemChanged();
}

void TMenuItem::Click() {
  if (!Enabled()) return;
  if (FAction) {
    // The item's own handler replaces the action's execution when it has one.
    if (OnClick) FireEvent(OnClick, this);
    else FAction->Execute();
    return;
  }
  // A click can switch a radio item on but not off, so clicking the checked one leaves it checked.
  if (AutoCheck) SetChecked(FRadioItem ? true : !FChecked);
  FireEvent(OnClick, this);
}

// ---------------------------------------------------------------------------
// TMenu

TMenu::TMenu(TComponent* owner) : TComponent(owner), FItems(MakeOwned<TMenuItem>(this)) { FItems->FMenu = this; }

TMenu::~TMenu() {
  BeginDestroy();
  FItems->FMenu = nullptr;
}

void TMenu::MenuChanged() { FDirty = true; }

void TMenu::ItemChanged() {
  if (FUpdateCount > 0) {
    FDirty = true;
    FChangedInUpdate = true;
    return;
  }
  MenuChanged();
}

void TMenu::EndUpdate() {
  // A surplus EndUpdate is ignored. With two nested BeginUpdate calls, the first EndUpdate takes
  // the count from 2 to 1 and returns; the second reaches 0 and applies the change.
  if (FUpdateCount == 0 || --FUpdateCount > 0) return;
  if (FChangedInUpdate) {
    FChangedInUpdate = false;
    MenuChanged();
  }
}

void TMenu::Build(HMENU menu, TMenuItem* parent, bool bar) {
  for (TMenuItem* item : parent->FItems) {
    if (!item->Visible()) continue;
    if (item->IsLine()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    std::string text = item->Caption();
    // Windows sets the text after a tab in a column of its own, which a menu bar does not have.
    if (!bar && item->ShortCut() != scNone) text += "\t" + ShortCutToText(item->ShortCut());
    std::wstring wide = Utf8ToWide(text);
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    info.fType = MFT_STRING | (item->FRadioItem ? MFT_RADIOCHECK : 0);
    info.fState = (item->Checked() ? MFS_CHECKED : 0) | (item->Enabled() ? MFS_ENABLED : MFS_DISABLED);
    info.wID = item->FCommand;
    info.dwTypeData = wide.data();
    if (!item->FItems.empty()) {
      HMENU sub = CreatePopupMenu();
      Build(sub, item, false);
      info.fMask |= MIIM_SUBMENU;
      info.hSubMenu = sub;  // owned by `menu` from here on
    }
    // The current item count is the insert position, so the entry lands last, after separators and
    // with hidden items leaving no gap.
    InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &info);
  }
}

HMENU TMenu::Handle() {
  if (FDirty || !FHandle.Get()) {
    // The new menu is complete before Reset destroys the old one. Callers must not keep the
    // returned handle across item changes, since a rebuild replaces it.
    TMenuHandle fresh(IsMenuBar() ? CreateMenu() : CreatePopupMenu());
    Build(fresh.Get(), FItems, IsMenuBar());
    FHandle.Reset(fresh.Release());
    FDirty = false;
  }
  return FHandle.Get();
}

void TMenu::UpdateItems() {
  std::vector<TMenuItem*> pending{FItems};
  while (!pending.empty()) {
    TMenuItem* item = pending.back();
    pending.pop_back();
    if (item->FAction) item->FAction->Update();
    for (TMenuItem* child : item->FItems) pending.push_back(child);
  }
}

bool TMenu::IsShortCut(TShortCut shortCut) {
  if (shortCut == scNone) return false;
  std::vector<TMenuItem*> pending{FItems};
  while (!pending.empty()) {
    TMenuItem* item = pending.back();
    pending.pop_back();
    // Items with children open a submenu and are passed over. The stack hands out the last child
    // first, so of two siblings sharing a shortcut the later one is tried first; if it is disabled
    // or hidden, the search goes on.
    if (item != FItems && item->ShortCut() == shortCut && item->FItems.empty()) {
      if (item->FAction) item->FAction->Update();
      if (item->Enabled() && item->Visible()) {
        item->Click();
        return true;
      }
    }
    for (TMenuItem* child : item->FItems) pending.push_back(child);
  }
  return false;
}

void TMainMenu::MenuChanged() {
  TMenu::MenuChanged();
  // A window's menu bar is replaced by a freshly built one.
  if (FForm && FForm->WindowHandle() && GetMenu(FForm->WindowHandle()) == FHandle.Get()) {
    HWND hwnd = FForm->WindowHandle();
    // The old menu is still attached to the window, so it is released here instead of being
    // destroyed by Handle(). The empty FHandle forces a rebuild, and `old` destroys the former
    // menu at the end of the block, after SetMenu has detached it.
    TMenuHandle old(FHandle.Release());
    ::SetMenu(hwnd, Handle());
    DrawMenuBar(hwnd);
  }
}

void TPopupMenu::Popup(int x, int y) {
  FireEvent(OnPopup, this);
  UpdateItems();
  HMENU menu = Handle();
  HWND owner = Application().UtilityWindow();
  if (auto* control = dynamic_cast<TControl*>(PopupComponent))
    if (TCustomForm* form = control->ParentForm(); form && form->WindowHandle()) owner = form->WindowHandle();
  FShowing = true;
  UINT command = static_cast<UINT>(
      TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, owner, nullptr));
  FShowing = false;
  PostMessageW(owner, WM_NULL, 0, 0);
  FireEvent(OnClose, this);
  // TPM_RETURNCMD hands the choice back as a number, 0 when nothing was chosen. Looking it up only
  // now means an item freed by the OnClose handler is simply not found.
  if (command) DispatchMenuCommand(command);
}

}  // namespace lorimand
