/*
 * Checks the base containers: persistent objects that copy by Assign and Clone, owning object
 * lists, a collection that reports changes, and name-value lists. Two small persistent classes
 * serve as matching and foreign items, so that class checks can be seen to refuse one and take the
 * other. The owning lists take items as unique_ptr and give them up by deleting or extracting. The
 * name-value lists are run both unsorted, where duplicates are kept, and sorted, where look-ups
 * also yield the insert position and duplicates are refused. Change reports are counted to show
 * that an update bracket merges them into one.
 */
#include "Crypto/ScTypes.h"

#include <gtest/gtest.h>

namespace lorimand {
namespace {

// An item with one value to compare after copying. Its class name is part of the expected error
// texts, so renaming it means changing them too.
class TNumber : public TScPersistent {
 public:
  explicit TNumber(int value = 0) : Value(value) {}
  static const char* StaticClassName() noexcept { return "TNumber"; }
  const char* ClassName() const noexcept override { return StaticClassName(); }
  // Builds a default object and copies through Assign, so a new field has to be added only there.
  // This needs the constructor to be callable without arguments.
  std::unique_ptr<TScPersistent> Clone() const override {
    auto copy = std::make_unique<TNumber>();
    copy->Assign(this);
    return copy;
  }
  void Assign(const TScPersistent* source) override {
    // The cast gives null both for a null source and for another class. AssignError throws in
    // either case, which is what keeps the next line from dereferencing null.
    auto* n = dynamic_cast<const TNumber*>(source);
    if (n == nullptr) AssignError(source);
    Value = n->Value;
  }
  int Value;
};

// The foreign class of these tests. It has no state, so a clone is simply a new object and Assign
// has only the class to check.
class TWord : public TScPersistent {
 public:
  const char* ClassName() const noexcept override { return "TWord"; }
  std::unique_ptr<TScPersistent> Clone() const override { return std::make_unique<TWord>(); }
  void Assign(const TScPersistent* source) override {
    if (dynamic_cast<const TWord*>(source) == nullptr) AssignError(source);
  }
};

using TNumberList = TScPersistentObjectListOf<TNumber>;

TEST(ScPersistent, AssignErrorNamesBothClasses) {
  TNumber n;
  TWord w;
  struct Case {
    const TScPersistent* source;
    const char* message;
  } cases[] = {{&w, "Cannot assign a TWord to a TNumber"}, {nullptr, "Cannot assign a nil to a TNumber"}};
  for (const auto& c : cases) {
    try {
      n.Assign(c.source);
      FAIL();
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seAssignError);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ScPersistentObjectList, AddChecksTheItemClass) {
  TNumberList list;
  EXPECT_EQ(list.Add(std::make_unique<TNumber>(1)), 0);
  EXPECT_EQ(list.Add(std::make_unique<TNumber>(2)), 1);
  // The item is refused before it enters the list, so the count stays at 2 afterwards.
  try {
    list.Add(std::make_unique<TWord>());
    FAIL();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidObjectClass);
    EXPECT_STREQ(e.what(), "Invalid object class: TNumber expected instead of TWord");
  }
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(1)->Value, 2);
  EXPECT_THROW(list.Items(2), ELorimandError);
  EXPECT_THROW(list.Items(-1), ELorimandError);
  try {
    list.Items(7);
  } catch (const ELorimandError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (7)");
  }
  // The base list takes any object.
  TScPersistentObjectList any;
  any.Add(std::make_unique<TWord>());
  any.Add(std::make_unique<TNumber>());
  EXPECT_EQ(any.Count(), 2);
}

TEST(ScPersistentObjectList, AssignClones) {
  TNumberList a, b;
  a.Add(std::make_unique<TNumber>(1));
  a.Add(std::make_unique<TNumber>(2));
  // This item must be gone after the assignment: Assign replaces the content and does not append.
  b.Add(std::make_unique<TNumber>(9));
  b.Assign(&a);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b.Items(0)->Value, 1);
  EXPECT_EQ(b.Items(1)->Value, 2);
  EXPECT_NE(b.Items(0), a.Items(0));  // copies, not shared
  // Assigning a list to itself must not clear the items it is about to copy.
  b.Assign(&b);
  EXPECT_EQ(b.Count(), 2);
  try {
    b.Assign(nullptr);
    FAIL();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs);
  }
  EXPECT_EQ(b.Count(), 2);
  // Items of a class this list does not take leave it unchanged.
  TScPersistentObjectList words;
  words.Add(std::make_unique<TWord>());
  EXPECT_THROW(b.Assign(&words), EScError);
  EXPECT_EQ(b.Count(), 2);
}

