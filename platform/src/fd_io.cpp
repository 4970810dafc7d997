/*
 * Reads descriptors to their end, splits native paths and closes descriptors without losing errno.
 */
#include "fd_io.h"

#include <cerrno>

#include <unistd.h>

#include "pl/file_door.h"

namespace pl::detail {

bool read_all(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    std::size_t done = 0;
    // door::read fills the buffer unless the file ends, so only a count of 0 ends the loop. On
    // failure, out keeps the blocks already read.
    if (!door::read(fd, buf, sizeof buf, -1, done)) return false;
    if (done == 0) return true;
    out.append(buf, done);
  }
}

void split_path(const std::string& native, std::string& dir, std::string& name) {
  std::size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) {
    dir.assign(1, '.');
    name = native;
  } else {
    // The root keeps its slash: "/x" gives "/" and "x", while "/a/x" gives "/a" and "x".
    dir.assign(native, 0, slash == 0 ? 1 : slash);
    name.assign(native, slash + 1);
  }
}

FdGuard::~FdGuard() { reset(-1); }

void FdGuard::reset(int fd) noexcept {
  if (fd_ >= 0) {
    int saved = errno;
    door::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

}  // namespace pl::detail
