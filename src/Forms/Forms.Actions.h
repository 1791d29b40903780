#pragma once
// Actions and action lists: one command with its caption, hint, shortcut, image,
// group, checked and enabled state, shared by the menu items, tool buttons and
// buttons bound to it. OnUpdate runs in the application's idle pass.

#include <string>
#include <vector>

#include "Forms/Forms.Component.h"

namespace lorimand {

class TAction;
class TActionList;
class TImageList;

// A menu item, tool button or button that shows an action's state.
class TActionClient {
 public:
  virtual ~TActionClient() = default;
  virtual void ActionChanged(TAction* action) = 0;
};

class TAction : public TComponent {
 public:
  explicit TAction(TComponent* owner);
  ~TAction() override;

  TActionList* ActionList() const { return FActionList; }
  void SetActionList(TActionList* list);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v);
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& v);
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut v);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int v);
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int v);
  bool Checked() const { return FChecked; }
  // Checking an action of a group unchecks the others of that group in its list.
  void SetChecked(bool v);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);
  bool Visible() const { return FVisible; }
  void SetVisible(bool v);
  bool AutoCheck = false;

  // Runs OnExecute when enabled; true when it ran.
  bool Execute();
  // Runs OnUpdate; true when there is one.
  bool Update();

  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

  void AddClient(TActionClient* client);
  void RemoveClient(TActionClient* client);

 private:
  void Changed();
  TActionList* FActionList = nullptr;
  std::string FCaption, FHint;
  TShortCut FShortCut = scNone;
  int FImageIndex = -1;
  int FGroupIndex = 0;
  bool FChecked = false, FEnabled = true, FVisible = true;
  std::vector<TActionClient*> FClients;
};

class TActionList : public TComponent {
 public:
  explicit TActionList(TComponent* owner);
  ~TActionList() override;

  size_t ActionCount() const { return FActions.size(); }
  TAction* Actions(size_t index) const { return FActions.at(index); }
  TImageList* Images = nullptr;  // not owned

  // Executes the enabled action with this shortcut (after updating it); true when one ran.
  bool IsShortCut(TShortCut shortCut);
  // Runs every action's OnUpdate.
  void UpdateActions();

 private:
  friend class TAction;
  std::vector<TAction*> FActions;
};

}  // namespace lorimand
