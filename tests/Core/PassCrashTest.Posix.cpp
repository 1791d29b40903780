// A process killed (SIGKILL) in the middle of a check pass: the database it leaves
// is consistent, holds every host and setting it was told to save, and lacks at
// most the last batch of check results.
//
// The pass runs in a child process: this test program again, started on the test
// below that only runs when LORIMAND_CRASH_DIR names the folder of its database.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "Core/Core.ConfigCheck.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "CoreTestSupport.h"
#include "RefusedConnection.h"
#include "Crypto/ScStorage.h"

extern char** environ;

namespace lorimand {
namespace {

using test::TRefusedConnection;
using test::TTempFolder;

constexpr int HostCount = 2000;
// In the blocking run the check with this number never ends.
constexpr int BlockAt = 350;
// The child adds this host and saves this setting once this many checks began.
constexpr int SaveAfter = 150;
constexpr const char* AddedHost = "added-during-the-pass.example";
constexpr const char* SavedTimeout = "45000";

int ReadCounter(const std::string& file) {
  int value = 0;
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  if (::pread(fd, &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) value = 0;
  ::close(fd);
  return value;
}

// The child: one pass over the hosts of the database in LORIMAND_CRASH_DIR. Each
// check first writes its number to the file "progress"; after SaveAfter checks the
// main thread adds a host and saves a setting, as the windows would, and then
// creates the file "saved". With LORIMAND_CRASH_BLOCK set, check BlockAt never
// returns. The parent kills the process.
TEST(PassCrash, ChildRunsAPass) {
  const char* dir = std::getenv("LORIMAND_CRASH_DIR");
  if (!dir) GTEST_SKIP() << "started by PassCrash.KilledInTheMiddleOfAPass";
  const bool block = std::getenv("LORIMAND_CRASH_BLOCK") != nullptr;
  const std::string folder = dir;
  TLorimandDB db(folder + "/Lorimand.db");
  db.Open();
  TSettingsManager settings(db, nullptr);
  settings.Load();
  THostManager manager(db, settings);
  manager.LoadHosts();
  const int progress = ::open((folder + "/progress").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(progress, 0);
  std::atomic<int> checks{0};
  TCertCheckThreadConfig config;
  config.TrustStoreFactory = [] { return std::unique_ptr<TScStorage>(); };
  config.ConnectionFactory = [&]() -> std::unique_ptr<TCertCheckConnection> {
    const int k = ++checks;
    (void)::pwrite(progress, &k, sizeof k, 0);
    while (block && k == BlockAt) std::this_thread::sleep_for(std::chrono::seconds(1));
    return std::make_unique<TRefusedConnection>();
  };
  manager.SetCheckThreadConfig(config);
  manager.StartChecking();
  while (checks.load() < SaveAfter) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  manager.AddHost(AddedHost, 443, "");
  settings.SetString(SettingTimeout, SavedTimeout);
  settings.Save();
  std::ofstream(folder + "/saved") << "1";
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int64_t Scalar(TSQLiteDBEx& db, const std::string& sql) {
  TSQLiteLock lock(db);
  TSQLiteStatementGuard guard(db);
  db.Prepare(sql);
  return db.Step() ? db.GetInt64(0) : -1;
}

std::string Text(TSQLiteDBEx& db, const std::string& sql) {
  TSQLiteLock lock(db);
  TSQLiteStatementGuard guard(db);
  db.Prepare(sql);
  return db.Step() ? db.GetText(0) : "";
}

// Starts the child and kills it: in the blocking run once its check BlockAt began,
// otherwise at a random moment after the setting was saved while checks go on.
// Returns the number of the last check begun.
int RunAndKill(const TTempFolder& dir, bool block) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=PassCrash.ChildRunsAPass";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("LORIMAND_CRASH_DIR=" + dir.Path.string());
  if (block) env.push_back("LORIMAND_CRASH_BLOCK=1");
  // Under an emulator that the kernel does not hand foreign programs to (qemu-user
  // without binfmt, for the ARM64 build), the child goes through it too.
  std::string emulator = std::getenv("LORIMAND_TEST_EMULATOR") ? std::getenv("LORIMAND_TEST_EMULATOR") : "";
  std::vector<char*> envp, argv = {exe.data(), filter.data(), nullptr};
  if (!emulator.empty()) argv.insert(argv.begin(), emulator.data());
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child's output goes to a file of its folder.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = dir.File("child.log");
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  if (pid <= 0) return 0;
  const std::string progress = dir.File("progress");
  const auto saved = dir.Path / "saved";
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::mt19937 random(std::random_device{}());
  const int killAt = block ? BlockAt : SaveAfter + 50 + static_cast<int>(random() % 600);
  while (!(std::filesystem::exists(saved) && ReadCounter(progress) >= killAt) &&
         std::chrono::steady_clock::now() < limit) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "the child ended by itself";
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (block) {
    // The check hangs: the results before it reach the database within the batch time.
    sqlite3* reader = nullptr;
    if (sqlite3_open_v2(dir.File("Lorimand.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(reader, 1000);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (int64_t rows = -1; rows < BlockAt - 1 && std::chrono::steady_clock::now() < until;) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(reader, "SELECT COUNT(*) FROM CHECK_HISTORY", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
          rows = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    sqlite3_close(reader);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(std::filesystem::exists(saved));
  return ReadCounter(progress);
}

TEST(PassCrash, KilledInTheMiddleOfAPass) {
  for (bool block : {true, false, false, false}) {
    SCOPED_TRACE(block ? "killed while a check hangs" : "killed at a random moment");
    TTempFolder dir;
    {
      TLorimandDB db(dir.File("Lorimand.db"));
      db.Open();
      TSQLiteLock lock(db);
      TSQLiteTransaction transaction(db);
      db.Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(HostCount) +
              ") INSERT INTO HOST (ID, ADDRESS, PORT, ENABLED, SORT_ORDER, CREATED_AT) SELECT x, 'h' || x || "
              "'.example', 443, 1, x, '2026-01-01 00:00:00' FROM n");
      db.Exec("INSERT INTO SETTING (NAME, VALUE) VALUES ('CHECK_INTERVAL', '3600000')");
      transaction.Commit();
    }
    const int lastBegun = RunAndKill(dir, block);
    ASSERT_GT(lastBegun, SaveAfter);

    TLorimandDB db(dir.File("Lorimand.db"));
    ASSERT_NO_THROW(db.Open());  // rolls back what the kill left unfinished
    EXPECT_EQ(Text(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    {
      TSQLiteLock lock(db);
      EXPECT_NO_THROW(CheckConfigurationCopy(db));
    }
    // The host list and the settings as they were saved, the host added during the
    // pass among them.
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM HOST"), HostCount + 1);
    EXPECT_EQ(Scalar(db, std::string("SELECT COUNT(*) FROM HOST WHERE ADDRESS = '") + AddedHost + "'"), 1);
    EXPECT_EQ(Text(db, "SELECT VALUE FROM SETTING WHERE NAME = 'TIMEOUT'"), SavedTimeout);
    EXPECT_EQ(Text(db, "SELECT VALUE FROM SETTING WHERE NAME = 'CHECK_INTERVAL'"), "3600000");
    // One row per stored result (every host is new): the results of all checks
    // that ended (the last one begun may have ended too), but for at most the
    // last batch; all of them when the process is killed while a check hangs.
    const int64_t rows = Scalar(db, "SELECT COUNT(*) FROM CHECK_HISTORY");
    const int64_t ended = lastBegun - 1;
    ::testing::Test::RecordProperty(std::string(block ? "blocked" : "random") + "_ended_" + std::to_string(ended),
                                    std::to_string(rows));
    EXPECT_LE(rows, lastBegun);
    if (block)
      EXPECT_EQ(rows, ended) << "the results before the hanging check were lost";
    else
      EXPECT_GE(rows, ended - static_cast<int64_t>(TCheckResultBatch::MaxRows)) << "checks ended: " << ended;
    EXPECT_EQ(Scalar(db, "SELECT COUNT(DISTINCT HOST_ID) FROM CHECK_HISTORY"), rows);
  }
}

}  // namespace
}  // namespace lorimand
