#pragma once

// Base types of the cryptography components: byte arrays, the copyable object
// with its owning list, owned collections and the name/value lists.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Crypto/ScError.h"

namespace lorimand {

using TBytes = std::vector<uint8_t>;
using TByteSpan = std::span<const uint8_t>;

// The bytes of a text, and a text of bytes (no conversion: both hold UTF-8).
inline TBytes BytesOf(std::string_view text) { return TBytes(text.begin(), text.end()); }
inline std::string StringOf(TByteSpan bytes) { return std::string(bytes.begin(), bytes.end()); }

// "List index out of bounds (%d)" as the standard exception.
[[noreturn]] void RaiseListIndexError(int64_t index);

// ---------------------------------------------------------------------------
// Owning list of objects: deleting an entry (also by Clear or destruction)
// frees the object it holds.
template <typename T>
class TCRObjectList {
 public:
  TCRObjectList() = default;
  TCRObjectList(const TCRObjectList&) = delete;
  TCRObjectList& operator=(const TCRObjectList&) = delete;
  TCRObjectList(TCRObjectList&&) noexcept = default;
  TCRObjectList& operator=(TCRObjectList&&) noexcept = default;

  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  T* Items(int32_t index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].get();
  }
  T* operator[](int32_t index) const { return Items(index); }

  int32_t Add(std::unique_ptr<T> item) {
    FItems.push_back(std::move(item));
    return Count() - 1;
  }
  void Insert(int32_t index, std::unique_ptr<T> item) {
    if (index < 0 || index > Count()) RaiseListIndexError(index);
    FItems.insert(FItems.begin() + index, std::move(item));
  }
  void Delete(int32_t index) {
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
  }
  // Takes an entry out of the list without freeing it.
  std::unique_ptr<T> Extract(int32_t index) {
    CheckIndex(index);
    auto item = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    return item;
  }
  int32_t IndexOf(const T* item) const noexcept {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == item) return static_cast<int32_t>(i);
    return -1;
  }
  // Deletes (and frees) the entry holding item; -1 when it is not in the list.
  int32_t Remove(const T* item) {
    int32_t i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
  }
  void Clear() noexcept { FItems.clear(); }

  auto begin() const noexcept { return FItems.begin(); }
  auto end() const noexcept { return FItems.end(); }

 private:
  void CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
  }
  std::vector<std::unique_ptr<T>> FItems;
};

// ---------------------------------------------------------------------------
// An abstract copyable object. Each descendant creates an object of its own
// class in Clone and copies itself into it with Assign; Assign accepts only
// the descendant's own class and calls AssignError for anything else.
class TScPersistent {
 public:
  virtual ~TScPersistent() = default;
  virtual std::unique_ptr<TScPersistent> Clone() const = 0;
  virtual void Assign(const TScPersistent* source) = 0;
  // The class name used in error texts.
  virtual const char* ClassName() const noexcept { return "TScPersistent"; }

 protected:
  // Raises EScError seAssignError: "Cannot assign a <source> to a <this>".
  [[noreturn]] void AssignError(const TScPersistent* source) const;
};

// Owning list of TScPersistent objects whose items must be of one class.
class TScPersistentObjectList {
 public:
  TScPersistentObjectList() = default;
  TScPersistentObjectList(const TScPersistentObjectList&) = delete;
  TScPersistentObjectList& operator=(const TScPersistentObjectList&) = delete;
  virtual ~TScPersistentObjectList() = default;

  // Appends item (the list takes ownership) and returns its index. An item of
  // another class raises EScError seInvalidObjectClass; the list is unchanged.
  int32_t Add(std::unique_ptr<TScPersistent> item);
  // Replaces the items with clones of those of source. Null raises EScError
  // seInvalidInputArgs; source == this does nothing.
  virtual void Assign(const TScPersistentObjectList* source);
  void Clear() noexcept { FList.Clear(); }
  int32_t Count() const noexcept { return FList.Count(); }
  TScPersistent* Items(int32_t index) const { return FList.Items(index); }
  void Delete(int32_t index) { FList.Delete(index); }

 protected:
  // Whether item is of the class every item must be (or descend from).
  virtual bool IsItemClass(const TScPersistent& item) const;
  virtual const char* ItemClassName() const noexcept { return "TScPersistent"; }

  TCRObjectList<TScPersistent> FList;
};

// A list of items of class T (T derives from TScPersistent and has a static
// StaticClassName()).
template <typename T>
class TScPersistentObjectListOf : public TScPersistentObjectList {
 public:
  T* Items(int32_t index) const { return static_cast<T*>(TScPersistentObjectList::Items(index)); }

 protected:
  bool IsItemClass(const TScPersistent& item) const override { return dynamic_cast<const T*>(&item) != nullptr; }
  const char* ItemClassName() const noexcept override { return T::StaticClassName(); }
};