TEST(ScCRObjectList, OwnsItsObjects) {
  auto counter = std::make_shared<int>(0);
  struct TTracked {
    std::shared_ptr<int> Counter;
    // Declaring a destructor suppresses the implicit move constructor, so make_unique copies the
    // temporary. The temporary therefore still holds its Counter when it is destroyed and adds one
    // to it.
    ~TTracked() { ++*Counter; }
  };
  {
    TCRObjectList<TTracked> list;
    for (int i = 0; i < 3; ++i) list.Add(std::make_unique<TTracked>(TTracked{counter}));
    *counter = 0;  // the temporaries above counted too
    list.Delete(1);
    EXPECT_EQ(*counter, 1);
    // Extract passes ownership to the caller, so nothing is destroyed and the counter stays at 1,
    // while the list shrinks to one item. Index 1 is then out of range for Delete, and 3 for
    // Insert.
    auto kept = list.Extract(0);
    EXPECT_EQ(*counter, 1);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_THROW(list.Delete(1), ELorimandError);
    EXPECT_THROW(list.Insert(3, nullptr), ELorimandError);
  }
  // Leaving the block destroys the extracted object and the one still listed, which together with
  // the deleted one makes 3.
  EXPECT_EQ(*counter, 3);
}

TEST(ScCollection, ReportsChanges) {
  // Makes the inherited Changed callable from the test, as an item would call it after changing
  // itself.
  class TItem : public TScCollectionItem {
   public:
    void Touch() { Changed(); }
  };
  TScCollection collection(nullptr, [] { return std::make_unique<TItem>(); });
  int changes = 0;
  collection.OnChanged = [&](TScCollection* sender) {
    EXPECT_EQ(sender, &collection);
    ++changes;
  };
  // The cast holds because the collection creates its items through the factory given above, which
  // makes TItem objects.
  auto* item = static_cast<TItem*>(collection.Add());
  collection.Add();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(item->Index(), 0);
  EXPECT_EQ(item->Collection(), &collection);
  item->Touch();
  EXPECT_EQ(changes, 3);
  // Between BeginUpdate and EndUpdate an addition, a touch and a deletion stay silent, then
  // EndUpdate reports once, taking the count from 3 to 4. Delete(2) removes the item added inside
  // the bracket, so item stays valid and two remain.
  collection.BeginUpdate();
  collection.Add();
  item->Touch();
  collection.Delete(2);
  EXPECT_EQ(changes, 3);
  collection.EndUpdate();
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(collection.Count(), 2);
  EXPECT_THROW(collection.Delete(5), ELorimandError);
}

TEST(ScNameValueList, CompareTextAscii) {
  EXPECT_EQ(CompareTextAscii("abc", "ABC"), 0);
  EXPECT_LT(CompareTextAscii("ab", "abc"), 0);
  EXPECT_GT(CompareTextAscii("b", "A"), 0);
  EXPECT_GT(CompareTextAscii("_", "a"), 0);  // a-z compare as A-Z (65..90), so '_' (95) sorts after
  // The bytes are a small and a capital accented e in UTF-8, which differ in the second byte.
  EXPECT_NE(CompareTextAscii("\xC3\xA9", "\xC3\x89"), 0);  // only ASCII letters are folded
}

