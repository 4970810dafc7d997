// The task context of the record database engine: one part per layer (the
// settings, the open databases, the open-file table, the page cache and page
// zero, the transaction log and activity file, the lock manager client and
// the currency), the page-cache block that tasks of one thread may share, and
// the per-thread table of tasks with the current one.
//
// A task belongs to the thread that created it; engine code works on cur(),
// the task the running call was made for. Contexts and cache blocks are owned
// by the thread's tables (task.h); nothing here blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "collate.h"
#include "dbconfig.h"
#include "dict.h"
#include "fileio.h"
#include "keypos.h"
#include "recorddb/db.h"
#include "tafstate.h"

namespace rdb {

// ---------------------------------------------------------------- page cache

// A page image: a stretch of the cache's image block, or a buffer of its own
// for a page larger than the block's stride.
struct PageBuf {
  std::byte* bytes = nullptr;
  std::size_t length = 0;
  std::byte* data() const { return bytes; }
  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }
};

// One cached page. Slots are linked into their hash bucket by index; the
// size is a power of two, so that finding an entry by its index is a shift.
struct alignas(64) PageSlot {
  std::int16_t file = -1;  // -1: empty
  std::int32_t page = 0;
  std::int32_t log_pos = 0;  // where the page's image lies in the transaction log, 0 none
  std::int32_t prev = -1, next = -1;
  bool changed = false;
  bool listed = false;  // in the cache's list of changed slots
  std::int16_t pins = 0;
  std::int32_t bucket = -1;
  std::uint16_t ref = 0;  // the clock's reference mark
  // The image came from the process's page store or went into it when read:
  // bringing the page back costs no read of its file, so the clock takes
  // such a slot before it takes one that would have to be read again.
  bool kept = false;
  PageBuf buf;
  TASK_CONTEXT* owner = nullptr;
};
static_assert(sizeof(PageSlot) == 64);

struct PageCache {
  std::vector<std::int32_t> buckets;  // head slot of each chain, -1 empty
  std::vector<PageSlot> ring;         // the page slots in clock order
  std::int32_t hand = 0;
  // The slots that are changed, or (data pages) hold a log position, so that
  // flushing and committing visit those instead of the whole ring: the first
  // `listed_count` entries. A slot is listed at most once (PageSlot::listed), so
  // room for every slot is enough and listing never allocates; an entry whose
  // slot has been written or forgotten since leaves at the next walk.
  std::vector<std::int32_t> changed;
  std::int32_t listed_count = 0;
  std::vector<std::int32_t> walking;  // room for the list while it is walked
  bool walking_busy = false;
  // Page images, `stride` bytes per slot, allocated once with the cache.
  std::unique_ptr<std::byte[]> images;
  std::size_t stride = 0;
  // By ring index, the images of pages larger than `stride` (a database
  // opened later by a task sharing the cache); empty until one is needed.
  std::vector<std::vector<std::byte>> large;
  std::int32_t hash_size() const { return static_cast<std::int32_t>(buckets.size()); }
  std::int32_t page_count() const { return static_cast<std::int32_t>(ring.size()); }
  void list(std::int32_t i) {
    PageSlot& s = ring[static_cast<std::size_t>(i)];
    if (s.listed) return;
    s.listed = true;
    changed[static_cast<std::size_t>(listed_count++)] = i;
  }
  // A changed slot is listed already.
  void mark_changed(PageSlot& s) {
    if (s.changed) return;
    s.changed = true;
    list(static_cast<std::int32_t>(&s - ring.data()));
  }
  void mark_changed(std::int32_t i) { mark_changed(ring[static_cast<std::size_t>(i)]); }
};

