/*
 * Appends to a file, or to standard error, through the file door and turns a failing errno into
 * the thread's last error. An AppendFile owns one descriptor, -1 when closed, and moving it leaves
 * -1 behind so that only one object closes it.
 */
#include "pl/append_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "pl/error.h"
#include "pl/file_door.h"
#include "pl/paths.h"

namespace pl {
AppendFile::~AppendFile() { close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool AppendFile::open(std::string_view suite_path, unsigned mode) {
  // The old file is closed first, so a failed open leaves the object closed.
  close();
  const std::string path = native_path(suite_path);
  int fd;
  do {
    fd = door::open(suite_path, path, O_WRONLY | O_CREAT | O_APPEND, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  fd_ = fd;
  return true;
}

bool AppendFile::write(std::string_view data) {
  if (fd_ < 0) {
    set_last_error(kErrInvalidHandle);
    return false;
  }
  // Offset -1 selects plain write, and O_APPEND then puts the data at the file's end.
  if (door::write(fd_, data.data(), data.size(), -1)) return true;
  set_last_error_from_errno(errno);
  return false;
}

void AppendFile::close() noexcept {
  if (fd_ >= 0) {
    door::close(fd_);
    fd_ = -1;
  }
}

bool write_stderr(std::string_view data) {
  if (door::write(STDERR_FILENO, data.data(), data.size(), -1)) return true;
  set_last_error_from_errno(errno);
  return false;
}

}  // namespace pl
