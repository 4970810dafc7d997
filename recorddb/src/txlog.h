// The task's transaction log file. Inside a transaction it is the overflow
// area for changed pages the page cache must evict; for a logged commit it is
// the write-ahead log: every changed page and page zero and the page index go
// here and are synced before any database file is touched, so that recovery
// can replay a commit interrupted by a crash from this file alone.
//
// Everything works for the current task (cur()) and reports errors through
// dberr with the module name OVFCNS; the log's state lives in the task
// context. Every call that reaches the log or a database file may block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace rdb {

// ---- the file layout, shared by the writer here and by recovery
//
// u16 N | N x (u16 page size, 48-byte name) | N x 13-byte directory record |
// per file an area: bitmap, index pages, 12-byte page zero | page images.
// Directory record: i32 extent, i32 area position, u8 page zero logged,
// 4 reserved bytes. Integers are little-endian.
inline constexpr std::int32_t kLogFileEntrySize = 50;
inline constexpr std::int32_t kLogNameSize = 48;
inline constexpr std::int32_t kLogDirRecordSize = 13;
inline constexpr std::int32_t kLogIndexPageSize = 1024;
inline constexpr std::int32_t kLogIndexEntries = 256;

// Index pages of a file with `extent` pages.
inline std::int32_t log_index_pages(std::int32_t extent) {
  return (extent + kLogIndexEntries - 1) / kLogIndexEntries;
}
// Bytes of the bitmap over `index_pages` index pages (16 bits used per word).
inline std::int32_t log_bitmap_size(std::int32_t index_pages) { return (index_pages + 15) / 16 * 4; }
// Index page j is bit 15 - j % 16 of 32-bit word j / 16.
inline bool log_bit(const std::uint32_t* words, std::int32_t j) { return (words[j / 16] >> (15 - j % 16)) & 1u; }

// ---- operations

// At database open: sets the log name when unset, gives the log the file
// number after the last database file and fills its file table entry, sizes
// the per-file log state, clears the spill mark and marks the header
// unwritten. 0 or -35.
[[nodiscard]] DB_STATUS log_setup();
// At transaction begin: writes the header (file count, page sizes, names)
// when it is unwritten or truncatelog is on, then lays out one area per file
// for this transaction. 0, -906, -912, -913, -900 or -904.
[[nodiscard]] DB_STATUS log_begin();
// Computes a file's extent, reserves its area at the log's end and gives it a
// zeroed bitmap. 0 or -904.
[[nodiscard]] DB_STATUS log_init_file(std::int32_t file);
// The pages a file had when the transaction began.
std::int32_t log_extent(std::int32_t file);
// The log position of a page logged in the running transaction, 0 when it is
// not in the log. Reading the index page can fail: then its status.
[[nodiscard]] DB_STATUS log_find_page(std::int16_t file, std::int32_t page, std::int32_t* position);
// Writes one changed page of the data cache: into the log (a page seen for the
// first time gets the next image position and an index entry), or, beyond
// its file's extent, straight into its database file. The page keeps its log
// position; the cache's eviction, not the commit's flush, sets the spill mark.
[[nodiscard]] DB_STATUS log_write_page(PageSlot& slot);
// Writes a file's page-zero entry into its area; the entry stays changed so
// that the commit writes it to the database file too. 0, -939 or an I/O error.
[[nodiscard]] DB_STATUS log_write_pg0(std::int32_t file);
// Writes the directory, the bitmaps and the changed index pages and syncs the
// log, side by side with every database file written since its last sync:
// after a 0 the log and the pages beyond the extents are on disk. With
// `mark` nothing is synced: the log's end mark is taken instead, and the
// caller syncs the log with the listing that carries the mark. 0, -939 or
// an I/O error.
[[nodiscard]] DB_STATUS log_finish(LogMark* mark = nullptr);
// The end mark of the log open as `handle`: its first `limit` bytes (fewer
// when the file is shorter) and their sum. False when it cannot be read.
[[nodiscard]] bool log_measure(int handle, std::uint32_t limit, LogMark* mark);

// The database files the transaction's log holds pages of, by the names its
// header gives them: what a reader of the finished log's file table finds.
std::vector<std::string> log_files_with_pages();
// Copies the logged pages the cache does not hold into their database files
// and marks cached images read back from the log changed, so that the
// following flush writes them. 0, -939 or an I/O error.
[[nodiscard]] DB_STATUS log_apply();
// For one database (by number) or all (-2): closes the log file, forgets the
// log's index pages and those files' log state and renumbers the log file;
// for all, marks the name unset.
void log_close(std::int32_t dbn);
// Closes the log file handle.
void log_close_file();
// The open handle the task keeps of its log of that name between the log's
// turns, -1 none.
int log_parked_handle(std::string_view name);
// The log's file name as the task opens it (empty before log_setup).
std::string_view log_path();
// Whether the task has a second log to take turns with.
bool log_has_second();
// Makes the task's other log the one in use (outside a transaction): the
// handle of the one in use is closed and its index pages forgotten.
void log_switch();

}  // namespace rdb
