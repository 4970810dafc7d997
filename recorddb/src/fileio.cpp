// The engine's file layer over pl::File.
#include "fileio.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dberr.h"
#include "dio.h"
#include "pl/clock.h"
#include "pl/error.h"
#include "pl/fs.h"
#include "pl/thread.h"
#include "task.h"

namespace {

struct Slot {
  bool used = false;
  pl::File file;
  std::uint64_t pos = 0;
  std::string name;
};

struct FileTable {
  std::array<Slot, kHandleTableSize> slots;
  int used = 0;
  char last_name[49] = {};
  FileFaultHook faults;
};

thread_local FileTable t_files;

// The errno a failed pl call stands for.
int errno_from_last_error() {
  switch (pl::last_error()) {
    case pl::kErrFileNotFound:
    case pl::kErrPathNotFound:
      return ENOENT;
    case pl::kErrAccessDenied:
    case pl::kErrSharingViolation:
    case pl::kErrLockViolation:
      return EACCES;
    case pl::kErrDiskFull:
      return ENOSPC;
    case pl::kErrFileExists:
    case pl::kErrAlreadyExists:
      return EEXIST;
    case pl::kErrInvalidHandle:
      return EBADF;
    case pl::kErrNotEnoughMemory:
      return ENOMEM;
    case pl::kErrTooManyOpenFiles:
      return EMFILE;
    case pl::kErrInvalidParameter:
    case pl::kErrNotSupported:
      return EINVAL;
    case pl::kWsaEintr:
      return EINTR;
    default:
      return EIO;
  }
}

int fail_from_pl() {
  errno = errno_from_last_error();
  return -1;
}

int fail_errno(int e) {
  errno = e;
  return -1;
}

void message(const char* fmt, long value) {
  char text[96];
  std::snprintf(text, sizeof text, fmt, value);
  call_message_callback(text);
}

Slot* slot_of(int handle) {
  if (handle < 0 || handle >= kHandleTableSize) return nullptr;
  Slot& s = t_files.slots[handle];
  return s.used ? &s : nullptr;
}

int injected(FileOp op, const Slot* s, std::string_view name = {}) {
  if (!t_files.faults) return 0;
  return t_files.faults(op, s ? std::string_view(s->name) : name, s ? static_cast<std::int64_t>(s->pos) : 0);
}

// What one write replaced, kept until its file is synced.
struct Replaced {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size_before = 0;  // the file's length before the write
  std::vector<std::byte> bytes;   // the old bytes, as many as the file had there
};

struct PowerLossJournal {
  std::mutex lock;
  bool on = false;
  std::vector<Replaced> writes;
};

PowerLossJournal& journal() {
  static PowerLossJournal j;
  return j;
}

void journal_write(Slot& s, unsigned count) {
  PowerLossJournal& j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  if (!j.on) return;
  Replaced r;
  r.name = s.name;
  r.offset = s.pos;
  s.file.size(&r.size_before);
  r.bytes.resize(count);
  std::size_t done = 0;
  if (!s.file.read_at(s.pos, std::span<std::byte>(r.bytes), &done)) done = 0;
  r.bytes.resize(done);
  j.writes.push_back(std::move(r));
}

void journal_synced(const std::string& name) {
  PowerLossJournal& j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  std::erase_if(j.writes, [&](const Replaced& r) { return r.name == name; });
}

void free_slot(int handle) {
  if (handle < 0 || handle >= kHandleTableSize) return;
  Slot& s = t_files.slots[handle];
  if (!s.used) return;
  s.file.close();
  s = Slot{};
  --t_files.used;
}

}  // namespace

int ZVX_sopen(const char* name, int oflag, int shflag, int pmode) {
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
    default:
      message("ZVX_sopen: invalid shflag %lx\n", static_cast<long>(shflag));
      return -1;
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
  if (int e = injected(FileOp::kOpen, nullptr, name)) return fail_errno(e);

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
  if (!s.file.open(name, access, share, disp, mode)) return fail_from_pl();
  s.used = true;
  s.pos = 0;
  s.name = name;
  ++t_files.used;
  return handle;
}

int ZVX_read(int handle, void* buf, unsigned count) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  if (int e = injected(FileOp::kRead, s)) return fail_errno(e);
  std::size_t done = 0;
  if (!s->file.read_at(s->pos, std::span<std::byte>(static_cast<std::byte*>(buf), count), &done)) {
    return fail_from_pl();
  }
  s->pos += done;
  return static_cast<int>(done);
}

int ZVX_write(int handle, const void* buf, unsigned count) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  if (int e = injected(FileOp::kWrite, s)) return fail_errno(e);
  journal_write(*s, count);
  if (!s->file.write_at(s->pos, std::span<const std::byte>(static_cast<const std::byte*>(buf), count))) {
    return fail_from_pl();
  }
  s->pos += count;
  return static_cast<int>(count);
}

std::int64_t ZVX_lseek(int handle, std::int64_t offset, int origin) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  std::int64_t base = 0;
  switch (origin) {
    case 0: break;
    case 1: base = static_cast<std::int64_t>(s->pos); break;
    case 2: {
      std::uint64_t size = 0;
      if (!s->file.size(&size)) return fail_from_pl();
      base = static_cast<std::int64_t>(size);
      break;
    }
    default:
      message("ZVX_lseek: invalid value origin %ld\n", static_cast<long>(origin));
      return -1;
  }
  const std::int64_t target = base + offset;
  if (target < 0) return fail_errno(EINVAL);
  s->pos = static_cast<std::uint64_t>(target);
  return target;
}

