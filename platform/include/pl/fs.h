// Files: handles with share modes and byte-range locks, text-mode helpers,
// Windows-wildcard listing, and copy/remove that never follow symbolic links.
//
// Every path given here is a suite path and goes through native_path(),
// except those of the _host calls, which take a person's path as it is. Every
// call that fails stores a Windows error number in the thread's last-error
// slot (pl/error.h) and reports failure; nothing here logs. Every descriptor is
// opened O_CLOEXEC. The umask is kept: new files get 0640 (kModeData) or 0600
// (kModePrivate), new directories 0750.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pl {

inline constexpr unsigned kModeData = 0640;
inline constexpr unsigned kModePrivate = 0600;
inline constexpr unsigned kModeDir = 0750;

// Access wanted by an open.
enum Access : std::uint32_t { kRead = 1, kWrite = 2, kReadWrite = 3 };

// Share mode: what other opens of the same file may do while this one is open.
// kShareNone is enforced with flock(LOCK_EX|LOCK_NB), the read/write shares with
// flock(LOCK_SH|LOCK_NB); a refused share fails with kErrSharingViolation.
enum Share : std::uint32_t { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareAll = 3 };

// What to do when the file exists or not (the Windows dispositions).
enum class Disposition {
  kOpenExisting,  // fail when missing
  kOpenAlways,    // create when missing
  kCreateNew,     // fail when present (O_EXCL)
  kCreateAlways,  // create or truncate
  kTruncateExisting,
};

// An open file. Move-only; the descriptor is closed by the destructor (which
// also drops every byte-range lock the handle holds, as on Windows).
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  [[nodiscard]] bool open(std::string_view suite_path, std::uint32_t access, std::uint32_t share, Disposition disp,
                          unsigned mode = kModeData);
  // The same for a path a person gave a program (a file to send or to
  // write): a host path, relative to the working directory or absolute as
  // it stands, never put under the drive root.
  [[nodiscard]] bool open_host(std::string_view host_path, std::uint32_t access, std::uint32_t share,
                               Disposition disp, unsigned mode = kModeData);
  void close() noexcept;
  [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }
  [[nodiscard]] int fd() const noexcept { return fd_; }
  // The file's identity as noted at open: one file however it was named.
  [[nodiscard]] std::uint64_t device() const noexcept { return dev_; }
  [[nodiscard]] std::uint64_t inode() const noexcept { return ino_; }

  // Positional I/O with 64-bit offsets. Short reads happen only at end of
  // file; *done receives the bytes moved. Writes are complete or fail.
  [[nodiscard]] bool read_at(std::uint64_t offset, std::span<std::byte> buf, std::size_t* done);
  [[nodiscard]] bool write_at(std::uint64_t offset, std::span<const std::byte> buf);
  // Sequential I/O from the file position (append-mode files append).
  [[nodiscard]] bool read(std::span<std::byte> buf, std::size_t* done);
  [[nodiscard]] bool write(std::span<const std::byte> buf);
  [[nodiscard]] bool seek(std::uint64_t offset);

  [[nodiscard]] bool size(std::uint64_t* out) const;
  [[nodiscard]] bool truncate(std::uint64_t length);
  // fsync; a failure is reported, never retried as success.
  [[nodiscard]] bool sync();
  // fdatasync: the data and the length, not the times; what a file whose
  // contents are all that matters needs. Safe to call from another thread
  // than the one using the handle, as long as the handle stays open.
  [[nodiscard]] bool sync_data();
  // Sends the written pages to the disk without flushing its cache
  // (door::write_back): durable only through a later sync of another file
  // on the same device, and only where covered_by_flush() said so first.
  // With `wait` false the writes are only started: no promise at all.
  [[nodiscard]] bool write_back(bool wait = true);
  // Whether a write_back() of the file is made durable by a sync of any
  // file on its device: the file system flushes the disk's cache on every
  // sync and writes in place (door::flush_covers), and the file has the
  // length it had at the last sync of it this process made (through any
  // handle), every block of it written then, so that its pages go over
  // blocks whose place is durable. Safe to call beside sync_data() on
  // another thread.
  [[nodiscard]] bool covered_by_flush() const;

  // Byte-range locks owned by this handle (open-file-description locks).
  // Non-blocking: a conflict fails with kErrLockViolation.
  [[nodiscard]] bool lock(std::uint64_t offset, std::uint64_t length, bool exclusive);
  // An exclusive lock that waits while another handle holds any of the
  // range; for ranges that are held only for short moments, as nothing
  // bounds the wait. Fails only on a system error.
  [[nodiscard]] bool lock_wait(std::uint64_t offset, std::uint64_t length);
  [[nodiscard]] bool unlock(std::uint64_t offset, std::uint64_t length);

 private:
  void note_synced();
  [[nodiscard]] bool open_as(std::string_view path, const std::string& native, std::uint32_t access,
                             std::uint32_t share, Disposition disp, unsigned mode);

  int fd_ = -1;
  std::uint64_t dev_ = 0, ino_ = 0;  // the file's identity, noted when it is closed
  std::uint32_t generation_ = 0;     // tells a new file from one whose inode it reuses
  // door::flush_covers' lasting answer once asked (-1: not yet): a commit
  // asks it of the same files again and again.
  mutable std::atomic<std::int8_t> covers_{-1};
};

