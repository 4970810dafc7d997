// Transaction activity file and automatic recovery.
#include "taf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crashpoint.h"
#include "dberr.h"
#include "backoff.h"
#include "dio.h"
#include "fileio.h"
#include "pl/env.h"
#include "pl/fs.h"
#include "pl/paths.h"
#include "pl/sysinfo.h"
#include "txlog.h"

namespace rdb {

namespace {

constexpr const char* kModule = "TAFFCNS";
constexpr int kOpenFlags = ZO_BINARY | ZO_RDWR;  // 0x8002
constexpr int kPerm = ZP_WRITE | ZP_READ;        // 0x180
constexpr std::uint32_t kPortable = LMC_OPT_PORTABLE & 0x7FFFFFFFu;
constexpr std::uint32_t kTrueName = LMC_OPT_TRUENAME & 0x7FFFFFFFu;

bool portable(const TASK_CONTEXT* ctx) { return (ctx->options2 & kPortable) != 0; }

// The directory part of a suite path, "." when it has none.
std::string dir_of(std::string_view path) {
  const std::size_t sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) return ".";
  return std::string(path.substr(0, sep + 1));
}

// Options switched off and the share flag set for the duration of a call.
class OptionScope {
 public:
  OptionScope(TASK_CONTEXT* ctx, std::uint32_t off) : ctx_(ctx), options_(ctx->options), share_(ctx->file_share) {
    ctx->options &= ~off;
  }
  ~OptionScope() {
    ctx_->options = options_;
    ctx_->file_share = share_;
  }
  OptionScope(const OptionScope&) = delete;
  OptionScope& operator=(const OptionScope&) = delete;

 private:
  TASK_CONTEXT* ctx_;
  std::uint32_t options_;
  int share_;
};

void put_u16(std::byte* p, std::uint16_t v) { put_i16(p, static_cast<std::int16_t>(v)); }

// Writes the activity record; false on any failure.
bool write_record(int handle, const std::array<std::byte, kTafRecordSize>& raw) {
  return file_write_at(handle, 0, raw.data(), raw.size(), DBE_TAF_IO, DBE_TAF_IO) == 0;
}

// Reads exactly `len` bytes of a log at `offset`; false on an error or a
// short file.
bool read_exact(int handle, std::int64_t offset, std::byte* data, std::size_t len) {
  return file_read_exact(handle, offset, data, len, DBE_LOG_IO) == 0;
}

// Reads the record: 1, 0 when the file is shorter (still being created), -1
// on an error.
int read_record(int handle, std::array<std::byte, kTafRecordSize>& raw) {
  const int n = file_read_at(handle, 0, raw.data(), raw.size());
  return n < 0 ? -1 : n == static_cast<int>(raw.size()) ? 1 : 0;
}

std::uint16_t transport_word(const TASK_CONTEXT* ctx) {
  auto word = static_cast<std::uint16_t>(ctx->transport & 0x7FFF);
  if (taf_truename_check()) word |= 0x8000u;
  return word;
}

void set_name(std::array<char, kTafNameSize>& dst, std::string_view src) {
  dst.fill('\0');
  std::memcpy(dst.data(), src.data(), std::min(src.size(), dst.size() - 1));
}

std::string_view name_of(const std::array<char, kTafNameSize>& n) {
  return std::string_view(n.data(), strnlen(n.data(), n.size()));
}

// Whether the record was written by users that agree with this task.
bool agrees(const TASK_CONTEXT* ctx, const TAF_RECORD& r) {
  return (r.transport & 0x7FFFu) == static_cast<std::uint32_t>(ctx->transport & 0x7FFF) &&
         name_of(r.lockmgr) == std::string_view(ctx->lockmgr_name).substr(0, kTafNameSize - 1) &&
         ((r.transport & 0x8000u) != 0) == taf_truename_check();
}

// One attempt at the lock; errno tells why it failed.
bool try_lock(TASK_CONTEXT* ctx) {
  if (!ctx->lockmgr_in_use) return true;
  if (portable(ctx)) {
    if (pl::remove_file(taf_guard_name(ctx->taf_name))) return true;
    errno = EACCES;
    return false;
  }
  const int handle = ctx->taf.handle;
  if (ZVX_lseek(handle, 0, 0) < 0) return false;
  return ctx->ops.file_locking(handle, 1, 1) == 0;
}

// Whether a refused lock is best waited for on the byte itself: byte-range
// mode over the file layer's own locks (a transport may lock elsewhere).
bool waits_for_byte(const TASK_CONTEXT* ctx) {
  return !portable(ctx) && ctx->ops.file_locking == ZVX_locking && (errno == EACCES || errno == EAGAIN);
}

// Gives the lock back by creating the guard file. Its name is made durable at
// once: a guard lost in a power loss would lock every user out for good,
// while a removal undone by one only frees a lock whose holder is gone.
bool create_guard(TASK_CONTEXT* ctx) {
  const int h = ZVX_sopen(taf_guard_name(ctx->taf_name).c_str(), kOpenFlags | ZO_CREAT, ZSH_SHARE_ALL, kPerm);
  if (h < 0) return false;
  (void)ZVX_close(h);  // nothing was written: the name is what counts
  return pl::sync_dir(dir_of(ctx->taf_name));
}

}  // namespace

