// The engine's file layer: a per-thread table of 256 open files addressed by
// small integer handles, with the engine's open flags, share flags and
// byte-range locks; opening database files with the task's share and
// read-only settings the caller passes; and bringing files to disk. The
// layer knows nothing of tasks or the page cache: it reports to its caller.
//
// Failures return -1 and set errno (EACCES for a share or lock conflict,
// ENOSPC for a full disk, ENOENT for a missing file); argument errors go to
// the thread's message callback (set_message_callback). Handles are valid only on the thread that
// opened them. Every call may block on the disk.
#pragma once

#include <cstdint>
#include <cstddef>
#include <span>

#include "recorddb/db.h"

namespace rdb {

// Open flags.
enum : int {
  ZO_RDWR = 0x0002,
  ZO_CREAT = 0x0100,
  ZO_TRUNC = 0x0200,
  ZO_EXCL = 0x0400,
  ZO_BINARY = 0x8000,
};
// Share flags (one value).
enum : int {
  ZSH_SHARE_READ = 0x10,
  ZSH_EXCLUSIVE = 0x20,
  ZSH_SHARE_ALL = 0x40,
};
// Permission bits.
enum : int { ZP_WRITE = 0x80, ZP_READ = 0x100 };

inline constexpr int kHandleTableSize = 256;

[[nodiscard]] int ZVX_sopen(const char* name, int oflag, int shflag, int pmode);
// Return the bytes moved (fewer at the end of the file) or -1.
[[nodiscard]] int ZVX_read(int handle, void* buf, unsigned count);
[[nodiscard]] int ZVX_write(int handle, const void* buf, unsigned count);
// Origin 0 from the start, 1 from the current position, 2 from the end.
[[nodiscard]] std::int64_t ZVX_lseek(int handle, std::int64_t offset, int origin);
// Forces the file's data to disk.
[[nodiscard]] int ZVX_flush(int handle);
// Whether the file's written pages ride with a sync of another file on its
// device (pl::File::covered_by_flush), as file_sync_parallel lets them.
[[nodiscard]] bool ZVX_covered_by_flush(int handle);
// The slot is freed whether or not the close succeeds.
[[nodiscard]] int ZVX_close(int handle);
// Locks (mode 1) or unlocks (mode 0) `length` bytes at the current position;
// never waits.
[[nodiscard]] int ZVX_locking(int handle, int mode, std::int64_t length);
// Locks one byte at `at`, waiting while another handle holds it: for bytes
// that are held only for short moments. 0 or -1 with errno set.
[[nodiscard]] int file_lock_wait(int handle, std::int64_t at);
// The identity of the file behind a handle (the same for every name and
// handle of one file); false for a handle not in use.
[[nodiscard]] bool file_identity(int handle, std::uint64_t* dev, std::uint64_t* ino);
// Forces several files of this thread to disk together, the syncs running
// side by side on helper threads; ok[i] says whether handles[i] made it.
void file_sync_parallel(std::span<const int> handles, std::span<std::uint8_t> ok);
// Hands a text to the thread's message callback, when one is set.
void file_message(const char* text);
// Handles in use on this thread.
int zvx_open_count();
// Positional reads (file_read_at) this thread has asked of its files.
std::uint64_t file_reads_at();

// Positional I/O; the handle's position stays where it was.
// Reads up to `len` bytes at `offset`: the count (fewer only at the end of
// the file), or -1 with errno set.
int file_read_at(int handle, std::int64_t offset, void* data, std::size_t len);
// Reads exactly `len` bytes at `offset`: 0, or `io_error` (not reported) on
// an error or a file that ends before.
[[nodiscard]] DB_STATUS file_read_exact(int handle, std::int64_t offset, void* data, std::size_t len,
                                        DB_STATUS io_error);
// Writes all `len` bytes at `offset`: 0, or (not reported) `disk_full` when
// the disk is full and `io_error` for any other failure.
[[nodiscard]] DB_STATUS file_write_at(int handle, std::int64_t offset, const void* data, std::size_t len,
                                      DB_STATUS io_error, DB_STATUS disk_full = DBE_DISK_FULL);

// Opens a database, log or activity file with the share mode and read-only
// option the caller passes (the task's): the handle, or -1 with errno
// (EACCES for a share conflict).
int open_db_file(const char* name, int flags, std::uint32_t options, int share);
// The name open_db_file opened last on this thread (at most 48 characters).
const char* last_db_file_name();

}  // namespace rdb
