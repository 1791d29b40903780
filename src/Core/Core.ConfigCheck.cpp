/*
 * Decides whether an opened SQLite database may take the place of the program's own: its schema is
 * compared with a reference built in memory from the program's statements, then its rows are
 * checked table by table. The schema has to pass first, because the row checks select columns by
 * name. The schema helpers return the first problem as text, empty meaning none, while the row
 * checks gather failures in a TRowProblems and raise at the end of their table.
 * CheckConfigurationCopy joins both halves and reports a refusal as ERestoreRejected, with the
 * kind of check that failed.
 */
#include "Core/Core.ConfigCheck.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Core.Host.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Core/General.SQLiteDB.h"
#include "Crypto/ScTypes.h"

namespace lorimand {

namespace {

// SQLite's names of tables, columns, indexes and types ignore ASCII case.
bool SameName(std::string_view a, std::string_view b) { return CompareTextAscii(a, b) == 0; }

// ---------------------------------------------------------------------------
// Schema

struct TSchemaEntry {
  std::string Type;  // table, index, view or trigger
  std::string Name;
  std::string Table;
  std::string Sql;  // empty for the indexes SQLite makes for a key
};

struct TColumn {
  std::string Name;
  std::string Type;
  int64_t NotNull = 0;
  // The default as SQL text, so it is compared by spelling and not by value: 0 and 0.0 differ.
  std::string Default;
  int64_t Key = 0;
  int64_t Hidden = 0;
};

// Loads the whole schema table into memory, so for a file of unknown content the number of entries
// is bounded first, as SchemaProblem does.
std::vector<TSchemaEntry> ReadSchema(TSQLiteDB& db) {
  TSQLiteStatementGuard guard(db);
  db.Prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
  std::vector<TSchemaEntry> entries;
  while (db.Step()) entries.push_back({db.GetText(0), db.GetText(1), db.GetText(2), db.GetText(3)});
  return entries;
}

// Uses table_xinfo because table_info leaves out generated and hidden columns, and an extra one
// would go unnoticed. The table name is bound as a value and needs no quoting. The rows come in
// the order of declaration, which the last check of ColumnProblem needs.
std::vector<TColumn> ReadColumns(TSQLiteDB& db, const std::string& table) {
  TSQLiteStatementGuard guard(db);
  db.Prepare("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1)");
  db.BindText(1, table);
  std::vector<TColumn> columns;
  while (db.Step())
    columns.push_back({db.GetText(0), db.GetText(1), db.GetInt64(2), db.GetText(3), db.GetInt64(4), db.GetInt64(5)});
  return columns;
}

// The program's own database, made in memory from the schema statements.
class TReferenceDB : public TSQLiteDB {
 public:
  TReferenceDB() : TSQLiteDB(":memory:") {}

