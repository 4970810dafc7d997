// Node maintenance on the installation tree rather than through the engine:
// the version check of every node section of "kalvor.ini", resetting session
// and log files, the start-up switches of the two optional daemons, the
// library's own logging, and the file and path hooks of adm_functions.
// Paths are suite paths (under the installation drive); every call blocks on
// the file system only. Failures are logged to ADM_LOG where they happen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nodeadm/status.h"

[[nodiscard]] MV_Status CheckNodeVersions();
[[nodiscard]] MV_Status CleanNodes();
[[nodiscard]] MV_Status GetDefaultStartupParams(const char* service, int* flag);
[[nodiscard]] MV_Status CleanLogs(int all, int zws, int snc);

[[nodiscard]] MV_Status ansi_Doesfileexist(const char* path);
[[nodiscard]] MV_Status ansi_Removefile(const char* path);
[[nodiscard]] MV_Status CreateLogFile(const char* path);
[[nodiscard]] MV_Status adm_copyfile(const char* from, const char* to);
[[nodiscard]] MV_Status adm_sleep(std::uint32_t seconds);
// Joins drive ("C" or "C:"), directory, name and extension the way the C
// run-time path builder does; the buffer is written only on success.
[[nodiscard]] MV_Status adm_makepath(char* out, std::uint32_t size, const char* drive, const char* dir,
                                     const char* name, const char* ext);
// Splits a path into drive ("C:"), directory (through the last '/' or '\'),
// name and extension (from the last '.'); any buffer may be null. A part that
// does not fit is not written and gives ADM_PATH_TOO_LONG; the others still are.
[[nodiscard]] MV_Status adm_splitpath(const char* path, char* drive, std::uint32_t drive_size, char* dir,
                                      std::uint32_t dir_size, char* name, std::uint32_t name_size, char* ext,
                                      std::uint32_t ext_size);

[[nodiscard]] MV_Status ansi_StartLog(const char* file);
[[nodiscard]] MV_Status ansi_StopLog();
// Starts a program's logging (ansi_StartLog) into `file` in the
// installation's log directory ([SYS] log_dir of "kalvor.ini", as the engine
// finds its own). *path receives the log file, or stays empty when [UTL]
// errlog switches logging off. A log file that cannot be written gives
// ADM_CREATE_FILE_FAILED and leaves logging off, so that the program can say
// so once and go on.
[[nodiscard]] MV_Status AdmStartProgramLog(const char* file, std::string* path);
// 0 for a missing section or key (the default applies), 1 for anything else.
int ProfileStatusIsFailure(MV_Status status);

// Whether two names are equal without regard to case (service names, keys
// and words of the configuration).
bool AdmSameName(std::string_view a, std::string_view b);

// True for a node name that may name a directory below the nodes: one or two
// letters and digits.
bool NodeNameIsPlain(const char* name);
