// Access lists of files and directories: a group granted rights through the
// POSIX access list of a path and, on a directory, through its default list
// too, so that what is made in it later inherits them. Blocks on the file
// system only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pl {

// Rights bits of grant_group_rights.
enum : std::uint32_t { kAclRead = 4, kAclWrite = 2, kAclExecute = 1 };

enum class AclResult { kDone, kUnsupported, kFailed };

// Adds (or widens) the entry of group gid on the suite path's access list,
// keeping every other entry. kUnsupported (nothing changed) when the file
// system keeps no access lists; kFailed with the failing step's name in
// `step` and the system error in `error`.
[[nodiscard]] AclResult grant_group_rights(std::string_view suite_path, std::uint32_t gid, std::uint32_t rights,
                                           std::string& step, int& error);

}  // namespace pl
