// The engine's file layer over pl::File.
#include "fileio.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pl/error.h"
#include "pl/fs.h"
#include "pl/sysinfo.h"
#include "pl/thread.h"
#include "recorddb/transactions.h"

namespace rdb {

namespace {

// A sync that takes this long (microseconds) is worth a pool thread's
// wake-up; a cheaper one is made by the caller.
constexpr std::uint32_t kSlowSyncUs = 40;

struct Slot {
  bool used = false;
  pl::File file;
  std::uint64_t pos = 0;
  std::string name;
  // What the file's syncs have lately taken, in microseconds (a running
  // mean), written by whichever thread made the sync. A file not yet synced
  // counts as slow.
  std::atomic<std::uint32_t> sync_us{kSlowSyncUs};
};

struct FileTable {
  std::array<Slot, kHandleTableSize> slots;
  int used = 0;
  char last_name[49] = {};
};

thread_local FileTable t_files;
thread_local DB_MSGFN t_message_fn = nullptr;
thread_local std::uint64_t t_reads_at = 0;

// The errno a failed call leaves, as the engine reads it: a share or lock
// conflict is EACCES, a full disk ENOSPC, a missing file ENOENT.
int engine_errno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return ENOENT;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EWOULDBLOCK: return EACCES;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ENOSPC;
    case EMFILE:
    case ENFILE: return EMFILE;
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS: return EINVAL;
    case EEXIST:
    case EBADF:
    case ENOMEM:
    case EINTR: return e;
    default: return EIO;
  }
}

// A pl::File call failed: errno holds its cause.
int fail_from_file() {
  errno = engine_errno(errno);
  return -1;
}

int fail_errno(int e) {
  errno = e;
  return -1;
}

void message(const char* fmt, long value) {
  char text[96];
  std::snprintf(text, sizeof text, fmt, value);
  if (t_message_fn != nullptr) t_message_fn(text);
}

Slot* slot_of(int handle) {
  if (handle < 0 || handle >= kHandleTableSize) return nullptr;
  Slot& s = t_files.slots[handle];
  return s.used ? &s : nullptr;
}

void free_slot(int handle) {
  if (handle < 0 || handle >= kHandleTableSize) return;
  Slot& s = t_files.slots[handle];
  if (!s.used) return;
  s.file.close();
  s.used = false;
  s.file = pl::File{};
  s.pos = 0;
  s.name.clear();
  s.sync_us.store(kSlowSyncUs, std::memory_order_relaxed);
  --t_files.used;
}

}  // namespace

[[nodiscard]] int ZVX_sopen(const char* name, int oflag, int shflag, int pmode) {
  const int known = ZO_RDWR | ZO_CREAT | ZO_TRUNC | ZO_EXCL | ZO_BINARY;
  if (oflag & ~known) {
    message("ZVX_sopen: invalid oflag %lx\n", static_cast<long>(oflag & ~known));
    return -1;
  }
  std::uint32_t share;
  switch (shflag) {
    case ZSH_SHARE_READ: share = pl::kShareRead; break;
    case ZSH_EXCLUSIVE: share = pl::kShareNone; break;
    case ZSH_SHARE_ALL: share = pl::kShareAll; break;
    default: message("ZVX_sopen: invalid shflag %lx\n", static_cast<long>(shflag)); return -1;
  }
  if (pmode & ~(ZP_WRITE | ZP_READ)) {
    message("ZVX_sopen: invalid pmode %lx\n", static_cast<long>(pmode & ~(ZP_WRITE | ZP_READ)));
    return -1;
  }
  int handle = -1;
  for (int i = 0; i < kHandleTableSize; ++i) {
    if (!t_files.slots[i].used) {
      handle = i;
      break;
    }
  }
  if (handle < 0) {
    message("ZVX_sopen: Handle table is full, (%ld) \n", static_cast<long>(t_files.used));
    return -1;
  }
  if (name == nullptr) return fail_errno(EINVAL);

  pl::Disposition disp = pl::Disposition::kOpenExisting;
  if (oflag & ZO_CREAT) disp = pl::Disposition::kOpenAlways;
  if (oflag & ZO_TRUNC) {
    disp = pl::Disposition::kTruncateExisting;
  } else if ((oflag & ZO_CREAT) && (oflag & ZO_EXCL)) {
    disp = pl::Disposition::kCreateNew;
  }
  const std::uint32_t access = (oflag & ZO_RDWR) ? pl::kReadWrite : pl::kRead;
  // Write permission missing: the file is created read-only.
  const unsigned mode = (pmode & ZP_WRITE) ? pl::kModeData : 0440;

  Slot& s = t_files.slots[handle];
  if (!s.file.open(name, access, share, disp, mode)) return fail_from_file();
  s.used = true;
  s.pos = 0;
  s.name = name;
  ++t_files.used;
  return handle;
}