TEST(ScNameValueList, UnsortedKeepsOrderAndDuplicates) {
  TStrValueStringList list;
  list.Add("b", "1");
  list.Add("a", "2");
  list.Add("B", "3");
  int32_t index;
  // "b" and "B" are the same name to the list, and the search returns the first match, so index 0
  // wins over index 2. A miss in an unsorted list sets the index to -1.
  EXPECT_TRUE(list.Find("b", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(list.Find("c", index));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(list.IndexOf("A"), 1);
  EXPECT_EQ(list.GetValue("missing"), "");
  EXPECT_EQ(list.GetValue("B"), "1");
  // SetValue appends a name that is missing, here at index 3, and replaces the value in place when
  // the name exists, as for "A" at index 1.
  list.SetValue("c", "4");
  EXPECT_EQ(list.Names(3), "c");
  list.SetValue("A", "5");
  EXPECT_EQ(list.Values(1), "5");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_THROW(list.Names(4), ELorimandError);
}

TEST(ScNameValueList, SortedSearchAndInsert) {
  TStrValueStringList list;
  for (const char* n : {"delta", "alpha", "Charlie", "echo"}) list.Add(n, n);
  list.Sort();
  EXPECT_TRUE(list.Sorted());
  const char* order[] = {"alpha", "Charlie", "delta", "echo"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list.Names(i), order[i]);

  // On a miss, a sorted list gives the index at which the name would be inserted: "bravo" falls
  // between "alpha" and "Charlie" at 1, and "foxtrot" after the last of four at 4.
  struct Case {
    const char* name;
    bool found;
    int32_t index;
  } cases[] = {{"ALPHA", true, 0}, {"charlie", true, 1}, {"echo", true, 3}, {"a", false, 0},
               {"bravo", false, 1}, {"foxtrot", false, 4}, {"", false, 0}};
  for (const auto& c : cases) {
    // Starts at a value no search returns, so a Find that left the index unset would be noticed.
    int32_t index = -7;
    EXPECT_EQ(list.Find(c.name, index), c.found) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
  }
  list.SetValue("bravo", "b");
  list.Add("foxtrot", "f");
  const char* after[] = {"alpha", "bravo", "Charlie", "delta", "echo", "foxtrot"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list.Names(i), after[i]);
  try {
    list.Add("DELTA", "x");
    FAIL();
  } catch (const EScError&) {
    FAIL() << "the standard exception is expected";
  } catch (const ELorimandError& e) {
    EXPECT_STREQ(e.what(), "String \"DELTA\" is already in the list");
  }
  EXPECT_EQ(list.Count(), 6);
  // The refused duplicate did not overwrite the stored value with "x".
  EXPECT_EQ(list.GetValue("Delta"), "delta");
}

TEST(ScNameValueList, ChangeNotificationsAndCopy) {
  TStrValueStringList source, dest;
  source.Add("a", "1");
  source.Add("b", "2");
  int changes = 0;
  dest.OnChange = [&](TStrValueStringList*) { ++changes; };
  dest.Add("x", "9");
  EXPECT_EQ(changes, 1);
  dest.SetValue("x", "8");
  EXPECT_EQ(changes, 2);
  // Inside the bracket the new name "y" raises no report; EndUpdate makes up for it with one.
  dest.BeginUpdate();
  dest.SetValue("y", "7");
  EXPECT_EQ(changes, 2);
  dest.EndUpdate();
  EXPECT_EQ(changes, 3);

  changes = 0;
  source.AssignTo(dest);
  EXPECT_EQ(changes, 1);  // one notification for the whole copy
  ASSERT_EQ(dest.Count(), 2);
  EXPECT_EQ(dest.Names(0), "a");
  EXPECT_EQ(dest.Values(1), "2");
}

TEST(ScNameValueList, InsertionHookSeesEveryPair) {
  class TChecked : public TStrValueStringList {
   public:
    std::vector<std::string> Seen;

   protected:
    void BeforeInsert(std::string_view name, std::string_view value) override {
      // Throwing here stops the insertion, and because the check precedes the recording, the
      // refused pair is missing from Seen as well as from the list.
      if (name.empty()) throw ELorimandError("empty name");
      Seen.push_back(std::string(name) + "=" + std::string(value));
    }
  } list;
  list.Add("a", "1");
  list.SetValue("b", "2");
  list.SetValue("a", "3");  // a replacement is no insertion
  EXPECT_THROW(list.Add("", "x"), ELorimandError);
  EXPECT_EQ(list.Seen, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(list.Count(), 2);
}

TEST(ScNameValueList, IntegerValues) {
  TIntValueStringList list;
  list.Add("two", 2);
  list.Add("one", 1);
  list.Add("One", 11);
  int32_t index;
  EXPECT_TRUE(list.Find("ONE", index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.Values(index), 1);
  TIntValueStringList sorted;
  // Sorting turns the order into a, b. After that "c" is placed at 2 and "A" is refused as a
  // duplicate of "a", although the unsorted list above accepted "One" beside "one".
  sorted.Add("b", 2);
  sorted.Add("a", 1);
  sorted.Sort();
  sorted.Add("c", 3);
  EXPECT_THROW(sorted.Add("A", 5), ELorimandError);
  EXPECT_EQ(sorted.Names(0), "a");
  EXPECT_EQ(sorted.Names(2), "c");
  EXPECT_TRUE(sorted.Find("c", index));
  EXPECT_EQ(index, 2);
  sorted.Clear();
  EXPECT_EQ(sorted.Count(), 0);
}

}  // namespace
}  // namespace lorimand
