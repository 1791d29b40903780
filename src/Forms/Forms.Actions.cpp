/*
 * Keeps the state of a user command in an action and passes its changes to the registered clients.
 * Setters ignore an equal value; otherwise they store it and call Changed. An action and its list
 * refer to each other, and SetActionList keeps both sides in step, also on destruction. A shortcut
 * goes from the list to Execute, which updates the action before testing whether it is enabled.
 */
#include "Forms/Forms.Actions.h"

#include <algorithm>

namespace lorimand {

TAction::TAction(TComponent* owner) : TComponent(owner) {}

TAction::~TAction() {
  BeginDestroy();
  SetActionList(nullptr);
  // Works on a copy, so clients may remove themselves from FClients while being told.
  std::vector<TActionClient*> clients = FClients;
  for (TActionClient* c : clients) c->ActionChanged(nullptr);  // clients forget the action
}

void TAction::SetActionList(TActionList* list) {
  if (list == FActionList) return;
  if (FActionList) {
    auto& v = FActionList->FActions;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  FActionList = list;
  if (list) list->FActions.push_back(this);
}

void TAction::Changed() {
  std::vector<TActionClient*> clients = FClients;
  for (TActionClient* c : clients) c->ActionChanged(this);
}

void TAction::SetCaption(const std::string& v) {
  if (v == FCaption) return;
  FCaption = v;
  Changed();
}

void TAction::SetHint(const std::string& v) {
  if (v == FHint) return;
  FHint = v;
  Changed();
}

void TAction::SetShortCut(TShortCut v) {
  if (v == FShortCut) return;
  FShortCut = v;
  Changed();
}

void TAction::SetImageIndex(int v) {
  if (v == FImageIndex) return;
  FImageIndex = v;
  Changed();
}

void TAction::SetGroupIndex(int v) {
  if (v == FGroupIndex) return;
  FGroupIndex = v;
  Changed();
}

void TAction::SetChecked(bool v) {
  if (v == FChecked) return;
  FChecked = v;
  // Checking an action in a group above 0 unchecks the others in the same list. FChecked is
  // written directly, and each unchecked action informs its clients before this one does.
  if (v && FGroupIndex > 0 && FActionList) {
    for (TAction* other : FActionList->FActions)
      if (other != this && other->FGroupIndex == FGroupIndex && other->FChecked) {
        other->FChecked = false;
        other->Changed();
      }
  }
  Changed();
}

void TAction::SetEnabled(bool v) {
  if (v == FEnabled) return;
  FEnabled = v;
  Changed();
}

void TAction::SetVisible(bool v) {
  if (v == FVisible) return;
  FVisible = v;
  Changed();
}

bool TAction::Execute() {
  // Runs first because OnUpdate may change FEnabled.
  Update();
  if (!FEnabled) return false;
  // A grouped action stays checked when executed again; an ungrouped one toggles.
  if (AutoCheck) SetChecked(FGroupIndex > 0 ? true : !FChecked);
  FireEvent(OnExecute, this);
  return true;
}

bool TAction::Update() {
  if (!OnUpdate) return false;
  OnUpdate(this);
  return true;
}

void TAction::AddClient(TActionClient* client) {
  if (std::find(FClients.begin(), FClients.end(), client) == FClients.end()) FClients.push_back(client);
}

void TAction::RemoveClient(TActionClient* client) {
  FClients.erase(std::remove(FClients.begin(), FClients.end(), client), FClients.end());
}

TActionList::TActionList(TComponent* owner) : TComponent(owner) {}

TActionList::~TActionList() {
  BeginDestroy();
  // Each SetActionList(nullptr) erases from FActions, so the loop needs a copy.
  std::vector<TAction*> actions = FActions;
  for (TAction* a : actions) a->SetActionList(nullptr);
}

bool TActionList::IsShortCut(TShortCut shortCut) {
  if (shortCut == scNone) return false;
  std::vector<TAction*> actions = FActions;
  for (TAction* a : actions) {
    if (a->ShortCut() != shortCut) continue;
    // A disabled action returns false, and the search goes on to the next action with the same
    // shortcut.
    if (a->Execute()) return true;
  }
  return false;
}

void TActionList::UpdateActions() {
  std::vector<TAction*> actions = FActions;
  for (TAction* a : actions) a->Update();
}

}  // namespace lorimand
