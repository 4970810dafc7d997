// The transaction log: header, per-transaction layout, page images, index
// pages through the log-index cache, commit-time finish and apply.
#include "txlog.h"

#include <algorithm>
#include <span>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "dberr.h"
#include "dbpaths.h"
#include "dio.h"
#include "fileio.h"
#include "archive.h"
#include "pl/bytes.h"
#include "pl/clock.h"
#include "pl/fs.h"

namespace rdb {

namespace {

constexpr const char* kModule = "OVFCNS";

// Log positions are stored in 32 bits.
constexpr std::int64_t kMaxLogEnd = std::numeric_limits<std::int32_t>::max();

bool valid_file(const TASK_CONTEXT* ctx, std::int32_t file) {
  return file >= 0 && static_cast<std::size_t>(file) < ctx->log_files.size() &&
         static_cast<std::size_t>(file) < ctx->tables.files.size();
}

// Writes a whole buffer at `offset`.
[[nodiscard]] DB_STATUS write_log_bytes(int handle, std::int64_t offset, const std::byte* data, std::size_t len) {
  const DB_STATUS st = file_write_at(handle, offset, data, len, DBE_LOG_IO);
  return st == 0 ? 0 : dberr(st, kModule, __LINE__);
}

// Reads exactly `len` bytes at `offset`; a short read is a damaged log.
[[nodiscard]] DB_STATUS read_log_bytes(int handle, std::int64_t offset, std::byte* data, std::size_t len) {
  const DB_STATUS st = file_read_exact(handle, offset, data, len, DBE_LOG_IO);
  return st == 0 ? 0 : dberr(st, kModule, __LINE__);
}

// The log's directory as a path that can be synced.
std::string log_directory(const std::string& name) {
  const auto cut = name.find_last_of("\\/:");
  if (cut == std::string::npos) return ".";
  if (name[cut] == ':') return name.substr(0, cut + 1) + "/";
  return cut == 0 ? name.substr(0, 1) : name.substr(0, cut);
}

std::int32_t bitmap_bytes(const LogFileState& ls) { return static_cast<std::int32_t>(ls.bitmap.size() * 4); }

// Where index page j of a file's area lies.
std::int64_t index_position(const LogFileState& ls, std::int32_t j) {
  return static_cast<std::int64_t>(ls.area) + bitmap_bytes(ls) + static_cast<std::int64_t>(j) * kLogIndexPageSize;
}

std::int64_t pg0_position(const LogFileState& ls) { return index_position(ls, log_index_pages(ls.extent)); }

// The pages a file has now, from its page zero (loaded when needed).
[[nodiscard]] DB_STATUS file_pages(TASK_CONTEXT* ctx, std::int32_t file, std::int32_t* pages) {
  if (static_cast<std::size_t>(file) >= ctx->pg0.size()) return dberr(DBE_SYSTEM, kModule, __LINE__);
  if (ctx->pg0[file].next == 0) {
    const DB_STATUS st = dio_read_pg0(file);
    if (st != 0) return st;
  }
  const std::int32_t next = ctx->pg0[file].next;
  const FILE_ENTRY& fe = ctx->tables.files[file];
  if (fe.type == 'k') {
    *pages = next - 1;
  } else {
    if (fe.slots_per_page <= 0) return dberr(DBE_SYSTEM, kModule, __LINE__);
    *pages = next < 2 ? 1 : (next - 2) / fe.slots_per_page + 1;
  }
  return 0;
}

// Brings index page j of a file's area into the log-index cache; one this
// transaction has not laid out yet (`fresh`) is not read: what a reused log
// holds there is an earlier transaction's.
[[nodiscard]] DB_STATUS fetch_index(TASK_CONTEXT* ctx, const LogFileState& ls, std::int32_t j, PageSlot** out,
                                    bool fresh = false) {
  const std::int64_t at = index_position(ls, j);
  if (at > kMaxLogEnd) return dberr(DBE_SYSTEM, kModule, __LINE__);
  std::int32_t slot;
  const DB_STATUS st =
      dio_find_page(ctx->log_file, static_cast<std::int32_t>(at), &ctx->cache->index, &slot, fresh);
  if (st != 0) return st;
  *out = &ctx->cache->index.ring[slot];
  return 0;
}

// A file the transaction left alone (no page and no page zero logged) is
// listed without its area, as a file that was never laid out: replay has
// nothing to copy for it, and its bitmap need not be written.
bool untouched(const LogFileState& ls) {
  return ls.pg0_logged == 0 &&
         std::all_of(ls.bitmap.begin(), ls.bitmap.end(), [](std::uint32_t w) { return w == 0; });
}

// Byte ranges of the log to write, in the order they were added; ranges
// that meet are written as one.
class LogPieces {
 public:
  void add(std::int64_t at, std::span<const std::byte> bytes) { pieces_.push_back(Piece{at, bytes}); }

