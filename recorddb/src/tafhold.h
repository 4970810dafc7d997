// Holding the activity file for the life of an open.
//
// A one-user or exclusive open trusts that no other process updates the
// activity file, recovers its listed logs or writes the database files while
// it is open; its own data files are opened only when first used and may be
// closed between uses, so their share modes cannot say so. The task therefore
// holds the activity file from the start of d_open to the end of d_close:
// a lock on one byte far beyond the record (not the record's own lock), taken
// without waiting, exclusive for a one-user or exclusive open and shared for
// a shared one. The hold belongs to the process: the tasks of one process
// share it, so their own later opens still work; another process's open is
// refused before it reads or writes the activity file or a log.
#pragma once

#include <string>

#include "recorddb/db.h"

namespace rdb {

// Takes the current task's hold on its activity file (creating a fresh file
// when there is none). Returns 0; -940 "file in use" (reported) when another
// process holds the file against this open; -906 (reported) when the file
// cannot be opened or locked. On failure the task holds nothing.
[[nodiscard]] DB_STATUS taf_hold(bool exclusive);

// Gives up the current task's hold, if it has one.
void taf_release();

// Holds the current task's transaction log (`path`, created when missing)
// for the life of a shared open: a lock on one byte far beyond any log
// content, taken without waiting. Returns 0; -940 "file in use" (reported)
// when another live user holds the same log (two users whose user ids
// begin alike would otherwise write one log); -906 (reported) when it cannot
// be opened.
[[nodiscard]] DB_STATUS log_hold(const std::string& path);

// Gives up the current task's log hold, if it has one.
void log_release();

}  // namespace rdb
