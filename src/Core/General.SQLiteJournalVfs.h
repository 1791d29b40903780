#pragma once

// An SQLite file system layer over the platform's own that gathers the writes of a
// rollback journal. SQLite writes each page it journals as three writes (its
// number, its content, a checksum), one system call each; a transaction that
// changes thousands of pages spends much of its time in those calls. This layer
// keeps consecutive writes of a main rollback journal in memory, up to
// JournalGatherBytes, and hands them to the platform's layer as one write before
// anything else touches the journal: a sync, a read, a size query or truncation,
// a file control, a write elsewhere in the file, or its close. So every byte is
// written before the journal is synced, which is the only point SQLite relies
// on: it never changes the database file before the journal's sync. A write that
// fails is reported by the call that hands it on (a sync fails, and SQLite rolls
// the transaction back) and stays gathered, to be handed on again by the next
// call: never dropped, so the journal SQLite rolls back from is whole. The database file and every other file go straight to
// the platform's layer.

namespace lorimand {

// Writes of a journal are gathered up to this many bytes; SQLite's own Unix layer
// takes at most 128 KiB less one byte in one write.
inline constexpr int JournalGatherBytes = 120 * 1024;

// The name to open connections with (sqlite3_open_v2), registered on the first
// call over the default layer of that moment; null when it could not be
// registered (the default layer is then used).
const char* JournalGatheringVfsName();

}  // namespace lorimand