// ------------------------------------------------------------ paths

std::string absolute_native(std::string_view suite_path) {
  std::string p = pl::native_path(suite_path);
  if (p.empty() || p[0] != '/') {
    std::string cwd;
    if (!pl::current_dir(cwd)) return {};
    p = cwd + "/" + p;
  }
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    const std::size_t j = std::min(p.find('/', i), p.size());
    const std::string part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out;
}

namespace {

// ------------------------------------------------------------ log replay

// An open file of the file layer, closed on every exit.
struct Handle {
  int h = -1;
  ~Handle() {
    if (h >= 0) (void)ZVX_close(h);  // closing after a failure: that failure is the one returned
  }
};

struct LogFile {
  std::int16_t page_size = 0;
  std::string name;
  std::int32_t extent = 0;
  std::int32_t area = 0;
  bool pg0_logged = false;
  std::vector<std::uint32_t> bitmap;
};

// Replays the pages of one file's area into its database file and syncs it.
[[nodiscard]] DB_STATUS replay_file(int log, const LogFile& lf, std::vector<std::byte>& page) {
  if (const DB_STATUS closed = before_data_write(cur()); closed != 0) return closed;
  Handle db;
  db.h = dio_open_task_file(lf.name.c_str(), ZO_RDWR);
  if (db.h < 0) return dberr(DBE_FILE_OPEN, kModule, __LINE__);
  const std::int32_t d = log_index_pages(lf.extent);
  const std::int64_t index_base = static_cast<std::int64_t>(lf.area) + log_bitmap_size(d);
  std::byte index[kLogIndexPageSize];
  for (std::int32_t j = 0; j < d; ++j) {
    if (!log_bit(lf.bitmap.data(), j)) continue;
    if (!read_exact(log, index_base + static_cast<std::int64_t>(j) * kLogIndexPageSize, index, sizeof index)) {
      return dberr(DBE_LOG_IO, kModule, __LINE__);
    }
    for (std::int32_t k = 0; k < kLogIndexEntries; ++k) {
      const auto pos = static_cast<std::uint32_t>(get_i32(index + 4 * k));
      if (pos == 0) continue;
      if (!read_exact(log, pos, page.data(), static_cast<std::size_t>(lf.page_size)))
        return dberr(DBE_LOG_IO, kModule, __LINE__);
      const std::int64_t at = (static_cast<std::int64_t>(j) * kLogIndexEntries + k + 1) * lf.page_size;
      const auto size = static_cast<std::size_t>(lf.page_size);
      if (const DB_STATUS st = file_write_at(db.h, at, page.data(), size, DBE_WRITE))
        return dberr(st, kModule, __LINE__);
    }
  }
  if (lf.pg0_logged) {
    std::byte pg0[kPageZeroSize];
    if (!read_exact(log, index_base + static_cast<std::int64_t>(d) * kLogIndexPageSize, pg0, sizeof pg0)) {
      return dberr(DBE_LOG_IO, kModule, __LINE__);
    }
    if (const DB_STATUS st = file_write_at(db.h, 0, pg0, sizeof pg0, DBE_WRITE))
      return dberr(st, kModule, __LINE__);
  }
  crash_point("recover:file-written");
  // The log may be delisted only once its pages are on disk.
  if (ZVX_flush(db.h) != 0) return dberr(DBE_WRITE, kModule, __LINE__);
  return 0;
}

// Reads a log's file table: the database files it holds pages of, with
// their areas and bitmaps; `*largest` receives the largest page size.
[[nodiscard]] DB_STATUS read_log_files(int log, std::vector<LogFile>& files, std::int16_t* largest) {
  std::byte word[2];
  if (!read_exact(log, 0, word, 2)) return dberr(DBE_LOG_IO, kModule, __LINE__);
  const std::int16_t n = get_i16(word);
  if (n <= 0) return dberr(DBE_LOG_IO, kModule, __LINE__);
  files.assign(static_cast<std::size_t>(n), LogFile{});
  std::vector<std::byte> header(static_cast<std::size_t>(n) * (kLogFileEntrySize + kLogDirRecordSize));
  if (!read_exact(log, 2, header.data(), header.size())) return dberr(DBE_LOG_IO, kModule, __LINE__);
  for (std::int16_t f = 0; f < n; ++f) {
    LogFile& lf = files[static_cast<std::size_t>(f)];
    const std::byte* e = header.data() + f * kLogFileEntrySize;
    lf.page_size = get_i16(e);
    const char* nm = reinterpret_cast<const char*>(e + 2);
    lf.name.assign(nm, strnlen(nm, kLogNameSize - 1));
    const std::byte* d = header.data() + n * kLogFileEntrySize + f * kLogDirRecordSize;
    lf.extent = get_i32(d);
    lf.area = get_i32(d + 4);
    lf.pg0_logged = d[8] == std::byte{1};
    if (lf.area == 0) continue;
    if (lf.page_size <= 0 || lf.extent < 0 || lf.area < 0 || lf.name.empty())
      return dberr(DBE_LOG_IO, kModule, __LINE__);
    *largest = std::max(*largest, lf.page_size);
    const std::int32_t bitmap_bytes = log_bitmap_size(log_index_pages(lf.extent));
    std::vector<std::byte> raw(static_cast<std::size_t>(bitmap_bytes));
    if (!read_exact(log, lf.area, raw.data(), raw.size())) return dberr(DBE_LOG_IO, kModule, __LINE__);
    lf.bitmap.resize(raw.size() / 4);
    for (std::size_t w = 0; w < lf.bitmap.size(); ++w)
      lf.bitmap[w] = static_cast<std::uint32_t>(get_i32(raw.data() + 4 * w));
  }
  return 0;
}

}  // namespace

