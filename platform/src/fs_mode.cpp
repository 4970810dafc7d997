// Permission bits of a file, for replacements that must keep them.
#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "pl/error.h"
#include "pl/fs.h"
#include "pl/paths.h"

namespace pl {

// Follows symbolic links, so the bits are the target's. The mask drops the file type, set-id and
// sticky bits: 0100755 gives 0755. A null mode makes this a mere test that the path can be
// examined.
bool file_mode(std::string_view suite_path, unsigned* mode) {
  const std::string path = native_path(suite_path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  if (mode != nullptr) *mode = static_cast<unsigned>(st.st_mode) & 0777u;
  return true;
}

}  // namespace pl

namespace pl {

bool disk_free_kb(std::string_view suite_dir, std::uint64_t* kb) {
  const std::string path = native_path(suite_dir.empty() ? std::string_view(".") : suite_dir);
  struct statvfs vs {};
  if (::statvfs(path.c_str(), &vs) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  // f_bavail leaves out blocks reserved for root and counts in f_frsize units: 1000 blocks of 4096
  // bytes give 4000. Widening first keeps the product in 64 bits.
  if (kb != nullptr) *kb = static_cast<std::uint64_t>(vs.f_bavail) * vs.f_frsize / 1024;
  return true;
}

}  // namespace pl