  [[nodiscard]] DB_STATUS write(int handle) {
    std::stable_sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
    std::vector<std::byte> run;
    for (std::size_t i = 0; i < pieces_.size();) {
      std::size_t j = i + 1;
      std::int64_t end = pieces_[i].at + static_cast<std::int64_t>(pieces_[i].bytes.size());
      while (j < pieces_.size() && pieces_[j].at == end) {
        end += static_cast<std::int64_t>(pieces_[j].bytes.size());
        ++j;
      }
      DB_STATUS st = 0;
      if (j == i + 1) {
        st = write_log_bytes(handle, pieces_[i].at, pieces_[i].bytes.data(), pieces_[i].bytes.size());
      } else {
        run.clear();
        for (std::size_t k = i; k < j; ++k)
          run.insert(run.end(), pieces_[k].bytes.begin(), pieces_[k].bytes.end());
        st = write_log_bytes(handle, pieces_[i].at, run.data(), run.size());
      }
      if (st != 0) return st;
      i = j;
    }
    return 0;
  }

 private:
  struct Piece {
    std::int64_t at;
    std::span<const std::byte> bytes;
  };
  std::vector<Piece> pieces_;
};

[[nodiscard]] DB_STATUS open_log(TASK_CONTEXT* ctx, int* handle) {
  const DB_STATUS st = dio_open_file(ctx->log_file);
  if (st != 0) return st;
  *handle = ctx->tables.files[ctx->log_file].handle;
  return 0;
}

// The file count and each file's page size and name, at the start of the log.
[[nodiscard]] DB_STATUS write_header(TASK_CONTEXT* ctx) {
  // An open handle of the log's own entry would hold its share lock.
  (void)dio_close_file(ctx->log_file);  // reopened below: a failure shows there
  const std::int32_t n = ctx->tables.file_count();
  std::vector<std::byte> raw(2 + static_cast<std::size_t>(kLogFileEntrySize) * n, std::byte{0});
  put_i16(raw.data(), static_cast<std::int16_t>(n));
  for (std::int32_t f = 0; f < n; ++f) {
    const FILE_ENTRY& fe = ctx->tables.files[f];
    std::byte* e = raw.data() + 2 + static_cast<std::size_t>(kLogFileEntrySize) * f;
    put_i16(e, fe.page_size);
    std::memcpy(e + 2, fe.name, strnlen(fe.name, kLogNameSize - 1));
  }
  pl::DirEntry existing;
  const bool created = !pl::stat_path(ctx->log_file_name, existing);
  const int h =
      ZVX_sopen(ctx->log_file_name.c_str(), ZO_BINARY | ZO_CREAT | ZO_RDWR, ctx->file_share, ZP_WRITE | ZP_READ);
  if (h < 0) return dberr(DBE_TAF_OPEN, kModule, __LINE__);
  DB_STATUS st = write_log_bytes(h, 0, raw.data(), raw.size());
  if (ZVX_close(h) != 0 && st == 0) st = dberr(DBE_LOG_IO, kModule, __LINE__);
  if (st != 0) return st;
  // Recovery finds the log by its name: a new name must survive a crash.
  if (created && !pl::sync_dir(log_directory(ctx->log_file_name))) return dberr(DBE_LOG_IO, kModule, __LINE__);
  ctx->log_header_written = true;
  ctx->log_headers[static_cast<std::size_t>(ctx->log_turn)] = true;
  return 0;
}

// Whether the task may change the file without taking another lock. In
// shared mode a file is changed only under a write or exclusive lock (or
// when static), and a lock that makes a file changeable inside the
// transaction lays out its area then (locks.cpp); the other files need no
// area, and laying one out reads the file's page zero, which costs every
// transaction a read (and, beyond the open-file limit, an open) per file.
bool changeable_now(const TASK_CONTEXT* ctx, std::int32_t file) {
  if (ctx->open_state != kOpenShared) return true;
  if (ctx->tables.files[file].flags & FILE_STATIC) return true;
  if (static_cast<std::size_t>(file) >= ctx->lock_words.size()) return true;
  const FileLockWords& w = ctx->lock_words[file];
  return w.exclusive != 0 || w.held == -1;
}

// The task's log of turn `turn` (1 and up): the name with "~" before its
// extension, then "~2", "~3".
std::string turn_log_name(const std::string& name, std::size_t turn) {
  const std::size_t dot = name.find_last_of('.');
  const std::size_t sep = name.find_last_of("\\/:");
  const std::size_t at = dot != std::string::npos && (sep == std::string::npos || dot > sep) ? dot : name.size();
  const std::string tag = turn == 1 ? "~" : "~" + std::to_string(turn);
  std::string other = name.substr(0, at) + tag + name.substr(at);
  return other.size() > 47 ? std::string() : other;
}

// How many logs the task takes in turn.
std::size_t log_turns(const TASK_CONTEXT* ctx) {
  std::size_t n = 1;
  while (n < ctx->log_names.size() && !ctx->log_names[n].empty()) ++n;
  return n;
}

}  // namespace

[[nodiscard]] DB_STATUS log_setup() {
  TASK_CONTEXT* ctx = cur();
  ctx->spill = PageSpill{log_write_page, log_find_page, log_write_pg0};
  if (!ctx->log_name_set) {
    const std::string own = ctx->user_id.substr(0, 9) + ".log";
    if (ctx->log_name.empty()) {
      ctx->log_file_name = own;
    } else if (ends_dir(ctx->log_name)) {
      ctx->log_file_name = ctx->log_name + own;
    } else {
      ctx->log_file_name = ctx->log_name;
    }
    if (ctx->log_file_name.size() > 47) return DBE_NAME_TOO_LONG;
    ctx->log_name_set = true;
    ctx->log_names[0] = ctx->log_file_name;
    for (std::size_t turn = 1; turn < ctx->log_names.size(); ++turn) {
      ctx->log_names[turn] = turn_log_name(ctx->log_file_name, turn);
    }
    ctx->log_turn = 0;
  }
  ctx->log_headers.fill(false);
  const std::int16_t file = ctx->tables.file_count();
  if (ctx->tables.files.size() <= static_cast<std::size_t>(file)) return DBE_SYSTEM;
  if (table_alloc_items(ctx->log_files, static_cast<std::size_t>(file)) != 0) return DBE_NO_MEMORY;
  FILE_ENTRY& e = ctx->tables.files[static_cast<std::size_t>(file)];
  e = FILE_ENTRY{};
  std::memcpy(e.name, ctx->log_file_name.data(), ctx->log_file_name.size());
  e.handle = -1;
  e.status = 'c';
  e.type = 'o';
  e.slots_per_page = 1;
  e.slot_size = 1024;
  e.page_size = 1024;
  e.flags = FILE_LOG;
  ctx->log_file = file;
  if (static_cast<std::size_t>(file) < ctx->file_open_state.size()) ctx->file_open_state[file] = 'n';
  ctx->log_spilled = false;
  ctx->log_dir_pos = 2 + static_cast<std::int64_t>(kLogFileEntrySize) * file;
  ctx->log_area_pos = ctx->log_dir_pos + static_cast<std::int64_t>(kLogDirRecordSize) * file;
  ctx->log_end = ctx->log_area_pos;
  ctx->log_header_written = false;
  return 0;
}

[[nodiscard]] DB_STATUS log_begin() {
  TASK_CONTEXT* ctx = cur();
  const std::int32_t n = ctx->tables.file_count();
  if (ctx->log_file < 0 || static_cast<std::int32_t>(ctx->log_files.size()) != n)
    return dberr(DBE_SYSTEM, kModule, __LINE__);
  if (!ctx->log_header_written || (ctx->options & OPT_TRUNCATELOG)) {
    const DB_STATUS st = write_header(ctx);
    if (st != 0) return st;
  }
  // Index pages left from an earlier transaction lie where this layout may
  // put page images; a changed one written back there would destroy them.
  dio_discard_log_index();
  ctx->log_end = ctx->log_area_pos;
  ctx->log_spilled = false;
  ctx->sync_failed = false;
  for (LogFileState& ls : ctx->log_files) ls = LogFileState{};
  for (std::int32_t f = 0; f < n; ++f) {
    if (!changeable_now(ctx, f)) continue;
    const DB_STATUS st = log_init_file(f);
    if (st != 0) return st;
  }
  return 0;
}

[[nodiscard]] DB_STATUS log_init_file(std::int32_t file) {
  TASK_CONTEXT* ctx = cur();
  if (!valid_file(ctx, file)) return dberr(DBE_SYSTEM, kModule, __LINE__);
  std::int32_t extent = 0;
  DB_STATUS st = file_pages(ctx, file, &extent);
  if (st != 0) return st;
  LogFileState& ls = ctx->log_files[file];
  const std::int32_t d = log_index_pages(extent);
  const std::int32_t bitmap = log_bitmap_size(d);
  const std::int64_t end =
      ctx->log_end + bitmap + static_cast<std::int64_t>(d) * kLogIndexPageSize + kPageZeroSize;
  if (end > kMaxLogEnd) return dberr(DBE_LOG_IO, kModule, __LINE__);
  // A failed allocation ends the call at its frame (-904); the bitmap is
  // then as it was and the transaction does not begin.
  ls.bitmap.assign(static_cast<std::size_t>(bitmap / 4), 0u);
  ls.extent = extent;
  ls.area = static_cast<std::int32_t>(ctx->log_end);
  ls.pg0_logged = 0;
  ctx->log_end = end;
  return 0;
}

std::int32_t log_extent(std::int32_t file) {
  TASK_CONTEXT* ctx = cur();
  return valid_file(ctx, file) ? ctx->log_files[file].extent : 0;
}

[[nodiscard]] DB_STATUS log_find_page(std::int16_t file, std::int32_t page, std::int32_t* position) {
  TASK_CONTEXT* ctx = cur();
  *position = 0;
  if (!valid_file(ctx, file)) return 0;
  const LogFileState& ls = ctx->log_files[file];
  if (ls.area == 0 || page < 1 || page > ls.extent) return 0;
  const std::int32_t j = (page - 1) / kLogIndexEntries;
  if (!log_bit(ls.bitmap.data(), j)) return 0;
  PageSlot* index = nullptr;
  const DB_STATUS st = fetch_index(ctx, ls, j, &index);
  if (st != 0) return st;
  *position = get_i32(index->buf.data() + 4 * (page - 1 - j * kLogIndexEntries));
  return 0;
}

[[nodiscard]] DB_STATUS log_write_page(PageSlot& slot) {
  TASK_CONTEXT* ctx = cur();
  if (!valid_file(ctx, slot.file) || slot.page < 1) return dberr(DBE_SYSTEM, kModule, __LINE__);
  LogFileState& ls = ctx->log_files[slot.file];
  // Nothing is laid out outside a transaction.
  if (ls.area == 0) return dberr(DBE_SYSTEM, kModule, __LINE__);
  if (slot.log_pos != 0 || slot.page > ls.extent) return dio_write_page(slot, false);

  const std::int32_t size = ctx->tables.files[slot.file].page_size;
  if (ctx->log_end + size > kMaxLogEnd) return dberr(DBE_LOG_IO, kModule, __LINE__);
  const auto position = static_cast<std::int32_t>(ctx->log_end);
  slot.log_pos = position;
  DB_STATUS st = dio_write_page(slot, false);
  const std::int32_t j = (slot.page - 1) / kLogIndexEntries;
  const bool fresh = !log_bit(ls.bitmap.data(), j);
  PageSlot* index = nullptr;
  if (st == 0) st = fetch_index(ctx, ls, j, &index, fresh);
  if (st != 0) {
    // Without its index entry the image would never be found again: the
    // page stays a plain changed page.
    slot.log_pos = 0;
    return st;
  }
  ctx->log_end += size;
  if (fresh) {
    std::memset(index->buf.data(), 0, index->buf.size());
    index->log_pos = index->page;
    ls.bitmap[j / 16] |= 1u << (15 - j % 16);
  }
  put_i32(index->buf.data() + 4 * (slot.page - 1 - j * kLogIndexEntries), position);
  ctx->cache->index.mark_changed(*index);
  return 0;
}

[[nodiscard]] DB_STATUS log_write_pg0(std::int32_t file) {
  TASK_CONTEXT* ctx = cur();
  if (ctx->options & OPT_READONLY) return dberr(DBE_READONLY, kModule, __LINE__);
  if (!valid_file(ctx, file) || static_cast<std::size_t>(file) >= ctx->pg0.size())
    return dberr(DBE_SYSTEM, kModule, __LINE__);
  LogFileState& ls = ctx->log_files[file];
  if (ls.area == 0) return dberr(DBE_SYSTEM, kModule, __LINE__);
  const PageZeroEntry& z = ctx->pg0[file];
  // Only a replay reads it: it goes out with the directory it lies beside.
  put_i32(ls.pg0_image.data(), z.dchain);
  put_i32(ls.pg0_image.data() + 4, z.next);
  put_i32(ls.pg0_image.data() + 8, z.timestamp);
  ls.pg0_logged = 1;
  FILE_ENTRY& log = ctx->tables.files[ctx->log_file];
  log.flags |= FILE_NEEDS_SYNC;
  ctx->tables.files[file].flags &= static_cast<std::uint16_t>(~FILE_STAMP_ADVANCED);
  DB_STATUS st = 0;
  if (ctx->options & OPT_CLOSEFILES) st = dio_close_file(ctx->log_file);
  return st;
}

[[nodiscard]] DB_STATUS log_finish(LogMark* mark) {
  TASK_CONTEXT* ctx = cur();
  if (ctx->options & OPT_READONLY) return dberr(DBE_READONLY, kModule, __LINE__);
  if (ctx->sync_failed) return dberr(DBE_LOG_IO, kModule, __LINE__);
  const std::int32_t n = static_cast<std::int32_t>(ctx->log_files.size());
  int handle;
  DB_STATUS st = open_log(ctx, &handle);
  if (st != 0) return st;

  // The directory, each file's bitmap, index pages and page zero lie side by side:
  // gathered, they go out in one write per run instead of one per piece.
  LogPieces pieces;
  std::vector<std::byte> dir(static_cast<std::size_t>(kLogDirRecordSize) * n, std::byte{0});
  for (std::int32_t f = 0; f < n; ++f) {
    const LogFileState& ls = ctx->log_files[f];
    std::byte* r = dir.data() + static_cast<std::size_t>(kLogDirRecordSize) * f;
    put_i32(r, ls.extent);
    put_i32(r + 4, untouched(ls) ? 0 : ls.area);
    r[8] = static_cast<std::byte>(ls.pg0_logged);
  }
  pieces.add(ctx->log_dir_pos, dir);

  std::vector<std::vector<std::byte>> bitmaps;
  bitmaps.reserve(ctx->log_files.size());
  for (const LogFileState& ls : ctx->log_files) {
    if (ls.area == 0 || ls.bitmap.empty() || untouched(ls)) continue;
    std::vector<std::byte>& bitmap = bitmaps.emplace_back(ls.bitmap.size() * 4, std::byte{0});
    for (std::size_t w = 0; w < ls.bitmap.size(); ++w)
      put_i32(bitmap.data() + 4 * w, static_cast<std::int32_t>(ls.bitmap[w]));
    pieces.add(ls.area, bitmap);
  }
  for (const LogFileState& ls : ctx->log_files) {
    if (ls.area != 0 && ls.pg0_logged) pieces.add(pg0_position(ls), ls.pg0_image);
  }

  std::vector<PageSlot*> index_pages;
  st = dio_walk_changed(ctx->cache->index, false, [&](PageSlot& s) -> DB_STATUS {
    if (s.owner != ctx || s.file != ctx->log_file || !s.changed) return 0;
    index_pages.push_back(&s);
    pieces.add(s.page, std::span<const std::byte>(s.buf.data(), s.buf.size()));
    return 0;
  });
  if (st == 0) st = pieces.write(handle);
  if (st != 0) return st;
  for (PageSlot* s : index_pages) s->changed = false;

  // The log and the new pages a flush wrote straight into database files
  // beyond their extents (which no replay would bring back) are synced
  // together.
  ctx->tables.files[ctx->log_file].flags |= FILE_NEEDS_SYNC;
  if (mark == nullptr) return dio_sync_written(true);
  if (ctx->log_end > kMaxLogEnd || !log_measure(handle, static_cast<std::uint32_t>(ctx->log_end), mark))
    return dberr(DBE_LOG_IO, kModule, __LINE__);
  return 0;
}

std::vector<std::string> log_files_with_pages() {
  const TASK_CONTEXT* ctx = cur();
  std::vector<std::string> names;
  const std::size_t n = std::min(ctx->log_files.size(), ctx->tables.files.size());
  for (std::size_t f = 0; f < n; ++f) {
    const LogFileState& ls = ctx->log_files[f];
    if (ls.area == 0 || untouched(ls)) continue;
    const FILE_ENTRY& fe = ctx->tables.files[f];
    std::string name(fe.name, strnlen(fe.name, kLogNameSize - 1));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

bool log_measure(int handle, std::uint32_t limit, LogMark* mark) {
  // A multiply-and-fold over the 8-byte words, the length folded in last: a
  // torn write changes some word, and no change of one word cancels out.
  constexpr std::uint64_t kFactor = 0x9E3779B97F4A7C15ull;
  constexpr int kFold = 29;
  constexpr std::size_t kChunk = 64 * 1024;
  // Sized to the log: a commit's log is a few pages, and zeroing a whole
  // chunk for it would cost more than its sum.
  std::vector<std::byte> buf((std::min<std::size_t>(kChunk, limit) + 7) / 8 * 8);
  std::uint64_t sum = 0;
  std::uint32_t length = 0;
  while (length < limit) {
    const std::size_t want = std::min<std::size_t>(kChunk, limit - length);
    const int got = file_read_at(handle, length, buf.data(), want);
    if (got < 0) return false;
    const auto n = static_cast<std::size_t>(got);
    // Padded to whole words with zeros: only the file's last read is short.
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(n),
              buf.begin() + static_cast<std::ptrdiff_t>((n + 7) / 8 * 8), std::byte{0});
    for (std::size_t at = 0; at < n; at += 8) {
      sum = (sum ^ pl::get_le64(buf.data() + at)) * kFactor;
      sum ^= sum >> kFold;
    }
    length += static_cast<std::uint32_t>(n);
    if (n < want) break;
  }
  sum = (sum ^ length) * kFactor;
  mark->length = length;
  mark->sum = sum ^ (sum >> kFold);
  return true;
}

namespace {

// Copies one logged page that the cache does not hold into its database file.
[[nodiscard]] DB_STATUS apply_page(TASK_CONTEXT* ctx, std::int32_t file, std::int32_t page,
                                   std::int32_t position) {
  std::vector<std::byte>& scratch = ctx->cache->scratch;
  const std::int32_t size = ctx->tables.files[file].page_size;
  if (static_cast<std::int32_t>(scratch.size()) < size) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
  int handle;
  DB_STATUS st = open_log(ctx, &handle);
  if (st == 0) st = read_log_bytes(handle, position, scratch.data(), static_cast<std::size_t>(size));
  if (st != 0) return st;
  put_i32(scratch.data(), static_cast<std::int32_t>(pl::unix_time()));
  st = dio_open_file(file);
  if (st != 0) return st;
  FILE_ENTRY& fe = ctx->tables.files[file];
  const std::int64_t offset = static_cast<std::int64_t>(page) * size;
  if ((st = before_data_write(ctx)) != 0) return st;
  st = file_write_at(fe.handle, offset, scratch.data(), static_cast<std::size_t>(size), DBE_WRITE);
  if (st != 0) return dberr(st, kModule, __LINE__);
  // Synced with the other database files by the flush that follows.
  fe.flags |= FILE_NEEDS_SYNC;
  if (ctx->options & OPT_ARCLOGGING) st = page_write_hook(file, page, scratch.data(), size);
  if (ctx->options & OPT_CLOSEFILES) {
    const DB_STATUS closed = dio_close_file(file);
    if (st == 0) st = closed;
  }
  return st;
}

// Hands the pages a transaction added beyond a file's extent to the
// archive hook.
[[nodiscard]] DB_STATUS archive_new_pages(TASK_CONTEXT* ctx, std::int32_t file, std::int32_t extent) {
  std::int32_t last = 0;
  DB_STATUS st = file_pages(ctx, file, &last);
  if (st != 0) return st;
  std::vector<std::byte>& scratch = ctx->cache->scratch;
  const std::int32_t size = ctx->tables.files[file].page_size;
  if (static_cast<std::int32_t>(scratch.size()) < size) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
  for (std::int32_t page = extent + 1; page <= last; ++page) {
    std::int32_t slot;
    st = dio_find_page(static_cast<std::int16_t>(file), page, nullptr, &slot);
    if (st == 0) continue;
    if (st != DB_NOT_FOUND) return st;
    st = dio_open_file(file);
    if (st != 0) return st;
    const int handle = ctx->tables.files[file].handle;
    const std::int64_t offset = static_cast<std::int64_t>(page) * size;
    if (file_read_at(handle, offset, scratch.data(), static_cast<std::size_t>(size)) < 0)
      return dberr(DBE_READ, kModule, __LINE__);
    st = page_write_hook(file, page, scratch.data(), size);
    if (st != 0) return st;
  }
  return 0;
}

}  // namespace

[[nodiscard]] DB_STATUS log_apply() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->options & OPT_READONLY) return dberr(DBE_READONLY, kModule, __LINE__);
  std::int32_t entries[kLogIndexEntries];
  DB_STATUS st = 0;
  for (std::int32_t f = 0; f < static_cast<std::int32_t>(ctx->log_files.size()) && st == 0; ++f) {
    const LogFileState& ls = ctx->log_files[f];
    if (ls.area == 0) continue;
    const std::int32_t d = log_index_pages(ls.extent);
    for (std::int32_t j = 0; j < d && st == 0; ++j) {
      if (!log_bit(ls.bitmap.data(), j)) continue;
      PageSlot* index = nullptr;
      st = fetch_index(ctx, ls, j, &index);
      if (st != 0) break;
      // Copied: bringing database pages in may not evict it, but the
      // entries must not depend on that.
      for (std::int32_t k = 0; k < kLogIndexEntries; ++k) entries[k] = get_i32(index->buf.data() + 4 * k);
      for (std::int32_t k = 0; k < kLogIndexEntries && st == 0; ++k) {
        if (entries[k] == 0) continue;
        const std::int32_t page = j * kLogIndexEntries + k + 1;
        std::int32_t slot;
        st = dio_find_page(static_cast<std::int16_t>(f), page, nullptr, &slot);
        if (st == 0) {
          // An image read back from the log: the flush that follows writes it.
          ctx->cache->data.mark_changed(slot);
        } else if (st == DB_NOT_FOUND) {
          st = apply_page(ctx, f, page, entries[k]);
        }
      }
    }
    if (st == 0 && (ctx->options & OPT_ARCLOGGING)) st = archive_new_pages(ctx, f, ls.extent);
  }
  if (ctx->options & OPT_CLOSEFILES) {
    const DB_STATUS closed = dio_close_file(ctx->log_file);
    if (st == 0) st = closed;
  }
  return st;
}