// Where the page cache sends a changed page or page zero it must write while
// the file is not to be touched (inside a logged transaction), and where it
// asks whether a page it reads was sent there. The transaction log installs itself at
// database open; unset, pages go straight to their files.
struct PageSpill {
  DB_STATUS (*write_page)(PageSlot& slot) = nullptr;
  // The position of a page sent in the running transaction, 0 none.
  DB_STATUS (*find_page)(std::int16_t file, std::int32_t page, std::int32_t* position) = nullptr;
  // Writes a file's changed page zero entry where write_page sends pages.
  DB_STATUS (*write_pg0)(std::int32_t file) = nullptr;
};

// A task's page-cache block; tasks of one thread may share one.
struct CACHE_BLOCK {
  std::int32_t data_pages = 17, data_hash = 17;  // set by d_setpages
  std::int32_t index_pages = 5, index_hash = 5;
  bool exists = false;  // the caches have been created (d_setpages refused)
  PageCache data;       // database pages
  PageCache index;      // index pages of the transaction log, 1024 bytes each
  // The page found last, to skip hashing for repeated access.
  TASK_CONTEXT* last_owner = nullptr;
  std::int16_t last_file = -1;
  std::int32_t last_page = 0;
  std::int32_t last_slot = -1;
  // Ring entries of data pages found lately, by a few bits of the file and
  // page number, so that the pages of one descent or record operation are
  // found again without hashing. An entry is a hint only: the ring entry it
  // names is checked to hold the page.
  static constexpr std::size_t kRecentPages = 16;
  std::array<std::int32_t, kRecentPages> recent = filled_recent();
  static constexpr std::array<std::int32_t, kRecentPages> filled_recent() {
    std::array<std::int32_t, kRecentPages> a{};
    for (auto& e : a) e = -1;
    return a;
  }
  std::vector<std::byte> scratch;
  bool shareable = false;
  std::int16_t refs = 0;
};

// ----------------------------------------------------------------- page zero

struct PageZeroEntry {
  std::int32_t dchain = 0;     // head of the delete chain
  std::int32_t next = 0;       // next free slot or page; 0: not loaded
  std::int32_t timestamp = 0;  // update time stamp of the file
  bool changed = false;
  std::int32_t prev_next = 0;  // next-free before the last allocation
};

// --------------------------------------------------------- transaction log

// One database file's part of the transaction log, for the running
// transaction.
struct LogFileState {
  std::int32_t extent = 0;                           // pages the file had when the transaction began
  std::int32_t area = 0;                             // position of the file's area in the log, 0 none
  std::uint8_t pg0_logged = 0;                       // the page zero goes into the area
  std::array<std::byte, kPageZeroSize> pg0_image{};  // written with the directory
  std::vector<std::uint32_t> bitmap;                 // one bit per index page, 16 per word
};

// ------------------------------------------------------- lock manager client

// The operations of a lock manager transport, in slot order. The TAF slots
// default to the engine's own transaction activity file calls.
struct TransportOps {
  DB_STATUS (*init)() = nullptr;
  DB_STATUS (*user_id_check)() = nullptr;
  DB_STATUS (*login)() = nullptr;
  DB_STATUS (*logout)() = nullptr;
  // Sends one message; with a reply buffer, receives the reply body into it.
  // `body` and `reply` have 8 writable bytes in front for the header.
  DB_STATUS (*trans)(std::uint16_t type, std::byte* body, std::size_t body_size, std::byte* reply,
                     std::size_t reply_size) = nullptr;
  // Byte-range lock (mode 1) or unlock (0) at the handle's position.
  int (*file_locking)(int handle, int mode, std::int64_t length) = nullptr;
  DB_STATUS (*error_text)(char* buf, std::size_t size) = nullptr;
  // Writes the lock manager's name of the file (NUL included, when buf is
  // given) and returns its length with the NUL; -1 when it cannot be formed.
  std::int32_t (*full_path)(char* buf, const char* name) = nullptr;
  std::byte* (*msg_alloc)(std::size_t body_size) = nullptr;
  void (*msg_free)(std::byte* body) = nullptr;
  DB_STATUS (*taf_login)() = nullptr;
  DB_STATUS (*taf_logout)() = nullptr;
  DB_STATUS (*taf_open)() = nullptr;
  DB_STATUS (*taf_close)() = nullptr;
  DB_STATUS (*taf_lock)(int wait) = nullptr;
  DB_STATUS (*taf_write_unlock)() = nullptr;
  DB_STATUS (*taf_add_log)(const char* name) = nullptr;
  DB_STATUS (*taf_remove_log)(const char* name) = nullptr;
  // Syncs the files of the commits that gave their locks up before their
  // sync and delists them (activity file's own operations only; null with
  // a transport, which lists no such commit).
  DB_STATUS (*taf_settle_applied)() = nullptr;
};

