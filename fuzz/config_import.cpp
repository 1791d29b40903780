// Configuration import over untrusted files: each input is written to a file and
// offered to the whole import path of the file actions (copy, logs applied, header,
// integrity and content checks, replacement, settings and hosts reloaded). A
// refused file must leave the live database byte for byte as it was; an accepted
// one must load every host row and hold only settings the stored-setting rule
// takes. Either way the offered files stay as they were and nothing is left beside
// them or beside the live database.
//
// An input may end in up to two logs to lay beside the file, each followed by an
// 8-byte trailer: "LOG", 'W' (write-ahead log, "-wal") or 'J' (rollback journal,
// "-journal"), and the log's length as 4 big-endian bytes. What precedes the logs
// is the database file.
// Links: Reporting

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Reporting/Reporting.FileActions.h"
#include "../tests/Reporting/ConfigImportSupport.h"

using namespace lorimand;
namespace fs = std::filesystem;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

using test::ReadBytes;
using test::TManagerService;
using test::Utf8;

struct TState {
  TState() {
    // Shared memory where there is one: every import writes and syncs files.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    Folder = base / ("lorimand-fuzz-import-" + std::to_string(std::random_device{}()));
    fs::create_directories(Folder);
    Db = std::make_unique<TLorimandDB>(Utf8(Folder / "live.db"));
    Db->Open();
    Settings = std::make_unique<TSettingsManager>(*Db, nullptr);
    Manager = std::make_unique<THostManager>(*Db, *Settings);
    Service = std::make_unique<TManagerService>(*Manager);
    Manager->AddHost("live.example", 443, "Live");
    Settings->SetInteger(SettingTimeout, 15000);
    Settings->Save();
    ExportConfiguration(*Db, Utf8(Folder / "baseline.db"), true);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(TState::State().Folder, ec);
    });
  }
  static TState& State();

  fs::path Folder;
  std::unique_ptr<TLorimandDB> Db;
  std::unique_ptr<TSettingsManager> Settings;
  std::unique_ptr<THostManager> Manager;
  std::unique_ptr<TManagerService> Service;
};

TState& TState::State() {
  static TState* const state = new TState();
  return *state;
}

// Splits the logs off the end of an input: file name suffix to bytes.
std::map<std::string, std::string_view> SplitLogs(std::string_view& input) {
  std::map<std::string, std::string_view> logs;
  for (int i = 0; i < 2 && input.size() >= 8; ++i) {
    const std::string_view trailer = input.substr(input.size() - 8);
    if (trailer.substr(0, 3) != "LOG" || (trailer[3] != 'W' && trailer[3] != 'J')) break;
    size_t length = 0;
    for (size_t k = 4; k < 8; ++k) length = (length << 8) | static_cast<uint8_t>(trailer[k]);
    if (length > input.size() - 8) break;
    logs[trailer[3] == 'W' ? "-wal" : "-journal"] = input.substr(input.size() - 8 - length, length);
    input.remove_suffix(8 + length);
  }
  return logs;
}

// The names and bytes of the files in a folder.
std::map<std::string, std::string> FolderContents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[Utf8(e.path().filename())] = ReadBytes(e.path());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TState& st = TState::State();
  const fs::path input = st.Folder / "input.db";
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto logs = SplitLogs(bytes);
  for (const char* suffix : {"", "-wal", "-journal"}) {
    const fs::path file = st.Folder / ("input.db" + std::string(suffix));
    std::error_code ec;
    fs::remove(file, ec);
    const auto log = logs.find(suffix);
    if (*suffix != '\0' && log == logs.end()) continue;
    const std::string_view content = *suffix == '\0' ? bytes : log->second;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const fs::path live = st.Folder / "live.db";
  const std::string before = ReadBytes(live);
  auto offered = FolderContents(st.Folder);
  offered.erase("live.db");
  bool imported = true;
  try {
    ImportConfiguration(*st.Db, *st.Settings, *st.Service, Utf8(input), nullptr);
  } catch (const ELorimandError&) {
    imported = false;
  }
  auto after = FolderContents(st.Folder);
  after.erase("live.db");
  Check(after == offered);
  if (!imported) {
    Check(ReadBytes(live) == before);
    Check(st.Service->Skipped.empty());
    return 0;
  }
  // What passed the checks loads whole and stays within the rules.
  Check(st.Service->Skipped.empty());
  for (const auto& [name, value] : st.Settings->Items()) Check(SettingProblem(name, value).empty());
  {
    THostListLock lock(*st.Manager);
    for (int32_t i = 0; i < st.Manager->Count(); ++i) {
      const THost* h = st.Manager->Items(i);
      Check(HostFieldsProblem(h->Address, h->Port, h->DisplayName).empty());
    }
  }
  // A new host can be added to what was imported, unless its largest identifier
  // leaves none.
  try {
    st.Service->AddHost("added.example", 443, "");
  } catch (const ESQLiteException&) {
    THostListLock lock(*st.Manager);
    Check(st.Manager->FindHost(static_cast<int32_t>(MaxHostID)) != nullptr);
  }
  // Back to the baseline for the next input.
  ImportConfiguration(*st.Db, *st.Settings, *st.Service, Utf8(st.Folder / "baseline.db"), nullptr);
  return 0;
}
