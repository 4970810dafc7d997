// The four services of the suite as one fixed table (display name, service
// name, dependencies, executable, section, start type, start-up sleep and the
// running count), the row accessors, and service control: each service is
// controlled by running its own program with one control word (an argument
// vector, never a shell), and running services are counted from the process
// list. The table is process-wide and not locked: one thread at a time.
// The control calls block until the control process ends (at most 10 s).
#pragma once

#include <cstdint>

#include "nodeadm/admtable.h"  // the table through which programs reach these calls
#include "nodeadm/status.h"

inline constexpr int kServiceRows = 4;
inline constexpr const char* kKalvorIni = "/users/kalvor/misc/kalvor.ini";

// Control values of nt_Kalctrl; kAdmNestedStop is added to kAdmStop only by
// nt_Kalctrl itself, for a dependent stopped before the service it needs.
enum : std::uint32_t {
  kAdmInstall = 0,
  kAdmUninstall = 1,
  kAdmStart = 2,
  kAdmStop = 3,
  kAdmPause = 4,
  kAdmContinue = 5,
  kAdmNestedStop = 0x8000,
};

[[nodiscard]] MV_Status GetFirstService(int* row);
[[nodiscard]] MV_Status GetNextService(int* row);
[[nodiscard]] MV_Status CheckServiceIndex(int row);
[[nodiscard]] MV_Status GetServiceName(int row, char* buffer, std::uint32_t size);
[[nodiscard]] MV_Status GetServiceDisplayName(int row, char* buffer, std::uint32_t size);
[[nodiscard]] MV_Status GetServiceStartType(int row, char* buffer, std::uint32_t size);
// The executable's suite path (under the installation drive); the
// installation directory must be readable from the registry.
[[nodiscard]] MV_Status GetServiceExePath(int row, char* buffer, std::uint32_t size);
[[nodiscard]] MV_Status GetFirstServiceDependency(int row, const char** cursor, char* buffer, std::uint32_t size);
[[nodiscard]] MV_Status GetNextServiceDependency(int row, const char** cursor, char* buffer, std::uint32_t size);
[[nodiscard]] MV_Status IsServiceAutomatic(int row, int* flag);
[[nodiscard]] MV_Status IsServiceStartable(int row, int* flag);
[[nodiscard]] MV_Status IsServiceDisabled(int row, int* flag);
[[nodiscard]] MV_Status GetServiceStartupSleep(int row, std::uint32_t* seconds);
[[nodiscard]] MV_Status GetServiceInstances(int row, std::uint32_t* count);
[[nodiscard]] MV_Status IncServiceInstances(int row);
void ResetServiceInstances();
// The row whose service name equals the base name of `path` (no directory,
// no extension), case ignored; ADM_NO_SUCH_SERVICE when none does.
[[nodiscard]] MV_Status GetServiceByExeName(const char* path, int* row);
[[nodiscard]] MV_Status IsServiceInRows(const char* path, const int* rows, int count, int* flag);
// The "enable" and "startupsleep" keys of each row's section.
[[nodiscard]] MV_Status LoadServiceSettings();
[[nodiscard]] MV_Status SaveServiceSettings();

// Service control; each logs its own failure.
[[nodiscard]] MV_Status nt_Kalctrl(int row, std::uint32_t control);
[[nodiscard]] MV_Status nt_KalctrlAll(std::uint32_t control);
[[nodiscard]] MV_Status nt_Kalstart(int row);
[[nodiscard]] MV_Status nt_Kalstop(int* row);
[[nodiscard]] MV_Status nt_InstallServices();
[[nodiscard]] MV_Status nt_UninstallServices();
[[nodiscard]] MV_Status nt_StartServices();
[[nodiscard]] MV_Status nt_StopServices();
// Refreshes the running counts from the process list.
[[nodiscard]] MV_Status nt_Kalstatus();
// *flag 1 when no service runs; the counts are refreshed through the
// adm_Kalstatus entry of adm_functions.
[[nodiscard]] MV_Status CheckStatus(int* flag);