 protected:
  void InitSchema() override {
    for (const char* sql : LorimandSchemaStatements) Exec(sql);
  }
};

struct TReference {
  std::vector<TSchemaEntry> Entries;
  std::vector<std::pair<std::string, std::vector<TColumn>>> Tables;
};

// Built on the first call and kept until the program ends, so pointers and references into it stay
// valid. The language makes this safe when several threads call at once, and when the building
// throws, the next call tries again.
const TReference& Reference() {
  static const TReference reference = [] {
    TReferenceDB db;
    db.Open();
    TReference r;
    r.Entries = ReadSchema(db);
    for (const auto& e : r.Entries)
      if (e.Type == "table") r.Tables.emplace_back(e.Name, ReadColumns(db, e.Name));
    return r;
  }();
  return reference;
}

// Null when there is no such name. The pointer leads into the vector passed in and holds only as
// long as that vector is unchanged.
const TSchemaEntry* FindEntry(const std::vector<TSchemaEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (SameName(e.Name, name)) return &e;
  return nullptr;
}

// An index that earlier versions made, as they made it: the open after the
// import drops it.
bool IsRetiredIndex(const TSchemaEntry& e) {
  // Kind, name, table and the exact statement must all agree. An index that takes a retired name
  // but has another statement is not recognised here and is refused like any foreign one.
  for (const TRetiredIndex& index : RetiredIndexes)
    if (e.Type == "index" && SameName(e.Name, index.Name) && SameName(e.Table, index.Table) &&
        e.Sql == index.Statement)
      return true;
  return false;
}

// Only words the refusal; SchemaProblem has already decided that the entry does not belong.
std::string UnexpectedEntry(const TSchemaEntry& e) {
  if (e.Type == "trigger") return "it has a trigger " + e.Name + ", and the program never uses triggers";
  if (e.Type == "view") return "it has a view " + e.Name + ", and the program never uses views";
  if (e.Type == "table") return "it has a table " + e.Name + " that the program does not use";
  if (e.Type == "index") return "it has an index " + e.Name + " that the program does not make";
  return "it has a schema entry " + e.Name + " of type " + e.Type;
}

// Compares in an order in which each step relies on the ones before: missing columns, extra
// columns, then the properties of each column, then the order. Returns the first difference, or
// empty.
std::string ColumnProblem(const std::string& table, const std::vector<TColumn>& expected,
                          const std::vector<TColumn>& actual) {
  auto find = [](const std::vector<TColumn>& list, const std::string& name) -> const TColumn* {
    for (const auto& c : list)
      if (SameName(c.Name, name)) return &c;
    return nullptr;
  };
  for (const auto& want : expected)
    if (!find(actual, want.Name)) return "table " + table + " has no column " + want.Name;
  for (const auto& have : actual)
    if (!find(expected, have.Name))
      return "table " + table + " has a column " + have.Name + " that the program does not use";
  for (const auto& want : expected) {
    // The dereference is sound because the first loop returned if any expected column was missing.
    const TColumn& have = *find(actual, want.Name);
    if (!SameName(have.Type, want.Type))
      return "column " + want.Name + " of table " + table + " is declared " +
             (have.Type.empty() ? std::string("without a type") : have.Type) + ", not " + want.Type;
    // Compared exactly, unlike the type, which ignores case. A column that lost its NOT NULL, for
    // example, has 0 here where the reference has 1.
    if (have.NotNull != want.NotNull || have.Default != want.Default || have.Key != want.Key ||
        have.Hidden != want.Hidden)
      return "column " + want.Name + " of table " + table + " has other constraints than the program gives it";
  }
  // Both lists hold the same names by now, and a table cannot have a name twice, so i is within
  // both. With A, B expected and B, A present, the first step already fails.
  for (size_t i = 0; i < expected.size(); ++i)
    if (!SameName(actual[i].Name, expected[i].Name))
      return "the columns of table " + table + " are not in the program's order";
  return {};
}

// Goes from coarse to exact, so that the message names the plainest cause: a foreign or missing
// object or column is reported as such before the statements are compared, which would only say
// that a definition differs.
std::string SchemaProblem(TSQLiteDB& db) {
  const TReference& ref = Reference();
  // The schema is read into memory only when it is of the program's size.
  int64_t entries = 0;
  {
    TSQLiteStatementGuard guard(db);
    db.Prepare("SELECT COUNT(*) FROM sqlite_master");
    if (db.Step()) entries = db.GetInt64(0);
  }
  // With 6 entries in the reference, 24 pass and 25 are refused. The room lets a file with a few
  // stray entries through to the checks below, which can name them.
  if (entries > static_cast<int64_t>(ref.Entries.size()) * 4)
    return "it has " + std::to_string(entries) + " schema entries, and the program makes " +
           std::to_string(ref.Entries.size());
  const std::vector<TSchemaEntry> actual = ReadSchema(db);
  // An expected name taken by an object of another kind (a view for a table).
  for (const auto& want : ref.Entries)
    if (const TSchemaEntry* have = FindEntry(actual, want.Name); have && have->Type != want.Type)
      return have->Name + " is a " + have->Type + ", not a " + want.Type;
  for (const auto& have : actual)
    if (!FindEntry(ref.Entries, have.Name) && !IsRetiredIndex(have)) return UnexpectedEntry(have);
  // A missing index is no refusal: it holds nothing of its own, and the schema
  // statements create it once the file is the database (databases written before
  // an index was added lack it).
  for (const auto& want : ref.Entries)
    if (want.Type == "table" && !FindEntry(actual, want.Name)) return "it has no table " + want.Name;
  for (const auto& [table, columns] : ref.Tables)
    if (std::string problem = ColumnProblem(table, columns, ReadColumns(db, table)); !problem.empty()) return problem;
  // Everything else a definition can say (CHECK constraints, collations, keys,
  // WITHOUT ROWID, the columns of an index) is settled by the statement itself.
  for (const auto& want : ref.Entries) {
    const TSchemaEntry* found = FindEntry(actual, want.Name);
    if (!found) continue;  // an index, see above
    const TSchemaEntry& have = *found;
    // The statement is compared byte for byte, so one that means the same but is spaced
    // differently is refused too. For an index SQLite made for a key there is no statement, and
    // the table is what remains to compare.
    if (have.Sql != want.Sql || !SameName(have.Table, want.Table))
      return "the " + want.Type + " " + want.Name + " is not defined as the program defines it";
  }
  return {};
}

// ---------------------------------------------------------------------------
// Values

// Collects the failing rows of one table: the first one's message and a count.
class TRowProblems {
 public:
  // Keeps one message however many rows fail, so a large bad table costs no memory.
  void Add(const std::string& message) {
    if (FCount++ == 0) FFirst = message;
  }
  // Does nothing without a failure, so it can end each table's check unconditionally. Three
  // failing rows give the first one's message and "(and 2 more rows out of range)".
  void Raise() const {
    if (FCount == 0) return;
    std::string detail = FFirst;
    if (FCount > 1) detail += " (and " + std::to_string(FCount - 1) + " more rows out of range)";
    throw ERestoreRejected(TRestoreCheck::Values, detail);
  }

