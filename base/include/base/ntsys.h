// Small system functions every program needs: the installation directory from
// the registry and the drive root made from it, Unix-style directory, copy and
// removal calls on the suite's paths, uname/times/sysconf/sleep, security
// attributes for local endpoints, and the text-mode file checksum.
//
// Nothing here logs: each call returns its status for the caller to log. The
// strings and arrays handed out (nt_sys_tempnam, the dependent-service arrays)
// belong to the caller, who frees them with MemFree / nt_sys_FreeDependentServices.
// nt_sys_sleep blocks; copy and removal block on the file system. Every call
// may be made from any thread; the program kind and the drive root set here
// are process-wide.
#pragma once

#include <cstdint>

#include "base/status.h"

// Status codes (module 0x16C).
enum : MV_Status {
  NT_SYS_PATH_NOT_FOUND = 93184,    // mkdir: path not found; chdir failed
  NT_SYS_ACCESS_DENIED = 93185,     // mkdir: access denied, exists, or other failure
  NT_SYS_BAD_DESTINATION = 93186,   // copy: destination has a wildcard or is missing
  NT_SYS_NO_MATCH = 93187,          // copy or removal: the pattern matches nothing
  NT_SYS_COPY_FAILED = 93188,       // copy: copying a file failed
  NT_SYS_NO_INSTALL_DIR = 93189,    // "Install Directory" cannot be read
  NT_SYS_NO_INSTALL_DRIVE = 93190,  // the installation directory cannot be the drive root
  NT_SYS_NO_SECURITY = 93191,       // security attributes cannot be made
  NT_SYS_MISSING_ARGUMENT = 93192,  // service functions
  NT_SYS_NO_SERVICE_MANAGER = 93193,
  NT_SYS_NO_SERVICE = 93200,
  NT_SYS_SERVICE_NOT_DELETED = 93201,
  NT_SYS_NO_DEPENDENTS_LIST = 93202,
  NT_SYS_NO_ACTIVE_DEPENDENTS = 93203,
  NT_SYS_NOMEM_ENUM = 93204,
  NT_SYS_NOMEM_NAMES = 93205,
  NT_SYS_NOMEM_NAME = 93206,
};

// Status code of the file checksum (module 0x159).
enum : MV_Status { CRC16_FILE_CANT_OPEN = 88321 };

// Registry keys (under HKEY_LOCAL_MACHINE) that hold "Install Directory".
inline constexpr const char* kNtSysSuiteKey = "Software\\Brevanto\\Vodezuze Virodu";
inline constexpr const char* kNtSysSuiteReleaseSubkey = "A.02.50";
inline constexpr const char* kNtSysCheckRepairKey = "Software\\Zorvex\\Plenivor Server\\A.02.50";
inline constexpr const char* kNtSysInstallValue = "Install Directory";

// Which program this process is; decides where the installation directory is
// read. Process-wide; the check-and-repair utility sets it once at start-up,
// every other program keeps the default.
enum class NtSysProgram { kSuiteProgram, kCheckRepairUtility };
void nt_sys_SetProgramKind(NtSysProgram kind);
NtSysProgram nt_sys_GetProgramKind();

// Local endpoints have no access lists: who may connect is decided by each
// endpoint from the peer's credentials. These records carry only what callers
// pass along; the descriptor grants nothing by itself.
struct NtSysSecurityDescriptor {
  std::uint32_t revision = 0;  // 1 once initialised
};
struct NtSysSecurityAttributes {
  std::uint32_t length = 0;  // sizeof(NtSysSecurityAttributes)
  NtSysSecurityDescriptor* security_descriptor = nullptr;
  bool inherit_handle = false;  // the suite's descriptors stay close-on-exec regardless
};
// Fills both caller-owned records; 93191 (descriptor pointer left null) when
// either is missing.
[[nodiscard]] MV_Status PipeInitSecurityAttributes(NtSysSecurityAttributes* attributes,
                                                   NtSysSecurityDescriptor* descriptor);

