/*
 * Implements owning object lists, collections that report their changes, and name/value lists
 * searched by ASCII case-insensitive name. Collection changes go through Changed, which passes
 * them to Update and the OnChanged handler only while no update is open. Both name/value lists
 * share FindName, whose index result depends on whether the list is sorted: inserting into a
 * sorted list relies on the position that a failed search returns. Sort must therefore order the
 * entries before it sets FSorted.
 */
#include "Crypto/ScTypes.h"

#include <algorithm>

namespace lorimand {

void RaiseListIndexError(int64_t index) {
  throw ELorimandError(ScFormat(SListIndexError, {std::to_string(index)}));
}

// --- TScPersistent ----------------------------------------------------------

void TScPersistent::AssignError(const TScPersistent* source) const {
  // A null source has no class to ask, so the text names it "nil".
  throw EScError::CreateFmt(seAssignError, source ? source->ClassName() : "nil", ClassName());
}

// --- TScPersistentObjectList ------------------------------------------------

bool TScPersistentObjectList::IsItemClass(const TScPersistent&) const { return true; }

// The list takes the item by value, so an item refused here is freed while the error is raised and
// the caller no longer has it. The null test must come before IsItemClass, which needs a
// reference.
int32_t TScPersistentObjectList::Add(std::unique_ptr<TScPersistent> item) {
  if (!item) throw EScError(seInvalidInputArgs);
  if (!IsItemClass(*item)) throw EScError::CreateFmt(seInvalidObjectClass, ItemClassName(), item->ClassName());
  return FList.Add(std::move(item));
}

// Works in three steps: clone into a temporary list, check each clone against this list's own item
// class, then replace the contents. Errors from cloning or from the class check are raised while
// FList is still untouched.
void TScPersistentObjectList::Assign(const TScPersistentObjectList* source) {
  if (source == nullptr) throw EScError(seInvalidInputArgs);
  if (source == this) return;
  // Clone first, so a failing clone leaves this list as it was.
  TCRObjectList<TScPersistent> copies;
  for (const auto& item : source->FList)
    if (item) copies.Add(item->Clone());
  for (const auto& item : copies)
    if (!IsItemClass(*item)) throw EScError::CreateFmt(seInvalidObjectClass, ItemClassName(), item->ClassName());
  // Only now are the old items freed. Extract(0) takes the clones from the front, which keeps the
  // source order.
  FList.Clear();
  while (copies.Count() > 0) FList.Add(copies.Extract(0));
}

// --- TScCollection ----------------------------------------------------------

int32_t TScCollectionItem::Index() const noexcept { return FCollection ? FCollection->FItems.IndexOf(this) : -1; }

// A descendant has to override this for its items to be copied: TScCollection::Assign calls it on
// each new item, and this base version raises for any other source.
void TScCollectionItem::Assign(const TScCollectionItem& source) {
  if (&source == this) return;
  throw EScError::CreateFmt(seAssignError, "TScCollectionItem", "TScCollectionItem");
}

void TScCollectionItem::Changed() {
  if (FCollection) FCollection->Changed(this);
}

// Returns a pointer to an item the collection owns; it is valid until the item is deleted or the
// collection is cleared or destroyed.
TScCollectionItem* TScCollection::Add() {
  if (!FFactory) throw EScError(seInvalidInputArgs);
  auto item = FFactory();
  if (!item) throw EScError(seInvalidInputArgs);
  // The link is set before the item is listed and reported, so a handler already sees the item
  // attached to its collection.
  item->FCollection = this;
  // Taken before the move, which leaves item empty.
  TScCollectionItem* raw = item.get();
  FItems.Add(std::move(item));
  Changed(nullptr);
  return raw;
}

void TScCollection::Delete(int32_t index) {
  // A bad index raises here, so no change is reported for it.
  FItems.Delete(index);
  Changed(nullptr);
}

void TScCollection::Clear() {
  // Clearing an empty collection reports nothing.
  if (FItems.Count() == 0) return;
  FItems.Clear();
  Changed(nullptr);
}

void TScCollection::Assign(const TScCollection& source) {
  // Without this test Clear would free the items about to be copied.
  if (&source == this) return;
  // The update holds back the reports of Clear and of each Add, so the handler is called once at
  // the end unless an outer update is still open.
  BeginUpdate();
  try {
    Clear();
    // Each item is created by this collection's own factory and then filled from its counterpart.
    for (const auto& item : source.FItems) Add()->Assign(*item);
  } catch (...) {
    // The count must go down on failure too, or later changes would never be reported. The items
    // copied so far stay in the collection.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Updates nest: after two BeginUpdate calls the first EndUpdate lowers the count to 1 silently and
// the second reaches 0 and reports. A call with no open update does nothing.
void TScCollection::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed(nullptr);
}

// A change made during an update is not queued; EndUpdate later reports the whole collection with
// null instead.
void TScCollection::Changed(TScCollectionItem* item) {
  if (FUpdateCount == 0) Update(item);
}

void TScCollection::Update(TScCollectionItem*) {
  if (OnChanged) OnChanged(this);
}

// --- name/value lists -------------------------------------------------------

namespace {

inline unsigned char UpAscii(unsigned char c) noexcept { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// The binary or linear search both lists share.
template <typename Items>
bool FindName(const Items& items, bool sorted, std::string_view name, int32_t& index) {
  // The binary search narrows low..high until they cross; low is then the insertion point. With A,
  // B, C and the name "BB", B moves low to 2, C moves high to 1, and index becomes 2 with a false
  // result.
  if (sorted) {
    int32_t low = 0, high = static_cast<int32_t>(items.size()) - 1;
    bool found = false;
    while (low <= high) {
      int32_t middle = low + (high - low) / 2;
      int c = CompareTextAscii(items[static_cast<size_t>(middle)].Name, name);
      if (c < 0) {
        low = middle + 1;
      } else {
        high = middle - 1;
        // With high already at middle - 1, setting low to middle ends the loop and makes index the
        // matching entry.
        if (c == 0) {
          found = true;
          low = middle;
        }
      }
    }
    index = low;
    return found;
  }
  for (size_t i = 0; i < items.size(); ++i)
    if (CompareTextAscii(items[i].Name, name) == 0) {
      index = static_cast<int32_t>(i);
      return true;
    }
  // An unsorted list has no insertion point, so callers must append at Count() instead of using
  // this index.
  index = -1;
  return false;
}

[[noreturn]] void RaiseDuplicate(std::string_view name) {
  throw ELorimandError("String \"" + std::string(name) + "\" is already in the list");
}

template <typename Items>
void SortItems(Items& items) {
  // The stable sort keeps entries with equal names in their earlier relative order.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return CompareTextAscii(a.Name, b.Name) < 0; });
}

}  // namespace

// Bytes are compared unsigned and letters as upper case, so "ab" comes before "ABC", "_" (95)
// after "z" (taken as 90), and bytes from 128 up after all ASCII. Sorted lists depend on this
// order for both sorting and searching.
int CompareTextAscii(std::string_view a, std::string_view b) noexcept {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = UpAscii(static_cast<unsigned char>(a[i]));
    unsigned char y = UpAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool TIntValueStringList::Find(std::string_view name, int32_t& index) const {
  return FindName(FItems, FSorted, name, index);
}

void TIntValueStringList::Add(std::string_view name, int32_t value) {
  size_t pos = FItems.size();
  if (FSorted) {
    int32_t index;
    if (Find(name, index)) RaiseDuplicate(name);
    // After a failed search index is the place that keeps the names in order.
    pos = static_cast<size_t>(index);
  }
  FItems.insert(FItems.begin() + static_cast<ptrdiff_t>(pos), TIntValueItem{std::string(name), value});
  Changed();
}

void TIntValueStringList::Sort() {
  SortItems(FItems);
  // Switches Find to binary search and Add to ordered, duplicate-refusing inserts.
  FSorted = true;
  Changed();
}

void TIntValueStringList::Clear() {
  FItems.clear();
  Changed();
}

const std::string& TIntValueStringList::Names(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].Name;
}

int32_t TIntValueStringList::Values(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].Value;
}

bool TStrValueStringList::Find(std::string_view name, int32_t& index) const {
  return FindName(FItems, FSorted, name, index);
}

int32_t TStrValueStringList::IndexOf(std::string_view name) const {
  int32_t index;
  // A failed search in a sorted list leaves an insertion point in index, so it has to be turned
  // into -1 here.
  return Find(name, index) ? index : -1;
}

// The caller must pass a position from 0 to Count() that suits the order of a sorted list; it is
// not checked here. BeforeInsert runs first, so a descendant that raises there leaves the list
// unchanged.
void TStrValueStringList::InsertAt(int32_t index, std::string_view name, std::string_view value) {
  BeforeInsert(name, value);
  FItems.insert(FItems.begin() + index, TStrValueItem{std::string(name), std::string(value)});
  if (FUpdateCount == 0) Changed();
}

void TStrValueStringList::Add(std::string_view name, std::string_view value) {
  int32_t pos = Count();
  if (FSorted) {
    int32_t index;
    if (Find(name, index)) RaiseDuplicate(name);
    pos = index;
  }
  InsertAt(pos, name, value);
}

void TStrValueStringList::Sort() {
  SortItems(FItems);
  FSorted = true;
}

void TStrValueStringList::Clear() { FItems.clear(); }

const std::string& TStrValueStringList::Names(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].Name;
}

const std::string& TStrValueStringList::Values(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].Value;
}