void log_close_file() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->log_file >= 0 && static_cast<std::size_t>(ctx->log_file) < ctx->tables.files.size()) {
    (void)dio_close_file(ctx->log_file);  // closing everything: a failure is reported where it happens
  }
  dio_close_parked();
}

int log_parked_handle(std::string_view name) {
  const TASK_CONTEXT* ctx = cur();
  for (std::size_t turn = 0; turn < ctx->log_names.size(); ++turn) {
    if (ctx->log_parked[turn] >= 0 && ctx->log_names[turn] == name) return ctx->log_parked[turn];
  }
  return -1;
}

void log_close(std::int32_t dbn) {
  TASK_CONTEXT* ctx = cur();
  log_close_file();
  dio_discard_log_index();
  if (dbn == -2) {
    std::vector<LogFileState>().swap(ctx->log_files);
    ctx->log_name_set = false;
  } else if (dbn >= 0 && static_cast<std::size_t>(dbn) < ctx->dbs.size()) {
    const std::int32_t first = ctx->dbs[dbn].files.first;
    const std::int32_t count = ctx->dbs[dbn].files.count;
    if (count > 0 && table_remove_range(ctx->log_files, first, first + count - 1) == 0 && ctx->log_file >= count) {
      ctx->log_file = static_cast<std::int16_t>(ctx->log_file - count);
    }
  }
  ctx->log_spilled = false;
  ctx->log_header_written = false;
  ctx->log_headers.fill(false);
}

std::string_view log_path() { return cur()->log_file_name; }

bool log_has_second() { return !cur()->log_names[1].empty(); }

void log_switch() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->log_names[1].empty() || ctx->log_file < 0 ||
      static_cast<std::size_t>(ctx->log_file) >= ctx->tables.files.size()) {
    return;
  }
  const auto turn = static_cast<std::size_t>(ctx->log_turn);
  dio_park_file(ctx->log_file, &ctx->log_parked[turn]);
  dio_discard_log_index();
  ctx->log_headers[turn] = ctx->log_header_written;
  ctx->log_turn = static_cast<std::int32_t>((turn + 1) % log_turns(ctx));
  const auto next = static_cast<std::size_t>(ctx->log_turn);
  const std::string& name = ctx->log_names[next];
  ctx->log_file_name = name;
  FILE_ENTRY& e = ctx->tables.files[static_cast<std::size_t>(ctx->log_file)];
  std::memset(e.name, 0, sizeof e.name);
  std::memcpy(e.name, name.data(), name.size());
  ctx->log_header_written = ctx->log_headers[next];
  dio_take_parked(ctx->log_file, &ctx->log_parked[next]);
}

}  // namespace rdb
