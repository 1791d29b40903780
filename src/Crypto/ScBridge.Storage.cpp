// Storage items and storage lists: names, readiness, lazy loading and the
// moves of items between lists. The medium itself is the storage's business
// (ScStorage); this file only asks it to load, save, delete and rename.
//
// Lock order: list before item before storage. A list operation holds the list's lock
// while it makes an item ready or loads it, so an item never takes its list's lock
// while it holds its own (renaming and detaching go through the list).

#include <ostream>
#include <utility>

#include "Crypto/ScBridge.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"
#include "Crypto/ScTypes.h"

namespace lorimand {

namespace {

using TLock = std::lock_guard<std::recursive_mutex>;

// The deleter of a list's share: the object is deleted with the last share
// unless the list handed it to a caller who owns it since (ReleaseOwnership).
struct TListOwnership {
  bool Owns = true;
  void operator()(TScStorageItem* item) const noexcept {
    if (Owns) delete item;
  }
};

std::unique_ptr<TScStorageItem> CloneItem(const TScStorageItem& item) {
  std::unique_ptr<TScPersistent> p = item.Clone();
  auto* raw = dynamic_cast<TScStorageItem*>(p.get());
  if (!raw) throw EScError(seInternalError);
  p.release();
  return std::unique_ptr<TScStorageItem>(raw);
}

}  // namespace

// ---------------------------------------------------------------------------
// TScStorageItem

TScStorageItem::TScStorageItem() = default;

TScStorageItem::TScStorageItem(TScStorageList* list) : FStorageList(list) {
  if (list) {
    TLock l(list->FLock);
    list->FItems.push_back({std::string(), TScStorageList::TakeOwnership(this)});
  }
}

TScStorageItem::~TScStorageItem() { DetachFromList(); }

void TScStorageItem::DetachFromList() noexcept {
  TScStorageList* list = GetStorageList();
  if (!list) return;
  TLock l(list->FLock);  // the list's lock before the item's
  TLock lock(FLock);
  if (FStorageList != list) return;  // detached meanwhile
  FStorageList = nullptr;
  // The list keeps the name; a later GetItem makes and loads a fresh object.
  for (TScStorageListEntry& e : list->FItems)
    if (e.Item.get() == this) {
      (void)TScStorageList::ReleaseOwnership(e.Item);
      break;
    }
}

void TScStorageItem::Assign(const TScPersistent* source) {
  const auto* item = dynamic_cast<const TScStorageItem*>(source);
  if (!item || item->GetItemClass() != GetItemClass()) AssignError(source);
  if (item == this) return;
  SetReady(false);
  AssignData(source);
  SaveToStorage();
}

void TScStorageItem::AssignData(const TScPersistent* /*source*/) {}

bool TScStorageItem::Equals(const TScPersistent* item) const {
  const auto* other = dynamic_cast<const TScStorageItem*>(item);
  return other && other->GetItemClass() == GetItemClass();
}

std::string TScStorageItem::GetName() const {
  TLock lock(FLock);
  return FName;
}

void TScStorageItem::SetName(const std::string& value) {
  TScStorageList* list = nullptr;
  {
    TLock lock(FLock);
    if (value == FName) return;
    list = FStorageList;
    if (!list) {
      FName = value;
      return;
    }
  }
  // Not under the item's lock: the list takes its own lock, then the item's, and sets
  // the name.
  list->Rename(this, value);
}

TScStorageList* TScStorageItem::GetStorageList() const {
  TLock lock(FLock);
  return FStorageList;
}

void TScStorageItem::SetStorageList(TScStorageList* list) {
  TScStorageList* current = GetStorageList();
  if (list == current) return;
  if (!list) {
    DetachFromList();
    return;
  }
  list->Add(this, true);
}

void TScStorageItem::SaveToStorage() {
  TLock lock(FLock);
  if (!FReady || !FStorageList || FName.empty()) return;
  if (TScStorage* storage = FStorageList->GetStorage()) storage->ItemSave(*this);
}

void TScStorageItem::SetReady(bool value) {
  TLock lock(FLock);
  if (value == FReady) return;
  if (value) {
    if (FStorageList)
      if (TScStorage* storage = FStorageList->GetStorage()) storage->ItemLoad(*this);
    if (!FReady) throw EScError(seStorageNoSet);
  } else {
    FreeData();
    FReady = false;
  }
}

void TScStorageItem::CheckReady() const {
  if (FReady) return;
  // Loading from the medium fills the item's data: logically the item is
  // unchanged, it only becomes available.
  const_cast<TScStorageItem*>(this)->SetReady(true);
  if (!FReady) throw EScError::CreateFmt(seObjNotReady, ClassName());
}

std::string TScStorageItem::DisplayName() const {
  const std::string name = ClassName();
  return name.size() > 3 ? name.substr(3) : name;
}

// ---------------------------------------------------------------------------
// TScStorageList

std::shared_ptr<TScStorageItem> TScStorageList::TakeOwnership(TScStorageItem* item) {
  return std::shared_ptr<TScStorageItem>(item, TListOwnership{});
}

TScStorageItem* TScStorageList::ReleaseOwnership(std::shared_ptr<TScStorageItem>& item) {
  TScStorageItem* raw = item.get();
  if (auto* deleter = std::get_deleter<TListOwnership>(item)) deleter->Owns = false;
  item.reset();
  return raw;
}

TScStorageList::TScStorageList(TScStorage* storage) : FStorage(storage) {}

TScStorageList::~TScStorageList() {
  TLock lock(FLock);
  // An item someone still shares outlives the list as an item of no list.
  for (TScStorageListEntry& e : FItems)
    if (e.Item) {
      {
        TLock il(e.Item->FLock);
        e.Item->FStorageList = nullptr;
      }
      e.Item.reset();
    }
  FItems.clear();
}

void TScStorageList::Flush() {
  if (FStorage) FStorage->Flush();
}

size_t TScStorageList::GetCount() const {
  TLock lock(FLock);
  return FItems.size();
}

std::shared_ptr<TScStorageItem> TScStorageList::ItemAt(size_t index) const {
  TLock lock(FLock);
  if (index >= FItems.size()) throw EScError(seInvalidInputArgs);
  TScStorageListEntry& e = FItems[index];
  if (e.Item) {
    TLock il(e.Item->FLock);
    e.Item->FStorageList = const_cast<TScStorageList*>(this);
    return e.Item;
  }
  std::shared_ptr<TScStorageItem> item = TakeOwnership(CreateItem().release());
  // The new item's lock before the storage's (the medium reads the item's name and
  // fills its data under the storage's lock).
  TLock il(item->FLock);
  item->FStorageList = const_cast<TScStorageList*>(this);
  item->FName = e.Name;
  e.Item = item;
  // A failed load leaves the object not ready: its next use tries again.
  if (FStorage) FStorage->ItemLoad(*item);
  return item;
}

TScStorageItem* TScStorageList::GetItem(size_t index) const { return ItemAt(index).get(); }

std::shared_ptr<TScStorageItem> TScStorageList::GetItemShared(size_t index) const { return ItemAt(index); }

std::string TScStorageList::GetName(size_t index) const {
  TLock lock(FLock);
  if (index >= FItems.size()) throw EScError(seInvalidInputArgs);
  return FItems[index].Name;
}

TScStorageItem* TScStorageList::FindItem(std::string_view name) const { return FindItemShared(name).get(); }

std::shared_ptr<TScStorageItem> TScStorageList::FindItemShared(std::string_view name) const {
  TLock lock(FLock);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (CompareTextAscii(FItems[i].Name, name) == 0) return ItemAt(i);
  return nullptr;
}

int32_t TScStorageList::IndexOf(const TScStorageItem* item) const {
  TLock lock(FLock);
  if (!item) return -1;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Item.get() == item) return static_cast<int32_t>(i);
  return -1;
}