// A lock descriptor of a record type, set or key field (shared mode only).
struct LockDescriptor {
  char state = 'f';
  char request = 'f';
  std::vector<std::int16_t> files;  // files the lock covers, ascending
  char trx_mark = 0;
};

// Per file: the lock held (0 none, >0 read, -1 write), the exclusive mark,
// the lock to keep when the transaction ends, and the lock manager's stamp
// of the file at the task's last grant on it (epoch 0: none), which pages
// kept for the process are checked against while the task holds the file.
struct FileLockWords {
  std::int32_t held = 0;
  std::int32_t exclusive = 0;
  std::int32_t keep = 0;
  std::uint64_t stamp_epoch = 0;
  std::uint32_t stamp_change = 0;
};

// An entry of the open-file table, one per file-layer handle.
struct HandleMapEntry {
  std::int16_t used = 0;
  std::int32_t file = -1;
};

// ------------------------------------------------------------- task context

// A singly linked chain of data blocks (the data blocks are not owned).
struct BLOCK_CHAIN {
  struct Node {
    Node* next = nullptr;
    void* data = nullptr;
  };
  Node* first = nullptr;
  Node* last = nullptr;
  Node* cursor = nullptr;
  bool cursor_clear = true;
};

// ------------------------------------------------------------ task parts
//
// The task context is made of one part per layer; each part is written by
// its layer only, and the layers above read what they need.

// What the task was told and how it has its databases open: settings,
// options, the error callback and the status of the running call.
enum OpenState : std::int32_t { kOpenNone = 0, kOpenShared = 1, kOpenExclusive = 2 };

// The module name and source line of a report: kept for a debugger and the
// tests, never handed to the program's callback.
struct ReportPlace {
  const char* module = nullptr;
  std::int32_t line = 0;
};

struct TaskSettings {
  DB_STATUS status = 0;
  std::string user_id;       // toward the lock manager, at most 47 characters
  std::string dbd_path;      // ";"-separated dictionary directories
  std::string dbf_path;      // ";"-separated data file directories
  std::string lockmgr_name;  // "lockmgr" by default
  std::string taf_name;      // "orvia.taf" by default
  std::string config_file;   // full name of "qlo.ini"
  std::string ctb_path;      // country table directory
  std::string log_name;      // transaction log name or directory
  bool archive_logging = false;
  std::int32_t open_state = kOpenNone;      // shared ("s") or exclusive ("x", "o")
  std::int32_t file_share = ZSH_SHARE_ALL;  // ZSH_EXCLUSIVE in exclusive mode
  std::int16_t call_depth = 0;
  bool config_read = false;
  std::uint32_t options = kDefaultOptions;
  std::uint32_t options2 = 1;
  DB_ERRFN errfn = nullptr;
  ReportPlace last_report;  // where the last dberr came from
  std::uint32_t creator = 0;
  char open_mode = 0;  // 's' or 'x'
};

// The open databases and their dictionary tables.
struct TaskDatabases {
  std::unique_ptr<CountryMap> country_map;
  SchemaTables tables;
  std::int32_t selected_db = -1;
  std::int32_t default_db = -1;
  std::vector<DB_ENTRY> dbs;
};