// ------------------------------------------------------------ record

void taf_encode(const TAF_RECORD& r, std::span<std::byte, kTafRecordSize> out) {
  std::memset(out.data(), 0, out.size());
  put_u16(out.data(), r.transport);
  put_i16(out.data() + 2, r.users);
  std::memcpy(out.data() + 4, r.lockmgr.data(), kTafNameSize);
  put_i16(out.data() + 52, r.log_count);
  for (int i = 0; i < kTafMaxLogs; ++i) {
    std::byte* entry = out.data() + 54 + i * kTafNameSize;
    std::memcpy(entry, r.logs[i].data(), kTafNameSize);
    const LogMark& m = r.marks[i];
    if (m.length == 0) continue;
    put_i32(entry + kTafMarkAt, static_cast<std::int32_t>(m.length | r.states[i]));
    put_i32(entry + kTafMarkAt + 4, static_cast<std::int32_t>(m.sum & 0xFFFFFFFFu));
    put_i32(entry + kTafMarkAt + 8, static_cast<std::int32_t>(m.sum >> 32));
  }
}

void taf_decode(std::span<const std::byte, kTafRecordSize> in, TAF_RECORD& r) {
  r.transport = static_cast<std::uint16_t>(get_i16(in.data()));
  r.users = get_i16(in.data() + 2);
  std::memcpy(r.lockmgr.data(), in.data() + 4, kTafNameSize);
  r.lockmgr.back() = '\0';
  r.log_count = get_i16(in.data() + 52);
  for (int i = 0; i < kTafMaxLogs; ++i) {
    const std::byte* entry = in.data() + 54 + i * kTafNameSize;
    std::array<char, kTafNameSize>& name = r.logs[i];
    std::memcpy(name.data(), entry, kTafNameSize);
    r.marks[i] = LogMark{};
    r.states[i] = 0;
    if (strnlen(name.data(), kTafMarkAt) < static_cast<std::size_t>(kTafMarkAt)) {
      // A name that ends before the mark: what follows it is the mark (zeros
      // in an entry written without one).
      const auto word = static_cast<std::uint32_t>(get_i32(entry + kTafMarkAt));
      r.marks[i].length = word & kTafMarkLengthMax;
      if (r.marks[i].length != 0) r.states[i] = word & ~kTafMarkLengthMax;
      r.marks[i].sum = static_cast<std::uint32_t>(get_i32(entry + kTafMarkAt + 4)) |
                       static_cast<std::uint64_t>(static_cast<std::uint32_t>(get_i32(entry + kTafMarkAt + 8)))
                           << 32;
      std::fill(name.begin() + kTafMarkAt, name.end(), '\0');
    }
    name.back() = '\0';
  }
}

bool taf_truename_check() {
  const TASK_CONTEXT* ctx = cur();
  const bool transport = ctx->transport == LMC_NETBIOS || ctx->transport == LMC_GENERAL ||
                         ctx->transport == LMC_SPX || ctx->transport == LMC_NPIPE;
  // Linux counts as a system of version 3.10 or later.
  return (ctx->options2 & kTrueName) != 0 && transport;
}

std::string taf_guard_name(std::string_view taf_name) {
  const std::size_t dot = taf_name.rfind('.');
  return std::string(taf_name.substr(0, dot)) + ".lfg";
}

void taf_set_retry_limit(std::int32_t limit) { cur()->taf.retry_limit = limit <= 0 ? 50 : limit; }

void taf_set_log_limit(std::int32_t limit) { cur()->taf.log_limit = std::clamp(limit, 9, kTafMaxLogs); }

bool taf_lists(std::string_view name) {
  const TAF_RECORD& r = cur()->taf.record;
  for (int i = 0; i < r.log_count && i < kTafMaxLogs; ++i) {
    if (name_of(r.logs[i]) == name) return true;
  }
  return false;
}

bool taf_log_path_allowed(std::string_view log_name) {
  if (log_name.empty()) return false;
  const std::string taf = absolute_native(cur()->taf_name);
  const std::string log = absolute_native(log_name);
  if (taf.empty() || log.empty()) return false;
  const std::string dir = taf.substr(0, taf.rfind('/') + 1);
  return log.size() > dir.size() && log.compare(0, dir.size(), dir) == 0;
}

// ------------------------------------------------------------ operations

