#pragma once

// The program's one database: "Lorimand.db" under the user's roaming
// application-data folder, with the tables SETTING, HOST and CHECK_HISTORY.

#include <string>
#include <vector>

#include "Core/General.SQLiteDB.h"

namespace lorimand {

inline constexpr const char* DatabaseFileName = "Lorimand.db";
inline constexpr const char* MakerFolderName = "Vantorel";
inline constexpr const char* ProductFolderName = "Lorimand";

// The schema statements, in the order they run on every open; each creates only
// what is missing, so an open (and an import) also adds an index a database lacks.
extern const char* const LorimandSchemaStatements[6];

// An index that earlier versions made and this one no longer does: its name, its
// table and the statement that made it. A database (or an imported file) may still
// hold it, made by exactly that statement; every open drops it.
struct TRetiredIndex {
  const char* Name;
  const char* Table;
  const char* Statement;
};
extern const TRetiredIndex RetiredIndexes[1];

class TLorimandDB : public TSQLiteDBEx {
 public:
  explicit TLorimandDB(std::string fileName) : TSQLiteDBEx(std::move(fileName)) {}

 protected:
  // Under the lock: empty texts bind as NULL, busy time-out 10 s, foreign keys on,
  // synchronous NORMAL, journal DELETE, then the schema statements, and the
  // retired indexes dropped.
  void InitSchema() override;
  // A file to import must be one of this program's databases: see
  // CheckConfigurationCopy.
  void CheckRestoreSource(TSQLiteDB& source) override;
};

// The full path of the database file (the folders are not created).
std::string StorageFileName();
// The process-wide database, opened (folders created) on the first call. Raises
// when the folder or the file cannot be made; a later call tries again.
TLorimandDB& Storage();
// Closes and frees the process-wide database (at the program's end, after everything
// that uses it); the next Storage() opens it again.
void FreeStorage();

}  // namespace lorimand
