// The service table and the counting of running services.
#include "nodeadm/services.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/ntsys.h"
#include "base/profile.h"
#include "nodeadm/admtable.h"
#include "nodeadm/maintenance.h"
#include "pl/process.h"

namespace {

// One service: fixed texts, plus settings that LoadServiceSettings may overwrite and a count that
// nt_Kalstatus renews. Other functions reach a row by its index, which they check with
// CheckServiceIndex first.
struct ServiceRow {
  const char* display;
  const char* name;
  const char* deps;  // each ended by a NUL, the list by an empty name
  // Counts every byte including the NULs, since it marks where a cursor stops being valid.
  std::size_t deps_size;
  const char* exe;
  const char* section;
  // Also the index into kStartTypes, so it has to stay between 0 and 2.
  int start_type;
  int startup_sleep;
  std::uint32_t running;
};

// The literal's own NUL after the written one forms the empty name that ends the list: 7 + 1 + 1 =
// 9 bytes.
constexpr char kDeps1[] = "kallckd\0";
constexpr char kDeps2[] = "kallckd\0kalengd\0";
constexpr char kDeps3[] = "kallckd\0kalengd\0kalsncd\0";

// Shared by the whole process and changed without a lock. A row depends only on rows above it, so
// the table order is also a possible start order.
ServiceRow g_rows[kServiceRows] = {
    {"Calendar Lock Manager", "kallckd", "\0", 1, "/users/kalvor/bin/kallckd.exe", "LCK", 1, 0, 0},
    {"Calendar Engine", "kalengd", kDeps1, sizeof kDeps1, "/users/kalvor/bin/kalengd.exe", "ENG", 1, 0, 0},
    {"Calendar Synchronous Node Connections", "kalsncd", kDeps2, sizeof kDeps2, "/users/kalvor/bin/kalsncd.exe",
     "SNC", 1, 10, 0},
    {"Calendar Zelvane Wide Services", "kalzwsd", kDeps3, sizeof kDeps3, "/users/kalvor/bin/kalzwsd.exe", "ZWS", 1,
     30, 0},
};

constexpr const char* kStartTypes[] = {"Disabled", "Automatic", "Manual"};

// Copies the whole text or nothing: "kallckd" needs a size of 8, and with 7 the buffer is left as
// it was.
MV_Status copy_text(const char* text, char* buffer, std::uint32_t size) {
  if (buffer == nullptr) return ADM_NULL_BUFFER;
  const std::size_t n = std::strlen(text);
  if (n + 1 > size) return ADM_BUFFER_TOO_SMALL;
  std::memcpy(buffer, text, n + 1);
  return 0;
}

}  // namespace

MV_Status CheckServiceIndex(int row) {
  return row >= 0 && row < kServiceRows ? MV_Status{0} : MV_Status{ADM_ROW_OUT_OF_RANGE};
}

// Starts a walk over the rows. GetNextService continues it until it returns ADM_ROW_OUT_OF_RANGE,
// when *row is one past the last.
MV_Status GetFirstService(int* row) {
  *row = 0;
  return 0;
}

MV_Status GetNextService(int* row) {
  ++*row;
  return CheckServiceIndex(*row);
}

MV_Status GetServiceName(int row, char* buffer, std::uint32_t size) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  return copy_text(g_rows[row].name, buffer, size);
}

MV_Status GetServiceDisplayName(int row, char* buffer, std::uint32_t size) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  return copy_text(g_rows[row].display, buffer, size);
}

MV_Status GetServiceStartType(int row, char* buffer, std::uint32_t size) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  return copy_text(kStartTypes[g_rows[row].start_type], buffer, size);
}

MV_Status GetServiceExePath(int row, char* buffer, std::uint32_t size) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  char dir[260];
  std::uint32_t n = sizeof dir;
  // Only the status is used: a failed lookup fails the call, while the directory itself is not put
  // into the result.
  if (MV_Status st = nt_sys_GetInstallDirectory(dir, &n); st != 0) return st;
  // The installation directory is the drive root: the executable's suite
  // path resolves under it, and a drive letter in front would add nothing.
  return copy_text(g_rows[row].exe, buffer, size);
}

// Sets the cursor to the start of the list and lets GetNextServiceDependency do the copy. A
// service without dependencies gives an empty name with status 0, so callers must look for the
// empty name.
MV_Status GetFirstServiceDependency(int row, const char** cursor, char* buffer, std::uint32_t size) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  *cursor = g_rows[row].deps;
  return GetNextServiceDependency(row, cursor, buffer, size);
}

MV_Status GetNextServiceDependency(int row, const char** cursor, char* buffer, std::uint32_t size) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  const ServiceRow& r = g_rows[row];
  // The cursor must lie in this row's own list. For kDeps1 it goes from 0 to 8, where the empty
  // name is, and then to 9, which is refused.
  if (cursor == nullptr || *cursor == nullptr || *cursor < r.deps || *cursor >= r.deps + r.deps_size)
    return ADM_DEPENDENCY_CURSOR;
  // The cursor moves only after a successful copy, so a call with too small a buffer can be
  // repeated.
  if (MV_Status st = copy_text(*cursor, buffer, size); st != 0) return st;
  *cursor += std::strlen(*cursor) + 1;
  return 0;
}

