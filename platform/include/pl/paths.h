// The installation drive: where the suite's absolute paths live.
//
// Every absolute path of the suite ("/users/kalvor/bin", "\\users\\kalvor\\misc\\kalvor.ini",
// "C:/users/...") names a file under the drive root, a directory that stands in
// for the installation drive. native_path() is the only place where paths are
// turned into Linux paths; no other code prefixes paths by hand. The drive root
// is process-wide and empty until set (then absolute paths stay as they are).
#pragma once

#include <string>
#include <string_view>

namespace pl {

// Sets the drive root (the "Install Directory" made current by
// nt_sys_chToInstallDrive). An empty root means "/". Thread-safe.
void set_drive_root(std::string_view root);
std::string drive_root();

// Backslashes become "/"; a leading drive letter ("C:") is dropped; an
// absolute result is put under the drive root. Relative paths stay relative
// to the working directory. "." and ".." components are kept as given.
std::string native_path(std::string_view suite_path);

}  // namespace pl
