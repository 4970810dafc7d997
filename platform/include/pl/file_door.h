// The file-operations door: every open, read, write, sync, directory sync,
// rename, removal, truncation, size query and lock that pl's file code (and
// through it every library of the suite) makes passes one of these calls.
//
// They work on descriptors and native paths, retry interrupted and short
// transfers, and report failure with errno set (the cause as the system gave
// it; nothing is mapped). The `path` arguments are only what a test twin
// sees: the path as the caller named it (a suite path where there is one);
// the call itself uses `native`.
//
// A test twin (kal_platform_testing) can be installed to see every call,
// fail any of them by plan, and model a power loss. Without one each call
// costs one atomic load beyond the system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pl {

enum class FileOp : std::uint8_t {
  kOpen,    // open of an existing file
  kCreate,  // open that may create the file (O_CREAT), or a new unique file
  kRead,
  kWrite,
  kSync,     // fsync or fdatasync of a file
  kSyncDir,  // fsync of a directory: makes its entries' changes durable
  kRename,
  kRemove,
  kTruncate,
  kSize,
  kLock,  // byte-range lock (fcntl open-file-description lock)
  kUnlock,
  kShare,  // the share-mode flock taken by an open
  kClose,
  kMakeDir,    // mkdir (a power loss does not undo it: directories are not journalled)
  kRemoveDir,  // rmdir (likewise)
  kWriteBack,  // a file's written pages sent to the disk, not flushed from its cache
};

// One call as a twin sees it.
struct FileCall {
  FileOp op = FileOp::kOpen;
  int fd = -1;              // descriptor operations; the new descriptor in after() of an open
  std::string_view path;    // path operations: the path as the caller named it
  std::string_view native;  // path operations: the native path used
  std::string_view to;      // rename: the new name as named / native below
  std::string_view to_native;
  std::int64_t offset = -1;  // read/write/lock: position (-1: the file position); truncate: length
  std::uint64_t length = 0;  // read/write/lock: bytes
  int flags = 0;             // open: open(2) flags; lock: F_RDLCK/F_WRLCK; share: LOCK_EX or LOCK_SH;
                             // write-back: 1 when it waits for the writes, 0 when it only starts them
};

// What a twin does with a call.
inline constexpr int kRunCall = 0;    // let it run
inline constexpr int kSkipCall = -1;  // report success without doing it (a deleted line, for mutation checks)

class FileTwinHook {
 public:
  virtual ~FileTwinHook() = default;
  // Before the call: kRunCall, kSkipCall, or an errno the call fails with
  // (nothing is done).
  [[nodiscard]] virtual int before(const FileCall& call) = 0;
  // After a call that ran and succeeded (for an open, call.fd is the new
  // descriptor).
  virtual void after(const FileCall& call) = 0;
  // Whether the disk the twin models flushes its whole cache on any file's
  // sync (door::flush_covers); by default the twin leaves every file to its
  // own sync.
  [[nodiscard]] virtual bool flush_covers(int fd) {
    (void)fd;
    return false;
  }
};

// Installs a twin for the whole process (null removes it). The twin must
// outlive every call made while it is installed.
void install_file_twin(FileTwinHook* twin) noexcept;

namespace door {

// open(2) with O_CLOEXEC added; returns the descriptor or -1.
[[nodiscard]] int open(std::string_view path, const std::string& native, int flags, unsigned mode);
// Creates `prefix` + six random characters in the directory open as `dirfd`
// with O_EXCL (never by name first and open later), read-write and
// close-on-exec with `mode` (the umask applies); returns the descriptor and
// the new name, or -1. `shown_dir` is the directory as the caller named it.
[[nodiscard]] int create_unique(std::string_view shown_dir, int dirfd, std::string_view prefix, unsigned mode,
                                std::string& name);
// Opens a directory (native; "" is the working directory) for fsync, flock or
// the *at() calls. Not a twin's concern: it changes nothing.
[[nodiscard]] int open_dir(const std::string& native);
// Reads up to n bytes (at `offset`, or at the file position when it is -1),
// stopping early only at end of file; `done` counts the bytes read.
[[nodiscard]] bool read(int fd, void* data, std::size_t n, std::int64_t offset, std::size_t& done);
// Writes all n bytes (at `offset`, or at the file position when it is -1);
// a write that moves nothing is reported as EIO.
[[nodiscard]] bool write(int fd, const void* data, std::size_t n, std::int64_t offset);
[[nodiscard]] bool sync(int fd);
// fdatasync(2): the data and what reading it back needs (the length), not
// the times. The twin sees it as a sync of the file.
[[nodiscard]] bool sync_data(int fd);
// Sends the file's written pages to the disk and waits for them
// (sync_file_range), without a flush of the disk's cache: durable only once
// a sync of some file on the same device flushes it, and only where
// flush_covers says so.
// With `wait` false it only starts the writes (no promise at all), so that
// the writes of several files go to the disk together.
[[nodiscard]] bool write_back(int fd, bool wait = true);
// Whether the file system under `fd` writes a file's pages in place and
// flushes the disk's whole cache on every fdatasync, so that a write-back of
// pages over blocks a sync made durable is made durable by a later sync of
// any file on the device (ext4). The twin answers when installed.
[[nodiscard]] bool flush_covers(int fd);
// Whether flush_covers' answer for a file holds as long as the file is open:
// it is the file system's, not an installed twin's.
[[nodiscard]] bool flush_covers_lasts() noexcept;
// fsyncs the directory (native path; "" is the working directory).
[[nodiscard]] bool sync_dir(std::string_view path, const std::string& native);
[[nodiscard]] bool rename(std::string_view from, const std::string& from_native, std::string_view to,
                          const std::string& to_native);
// Removes a file or a symbolic link itself.
[[nodiscard]] bool remove(std::string_view path, const std::string& native);
// Renames `from` to `to`, or removes `name` (a directory when `directory`),
// in the directory open as `dirfd`; `shown_dir` is that directory as the
// caller named it. A twin sees them as kRename and kRemove (kRemoveDir).
[[nodiscard]] bool rename_at(std::string_view shown_dir, int dirfd, const std::string& from,
                             const std::string& to);
[[nodiscard]] bool remove_at(std::string_view shown_dir, int dirfd, const std::string& name, bool directory);
// mkdir with `mode` (the umask applies) and rmdir.
[[nodiscard]] bool make_dir(std::string_view path, const std::string& native, unsigned mode);
[[nodiscard]] bool remove_dir(std::string_view path, const std::string& native);
[[nodiscard]] bool truncate(int fd, std::uint64_t length);
[[nodiscard]] bool size(int fd, std::uint64_t& out);
// A byte-range lock (type F_RDLCK, F_WRLCK or F_UNLCK). Without `wait` a
// conflict fails with EAGAIN or EACCES; with it the call blocks until the
// range is free (a twin sees the same kLock call either way).
[[nodiscard]] bool lock(int fd, int type, std::uint64_t offset, std::uint64_t length, bool wait = false);
// The non-blocking share flock an open takes; a conflict fails with EWOULDBLOCK.
[[nodiscard]] bool share(int fd, bool exclusive);
// Closes the descriptor; it is released even when close reports an error
// (most callers may ignore that: the data errors that matter are reported by
// sync).
bool close(int fd) noexcept;

}  // namespace door
}  // namespace pl