void TScStorageList::CheckName(const std::string& name, bool checkDuplicate, const TScStorageItem* self) const {
  if (name.empty()) {
    if (FStorage) throw EScError(seObjNameMissing);
    return;
  }
  if (!checkDuplicate) return;
  // Names only: a duplicate check loads nothing.
  for (const TScStorageListEntry& e : FItems)
    if ((!self || e.Item.get() != self) && CompareTextAscii(e.Name, name) == 0) throw EScError(seDuplicateObjName);
}

void TScStorageList::Add(TScStorageItem* item, bool checkName) {
  if (!item) throw EScError(seInvalidInputArgs);
  if (!IsItemClass(*item)) throw EScError::CreateFmt(seInvalidObjectClass, GetItemClassName(), item->ClassName());
  // The item's old list is locked with this one (std::lock: no order between lists),
  // both before the item's lock. The old list is read before the locks: when the item
  // has moved meanwhile, the locks go and the new one is taken instead. Under the old
  // list's lock and the item's, the item stays where it is.
  for (;;) {
    TScStorageList* const previous = item->GetStorageList();
    std::unique_lock<std::recursive_mutex> lock(FLock, std::defer_lock);
    std::unique_lock<std::recursive_mutex> previousLock;
    if (previous && previous != this) {
      previousLock = std::unique_lock<std::recursive_mutex>(previous->FLock, std::defer_lock);
      std::lock(lock, previousLock);
    } else {
      lock.lock();
    }
    TLock il(item->FLock);
    if (item->FStorageList != previous) continue;
    if (IndexOf(item) >= 0) return;  // already one of ours
    const std::string name = item->GetName();
    CheckName(name, checkName, nullptr);
    item->SetReady(true);
    if (FStorage) FStorage->ItemSave(*item);  // the item's lock before the storage's
    std::shared_ptr<TScStorageItem> share;
    if (previous && previous != this) {
      // The old list keeps an equal object under the name; the item moves
      // here with its share (whoever shares it keeps it).
      std::unique_ptr<TScStorageItem> copy = CloneItem(*item);
      copy->FName = name;
      for (TScStorageListEntry& e : previous->FItems)
        if (e.Item.get() == item) {
          copy->FStorageList = previous;
          share = std::move(e.Item);
          e.Item = TakeOwnership(copy.release());
          break;
        }
    }
    item->FStorageList = this;
    FItems.push_back({name, share ? std::move(share) : TakeOwnership(item)});
    return;
  }
}

