// Open-file table and page cache.
#include "dio.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "crashpoint.h"
#include "dberr.h"
#include "fileio.h"
#include "archive.h"
#include "pagestore.h"
#include "pl/clock.h"

namespace rdb {

namespace {

constexpr const char* kModule = "DIO";
constexpr std::int32_t kIndexPageSize = 1024;
constexpr std::int32_t kMaxPages = 32749;

bool in_transaction(const TASK_CONTEXT* ctx) { return !ctx->transaction_id.empty(); }

bool valid_file(const TASK_CONTEXT* ctx, std::int32_t file) {
  return file >= 0 && static_cast<std::size_t>(file) < ctx->tables.files.size();
}

void mark_used(TASK_CONTEXT* ctx, std::int32_t file) {
  const FILE_ENTRY& f = ctx->tables.files[static_cast<std::size_t>(file)];
  if (f.status == 'o' && f.handle >= 0 && static_cast<std::size_t>(f.handle) < ctx->handle_map.size()) {
    ctx->handle_map[static_cast<std::size_t>(f.handle)].used = 1;
  }
}

bool exclusively_locked(const TASK_CONTEXT* ctx, std::int32_t file) {
  return static_cast<std::size_t>(file) < ctx->lock_words.size() && ctx->lock_words[file].exclusive != 0;
}

// In shared mode a page is read only under a lock.
[[nodiscard]] DB_STATUS check_read(TASK_CONTEXT* ctx, std::int32_t file) {
  if (ctx->open_state != kOpenShared) return 0;
  const bool locked = static_cast<std::size_t>(file) < ctx->lock_words.size() && ctx->lock_words[file].held != 0;
  if (locked || exclusively_locked(ctx, file) || (ctx->tables.files[file].flags & FILE_STATIC)) return 0;
  return dberr(DBE_UNLOCKED, kModule, __LINE__);
}

// In shared mode a page is changed only inside a transaction under a write
// lock, or under an exclusive lock.
[[nodiscard]] DB_STATUS check_write(TASK_CONTEXT* ctx, std::int32_t file) {
  if (ctx->open_state != kOpenShared || exclusively_locked(ctx, file)) return 0;
  if (!in_transaction(ctx)) return dberr(DBE_OUTSIDE_TRANSACTION, kModule, __LINE__);
  const bool write_locked = static_cast<std::size_t>(file) < ctx->lock_words.size() &&
                            ctx->lock_words[file].held == -1;
  if (!write_locked && !(ctx->tables.files[file].flags & FILE_STATIC))
    return dberr(DBE_UNLOCKED, kModule, __LINE__);
  return 0;
}

void unlink_slot(PageCache& cache, std::int32_t index) {
  PageSlot& s = cache.ring[index];
  if (s.bucket < 0) return;
  if (s.prev >= 0) cache.ring[s.prev].next = s.next;
  else cache.buckets[s.bucket] = s.next;
  if (s.next >= 0) cache.ring[s.next].prev = s.prev;
  s.prev = s.next = -1;
  s.bucket = -1;
}

void link_slot(PageCache& cache, std::int32_t index, std::int32_t bucket) {
  PageSlot& s = cache.ring[index];
  s.bucket = bucket;
  s.prev = -1;
  s.next = cache.buckets[bucket];
  if (s.next >= 0) cache.ring[s.next].prev = index;
  cache.buckets[bucket] = index;
}

void forget_slot(PageCache& cache, std::int32_t index) {
  unlink_slot(cache, index);
  PageSlot& s = cache.ring[index];
  s.owner = nullptr;
  s.file = -1;
  s.page = 0;
  s.log_pos = 0;
  s.changed = false;
  s.pins = 0;
  s.ref = 0;
  s.kept = false;
}

void forget_last(CACHE_BLOCK* block) {
  block->last_owner = nullptr;
  block->last_file = -1;
  block->last_slot = -1;
  block->recent = CACHE_BLOCK::filled_recent();
}

std::size_t recent_index(std::int16_t file, std::int32_t page) {
  return static_cast<std::size_t>(static_cast<std::uint32_t>(page) + static_cast<std::uint32_t>(file) * 7u) &
         (CACHE_BLOCK::kRecentPages - 1);
}

void remember_found(CACHE_BLOCK* block, TASK_CONTEXT* ctx, std::int16_t file, std::int32_t page,
                    std::int32_t slot) {
  block->last_owner = ctx;
  block->last_file = file;
  block->last_page = page;
  block->last_slot = slot;
  block->recent[recent_index(file, page)] = slot;
}

std::uint32_t owner_word(const TASK_CONTEXT* owner) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(owner));
}

// A failed sync may have lost pages of a commit whose log is still listed.
void note_sync_failure(TASK_CONTEXT* ctx) {
  ctx->sync_failed = true;
  if (!ctx->taf.committed.empty()) ctx->taf.committed_lost = true;
}

// Syncs files of the task, side by side. A failed sync may have lost what
// was written, and writing again does not bring it back: the running
// transaction is marked so that its commit stops before recovery would trust
// the log. Under closefiles or syncfiles, or when the sync fails, a file is
// closed afterwards. 0 or the first failure, reported.
// `beside` are file-layer handles outside the task's files synced with the
// last of them; `beside_ok` says whether each one's sync succeeded, and
// their failures are not the status's.
[[nodiscard]] DB_STATUS sync_task_files(TASK_CONTEXT* ctx, const std::int32_t* files, std::size_t count,
                                        std::span<const int> beside = {}, std::span<std::uint8_t> beside_ok = {}) {
  std::vector<int> handles(std::min<std::size_t>(count, kHandleTableSize) + beside.size());
  std::vector<std::uint8_t> ok(handles.size());
  DB_STATUS st = 0;
  for (std::size_t done = 0; done < count || (done == 0 && !beside.empty());) {
    const std::size_t n = std::min<std::size_t>(count - done, kHandleTableSize);
    for (std::size_t i = 0; i < n; ++i) handles[i] = ctx->tables.files[files[done + i]].handle;
    const bool last = done + n == count;
    std::size_t synced = n;
    if (last) {
      std::copy(beside.begin(), beside.end(), handles.begin() + static_cast<std::ptrdiff_t>(n));
      synced += beside.size();
    }
    file_sync_parallel(std::span<const int>(handles.data(), synced), std::span<std::uint8_t>(ok.data(), synced));
    for (std::size_t k = n; k < synced; ++k) beside_ok[k - n] = ok[k];
    for (std::size_t i = 0; i < n; ++i) {
      if (!ok[i]) {
        note_sync_failure(ctx);
        if (st == 0) st = dberr(DBE_WRITE, kModule, __LINE__);
      }
      if (!ok[i] || (ctx->options & (OPT_CLOSEFILES | OPT_SYNCFILES))) {
        // The sync's status is the one that counts; a close failure is
        // reported where it happens.
        (void)dio_close_file(files[done + i]);
      }
    }
    done += n;
    if (last) break;
  }
  return st;
}

[[nodiscard]] DB_STATUS sync_task_file(TASK_CONTEXT* ctx, std::int32_t file) {
  return sync_task_files(ctx, &file, 1);
}

// The stamp under which the task may take pages of a file from the process's
// page store and keep the ones it reads there: only in shared mode, with a
// stamp the lock manager handed out with the grant, under a read lock (never
// under a write lock, whose changes reach the file through the log) or an
// exclusive one. Under an exclusive lock the task alone changes the file:
// a page it changes leaves the store at once and comes back only with the
// image the task wrote to the file (see note_changed, dio_write_page), so
// the kept images stay the file's. The open mode, not the state: reads of
// the current record pass for exclusive ones (UnlockedReads) and may still
// be made under the task's lock.
PageStamp store_stamp(const TASK_CONTEXT* ctx, std::int32_t file) {
  if (ctx->open_mode != 's' || file == ctx->log_file || !valid_file(ctx, file) ||
      static_cast<std::size_t>(file) >= ctx->lock_words.size()) {
    return PageStamp{};
  }
  const FileLockWords& w = ctx->lock_words[static_cast<std::size_t>(file)];
  if (w.held <= 0 && w.exclusive == 0) return PageStamp{};
  return PageStamp{w.stamp_epoch, w.stamp_change};
}

