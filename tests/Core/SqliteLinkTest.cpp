#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

// The program links SQLite as a shared library; this proves the library loads and works.
TEST(SqliteLink, InMemoryDatabaseRoundTrip) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE T(V TEXT); INSERT INTO T VALUES('Grüße');", nullptr, nullptr, &err),
            SQLITE_OK)
      << (err ? err : "");
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT V FROM T", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), "Grüße");
  sqlite3_finalize(st);
  sqlite3_close(db);
}
