// Transactions of the record database engine. Every change a task makes to
// its open databases between d_trbegin and d_trend reaches the database files
// completely or not at all, also across a crash: the commit writes the
// changes to the task's transaction log, syncs it and lists it in the
// transaction activity file before any database file is touched, and a log
// still listed after a crash is replayed when the databases are next opened.
//
// The calls run in the engine's call frame for the given task (no database
// number) and block on the disk; d_trend may wait for a free slot in the
// activity file.
#pragma once

#include "recorddb/db.h"

namespace rdb {
// The name of the threads that sync files side by side for commits: started
// as more syncs run at once, and kept for the life of the process.
inline constexpr char kSyncThreadName[] = "rdb-filesync";
}  // namespace rdb

// Begins a transaction named `id` (its first 20 characters are kept).
[[nodiscard]] DB_STATUS d_trbegin(const char* id, TASK_HANDLE* task);
// Commits the running transaction.
[[nodiscard]] DB_STATUS d_trend(TASK_HANDLE* task);
// Abandons the running transaction; always 0 (-27 is reported when none is
// running).
[[nodiscard]] DB_STATUS d_trabort(TASK_HANDLE* task);