 private:
  std::string FFirst;
  int64_t FCount = 0;
};

// Puts each row through ReadHostRow and uses only the problem it returns; the one THost is a
// scratch object for all rows. The message is made from db, so it has to be made before the next
// Step moves on.
void CheckHosts(TSQLiteDB& db) {
  TRowProblems problems;
  TSQLiteStatementGuard guard(db);
  db.Prepare(SelectHostsSql);
  THost host;
  while (db.Step())
    if (std::string problem = ReadHostRow(db, host); !problem.empty()) problems.Add(HostRowMessage(db, problem));
  problems.Raise();
}

void CheckSettings(TSQLiteDB& db) {
  TRowProblems problems;
  const auto nameLess = [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; };
  // Ordered without regard to ASCII case, so "Theme" and "THEME" count as one name and the second
  // insert fails.
  std::set<std::string, decltype(nameLess)> names(nameLess);
  size_t rows = 0;
  TSQLiteStatementGuard guard(db);
  db.Prepare("SELECT NAME, VALUE FROM SETTING");
  while (db.Step()) {
    // Raised at once and not gathered, which also bounds the set of names. Exactly MaxSettingRows
    // rows pass; the next one ends the check.
    if (++rows > MaxSettingRows)
      throw ERestoreRejected(TRestoreCheck::Values,
                             "table SETTING has more than " + std::to_string(MaxSettingRows) + " rows");
    // In an ordinary SQLite table the declared type does not bind the stored value, so the type is
    // asked of each row before its text is used.
    if (db.ColumnType(0) != TSQLiteType::Text) {
      problems.Add("a setting name is not text");
      continue;
    }
    const TSQLiteType valueType = db.ColumnType(1);
    if (valueType != TSQLiteType::Text && valueType != TSQLiteType::Null) {
      // The name has not been through SettingProblem yet and may have any length, so the message
      // takes only its beginning.
      problems.Add("setting " + db.GetText(0).substr(0, MaxSettingNameBytes) + " is not text");
      continue;
    }
    const std::string name = db.GetText(0);
    if (std::string problem = SettingProblem(name, db.GetText(1)); !problem.empty()) {
      problems.Add(problem);
      continue;
    }
    if (!names.insert(name).second) problems.Add("setting " + name + " is there twice");
  }
  problems.Raise();
}

// What CHECK_HISTORY may hold, column by column, as the program writes it.
enum class TValueKind : uint8_t { Integer, Text, Date, Grade };

// One column's rule. Min and Max count for Integer and Text only; ValueProblem does not look at
// them for Date and Grade, whose rules carry 0.
struct TColumnRule {
  const char* Name;
  TValueKind Kind;
  bool Nullable;
  int64_t Min;  // Integer: the range; Text: the length range in bytes
  int64_t Max;
};

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
// Longer than a certificate's names ever get (a certificate with thousands of
// alternative names stays well below it).
constexpr int64_t kMaxHistoryText = 1 << 20;

// The order here is the order of the columns in CheckHistory's SELECT, and the index of a rule is
// the index of its column. ID must stay first, since the message for a bad row reads column 0. A
// column without a rule here is not checked.
constexpr TColumnRule kHistoryRules[] = {
    {"ID", TValueKind::Integer, false, 1, kMaxInt64},
    {"HOST_ID", TValueKind::Integer, false, MinHostID, MaxHostID},
    {"FIRST_SEEN", TValueKind::Date, false, 0, 0},
    {"LAST_SEEN", TValueKind::Date, false, 0, 0},
    {"CHECK_COUNT", TValueKind::Integer, false, 1, kMaxInt32},
    {"STATUS", TValueKind::Integer, false, csOK, csChecking},
    {"GRADE", TValueKind::Grade, true, 0, 0},
    {"SUBJECT_CN", TValueKind::Text, true, 0, kMaxHistoryText},
    {"ISSUER", TValueKind::Text, true, 0, kMaxHistoryText},
    {"SERIAL_NUMBER", TValueKind::Text, true, 0, kMaxHistoryText},
    {"NOT_BEFORE", TValueKind::Date, true, 0, 0},
    {"NOT_AFTER", TValueKind::Date, true, 0, 0},
    {"SANS", TValueKind::Text, true, 0, kMaxHistoryText},
    {"FINGERPRINT", TValueKind::Text, true, 0, kMaxHistoryText},
    {"KEY_ALGORITHM", TValueKind::Text, true, 0, kMaxHistoryText},
    {"KEY_SIZE", TValueKind::Integer, true, 0, kMaxInt32},
    {"SIGNATURE_ALGORITHM", TValueKind::Text, true, 0, kMaxHistoryText},
    {"IS_SELF_SIGNED", TValueKind::Integer, true, 0, 1},
    {"TLS_VERSION", TValueKind::Text, true, 0, kMaxHistoryText},
    {"CIPHER_SUITE", TValueKind::Text, true, 0, kMaxHistoryText},
    {"ERROR_MESSAGE", TValueKind::Text, true, 0, kMaxHistoryText},
};

// Returns why the value in the current row breaks the rule, or empty. NULL is settled before the
// kind is looked at, so the cases below deal with stored values only.
std::string ValueProblem(TSQLiteDB& db, int32_t column, const TColumnRule& rule) {
  const TSQLiteType type = db.ColumnType(column);
  const std::string name = rule.Name;
  if (type == TSQLiteType::Null) return rule.Nullable ? std::string() : name + " is empty";
  switch (rule.Kind) {
    case TValueKind::Integer: {
      if (type != TSQLiteType::Integer) return name + " is not a whole number";
      const int64_t v = db.GetInt64(column);
      // Both ends are allowed: IS_SELF_SIGNED may be 0 or 1, and 2 gives "IS_SELF_SIGNED is 2,
      // outside 0 to 1".
      if (v < rule.Min || v > rule.Max)
        return name + " is " + std::to_string(v) + ", outside " + std::to_string(rule.Min) + " to " +
               std::to_string(rule.Max);
      return {};
    }
    case TValueKind::Text: {
      if (type != TSQLiteType::Text) return name + " is not text";
      const std::string v = db.GetText(column);
      if (static_cast<int64_t>(v.size()) < rule.Min || static_cast<int64_t>(v.size()) > rule.Max)
        return name + " is " + std::to_string(v.size()) + " bytes long";
      return {};
    }
    case TValueKind::Date:
      if (type != TSQLiteType::Text || !IsDateText(db.GetText(column))) return name + " is not a date";
      return {};
    case TValueKind::Grade: {
      // One letter of the grades, or NoGrade.
      const std::string v = type == TSQLiteType::Text ? db.GetText(column) : std::string();
      // A value that is not text became an empty string above and fails on its length, which is
      // tested before v[0] is read. Small letters are refused.
      if (v.size() != 1 || std::string_view("ABCDEF-").find(v[0]) == std::string_view::npos)
        return name + " is not a grade";
      return {};
    }
  }
  return {};
}

void CheckHistory(TSQLiteDB& db) {
  std::string sql = "SELECT ";
  // The first rule is known by its address, so the loop variable must stay a reference; a copy
  // would put a comma before the first column as well.
  for (const auto& rule : kHistoryRules) sql += std::string(&rule == kHistoryRules ? "" : ", ") + rule.Name;
  sql += " FROM CHECK_HISTORY";
  TRowProblems problems;
  TSQLiteStatementGuard guard(db);
  db.Prepare(sql);
  while (db.Step()) {
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kHistoryRules)); ++i) {
      if (std::string problem = ValueProblem(db, i, kHistoryRules[i]); !problem.empty()) {
        problems.Add("CHECK_HISTORY row with ID " + db.GetText(0) + ": " + problem);
        // One problem is enough for a row; going on would count the same row more than once.
        break;
      }
    }
  }
  problems.Raise();
}

