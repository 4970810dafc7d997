// Open files, text-mode reading and atomic replacement.
//
// Share modes. Windows lets an open say what other opens of the file may do
// at the same time. flock() has only two strengths, and it binds to the open
// file description, so two opens in one process conflict just as two opens in
// two processes do. The mapping:
//   kShareNone             -> LOCK_EX|LOCK_NB: this open wants the file alone;
//   kShareRead/Write/All   -> LOCK_SH|LOCK_NB: any number of such opens
//                             coexist, none with an exclusive one.
// So a sharing open is refused only by an exclusive one and the other way
// round; the finer Windows rule (a read-sharing open refuses a writer) is not
// enforced. The suite opens its shared files sharing both reading and
// writing, and its private ones sharing nothing, for which the two agree.
// Truncation is done only after the share is granted, so a refused open never
// destroys the data of the open that holds the file.
//
// The kernel can still report an exclusive share as taken for a moment after
// this process closed its own previous descriptor of the file. An exclusive
// open refused on a file this process closed just before is therefore tried
// again for a few milliseconds before it is reported as a sharing violation.
//
// Byte-range locks are open-file-description locks: they belong to the File
// as Windows locks belong to the handle, conflict between two Files of one
// process, and vanish when the File is closed or its process dies. Unlike
// Windows, a handle's own locks never conflict with each other (they merge),
// and unlocking a range that is not locked succeeds.
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fail.h"
#include "fd_io.h"
#include "pl/clock.h"
#include "pl/error.h"
#include "pl/file_door.h"
#include "pl/fs.h"
#include "pl/paths.h"

namespace pl {
namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);

using detail::fail;
using detail::fail_errno;

// The directory part of a suite path as it was written ("" when it has none).
std::string_view suite_dir_of(std::string_view suite_path) {
  const std::size_t slash = suite_path.find_last_of("/\\");
  if (slash == std::string_view::npos) return {};
  return suite_path.substr(0, slash == 0 ? 1 : slash);
}

std::string joined(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  out += name;
  return out;
}

int open_flags(std::uint32_t access, Disposition disp) {
  int flags = O_CLOEXEC | O_NOCTTY;
  flags |= access == kRead ? O_RDONLY : access == kWrite ? O_WRONLY : O_RDWR;
  switch (disp) {
    case Disposition::kOpenExisting:
    case Disposition::kTruncateExisting: break;
    case Disposition::kOpenAlways:
    case Disposition::kCreateAlways: flags |= O_CREAT; break;
    case Disposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  return flags;
}

// The time a refused exclusive share on such a file is tried again.
constexpr int kShareRetryMs = 5;

// The files this process closed last, by identity. The kernel's delay is a
// matter of microseconds, so the file being reopened is among the last few.
class RecentCloses {
 public:
  void note(std::uint64_t dev, std::uint64_t ino) noexcept {
    const std::lock_guard<std::mutex> guard(lock_);
    entries_[next_] = Entry{dev, ino, true};
    next_ = (next_ + 1) % entries_.size();
  }
  bool just_closed(std::uint64_t dev, std::uint64_t ino) noexcept {
    const std::lock_guard<std::mutex> guard(lock_);
    for (const Entry& e : entries_) {
      if (e.used && e.dev == dev && e.ino == ino) return true;
    }
    return false;
  }

 private:
  struct Entry {
    std::uint64_t dev = 0, ino = 0;
    bool used = false;
  };
  std::mutex lock_;
  std::array<Entry, 16> entries_{};
  std::size_t next_ = 0;
};

RecentCloses& recent_closes() {
  static RecentCloses r;
  return r;
}

}  // namespace