void TScStorageList::Remove(TScStorageItem* item) {
  if (!item) return;
  TLock lock(FLock);
  TLock il(item->FLock);  // before the storage's, which reads the item's name
  const int32_t index = IndexOf(item);
  if (index >= 0) {
    if (FStorage) FStorage->ItemDelete(*item);
    (void)ReleaseOwnership(FItems[size_t(index)].Item);
    FItems.erase(FItems.begin() + index);
  }
  if (item->FStorageList == this) item->FStorageList = nullptr;
}

void TScStorageList::Clear() {
  TLock lock(FLock);
  while (!FItems.empty()) DeleteEntry(FItems.size() - 1);
}

void TScStorageList::DeleteEntry(size_t index) {
  TLock lock(FLock);
  try {
    (void)ItemAt(index);
  } catch (const std::exception&) {
    // A failed load keeps the object (not ready), which the medium deletes by
    // name; only an object that could not be made at all stops the deletion.
    if (index >= FItems.size() || !FItems[index].Item) throw;
  }
  DropEntry(index);
}

void TScStorageList::DropEntry(size_t index) {
  TLock lock(FLock);
  if (index >= FItems.size()) throw EScError(seInvalidInputArgs);
  std::shared_ptr<TScStorageItem> item = FItems[index].Item;
  if (item) {
    TLock il(item->FLock);  // before the storage's, which reads the item's name
    // Deleted from the medium first; an error there keeps the entry.
    if (FStorage) FStorage->ItemDelete(*item);
    if (item->FStorageList == this) item->FStorageList = nullptr;
  }
  FItems.erase(FItems.begin() + ptrdiff_t(index));  // the object goes with its last share
}

