// Directory, copy and removal calls of the system functions, over pl's
// wildcard listing. Listings report symbolic links as links (never as
// directories), so neither walk ever leaves the tree it was given.

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ntsys.h"
#include "pl/error.h"
#include "pl/fs.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The drive and directory part of a path or pattern, separator included
// ("C:\\a\\*.*" -> "C:\\a\\", "C:*.*" -> "C:", "*.*" -> "").
std::string_view directory_part(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !is_separator(path[i - 1])) --i;
  if (i == 0 && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return path.substr(0, i);
}

std::string_view name_part(std::string_view path) { return path.substr(directory_part(path).size()); }

std::string join(std::string_view parent, std::string_view name) {
  std::string out(parent);
  if (!out.empty() && !is_separator(out.back())) out += '\\';
  out += name;
  return out;
}

bool is_dot_or_dotdot(const std::string& name) { return name == "." || name == ".."; }

bool is_directory(const pl::DirEntry& e) { return !e.is_symlink && (e.attributes & pl::kAttrDirectory) != 0; }

// Windows keeps a plain file unless it is marked read-only, hidden or system
// without also being marked for archiving.
bool removable_without_recursion(const pl::DirEntry& e) {
  constexpr std::uint32_t kGuard = pl::kAttrReadOnly | pl::kAttrHidden | pl::kAttrSystem;
  return (e.attributes & kGuard) == 0 || (e.attributes & pl::kAttrArchive) != 0;
}

}  // namespace

[[nodiscard]] MV_Status nt_sys_mkdir(const char* path) {
  if (path == nullptr) return NT_SYS_PATH_NOT_FOUND;
  if (pl::make_dir(path)) return 0;
  switch (pl::last_error()) {
    case pl::kErrPathNotFound:
    case pl::kErrFileNotFound:
    case pl::kErrInvalidName:
    case pl::kErrBadPathName:
    case pl::kErrFilenameExcedRange: return NT_SYS_PATH_NOT_FOUND;
    default: return NT_SYS_ACCESS_DENIED;
  }
}

[[nodiscard]] MV_Status nt_sys_chdir(const char* path) {
  if (path == nullptr || !pl::change_dir(path)) return NT_SYS_PATH_NOT_FOUND;
  return 0;
}

[[nodiscard]] MV_Status nt_sys_copy(const char* source, const char* destination, int recursive) {
  if (destination == nullptr) return NT_SYS_BAD_DESTINATION;
  std::string_view dest_name = name_part(destination);
  if (dest_name.find_first_of("*?") != std::string_view::npos) return NT_SYS_BAD_DESTINATION;
  pl::DirEntry dest;
  if (!pl::stat_path(destination, dest) || dest.is_symlink) return NT_SYS_BAD_DESTINATION;
  bool dest_is_dir = is_directory(dest);

  if (source == nullptr) return NT_SYS_NO_MATCH;
  std::vector<pl::DirEntry> matches;
  if (!pl::list_dir(source, matches)) return NT_SYS_NO_MATCH;
  std::string_view source_dir = directory_part(source);

  for (const pl::DirEntry& e : matches) {
    if (is_dot_or_dotdot(e.name) || e.is_symlink) continue;
    std::string from = std::string(source_dir) + e.name;
    if (is_directory(e)) {
      if (!recursive) continue;
      std::string sub = join(destination, e.name);
      if (MV_Status st = nt_sys_mkdir(sub.c_str()); st != 0) return st;
      std::string pattern = join(from, "*.*");
      if (MV_Status st = nt_sys_copy(pattern.c_str(), sub.c_str(), recursive); st != 0) return st;
    } else {
      std::string to = dest_is_dir ? join(destination, e.name) : std::string(destination);
      if (!pl::copy_file(from, to)) return NT_SYS_COPY_FAILED;
    }
  }
  return 0;
}

[[nodiscard]] MV_Status nt_sys_rm(const char* pattern, int recursive) {
  if (pattern == nullptr) return NT_SYS_NO_MATCH;
  std::vector<pl::DirEntry> matches;
  if (!pl::list_dir(pattern, matches)) return NT_SYS_NO_MATCH;
  std::string_view dir = directory_part(pattern);

  for (const pl::DirEntry& e : matches) {
    if (is_dot_or_dotdot(e.name)) continue;
    std::string path = std::string(dir) + e.name;
    if (is_directory(e)) {
      if (!recursive) continue;
      (void)nt_sys_rm(join(path, "*.*").c_str(), recursive);  // best effort below, as for the files
      (void)pl::remove_dir(path);                             // best effort, as nt_sys_rm above
    } else if (recursive || removable_without_recursion(e)) {
      (void)pl::remove_file(path);  // best effort: what stays is left for the caller to see
    }
  }
  return 0;
}

char* nt_sys_tempnam(const char* directory, const char* prefix) {
  if (directory == nullptr) return nullptr;
  std::string path;
  if (!pl::create_temp_file(directory, prefix == nullptr ? "" : prefix, path)) return nullptr;
  char* out = static_cast<char*>(std::malloc(path.size() + 1));
  if (out == nullptr) {
    (void)pl::remove_file(path);  // the out-of-memory return is what the caller needs to know
    return nullptr;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return out;
}