namespace {

// The files this process has synced whole: their length then, every block
// written. A fact of the disk, not of a handle, so that the log a task
// reopens for each of its turns, and the files each task of the engine has
// open, ride with a flush as soon as one handle has synced them. Keyed by
// the inode's generation too: a file that takes a removed one's inode
// starts unsettled.
struct SettledKey {
  std::uint64_t dev = 0, ino = 0;
  std::uint32_t generation = 0;
  bool operator<(const SettledKey& o) const {
    return std::tie(dev, ino, generation) < std::tie(o.dev, o.ino, o.generation);
  }
};

class SettledFiles {
 public:
  void note(const SettledKey& key, std::uint64_t length) {
    const std::lock_guard<std::mutex> guard(lock_);
    lengths_[key] = length;
  }
  void forget(const SettledKey& key) {
    const std::lock_guard<std::mutex> guard(lock_);
    lengths_.erase(key);
  }
  bool length(const SettledKey& key, std::uint64_t* out) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = lengths_.find(key);
    if (it == lengths_.end()) return false;
    *out = it->second;
    return true;
  }
  // Whether a flush covers the file: learnt once per file, not per handle.
  void note_covers(const SettledKey& key, bool covers) {
    const std::lock_guard<std::mutex> guard(lock_);
    covers_[key] = covers;
  }
  bool covers(const SettledKey& key, bool* out) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = covers_.find(key);
    if (it == covers_.end()) return false;
    *out = it->second;
    return true;
  }

 private:
  std::mutex lock_;
  std::map<SettledKey, std::uint64_t> lengths_;
  std::map<SettledKey, bool> covers_;
};

SettledFiles& settled_files() {
  static SettledFiles files;
  return files;
}

