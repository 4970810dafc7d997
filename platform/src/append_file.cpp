#include "pl/append_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "pl/error.h"
#include "pl/paths.h"

namespace pl {
namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      set_last_error_from_errno(errno);
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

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
  close();
  const std::string path = native_path(suite_path);
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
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
  return write_all(fd_, data);
}

void AppendFile::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool write_stderr(std::string_view data) { return write_all(STDERR_FILENO, data); }

}  // namespace pl
