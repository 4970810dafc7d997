// File initialisation: new, empty data and key files.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "dberr.h"
#include "dio.h"
#include "fileio.h"
#include "pl/clock.h"
#include "task.h"

namespace rdb {

namespace {

// Empties data and key files by truncating them and writing fresh first pages. d_initfile handles
// one file and d_initialize runs it over each file of a database; both pass common_checks before a
// database is selected. The order inside d_initfile matters: locks are checked and pending work is
// settled before the file is truncated, and page zero is read again once the new pages are
// written.
constexpr const char* kModule = "INITFILE";
constexpr char kBanner[] = "Tessaly Data Manager Version 3.30";

// Takes the task-wide file index, not the number within the database. An index outside lock_words
// counts as not locked.
bool exclusively_locked(const TASK_CONTEXT* ctx, std::int32_t file) {
  return static_cast<std::size_t>(file) < ctx->lock_words.size() && ctx->lock_words[file].exclusive != 0;
}

// Checks common to both calls, made before a database is selected.
[[nodiscard]] DB_STATUS common_checks(const TASK_CONTEXT* ctx, bool readonly_first) {
  // The flag only decides which error wins when a read-only task has no database open:
  // DBE_READONLY with it, DBE_NOT_OPEN without.
  if (readonly_first && (ctx->options & OPT_READONLY)) return dberr(DBE_READONLY, kModule, __LINE__);
  if (ctx->dbs.empty()) return dberr(DBE_NOT_OPEN, kModule, __LINE__);
  if (ctx->options & OPT_READONLY) return dberr(DBE_READONLY, kModule, __LINE__);
  if ((ctx->options & OPT_NOVELLTRX) && !ctx->transaction_id.empty())
    return dberr(DBE_TRANSACTION_ACTIVE, kModule, __LINE__);
  return 0;
}

DB_STATUS write_page(int handle, std::int64_t offset, const std::vector<std::byte>& page) {
  if (const DB_STATUS closed = before_data_write(cur()); closed != 0) return closed;
  return file_write_at(handle, offset, page.data(), page.size(), DBE_WRITE);
}

// Writes the new file's pages and forces them to disk: 0 or the write error.
[[nodiscard]] DB_STATUS write_new_file(TASK_CONTEXT* ctx, std::int32_t file, int handle) {
  const FILE_ENTRY& f = ctx->tables.files[static_cast<std::size_t>(file)];
  const DB_ENTRY& db = ctx->dbs[static_cast<std::size_t>(ctx->selected_db)];
  // Pages are built in at least 64 bytes and written at the file's page
  // size, so a tiny page just cuts the banner.
  std::vector<std::byte> zero, one;
  // The 64 bytes leave room for the 20-byte header and the 34-byte banner with its NUL, which end
  // at byte 54.
  const std::size_t build = std::max<std::size_t>(static_cast<std::size_t>(f.page_size), 64);
  try {
    zero.assign(build, std::byte{0});
  } catch (const std::bad_alloc&) {
    return dberr(DBE_NO_MEMORY, kModule, __LINE__);
  }
  const auto now = static_cast<std::int32_t>(pl::unix_time());
  const bool key = f.type == 'k';
  // Next slot number to hand out. A key file's page 1 is its root, so it starts at 2; a data file
  // starts at 1 unless the loop below puts a record in slot 1.
  std::int32_t next = key ? 2 : 1;
  if (key) {
    one.assign(zero.size(), std::byte{0});
    put_i32(one.data(), now);
    put_i16(one.data() + 4, 0);
    // No entries and a first child of -1 make an empty leaf, which the key code accepts only for
    // the root.
    put_i32(one.data() + 6, -1);
  } else {
    for (std::int16_t r = db.records.first; r < db.records.first + db.records.count; ++r) {
      const RECORD_ENTRY& rec = ctx->tables.records[static_cast<std::size_t>(r)];
      if (rec.field_count != -1 || rec.file != file) continue;
      next = 2;
      one.assign(zero.size(), std::byte{0});
      put_i32(one.data(), now);
      put_i16(one.data() + 4, static_cast<std::int16_t>(r - db.records.first));
      // The file's number within the database goes above the low 24 bits, the slot number into
      // them: slot 1 of file 2 gives 0x02000001.
      const DB_ADDRESS self = (static_cast<DB_ADDRESS>(file - db.files.first) << 24) | 1u;
      put_i32(one.data() + 6, static_cast<std::int32_t>(self));
      // The slot begins at byte 4 of the page, so these two values fill its bytes 6 to 13 and
      // complete the 14-byte header of a timestamped record.
      if (rec.flags & REC_TIMESTAMPED) {
        put_i32(one.data() + 10, 1);
        put_i32(one.data() + 14, 1);
      }
      break;
    }
  }
  put_i32(zero.data(), key ? -1 : 0);
  put_i32(zero.data() + 4, next);
  put_i32(zero.data() + 8, key ? 0 : 1);
  put_i32(zero.data() + 12, now);
  put_i32(zero.data() + 16, 0);
  std::memcpy(zero.data() + 20, kBanner, std::min(sizeof kBanner, zero.size() - 20));
  zero.resize(static_cast<std::size_t>(f.page_size));
  if (!one.empty()) one.resize(zero.size());

  DB_STATUS st = write_page(handle, 0, zero);
  if (st == 0 && !one.empty()) st = write_page(handle, f.page_size, one);
  // write_page returns file_write_at's errors unreported, so they are reported here.
  if (st != 0) return dberr(st, kModule, __LINE__);
  // A new database must not look initialised when it is not on disk.
  if (ZVX_flush(handle) != 0) return dberr(DBE_WRITE, kModule, __LINE__);
  return 0;
}

}  // namespace

}  // namespace rdb