std::shared_ptr<TScStorageItem> TScStorageList::ReplaceEntries(std::unique_ptr<TScStorageItem> item) {
  if (!item) throw EScError(seInvalidInputArgs);
  if (!IsItemClass(*item)) throw EScError::CreateFmt(seInvalidObjectClass, GetItemClassName(), item->ClassName());
  TLock lock(FLock);
  const std::string name = item->GetName();
  CheckName(name, false, nullptr);
  item->SetReady(true);
  // Written before anything old goes: the medium now holds the new data under
  // the name, or the error leaves everything as it was.
  if (FStorage) {
    TLock il(item->FLock);  // before the storage's
    FStorage->ItemSave(*item);
  }
  // Whether the medium's data under another spelling of the name is the new
  // item's: then it is the same data, not an old copy to delete.
  const auto holdsNewData = [&](const std::string& spelling) {
    std::unique_ptr<TScStorageItem> probe = CreateItem();
    probe->FName = spelling;
    try {
      TLock pl(probe->FLock);  // before the storage's
      FStorage->ItemLoad(*probe);
      return probe->Ready() && probe->Equals(item.get());
    } catch (const std::exception&) {
      return false;
    }
  };
  std::exception_ptr failure;
  for (size_t i = FItems.size(); i-- > 0;) {
    const std::string old = FItems[i].Name;
    if (CompareTextAscii(old, name) != 0) continue;
    if (FStorage && old != name && !holdsNewData(old)) {
      try {
        DeleteEntry(i);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      continue;
    }
    // The medium's data of this entry is the new item's now: only the entry goes.
    if (const std::shared_ptr<TScStorageItem>& previous = FItems[i].Item) {
      TLock il(previous->FLock);
      if (previous->FStorageList == this) previous->FStorageList = nullptr;
    }
    FItems.erase(FItems.begin() + ptrdiff_t(i));
  }
  std::shared_ptr<TScStorageItem> share = TakeOwnership(item.release());
  {
    TLock il(share->FLock);
    share->FStorageList = this;
  }
  FItems.push_back({name, share});
  if (failure) std::rethrow_exception(failure);
  return share;
}

void TScStorageList::SaveUnderName(TScStorageItem& item, const std::string& name) {
  // The medium reads the name from the item; a refused write leaves the old one.
  std::string old = std::exchange(item.FName, name);
  try {
    if (FStorage) FStorage->ItemSave(item);
  } catch (...) {
    item.FName = std::move(old);
    throw;
  }
}

void TScStorageList::Rename(TScStorageItem* item, const std::string& newName) {
  if (!item) throw EScError(seInvalidInputArgs);
  TLock lock(FLock);
  CheckName(newName, true, item);
  const int32_t index = IndexOf(item);
  TLock il(item->FLock);
  if (index < 0) {
    // Only an item that belongs to this list without an entry is taken in.
    if (item->FStorageList != this) throw EScError(seInvalidInputArgs);
    if (item->FReady) SaveUnderName(*item, newName);
    item->FName = newName;
    item->FStorageList = this;
    FItems.push_back({newName, TakeOwnership(item)});
    return;
  }
  if (!item->FName.empty()) {
    if (FStorage) FStorage->ItemRename(*item, newName, item->FReady);
  } else if (item->FReady) {
    SaveUnderName(*item, newName);
  }
  item->FName = newName;
  FItems[size_t(index)].Name = newName;
}

void TScStorageList::Refresh() {
  std::vector<TScStorageEntry> fresh;
  if (FStorage) FStorage->ListNames(GetItemClass(), fresh);  // an error keeps the old entries
  TLock lock(FLock);
  std::vector<TScStorageListEntry> old;
  old.swap(FItems);
  for (TScStorageListEntry& e : old)
    if (e.Item) {
      {
        TLock il(e.Item->FLock);
        e.Item->FStorageList = nullptr;
      }
      e.Item.reset();
    }
  FItems.reserve(fresh.size());
  for (TScStorageEntry& e : fresh) {
    FItems.push_back({std::move(e.Name), e.Item ? TakeOwnership(e.Item.release()) : nullptr});
    TScStorageListEntry& added = FItems.back();
    if (added.Item) {
      TLock il(added.Item->FLock);
      added.Item->FStorageList = this;
      added.Item->FName = added.Name;
    }
  }
}

// ---------------------------------------------------------------------------
// Text routines

void WriteWrappedLines(std::ostream& stream, std::string_view data, int32_t lineLength, bool continuation) {
  if (lineLength < 2) throw EScError(seInvalidInputArgs);
  const size_t perLine = size_t(continuation ? lineLength - 1 : lineLength);
  // Lines are gathered in a buffer and written whenever the next one might not fit.
  constexpr size_t BufferSize = 65536;
  std::string buffer;
  buffer.reserve(BufferSize);
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t take = std::min(perLine, data.size() - pos);
    if (buffer.size() + take + 2 > BufferSize) {
      stream.write(buffer.data(), std::streamsize(buffer.size()));
      buffer.clear();
    }
    buffer.append(data.substr(pos, take));
    pos += take;
    if (continuation && take == perLine && pos < data.size()) buffer += '\\';
    buffer += '\n';
  }
  stream.write(buffer.data(), std::streamsize(buffer.size()));
}

}  // namespace lorimand
