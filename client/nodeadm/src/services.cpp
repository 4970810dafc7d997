// The service table and the counting of running services.
#include "nodeadm/services.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "pl/process.h"

namespace {

struct ServiceRow {
  const char* display;
  const char* name;
  const char* deps;  // each ended by a NUL, the list by an empty name
  std::size_t deps_size;
  const char* exe;
  const char* section;
  int start_type;
  int startup_sleep;
  std::uint32_t running;
};

constexpr char kDeps1[] = "kallckd\0";
constexpr char kDeps2[] = "kallckd\0kalengd\0";
constexpr char kDeps3[] = "kallckd\0kalengd\0kalsncd\0";

ServiceRow g_rows[kServiceRows] = {
    {"Calendar Lock Manager", "kallckd", "\0", 1, "/users/kalvor/bin/kallckd.exe", "LCK", 1, 0, 0},
    {"Calendar Engine", "kalengd", kDeps1, sizeof kDeps1, "/users/kalvor/bin/kalengd.exe", "ENG", 1, 0, 0},
    {"Calendar Synchronous Node Connections", "kalsncd", kDeps2, sizeof kDeps2, "/users/kalvor/bin/kalsncd.exe",
     "SNC", 1, 10, 0},
    {"Calendar Zelvane Wide Services", "kalzwsd", kDeps3, sizeof kDeps3, "/users/kalvor/bin/kalzwsd.exe", "ZWS", 1,
     30, 0},
};

constexpr const char* kStartTypes[] = {"Disabled", "Automatic", "Manual"};

MV_Status copy_text(const char* text, char* buffer, std::uint32_t size) {
  if (buffer == nullptr) return ADM_NULL_BUFFER;
  const std::size_t n = std::strlen(text);
  if (n + 1 > size) return ADM_BUFFER_TOO_SMALL;
  std::memcpy(buffer, text, n + 1);
  return 0;
}

MV_Status hook_not_set() { return ADM_HOOK_NOT_SET; }

bool same_name(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

AdmFunctions adm_functions = {hook_not_set};

MV_Status adm_Init() {
  adm_functions.adm_Kalstatus = nt_Kalstatus;
  return 0;
}

MV_Status CheckServiceIndex(int row) {
  return row >= 0 && row < kServiceRows ? MV_Status{0} : MV_Status{ADM_ROW_OUT_OF_RANGE};
}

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

MV_Status GetFirstServiceDependency(int row, const char** cursor, char* buffer, std::uint32_t size) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  *cursor = g_rows[row].deps;
  return GetNextServiceDependency(row, cursor, buffer, size);
}

MV_Status GetNextServiceDependency(int row, const char** cursor, char* buffer, std::uint32_t size) {
  if (MV_Status st = CheckServiceIndex(row); st != 0) return st;
  const ServiceRow& r = g_rows[row];
  if (cursor == nullptr || *cursor == nullptr || *cursor < r.deps || *cursor >= r.deps + r.deps_size)
    return ADM_DEPENDENCY_CURSOR;
  if (MV_Status st = copy_text(*cursor, buffer, size); st != 0) return st;
  *cursor += std::strlen(*cursor) + 1;
  return 0;
}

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
  std::string base = path;
  const std::size_t slash = base.find_last_of("/\\:");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  for (int i = 0; i < kServiceRows; ++i) {
    if (same_name(base, g_rows[i].name)) {
      *row = i;
      return 0;
    }
  }
  return ADM_NO_SUCH_SERVICE;
}

MV_Status nt_Kalstatus() {
  std::vector<std::string> names;
  if (!pl::running_program_names(names)) return ADM_ENUM_FAILED;
  ResetServiceInstances();
  for (const std::string& n : names) {
    int row = 0;
    if (GetServiceByExeName(n.c_str(), &row) == 0) (void)IncServiceInstances(row);
  }
  return 0;
}
