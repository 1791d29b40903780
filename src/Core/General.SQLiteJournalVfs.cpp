/*
 * Gathers the consecutive small writes SQLite makes to a main rollback journal into a memory
 * buffer and hands them to the platform's VFS as larger writes. Open wraps only main journals;
 * other files are opened as the platform's own objects, and their later calls bypass this code.
 * Whatever reads, measures, truncates, syncs or closes a journal writes the gathered bytes out
 * first, so the platform sees the writes in the order SQLite issued them. JournalGatheringVfsName
 * must run before a connection can open with this VFS.
 */
#include "Core/General.SQLiteJournalVfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>

namespace lorimand {

namespace {

constexpr const char* VfsName = "lorimand-journal";

// Set by Register before gVfs is registered, so the forwarding functions can use it without a null
// check.
sqlite3_vfs* gBase = nullptr;
// SQLite keeps a pointer to this after registration, so it needs static lifetime.
sqlite3_vfs gVfs;

// A main journal: this header, then the platform's file object. Any other file is
// the platform's object alone, opened in the same memory.
struct TJournalFile {
  // Must stay the first member: SQLite passes a pointer to it, which Journal casts back to the
  // whole header.
  sqlite3_file Base;  // its methods are JournalMethods
  sqlite3_file* Real;
  unsigned char* Buffer;  // null: writes are not gathered (no memory)
  // Bytes gathered, 0 to JournalGatherBytes; at 0, Start means nothing.
  int Used;
  sqlite3_int64 Start;  // the file offset of Buffer[0]
};

// Where the platform's object starts behind the header, aligned for any type.
constexpr size_t RealOffset = (sizeof(TJournalFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

TJournalFile* Journal(sqlite3_file* file) { return reinterpret_cast<TJournalFile*>(file); }

int Flush(TJournalFile* f) {
  if (f->Used == 0) return SQLITE_OK;
  const int rc = f->Real->pMethods->xWrite(f->Real, f->Buffer, f->Used, f->Start);
  // A refused write stays gathered and is handed on again by the next call, which
  // fails as well while the system refuses it: SQLite, which learns of the failure
  // only then, rolls back from a journal that lacks none of the pages it changed.
  if (rc == SQLITE_OK) f->Used = 0;
  return rc;
}

// The platform's file is closed even when the last write fails; that write's error is the one
// returned.
int JournalClose(sqlite3_file* file) {
  TJournalFile* f = Journal(file);
  const int flushed = Flush(f);
  const int closed = f->Real->pMethods->xClose(f->Real);
  sqlite3_free(f->Buffer);
  f->Buffer = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

// A rollback may ask for records still in the buffer, which the platform's file does not hold yet.
int JournalRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  TJournalFile* f = Journal(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->Real->pMethods->xRead(f->Real, data, amount, offset);
}

// Success can mean only that the bytes were gathered; a write error then shows up in a later call.
// With Start 512 and Used 4, a 4096-byte write at offset 516 continues the run and, if it fits,
// makes Used 4100. A write at offset 0 would instead flush the run and begin a new one.
int JournalWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  TJournalFile* f = Journal(file);
  if (f->Buffer != nullptr && amount > 0) {
    if (f->Used > 0 && offset == f->Start + f->Used && amount <= JournalGatherBytes - f->Used) {
      std::memcpy(f->Buffer + f->Used, data, static_cast<size_t>(amount));
      f->Used += amount;
      return SQLITE_OK;
    }
    // Flushed before the new bytes are taken or passed on, so where writes overlap the later one
    // wins.
    if (int rc = Flush(f); rc != SQLITE_OK) return rc;
    if (amount < JournalGatherBytes) {
      std::memcpy(f->Buffer, data, static_cast<size_t>(amount));
      f->Used = amount;
      f->Start = offset;
      return SQLITE_OK;
    }
  }
  return f->Real->pMethods->xWrite(f->Real, data, amount, offset);
}

// Flushing after the cut instead could write beyond the new end and make the file grow again.
int JournalTruncate(sqlite3_file* file, sqlite3_int64 size) {
  TJournalFile* f = Journal(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->Real->pMethods->xTruncate(f->Real, size);
}

// The platform can only make durable what it has been given, and SQLite relies on a synced journal
// before it overwrites database pages.
int JournalSync(sqlite3_file* file, int flags) {
  TJournalFile* f = Journal(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->Real->pMethods->xSync(f->Real, flags);
}

int JournalFileSize(sqlite3_file* file, sqlite3_int64* size) {
  TJournalFile* f = Journal(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->Real->pMethods->xFileSize(f->Real, size);
}

int JournalLock(sqlite3_file* file, int level) { return Journal(file)->Real->pMethods->xLock(Journal(file)->Real, level); }

int JournalUnlock(sqlite3_file* file, int level) {
  return Journal(file)->Real->pMethods->xUnlock(Journal(file)->Real, level);
}

int JournalCheckReservedLock(sqlite3_file* file, int* result) {
  return Journal(file)->Real->pMethods->xCheckReservedLock(Journal(file)->Real, result);
}

int JournalFileControl(sqlite3_file* file, int op, void* arg) {
  TJournalFile* f = Journal(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->Real->pMethods->xFileControl(f->Real, op, arg);
}

int JournalSectorSize(sqlite3_file* file) { return Journal(file)->Real->pMethods->xSectorSize(Journal(file)->Real); }

int JournalDeviceCharacteristics(sqlite3_file* file) {
  return Journal(file)->Real->pMethods->xDeviceCharacteristics(Journal(file)->Real);
}

// Version 1: a journal is never mapped into memory nor shares memory.
const sqlite3_io_methods JournalMethods = {
    1,
    JournalClose,
    JournalRead,
    JournalWrite,
    JournalTruncate,
    JournalSync,
    JournalFileSize,
    JournalLock,
    JournalUnlock,
    JournalCheckReservedLock,
    JournalFileControl,
    JournalSectorSize,
    JournalDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* out, int flags, int* outFlags) {
  if ((flags & SQLITE_OPEN_MAIN_JOURNAL) == 0) return gBase->xOpen(gBase, name, out, flags, outFlags);
  TJournalFile* f = Journal(out);
  f->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(out) + RealOffset);
  // Zeroed so that a failed xOpen which sets nothing leaves pMethods null for the test below.
  std::memset(f->Real, 0, static_cast<size_t>(gBase->szOsFile));
  const int rc = gBase->xOpen(gBase, name, f->Real, flags, outFlags);
  if (f->Real->pMethods == nullptr) {
    // Nothing to close: SQLite looks only at the methods of what it opened.
    out->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  // When this returns null, JournalWrite passes each write straight on and Used stays 0, so Flush
  // has nothing to do.
  f->Buffer = static_cast<unsigned char*>(sqlite3_malloc(JournalGatherBytes));
  f->Used = 0;
  f->Start = 0;
  // Set even if rc is an error: the platform left methods in place, so its object still has to be
  // closed, through JournalClose.
  out->pMethods = &JournalMethods;
  return rc;
}

// This and the functions below pass gBase on, not their own first argument, because the platform's
// functions expect their own VFS object.
int Delete(sqlite3_vfs*, const char* name, int syncDir) { return gBase->xDelete(gBase, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* result) { return gBase->xAccess(gBase, name, flags, result); }
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return gBase->xFullPathname(gBase, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return gBase->xDlOpen(gBase, name); }
void DlError(sqlite3_vfs*, int size, char* message) { gBase->xDlError(gBase, size, message); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return gBase->xDlSym(gBase, handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { gBase->xDlClose(gBase, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return gBase->xRandomness(gBase, size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return gBase->xSleep(gBase, microseconds); }
int CurrentTime(sqlite3_vfs*, double* now) { return gBase->xCurrentTime(gBase, now); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return gBase->xGetLastError(gBase, size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) { return gBase->xCurrentTimeInt64(gBase, now); }

const char* Register() {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  // xCurrentTimeInt64, which is forwarded, exists only from version 2 of the VFS structure.
  if (base == nullptr || base->iVersion < 2) return nullptr;
  gBase = base;
  std::memset(&gVfs, 0, sizeof gVfs);
  gVfs.iVersion = 2;
  const size_t journalSize = RealOffset + static_cast<size_t>(base->szOsFile);
  // SQLite allocates this many bytes per open file, so it must cover header and platform object
  // together. A 40-byte header with 16-byte alignment puts the object at 48; a 120-byte object
  // then needs 168.
  gVfs.szOsFile = static_cast<int>(journalSize > static_cast<size_t>(base->szOsFile) ? journalSize : base->szOsFile);
  gVfs.mxPathname = base->mxPathname;
  gVfs.zName = VfsName;
  gVfs.xOpen = Open;
  gVfs.xDelete = Delete;
  gVfs.xAccess = Access;
  gVfs.xFullPathname = FullPathname;
  gVfs.xDlOpen = DlOpen;
  gVfs.xDlError = DlError;
  gVfs.xDlSym = DlSym;
  gVfs.xDlClose = DlClose;
  gVfs.xRandomness = Randomness;
  gVfs.xSleep = Sleep;
  gVfs.xCurrentTime = CurrentTime;
  gVfs.xGetLastError = GetLastError;
  gVfs.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 0 keeps the platform's VFS as the default; a connection gets this one only by naming it.
  if (sqlite3_vfs_register(&gVfs, 0) != SQLITE_OK) return nullptr;
  return VfsName;
}

}  // namespace

// The static runs Register once, even with several threads calling. A null result is kept too and
// not tried again.
const char* JournalGatheringVfsName() {
  static const char* const name = Register();
  return name;
}

}  // namespace lorimand