std::uint32_t generation_of(int fd) {
  unsigned int generation = 0;
  return ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0 ? generation : 0;
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dev_(other.dev_),
      ino_(other.ino_),
      generation_(other.generation_),
      covers_(other.covers_.exchange(-1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    dev_ = other.dev_;
    ino_ = other.ino_;
    generation_ = other.generation_;
    covers_ = other.covers_.exchange(-1);
  }
  return *this;
}

bool File::open(std::string_view suite_path, std::uint32_t access, std::uint32_t share, Disposition disp,
                unsigned mode) {
  return open_as(suite_path, native_path(suite_path), access, share, disp, mode);
}

bool File::open_host(std::string_view host_path, std::uint32_t access, std::uint32_t share, Disposition disp,
                     unsigned mode) {
  return open_as(host_path, std::string(host_path), access, share, disp, mode);
}

bool File::open_as(std::string_view shown, const std::string& path, std::uint32_t access, std::uint32_t share,
                   Disposition disp, unsigned mode) {
  close();
  const bool truncates = disp == Disposition::kCreateAlways || disp == Disposition::kTruncateExisting;
  if (access < kRead || access > kReadWrite || share > kShareAll || (truncates && !(access & kWrite))) {
    return fail(kErrInvalidParameter, EINVAL);
  }
  detail::FdGuard fd(door::open(shown, path, open_flags(access, disp), mode));
  if (fd.get() < 0) return fail_errno();

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  if (S_ISDIR(st.st_mode)) return fail(kErrAccessDenied, EISDIR);

  const bool exclusive = share == kShareNone;
  if (!door::share(fd.get(), exclusive)) {
    if (errno != EWOULDBLOCK) return fail_errno();
    bool granted = false;
    if (exclusive && recent_closes().just_closed(st.st_dev, st.st_ino)) {
      for (int i = 0; i < kShareRetryMs && !granted; ++i) {
        sleep_ms(1);
        if (door::share(fd.get(), exclusive)) {
          granted = true;
        } else if (errno != EWOULDBLOCK) {
          return fail_errno();
        }
      }
    }
    if (!granted) return fail(kErrSharingViolation);
  }
  if (truncates && !door::truncate(fd.get(), 0)) return fail_errno();
  fd_ = fd.release();
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  generation_ = generation_of(fd_);
  covers_ = -1;
  return true;
}

void File::close() noexcept {
  if (fd_ >= 0) {
    door::close(fd_);
    fd_ = -1;
    recent_closes().note(dev_, ino_);
  }
}

bool File::read_at(std::uint64_t offset, std::span<std::byte> buf, std::size_t* done) {
  if (done) *done = 0;
  if (offset > kMaxOffset) return fail(kErrInvalidParameter, EINVAL);
  std::size_t total = 0;
  if (!door::read(fd_, buf.data(), buf.size(), static_cast<std::int64_t>(offset), total)) return fail_errno();
  if (done) *done = total;
  return true;
}

bool File::write_at(std::uint64_t offset, std::span<const std::byte> buf) {
  if (offset > kMaxOffset) return fail(kErrInvalidParameter, EINVAL);
  if (!door::write(fd_, buf.data(), buf.size(), static_cast<std::int64_t>(offset))) return fail_errno();
  return true;
}

bool File::read(std::span<std::byte> buf, std::size_t* done) {
  if (done) *done = 0;
  std::size_t total = 0;
  if (!door::read(fd_, buf.data(), buf.size(), -1, total)) return fail_errno();
  if (done) *done = total;
  return true;
}

bool File::write(std::span<const std::byte> buf) {
  if (!door::write(fd_, buf.data(), buf.size(), -1)) return fail_errno();
  return true;
}

bool File::seek(std::uint64_t offset) {
  if (offset > kMaxOffset) return fail(kErrInvalidParameter, EINVAL);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail_errno();
  return true;
}

bool File::size(std::uint64_t* out) const {
  if (!door::size(fd_, *out)) return fail_errno();
  return true;
}

bool File::truncate(std::uint64_t length) {
  if (length > kMaxOffset) return fail(kErrInvalidParameter, EINVAL);
  // Blocks freed or added: only a sync of the file itself settles them.
  settled_files().forget(SettledKey{dev_, ino_, generation_});
  if (!door::truncate(fd_, length)) return fail_errno();
  return true;
}

bool File::sync() {
  if (!door::sync(fd_)) return fail_errno();
  note_synced();
  return true;
}

bool File::sync_data() {
  if (!door::sync_data(fd_)) return fail_errno();
  note_synced();
  return true;
}

void File::note_synced() {
  const SettledKey key{dev_, ino_, generation_};
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    settled_files().forget(key);
    return;
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const auto block = static_cast<std::uint64_t>(st.st_blksize > 0 ? st.st_blksize : 4096);
  // A hole or a block not yet allocated would be placed by a later write:
  // its place is metadata that only a sync of the file itself makes durable.
  const bool dense = static_cast<std::uint64_t>(st.st_blocks) * 512 >= (length + block - 1) / block * block;
  if (dense) {
    settled_files().note(key, length);
  } else {
    settled_files().forget(key);
  }
}

bool File::write_back(bool wait) {
  if (!door::write_back(fd_, wait)) return fail_errno();
  return true;
}

bool File::covered_by_flush() const {
  std::uint64_t settled = 0;
  if (!settled_files().length(SettledKey{dev_, ino_, generation_}, &settled)) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != settled) return false;
  if (const std::int8_t known = covers_.load(std::memory_order_relaxed); known >= 0) return known != 0;
  const SettledKey key{dev_, ino_, generation_};
  bool covers = false;
  const bool lasts = door::flush_covers_lasts();
  if (!lasts || !settled_files().covers(key, &covers)) {
    covers = door::flush_covers(fd_);
    if (lasts) settled_files().note_covers(key, covers);
  }
  if (lasts) covers_.store(covers ? 1 : 0, std::memory_order_relaxed);
  return covers;
}

namespace {

bool set_range_lock(int fd, short type, std::uint64_t offset, std::uint64_t length, bool wait = false) {
  // A zero length means "to end of file" to fcntl, but nothing to Windows.
  if (length == 0) return true;
  if (offset > kMaxOffset || length > kMaxOffset - offset) return fail(kErrInvalidParameter, EINVAL);
  if (!door::lock(fd, type, offset, length, wait)) {
    return errno == EAGAIN || errno == EACCES ? fail(kErrLockViolation) : fail_errno();
  }
  return true;
}

}  // namespace

bool File::lock(std::uint64_t offset, std::uint64_t length, bool exclusive) {
  return set_range_lock(fd_, exclusive ? F_WRLCK : F_RDLCK, offset, length);
}

bool File::lock_wait(std::uint64_t offset, std::uint64_t length) {
  return set_range_lock(fd_, F_WRLCK, offset, length, true);
}

bool File::unlock(std::uint64_t offset, std::uint64_t length) {
  return set_range_lock(fd_, F_UNLCK, offset, length);
}