// Opens a C stream on a suite path (mode as fopen, "e" is added for
// O_CLOEXEC). New files get kModeData. Returns null and sets the last error.
std::FILE* fopen_native(std::string_view suite_path, const char* mode);

// Reads a whole file in text mode: CRLF pairs become LF and a control-Z ends
// the data. Returns false (last error set) when the file cannot be read.
[[nodiscard]] bool read_text_file(std::string_view suite_path, std::string& out);

// Reads a whole file named by a native path (not put under the drive root),
// such as a system file of the machine. False (last error set) on failure.
[[nodiscard]] bool read_native_file(std::string_view native, std::string& out);

// Replaces a file's contents atomically: writes `data` to a new temporary file
// in the same directory (mode `mode`), fsyncs it, renames it over `suite_path`
// and fsyncs the directory. On failure the old file is untouched.
[[nodiscard]] bool replace_file(std::string_view suite_path, std::string_view data, unsigned mode = kModeData);

// The permission bits of an existing file, so that a replacement can keep
// them. Returns false (last error set) when the file cannot be looked up.
[[nodiscard]] bool file_mode(std::string_view suite_path, unsigned* mode);

// The space free for unprivileged users on the file system that holds the
// directory ("" or "." is the working directory), in kilobytes.
[[nodiscard]] bool disk_free_kb(std::string_view suite_dir, std::uint64_t* kb);

// fsyncs a directory (after creating or renaming a file that recovery needs).
[[nodiscard]] bool sync_dir(std::string_view suite_dir);

// Creates a new, uniquely named file exclusively (mode 0600) in `dir` whose
// name starts with `prefix`, and returns its suite path in `path`.
[[nodiscard]] bool create_temp_file(std::string_view dir, std::string_view prefix, std::string& path);

// Windows wildcard match: "*" any run, "?" one character, case ignored,
// "*.*" matches every name (dot files and names without a dot included).
[[nodiscard]] bool wildcard_match(std::string_view pattern, std::string_view name) noexcept;

// File attributes as the suite sees them (Windows bit values).
enum Attr : std::uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
};

struct DirEntry {
  std::string name;          // the entry's name, no directory part
  std::uint32_t attributes;  // Attr bits; a symbolic link is never kAttrDirectory
  bool is_symlink;
  std::uint64_t size;
};

// Lists the entries of the pattern's directory whose names match its last
// component ("dir/*.*", "dir/name"). "." and ".." are reported when the
// pattern matches them, as Windows reports them. A missing directory or no
// match gives false with kErrFileNotFound / kErrPathNotFound.
[[nodiscard]] bool list_dir(std::string_view suite_pattern, std::vector<DirEntry>& out);
// The same for a pattern a person gave (a host path, see File::open_host).
[[nodiscard]] bool list_host_dir(std::string_view host_pattern, std::vector<DirEntry>& out);

// Looks one path up without following a final symbolic link.
[[nodiscard]] bool stat_path(std::string_view suite_path, DirEntry& out);
// The same for a host path.
[[nodiscard]] bool stat_host_path(std::string_view host_path, DirEntry& out);

// The native path with every symbolic link, "." and ".." resolved. Fails
// (kErrFileNotFound, kErrPathNotFound) when any part of the path is missing.
[[nodiscard]] bool resolved_path(std::string_view suite_path, std::string& native_out);

// Creates one directory (kModeDir). Fails with kErrPathNotFound when the parent
// is missing, kErrAlreadyExists when it exists, kErrAccessDenied otherwise.
[[nodiscard]] bool make_dir(std::string_view suite_path);
[[nodiscard]] bool remove_dir(std::string_view suite_path);
// Removes a file or a symbolic link itself (never its target).
[[nodiscard]] bool remove_file(std::string_view suite_path);
// The same for a host path (see File::open_host).
[[nodiscard]] bool remove_host_file(std::string_view host_path);
// Copies one regular file onto `to` (overwriting, kModeData unless the
// source is more private). A symbolic link as source is refused.
[[nodiscard]] bool copy_file(std::string_view from, std::string_view to);
// An existing `to` is replaced atomically; a symbolic link is renamed itself.
[[nodiscard]] bool rename_file(std::string_view from, std::string_view to);

// The file's read-only/hidden/system/archive bits are kept in an extended
// attribute ("user.kalvor.attr"); files without it are kAttrArchive.
[[nodiscard]] bool set_attributes(std::string_view suite_path, std::uint32_t attrs);

// Makes the directory the process's working directory (kErrPathNotFound when
// it is missing or not a directory).
[[nodiscard]] bool change_dir(std::string_view suite_path);

// Whether a native path (not put under the drive root) names a directory,
// symbolic links followed, that may be read and searched; used before it
// becomes the drive root.
[[nodiscard]] bool native_directory_usable(std::string_view native_dir);

}  // namespace pl