std::string TStrValueStringList::GetValue(std::string_view name) const {
  int32_t index;
  return Find(name, index) ? FItems[static_cast<size_t>(index)].Value : std::string();
}

// Only the value of an existing entry is replaced; its name keeps the spelling it was added with.
// In an unsorted list with duplicates the first match is changed.
void TStrValueStringList::SetValue(std::string_view name, std::string_view value) {
  int32_t index;
  if (Find(name, index)) {
    FItems[static_cast<size_t>(index)].Value = std::string(value);
    if (FUpdateCount == 0) Changed();
  } else {
    InsertAt(FSorted ? index : Count(), name, value);
  }
}

void TStrValueStringList::EndUpdate() {
  FUpdateCount = 0;
  Changed();
}

// The pairs go through dest.Add, so the checks and the order of dest apply: a sorted dest raises
// when the source holds the same name twice.
void TStrValueStringList::AssignTo(TStrValueStringList& dest) const {
  if (&dest == this) return;
  dest.BeginUpdate();
  try {
    dest.Clear();
    for (const auto& item : FItems) dest.Add(item.Name, item.Value);
  } catch (...) {
    dest.EndUpdate();
    throw;
  }
  dest.EndUpdate();
}

void TStrValueStringList::BeforeInsert(std::string_view, std::string_view) {}

void TStrValueStringList::Changed() {
  if (OnChange) OnChange(this);
}

}  // namespace lorimand
