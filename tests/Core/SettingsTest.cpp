/*
 * These tests run the settings manager against a real SQLite file in a temporary folder. Setters
 * change the manager's memory, Save carries the changes to the SETTING table, and a second manager
 * on the same database proves with Load what was stored. Direct reads of the table check the rows
 * without going through the manager. The rest covers how the getters treat bad or out-of-range
 * text, what a failed Save leaves behind, the language chosen on Load, the check of stored values
 * by SettingProblem, and use from two threads.
 */
#include "Core/Core.Settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "Core/Common.Lang.h"
#include "Core/Core.Storage.h"
#include "CoreTestSupport.h"

namespace lorimand {
namespace {

using test::TPinnedTimeAndLocale;
using test::TTempFolder;

// Member order matters: Dir is built first because Db takes its file name from it, and Db is
// destroyed first, while the folder object still exists.
struct TSettingsFixture {
  TSettingsFixture() : Db(Dir.File("Lorimand.db")) { Db.Open(); }
  // Reads the table itself, so a test sees what was stored and not what a manager holds in memory.
  // The sort by NAME lets callers compare the result with a fixed list.
  std::vector<std::pair<std::string, std::string>> Rows() {
    TSQLiteLock lock(Db);
    TSQLiteStatementGuard guard(Db);
    Db.Prepare("SELECT NAME, VALUE FROM SETTING ORDER BY NAME");
    std::vector<std::pair<std::string, std::string>> rows;
    while (Db.Step()) rows.emplace_back(Db.GetText(0), Db.GetText(1));
    return rows;
  }
  TTempFolder Dir;
  TLorimandDB Db;
};

TEST(Settings, DefaultsOnAnEmptyTable) {
  TSettingsFixture f;
  TSettingsManager s(f.Db, nullptr);
  s.Load();
  EXPECT_EQ(s.CheckInterval(), 86400000);
  EXPECT_EQ(s.Timeout(), 30000);
  EXPECT_EQ(s.DataRetentionDays(), 90);
  EXPECT_EQ(s.DarkMode(), 2);
  EXPECT_EQ(s.TileSize(), 1);
  EXPECT_EQ(s.ColorScheme(), "");
  EXPECT_TRUE(s.AlertNotifications());
  EXPECT_TRUE(s.AlertOnExpiring());
  EXPECT_TRUE(s.AlertOnExpired());
  EXPECT_TRUE(s.AlertOnError());
  EXPECT_FALSE(s.AlertOnRecovery());
  EXPECT_FALSE(s.MinimiseToTray());
  EXPECT_FALSE(s.StartMinimised());
  // The defaults come from the getters; loading an empty table adds no entries for them.
  EXPECT_TRUE(s.Items().empty());
}

TEST(Settings, EveryValueRoundTripsThroughTheTable) {
  TSettingsFixture f;
  {
    TSettingsManager s(f.Db, nullptr);
    s.Load();
    // Each built-in value set here differs from its default, so one lost on the way would show.
    // The 0 days, for instance, must not come back as 90.
    s.SetInteger(SettingCheckInterval, 21600000);
    s.SetInteger(SettingTimeout, 5000);
    s.SetInteger(SettingDataRetentionDays, 0);
    s.SetInteger(SettingDarkMode, 1);
    s.SetInteger(SettingTileSize, 0);
    s.SetString(SettingColorScheme, "Sunset");
    s.SetString(SettingLanguage, "German");
    s.SetBoolean(SettingAlertNotifications, false);
    s.SetBoolean(SettingAlertOnExpiring, false);
    s.SetBoolean(SettingAlertOnExpired, false);
    s.SetBoolean(SettingAlertOnError, false);
    s.SetBoolean(SettingAlertOnRecovery, true);
    s.SetBoolean(SettingMinimiseToTray, true);
    s.SetBoolean(SettingStartMinimised, true);
    s.SetString("NAME WITH \xc3\xa9", "value = with \"quotes\"");
    s.Save();
  }
  {
    // A new manager starts without the first one's memory, so the values below can only come from
    // the table.
    TSettingsManager s(f.Db, nullptr);
    s.Load();
    EXPECT_EQ(s.CheckInterval(), 21600000);
    EXPECT_EQ(s.Timeout(), 5000);
    EXPECT_EQ(s.DataRetentionDays(), 0);
    EXPECT_EQ(s.DarkMode(), 1);
    EXPECT_EQ(s.TileSize(), 0);
    EXPECT_EQ(s.ColorScheme(), "Sunset");
    EXPECT_EQ(s.GetString(SettingLanguage, ""), "German");
    EXPECT_FALSE(s.AlertNotifications());
    EXPECT_FALSE(s.AlertOnExpiring());
    EXPECT_FALSE(s.AlertOnExpired());
    EXPECT_FALSE(s.AlertOnError());
    EXPECT_TRUE(s.AlertOnRecovery());
    EXPECT_TRUE(s.MinimiseToTray());
    EXPECT_TRUE(s.StartMinimised());
    EXPECT_EQ(s.GetString("name with \xc3\xa9", ""), "value = with \"quotes\"");
    EXPECT_EQ(s.GetString("check_interval", ""), "21600000");  // names without regard to case
    // Clearing a value: gone now, and gone after the next start.
    s.SetString(SettingColorScheme, "");
    EXPECT_EQ(s.ColorScheme(), "");
    // An empty value counts as absent: the caller's default is returned, not the empty text.
    EXPECT_EQ(s.GetString(SettingColorScheme, "Citrus"), "Citrus");
    s.Save();
  }
  TSettingsManager s(f.Db, nullptr);
  s.Load();
  EXPECT_EQ(s.GetString(SettingColorScheme, "Citrus"), "Citrus");
  EXPECT_EQ(s.Timeout(), 5000);
  for (const auto& [name, value] : f.Rows()) EXPECT_NE(name, SettingColorScheme);
  // Fifteen names were saved and the colour scheme was cleared, which leaves 14 rows.
  EXPECT_EQ(f.Rows().size(), 14u);
}

TEST(Settings, MalformedNumbersReadAsTheDefault) {
  TSettingsFixture f;
  TSettingsManager s(f.Db, nullptr);
  // The whole text must be a number that fits 32 bits; a leading blank or plus sign is accepted.
  // One past the limit, 2147483648, gives the default 77 and is not cut down to 2147483647.
  struct Case {
    const char* value;
    int32_t expected;  // default 77
  } cases[] = {
      {"12abc", 77}, {"abc", 77},   {"", 77},         {"2147483648", 77}, {"-2147483649", 77},
      {"1.5", 77},   {"0x10", 77},  {"42", 42},       {"-42", -42},       {"+8", 8},
      {" 9", 9},     {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
  };
  for (const auto& c : cases) {
    s.SetString("N", c.value);
    EXPECT_EQ(s.GetInteger("N", 77), c.expected) << c.value;
  }
  // Any number but 0 is meant to read as true, shown here with 2. Text that is no number gives the
  // caller's default, hence "yes" is tried with both defaults.
  s.SetString("B", "2");
  EXPECT_TRUE(s.GetBoolean("B", false));
  s.SetString("B", "0");
  EXPECT_FALSE(s.GetBoolean("B", true));
  s.SetString("B", "yes");
  EXPECT_TRUE(s.GetBoolean("B", true));
  EXPECT_FALSE(s.GetBoolean("B", false));
  EXPECT_TRUE(s.GetBoolean("ABSENT", true));
  EXPECT_FALSE(s.GetBoolean("ABSENT", false));
}

TEST(Settings, FailedSaveRollsBackAndRaises) {
  TSettingsFixture f;
  {
    TSettingsManager s(f.Db, nullptr);
    s.SetString("KEEP", "old");
    s.SetString("GONE", "old");
    s.Save();
  }
  {
    TSQLiteLock lock(f.Db);
    // The trigger refuses only the name BAD, so a save fails on one row while the others would be
    // accepted.
    f.Db.Exec(
        "CREATE TRIGGER REFUSE BEFORE INSERT ON SETTING WHEN NEW.NAME = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  TSettingsManager s(f.Db, nullptr);
  s.Load();
  s.SetString("KEEP", "new");
  s.SetString("GONE", "");
  s.SetString("BAD", "x");
  try {
    s.Save();
    FAIL() << "no exception";
  } catch (const ESQLiteException& e) {
    EXPECT_EQ(std::string(e.what()), "Abort due to constraint violation: refused");
  }
  EXPECT_FALSE(f.Db.InTransaction());
  // Neither the new KEEP nor the removal of GONE may remain, whichever was carried out before BAD
  // was refused.
  EXPECT_EQ(f.Rows(), (std::vector<std::pair<std::string, std::string>>{{"GONE", "old"}, {"KEEP", "old"}}));
  // Memory keeps the changes; a later save without the refused name writes them all.
  s.SetString("BAD", "");
  // The trigger is still in place; this save succeeds because an empty BAD needs no insert.
  s.Save();
  EXPECT_EQ(f.Rows(), (std::vector<std::pair<std::string, std::string>>{{"KEEP", "new"}}));
}

TEST(Settings, LoadSelectsTheLanguage) {
  TSettingsFixture f;
  TPinnedTimeAndLocale pin(46088.5, 0x0416);  // Portuguese (Brazil)
  TLanguage lang;
  lang.Parse(BuiltInLanguagesText());
  TSettingsManager s(f.Db, &lang);
  s.Load();  // first start, empty table: the system language
  EXPECT_EQ(lang.CurrentLanguage(), "Portuguese");
  EXPECT_EQ(s.Language(), "Portuguese");
  s.SetString(SettingLanguage, "Japanese");
  s.Save();
  // Both managers share one TLanguage, so this Load replaces the language the first one selected.
  TSettingsManager again(f.Db, &lang);
  again.Load();
  EXPECT_EQ(lang.CurrentLanguage(), "Japanese");
  again.SetString(SettingLanguage, "Klingon");
  again.Save();
  again.Load();
  EXPECT_EQ(lang.CurrentLanguage(), "English");  // unknown names fall back
}

TEST(Settings, TimeoutAndIntervalGettersGiveTheValuesInForce) {
  TSettingsFixture f;
  TSettingsManager s(f.Db, nullptr);
  // One text is fed to both settings because their limits differ: 5000 is a valid timeout but is
  // raised to the minimum as an interval. Numbers out of range move to the nearest limit, while
  // text that is no number gives the default.
  struct Case {
    const char* value;
    int32_t timeout;
    int32_t interval;
  } cases[] = {
      {"", DefaultTimeout, DefaultCheckInterval},
      {"1", MinCheckTimeout, MinCheckInterval},
      {"-5", MinCheckTimeout, MinCheckInterval},
      {"5000", 5000, MinCheckInterval},
      {"60000", 60000, 60000},
      {"120000", 120000, 120000},
      {"120001", MaxCheckTimeout, 120001},
      {"2147483647", MaxCheckTimeout, 2147483647},
      {"x", DefaultTimeout, DefaultCheckInterval},
  };
  for (const auto& c : cases) {
    s.SetString(SettingTimeout, c.value);
    s.SetString(SettingCheckInterval, c.value);
    EXPECT_EQ(s.Timeout(), c.timeout) << c.value;
    EXPECT_EQ(s.CheckInterval(), c.interval) << c.value;
  }
}

// SettingProblem is stricter than the getters: a timeout of 4999 is reported here, where Timeout
// would raise it to the minimum.
TEST(Settings, StoredValuesTheProgramWouldNotWriteAreNamed) {
  // The longest name a setting may have is shown whole in a message about its value.
  const std::string longName(MaxSettingNameBytes, 'N');
  // Kept in a named string because the last case stores only a pointer to its text.
  const std::string longNameProblem = "setting " + longName + " holds a control character";
  struct Case {
    std::string name;
    std::string value;
    const char* problem;  // empty: taken
  } cases[] = {
      {"TIMEOUT", "30000", ""},
      {"timeout", " +5000 ", ""},
      {"TIMEOUT", "", ""},
      {"TIMEOUT", "4999", "setting TIMEOUT is 4999, outside 5000 to 120000"},
      {"TIMEOUT", "120001", "setting TIMEOUT is 120001, outside 5000 to 120000"},
      {"TIMEOUT", "2147483648", "setting TIMEOUT is not a whole number"},
      {"CHECK_INTERVAL", "59999", "setting CHECK_INTERVAL is 59999, outside 60000 to 2147483647"},
      {"CHECK_INTERVAL", "0x10000", "setting CHECK_INTERVAL is not a whole number"},
      {"DATA_RETENTION_DAYS", "-7", ""},
      {"DARK_MODE", "3", "setting DARK_MODE is 3, outside 0 to 2"},
      {"TILE_SIZE", "2", ""},
      {"ALERT_ON_ERROR", "2", "setting ALERT_ON_ERROR is 2, outside 0 to 1"},
      {"START_MINIMISED", "1", ""},
      {"COLOR_SCHEME", "Sunset", ""},
      {"LANGUAGE", "Portugu\xc3\xaas", ""},
      {"NAME WITH \xc3\xa9", "any text", ""},
      {"COLOR_SCHEME", std::string(MaxSettingValueBytes, 'x'), ""},
      {"COLOR_SCHEME", std::string(MaxSettingValueBytes + 1, 'x'), "setting COLOR_SCHEME is 4097 bytes long"},
      {"COLOR_SCHEME", "a\nb", "setting COLOR_SCHEME holds a control character"},
      {"COLOR_SCHEME", "\xc3", "setting COLOR_SCHEME is not UTF-8 text"},
      {"", "1", "a setting has no name"},
      {std::string(MaxSettingNameBytes + 1, 'N'), "1", "a setting name is 65 bytes long"},
      {"TAB\tNAME", "1", "a setting name holds a control character"},
      {"DEL\x7fNAME", "1", "a setting name holds a control character"},
      {"BAD\xffNAME", "1", "a setting name is not UTF-8 text"},
      {longName, "1", ""},
      {longName, "\x7f", longNameProblem.c_str()},
  };
  for (const auto& c : cases) {
    const std::string problem = SettingProblem(c.name, c.value);
    // The empty case needs its own exact comparison, since every text starts with an empty prefix.
    // The other cases compare only the start of the message.
    if (*c.problem == '\0')
      EXPECT_EQ(problem, "") << c.name << "=" << c.value;
    else
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.name << "=" << c.value << ": " << problem;
  }
}

TEST(Settings, ReadersAndWritersOnTwoThreads) {
  TSettingsFixture f;
  TSettingsManager s(f.Db, nullptr);
  s.SetInteger(SettingTimeout, 10000);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      int32_t v = s.Timeout();
      // Only the two values written below and the default are acceptable; anything else would be a
      // half-made change. The thread counts such reads, and the test checks the count after the
      // join.
      if (v != 10000 && v != 20000 && v != DefaultTimeout) ++bad;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    s.SetInteger(SettingTimeout, i % 2 ? 10000 : 20000);
    // Seven names are set and cleared in turn, so other entries change while the reader looks up
    // the timeout. OTHER0 is cleared at 0 and set at 7.
    s.SetString("OTHER" + std::to_string(i % 7), i % 3 ? "x" : "");
    if (i % 500 == 0) s.Save();
  }
  // Must come before the join, as the reader loops until it sees this flag.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace lorimand
