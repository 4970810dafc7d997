/*
 * Carries out file calls on Linux, either directly or past an installed hook, the twin, which sees
 * a call before it runs and may skip it or make it fail with an errno it picks. A door function
 * loads the hook pointer; if it is null the system call follows at once, otherwise the call is
 * described in a FileCall and handed to through() with the code that performs it. close has its
 * own path because the descriptor must be released whatever the hook says, and open_dir does not
 * ask the hook. Failures come back as false or -1 with errno set.
 */
#include "pl/file_door.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

namespace pl {
namespace {

// A plain pointer that is not owned here: the hook must outlive every call that may still be using
// it.
std::atomic<FileTwinHook*> g_twin{nullptr};

// Acquire pairs with the release store in install_file_twin, so a thread that sees the pointer
// also sees the hook fully set up.
FileTwinHook* twin() noexcept { return g_twin.load(std::memory_order_acquire); }

// Runs `sys` (which returns true on success with errno set otherwise) past
// the installed twin.
template <class Sys>
bool through(FileTwinHook* t, FileCall& call, Sys sys) {
  // Three outcomes: kRunCall goes on to the real call, kSkipCall reports success without making
  // it, and any other verdict becomes the errno of a failure.
  if (const int verdict = t->before(call); verdict != kRunCall) {
    if (verdict == kSkipCall) return true;
    errno = verdict;
    return false;
  }
  if (!sys()) return false;
  // after() runs only once the real call has succeeded, and whatever it does to errno is undone.
  const int saved = errno;
  t->after(call);
  errno = saved;
  return true;
}

// Reads until n bytes are in or the file ends, so a short count means end of file. With an offset
// of 0 or more the descriptor's own position is neither used nor moved; a negative one reads from
// that position.
bool sys_read(int fd, void* data, std::size_t n, std::int64_t offset, std::size_t& done) {
  char* p = static_cast<char*>(data);
  done = 0;
  while (done < n) {
    const ssize_t r = offset >= 0 ? ::pread(fd, p + done, n - done, offset) : ::read(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
    // For 10 bytes at offset 100 of which the first pread brings 4, the next asks for 6 at 104.
    if (offset >= 0) offset += r;
  }
  return true;
}

// Writes all n bytes or fails; after a failure part of the data may already be in the file. A
// negative offset writes at the descriptor's own position.
bool sys_write(int fd, const void* data, std::size_t n, std::int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = offset >= 0 ? ::pwrite(fd, p, n, offset) : ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that moves nothing sets no errno and would repeat forever, so it is turned into EIO.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    if (offset >= 0) offset += w;
  }
  return true;
}

int open_dir_native(const std::string& native) {
  return ::open(native.empty() ? "." : native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Syncing the directory itself is what makes names created, renamed or removed in it last through
// a crash; syncing the file alone does not promise that.
bool sys_sync_dir(const std::string& native) {
  const int fd = open_dir_native(native);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

bool sys_truncate(int fd, std::uint64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool sys_size(int fd, std::uint64_t& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool sys_lock(int fd, int type, std::uint64_t offset, std::uint64_t length, bool wait) {
  // The zero fill matters: open file description locks require l_pid to be 0.
  struct flock fl {};
  fl.l_type = static_cast<short>(type);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  // A length of 0 locks from offset to the end of the file, however far it grows.
  fl.l_len = static_cast<off_t>(length);
  // These locks belong to the open file description, not the process, so two separate opens within
  // one process do conflict. With wait set, a signal does not cut the wait short.
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool sys_share(int fd, bool exclusive) {
  // Never waits: a conflicting holder makes it fail with EWOULDBLOCK.
  while (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kCreateTries = 100;

std::uint64_t random_word() {
  std::uint64_t v = 0;
  // GRND_NONBLOCK keeps an early start from hanging until the kernel's random pool is ready.
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v;
  // Without entropy the name only has to be unlikely to collide: O_EXCL
  // decides, and a collision costs one more try.
  static std::atomic<std::uint64_t> counter{0};
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The counter sets apart calls of one process that read the same clock value, the process id
  // those of different processes.
  return (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
         counter.fetch_add(0x9E3779B97F4A7C15ULL);
}

// One name candidate: prefix and six random characters.
std::string unique_candidate(std::string_view prefix) {
  std::uint64_t bits = random_word();
  std::string candidate(prefix);
  for (int i = 0; i < 6; ++i) {
    // The word is read as digits in base 62, lowest first; the -1 leaves out the terminating NUL.
    // A word of 63 gives 1, 1 and then zeros, hence "bbaaaa".
    candidate += kNameChars[bits % (sizeof kNameChars - 1)];
    bits /= sizeof kNameChars - 1;
  }
  return candidate;
}

std::string joined(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // A backslash also counts as a separator, since suite paths may end in one: "logs" and "a" give
  // "logs/a", and an empty directory gives just "a".
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  out += name;
  return out;
}

}  // namespace

// A null pointer takes the hook out again.
void install_file_twin(FileTwinHook* t) noexcept { g_twin.store(t, std::memory_order_release); }

namespace door {

int open(std::string_view path, const std::string& native, int flags, unsigned mode) {
  // Forced on every open, so that a program started by exec does not inherit the descriptor.
  flags |= O_CLOEXEC;
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]] {
    return ::open(native.c_str(), flags, mode);
  }
  FileCall call;
  // O_CREAT alone makes it kCreate, even if the file turns out to exist.
  call.op = (flags & O_CREAT) ? FileOp::kCreate : FileOp::kOpen;
  call.path = path;
  call.native = native;
  call.flags = flags;
  int fd = -1;
  // call.fd is set inside the call so that the hook's after() sees the new descriptor. EINTR is
  // not retried here; AppendFile::open does that itself.
  if (!through(t, call, [&] { return (call.fd = fd = ::open(native.c_str(), flags, mode)) >= 0; })) return -1;
  if (fd < 0) errno = EIO;  // skipped: nothing was opened
  return fd;
}

// Creates a file under a fresh name in dirfd and sets name only on success. shown_dir serves just
// to describe the file to the hook.
int create_unique(std::string_view shown_dir, int dirfd, std::string_view prefix, unsigned mode,
                  std::string& name) {
  // O_EXCL makes the existence check and the creation one step, so two processes can never both
  // get the same name.
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  FileTwinHook* t = twin();
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    std::string candidate = unique_candidate(prefix);
    int fd = -1;
    auto create = [&] { return (fd = ::openat(dirfd, candidate.c_str(), flags, mode)) >= 0; };
    if (t == nullptr) [[likely]] {
      create();
    } else {
      const std::string shown = joined(shown_dir, candidate);
      FileCall call;
      call.op = FileOp::kCreate;
      call.path = shown;
      call.flags = flags;
      if (through(t, call, [&] { return create() && (call.fd = fd) >= 0; }) && fd < 0) {
        errno = EIO;  // skipped: nothing was made
      }
    }
    if (fd >= 0) {
      name = std::move(candidate);
      return fd;
    }
    // Only a taken name is worth another candidate; any other error would come back each time.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int open_dir(const std::string& native) { return open_dir_native(native); }

bool read(int fd, void* data, std::size_t n, std::int64_t offset, std::size_t& done) {
  // Cleared before the hook is asked, so a skipped read reports success with 0 bytes, which
  // read_all takes as the end of the file.
  done = 0;
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys_read(fd, data, n, offset, done);
  FileCall call;
  call.op = FileOp::kRead;
  call.fd = fd;
  call.offset = offset;
  call.length = n;
  return through(t, call, [&] { return sys_read(fd, data, n, offset, done); });
}

bool write(int fd, const void* data, std::size_t n, std::int64_t offset) {
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys_write(fd, data, n, offset);
  FileCall call;
  call.op = FileOp::kWrite;
  call.fd = fd;
  call.offset = offset;
  call.length = n;
  return through(t, call, [&] { return sys_write(fd, data, n, offset); });
}

bool sync(int fd) {
  // After a failed fsync the kernel may have dropped the dirty pages, so a
  // second fsync could succeed without the data being on disk: never retried.
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return ::fsync(fd) == 0;
  FileCall call;
  call.op = FileOp::kSync;
  call.fd = fd;
  return through(t, call, [&] { return ::fsync(fd) == 0; });
}

// Like sync, but leaves out metadata that is not needed to read the data back, such as the
// modification time. The hook is told kSync for both.
bool sync_data(int fd) {
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return ::fdatasync(fd) == 0;
  FileCall call;
  call.op = FileOp::kSync;
  call.fd = fd;
  return through(t, call, [&] { return ::fdatasync(fd) == 0; });
}

// Only starts, or with wait also finishes, writing dirty pages. It covers neither metadata nor the
// drive's own cache, so it does not replace sync.
bool write_back(int fd, bool wait) {
  const unsigned flags = wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
                              : SYNC_FILE_RANGE_WRITE;
  // Offset 0 with length 0 means the whole file.
  auto sys = [fd, flags] { return ::sync_file_range(fd, 0, 0, flags) == 0; };
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys();
  FileCall call;
  call.op = FileOp::kWriteBack;
  call.fd = fd;
  call.flags = wait ? 1 : 0;
  return through(t, call, sys);
}

bool flush_covers(int fd) {
  if (FileTwinHook* t = twin()) return t->flush_covers(fd);
  // Only ext4 is known to do both: file systems that copy on write need
  // their metadata synced for any overwrite.
  constexpr long kExt4Magic = 0xEF53;
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kExt4Magic;
}

// False while a hook is installed, since flush_covers then gives the hook's answer and not the
// file system's.
bool flush_covers_lasts() noexcept { return twin() == nullptr; }

bool sync_dir(std::string_view path, const std::string& native) {
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys_sync_dir(native);
  FileCall call;
  call.op = FileOp::kSyncDir;
  call.path = path;
  call.native = native;
  return through(t, call, [&] { return sys_sync_dir(native); });
}

bool rename(std::string_view from, const std::string& from_native, std::string_view to,
            const std::string& to_native) {
  auto sys = [&] { return ::rename(from_native.c_str(), to_native.c_str()) == 0; };
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys();
  FileCall call;
  call.op = FileOp::kRename;
  call.path = from;
  call.native = from_native;
  call.to = to;
  call.to_native = to_native;
  return through(t, call, sys);
}

namespace {

// A call on one path (removals, directories) past the installed twin.
template <class Sys>
bool path_call(FileOp op, std::string_view path, std::string_view native, Sys sys) {
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys();
  FileCall call;
  call.op = op;
  call.path = path;
  call.native = native;
  return through(t, call, sys);
}

}  // namespace

bool remove(std::string_view path, const std::string& native) {
  return path_call(FileOp::kRemove, path, native, [&] { return ::unlink(native.c_str()) == 0; });
}

namespace {

// The name as a twin's journal can resolve it: the directory's descriptor
// stands for the directory.
std::string at_native(int dirfd, const std::string& name) {
  // Descriptor 7 and "a" give "/proc/self/fd/7/a", which resolves only in this process and while
  // the descriptor is open.
  return "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
}

}  // namespace

bool rename_at(std::string_view shown_dir, int dirfd, const std::string& from, const std::string& to) {
  // Both names are resolved against dirfd, so the rename stays in that directory even if its path
  // is moved meanwhile.
  auto sys = [&] { return ::renameat(dirfd, from.c_str(), dirfd, to.c_str()) == 0; };
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys();
  const std::string shown_from = joined(shown_dir, from), shown_to = joined(shown_dir, to);
  const std::string native_from = at_native(dirfd, from), native_to = at_native(dirfd, to);
  FileCall call;
  call.op = FileOp::kRename;
  call.path = shown_from;
  call.native = native_from;
  call.to = shown_to;
  call.to_native = native_to;
  return through(t, call, sys);
}

bool remove_at(std::string_view shown_dir, int dirfd, const std::string& name, bool directory) {
  auto sys = [&] { return ::unlinkat(dirfd, name.c_str(), directory ? AT_REMOVEDIR : 0) == 0; };
  // Tested here as well as in path_call to spare the usual case from building the two names.
  if (twin() == nullptr) [[likely]]
    return sys();
  return path_call(directory ? FileOp::kRemoveDir : FileOp::kRemove, joined(shown_dir, name),
                   at_native(dirfd, name), sys);
}

bool make_dir(std::string_view path, const std::string& native, unsigned mode) {
  return path_call(FileOp::kMakeDir, path, native,
                   [&] { return ::mkdir(native.c_str(), static_cast<mode_t>(mode)) == 0; });
}

bool remove_dir(std::string_view path, const std::string& native) {
  return path_call(FileOp::kRemoveDir, path, native, [&] { return ::rmdir(native.c_str()) == 0; });
}

bool truncate(int fd, std::uint64_t length) {
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys_truncate(fd, length);
  FileCall call;
  call.op = FileOp::kTruncate;
  call.fd = fd;
  // The new length travels in the offset field.
  call.offset = static_cast<std::int64_t>(length);
  return through(t, call, [&] { return sys_truncate(fd, length); });
}

bool size(int fd, std::uint64_t& out) {
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys_size(fd, out);
  FileCall call;
  call.op = FileOp::kSize;
  call.fd = fd;
  // If the hook skips the call, out is not written although the result is true.
  return through(t, call, [&] { return sys_size(fd, out); });
}

bool lock(int fd, int type, std::uint64_t offset, std::uint64_t length, bool wait) {
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys_lock(fd, type, offset, length, wait);
  FileCall call;
  // Unlocking comes through here too, with type F_UNLCK, and is shown to the hook as an operation
  // of its own.
  call.op = type == F_UNLCK ? FileOp::kUnlock : FileOp::kLock;
  call.fd = fd;
  call.offset = static_cast<std::int64_t>(offset);
  call.length = length;
  call.flags = type;
  return through(t, call, [&] { return sys_lock(fd, type, offset, length, wait); });
}

bool share(int fd, bool exclusive) {
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return sys_share(fd, exclusive);
  FileCall call;
  call.op = FileOp::kShare;
  call.fd = fd;
  call.flags = exclusive ? LOCK_EX : LOCK_SH;
  return through(t, call, [&] { return sys_share(fd, exclusive); });
}

bool close(int fd) noexcept {
  // Linux releases the descriptor even when close reports an error.
  FileTwinHook* t = twin();
  if (t == nullptr) [[likely]]
    return ::close(fd) == 0;
  FileCall call;
  call.op = FileOp::kClose;
  call.fd = fd;
  const int verdict = t->before(call);
  // Closes even when the hook wants a failure or a skip, so no descriptor leaks; the hook's error
  // is reported afterwards. after() is not called for a close.
  const bool closed = ::close(fd) == 0;
  if (verdict > 0) {
    errno = verdict;
    return false;
  }
  return closed;
}

}  // namespace door
}  // namespace pl