std::FILE* fopen_native(std::string_view suite_path, const char* mode) {
  int flags = 0;
  const char* stream_mode = nullptr;
  const std::string_view m = mode ? mode : "";
  const bool plus = m.find('+') != std::string_view::npos;
  switch (m.empty() ? '\0' : m[0]) {
    case 'r':
      flags = plus ? O_RDWR : O_RDONLY;
      stream_mode = plus ? "r+" : "r";
      break;
    case 'w':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      stream_mode = plus ? "w+" : "w";
      break;
    case 'a':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      stream_mode = plus ? "a+" : "a";
      break;
    default: fail(kErrInvalidParameter); return nullptr;
  }
  for (char c : m.substr(1)) {
    if (c == 'x' && (flags & O_CREAT)) {
      flags |= O_EXCL;
    } else if (c != '+' && c != 'b' && c != 't' && c != 'e') {
      fail(kErrInvalidParameter);
      return nullptr;
    }
  }
  const std::string path = native_path(suite_path);
  detail::FdGuard fd(door::open(suite_path, path, flags | O_NOCTTY, kModeData));
  if (fd.get() < 0) {
    fail_errno();
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd.get(), stream_mode);
  if (f == nullptr) {
    fail_errno();
    return nullptr;
  }
  fd.release();
  return f;
}

bool read_text_file(std::string_view suite_path, std::string& out) {
  const std::string path = native_path(suite_path);
  detail::FdGuard fd(door::open(suite_path, path, O_RDONLY | O_NOCTTY, 0));
  std::string raw;
  if (fd.get() < 0 || !detail::read_all(fd.get(), raw)) return fail_errno();
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\x1a') break;
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(c);
  }
  out = std::move(text);
  return true;
}

bool read_native_file(std::string_view native, std::string& out) {
  const std::string path(native);
  detail::FdGuard fd(door::open(native, path, O_RDONLY | O_NOCTTY, 0));
  if (fd.get() < 0 || !detail::read_all(fd.get(), out)) return fail_errno();
  return true;
}

bool replace_file(std::string_view suite_path, std::string_view data, unsigned mode) {
  const std::string native = native_path(suite_path);
  std::string dir, name;
  detail::split_path(native, dir, name);
  if (name.empty() || name == "." || name == "..") return fail(kErrInvalidName);
  detail::FdGuard dfd(door::open_dir(dir));
  if (dfd.get() < 0) return fail_errno();

  const std::string_view shown_dir = suite_dir_of(suite_path);
  std::string temp;
  const int fd = door::create_unique(shown_dir, dfd.get(), "." + name.substr(0, 32) + ".new-", mode, temp);
  if (fd < 0) return fail_errno();
  const std::string shown_temp = joined(shown_dir, temp);
  const std::string native_temp = dir + '/' + temp;
  bool ok = door::write(fd, data.data(), data.size(), -1) && door::sync(fd);
  int err = errno;
  door::close(fd);
  if (ok && !door::rename(shown_temp, native_temp, suite_path, native)) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    (void)door::remove(shown_temp, native_temp);  // best effort: the failure reported is err
    set_last_error_from_errno(err);
    return false;
  }
  // The new contents are in place; a failure here means the rename may not
  // survive a crash, which the caller has to know.
  if (!door::sync_dir(shown_dir, dir)) return fail_errno();
  return true;
}

bool sync_dir(std::string_view suite_dir) {
  if (!door::sync_dir(suite_dir, native_path(suite_dir))) return fail_errno();
  return true;
}

bool create_temp_file(std::string_view dir, std::string_view prefix, std::string& path) {
  // The prefix becomes part of one file name; it must not lead elsewhere.
  if (prefix.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return fail(kErrInvalidName);
  }
  detail::FdGuard dfd(door::open_dir(native_path(dir)));
  if (dfd.get() < 0) return fail_errno();
  std::string name;
  const int fd = door::create_unique(dir, dfd.get(), prefix, kModePrivate, name);
  if (fd < 0) return fail_errno();
  door::close(fd);
  path = joined(dir, name);
  return true;
}

}  // namespace pl