// Reads "Install Directory": *size is the buffer's size on entry and the bytes
// stored, terminator included, on return. 93189 when it cannot be read or does
// not fit. A program other than the check-and-repair utility that finds the
// value only under its release subkey copies it to its key.
[[nodiscard]] MV_Status nt_sys_GetInstallDirectory(char* buffer, std::uint32_t* size);

// Makes the installation directory (an absolute path of an existing
// directory) the drive root under which the suite's absolute paths resolve.
// 93189 when it cannot be read, 93190 when it cannot be used.
[[nodiscard]] MV_Status nt_sys_chToInstallDrive();

// 0, 93184 (parent missing or bad path) or 93185 (exists, access denied,
// anything else). New directories get mode 0750 (umask kept).
[[nodiscard]] MV_Status nt_sys_mkdir(const char* path);
// 0 or 93184.
[[nodiscard]] MV_Status nt_sys_chdir(const char* path);

// Copies the files matching `source` (a wildcard pattern) into the directory
// or onto the file `destination`, overwriting; with `recursive`, matching
// directories are created under the destination and copied into. Stops at
// the first failure (files copied so far stay). Symbolic links are neither
// followed nor copied, and a destination that is a link is refused (93186).
[[nodiscard]] MV_Status nt_sys_copy(const char* source, const char* destination, int recursive);

// Deletes the files matching `pattern` and, with `recursive`, whole directory
// trees; a symbolic link is removed as a link, never descended. Without
// `recursive` a file marked read-only, hidden or system stays unless it also
// has the archive bit. Single failures are skipped; 93187 only when nothing
// matches.
[[nodiscard]] MV_Status nt_sys_rm(const char* pattern, int recursive);

// Creates a new file (mode 0600, exclusively) named `prefix` plus a unique
// suffix in `directory` and returns its path; null on failure. The caller
// frees the name with MemFree and owns the file.
char* nt_sys_tempnam(const char* directory, const char* prefix);

void MemFree(void* pointer);

void nt_sys_sleep(std::uint32_t seconds);

// System identification: five fields of 32 bytes, each at most 31 characters
// and a terminator.
struct NtSysUtsname {
  char sysname[32];
  char nodename[32];
  char release[32];
  char version[32];
  char machine[32];
};
static_assert(sizeof(NtSysUtsname) == 160);
// 1 on success, -1 when the system cannot be asked.
int nt_sys_uname(NtSysUtsname* record);

// The calling thread's processor times in 100-nanosecond units.
struct NtSysTimes {
  std::uint64_t user_time;
  std::uint64_t kernel_time;
};
// Returns the milliseconds since the program started, -1 when the times
// cannot be read.
std::int64_t nt_sys_times(NtSysTimes* record);

// 1000 (clock ticks per second) for name 1, -1 for any other name.
std::int32_t nt_sys_sysconf(std::int32_t name);

// Deletes the installed service `name` (pl/scm.h). 93192 for a null name,
// 93200 when it is not installed, 93201 when it cannot be deleted.
[[nodiscard]] MV_Status nt_sys_DeleteService(const char* name);

// The active services that depend on `name`: two arrays of *count heap
// strings (names and display names; either pointer may be null when not
// wanted, not both). 93192 for a missing argument, 93200 when the service is
// not installed, 93202 when the services cannot be listed, 93203 (no arrays)
// when no active service depends on it, which callers treat as an empty
// result. Freed with nt_sys_FreeDependentServices.
[[nodiscard]] MV_Status nt_sys_GetDependentServices(const char* name, char*** names, char*** display_names,
                                                    std::uint32_t* count);

// Frees `count` strings of each array that is not null, then the arrays, and
// sets both pointers to null; does nothing when count is 0. Returns 0.
[[nodiscard]] MV_Status nt_sys_FreeDependentServices(std::uint32_t count, char*** names, char*** display_names);

// CRC-16 (Crc16Step) over the file read in text mode (CRLF as LF, control-Z
// ends it), starting from `initial`; stored when `checksum` is not null.
// 88321 when the file cannot be read.
[[nodiscard]] MV_Status Crc16File(const char* path, std::uint16_t initial, std::uint16_t* checksum);