// The file's number in the page store, by the name the lock manager knows
// (see store_file_id); remembered by the task once given.
std::uint32_t store_id(TASK_CONTEXT* ctx, std::int32_t file, bool add) {
  const auto f = static_cast<std::size_t>(file);
  if (f < ctx->store_ids.size() && ctx->store_ids[f] != 0) return ctx->store_ids[f];
  const char* name = ctx->tables.files[f].name;
  char buf[512];
  const std::int32_t len = ctx->ops.full_path ? ctx->ops.full_path(buf, name) : -1;
  const std::uint32_t id =
      store_file_id(len > 0 ? std::string_view(buf, static_cast<std::size_t>(len - 1)) : std::string_view(name),
                    add);
  if (f < ctx->store_ids.size()) ctx->store_ids[f] = id;
  return id;
}

// A page of a file is about to change: no task of the process takes the
// page's old image from the store any more.
void store_drop(TASK_CONTEXT* ctx, std::int32_t file, std::int32_t page) {
  if (!store_used()) return;
  // Given a number if it has none, so that the task finds it again without
  // asking the store by name at every change.
  const std::uint32_t id = store_id(ctx, file, true);
  if (id != 0) store_forget(id, page);
}

// A page of the data cache is about to change: the store's image of it is
// the file's, which the change leaves behind. Dropped at the change, not only
// when the page is written, because a logged commit writes the page from the
// log, past this layer.
void note_changed(TASK_CONTEXT* ctx, PageSlot& s) {
  if (!s.changed && s.file >= 0) {
    store_drop(ctx, s.file, s.page);
    s.kept = false;
  }
  ctx->cache->data.mark_changed(s);
}

// A changed page that must not reach its file yet goes to the log.
[[nodiscard]] DB_STATUS spill_page(TASK_CONTEXT* owner, PageSlot& slot) {
  if (owner->spill.write_page == nullptr) {
    slot.log_pos = 0;
    return dio_write_page(slot, false);
  }
  return owner->spill.write_page(slot);
}

}  // namespace

int dio_open_task_file(const char* name, int flags) {
  const TASK_CONTEXT* ctx = cur();
  const int handle = open_db_file(name, flags, ctx ? ctx->options : 0, ctx ? ctx->file_share : ZSH_SHARE_ALL);
  if (handle < 0 && errno == EACCES) (void)dberr(DBE_FILE_IN_USE, "OPENS", __LINE__);
  return handle;
}

[[nodiscard]] DB_STATUS dio_sync_file(std::int32_t file) { return sync_task_file(cur(), file); }

namespace {

// A database file is changed outside a logged transaction (where only pages
// beyond the extents reach the files, which no replay touches) only once no
// delisting waits for its sync: a replay after a power loss would put the
// old pages back over the change.
[[nodiscard]] DB_STATUS before_direct_change(TASK_CONTEXT* ctx) {
  TafState& t = ctx->taf;
  // The activity file is open from the login to the close wherever other
  // users may delist without a sync (with a transport serving it, none do).
  const bool taf_open = !(ctx->options & OPT_NO_TAF) && t.handle >= 0;
  const bool shared = ctx->open_state == kOpenShared && taf_open;
  const bool others = shared && t.sync_owed;
  const bool logged = (ctx->options & OPT_TRLOGGING) && in_transaction(ctx) && !(ctx->options & OPT_NOVELLTRX);
  // Commits that left their logs listed before their files' sync (in shared
  // mode giving their locks up), this task's or another's from before the
  // grant, stay listed until then, and a replay
  // after a power loss would put their pages back over a change made beside
  // them; a logged commit's own pages come after them in listing order.
  const bool released = taf_open && ctx->ops.taf_settle_applied != nullptr && !logged &&
                        (t.settle_owed || !t.released_listed.empty());
  if (!others && !released && t.delisted_unsynced.empty() && t.committed.empty()) return 0;
  if (logged && ctx->commit_phase == 0) return 0;
  DB_STATUS st = dio_settle_committed();
  if (st == 0) st = dio_settle_delisting();
  if (st != 0) return st;
  if (released && (st = ctx->ops.taf_settle_applied()) != 0) return st;
  if (!others || !t.sync_owed) return 0;
  // Another user's delisting, written before the grant, is made durable.
  if (ZVX_flush(t.handle) != 0) return dberr(DBE_TAF_IO, kModule, __LINE__);
  t.sync_owed = false;
  return 0;
}

}  // namespace

[[nodiscard]] DB_STATUS dio_settle_committed() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->taf.committed.empty() || ctx->settle_committed == nullptr) return 0;
  return ctx->settle_committed();
}

[[nodiscard]] DB_STATUS dio_settle_delisting() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->taf.delisted_unsynced.empty()) return 0;
  crash_point("delisting:settle");
  if (ctx->taf.handle < 0 || ZVX_flush(ctx->taf.handle) != 0) return dberr(DBE_TAF_IO, kModule, __LINE__);
  ctx->taf.delisted_unsynced.clear();
  ctx->taf.sync_owed = false;
  return 0;
}

void dio_note_writable() {
  TafState& t = cur()->taf;
  t.sync_owed = true;
  t.settle_owed = true;
}

namespace {

// Writes `len` bytes at `offset` of an open file: 0 or the write error, reported.
DB_STATUS write_at(int handle, std::int64_t offset, const std::byte* data, std::int32_t len) {
  if (const DB_STATUS closed = before_data_write(cur()); closed != 0) return closed;
  const DB_STATUS st = file_write_at(handle, offset, data, static_cast<std::size_t>(len), DBE_WRITE);
  return st == 0 ? 0 : dberr(st, kModule, __LINE__);
}

// Reads up to `len` bytes at `offset`; the count read, or -1.
int read_at(int handle, std::int64_t offset, std::byte* data, std::int32_t len) {
  return file_read_at(handle, offset, data, static_cast<std::size_t>(len));
}

// Where a slot's page lies and at which offset inside it.
struct SlotPlace {
  std::int32_t file;
  std::int32_t page;
  std::int32_t offset;
};

[[nodiscard]] DB_STATUS place_of(TASK_CONTEXT* ctx, DB_ADDRESS addr, SlotPlace* out) {
  if (ctx->selected_db < 0 || static_cast<std::size_t>(ctx->selected_db) >= ctx->dbs.size()) {
    return dberr(DBE_BAD_ADDRESS, kModule, __LINE__);
  }
  const DB_ENTRY& db = ctx->dbs[ctx->selected_db];
  const std::int32_t rel = static_cast<std::int32_t>(addr >> 24);
  const std::int32_t slot = static_cast<std::int32_t>(addr & 0xFFFFFF);
  if (rel >= db.files.count || slot == 0) return dberr(DBE_BAD_ADDRESS, kModule, __LINE__);
  const std::int32_t file = db.files.first + rel;
  const FILE_ENTRY& f = ctx->tables.files[file];
  if (f.type != 'd' || f.slots_per_page <= 0) return dberr(DBE_BAD_ADDRESS, kModule, __LINE__);
  out->file = file;
  out->page = (slot - 1) / f.slots_per_page + 1;
  out->offset = 4 + ((slot - 1) % f.slots_per_page) * f.slot_size;
  return 0;
}

[[nodiscard]] DB_STATUS pg0_ready(TASK_CONTEXT* ctx, std::int32_t file);

}  // namespace

// ----------------------------------------------------------------- hashing

namespace {

constexpr std::uint32_t kHashWeights[12] = {251, 241, 239, 233, 229, 227, 223, 211, 199, 197, 193, 191};

// The hash over bytes [from, to) of the 12-byte key, continuing from `h`.
std::uint32_t hash_bytes(std::uint32_t h, const std::uint8_t* key, int from, int to) {
  for (int i = from; i < to; ++i) {
    if (h != 0) h += (h ^ 0xFF00FF00u) << 8;
    h += kHashWeights[i] * key[i];
    h &= 0xFFFEFEFDu;
  }
  return h;
}

// The hash over the owner and file bytes (and the two zero bytes after
// them) is the same for every page of a file: kept for the file hashed last.
struct HashPrefix {
  std::uint32_t owner = 0;
  std::int16_t file = -1;
  bool set = false;
  std::uint32_t h = 0;
};
thread_local HashPrefix t_hash_prefix;

}  // namespace