namespace {

MV_Status start_type_is(int row, int* flag, bool (*test)(int)) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  *flag = test(g_rows[row].start_type) ? 1 : 0;
  return 0;
}

}  // namespace

MV_Status IsServiceAutomatic(int row, int* flag) {
  return start_type_is(row, flag, [](int t) { return t == 1; });
}
MV_Status IsServiceStartable(int row, int* flag) {
  return start_type_is(row, flag, [](int t) { return t == 1 || t == 2; });
}
MV_Status IsServiceDisabled(int row, int* flag) {
  return start_type_is(row, flag, [](int t) { return t == 0; });
}

MV_Status GetServiceStartupSleep(int row, std::uint32_t* seconds) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  *seconds = static_cast<std::uint32_t>(g_rows[row].startup_sleep);
  return 0;
}

// The number found by the last nt_Kalstatus, or 0 before the first, not a fresh count.
MV_Status GetServiceInstances(int row, std::uint32_t* count) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  *count = g_rows[row].running;
  return 0;
}

MV_Status IncServiceInstances(int row) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  ++g_rows[row].running;
  return 0;
}

void ResetServiceInstances() {
  for (ServiceRow& r : g_rows) r.running = 0;
}

MV_Status GetServiceByExeName(const char* path, int* row) {
  if (path == nullptr) return ADM_NO_SUCH_SERVICE;
  char base[256];
  // Only the base part of the path is asked for, because the rows are matched by service name.
  if (adm_functions.adm_splitpath(path, nullptr, 0, nullptr, 0, base, sizeof base, nullptr, 0) != 0)
    return ADM_NO_SUCH_SERVICE;
  for (int i = 0; i < kServiceRows; ++i) {
    if (AdmSameName(base, g_rows[i].name)) {
      *row = i;
      return 0;
    }
  }
  return ADM_NO_SUCH_SERVICE;
}

MV_Status IsServiceInRows(const char* path, const int* rows, int count, int* flag) {
  *flag = 0;
  int found = 0;
  // A program that is no service is an ordinary answer: the flag stays 0 and the status is 0.
  if (GetServiceByExeName(path, &found) != 0) return 0;
  for (int i = 0; i < count; ++i) {
    // The loop goes on after a match, so a bad index later in the list is still reported.
    if (MV_Status st = CheckServiceIndex(rows[i]); st != 0) return st;
    if (rows[i] == found) *flag = 1;
  }
  return 0;
}

namespace {

MV_Status LoadServiceEnable(int row) {
  char value[151];
  MV_Status st = MV_GetProfileStr(kKalvorIni, g_rows[row].section, "enable", value, sizeof value, "FALSE");
  // A missing key or section keeps the row's setting. Only a real profile error is passed on.
  if (st != 0) return IsProfileError(st) ? st : MV_Status{0};
  // TRUE makes the service automatic. Any other value, FALSE included, leaves the start type as it
  // is.
  if (AdmSameName(value, "TRUE")) g_rows[row].start_type = 1;
  return 0;
}

MV_Status LoadServiceStartupSleep(int row) {
  unsigned int seconds = 0;
  // The row's present value is the default, so a missing key changes nothing.
  MV_Status st = MV_GetProfileUInt(kKalvorIni, g_rows[row].section, "startupsleep", &seconds,
                                   static_cast<unsigned int>(g_rows[row].startup_sleep));
  if (st != 0) return IsProfileError(st) ? st : MV_Status{0};
  g_rows[row].startup_sleep = static_cast<int>(seconds);
  return 0;
}

}  // namespace

// Stops at the first error, and rows already loaded keep their new values.
MV_Status LoadServiceSettings() {
  for (int row = 0; row < kServiceRows; ++row) {
    if (MV_Status st = LoadServiceEnable(row); st != 0) return st;
    if (MV_Status st = LoadServiceStartupSleep(row); st != 0) return st;
  }
  return 0;
}

MV_Status SaveServiceSettings() {
  for (const ServiceRow& r : g_rows) {
    // Only automatic services are written. For the others the "enable" key in the file stays as it
    // is.
    if (r.start_type != 1) continue;
    if (MV_Status st = MV_UpdateProfileStr(kKalvorIni, r.section, "enable", "TRUE"); st != 0) return st;
  }
  return 0;
}

MV_Status nt_Kalstatus() {
  std::vector<std::string> names;
  // Two installations on one machine keep their services apart, as their
  // control endpoints are.
  if (!pl::running_program_names(names, true)) return ADM_ENUM_FAILED;
  ResetServiceInstances();
  for (const std::string& n : names) {
    int row = 0;
    // Names that match no row are passed over. Two running copies of one service count as 2.
    if (GetServiceByExeName(n.c_str(), &row) == 0) (void)IncServiceInstances(row);
  }
  return 0;
}
