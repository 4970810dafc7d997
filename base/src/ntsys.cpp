/*
 * Gives the rest of the program a small C-style layer of system calls: install directory lookup,
 * sleeping, identity and time queries, release of heap results, and a file checksum. The atomic
 * program kind decides which registry key the directory lookup reads, so it has to be set before
 * the directory is asked for. nt_sys_chToInstallDrive takes the directory from
 * nt_sys_GetInstallDirectory, checks it and hands it to pl as the drive root. Failures come back
 * as return values.
 */
#include "base/ntsys.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crc16.h"
#include "pl/clock.h"
#include "pl/fs.h"
#include "pl/paths.h"
#include "pl/registry.h"
#include "pl/sysinfo.h"

namespace {

std::atomic<NtSysProgram> g_program{NtSysProgram::kSuiteProgram};

constexpr std::size_t kInstallDirBuffer = 260;

// The text of a string value, up to its first terminator.
bool read_install_value(std::string_view key, std::string& out) {
  pl::reg::Value v;
  if (pl::reg::read_value(pl::reg::Hive::kLocalMachine, key, kNtSysInstallValue, v) != 0) return false;
  // An expandable string is accepted but its text is taken as stored; no variables are replaced
  // here. An empty string also counts as found.
  if (v.type != pl::reg::Type::kString && v.type != pl::reg::Type::kExpandString) return false;
  auto end = std::find(v.bytes.begin(), v.bytes.end(), std::uint8_t{0});
  out.assign(v.bytes.begin(), end);
  return true;
}

bool find_install_directory(std::string& out) {
  if (g_program.load() == NtSysProgram::kCheckRepairUtility) return read_install_value(kNtSysCheckRepairKey, out);

  if (read_install_value(kNtSysSuiteKey, out)) return true;
  std::string release_key = std::string(kNtSysSuiteKey) + "\\" + kNtSysSuiteReleaseSubkey;
  if (!read_install_value(release_key, out)) return false;
  // The release value alone is not enough: without the suite key itself the lookup fails, although
  // out is already filled by then.
  if (!pl::reg::key_exists(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey)) return false;
  // Copied up so that later reads find it directly. A registry this user may
  // not write still gave a valid answer, so a failed copy costs nothing.
  pl::reg::Value v;
  v.type = pl::reg::Type::kString;
  v.bytes.assign(out.begin(), out.end());
  // The stored bytes include the terminator, so a directory of 10 characters is written as 11
  // bytes.
  v.bytes.push_back(0);
  (void)pl::reg::write_value(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue, v);
  return true;
}

void copy_field(char (&field)[32], const std::string& text) {
  std::size_t n = std::min(text.size(), sizeof field - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

void nt_sys_SetProgramKind(NtSysProgram kind) { g_program.store(kind); }

NtSysProgram nt_sys_GetProgramKind() { return g_program.load(); }

[[nodiscard]] MV_Status PipeInitSecurityAttributes(NtSysSecurityAttributes* attributes,
                                                   NtSysSecurityDescriptor* descriptor) {
  if (attributes == nullptr) return NT_SYS_NO_SECURITY;
  attributes->length = sizeof(NtSysSecurityAttributes);
  attributes->inherit_handle = true;
  // Cleared before the descriptor check, so a null descriptor returns an error but still leaves
  // attributes with defined fields. Otherwise the pointer is stored, not a copy, and the
  // descriptor must outlive the attributes.
  attributes->security_descriptor = nullptr;
  if (descriptor == nullptr) return NT_SYS_NO_SECURITY;
  descriptor->revision = 1;
  attributes->security_descriptor = descriptor;
  return 0;
}

[[nodiscard]] MV_Status nt_sys_GetInstallDirectory(char* buffer, std::uint32_t* size) {
  if (buffer == nullptr || size == nullptr) return NT_SYS_NO_INSTALL_DIR;
  std::string dir;
  if (!find_install_directory(dir)) return NT_SYS_NO_INSTALL_DIR;
  // On entry *size is the capacity; on success it becomes the bytes used, terminator included.
  // "/opt/s" needs 7, so a capacity of 6 fails and leaves both buffer and *size untouched.
  if (dir.size() + 1 > *size) return NT_SYS_NO_INSTALL_DIR;
  std::memcpy(buffer, dir.data(), dir.size());
  buffer[dir.size()] = '\0';
  *size = static_cast<std::uint32_t>(dir.size() + 1);
  return 0;
}

[[nodiscard]] MV_Status nt_sys_chToInstallDrive() {
  char buffer[kInstallDirBuffer];
  std::uint32_t size = sizeof buffer;
  if (MV_Status st = nt_sys_GetInstallDirectory(buffer, &size); st != 0) return st;
  // The whole value names the directory that plays the drive. It must be
  // absolute: a relative root would make every suite path depend on the
  // working directory of whoever started the program.
  std::string root(buffer);
  std::replace(root.begin(), root.end(), '\\', '/');
  // After the slashes are turned, "\opt\suite" passes as "/opt/suite", while "C:\suite" is refused
  // because it starts with a letter. The drive root is set only after both checks, so a failure
  // leaves the previous one in force.
  if (root.empty() || root[0] != '/') return NT_SYS_NO_INSTALL_DRIVE;
  if (!pl::native_directory_usable(root)) return NT_SYS_NO_INSTALL_DRIVE;
  pl::set_drive_root(root);
  return 0;
}

void MemFree(void* pointer) { std::free(pointer); }

void nt_sys_sleep(std::uint32_t seconds) {
  // In steps that the millisecond count can hold.
  constexpr std::uint32_t kStep = 1'000'000;
  while (seconds > 0) {
    std::uint32_t s = std::min(seconds, kStep);
    pl::sleep_ms(s * 1000u);
    seconds -= s;
  }
}

int nt_sys_uname(NtSysUtsname* record) {
  if (record == nullptr) return -1;
  std::memset(record, 0, sizeof *record);
  pl::SystemIdentity id;
  if (!pl::system_identity(id)) return -1;
  copy_field(record->sysname, id.system);
  copy_field(record->nodename, id.node);
  copy_field(record->release, id.release);
  copy_field(record->version, id.version);
  copy_field(record->machine, id.machine);
  return 1;
}

std::int64_t nt_sys_times(NtSysTimes* record) {
  if (record == nullptr) return -1;
  std::uint64_t user = 0, kernel = 0;
  if (!pl::thread_cpu_times(user, kernel)) return -1;
  record->user_time = user;
  record->kernel_time = kernel;
  return static_cast<std::int64_t>(pl::process_elapsed_ms());
}

std::int32_t nt_sys_sysconf(std::int32_t name) { return name == 1 ? 1000 : -1; }

[[nodiscard]] MV_Status nt_sys_FreeDependentServices(std::uint32_t count, char*** names, char*** display_names) {
  if (count == 0) return 0;
  for (char*** array : {names, display_names}) {
    if (array == nullptr || *array == nullptr) continue;
    // count must be the one nt_sys_GetDependentServices returned. Null slots are harmless to free,
    // which lets that function release half-filled arrays here.
    for (std::uint32_t i = 0; i < count; ++i) std::free((*array)[i]);
    std::free(*array);
    *array = nullptr;
  }
  return 0;
}

[[nodiscard]] MV_Status Crc16File(const char* path, std::uint16_t initial, std::uint16_t* checksum) {
  if (path == nullptr) return CRC16_FILE_CANT_OPEN;
  std::string text;
  if (!pl::read_text_file(path, text)) return CRC16_FILE_CANT_OPEN;
  // Starting from the caller's value lets a checksum run on over several files; an empty file
  // returns initial unchanged.
  std::uint16_t crc = initial;
  for (char c : text) crc = Crc16Step(crc, static_cast<std::uint8_t>(c));
  if (checksum != nullptr) *checksum = crc;
  return 0;
}