[[nodiscard]] DB_STATUS taf_open() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->taf.handle >= 0) return 0;
  OptionScope scope(ctx, OPT_READONLY | OPT_NOVELLTRX);
  ctx->file_share = ctx->lockmgr_in_use ? ZSH_SHARE_ALL : ZSH_SHARE_READ;
  const char* name = ctx->taf_name.c_str();
  int h = ZVX_sopen(name, kOpenFlags, ZSH_SHARE_ALL, kPerm);
  if (h < 0 && errno != ENOENT) return dberr(DBE_TAF_OPEN, kModule, __LINE__);
  if (h < 0) {
    // Created exclusively: of two first users, only one writes the fresh
    // record; the other finds the file and opens it.
    Handle fresh;
    fresh.h = dio_open_task_file(name, ZO_CREAT | ZO_EXCL | ZO_RDWR);
    if (fresh.h < 0 && errno != EEXIST) return dberr(DBE_TAF_OPEN, kModule, __LINE__);
    if (fresh.h >= 0) {
      TAF_RECORD r;
      r.transport = transport_word(ctx);
      set_name(r.lockmgr, ctx->lockmgr_name);
      std::array<std::byte, kTafRecordSize> raw;
      taf_encode(r, raw);
      // The file and its name must survive a crash before anybody relies
      // on it.
      if (!write_record(fresh.h, raw) || ZVX_flush(fresh.h) != 0) return dberr(DBE_TAF_IO, kModule, __LINE__);
      if (!pl::sync_dir(dir_of(ctx->taf_name))) return dberr(DBE_TAF_IO, kModule, __LINE__);
      if (portable(ctx) && !create_guard(ctx)) {
        // Without its guard the new activity file would lock every later
        // open out: it goes again (it holds nothing yet), and the next open
        // creates both.
        (void)pl::remove_file(ctx->taf_name);  // best effort: the failure reported is the guard's
        return dberr(DBE_TAF_OPEN, kModule, __LINE__);
      }
    }
    h = ZVX_sopen(name, kOpenFlags, ZSH_SHARE_ALL, kPerm);
    if (h < 0) return dberr(DBE_TAF_OPEN, kModule, __LINE__);
  }
  ctx->taf.handle = h;
  return 0;
}

[[nodiscard]] DB_STATUS taf_close() {
  TASK_CONTEXT* ctx = cur();
  // Nothing is left to settle later once the handle is gone.
  if (!ctx->taf.delisted_unsynced.empty()) (void)dio_settle_delisting();  // reported; the close goes on
  if (ctx->taf.handle >= 0) {
    (void)ZVX_close(ctx->taf.handle);  // closing after a failure: that failure is the one returned
    ctx->taf.handle = -1;
  }
  return 0;
}

[[nodiscard]] DB_STATUS taf_unlock() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->lockmgr_in_use) return 0;
  if (portable(ctx)) return create_guard(ctx) ? 0 : dberr(DBE_TAF_OPEN, kModule, __LINE__);
  if (DB_STATUS st = taf_open()) return st;
  if (ZVX_lseek(ctx->taf.handle, 0, 0) < 0) return dberr(DBE_SEEK, kModule, __LINE__);
  ctx->ops.file_locking(ctx->taf.handle, 0, 1);
  return 0;
}

