/*
 * Creates, opens and frees the single database object and gives it its tables. Storage makes the
 * folder, then the object, and Open calls InitSchema to set up the connection and run the schema
 * statements; an import runs InitSchema again on the new content. gStorage holds the object until
 * FreeStorage takes it out, so references handed out by Storage must no longer be used by then.
 */
#include "Core/Core.Storage.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "Core/Common.Lang.h"
#include "Core/Core.ConfigCheck.h"
#include "Core/General.ProcessWide.h"
#include "Core/OSUtil.h"

namespace lorimand {

namespace fs = std::filesystem;

// IF NOT EXISTS leaves an existing table as it is, so a column added to a statement here reaches
// new files only.
const char* const LorimandSchemaStatements[6] = {
    "CREATE TABLE IF NOT EXISTS SETTING (NAME TEXT PRIMARY KEY, VALUE TEXT)",
    "CREATE TABLE IF NOT EXISTS HOST (ID INTEGER PRIMARY KEY, ADDRESS TEXT NOT NULL, DISPLAY_NAME TEXT, "
    "PORT INTEGER DEFAULT 443, ENABLED INTEGER DEFAULT 1, SORT_ORDER INTEGER DEFAULT 0, "
    "CREATED_AT TEXT DEFAULT (datetime('now')))",
    "CREATE INDEX IF NOT EXISTS IDX_HOST_ADDRESS ON HOST(ADDRESS)",
    "CREATE TABLE IF NOT EXISTS CHECK_HISTORY (ID INTEGER PRIMARY KEY, HOST_ID INTEGER NOT NULL, "
    "FIRST_SEEN TEXT NOT NULL, LAST_SEEN TEXT NOT NULL, CHECK_COUNT INTEGER DEFAULT 1, STATUS INTEGER NOT NULL, "
    "GRADE TEXT, SUBJECT_CN TEXT, ISSUER TEXT, SERIAL_NUMBER TEXT, NOT_BEFORE TEXT, NOT_AFTER TEXT, SANS TEXT, "
    "FINGERPRINT TEXT, KEY_ALGORITHM TEXT, KEY_SIZE INTEGER, SIGNATURE_ALGORITHM TEXT, "
    "IS_SELF_SIGNED INTEGER DEFAULT 0, TLS_VERSION TEXT, CIPHER_SUITE TEXT, ERROR_MESSAGE TEXT, "
    "FOREIGN KEY (HOST_ID) REFERENCES HOST(ID) ON DELETE CASCADE)",
    "CREATE INDEX IF NOT EXISTS IDX_CHECK_HISTORY_HOST_FIRST ON CHECK_HISTORY(HOST_ID, FIRST_SEEN)",
    "CREATE INDEX IF NOT EXISTS IDX_CHECK_HISTORY_SERIAL ON CHECK_HISTORY(HOST_ID, SERIAL_NUMBER)",
};

const TRetiredIndex RetiredIndexes[1] = {
    // Made for the purge by a few versions, whose files (and exported configurations)
    // may hold it: the schema above is the file's whole format, so it goes again.
    {"IDX_CHECK_HISTORY_LAST_SEEN", "CHECK_HISTORY",
     "CREATE INDEX IDX_CHECK_HISTORY_LAST_SEEN ON CHECK_HISTORY(LAST_SEEN)"},
};

void TLorimandDB::InitSchema() {
  // Exec raises unless this thread holds the lock; the lock is recursive, so RestoreFrom may call
  // this with it held.
  TSQLiteLock lock(*this);
  EmptyTextAsNull = true;
  SetBusyTimeout(10000);
  // SQLite keeps this switch per connection; without it, deleting a host would leave its
  // CHECK_HISTORY rows behind.
  Exec("PRAGMA foreign_keys = ON");
  Exec("PRAGMA synchronous = NORMAL");
  Exec("PRAGMA journal_mode = DELETE");
  for (const char* sql : LorimandSchemaStatements) Exec(sql);
  for (const TRetiredIndex& index : RetiredIndexes) Exec(std::string("DROP INDEX IF EXISTS ") + index.Name);
}

// RestoreFrom calls this after the integrity check and before it copies pages into the live
// database, so raising here leaves that database as it was.
void TLorimandDB::CheckRestoreSource(TSQLiteDB& source) { CheckConfigurationCopy(source); }

std::string StorageFileName() {
  return OSUtilInstance().GetAppDataPath(MakerFolderName, ProductFolderName) + PathDelimiter() + DatabaseFileName;
}

namespace {
TProcessWide<TLorimandDB> gStorage;
}  // namespace

TLorimandDB& Storage() {
  return gStorage.Get([] {
    // Without the user's folder the path would point at the root of the drive.
    if (OSUtilInstance().GetAppDataFolder().empty())
      throw ELorimandError(Translate("Cannot find the application-data folder of the user"));
    std::string folder = OSUtilInstance().GetAppDataPath(MakerFolderName, ProductFolderName);
    std::error_code ec;
    // The bytes are UTF-8; on Windows a path made from a plain char string would be read in the
    // code page.
    fs::create_directories(fs::path(std::u8string(reinterpret_cast<const char8_t*>(folder.data()), folder.size())),
                           ec);
    if (ec) throw ELorimandError(Format(Translate("Cannot create the folder %s: %s"), folder, ec.message()));
    auto db = std::make_unique<TLorimandDB>(folder + PathDelimiter() + DatabaseFileName);
    // If Open raises, the unique_ptr frees the object and gStorage stays empty, which lets the
    // next call start afresh.
    db->Open();
    return db;
  });
}

void FreeStorage() {
  std::unique_ptr<TLorimandDB> db = gStorage.Take();
  if (!db) return;
  try {
    db->Close();
  } catch (const std::exception&) {
    // A statement still open: the destructor closes the connection once it ends.
  }
}


}  // namespace lorimand
