// Page I/O of the record database engine: the open-file table that keeps the
// task's open data and key files under a limit (closing the least recently
// used one), the page cache with clock replacement shared by the tasks of a
// thread, each file's page zero with its delete chain and time stamp, and the
// allocation of slots and pages.
//
// Everything works for the current task (cur()) and reports errors through
// dberr with the module name DIO. Buffers returned point into the cache and
// stay valid while the page is pinned or until the next cache call. Calls
// that reach a file block on it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "context.h"
#include "pl/bytes.h"

namespace rdb {

// ---- open-file table
[[nodiscard]] DB_STATUS dio_open_file(std::int32_t file);
// Closes one least recently used file: 1 when one was closed, 0 when none.
int dio_close_lru_file();
[[nodiscard]] DB_STATUS dio_close_file(std::int32_t file);
// Sets the open handle of a file aside (the task's log between its turns),
// or closes the file where nothing may be left pending on the handle;
// dio_take_parked gives it back to the file. Parked handles are closed
// first when an open runs short of handles, and by dio_close_parked.
void dio_park_file(std::int32_t file, int* parked);
void dio_take_parked(std::int32_t file, int* parked);
void dio_close_parked();
// Closes every data, key and log file of the task and the activity file;
// they are opened again on demand.
[[nodiscard]] DB_STATUS close_all_files();

// Opens a file with the current task's share mode and read-only option (see
// open_db_file): the handle, or -1 with errno; a share conflict is reported as
// -940 "file in use", other failures are left to the caller.
int dio_open_task_file(const char* name, int flags);
// Brings a file of the task to disk; under closefiles or syncfiles, or when
// the sync fails, the file is closed afterwards. A failed sync marks the
// running transaction. 0 or -919.
[[nodiscard]] DB_STATUS dio_sync_file(std::int32_t file);

// The limit of open data and key files (d_setfiles): 0 or -40.
[[nodiscard]] DB_STATUS dio_set_files(std::int32_t limit);
// The cache sizes (d_setpages): 0, -40, or -20 once the caches exist.
[[nodiscard]] DB_STATUS dio_set_pages(std::int32_t data_pages, std::int32_t index_pages);

// ---- caches
[[nodiscard]] DB_STATUS dio_init_cache();
void dio_free_cache();
// Forget cached pages without writing them: those of files the task does not
// hold locked in shared mode, and not those of static files; with
// `all_files`, every page of the range, locked or static, changed or not.
void dio_discard_file(std::int32_t file, bool all_files);
void dio_discard_all(bool all_files);
void dio_discard_log_index();
// Writes the task's changed pages and page zeros and syncs the files written.
[[nodiscard]] DB_STATUS dio_flush_all(bool locked_only);
// The same, leaving the syncs to a later dio_sync_written (for a commit that
// syncs them with its log).
[[nodiscard]] DB_STATUS dio_flush(bool locked_only, bool with_sync);
// Syncs the activity file when the last commit left its delisting unsynced
// (see TafState): 0 or -921 (reported).
// Settles the log the last commit left listed, if any (see
// TafState::committed): 0 or the failure, after which nothing is changed.
[[nodiscard]] DB_STATUS dio_settle_committed();
[[nodiscard]] DB_STATUS dio_settle_delisting();
// Notes that the lock manager has just granted the task a file to change
// (see TafState::sync_owed).
void dio_note_writable();
// Syncs every file written since its last sync, side by side; the log only
// when `with_log`. 0 or -919.
[[nodiscard]] DB_STATUS dio_sync_written(bool with_log);
// The same with more file-layer handles synced side by side (the activity
// file's, files of earlier commits); `beside_ok` says whether each one's
// sync succeeded, the status is that of the task's files.
[[nodiscard]] DB_STATUS dio_sync_written_beside(bool with_log, std::span<const int> beside,
                                                std::span<std::uint8_t> beside_ok);
// Looks a page up: with no cache only looks (2 when not cached); otherwise
// brings it in, or with `unread` takes a slot of zeros for it (its caller
// writes it whole). `slot` receives the ring index.
[[nodiscard]] DB_STATUS dio_find_page(std::int16_t file, std::int32_t page, PageCache* cache, std::int32_t* slot,
                                      bool unread = false);
[[nodiscard]] DB_STATUS dio_write_page(PageSlot& slot, bool index_cache);
// Visits the changed slots of a cache (and, for the data cache, those
// holding a log position) in ring order, the order in which pages are
// written, with fn(PageSlot&) -> DB_STATUS, until the first failure, which it
// returns. Slots that come out neither changed nor holding a log position
// leave the list; fn may change other slots.
template <class Fn>
[[nodiscard]] DB_STATUS dio_walk_changed(PageCache& cache, bool data_cache, Fn fn) {
  const auto n = static_cast<std::size_t>(cache.listed_count);
  // A walk started from inside another's visit takes room of its own.
  std::vector<std::int32_t> nested;
  const bool outer = !cache.walking_busy;
  if (!outer) nested.resize(n);
  std::int32_t* walk = outer ? cache.walking.data() : nested.data();
  cache.walking_busy = true;
  std::copy_n(cache.changed.data(), n, walk);
  cache.listed_count = 0;
  std::sort(walk, walk + n);
  DB_STATUS st = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::int32_t i = walk[k];
    PageSlot& s = cache.ring[static_cast<std::size_t>(i)];
    if (st == 0) st = fn(s);
    if (s.changed || (data_cache && s.log_pos != 0)) {
      cache.changed[static_cast<std::size_t>(cache.listed_count++)] = i;
    } else {
      s.listed = false;
    }
  }
  if (outer) cache.walking_busy = false;
  return st;
}
[[nodiscard]] DB_STATUS dio_read_page(PageSlot& slot, bool index_cache);