[[nodiscard]] int ZVX_read(int handle, void* buf, unsigned count) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  std::size_t done = 0;
  if (!s->file.read_at(s->pos, std::span<std::byte>(static_cast<std::byte*>(buf), count), &done)) {
    return fail_from_file();
  }
  s->pos += done;
  return static_cast<int>(done);
}

[[nodiscard]] int ZVX_write(int handle, const void* buf, unsigned count) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  if (!s->file.write_at(s->pos, std::span<const std::byte>(static_cast<const std::byte*>(buf), count))) {
    return fail_from_file();
  }
  s->pos += count;
  return static_cast<int>(count);
}

[[nodiscard]] std::int64_t ZVX_lseek(int handle, std::int64_t offset, int origin) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  std::int64_t base = 0;
  switch (origin) {
    case 0: break;
    case 1: base = static_cast<std::int64_t>(s->pos); break;
    case 2: {
      std::uint64_t size = 0;
      if (!s->file.size(&size)) return fail_from_file();
      base = static_cast<std::int64_t>(size);
      break;
    }
    default: message("ZVX_lseek: invalid value origin %ld\n", static_cast<long>(origin)); return -1;
  }
  const std::int64_t target = base + offset;
  if (target < 0) return fail_errno(EINVAL);
  s->pos = static_cast<std::uint64_t>(target);
  return target;
}

[[nodiscard]] int ZVX_flush(int handle) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  // The engine's files are read back by their contents and length only.
  if (!s->file.sync_data()) return fail_from_file();
  return 0;
}

bool ZVX_covered_by_flush(int handle) {
  const Slot* s = slot_of(handle);
  return s != nullptr && s->file.covered_by_flush();
}

namespace {

// Threads that make syncs for the engine's tasks, kept for the life of the
// process: a commit hands them its syncs instead of starting a thread each
// time, which under load often began only after the caller's own sync was
// done. A pool belongs to the process that made it; a child made by fork has
// none of its threads and makes its own (the parent's is left untouched, its
// lock may have been held at the fork).
class SyncPool {
 public:
  // One batch of syncs a caller waits for.
  struct Batch {
    std::size_t left = 0;
    std::condition_variable done;
  };