std::uint32_t dio_hash(std::uint32_t owner, std::int16_t file, std::int32_t page, std::int32_t hash_size) {
  std::uint8_t key[12] = {};
  pl::put_le32(key, owner);
  pl::put_le16(key + 4, static_cast<std::uint16_t>(file));
  pl::put_le32(key + 8, static_cast<std::uint32_t>(page));
  HashPrefix& p = t_hash_prefix;
  if (!p.set || p.owner != owner || p.file != file) {
    p = HashPrefix{owner, file, true, hash_bytes(0, key, 0, 8)};
  }
  std::uint32_t h = hash_bytes(p.h, key, 8, 12);
  h += 12;
  if (h == 0) h = 12;
  return h % static_cast<std::uint32_t>(hash_size);
}

std::int32_t dio_hash_size(std::int32_t pages) {
  auto prime = [](std::int32_t n) {
    if (n < 2) return false;
    for (std::int32_t d = 2; d * d <= n; ++d) {
      if (n % d == 0) return false;
    }
    return true;
  };
  std::int32_t n = pages | 1;
  while (!prime(n)) n += 2;
  return n;
}

// ----------------------------------------------------------- open-file table

namespace {

bool close_one_parked(TASK_CONTEXT* ctx) {
  for (int& h : ctx->log_parked) {
    if (h < 0) continue;
    (void)ZVX_close(h);  // a handle nothing is pending on: the close changes nothing
    h = -1;
    return true;
  }
  return false;
}

// Makes an open handle the file's; false when the table cannot grow.
bool adopt_handle(TASK_CONTEXT* ctx, std::int32_t file, int handle) {
  if (static_cast<std::size_t>(handle) >= ctx->handle_map.size()) {
    try {
      ctx->handle_map.resize(static_cast<std::size_t>(handle) + 6);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  FILE_ENTRY& f = ctx->tables.files[file];
  ctx->handle_map[handle] = HandleMapEntry{1, file};
  f.handle = static_cast<std::int16_t>(handle);
  f.status = 'o';
  if (static_cast<std::size_t>(file) < ctx->file_open_state.size()) ctx->file_open_state[file] = 'o';
  ++ctx->open_files;
  return true;
}

// Undoes adopt_handle: the file no longer has the handle.
void release_handle(TASK_CONTEXT* ctx, FILE_ENTRY& f) {
  if (f.handle >= 0 && static_cast<std::size_t>(f.handle) < ctx->handle_map.size()) {
    ctx->handle_map[f.handle] = HandleMapEntry{};
  }
  f.handle = -1;
  f.status = 'c';
  --ctx->open_files;
}

}  // namespace

[[nodiscard]] DB_STATUS dio_open_file(std::int32_t file) {
  TASK_CONTEXT* ctx = cur();
  if (!valid_file(ctx, file)) return dberr(DBE_FILE_OPEN, kModule, __LINE__);
  FILE_ENTRY& f = ctx->tables.files[file];
  if (f.status == 'o') {
    mark_used(ctx, file);
    return 0;
  }
  const char state = static_cast<std::size_t>(file) < ctx->file_open_state.size() ? ctx->file_open_state[file]
                                                                                  : 'n';
  if (state != 'n' && state != 'o') return dberr(DBE_SYSTEM, kModule, __LINE__);
  errno = 0;
  const bool no_close = (ctx->options & OPT_NOVELLTRX) && in_transaction(ctx);
  if (!no_close) {
    while (ctx->open_files >= ctx->max_open_files && dio_close_lru_file() == 1) {
    }
  }
  const int oflag = (ctx->options & OPT_READONLY) ? ZO_BINARY : (ZO_BINARY | ZO_RDWR);
  int handle;
  while ((handle = ZVX_sopen(f.name, oflag, ctx->file_share, ZP_WRITE | ZP_READ)) < 0) {
    // Short of handles, the logs kept open between their turns go first.
    if (no_close || (!close_one_parked(ctx) && dio_close_lru_file() == 0))
      return dberr(DBE_FILE_OPEN, kModule, __LINE__);
  }
  if (!adopt_handle(ctx, file, handle)) {
    (void)ZVX_close(handle);  // closing after a failure: that failure is the one returned
    return dberr(DBE_NO_MEMORY, kModule, __LINE__);
  }
  return 0;
}

void dio_park_file(std::int32_t file, int* parked) {
  TASK_CONTEXT* ctx = cur();
  if (*parked >= 0) {
    (void)ZVX_close(*parked);  // a handle nothing is pending on: the close changes nothing
    *parked = -1;
  }
  if (!valid_file(ctx, file)) return;
  FILE_ENTRY& f = ctx->tables.files[file];
  if (f.status != 'o') return;
  // A handle whose writes still wait for their sync is closed as ever, which
  // syncs them.
  if ((f.flags & FILE_NEEDS_SYNC) || (ctx->options & OPT_CLOSEFILES)) {
    (void)dio_close_file(file);  // closing everything: a failure is reported where it happens
    return;
  }
  *parked = f.handle;
  release_handle(ctx, f);
}

void dio_take_parked(std::int32_t file, int* parked) {
  TASK_CONTEXT* ctx = cur();
  const int handle = *parked;
  if (handle < 0) return;
  *parked = -1;
  if (!valid_file(ctx, file) || ctx->tables.files[file].status == 'o') {
    (void)ZVX_close(handle);  // a handle nothing is pending on: the close changes nothing
    return;
  }
  if (!adopt_handle(ctx, file, handle)) (void)ZVX_close(handle);  // opened again on demand
}

void dio_close_parked() {
  while (close_one_parked(cur())) {
  }
}

int dio_close_lru_file() {
  TASK_CONTEXT* ctx = cur();
  const auto size = static_cast<std::int32_t>(ctx->handle_map.size());
  if (size == 0) return 0;
  if (ctx->clock_hand >= size) ctx->clock_hand = 0;
  std::int32_t stop = ctx->clock_hand - 1;
  if (stop < 0) stop = size - 1;
  std::int32_t victim = -1;
  bool seen_open = false;
  // Two rounds always suffice: the first clears every mark it passes.
  for (std::int32_t steps = 0; steps < 2 * size + 1; ++steps) {
    HandleMapEntry& e = ctx->handle_map[ctx->clock_hand];
    if (e.file >= 0 && e.used != 1) {
      victim = ctx->clock_hand;
      break;
    }
    e.used = 0;
    if (e.file >= 0 && valid_file(ctx, e.file) && ctx->tables.files[e.file].status == 'o') seen_open = true;
    const bool round_done = ctx->clock_hand == stop;
    ctx->clock_hand = ctx->clock_hand + 1 >= size ? 0 : ctx->clock_hand + 1;
    if (round_done && !seen_open) break;
  }
  if (victim < 0) return 0;
  // Closing everything: a failure is reported where it happens.
  (void)dio_close_file(ctx->handle_map[victim].file);
  ctx->handle_map[victim].file = -1;
  ctx->clock_hand = ctx->clock_hand + 1 >= size ? 0 : ctx->clock_hand + 1;
  return 1;
}

[[nodiscard]] DB_STATUS dio_close_file(std::int32_t file) {
  TASK_CONTEXT* ctx = cur();
  if (!valid_file(ctx, file)) return 0;
  FILE_ENTRY& f = ctx->tables.files[file];
  if (f.status != 'o') return 0;
  DB_STATUS st = 0;
  // A written file is forced to disk before it is closed: closing alone
  // does not, and the flag would be lost with the handle.
  if ((f.flags & FILE_NEEDS_SYNC) && ZVX_flush(f.handle) != 0) {
    note_sync_failure(ctx);
    st = dberr(DBE_WRITE, kModule, __LINE__);
  }
  if (ZVX_close(f.handle) != 0 && st == 0) st = dberr(DBE_CLOSE, kModule, __LINE__);
  f.flags &= static_cast<std::uint16_t>(~FILE_NEEDS_SYNC);
  release_handle(ctx, f);
  return st;
}

[[nodiscard]] DB_STATUS dio_set_files(std::int32_t limit) {
  if (limit <= 0 || limit >= kHandleTableSize) return dberr(DBE_BAD_NUMBER, kModule, __LINE__);
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = 0;
  if (!ctx->dbs.empty()) st = close_all_files();
  ctx->max_open_files = limit;
  return st;
}

[[nodiscard]] DB_STATUS dio_set_pages(std::int32_t data_pages, std::int32_t index_pages) {
  if (data_pages > kMaxPages || index_pages > kMaxPages) return dberr(DBE_BAD_NUMBER, kModule, __LINE__);
  TASK_CONTEXT* ctx = cur();
  CACHE_BLOCK* block = ctx->cache;
  if (block->exists) {
    ctx->status = DBE_SETPAGES;
    return DBE_SETPAGES;
  }
  block->data_pages = data_pages <= 5 ? 5 : data_pages;
  block->index_pages = index_pages <= 3 ? 3 : index_pages;
  block->data_hash = dio_hash_size(block->data_pages);
  block->index_hash = dio_hash_size(block->index_pages);
  return 0;
}

// ------------------------------------------------------------------ caches

namespace {

// The image block of the thread's last dropped cache, kept for its next
// one: each page of a fresh block costs a fault on its first use, which a
// database closed and opened again would pay anew.
thread_local std::unique_ptr<std::byte[]> t_spare_images;
thread_local std::size_t t_spare_size = 0;

void drop_cache(PageCache& c) {
  const std::size_t size = c.stride * c.ring.size();
  if (c.images != nullptr && size > t_spare_size) {
    t_spare_images = std::move(c.images);
    t_spare_size = size;
  }
  c = PageCache{};
}

// A cache of `pages` slots whose images come from one block of `stride`
// bytes per slot. The block is not filled: every image is read (or
// zero-filled past the end of its file) before it is used. Throws bad_alloc.
void make_cache(PageCache& c, std::int32_t pages, std::int32_t hash, std::size_t stride) {
  drop_cache(c);
  c.buckets.assign(static_cast<std::size_t>(hash), -1);
  c.ring.resize(static_cast<std::size_t>(pages));
  c.changed.resize(static_cast<std::size_t>(pages));
  c.walking.resize(static_cast<std::size_t>(pages));
  const std::size_t size = static_cast<std::size_t>(pages) * stride;
  if (t_spare_images != nullptr && t_spare_size >= size) {
    c.images = std::move(t_spare_images);
    t_spare_size = 0;
  } else {
    c.images = std::make_unique_for_overwrite<std::byte[]>(size);
  }
  c.stride = stride;
}

}  // namespace

[[nodiscard]] DB_STATUS dio_init_cache() {
  TASK_CONTEXT* ctx = cur();
  CACHE_BLOCK* block = ctx->cache;
  try {
    const auto largest = static_cast<std::size_t>(ctx->largest_page > 0 ? ctx->largest_page : kIndexPageSize);
    if (!block->exists) {
      // One line more than the largest page: images at page-size steps would
      // all fall into the same few processor cache sets.
      make_cache(block->data, block->data_pages, block->data_hash,
                 std::max<std::size_t>(largest, kIndexPageSize) + 64);
      make_cache(block->index, block->index_pages, block->index_hash, kIndexPageSize);
      forget_last(block);
      block->exists = true;
    }
    if (block->scratch.size() < largest) block->scratch.assign(largest, std::byte{0});
    ctx->pg0.resize(ctx->tables.files.size());
    // File numbers may name other files after a database was closed.
    ctx->store_ids.assign(ctx->tables.files.size(), 0);
  } catch (const std::bad_alloc&) {
    if (block->refs <= 1) {
      drop_cache(block->data);
      drop_cache(block->index);
      std::vector<std::byte>().swap(block->scratch);
      block->exists = false;
    }
    return dberr(DBE_NO_MEMORY, kModule, __LINE__);
  }
  return 0;
}

void dio_free_cache() {
  TASK_CONTEXT* ctx = cur();
  std::vector<PageZeroEntry>().swap(ctx->pg0);
  std::vector<std::uint32_t>().swap(ctx->store_ids);
  CACHE_BLOCK* block = ctx->cache;
  if (block == nullptr) return;
  if (block->refs > 1) {
    // The other tasks keep the caches; this task's pages leave them.
    for (PageCache* cache : {&block->data, &block->index}) {
      for (std::int32_t i = 0; i < cache->page_count(); ++i) {
        if (cache->ring[i].owner == ctx) forget_slot(*cache, i);
      }
    }
    if (block->last_owner == ctx) forget_last(block);
    return;
  }
  drop_cache(block->data);
  drop_cache(block->index);
  std::vector<std::byte>().swap(block->scratch);
  forget_last(block);
  block->exists = false;
}

namespace {

void discard_range(std::int32_t first, std::int32_t last, bool all_files) {
  TASK_CONTEXT* ctx = cur();
  CACHE_BLOCK* block = ctx->cache;
  if (block == nullptr || !block->exists) return;
  auto keep = [&](std::int32_t f) {
    if (all_files) return false;
    if (ctx->open_state == kOpenShared && static_cast<std::size_t>(f) < ctx->lock_words.size() &&
        (ctx->lock_words[f].held != 0 || ctx->lock_words[f].exclusive != 0)) {
      return true;
    }
    return (ctx->tables.files[f].flags & FILE_STATIC) != 0;
  };
  PageCache& cache = block->data;
  for (std::int32_t i = 0; i < cache.page_count(); ++i) {
    PageSlot& s = cache.ring[i];
    if (s.owner != ctx || s.file < first || s.file > last || keep(s.file)) continue;
    forget_slot(cache, i);
  }
  for (std::int32_t f = first; f <= last && valid_file(ctx, f); ++f) {
    if (keep(f)) continue;
    FILE_ENTRY& fe = ctx->tables.files[f];
    if (fe.status == 'o' && (fe.flags & FILE_NEEDS_SYNC)) {
      fe.flags &= static_cast<std::uint16_t>(~FILE_NEEDS_SYNC);
      (void)sync_task_file(ctx, f);  // a failure is reported and marks the transaction
    }
    if (static_cast<std::size_t>(f) < ctx->pg0.size()) ctx->pg0[f] = PageZeroEntry{};
  }
  forget_last(block);
}

}  // namespace

void dio_discard_file(std::int32_t file, bool all_files) {
  discard_range(file, file, all_files);
  TASK_CONTEXT* ctx = cur();
  if (all_files && exclusively_locked(ctx, file)) {
    // The file may be written past the page cache next (made anew, say):
    // until its next grant the task takes nothing of it from the store.
    FileLockWords& w = ctx->lock_words[static_cast<std::size_t>(file)];
    w.stamp_epoch = 0;
    w.stamp_change = 0;
  }
}

void dio_discard_all(bool all_files) {
  TASK_CONTEXT* ctx = cur();
  discard_range(0, static_cast<std::int32_t>(ctx->tables.file_count()) - 1, all_files);
}

void dio_discard_log_index() {
  TASK_CONTEXT* ctx = cur();
  CACHE_BLOCK* block = ctx->cache;
  if (block == nullptr || !block->exists) return;
  for (std::int32_t i = 0; i < block->index.page_count(); ++i) {
    if (block->index.ring[i].owner == ctx) forget_slot(block->index, i);
  }
}

namespace {

// How far ahead of the clock's hand a slot the page store can give back is
// looked for.
constexpr std::int32_t kKeptLookAhead = 64;

// Brings a page that is not cached into the ring, in the place of the
// clock's victim (written first when changed), and links it into `bucket`.
// Kept apart from the lookup, which most calls end in.
[[gnu::noinline]] [[nodiscard]] DB_STATUS load_page(TASK_CONTEXT* ctx, CACHE_BLOCK* block, PageCache& c, bool data,
                                                    std::int32_t bucket, std::int16_t file, std::int32_t page,
                                                    std::int32_t* out, bool unread) {
  // A page the process's page store holds comes back without a read of its
  // file: such a slot goes first, so that the pages a task can only read
  // again (those of files it keeps locked for itself, changed ones) stay.
  // The page found last is spared: its caller may still be reading it. The
  // search looks a bounded way ahead of the hand, so that a large cache
  // holding few such pages costs no walk of the whole ring at each miss.
  std::int32_t victim = -1;
  if (data && store_used()) {
    const std::int32_t look = std::min(c.page_count(), kKeptLookAhead);
    for (std::int32_t n = 0, at = c.hand; n < look; ++n, at = at + 1 >= c.page_count() ? 0 : at + 1) {
      const PageSlot& s = c.ring[at];
      if (s.kept && !s.changed && s.pins == 0 && at != block->last_slot) {
        victim = at;
        c.hand = at + 1 >= c.page_count() ? 0 : at + 1;
        break;
      }
    }
  }
  // Otherwise the clock: pages referenced since the hand last passed get a
  // second chance; pinned pages are never taken.
  for (std::int32_t n = 0; victim < 0 && n < 2 * c.page_count(); ++n) {
    PageSlot& s = c.ring[c.hand];
    const std::int32_t at = c.hand;
    c.hand = c.hand + 1 >= c.page_count() ? 0 : c.hand + 1;
    if (s.ref == 0 && s.pins == 0) {
      victim = at;
      break;
    }
    if (s.pins == 0) s.ref = 0;
  }
  if (victim < 0) return dberr(DBE_PAGE_FAULT, kModule, __LINE__);
  PageSlot& v = c.ring[victim];
  if (v.changed && v.owner != nullptr) {
    TASK_CONTEXT* owner = v.owner;
    (void)task_switch(owner);  // a task of this thread: the switch cannot be refused
    DB_STATUS st;
    const bool to_log =
        data && !(owner->options & OPT_NOVELLTRX) &&
        (in_transaction(owner) || (owner->open_state == kOpenShared && !exclusively_locked(owner, v.file)));
    st = to_log ? spill_page(owner, v) : dio_write_page(v, !data);
    if (st == 0 && to_log && v.log_pos != 0) owner->log_spilled = true;
    (void)task_switch(ctx);  // a task of this thread: the switch cannot be refused
    if (st != 0) return st;
    v.changed = false;
  }
  forget_slot(c, victim);
  link_slot(c, victim, bucket);
  const auto len = static_cast<std::size_t>(data ? ctx->tables.files[file].page_size : kIndexPageSize);
  if (v.buf.size() != len) {
    if (len <= c.stride) {
      v.buf = PageBuf{c.images.get() + static_cast<std::size_t>(victim) * c.stride, len};
    } else {
      // A page larger than any the cache was made for (a database opened
      // later by a task sharing it).
      try {
        c.large.resize(static_cast<std::size_t>(c.page_count()));
        c.large[static_cast<std::size_t>(victim)].resize(len);
      } catch (const std::bad_alloc&) {
        unlink_slot(c, victim);
        return dberr(DBE_NO_MEMORY, kModule, __LINE__);
      }
      v.buf = PageBuf{c.large[static_cast<std::size_t>(victim)].data(), len};
    }
  }
  v.owner = ctx;
  v.file = file;
  v.page = page;
  v.log_pos = 0;
  if (data && ctx->log_spilled && file != ctx->log_file && ctx->spill.find_page != nullptr) {
    const DB_STATUS st = ctx->spill.find_page(file, page, &v.log_pos);
    if (st != 0) {
      forget_slot(c, victim);
      forget_last(block);
      return st;
    }
    // The flush at the commit's end takes the log position back.
    if (v.log_pos != 0) c.list(victim);
  }
  if (data) remember_found(block, ctx, file, page, victim);
  DB_STATUS st = 0;
  if (unread) {
    std::memset(v.buf.data(), 0, v.buf.size());
  } else {
    st = dio_read_page(v, !data);
  }
  if (st != 0) {
    // The slot must not pass for an image of the page.
    forget_slot(c, victim);
    forget_last(block);
    return st;
  }
  v.ref = 1;
  *out = victim;
  return 0;
}

}  // namespace

[[nodiscard]] DB_STATUS dio_find_page(std::int16_t file, std::int32_t page, PageCache* cache, std::int32_t* out,
                                      bool unread) {
  TASK_CONTEXT* ctx = cur();
  CACHE_BLOCK* block = ctx->cache;
  if (block == nullptr || !block->exists) return dberr(DBE_SYSTEM, kModule, __LINE__);
  const bool data = cache == nullptr || cache == &block->data;
  PageCache& c = cache ? *cache : block->data;
  if (data && block->last_owner == ctx && block->last_file == file && block->last_page == page &&
      block->last_slot >= 0) {
    *out = block->last_slot;
    if (valid_file(ctx, file)) mark_used(ctx, file);
    return 0;
  }
  if (data) {
    const std::int32_t i = block->recent[recent_index(file, page)];
    if (i >= 0 && i < c.page_count()) {
      PageSlot& s = c.ring[i];
      if (s.file == file && s.page == page && s.owner == ctx && s.bucket >= 0) {
        s.ref = 1;
        remember_found(block, ctx, file, page, i);
        if (valid_file(ctx, file)) mark_used(ctx, file);
        *out = i;
        return 0;
      }
    }
  }
  const auto bucket = static_cast<std::int32_t>(dio_hash(owner_word(ctx), file, page, c.hash_size()));
  for (std::int32_t i = c.buckets[bucket]; i >= 0; i = c.ring[i].next) {
    PageSlot& s = c.ring[i];
    if (s.file == file && s.page == page && s.owner == ctx) {
      s.ref = 1;
      if (data) remember_found(block, ctx, file, page, i);
      if (valid_file(ctx, file)) mark_used(ctx, file);
      *out = i;
      return 0;
    }
  }
  if (cache == nullptr) return DB_NOT_FOUND;
  return load_page(ctx, block, c, data, bucket, file, page, out, unread);
}

[[nodiscard]] DB_STATUS dio_write_page(PageSlot& s, bool index_cache) {
  TASK_CONTEXT* ctx = cur();
  if (ctx->options & OPT_READONLY) return dberr(DBE_READONLY, kModule, __LINE__);
  if (s.buf.empty()) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
  const std::int32_t len = index_cache ? kIndexPageSize : ctx->tables.files[s.file].page_size;
  std::int32_t target;
  std::int64_t offset;
  if (s.log_pos != 0 || index_cache) {
    target = ctx->log_file;
    offset = index_cache && s.log_pos == 0 ? s.page : s.log_pos;
  } else {
    target = s.file;
    offset = static_cast<std::int64_t>(s.page) * len;
    if (const DB_STATUS st = before_direct_change(ctx); st != 0) return st;
    store_drop(ctx, s.file, s.page);
    s.kept = false;
    put_i32(s.buf.data(), static_cast<std::int32_t>(pl::unix_time()));
  }
  DB_STATUS st = dio_open_file(target);
  if (st != 0) return st;
  FILE_ENTRY& f = ctx->tables.files[target];
  if (const DB_STATUS st = write_at(f.handle, offset, s.buf.data(), len); st != 0) return st;
  if (target == s.file && !index_cache && exclusively_locked(ctx, s.file)) {
    // Under an exclusive lock the image written is the file's page until the
    // task writes it again: the task reads it back from the store.
    const PageStamp stamp = store_stamp(ctx, s.file);
    const std::uint32_t id = stamp.known() ? store_id(ctx, s.file, true) : 0;
    if (id != 0) {
      store_keep(id, s.page, stamp, std::span<const std::byte>(s.buf.data(), static_cast<std::size_t>(len)));
      s.kept = true;
    }
  }
  // Every written file is forced to disk at the next flush.
  f.flags |= FILE_NEEDS_SYNC;
  if (ctx->options & OPT_CLOSEFILES) st = dio_close_file(target);
  return st;
}

[[nodiscard]] DB_STATUS dio_read_page(PageSlot& s, bool index_cache) {
  TASK_CONTEXT* ctx = cur();
  const std::int32_t len = index_cache ? kIndexPageSize : ctx->tables.files[s.file].page_size;
  std::int32_t source;
  std::int64_t offset;
  if (index_cache) {
    source = ctx->log_file;
    offset = s.page;
    s.log_pos = s.page;
  } else if (s.log_pos != 0) {
    source = ctx->log_file;
    offset = s.log_pos;
  } else {
    source = s.file;
    offset = static_cast<std::int64_t>(s.page) * len;
  }
  const PageStamp stamp = index_cache || s.log_pos != 0 ? PageStamp{} : store_stamp(ctx, s.file);
  const std::uint32_t id = stamp.known() ? store_id(ctx, s.file, true) : 0;
  const std::span<std::byte> image(s.buf.data(), static_cast<std::size_t>(len));
  s.kept = id != 0 && store_fetch(id, s.page, stamp, image);
  if (s.kept) return 0;
  DB_STATUS st = dio_open_file(source);
  if (st != 0) return st;
  const int n = read_at(ctx->tables.files[source].handle, offset, s.buf.data(), len);
  if (n < 0) return dberr(DBE_READ, kModule, __LINE__);
  if (id != 0 && n == len) {
    store_keep(id, s.page, stamp, image);
    s.kept = true;
  }
  if (n < len) {
    // Beyond the end of the file: a new page, written at once so that the
    // file covers it and a full disk shows before anything depends on the
    // page. Its sync costs no wait of its own: it is made with the next
    // sync of the file (in a logged commit, side by side with the log's).
    if (ctx->options & OPT_READONLY) return dberr(DBE_READONLY, kModule, __LINE__);
    std::memset(s.buf.data() + n, 0, static_cast<std::size_t>(len - n));
    if (!(ctx->options & OPT_CLOSEFILES)) {
      st = dio_write_page(s, index_cache);
      if (st != 0) {
        if (!index_cache && static_cast<std::size_t>(s.file) < ctx->pg0.size()) {
          PageZeroEntry& z = ctx->pg0[s.file];
          if (z.next != 0) z.next = z.prev_next;
        }
        return st;
      }
    }
  }
  if (ctx->options & OPT_CLOSEFILES) st = dio_close_file(source);
  return st;
}

[[nodiscard]] DB_STATUS dio_flush(bool locked_only, bool with_sync) {
  TASK_CONTEXT* ctx = cur();
  CACHE_BLOCK* block = ctx->cache;
  if (block == nullptr || !block->exists) return 0;
  forget_last(block);
  const bool direct = !(ctx->options & OPT_TRLOGGING) || !in_transaction(ctx) || ctx->commit_phase != 0 ||
                      (ctx->options & OPT_NOVELLTRX);
  DB_STATUS st = dio_walk_changed(block->data, true, [&](PageSlot& s) -> DB_STATUS {
    if (s.owner != ctx || s.file < 0) return 0;
    if (!s.changed) {
      s.log_pos = 0;
      return 0;
    }
    if (locked_only && !exclusively_locked(ctx, s.file)) return 0;
    DB_STATUS st;
    if (direct) {
      s.log_pos = 0;
      st = dio_write_page(s, false);
    } else {
      st = spill_page(ctx, s);
    }
    if (st != 0) return st;
    s.pins = 0;
    // A page that went into the log reaches its database file only once the
    // commit has listed the log.
    if (s.log_pos != 0) return 0;
    s.changed = false;
    if ((ctx->options & OPT_ARCLOGGING) && !(ctx->options & OPT_NOVELLTRX)) {
      return page_write_hook(s.file, s.page, s.buf.data(), static_cast<std::int32_t>(s.buf.size()));
    }
    return 0;
  });
  if (st != 0) return st;
  st = dio_write_pg0(locked_only);
  if (st != 0) return st;
  // The log of a logged transaction is synced once, by log_finish, after
  // its directory and index are written too.
  return with_sync ? dio_sync_written(direct) : 0;
}

[[nodiscard]] DB_STATUS dio_flush_all(bool locked_only) { return dio_flush(locked_only, true); }

[[nodiscard]] DB_STATUS dio_sync_written(bool with_log) { return dio_sync_written_beside(with_log, {}, {}); }

[[nodiscard]] DB_STATUS dio_sync_written_beside(bool with_log, std::span<const int> beside,
                                                std::span<std::uint8_t> beside_ok) {
  TASK_CONTEXT* ctx = cur();
  std::vector<std::int32_t> files;
  for (std::int32_t f = 0; f < static_cast<std::int32_t>(ctx->tables.files.size()); ++f) {
    FILE_ENTRY& fe = ctx->tables.files[f];
    if (!(fe.flags & FILE_NEEDS_SYNC)) continue;
    if (f == ctx->log_file && !with_log) continue;
    fe.flags &= static_cast<std::uint16_t>(~FILE_NEEDS_SYNC);
    if (fe.status == 'o') files.push_back(f);
  }
  return sync_task_files(ctx, files.data(), files.size(), beside, beside_ok);
}

// ------------------------------------------------------------- key pages

namespace {

[[nodiscard]] DB_STATUS key_page(TASK_CONTEXT* ctx, std::int32_t page, std::int32_t* slot) {
  const std::int32_t file = ctx->current_key_file;
  if (!valid_file(ctx, file)) return dberr(DBE_NO_WORKING_FILE, kModule, __LINE__);
  DB_STATUS st = pg0_ready(ctx, file);
  if (st != 0) return st;
  st = check_read(ctx, file);
  if (st != 0) return st;
  return dio_find_page(static_cast<std::int16_t>(file), page, &ctx->cache->data, slot);
}

}  // namespace

[[nodiscard]] DB_STATUS dio_get_page(std::int32_t page, bool pin, std::byte** buf) {
  TASK_CONTEXT* ctx = cur();
  std::int32_t slot;
  DB_STATUS st = key_page(ctx, page, &slot);
  if (st != 0) return st;
  PageSlot& s = ctx->cache->data.ring[slot];
  if (pin) {
    if (s.pins > 0) return dberr(DBE_SYSTEM, kModule, __LINE__);
    s.pins = 1;
  }
  *buf = s.buf.data();
  return 0;
}

[[nodiscard]] DB_STATUS dio_mark_dirty(std::int32_t page) {
  TASK_CONTEXT* ctx = cur();
  std::int32_t slot;
  DB_STATUS st = key_page(ctx, page, &slot);
  if (st != 0) return st;
  st = check_write(ctx, ctx->current_key_file);
  if (st != 0) return st;
  PageSlot& s = ctx->cache->data.ring[slot];
  note_changed(ctx, s);
  if (s.pins > 0) --s.pins;
  return 0;
}

[[nodiscard]] DB_STATUS dio_unpin_page(std::int32_t page) {
  TASK_CONTEXT* ctx = cur();
  std::int32_t slot;
  DB_STATUS st = key_page(ctx, page, &slot);
  if (st != 0) return st;
  PageSlot& s = ctx->cache->data.ring[slot];
  if (s.pins > 0) --s.pins;
  return 0;
}

// ---------------------------------------------------------------- slots

namespace {

[[nodiscard]] DB_STATUS slot_page(TASK_CONTEXT* ctx, DB_ADDRESS addr, SlotPlace* place, PageSlot** page) {
  DB_STATUS st = place_of(ctx, addr, place);
  if (st != 0) return st;
  st = pg0_ready(ctx, place->file);
  if (st != 0) return st;
  st = check_read(ctx, place->file);
  if (st != 0) return st;
  std::int32_t slot;
  st = dio_find_page(static_cast<std::int16_t>(place->file), place->page, &ctx->cache->data, &slot);
  if (st != 0) return st;
  *page = &ctx->cache->data.ring[slot];
  return 0;
}

}  // namespace

[[nodiscard]] DB_STATUS dio_read_slot(DB_ADDRESS addr, bool pin, std::byte** out) {
  TASK_CONTEXT* ctx = cur();
  SlotPlace place{};
  PageSlot* page = nullptr;
  DB_STATUS st = slot_page(ctx, addr, &place, &page);
  if (st != 0) return st;
  if (pin) ++page->pins;
  *out = page->buf.data() + place.offset;
  return 0;
}

[[nodiscard]] DB_STATUS dio_write_slot(DB_ADDRESS addr, const std::byte* data, bool unpin) {
  TASK_CONTEXT* ctx = cur();
  SlotPlace place{};
  PageSlot* page = nullptr;
  DB_STATUS st = slot_page(ctx, addr, &place, &page);
  if (st != 0) return st;
  st = check_write(ctx, place.file);
  if (st != 0) return st;
  if (data != nullptr) {
    std::memcpy(page->buf.data() + place.offset, data,
                static_cast<std::size_t>(ctx->tables.files[place.file].slot_size));
  }
  note_changed(ctx, *page);
  if (unpin) {
    if (page->pins <= 0) return dberr(DBE_SYSTEM, kModule, __LINE__);
    --page->pins;
  }
  return 0;
}

[[nodiscard]] DB_STATUS dio_release_slot(DB_ADDRESS addr, bool unpin) {
  TASK_CONTEXT* ctx = cur();
  SlotPlace place{};
  PageSlot* page = nullptr;
  DB_STATUS st = slot_page(ctx, addr, &place, &page);
  if (st != 0) return st;
  if (unpin && page->pins > 0) --page->pins;
  return 0;
}

namespace {

// The ring entry of a pinned slot's page, when it still holds it.
PageSlot* held_page(TASK_CONTEXT* ctx, const PinnedPage& held) {
  CACHE_BLOCK* block = ctx->cache;
  if (block == nullptr || !block->exists || held.ring < 0 || held.ring >= block->data.page_count()) return nullptr;
  PageSlot& s = block->data.ring[held.ring];
  if (s.owner != ctx || s.file != held.file || s.page != held.page || s.pins <= 0) return nullptr;
  return &s;
}

}  // namespace

[[nodiscard]] DB_STATUS dio_pin_slot(DB_ADDRESS addr, std::byte** out, PinnedPage* held) {
  TASK_CONTEXT* ctx = cur();
  SlotPlace place{};
  PageSlot* page = nullptr;
  DB_STATUS st = slot_page(ctx, addr, &place, &page);
  if (st != 0) return st;
  ++page->pins;
  *out = page->buf.data() + place.offset;
  *held = PinnedPage{static_cast<std::int32_t>(page - ctx->cache->data.ring.data()),
                     static_cast<std::int16_t>(place.file), place.page};
  return 0;
}

[[nodiscard]] DB_STATUS dio_write_pinned(DB_ADDRESS addr, const PinnedPage& held, bool unpin) {
  TASK_CONTEXT* ctx = cur();
  PageSlot* page = held_page(ctx, held);
  if (page == nullptr) return dio_write_slot(addr, nullptr, unpin);
  if (const DB_STATUS st = check_write(ctx, held.file); st != 0) return st;
  note_changed(ctx, *page);
  if (unpin) --page->pins;
  return 0;
}

[[nodiscard]] DB_STATUS dio_release_pinned(DB_ADDRESS addr, const PinnedPage& held) {
  PageSlot* page = held_page(cur(), held);
  if (page == nullptr) return dio_release_slot(addr, true);
  --page->pins;
  return 0;
}

// -------------------------------------------------------------- page zero

[[nodiscard]] DB_STATUS dio_read_pg0(std::int32_t file) {
  TASK_CONTEXT* ctx = cur();
  if (!valid_file(ctx, file) || static_cast<std::size_t>(file) >= ctx->pg0.size())
    return dberr(DBE_SYSTEM, kModule, __LINE__);
  std::byte raw[kPageZeroSize] = {};
  // Not under an exclusive lock: a logged commit writes a changed page zero
  // past this layer, and the store would keep the old one.
  const PageStamp stamp = exclusively_locked(ctx, file) ? PageStamp{} : store_stamp(ctx, file);
  const std::uint32_t id = stamp.known() ? store_id(ctx, file, true) : 0;
  DB_STATUS st = 0;
  if (id == 0 || !store_fetch(id, kStorePageZero, stamp, raw)) {
    st = dio_open_file(file);
    if (st != 0) return st;
    const int n = read_at(ctx->tables.files[file].handle, 0, raw, kPageZeroSize);
    if (n < 0) return dberr(DBE_READ, kModule, __LINE__);
    if (id != 0 && n == kPageZeroSize) store_keep(id, kStorePageZero, stamp, raw);
    if (ctx->options & OPT_CLOSEFILES) st = dio_close_file(file);
  }
  PageZeroEntry& z = ctx->pg0[file];
  z.dchain = get_i32(raw);
  z.next = get_i32(raw + 4);
  z.timestamp = get_i32(raw + 8);
  z.changed = false;
  z.prev_next = z.next;
  return st;
}

namespace {

[[nodiscard]] DB_STATUS pg0_ready(TASK_CONTEXT* ctx, std::int32_t file) {
  if (static_cast<std::size_t>(file) >= ctx->pg0.size()) return dberr(DBE_SYSTEM, kModule, __LINE__);
  PageZeroEntry& z = ctx->pg0[file];
  if (z.next == 0) {
    DB_STATUS st = dio_read_pg0(file);
    if (st != 0) return st;
  }
  if (z.next - z.prev_next > 1 || (z.dchain != -1 && z.dchain >= z.next))
    return dberr(DBE_SYSTEM, kModule, __LINE__);
  return 0;
}

bool logged_transaction(const TASK_CONTEXT* ctx) {
  return (ctx->options & OPT_TRLOGGING) && in_transaction(ctx) && ctx->commit_phase == 0 &&
         !(ctx->options & OPT_NOVELLTRX);
}

}  // namespace

[[nodiscard]] DB_STATUS dio_write_pg0(bool locked_only) {
  TASK_CONTEXT* ctx = cur();
  for (std::int32_t f = 0; f < static_cast<std::int32_t>(ctx->pg0.size()); ++f) {
    PageZeroEntry& z = ctx->pg0[f];
    if (!z.changed) continue;
    if (locked_only && !exclusively_locked(ctx, f)) continue;
    if (logged_transaction(ctx) && ctx->spill.write_pg0 != nullptr) {
      DB_STATUS st = ctx->spill.write_pg0(f);
      if (st != 0) return st;
      continue;
    }
    if (ctx->options & OPT_READONLY) return dberr(DBE_READONLY, kModule, __LINE__);
    DB_STATUS st = before_direct_change(ctx);
    if (st == 0) st = dio_open_file(f);
    if (st != 0) return st;
    store_drop(ctx, f, kStorePageZero);
    std::byte raw[kPageZeroSize];
    put_i32(raw, z.dchain);
    put_i32(raw + 4, z.next);
    put_i32(raw + 8, z.timestamp);
    FILE_ENTRY& fe = ctx->tables.files[f];
    // Page zero's write reports any failure as a write error.
    if (const DB_STATUS closed = before_data_write(ctx); closed != 0) return closed;
    if (const DB_STATUS st = file_write_at(fe.handle, 0, raw, kPageZeroSize, DBE_WRITE, DBE_WRITE); st != 0) {
      return dberr(st, kModule, __LINE__);
    }
    z.changed = false;
    fe.flags &= static_cast<std::uint16_t>(~FILE_STAMP_ADVANCED);
    // Synced with the pages, all files together, by the flush.
    fe.flags |= FILE_NEEDS_SYNC;
    if (ctx->options & OPT_CLOSEFILES) {
      st = dio_close_file(f);
      if (st != 0) return st;
    }
  }
  return 0;
}

std::int32_t dio_file_timestamp(std::int32_t file) {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->tables.timestamped_records && !ctx->tables.timestamped_sets) return 0;
  if (pg0_ready(ctx, file) != 0) return 0;
  PageZeroEntry& z = ctx->pg0[file];
  FILE_ENTRY& f = ctx->tables.files[file];
  if (!(f.flags & FILE_STAMP_ADVANCED)) {
    ++z.timestamp;
    if (z.timestamp == 0) z.timestamp = 1;
    z.changed = true;
    f.flags |= FILE_STAMP_ADVANCED;
  }
  return z.timestamp;
}

namespace {

[[nodiscard]] DB_STATUS check_allocation(TASK_CONTEXT* ctx, std::int32_t file) {
  if (!valid_file(ctx, file)) return dberr(DBE_SYSTEM, kModule, __LINE__);
  if (ctx->open_state == kOpenShared && !in_transaction(ctx) && !exclusively_locked(ctx, file)) {
    return dberr(DBE_OUTSIDE_TRANSACTION, kModule, __LINE__);
  }
  return pg0_ready(ctx, file);
}

// The slot's address within its own database.
DB_ADDRESS address_in_db(TASK_CONTEXT* ctx, std::int32_t file, std::int32_t slot) {
  for (const DB_ENTRY& db : ctx->dbs) {
    if (file >= db.files.first && file < db.files.first + db.files.count) {
      return (static_cast<DB_ADDRESS>(file - db.files.first) << 24) | static_cast<DB_ADDRESS>(slot);
    }
  }
  return 0;
}

// Runs `fn` with the database of `file` selected, so that slot addresses
// resolve in it.
template <class Fn>
[[nodiscard]] DB_STATUS with_db_of(TASK_CONTEXT* ctx, std::int32_t file, Fn fn) {
  const std::int32_t saved = ctx->selected_db;
  for (std::size_t i = 0; i < ctx->dbs.size(); ++i) {
    const DB_ENTRY& db = ctx->dbs[i];
    if (file >= db.files.first && file < db.files.first + db.files.count) {
      ctx->selected_db = static_cast<std::int32_t>(i);
    }
  }
  const DB_STATUS st = fn();
  ctx->selected_db = saved;
  return st;
}

}  // namespace

[[nodiscard]] DB_STATUS dio_alloc_slot(std::int32_t file, std::int32_t* number) {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = check_allocation(ctx, file);
  if (st != 0) return st;
  PageZeroEntry& z = ctx->pg0[file];
  const bool reuse = (ctx->options & OPT_DCHAINUSE) != 0;
  if (ctx->tables.files[file].type == 'k') {
    if (file != ctx->current_key_file) return dberr(DBE_NO_WORKING_FILE, kModule, __LINE__);
    if (z.dchain != -1 && reuse) {
      std::byte* page;
      st = dio_get_page(z.dchain, false, &page);
      if (st != 0) return st;
      *number = z.dchain;
      z.dchain = get_i32(page + 6);
    } else {
      if (z.next > 0xFFFFFD) return dberr(DBE_RECORD_LIMIT, kModule, __LINE__);
      *number = z.next;
      z.prev_next = z.next;
      ++z.next;
    }
  } else {
    if (z.dchain != 0 && reuse) {
      const std::int32_t head = z.dchain;
      std::int32_t link = 0;
      st = with_db_of(ctx, file, [&] {
        std::byte* slot;
        DB_STATUS s = dio_read_slot(address_in_db(ctx, file, head), false, &slot);
        if (s == 0) link = get_i32(slot + 2);
        return s;
      });
      if (st != 0) return st;
      *number = head;
      z.dchain = link;
    } else {
      if (z.next > 0xFFFFFE) return dberr(DBE_RECORD_LIMIT, kModule, __LINE__);
      *number = z.next;
      z.prev_next = z.next;
      ++z.next;
    }
  }
  z.changed = true;
  return 0;
}

[[nodiscard]] DB_STATUS dio_free_slot(std::int32_t file, std::int32_t number) {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = check_allocation(ctx, file);
  if (st != 0) return st;
  PageZeroEntry& z = ctx->pg0[file];
  if (ctx->tables.files[file].type == 'k') {
    if (file != ctx->current_key_file) return dberr(DBE_NO_WORKING_FILE, kModule, __LINE__);
    std::byte* page;
    st = dio_get_page(number, false, &page);
    if (st != 0) return st;
    put_i32(page + 6, z.dchain);
    st = dio_mark_dirty(number);
    if (st != 0) return st;
  } else {
    const std::int32_t head = z.dchain;
    st = with_db_of(ctx, file, [&] {
      const DB_ADDRESS addr = address_in_db(ctx, file, number);
      std::byte* slot;
      DB_STATUS s = dio_read_slot(addr, false, &slot);
      if (s != 0) return s;
      const auto rid = static_cast<std::uint16_t>(get_i16(slot));
      put_i16(slot, static_cast<std::int16_t>(static_cast<std::uint16_t>(~rid) & ~0x4000u));
      put_i32(slot + 2, head);
      return dio_write_slot(addr, nullptr, false);
    });
    if (st != 0) return st;
  }
  z.dchain = number;
  z.changed = true;
  return 0;
}

std::int32_t dio_next_slot(std::int32_t file) {
  TASK_CONTEXT* ctx = cur();
  if (pg0_ready(ctx, file) != 0) return 0;
  return ctx->pg0[file].next;
}

void dio_drop_pg0_changes() {
  for (PageZeroEntry& z : cur()->pg0) {
    if (z.changed) z = PageZeroEntry{};
  }
}

namespace {

bool cache_usable(const TASK_CONTEXT* ctx, std::int32_t file) {
  if (ctx->open_state != kOpenShared) return true;
  return static_cast<std::size_t>(file) < ctx->lock_words.size() &&
         (ctx->lock_words[file].exclusive != 0 || ctx->lock_words[file].held != 0);
}

}  // namespace

[[nodiscard]] DB_STATUS dio_read_rid(DB_ADDRESS addr, std::int16_t* rid) {
  TASK_CONTEXT* ctx = cur();
  SlotPlace place{};
  DB_STATUS st = place_of(ctx, addr, &place);
  if (st != 0) return st;
  const bool cached =
      ctx->open_state != kOpenShared || exclusively_locked(ctx, place.file) ||
      (static_cast<std::size_t>(place.file) < ctx->lock_words.size() && ctx->lock_words[place.file].held == -1);
  if (cached) {
    std::byte* slot;
    st = dio_read_slot(addr, false, &slot);
    if (st != 0) return st;
    *rid = get_i16(slot);
    return 0;
  }
  st = dio_open_file(place.file);
  if (st != 0) return st;
  const FILE_ENTRY& f = ctx->tables.files[place.file];
  std::byte raw[2] = {};
  const std::int64_t offset = static_cast<std::int64_t>(place.page) * f.page_size + place.offset;
  if (read_at(f.handle, offset, raw, 2) < 0) return dberr(DBE_READ, kModule, __LINE__);
  *rid = get_i16(raw);
  return 0;
}

[[nodiscard]] DB_STATUS dio_write_rid_flag(DB_ADDRESS addr, std::int16_t rid) {
  TASK_CONTEXT* ctx = cur();
  if (ctx->options & OPT_READONLY) return dberr(DBE_READONLY, kModule, __LINE__);
  SlotPlace place{};
  DB_STATUS st = place_of(ctx, addr, &place);
  if (st != 0) return st;
  const bool set = (static_cast<std::uint16_t>(rid) & 0x4000u) != 0;
  auto merge = [&](std::byte* p) {
    auto v = static_cast<std::uint16_t>(get_i16(p));
    v = set ? static_cast<std::uint16_t>(v | 0x4000u) : static_cast<std::uint16_t>(v & ~0x4000u);
    put_i16(p, static_cast<std::int16_t>(v));
  };
  if (cache_usable(ctx, place.file)) {
    std::byte* slot;
    st = dio_read_slot(addr, false, &slot);
    if (st != 0) return st;
    merge(slot);
    if (!set && in_transaction(ctx)) {
      st = dio_write_slot(addr, nullptr, false);
      if (st != 0) return st;
    }
  }
  if (set || !in_transaction(ctx)) {
    st = before_direct_change(ctx);
    if (st == 0) st = dio_open_file(place.file);
    if (st != 0) return st;
    store_drop(ctx, place.file, place.page);
    const FILE_ENTRY& f = ctx->tables.files[place.file];
    const std::int64_t offset = static_cast<std::int64_t>(place.page) * f.page_size + place.offset;
    std::byte raw[2] = {};
    if (read_at(f.handle, offset, raw, 2) < 0) return dberr(DBE_READ, kModule, __LINE__);
    merge(raw);
    if (const DB_STATUS st = write_at(f.handle, offset, raw, 2); st != 0) return st;
    ctx->tables.files[place.file].flags |= FILE_NEEDS_SYNC;
  }
  return 0;
}

}  // namespace rdb
