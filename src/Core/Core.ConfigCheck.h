#pragma once

// The check a configuration file passes before it may replace the program's
// database. It runs on a read-only copy of the file (TSQLiteDB::RestoreFrom has
// already checked the header and the file's integrity) and reads nothing but the
// schema table, the pragmas that describe it and the rows of the three tables.

namespace lorimand {

class TSQLiteDB;

// Raises ERestoreRejected unless the open database is one this program wrote:
// - Schema: exactly the tables and columns (names and declared types) of
//   LorimandSchemaStatements and the indexes it makes or some of them (a missing
//   one is made after the import), each defined by the same statement, and nothing
//   else in the schema (no trigger, no view, no other table or index) but the
//   RetiredIndexes as earlier versions made them (dropped after the import).
// - Values: every HOST row passes ReadHostRow; every SETTING row passes
//   SettingProblem, with no name twice (names compare without case) and at most
//   MaxSettingRows rows; every CHECK_HISTORY row has its columns within what the
//   program writes and belongs to a HOST row (no foreign-key violation).
// The detail names the first failure and, for rows, how many rows fail.
void CheckConfigurationCopy(TSQLiteDB& copy);

}  // namespace lorimand
