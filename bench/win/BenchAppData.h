#pragma once
// A database, settings and host manager of the benchmark's own, in a new folder
// under the temporary folder that is removed again at the end (after the host
// manager has stopped checking and the database is closed).

#include <windows.h>

#include <filesystem>
#include <string>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"

namespace lorimand::bench {

struct TBenchAppData {
  struct TFolder {
    std::filesystem::path Path;
    explicit TFolder(const std::string& prefix)
        : Path(std::filesystem::temp_directory_path() / (prefix + std::to_string(GetCurrentProcessId()))) {
      std::filesystem::create_directories(Path);
    }
    ~TFolder() {
      std::error_code ec;
      std::filesystem::remove_all(Path, ec);
    }
  };

  // `prefix` names the folder; the process id follows it.
  explicit TBenchAppData(const std::string& prefix)
      : Folder(prefix), Db((Folder.Path / "Lorimand.db").string()), Settings(Opened(Db), nullptr), Hosts(Db, Settings) {
    Settings.Load(TLanguageOnLoad::Keep);
  }
  ~TBenchAppData() { Hosts.StopChecking(); }
  TBenchAppData(const TBenchAppData&) = delete;
  TBenchAppData& operator=(const TBenchAppData&) = delete;

  static TLorimandDB& Opened(TLorimandDB& db) {
    db.Open();
    return db;
  }

  TFolder Folder;
  TLorimandDB Db;
  TSettingsManager Settings;
  THostManager Hosts;
};

}  // namespace lorimand::bench