// ---- pages of the current key file
[[nodiscard]] DB_STATUS dio_get_page(std::int32_t page, bool pin, std::byte** buf);
[[nodiscard]] DB_STATUS dio_mark_dirty(std::int32_t page);
[[nodiscard]] DB_STATUS dio_unpin_page(std::int32_t page);

// ---- record slots (address relative to the selected database)
[[nodiscard]] DB_STATUS dio_read_slot(DB_ADDRESS addr, bool pin, std::byte** slot);
[[nodiscard]] DB_STATUS dio_write_slot(DB_ADDRESS addr, const std::byte* data, bool unpin);
[[nodiscard]] DB_STATUS dio_release_slot(DB_ADDRESS addr, bool unpin);

// The cached page a slot was pinned in, kept by the holder so that writing
// and releasing the slot need not look the page up again. Checked against
// the cache at each use: when the ring entry no longer holds the page, the
// calls fall back to looking the slot up by its address.
struct PinnedPage {
  std::int32_t ring = -1;  // entry of the data cache's ring
  std::int16_t file = -1;
  std::int32_t page = 0;
};
// dio_read_slot with a pin, filling `held`.
[[nodiscard]] DB_STATUS dio_pin_slot(DB_ADDRESS addr, std::byte** slot, PinnedPage* held);
// dio_write_slot (no data) and dio_release_slot of a slot pinned with dio_pin_slot.
[[nodiscard]] DB_STATUS dio_write_pinned(DB_ADDRESS addr, const PinnedPage& held, bool unpin);
[[nodiscard]] DB_STATUS dio_release_pinned(DB_ADDRESS addr, const PinnedPage& held);

// ---- page zero (file numbers are task-wide)
[[nodiscard]] DB_STATUS dio_read_pg0(std::int32_t file);
[[nodiscard]] DB_STATUS dio_write_pg0(bool locked_only);
std::int32_t dio_file_timestamp(std::int32_t file);
[[nodiscard]] DB_STATUS dio_alloc_slot(std::int32_t file, std::int32_t* number);
[[nodiscard]] DB_STATUS dio_free_slot(std::int32_t file, std::int32_t number);
std::int32_t dio_next_slot(std::int32_t file);
void dio_drop_pg0_changes();
[[nodiscard]] DB_STATUS dio_read_rid(DB_ADDRESS addr, std::int16_t* rid);
[[nodiscard]] DB_STATUS dio_write_rid_flag(DB_ADDRESS addr, std::int16_t rid);

// The bucket of a page in a cache of `hash_size` buckets.
std::uint32_t dio_hash(std::uint32_t owner, std::int16_t file, std::int32_t page, std::int32_t hash_size);
// The hash size for a page count: the smallest prime from the count made odd.
std::int32_t dio_hash_size(std::int32_t pages);

// Signed little-endian fields of page images.
inline std::int32_t get_i32(const std::byte* p) { return static_cast<std::int32_t>(pl::get_le32(p)); }
inline std::int16_t get_i16(const std::byte* p) { return static_cast<std::int16_t>(pl::get_le16(p)); }
inline void put_i32(std::byte* p, std::int32_t v) { pl::put_le32(p, static_cast<std::uint32_t>(v)); }
inline void put_i16(std::byte* p, std::int16_t v) { pl::put_le16(p, static_cast<std::uint16_t>(v)); }

}  // namespace rdb