[[nodiscard]] DB_STATUS taf_lock(int wait) {
  TASK_CONTEXT* ctx = cur();
  TafState& t = ctx->taf;
  std::int32_t short_reads = 0;
  while (true) {
    if (!portable(ctx)) {
      if (DB_STATUS st = taf_open()) return st;
    }
    while (!try_lock(ctx)) {
      if (waits_for_byte(ctx)) {
        // Held for one change of the record at a time and given up by a
        // holder that dies: waited for, and taken the moment it is free.
        if (file_lock_wait(ctx->taf.handle, 0) == 0) break;
        return dberr(DBE_TAF_OPEN, kModule, __LINE__);
      }
      ++t.attempts;
      if (t.attempts >= t.retry_limit || errno == EINVAL) {
        t.attempts = 0;
        return dberr(DBE_TAF_OPEN, kModule, __LINE__);  // byte-range locking is always there
      }
      backoff_sleep();
      backoff_adjust(false);
    }
    t.attempts = 0;
    backoff_adjust(true);
    if (portable(ctx)) {
      if (DB_STATUS st = taf_open()) {
        (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
        return st;
      }
    }
    std::array<std::byte, kTafRecordSize> raw;
    const int got = read_record(t.handle, raw);
    if (got < 0 || (got == 0 && ++short_reads >= t.retry_limit)) {
      (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
      return dberr(DBE_TAF_IO, kModule, __LINE__);
    }
    if (got == 0) {
      // Its first user has created the file and not yet written the record.
      (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
      backoff_sleep();
      backoff_adjust(false);
      continue;
    }
    taf_decode(raw, t.record);
    if (t.record.log_count < 0 || t.record.log_count > kTafMaxLogs) {
      (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
      return dberr(DBE_TAF_IO, kModule, __LINE__);
    }
    if (wait == 1 && t.record.log_count >= t.log_limit) {
      // Commits that gave their locks up before their files' sync make room
      // once those files are synced, which need not wait for their owners
      // (one may be gone): the caller's write of the record delists them.
      if (taf_sync_applied("") == 0 && taf_delist_settled("") == 0 && t.record.log_count < t.log_limit) return 0;
      (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
      backoff_sleep();
      backoff_adjust(false);
      continue;
    }
    return 0;
  }
}

namespace {

[[nodiscard]] DB_STATUS write_unlock(bool sync) {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = 0;
  if (!(ctx->options & OPT_READONLY)) {
    std::array<std::byte, kTafRecordSize> raw;
    taf_encode(ctx->taf.record, raw);
    if (ctx->taf.handle < 0 || !write_record(ctx->taf.handle, raw) || (sync && ZVX_flush(ctx->taf.handle) != 0)) {
      st = dberr(DBE_TAF_IO, kModule, __LINE__);
    } else if (sync) {
      // Whatever an earlier write left unsynced is on disk with this one.
      ctx->taf.delisted_unsynced.clear();
      ctx->taf.sync_owed = false;
    }
  }
  const DB_STATUS unlocked = taf_unlock();
  return st != 0 ? st : unlocked;
}

}  // namespace

[[nodiscard]] DB_STATUS taf_write_unlock() { return write_unlock(true); }

[[nodiscard]] DB_STATUS taf_write_unlock_unsynced() { return write_unlock(false); }

[[nodiscard]] DB_STATUS taf_login() {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = taf_open();
  if (st != 0) return st;
  (void)taf_close();  // leaving anyway: a close failure changes nothing for the caller
  st = taf_lock(0);
  if (st != 0) return st;
  TAF_RECORD& r = ctx->taf.record;
  if (r.users <= 0) {
    r.transport = transport_word(ctx);
    set_name(r.lockmgr, ctx->lockmgr_name);
  } else if (!agrees(ctx, r)) {
    (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
    (void)taf_close();   // leaving anyway: a close failure changes nothing for the caller
    return DBE_TAF_LOCKMGR;
  }
  ++r.users;
  return taf_write_unlock();
}

[[nodiscard]] DB_STATUS taf_logout() {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = taf_lock(0);
  if (st != 0) return st;
  TAF_RECORD& r = ctx->taf.record;
  if (r.users > 0 && !agrees(ctx, r)) {
    (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
    return DBE_TAF_LOCKMGR;
  }
  if (r.users > 0) --r.users;
  st = taf_write_unlock();
  (void)taf_close();  // leaving anyway: a close failure changes nothing for the caller
  return st;
}

[[nodiscard]] DB_STATUS taf_add_log(const char* name) { return taf_add_log_replacing(name, nullptr); }

[[nodiscard]] DB_STATUS taf_add_log_replacing(const char* name, const char* replaced) {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = taf_lock(1);
  if (st != 0) return st;
  TAF_RECORD& r = ctx->taf.record;
  if (replaced != nullptr) (void)taf_remove_log(replaced);  // always 0
  if (r.log_count >= kTafMaxLogs) {
    (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
    return dberr(DBE_TAF_IO, kModule, __LINE__);
  }
  set_name(r.logs[r.log_count], name);
  r.marks[r.log_count] = LogMark{};
  r.states[r.log_count] = 0;
  ++r.log_count;
  return taf_write_unlock();
}

namespace {

// The files of the task's own listed commits that wait for their sync
// (their pages written, applied, and no later flush carried them yet),
// where they would ride with the flush of the log's sync without one of
// their own (a task alone, every file open and written in place since its
// last sync); those this commit syncs anyway are left out. And those
// commits' logs.
struct EarlierFiles {
  std::vector<int> handles;
  std::vector<std::string> logs;
};

bool waits_for_sync(const TAF_RECORD& r, int i);
int task_handle_of(const TASK_CONTEXT* ctx, std::string_view name);

EarlierFiles earlier_commits_files(const TASK_CONTEXT* ctx, const TAF_RECORD& r) {
  EarlierFiles out;
  const TafState& t = ctx->taf;
  // Shared, the settle of many users' commits shares its syncs instead.
  if (ctx->open_state == kOpenShared) return out;
  for (int i = 0; i + 1 < r.log_count && i < kTafMaxLogs; ++i) {
    if (!waits_for_sync(r, i)) continue;
    const auto own = t.written_here.find(name_of(r.logs[i]));
    if (own == t.written_here.end() || own->second.synced) continue;
    std::vector<int> handles;
    bool all_open = true;
    for (const std::string& file : own->second.files) {
      const int h = task_handle_of(ctx, file);
      if (h < 0) {
        all_open = false;
        break;
      }
      // Synced with the log already, as this commit's.
      const bool synced_anyway =
          std::any_of(ctx->tables.files.begin(), ctx->tables.files.end(),
                      [h](const FILE_ENTRY& fe) { return fe.handle == h && (fe.flags & FILE_NEEDS_SYNC) != 0; });
      if (synced_anyway) continue;
      if (!ZVX_covered_by_flush(h)) {
        all_open = false;
        break;
      }
      if (std::find(out.handles.begin(), out.handles.end(), h) == out.handles.end() &&
          std::find(handles.begin(), handles.end(), h) == handles.end())
        handles.push_back(h);
    }
    if (!all_open) continue;
    out.handles.insert(out.handles.end(), handles.begin(), handles.end());
    out.logs.push_back(own->first);
  }
  return out;
}

}  // namespace

[[nodiscard]] DB_STATUS taf_add_log_synced(const char* name, const LogMark& mark, bool* log_failed,
                                           bool* withdrawn) {
  TASK_CONTEXT* ctx = cur();
  *log_failed = false;
  *withdrawn = false;
  DB_STATUS st = taf_lock(1);
  if (st != 0) return st;
  TAF_RECORD& r = ctx->taf.record;
  if (r.log_count >= kTafMaxLogs) {
    (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
    return dberr(DBE_TAF_IO, kModule, __LINE__);
  }
  set_name(r.logs[r.log_count], name);
  r.marks[r.log_count] = mark;
  r.states[r.log_count] = 0;
  ++r.log_count;
  std::array<std::byte, kTafRecordSize> raw;
  taf_encode(r, raw);
  const bool written = write_record(ctx->taf.handle, raw);
  // The sync goes after the lock: other users list and delist meanwhile,
  // and their writes keep this listing (only a recovery of this log, which
  // no other user makes while this one lives, would drop it). Made
  // together, the commits of several users share their syncs.
  const DB_STATUS unlocked = taf_unlock();
  // The log is synced whatever became of the write: a listing that reached
  // the file must find it complete. The files of the task's earlier commits
  // that wait for their sync ride with the same flush where they can.
  EarlierFiles earlier = earlier_commits_files(ctx, r);
  std::vector<int> beside{ctx->taf.handle};
  beside.insert(beside.end(), earlier.handles.begin(), earlier.handles.end());
  std::vector<std::uint8_t> beside_ok(beside.size());
  const DB_STATUS log_st = dio_sync_written_beside(true, beside, beside_ok);
  const bool listing_synced = beside_ok[0] != 0;
  if (log_st == 0) {
    if (!written || !listing_synced) return dberr(DBE_TAF_IO, kModule, __LINE__);
    if (std::all_of(beside_ok.begin(), beside_ok.end(), [](std::uint8_t ok) { return ok != 0; })) {
      TafState& t = ctx->taf;
      for (const std::string& log : earlier.logs) t.written_here[log].synced = true;
    }
    // As for a listing synced under the lock.
    ctx->taf.delisted_unsynced.clear();
    ctx->taf.sync_owed = false;
    return unlocked;
  }
  // The log may not be on disk, and syncing it again would not say so: the
  // commit point is not reached, and the listing is taken back.
  *log_failed = true;
  if (taf_lock(0) == 0) {
    (void)taf_remove_log(name);  // always 0
    *withdrawn = taf_write_unlock() == 0;
  }
  return log_st;
}

LogMark taf_mark_of(std::string_view name) {
  const TAF_RECORD& r = cur()->taf.record;
  for (int i = 0; i < r.log_count && i < kTafMaxLogs; ++i) {
    if (name_of(r.logs[i]) == name) return r.marks[i];
  }
  return LogMark{};
}

namespace {

// Later entries move up: the order of the entries is the order in which
// recovery replays their logs.
void remove_at(TAF_RECORD& r, int i) {
  const int last = r.log_count - 1;
  for (int k = i; k < last; ++k) {
    r.logs[k] = r.logs[k + 1];
    r.marks[k] = r.marks[k + 1];
    r.states[k] = r.states[k + 1];
  }
  r.logs[last].fill('\0');
  r.marks[last] = LogMark{};
  r.states[last] = 0;
  r.log_count = static_cast<std::int16_t>(last);
}

}  // namespace

[[nodiscard]] DB_STATUS taf_remove_log(const char* name) {
  TAF_RECORD& r = cur()->taf.record;
  for (int i = 0; i < r.log_count && i < kTafMaxLogs; ++i) {
    if (name_of(r.logs[i]) != name) continue;
    remove_at(r, i);
    break;
  }
  return 0;
}

namespace {

int index_of(const TAF_RECORD& r, std::string_view name) {
  for (int i = 0; i < r.log_count && i < kTafMaxLogs; ++i) {
    if (name_of(r.logs[i]) == name) return i;
  }
  return -1;
}

bool waits_for_sync(const TAF_RECORD& r, int i) {
  return (r.states[i] & kTafLogApplied) != 0 && (r.states[i] & kTafLogSynced) == 0;
}

}  // namespace

std::uint32_t taf_state_of(std::string_view name) {
  const TAF_RECORD& r = cur()->taf.record;
  const int i = index_of(r, name);
  return i < 0 ? 0 : r.states[i];
}

bool taf_set_state(std::string_view name, std::uint32_t bits) {
  TAF_RECORD& r = cur()->taf.record;
  const int i = index_of(r, name);
  if (i < 0 || r.marks[i].length == 0) return false;
  r.states[i] |= bits;
  return true;
}

[[nodiscard]] DB_STATUS taf_delist_settled(std::string_view name) {
  TAF_RECORD& r = cur()->taf.record;
  int at = index_of(r, name);
  bool blocked = false;
  for (int i = 0; i < at; ++i) blocked = blocked || waits_for_sync(r, i);
  if (blocked && r.marks[at].length == 0) {
    // An entry without a mark cannot say it is settled: the commits before
    // it are made durable here, and it goes at once.
    if (const DB_STATUS st = taf_sync_applied(name)) return st;
    blocked = false;
    at = index_of(r, name);
  }
  if (at >= 0) {
    if (!blocked) {
      remove_at(r, at);
    } else {
      r.states[at] |= kTafLogApplied | kTafLogSynced;
    }
  }
  // The entries that waited for this one's sync, or for none, go with it.
  blocked = false;
  for (int i = 0; i < r.log_count && i < kTafMaxLogs;) {
    if (waits_for_sync(r, i)) blocked = true;
    const bool settled = (r.states[i] & kTafLogSynced) != 0;
    if (settled && !blocked) {
      remove_at(r, i);
    } else {
      ++i;
    }
  }
  return 0;
}

[[nodiscard]] DB_STATUS taf_delist_synced(std::string_view name) {
  TASK_CONTEXT* ctx = cur();
  if (ctx->ops.taf_remove_log != taf_remove_log) return ctx->ops.taf_remove_log(std::string(name).c_str());
  return taf_delist_settled(name);
}

[[nodiscard]] DB_STATUS taf_settle_applied() {
  TASK_CONTEXT* ctx = cur();
  TafState& t = ctx->taf;
  if (ctx->ops.taf_lock != taf_lock) return 0;
  DB_STATUS st = taf_lock(0);
  if (st != 0) return st;
  st = taf_sync_applied("");
  if (st == 0) st = taf_delist_settled("");
  if (st != 0) {
    (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
    return st;
  }
  const std::vector<std::string> released = t.released_listed;
  for (const std::string& log : released) {
    if (!taf_lists(log)) taf_forget_released(log);
  }
  if ((st = taf_write_unlock()) != 0) return st;  // clears sync_owed
  t.settle_owed = false;
  return 0;
}

void taf_install_defaults(TransportOps& ops) {
  ops.taf_login = taf_login;
  ops.taf_logout = taf_logout;
  ops.taf_open = taf_open;
  ops.taf_close = taf_close;
  ops.taf_lock = taf_lock;
  ops.taf_write_unlock = taf_write_unlock;
  ops.taf_add_log = taf_add_log;
  ops.taf_remove_log = taf_remove_log;
  ops.taf_settle_applied = taf_settle_applied;
}

// ------------------------------------------------------------ recovery

[[nodiscard]] DB_STATUS replay_log(std::string_view path, const LogMark& mark) {
  TASK_CONTEXT* ctx = cur();
  if (const DB_STATUS st = dio_settle_delisting(); st != 0) return st;
  OptionScope scope(ctx, OPT_READONLY);
  Handle log;
  log.h = dio_open_task_file(std::string(path).c_str(), ZO_RDWR);
  if (log.h < 0) {
    // Only a log that is not there has nothing left to apply.
    if (errno == ENOENT) return 0;
    return dberr(DBE_TAF_OPEN, kModule, __LINE__);
  }
  if (mark.length != 0) {
    LogMark seen;
    if (!log_measure(log.h, mark.length, &seen)) return dberr(DBE_LOG_IO, kModule, __LINE__);
    // The log's sync did not finish before the power went: the commit never
    // reached its point and wrote nothing into the database files.
    if (seen != mark) return 0;
  }
  std::vector<LogFile> files;
  std::int16_t largest = 0;
  if (const DB_STATUS st = read_log_files(log.h, files, &largest)) return st;
  std::vector<std::byte> page(static_cast<std::size_t>(largest > 0 ? largest : 1));
  for (const LogFile& lf : files) {
    if (lf.area == 0) continue;
    if (DB_STATUS st = replay_file(log.h, lf, page)) return st;
  }
  crash_point("recover:replayed");
  return 0;
}

[[nodiscard]] DB_STATUS recover_log(const char* name) {
  TASK_CONTEXT* ctx = cur();
  if (name == nullptr || name[0] == '\0') return 0;
  (void)report_recovery_notice();  // a notice: the call goes on
  // The name comes from a shared file (or the lock manager): only a log
  // inside the activity file's directory tree is replayed.
  if (!taf_log_path_allowed(name)) return dberr(DBE_TAF_IO, kModule, __LINE__);
  const DB_STATUS st = replay_log(name, taf_mark_of(name));
  if (st != 0) return st;
  if (ctx->taf.record.users > 0) --ctx->taf.record.users;
  return 0;
}

namespace {

// The task's own open handle of a file, or -1: a file the task opened
// alone admits no second handle.
int task_handle_of(const TASK_CONTEXT* ctx, std::string_view name) {
  for (const FILE_ENTRY& fe : ctx->tables.files) {
    if (fe.status == 'o' && fe.handle >= 0 && name == std::string_view(fe.name, strnlen(fe.name, sizeof fe.name)))
      return fe.handle;
  }
  return log_parked_handle(name);
}

// Adds to `names` the database files a listed log holds pages of. A log
// that is not there any more has nothing left in flight.
[[nodiscard]] DB_STATUS add_log_files(std::string_view log_name, std::vector<std::string>& names) {
  if (!taf_log_path_allowed(log_name)) return dberr(DBE_TAF_IO, kModule, __LINE__);
  const TafState& t = cur()->taf;
  if (const auto own = t.written_here.find(log_name); own != t.written_here.end()) {
    for (const std::string& name : own->second.files) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return 0;
  }
  Handle log;
  int h = task_handle_of(cur(), log_name);
  if (h < 0) {
    log.h = dio_open_task_file(std::string(log_name).c_str(), ZO_RDWR);
    if (log.h < 0) return errno == ENOENT ? 0 : dberr(DBE_TAF_OPEN, kModule, __LINE__);
    h = log.h;
  }
  std::vector<LogFile> files;
  std::int16_t largest = 0;
  if (const DB_STATUS st = read_log_files(h, files, &largest)) return st;
  for (LogFile& lf : files) {
    if (lf.area != 0 && std::find(names.begin(), names.end(), lf.name) == names.end())
      names.push_back(std::move(lf.name));
  }
  return 0;
}

// Handles opened for a sync, closed on every exit.
struct OpenedHandles {
  std::vector<int> handles;
  ~OpenedHandles() {
    for (const int h : handles) (void)ZVX_close(h);  // synced or failed already: the close changes nothing
  }
};

}  // namespace

[[nodiscard]] DB_STATUS taf_sync_applied(std::string_view before, bool through) {
  TASK_CONTEXT* ctx = cur();
  TAF_RECORD& r = ctx->taf.record;
  int end = before.empty() ? r.log_count : index_of(r, before);
  if (through && !before.empty()) end = end < 0 ? r.log_count : end + 1;
  std::vector<int> pending;
  std::vector<std::string> names;
  for (int i = 0; i < end && i < kTafMaxLogs; ++i) {
    if (!waits_for_sync(r, i)) continue;
    if (const auto own = ctx->taf.written_here.find(name_of(r.logs[i]));
        own != ctx->taf.written_here.end() && own->second.synced) {
      r.states[i] |= kTafLogSynced;
      continue;
    }
    pending.push_back(i);
    if (const DB_STATUS st = add_log_files(name_of(r.logs[i]), names)) return st;
  }
  if (pending.empty()) return 0;
  // Each file once, side by side, through the task's own handle where it
  // has one: the commits of many users share these syncs.
  OptionScope scope(ctx, OPT_READONLY);
  OpenedHandles opened;
  std::vector<int> handles;
  for (const std::string& name : names) {
    int h = task_handle_of(ctx, name);
    if (h < 0) {
      h = dio_open_task_file(name.c_str(), ZO_RDWR);
      if (h < 0) return dberr(DBE_FILE_OPEN, kModule, __LINE__);
      opened.handles.push_back(h);
    }
    handles.push_back(h);
  }
  std::vector<std::uint8_t> ok(handles.size());
  file_sync_parallel(handles, ok);
  if (std::find(ok.begin(), ok.end(), std::uint8_t{0}) != ok.end()) return dberr(DBE_WRITE, kModule, __LINE__);
  for (const int i : pending) r.states[i] |= kTafLogSynced;
  return 0;
}

namespace {

// The logs noted by taf_note_committed_log, by activity file and log name;
// a fork child starts with none of its parent's.
struct CommittedLogs {
  std::mutex lock;
  std::uint32_t process = 0;
  std::multiset<std::string> keys;
};

CommittedLogs& committed_logs() {
  static CommittedLogs logs;
  return logs;
}

std::string committed_key(const TafState& t, std::string_view log) {
  std::string key = t.held;
  key += '\n';
  key += log;
  return key;
}

}  // namespace

bool taf_note_committed_log(const std::string& log, bool listed) {
  const TafState& t = cur()->taf;
  if (t.held.empty()) return false;
  CommittedLogs& c = committed_logs();
  const std::lock_guard<std::mutex> guard(c.lock);
  const std::uint32_t me = pl::process_id();
  if (c.process != me) {
    c.keys.clear();
    c.process = me;
  }
  const std::string key = committed_key(t, log);
  if (listed) {
    c.keys.insert(key);
  } else if (const auto at = c.keys.find(key); at != c.keys.end()) {
    c.keys.erase(at);
  }
  return true;
}

void taf_forget_released(std::string_view log) {
  TafState& t = cur()->taf;
  if (const auto written = t.written_here.find(log); written != t.written_here.end())
    t.written_here.erase(written);
  std::vector<std::string>& listed = t.released_listed;
  const auto at = std::find(listed.begin(), listed.end(), log);
  if (at == listed.end()) return;
  (void)taf_note_committed_log(*at, false);  // false only when nothing was noted
  listed.erase(at);
}

bool taf_log_committed_here(std::string_view log) {
  const TafState& t = cur()->taf;
  if (t.held.empty()) return false;
  CommittedLogs& c = committed_logs();
  const std::lock_guard<std::mutex> guard(c.lock);
  return c.process == pl::process_id() && c.keys.count(committed_key(t, log)) > 0;
}

[[nodiscard]] DB_STATUS recover_pending_logs() {
  TASK_CONTEXT* ctx = cur();
  if ((ctx->options & OPT_NO_TAF) || ctx->transport == LMC_GENERAL) return 0;
  DB_STATUS st = ctx->ops.taf_lock(0);
  if (st != 0) return st;
  TAF_RECORD& r = ctx->taf.record;
  for (int i = 0; i < r.log_count && i < kTafMaxLogs;) {
    const std::string name(name_of(r.logs[i]));
    // A live task of this process has written that commit into the files
    // and delists the log itself once they are synced.
    if (taf_log_committed_here(name)) {
      ++i;
      continue;
    }
    st = recover_log(name.c_str());
    if (st != 0) {
      ctx->ops.taf_write_unlock();
      (void)dberr(DBE_RECOVERY_FAILED, kModule, __LINE__);  // reported: the call goes on
      return dberr(st, kModule, __LINE__);
    }
    ctx->ops.taf_remove_log(name.c_str());
  }
  return ctx->ops.taf_write_unlock();
}

}  // namespace rdb
