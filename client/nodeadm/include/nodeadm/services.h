// The four services of the suite as one fixed table (display name, service
// name, dependencies, executable, section, start type, start-up sleep and the
// running count), the row accessors, and the entry-point table
// `adm_functions` whose operating-system hooks `adm_Init` fills. Counting
// running services (`nt_Kalstatus`) lists the processes of the machine. The
// table is process-wide and not locked: one thread at a time.
#pragma once

#include <cstdint>

#include "base/status.h"

enum : MV_Status {
  ADM_ROW_OUT_OF_RANGE = 0x20001,  // also the end of an iteration
  ADM_DEPENDENCY_CURSOR = 0x20002,
  ADM_NULL_BUFFER = 0x20005,
  ADM_BUFFER_TOO_SMALL = 0x20006,
  ADM_NO_SUCH_SERVICE = 0x20007,
  ADM_HOOK_NOT_SET = 1,  // what a hook answers before adm_Init
  ADM_ENUM_FAILED = 92725,
};

inline constexpr int kServiceRows = 4;

[[nodiscard]] MV_Status GetFirstService(int* row);
[[nodiscard]] MV_Status GetNextService(int* row);
[[nodiscard]] MV_Status CheckServiceIndex(int row);
[[nodiscard]] MV_Status GetServiceName(int row, char* buffer, std::uint32_t size);
[[nodiscard]] MV_Status GetServiceDisplayName(int row, char* buffer, std::uint32_t size);
[[nodiscard]] MV_Status GetServiceStartType(int row, char* buffer, std::uint32_t size);
[[nodiscard]] MV_Status GetFirstServiceDependency(int row, const char** cursor, char* buffer, std::uint32_t size);
[[nodiscard]] MV_Status GetNextServiceDependency(int row, const char** cursor, char* buffer, std::uint32_t size);
[[nodiscard]] MV_Status GetServiceInstances(int row, std::uint32_t* count);
[[nodiscard]] MV_Status IncServiceInstances(int row);
void ResetServiceInstances();
// The row whose service name equals the base name of `path` (no directory,
// no extension), case ignored; ADM_NO_SUCH_SERVICE when none does.
[[nodiscard]] MV_Status GetServiceByExeName(const char* path, int* row);

// Refreshes the running counts from the process list.
[[nodiscard]] MV_Status nt_Kalstatus();

struct AdmFunctions {
  MV_Status (*adm_Kalstatus)();
};
extern AdmFunctions adm_functions;
// Stores the implementations of the hooks; 0.
MV_Status adm_Init();
