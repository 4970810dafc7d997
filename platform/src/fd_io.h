// Descriptor-level helpers shared by the file and registry code of pl, over
// the file door (pl/file_door.h). They take native paths or descriptors
// (never suite paths) and leave errno set on failure for the caller to map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pl::detail {

// Appends everything up to end of file to `out`.
[[nodiscard]] bool read_all(int fd, std::string& out);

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
