#pragma once
// Components: named objects with a tag, an owner that frees them, and free
// notifications so that references (popup menus, actions, image lists) are
// cleared when the referenced component goes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Forms/Forms.Types.h"

namespace lorimand {

enum class TOperation { opInsert, opRemove };

class TComponent;

// Tells code that hands a message or an event to outside handlers whether the
// component outlived them: a handler may free the very component that raised it
// (a form freed in its own click), and nothing of it may be touched afterwards.
class TComponentGuard {
 public:
  explicit TComponentGuard(TComponent* component);
  ~TComponentGuard();
  TComponentGuard(const TComponentGuard&) = delete;
  TComponentGuard& operator=(const TComponentGuard&) = delete;
  bool Alive() const { return FComponent != nullptr; }

 private:
  friend class TComponent;
  TComponent* FComponent;
  TComponentGuard* FNext = nullptr;
};

class TComponent : public TObject {
 public:
  // The owner (may be null) takes ownership: it frees this component with itself.
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  std::string Name;
  intptr_t Tag = 0;

  TComponent* Owner() const { return FOwner; }
  size_t ComponentCount() const { return FComponents.size(); }
  TComponent* Components(size_t index) const { return FComponents.at(index).get(); }
  // The owned component with this name (ASCII case-insensitive), or null.
  TComponent* FindComponent(const std::string& name) const;
  // Frees the component: an owned one leaves its owner's list first.
  void Free();
  bool Destroying() const { return FDestroying; }

  // `other` is told through Notification when this component is destroyed, and the other way round.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);

 protected:
  // Called when a component this one refers to (or owns) is inserted or about to be removed.
  virtual void Notification(TComponent* component, TOperation operation);
  // Marks the start of destruction in the most derived destructor, before its parts go.
  void BeginDestroy() { FDestroying = true; }
  // Frees every owned component now (last owned first).
  void DestroyComponents();

 private:
  friend class TComponentGuard;
  void InsertComponent(TComponent* component);
  std::unique_ptr<TComponent> ExtractComponent(TComponent* component);

  TComponent* FOwner = nullptr;
  std::vector<std::unique_ptr<TComponent>> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  TComponentGuard* FGuards = nullptr;
  bool FDestroying = false;
};

// Creates a component owned by `owner`, which frees it; the pointer is not owning.
template <typename T, typename... Args>
T* MakeOwned(TComponent* owner, Args&&... args) {
  return new T(owner, std::forward<Args>(args)...);  // the owner's list holds it from its constructor on
}

}  // namespace lorimand
