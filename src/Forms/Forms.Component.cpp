/*
 * Implements ownership and mutual forgetting between components. An owner holds its components in
 * a list of unique_ptrs, and whichever way one goes, it leaves that list once and the owner gets
 * an opRemove Notification. FreeNotification links two components in both directions, so the end
 * of either is reported to the other. Guards form a chain hanging off their component, which the
 * destructor empties first, so Alive turns false before any notification runs.
 */
#include "Forms/Forms.Component.h"

#include <algorithm>

namespace lorimand {

namespace {
// Folds only a to z, so "Button1" matches "BUTTON1", while bytes outside that range, UTF-8
// sequences included, must be equal.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

TComponentGuard::TComponentGuard(TComponent* component) : FComponent(component) {
  if (!component) return;
  FNext = component->FGuards;
  component->FGuards = this;
}

TComponentGuard::~TComponentGuard() {
  if (!FComponent) return;
  // Walking the links rather than the guards lets the head and a middle entry be unlinked the same
  // way, so guards may go in any order.
  for (TComponentGuard** link = &FComponent->FGuards; *link; link = &(*link)->FNext)
    if (*link == this) {
      *link = FNext;
      break;
    }
}

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  // Code still running a handler of this component learns that it is gone.
  for (TComponentGuard* guard = FGuards; guard;) {
    TComponentGuard* next = guard->FNext;
    guard->FComponent = nullptr;
    guard->FNext = nullptr;
    guard = next;
  }
  FGuards = nullptr;
  // Everyone that refers to this component forgets it.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // The back link goes before Notification runs, so `other` no longer lists an object that is
    // being destroyed.
    auto& theirs = other->FFreeNotifies;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
    other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (FOwner) {
    TComponent* owner = FOwner;
    owner->Notification(this, TOperation::opRemove);
    // The owner's list must not delete this object a second time.
    auto released = owner->ExtractComponent(this);
    (void)released.release();
  }
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    std::unique_ptr<TComponent> last = std::move(FComponents.back());
    FComponents.pop_back();
    // With FOwner cleared, the destructor run by reset() skips its owner branch; the entry is
    // already gone and the notice is given here, while the component is still whole.
    last->FOwner = nullptr;
    Notification(last.get(), TOperation::opRemove);
    last.reset();
  }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (const auto& c : FComponents)
    if (SameTextAscii(c->Name, name)) return c.get();
  return nullptr;
}

void TComponent::Free() {
  if (FOwner) {
    // `self` keeps the object alive through the owner's Notification; clearing FOwner then stops
    // the destructor from notifying the owner again.
    std::unique_ptr<TComponent> self = FOwner->ExtractComponent(this);
    FOwner->Notification(this, TOperation::opRemove);
    FOwner = nullptr;
    self.reset();
  } else {
    delete this;  // an unowned component freed by its own code, the way its creator chose
  }
}

void TComponent::FreeNotification(TComponent* other) {
  if (!other || other == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) == FFreeNotifies.end())
    FFreeNotifies.push_back(other);
  if (std::find(other->FFreeNotifies.begin(), other->FFreeNotifies.end(), this) == other->FFreeNotifies.end())
    other->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (!other) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), other), FFreeNotifies.end());
  other->FFreeNotifies.erase(std::remove(other->FFreeNotifies.begin(), other->FFreeNotifies.end(), this),
                             other->FFreeNotifies.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::InsertComponent(TComponent* component) {
  component->FOwner = this;
  FComponents.emplace_back(component);
}

std::unique_ptr<TComponent> TComponent::ExtractComponent(TComponent* component) {
  for (auto it = FComponents.begin(); it != FComponents.end(); ++it) {
    if (it->get() == component) {
      std::unique_ptr<TComponent> result = std::move(*it);
      FComponents.erase(it);
      return result;
    }
  }
  return nullptr;
}

}  // namespace lorimand