// ---------------------------------------------------------------------------
// Owned collections whose changes are reported to a handler.
class TScCollection;

class TScCollectionItem {
 public:
  virtual ~TScCollectionItem() = default;
  TScCollection* Collection() const noexcept { return FCollection; }
  // Position in the collection, -1 when it is in none.
  int32_t Index() const noexcept;
  virtual std::string GetDisplayName() const { return {}; }
  virtual void SetDisplayName(const std::string&) {}
  // Copies source into this item; the base accepts nothing but itself.
  virtual void Assign(const TScCollectionItem& source);

 protected:
  // Reports a change of this item to the collection.
  void Changed();

 private:
  friend class TScCollection;
  TScCollection* FCollection = nullptr;
};

class TScCollection {
 public:
  using TItemFactory = std::function<std::unique_ptr<TScCollectionItem>()>;

  TScCollection(void* owner, TItemFactory itemFactory) : FOwner(owner), FFactory(std::move(itemFactory)) {}
  TScCollection(const TScCollection&) = delete;
  TScCollection& operator=(const TScCollection&) = delete;
  virtual ~TScCollection() = default;

  void* Owner() const noexcept { return FOwner; }
  int32_t Count() const noexcept { return FItems.Count(); }
  TScCollectionItem* Items(int32_t index) const { return FItems.Items(index); }
  // A new item of the collection's item class, appended.
  TScCollectionItem* Add();
  void Delete(int32_t index);
  void Clear();
  // Replaces the items with copies of those of source.
  virtual void Assign(const TScCollection& source);
  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();

  // Called with the changed item, or null for the whole collection.
  std::function<void(TScCollection* sender)> OnChanged;

 protected:
  // Called whenever an item or the collection changes while no update is open.
  virtual void Update(TScCollectionItem* item);

 private:
  friend class TScCollectionItem;
  void Changed(TScCollectionItem* item);

  void* FOwner;
  TItemFactory FFactory;
  TCRObjectList<TScCollectionItem> FItems;
  int32_t FUpdateCount = 0;
};

// ---------------------------------------------------------------------------
// Name/value lists. Names compare ASCII case-insensitively. Unsorted lists keep
// insertion order and allow duplicates; sorted lists keep names unique.

// ASCII case-insensitive comparison: a-z as A-Z, a shorter equal prefix first.
int CompareTextAscii(std::string_view a, std::string_view b) noexcept;

struct TIntValueItem {
  std::string Name;
  int32_t Value = 0;
};

class TIntValueStringList {
 public:
  TIntValueStringList() = default;
  virtual ~TIntValueStringList() = default;

  // Sorted: binary search, index = the equal entry or the insertion point.
  // Unsorted: linear search, index = the first equal entry or -1.
  bool Find(std::string_view name, int32_t& index) const;
  // Sorted lists reject a name already present with the standard exception.
  void Add(std::string_view name, int32_t value);
  void Sort();
  void Clear();
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  const std::string& Names(int32_t index) const;
  int32_t Values(int32_t index) const;
  bool Sorted() const noexcept { return FSorted; }

 protected:
  virtual void Changed() {}

 private:
  std::vector<TIntValueItem> FItems;
  bool FSorted = false;
};

struct TStrValueItem {
  std::string Name;
  std::string Value;
};

class TStrValueStringList {
 public:
  TStrValueStringList() = default;
  TStrValueStringList(const TStrValueStringList&) = delete;
  TStrValueStringList& operator=(const TStrValueStringList&) = delete;
  virtual ~TStrValueStringList() = default;

  bool Find(std::string_view name, int32_t& index) const;
  int32_t IndexOf(std::string_view name) const;
  void Add(std::string_view name, std::string_view value);
  void Sort();
  void Clear();
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  const std::string& Names(int32_t index) const;
  const std::string& Values(int32_t index) const;
  bool Sorted() const noexcept { return FSorted; }

  // The value of name, empty when absent.
  virtual std::string GetValue(std::string_view name) const;
  // Replaces the value of name, or inserts it (in order when sorted).
  virtual void SetValue(std::string_view name, std::string_view value);

  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();
  // Copies every pair into dest (cleared first) inside one update of dest.
  void AssignTo(TStrValueStringList& dest) const;
  void Assign(const TStrValueStringList& source) { source.AssignTo(*this); }

  std::function<void(TStrValueStringList* sender)> OnChange;

 protected:
  // Called with every pair before it is inserted; descendants may check it.
  virtual void BeforeInsert(std::string_view name, std::string_view value);
  virtual void Changed();

 private:
  void InsertAt(int32_t index, std::string_view name, std::string_view value);
  std::vector<TStrValueItem> FItems;
  bool FSorted = false;
  int32_t FUpdateCount = 0;
};

}  // namespace lorimand
