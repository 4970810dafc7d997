// Append-only writes for records that several threads and processes add to
// one file: log records. A record handed to write() goes down in one write()
// call on a descriptor opened O_APPEND, so records of different writers never
// interleave. Opening and writing may block on the file system; failures store
// a Windows error number in the thread's last-error slot (pl/error.h).
#pragma once

#include <string_view>

#include "pl/fs.h"

namespace pl {

// One file opened for appending (created when missing with `mode`, umask
// kept). Move-only; the destructor closes it.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  [[nodiscard]] bool open(std::string_view suite_path, unsigned mode = kModeData);
  // One write() for the whole of `data`; only a short write (disk full,
  // signal) makes it continue with the rest.
  [[nodiscard]] bool write(std::string_view data);
  void close() noexcept;
  [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes `data` to standard error in one write() call (continuing only after
// a short write).
[[nodiscard]] bool write_stderr(std::string_view data);

}  // namespace pl
