// Descriptor-level helpers shared by the file and registry code of pl. They
// take native paths or descriptors (never suite paths), retry interrupted and
// short transfers, and leave errno set on failure for the caller to map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pl::detail {

// Writes all n bytes (at `offset` when it is not negative, else at the file
// position). Returns false with errno set; a write that moves nothing on a
// regular file is reported as EIO.
bool write_all(int fd, const void* data, std::size_t n, std::int64_t offset = -1);

// Reads up to n bytes (at `offset` when it is not negative, else at the file
// position), stopping early only at end of file; `done` counts the bytes read.
// Returns false with errno set.
bool read_full(int fd, void* data, std::size_t n, std::int64_t offset, std::size_t& done);

// Appends everything up to end of file to `out`.
bool read_all(int fd, std::string& out);

// Creates a new file `prefix` + six random characters in the directory
// `dirfd` with O_CREAT|O_EXCL (never by name first and open later), opened
// read-write and close-on-exec with `mode` (the umask applies). Returns the
// descriptor and the file's name, or -1 with errno set.
int create_unique(int dirfd, std::string_view prefix, unsigned mode, std::string& name);

// Opens a directory for fsync, flock or the *at() calls.
int open_dir(const std::string& native_dir);

// Splits a native path into its directory ("." when it has none) and name.
void split_path(const std::string& native, std::string& dir, std::string& name);

// Closes a descriptor on scope exit, keeping the errno of the failure that
// made the scope end.
class FdGuard {
 public:
  explicit FdGuard(int fd) noexcept : fd_(fd) {}
  ~FdGuard();
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const noexcept { return fd_; }
  // Closes the descriptor held so far and takes `fd`.
  void reset(int fd) noexcept;
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace pl::detail