  static SyncPool& mine() {
    static std::atomic<SyncPool*> pool{nullptr};
    const std::uint32_t me = pl::process_id();
    SyncPool* p = pool.load(std::memory_order_acquire);
    while (p == nullptr || p->process_ != me) {
      auto* fresh = new SyncPool(me);  // lives as long as the process: its threads never end
      if (pool.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return *fresh;
      delete fresh;  // another thread made this process's pool first; none of its threads started
    }
    return *p;
  }

  // Runs `sync(i)` for every i in [1, count) on the pool's threads and
  // sync(0) on the caller's, and returns when all are done. Without a thread
  // to be had the rest run here, one after another.
  template <class Sync>
  void run(std::size_t count, Sync& sync) {
    Batch batch;
    std::size_t queued = 0;
    {
      std::unique_lock<std::mutex> lk(lock_);
      for (std::size_t i = 1; i < count; ++i) {
        if (idle_ <= queue_.size() && !grow()) break;
        queue_.push_back(Job{[&sync, i] { sync(i); }, &batch});
        ++queued;
      }
      batch.left = queued;
    }
    // One thread per job: waking them all would have the rest find the
    // queue empty and sleep again, a switch each for nothing.
    for (std::size_t i = 0; i < queued; ++i) wake_.notify_one();
    if (count > 0) sync(0);
    for (std::size_t i = queued + 1; i < count; ++i) sync(i);
    std::unique_lock<std::mutex> lk(lock_);
    batch.done.wait(lk, [&] { return batch.left == 0; });
  }

 private:
  struct Job {
    std::function<void()> work;
    Batch* batch;
  };

  explicit SyncPool(std::uint32_t process) : process_(process) {}

  // One more thread (the lock held). False when none can be started.
  bool grow() {
    if (threads_ >= kMaxThreads) return false;
    try {
      std::thread(&SyncPool::serve, this).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++threads_;
    ++idle_;
    return true;
  }

  void serve() {
    // Told apart from the threads that serve users by those who count them.
    pl::name_this_thread(kSyncThreadName);
    std::unique_lock<std::mutex> lk(lock_);
    while (true) {
      wake_.wait(lk, [&] { return !queue_.empty(); });
      Job job = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lk.unlock();
      job.work();
      lk.lock();
      ++idle_;
      if (--job.batch->left == 0) job.batch->done.notify_all();
    }
  }

  static constexpr std::size_t kMaxThreads = 64;
  const std::uint32_t process_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace

namespace {

void sync_each(std::span<const int> handles, std::span<std::uint8_t> ok) {
  // Each sync waits for the disk; issued together, the disk sees them at
  // once and the caller waits about as long as for the slowest. A sync that
  // has lately cost less than waking a thread (a file with nothing to write,
  // a memory file system) is made here instead: the hand-over would only
  // add a switch to the commit.
  std::vector<Slot*> slow;
  std::vector<std::size_t> slow_at;
  std::vector<std::size_t> fast_at;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    ok[i] = 0;
    Slot* s = slot_of(handles[i]);
    if (s == nullptr) continue;
    if (s->sync_us.load(std::memory_order_relaxed) < kSlowSyncUs) {
      fast_at.push_back(i);
    } else {
      slow.push_back(s);
      slow_at.push_back(i);
    }
  }
  auto timed_sync = [](Slot* s) -> std::uint8_t {
    const auto begin = std::chrono::steady_clock::now();
    const bool done = s->file.sync_data();
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    const auto took = static_cast<std::uint32_t>(std::min<std::int64_t>(us.count(), 1000000));
    const std::uint32_t mean = s->sync_us.load(std::memory_order_relaxed);
    s->sync_us.store(mean - mean / 4 + took / 4, std::memory_order_relaxed);
    return done ? 1 : 0;
  };
  auto inline_syncs = [&] {
    for (const std::size_t i : fast_at) ok[i] = timed_sync(slot_of(handles[i]));
  };
  auto slow_sync = [&](std::size_t k) { ok[slow_at[k]] = timed_sync(slow[k]); };
  if (slow.empty()) {
    inline_syncs();
  } else if (fast_at.empty()) {
    SyncPool::mine().run(slow.size(), slow_sync);
  } else {
    // The caller makes the cheap ones while the pool makes the rest.
    auto either = [&](std::size_t k) {
      if (k == 0) {
        inline_syncs();
      } else {
        slow_sync(k - 1);
      }
    };
    SyncPool::mine().run(slow.size() + 1, either);
  }
}

}  // namespace

void file_sync_parallel(std::span<const int> handles, std::span<std::uint8_t> ok) {
  // Where every sync flushes the disk's whole cache, a sync costs one flush
  // however many are issued together, and a file whose pages only went over
  // blocks already durable needs none of its own: written back first, it
  // rides with the flush of any sync made after it on its device. One sync
  // per device is left to make: a file that needs its own, else one rider.
  struct Rider {
    std::size_t at;
    std::uint64_t device;
  };
  std::vector<Rider> riders;
  std::vector<std::size_t> synced_at;
  if (handles.size() >= 2) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
      Slot* s = slot_of(handles[i]);
      if (s != nullptr && s->file.covered_by_flush()) {
        riders.push_back(Rider{i, s->file.device()});
      } else {
        synced_at.push_back(i);
      }
    }
  }
  if (riders.empty()) {
    sync_each(handles, ok);
    return;
  }
  auto device_of = [&](std::size_t i) {
    Slot* s = slot_of(handles[i]);
    return s != nullptr ? s->file.device() : 0;
  };
  auto synced_on = [&](std::uint64_t device) {
    return std::any_of(synced_at.begin(), synced_at.end(), [&](std::size_t i) { return device_of(i) == device; });
  };
  // On a device where no file needs its own sync, the first rider makes the
  // sync; its own writes need no wait of their own before it.
  for (auto r = riders.begin(); r != riders.end();) {
    if (!synced_on(r->device)) {
      synced_at.push_back(r->at);
      r = riders.erase(r);
    } else {
      ++r;
    }
  }
  // Every file's writes go to the disk together (a rider's wait starts its
  // own); a failure to start them is found again by the write-back or the
  // sync that waits for them.
  for (const std::size_t i : synced_at) {
    if (Slot* s = slot_of(handles[i])) (void)s->file.write_back(false);
  }
  for (std::size_t k = 1; k < riders.size(); ++k) (void)slot_of(handles[riders[k].at])->file.write_back(false);
  for (const Rider& r : riders) ok[r.at] = slot_of(handles[r.at])->file.write_back() ? 1 : 0;
  std::vector<int> sync_handles;
  for (const std::size_t i : synced_at) sync_handles.push_back(handles[i]);
  std::vector<std::uint8_t> sync_ok(sync_handles.size());
  sync_each(sync_handles, sync_ok);
  std::vector<std::uint64_t> flushed;
  for (std::size_t k = 0; k < synced_at.size(); ++k) {
    ok[synced_at[k]] = sync_ok[k];
    if (sync_ok[k]) flushed.push_back(device_of(synced_at[k]));
  }
  for (const Rider& r : riders) {
    if (std::find(flushed.begin(), flushed.end(), r.device) == flushed.end()) ok[r.at] = 0;
  }
}

[[nodiscard]] int ZVX_close(int handle) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  free_slot(handle);
  return 0;
}

