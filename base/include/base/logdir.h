// Where the suite's programs write their logs: the installation's log
// directory, [SYS] log_dir of "kalvor.ini", a suite path on the installation
// drive. The engine's start-up and the client library find it here.
//
// Nothing here logs or blocks beyond reading the file; the calls may be made
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

// The installation's own initialisation file and the log directory a file
// without [SYS] log_dir gets.
inline constexpr const char* MV_KALVOR_INI = "/users/kalvor/misc/kalvor.ini";
inline constexpr const char* MV_LOG_DIR_DEFAULT = "/users/kalvor/log";

// Reads [SYS] log_dir of iniFile into dir (size bytes with the NUL). A
// missing section or key gives the default; the status is the profile's, so
// that IsProfileError tells a real failure (the default is stored then too).
[[nodiscard]] MV_Status MV_LogDirGet(const char* iniFile, char* dir, std::uint32_t size);

// The path of a log file: a relative name is taken inside dir; an absolute
// one ("/...", "\\...", "C:...") stands as it is.
std::string MV_LogPath(std::string_view dir, std::string_view name);