// The open-file table (dio.h).
struct TaskFileTable {
  std::vector<char> file_open_state;  // 'n' until first opened, then 'o'
  std::vector<HandleMapEntry> handle_map;
  std::int32_t open_files = 0;
  std::int32_t max_open_files = 8;
  std::int32_t handle_slots = 19;
  std::int32_t clock_hand = 0;
};

// The page cache and page zero (dio.h).
struct TaskCache {
  CACHE_BLOCK* cache = nullptr;
  std::int16_t largest_page = 0;
  std::vector<PageZeroEntry> pg0;
  // By file, its number in the process's page store (pagestore.h), 0 until
  // first asked for.
  std::vector<std::uint32_t> store_ids;
  PageSpill spill;  // the transaction log, for the page cache
  // Syncs the files the last commit wrote and delists its log when it was
  // left listed (taf.committed); set by the commit that leaves one.
  DB_STATUS (*settle_committed)() = nullptr;
};

// The transaction, its log and the activity file (txlog.h, taf.h, trx.h).
struct TaskLog {
  std::string transaction_id;     // non-empty while a transaction is active
  std::int16_t commit_phase = 0;  // set while a commit applies pages
  std::int16_t log_file = -1;     // file number of the transaction log
  bool log_name_set = false;
  std::string log_file_name;
  bool log_spilled = false;
  bool log_header_written = false;  // the header of the log in use
  // The task's logs, which logged commits take in turn while a delisting
  // or a sync of the files waits (trx.cpp), and whether each has its header.
  // Names past the first are empty where they would be too long: the logs
  // before the first empty one serve.
  static constexpr std::size_t kLogTurns = 4;
  std::array<std::string, kLogTurns> log_names;
  std::array<bool, kLogTurns> log_headers{};
  // The open handles of the logs of the other turns, -1 none: a log is
  // opened, locked and identified once per open, not once per turn.
  std::array<int, kLogTurns> log_parked{-1, -1, -1, -1};
  std::int32_t log_turn = 0;
  std::int64_t log_dir_pos = 0;   // start of the directory
  std::int64_t log_area_pos = 0;  // start of the areas
  std::int64_t log_end = 0;       // where the next area or image goes
  std::vector<LogFileState> log_files;
  // A file failed to sync since the transaction began: what was written may
  // be lost, so the commit must not reach the point where recovery trusts it.
  bool sync_failed = false;
  TafState taf;  // transaction activity file and commit state
};

// What a transport keeps for a task between its messages.
struct TransportContext {
  virtual ~TransportContext() = default;
};

// The lock manager client (lmc.h) and the lock retry back-off (backoff.h).
struct TaskLockClient {
  std::int32_t busy_pause = 1;
  std::int32_t lock_timeout = 30;
  bool lockmgr_in_use = true;
  std::vector<FileLockWords> lock_words;
  std::vector<LockDescriptor> record_locks, set_locks, key_locks;
  std::int32_t lock_request_size = 0, lock_free_size = 0;  // message body sizes
  std::vector<std::int16_t> lm_file_ids;
  std::int16_t lm_user_slot = 0;
  bool logged_in = false;
  // The lock manager takes a task's release in one message (its login
  // reply says so), and the end of a shared commit that waits to ride with
  // the release of its locks.
  bool lm_release = false;
  bool lm_commit_done_due = false;
  // The lock manager takes commit windows (locktab/messages.h), and one is
  // open on the files the task holds for writing: readers may be in them, so
  // nothing is written to a database file before close_window has closed it.
  bool lm_windows = false;
  bool window_open = false;
  DB_STATUS (*close_window)() = nullptr;
  // The lock manager has stamped a grant (lmc.h): later requests ask for
  // every file's stamp.
  bool lm_grant_stamps = false;
  std::int32_t transport = 0;
  std::int32_t transport_status = 0;
  TransportOps ops;
  // What the selected transport keeps for the task (a session, a saved
  // system error, an in-process manager's tables); released at logout or
  // with the task.
  std::unique_ptr<TransportContext> transport_context;
  double backoff = 0.01;
  std::minstd_rand rng;
};