using namespace rdb;

DB_STATUS d_initfile(std::int32_t file, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (DB_STATUS st = common_checks(ctx, false)) return st;
    ApiFrame selected(task, dbn);
    if (!selected.ok()) return selected.status();
    const DB_ENTRY& db = ctx->dbs[static_cast<std::size_t>(ctx->selected_db)];
    if (file < 0 || file >= db.files.count) return dberr(DBE_FILE_OPEN, kModule, __LINE__);
    // From the number within the database to the task-wide index: file 2 of a database whose files
    // start at 3 is 5.
    const std::int32_t f = db.files.first + file;
    if (ctx->open_state == kOpenShared && !exclusively_locked(ctx, f))
      return dberr(DBE_EXCLUSIVE_REQUIRED, kModule, __LINE__);
    if (DB_STATUS st = dio_settle_committed()) return st;
    if (DB_STATUS st = dio_settle_delisting()) return st;

    FILE_ENTRY& entry = ctx->tables.files[static_cast<std::size_t>(f)];
    // An open file gives up its own handle; otherwise another file may have to close to make room
    // for the one opened below.
    if (entry.status == 'o') {
      if (DB_STATUS st = dio_close_file(f)) return st;
    } else if (ctx->open_files >= ctx->max_open_files) {
      dio_close_lru_file();
    }
    dio_discard_file(f, true);

    int handle = dio_open_task_file(entry.name, ZO_CREAT | ZO_TRUNC);
    // Truncating needs an existing file; a missing one is created.
    if (handle < 0 && errno == ENOENT) handle = dio_open_task_file(entry.name, ZO_CREAT);
    if (handle < 0) return ctx->status != 0 ? ctx->status : dberr(DBE_FILE_OPEN, kModule, __LINE__);

    DB_STATUS st = write_new_file(ctx, f, handle);
    // The handle is closed even after a failed write, but a close error never replaces the earlier
    // one.
    if (ZVX_close(handle) != 0 && st == 0) st = dberr(DBE_CLOSE, kModule, __LINE__);
    // Page zero is read back whatever happened, so that the cache holds what
    // the file holds.
    if (static_cast<std::size_t>(f) < ctx->pg0.size()) ctx->pg0[f] = PageZeroEntry{};
    const DB_STATUS reload = dio_read_pg0(f);
    // The write error outranks the reload's result, and the status is set again in case the reload
    // changed it.
    if (st != 0) {
      ctx->status = st;
      return st;
    }
    return reload;
  });
}

DB_STATUS d_initialize(TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (DB_STATUS st = common_checks(ctx, true)) return st;
    ApiFrame selected(task, dbn);
    if (!selected.ok()) return selected.status();
    const std::int32_t number = ctx->selected_db;
    const DB_ENTRY& db = ctx->dbs[static_cast<std::size_t>(number)];
    // All locks are checked before the first file is emptied. Left to d_initfile, a missing lock
    // on file 3 would show only after files 0 to 2 had lost their contents.
    if (ctx->open_state == kOpenShared) {
      for (std::int32_t f = db.files.first; f < db.files.first + db.files.count; ++f) {
        if (!exclusively_locked(ctx, f)) return dberr(DBE_EXCLUSIVE_REQUIRED, kModule, __LINE__);
      }
    }
    const std::int16_t count = db.files.count;
    for (std::int32_t i = 0; i < count; ++i) {
      const DB_STATUS st = d_initfile(i, task, number);
      // Files already emptied stay empty when a later one fails.
      if (st != 0) return st;
    }
    return 0;
  });
}
