/*
 * Looks up the log_dir setting in section SYS with MV_LOG_DIR_DEFAULT as its default, and joins a
 * directory to a file name, leaving names that start with a slash, backslash or drive letter
 * unchanged.
 */
#include "base/logdir.h"

#include <cctype>

#include "base/profile.h"

MV_Status MV_LogDirGet(const char* iniFile, char* dir, std::uint32_t size) {
  return MV_GetProfileStr(iniFile, "SYS", "log_dir", dir, size, MV_LOG_DIR_DEFAULT);
}

std::string MV_LogPath(std::string_view dir, std::string_view name) {
  const bool absolute = (!name.empty() && (name[0] == '/' || name[0] == '\\')) ||
                        (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
  if (absolute || dir.empty()) return std::string(name);
  std::string path(dir);
  if (path.back() != '/' && path.back() != '\\') path += '/';
  path += name;
  return path;
}