// Currency: the current record, owners and members, the scan positions and
// the key positions (recfcns.h, keyfcns.h).
struct TaskCurrency {
  DB_ADDRESS current_record = 0;
  std::int32_t current_timestamp = 0;
  std::vector<DB_ADDRESS> current_owners, current_members;
  std::vector<std::int32_t> owner_stamps, member_stamps, set_stamps;
  struct ScanSlot {
    std::int16_t record = -1;
    DB_ADDRESS address = 0;
  };
  std::vector<ScanSlot> scan_slots;
  std::int32_t key_count = 0;
  BLOCK_CHAIN staged_keys;  // key values given before a record is created
  std::int16_t current_key_file = -1;
  // One position per key number, and the key slot read last.
  std::vector<KEY_POSITION> key_positions;
  std::array<std::byte, kKeyEntryBufferSize> last_key{};
};

// The task context's state; TASK_CONTEXT, named by the public header, is it.
struct TaskState : TaskSettings, TaskDatabases, TaskFileTable, TaskCache, TaskLog, TaskLockClient, TaskCurrency {};

// ------------------------------------------------------- per-thread state

struct EngineThread {
  std::vector<TASK_CONTEXT*> tasks;  // in order of opening
  std::vector<CACHE_BLOCK*> cache_blocks;
  TASK_CONTEXT* current = nullptr;
  TASK_HANDLE current_handle;
  int os_flag = -2;
  ~EngineThread();
};

EngineThread& engine_thread();

// The thread's current task, mirrored out of EngineThread: a plain
// thread-local pointer is read without the guard a thread-local object with
// a destructor costs, and engine code asks for it at every step.
inline thread_local TASK_CONTEXT* t_current_task = nullptr;

// The current task of the calling thread (never null inside a frame).
inline TASK_CONTEXT* cur() { return t_current_task; }

// Makes `ctx` (or none) the thread's current task.
inline void set_current_task(EngineThread& th, TASK_CONTEXT* ctx) {
  th.current = ctx;
  t_current_task = ctx;
}

// Makes a task of this thread current: 0 or -52.
[[nodiscard]] DB_STATUS task_switch(TASK_CONTEXT* ctx);
// Before a write to a database file: closes the task's commit window when
// one is open (0, or the failure of the close, the write not to be made).
[[nodiscard]] DB_STATUS before_data_write(TASK_CONTEXT* ctx);
// Whether the task is one of this thread's.
bool task_of_thread(const EngineThread& th, const TASK_CONTEXT* ctx);

// Number of tasks of the thread that use a cache block.
inline bool cache_shared(const CACHE_BLOCK* block) { return block && block->refs > 1; }

// Resizes a table to n entries, keeping what fits and value-initialising the
// rest: 0, or -904 when n entries would exceed 32 bits of bytes or memory
// runs out (the table then stays as it was).
template <class T>
[[nodiscard]] DB_STATUS table_alloc_items(std::vector<T>& table, std::size_t n) {
  if (n > 0xFFFFFFFFu / sizeof(T)) return DBE_NO_MEMORY;
  try {
    table.resize(n);
  } catch (const std::bad_alloc&) {
    return DBE_NO_MEMORY;
  }
  return 0;
}

// Removes entries first to last (inclusive) of a table of n entries: nothing
// when first equals n or last is negative; -901 when more would go than the
// table has.
template <class T>
[[nodiscard]] DB_STATUS table_remove_range(std::vector<T>& table, std::int32_t first, std::int32_t last) {
  const auto n = static_cast<std::int32_t>(table.size());
  if (first == n || last < 0) return 0;
  if (first < 0 || last < first || last >= n) return DBE_SYSTEM;
  table.erase(table.begin() + first, table.begin() + last + 1);
  if (table.empty()) std::vector<T>().swap(table);
  return 0;
}

}  // namespace rdb

struct TASK_CONTEXT : rdb::TaskState {};