[[nodiscard]] int ZVX_locking(int handle, int mode, std::int64_t length) {
  if (mode != 0 && mode != 1) {
    message("ZVX_locking: invalid mode %ld\n", static_cast<long>(mode));
    return -1;
  }
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  if (length < 0) return fail_errno(EINVAL);
  const auto len = static_cast<std::uint64_t>(length);
  const bool ok = mode == 1 ? s->file.lock(s->pos, len, true) : s->file.unlock(s->pos, len);
  return ok ? 0 : fail_from_file();
}

[[nodiscard]] int file_lock_wait(int handle, std::int64_t at) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  if (at < 0) return fail_errno(EINVAL);
  return s->file.lock_wait(static_cast<std::uint64_t>(at), 1) ? 0 : fail_from_file();
}

bool file_identity(int handle, std::uint64_t* dev, std::uint64_t* ino) {
  const Slot* s = slot_of(handle);
  if (s == nullptr) return false;
  *dev = s->file.device();
  *ino = s->file.inode();
  return true;
}

void file_message(const char* text) {
  if (t_message_fn != nullptr) t_message_fn(text);
}

int zvx_open_count() { return t_files.used; }

std::uint64_t file_reads_at() { return t_reads_at; }

int file_read_at(int handle, std::int64_t offset, void* data, std::size_t len) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  if (offset < 0) return fail_errno(EINVAL);
  ++t_reads_at;
  std::size_t done = 0;
  if (!s->file.read_at(static_cast<std::uint64_t>(offset),
                       std::span<std::byte>(static_cast<std::byte*>(data), len), &done)) {
    return fail_from_file();
  }
  return static_cast<int>(done);
}

DB_STATUS file_read_exact(int handle, std::int64_t offset, void* data, std::size_t len, DB_STATUS io_error) {
  const int n = file_read_at(handle, offset, data, len);
  return n >= 0 && static_cast<std::size_t>(n) == len ? 0 : io_error;
}

DB_STATUS file_write_at(int handle, std::int64_t offset, const void* data, std::size_t len, DB_STATUS io_error,
                        DB_STATUS disk_full) {
  Slot* s = slot_of(handle);
  if (s == nullptr || offset < 0) return io_error;
  const std::span<const std::byte> bytes(static_cast<const std::byte*>(data), len);
  if (s->file.write_at(static_cast<std::uint64_t>(offset), bytes)) return 0;
  return engine_errno(errno) == ENOSPC ? disk_full : io_error;
}

// ------------------------------------------------------------ engine calls

int open_db_file(const char* name, int flags, std::uint32_t options, int share) {
  int oflag;
  if (options & OPT_READONLY) {
    oflag = ZO_BINARY;
    if ((flags & ZO_CREAT) && !(options & OPT_NOVELLTRX)) oflag |= ZO_CREAT;
  } else {
    oflag = flags | ZO_BINARY | ZO_RDWR;
  }
  std::strncpy(t_files.last_name, name ? name : "", 48);
  t_files.last_name[48] = '\0';
  return ZVX_sopen(name, oflag, share, ZP_WRITE | ZP_READ);
}

const char* last_db_file_name() { return t_files.last_name; }

}  // namespace rdb

void set_message_callback(DB_MSGFN fn) { rdb::t_message_fn = fn; }