int ZVX_flush(int handle) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  if (int e = injected(FileOp::kFlush, s)) return fail_errno(e);
  if (!s->file.sync()) return fail_from_pl();
  journal_synced(s->name);
  return 0;
}

int ZVX_close(int handle) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  const int e = injected(FileOp::kClose, s);
  free_slot(handle);
  return e ? fail_errno(e) : 0;
}

int ZVX_locking(int handle, int mode, std::int64_t length) {
  if (mode != 0 && mode != 1) {
    message("ZVX_locking: invalid mode %ld\n", static_cast<long>(mode));
    return -1;
  }
  Slot* s = slot_of(handle);
  if (s == nullptr) return fail_errno(EBADF);
  if (length < 0) return fail_errno(EINVAL);
  const auto len = static_cast<std::uint64_t>(length);
  const bool ok = mode == 1 ? s->file.lock(s->pos, len, true) : s->file.unlock(s->pos, len);
  return ok ? 0 : fail_from_pl();
}

int zvx_open_count() { return t_files.used; }

void set_file_fault_hook(FileFaultHook hook) { t_files.faults = std::move(hook); }

void set_power_loss_journal(bool on) {
  PowerLossJournal& j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  j.on = on;
  j.writes.clear();
}

void power_loss_now() {
  PowerLossJournal& j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  if (!j.on) return;
  for (auto it = j.writes.rbegin(); it != j.writes.rend(); ++it) {
    // A handle this thread holds is used as it is: a second open would be
    // refused by the first one's share mode.
    pl::File own;
    pl::File* f = nullptr;
    for (Slot& s : t_files.slots) {
      if (s.used && s.name == it->name) f = &s.file;
    }
    if (f == nullptr) {
      if (!own.open(it->name, pl::kReadWrite, pl::kShareAll, pl::Disposition::kOpenExisting)) continue;
      f = &own;
    }
    if (!it->bytes.empty()) f->write_at(it->offset, std::span<const std::byte>(it->bytes));
    std::uint64_t size = 0;
    if (f->size(&size) && size > it->size_before) f->truncate(it->size_before);
  }
  j.writes.clear();
}

// ------------------------------------------------------------ engine calls

int open_db_file(const char* name, int flags) {
  TASK_CONTEXT* ctx = cur();
  const std::uint32_t options = ctx ? ctx->options : 0;
  int oflag;
  if (options & OPT_READONLY) {
    oflag = ZO_BINARY;
    if ((flags & ZO_CREAT) && !(options & OPT_NOVELLTRX)) oflag |= ZO_CREAT;
  } else {
    oflag = flags | ZO_BINARY | ZO_RDWR;
  }
  std::strncpy(t_files.last_name, name ? name : "", 48);
  t_files.last_name[48] = '\0';
  const int share = ctx ? ctx->file_share : ZSH_SHARE_ALL;
  const int handle = ZVX_sopen(name, oflag, share, ZP_WRITE | ZP_READ);
  if (handle < 0 && errno == EACCES) DB_REPORT(DBE_FILE_IN_USE, "OPENS");
  return handle;
}

const char* last_db_file_name() { return t_files.last_name; }

DB_STATUS sync_file(std::int32_t file, int handle) {
  TASK_CONTEXT* ctx = cur();
  // The data is always forced to disk: closing a file does not do it.
  const bool flushed = ZVX_flush(handle) == 0;
  DB_STATUS st = 0;
  if (!flushed) st = DB_REPORT(DBE_WRITE, "DIO");
  const bool close = !flushed || (ctx && (ctx->options & (OPT_CLOSEFILES | OPT_SYNCFILES)));
  if (close) {
    if (file >= 0) {
      dio_close_file(file);
    } else {
      ZVX_close(handle);
    }
  }
  return st;
}

void backoff_adjust(bool success) {
  TASK_CONTEXT* ctx = cur();
  if (ctx == nullptr) return;
  if (success) {
    ctx->backoff *= 0.1;
    if (ctx->backoff < 0.005) ctx->backoff = 0.005;
  } else {
    ctx->backoff *= 1.3;
    if (ctx->backoff > 2.0) ctx->backoff = 2.0;
  }
}

void backoff_sleep() {
  TASK_CONTEXT* ctx = cur();
  const double factor = ctx ? ctx->backoff : 0.01;
  if (factor < 0.002) {
    wait_ms(1);
    return;
  }
  const std::uint32_t jitter = ctx ? static_cast<std::uint32_t>(ctx->rng() % 250) : 0;
  wait_ms(static_cast<std::uint32_t>(factor * 1000) + jitter);
}

void wait_ms(std::uint32_t ms) {
  // Waits on the clock rather than sleeping, so that with dbyield the
  // thread's tasks are switched back in every round.
  TASK_CONTEXT* ctx = cur();
  const std::uint64_t target = pl::tick_ms64() + ms;
  do {
    if (ctx && (ctx->options & OPT_DBYIELD)) task_switch(ctx);
    pl::yield_now();
  } while (pl::tick_ms64() < target);
}