void CheckReferences(TSQLiteDB& db) {
  TRowProblems problems;
  TSQLiteStatementGuard guard(db);
  // Rows: table, row id, parent table, constraint number.
  db.Prepare("PRAGMA foreign_key_check");
  while (db.Step())
    problems.Add(db.GetText(0) + " row with ID " + db.GetText(1) + " belongs to no " + db.GetText(2) + " row");
  problems.Raise();
}

}  // namespace

void CheckConfigurationCopy(TSQLiteDB& copy) {
  std::string problem;
  try {
    problem = SchemaProblem(copy);
  } catch (const ERestoreRejected&) {
    // Stands before the SQLite handler so that a refusal already worded keeps its kind and text.
    throw;
  } catch (const ESQLiteException& e) {
    // An SQLite error while reading becomes a refusal as well, with its result code kept; other
    // exceptions pass through unchanged.
    throw ERestoreRejected(TRestoreCheck::Schema, std::string("its schema cannot be read: ") + e.what(),
                           e.ResultCode());
  }
  if (!problem.empty()) throw ERestoreRejected(TRestoreCheck::Schema, problem);
  try {
    // Each call raises on its own table's failures, so a later check runs only when the earlier
    // ones found nothing.
    CheckSettings(copy);
    CheckHosts(copy);
    CheckHistory(copy);
    CheckReferences(copy);
  } catch (const ERestoreRejected&) {
    throw;
  } catch (const ESQLiteException& e) {
    throw ERestoreRejected(TRestoreCheck::Values, std::string("its rows cannot be read: ") + e.what(), e.ResultCode());
  }
}

}  // namespace lorimand
