// Service control: each service's own program run with one control word.
#include <cstring>
#include <string>
#include <vector>

#include "base/ntsys.h"
#include "nodeadm/admtable.h"
#include "nodeadm/maintenance.h"
#include "nodeadm/services.h"
#include "pl/fs.h"
#include "pl/paths.h"
#include "pl/process.h"
#include "pl/scm.h"

namespace {

constexpr std::uint32_t kCommandLine = 260;
constexpr std::int64_t kControlWaitMs = 10000;

constexpr const char* kWords[] = {"INSTALL_SERVICE", "UNINSTALL_SERVICE", "START_SERVICE",
                                  "STOP_SERVICE",    "PAUSE_SERVICE",     "CONTINUE_SERVICE"};
constexpr const char* kAllFailures[] = {"nt_KalctrlAll: can't install service",
                                        "nt_KalctrlAll: can't uninstall service",
                                        "nt_KalctrlAll: can't start service",
                                        "nt_KalctrlAll: can't stop service",
                                        "nt_KalctrlAll: can't pause service",
                                        "nt_KalctrlAll: can't resume service"};

// The executable of the row when its file is there; else the status.
MV_Status exe_of(int row, char* exe) {
  if (MV_Status st = GetServiceExePath(row, exe, kCommandLine); st != 0) return st;
  return ansi_Doesfileexist(exe) == 0 ? MV_Status{0} : MV_Status{ADM_EXE_MISSING};
}

// A service whose program is gone is taken out of the service manager
// directly; a service it does not know counts as removed.
MV_Status delete_directly(int row) {
  char name[32];
  if (MV_Status st = GetServiceName(row, name, sizeof name); st != 0) return st;
  const MV_Status st = nt_sys_DeleteService(name);
  return st == NT_SYS_NO_SERVICE ? MV_Status{0} : st;
}

// Stops the running services that depend on the row's, in the order the
// service manager lists them (dependents of dependents first).
MV_Status stop_dependents(int row, const char** text) {
  char name[32];
  if (MV_Status st = GetServiceName(row, name, sizeof name); st != 0) return st;
  char** names = nullptr;
  std::uint32_t count = 0;
  const MV_Status st = nt_sys_GetDependentServices(name, &names, nullptr, &count);
  // No dependents, or a service that is not installed and so has none: the
  // control word of the service itself decides what a stop means then.
  if (st == NT_SYS_NO_ACTIVE_DEPENDENTS || st == NT_SYS_NO_SERVICE) return 0;
  if (st != 0) {
    *text = "nt_Kalctrl: nt_sys_GetDependentServices";
    return st;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    int dependent = 0;
    if (GetServiceByExeName(names[i], &dependent) != 0) break;
    if (nt_Kalctrl(dependent, kAdmStop | kAdmNestedStop) != 0) break;
  }
  if (MV_Status freed = nt_sys_FreeDependentServices(count, &names, nullptr); freed != 0)
    WriteErrLog(ADM_LOG, freed, "nt_Kalctrl: nt_sys_FreeDependentServices");
  return 0;
}

bool installed(int row) {
  char name[32];
  return GetServiceName(row, name, sizeof name) == 0 && pl::scm::service_exists(name);
}

MV_Status run_word(const char* exe, std::uint32_t op, const char** text) {
  if (std::strlen(exe) + 1 + std::strlen(kWords[op]) + 1 > kCommandLine) {
    *text = "nt_Kalctrl: command line too long";
    return ADM_BUFFER_TOO_SMALL;
  }
  pl::SpawnOptions options;
  options.new_session = true;
  options.detach_stdio = true;
  const std::string native = pl::native_path(exe);
  const std::int32_t pid = pl::spawn(native, {native, kWords[op]}, options);
  if (pid <= 0) {
    *text = "nt_Kalctrl: CreateProcess";
    return ADM_PROCESS_NOT_CREATED;
  }
  int code = 0;
  if (pl::wait_process(pid, kControlWaitMs, &code) != pl::ProcessWait::kExited) {
    *text = "nt_Kalctrl: CreateProcess timed out";
    return ADM_CONTROL_TIMED_OUT;
  }
  // The program reports a word it could not carry out by its exit status;
  // passing that over would report a failed start or stop as done.
  if (code != 0) {
    *text = "nt_Kalctrl: control process failed";
    return ADM_CONTROL_FAILED;
  }
  return 0;
}

}  // namespace

MV_Status nt_Kalctrl(int row, std::uint32_t control) {
  const std::uint32_t op = control & ~std::uint32_t{kAdmNestedStop};
  const char* text = "nt_Kalctrl: ";
  MV_Status st = CheckServiceIndex(row);
  if (st == 0 && op > kAdmContinue) st = ADM_BAD_ARGUMENT;
  char exe[kCommandLine] = {};
  if (st == 0 && (op == kAdmUninstall || control == (kAdmStop | kAdmNestedStop))) {
    if (exe_of(row, exe) != 0) {
      st = delete_directly(row);
      if (st == 0) return 0;
      text = "nt_Kalctrl: nt_sys_DeleteService";
    }
  } else if (st == 0) {
    if (op == kAdmStop) st = stop_dependents(row, &text);
    if (st == 0) st = GetServiceExePath(row, exe, sizeof exe);
    // A service that is neither installed nor has its program is stopped
    // already: stopping the whole suite must not fail on a daemon that was
    // never set up.
    if (st == 0 && op == kAdmStop && exe_of(row, exe) == ADM_EXE_MISSING && !installed(row)) return 0;
  }
  if (st == 0) st = run_word(exe, op, &text);
  if (st != 0) WriteErrLog(ADM_LOG, st, text);
  return st;
}

MV_Status nt_KalctrlAll(std::uint32_t control) {
  for (int row = 0; row < kServiceRows; ++row) {
    if (MV_Status st = nt_Kalctrl(row, control); st != 0) {
      WriteErrLog(ADM_LOG, st, control <= kAdmContinue ? kAllFailures[control] : "nt_KalctrlAll");
      return st;
    }
  }
  return 0;
}

namespace {

MV_Status logged(MV_Status st, const char* text) {
  if (st != 0) WriteErrLog(ADM_LOG, st, text);
  return st;
}

}  // namespace

MV_Status nt_Kalstart(int row) { return logged(nt_Kalctrl(row, kAdmStart), "nt_Kalstart: adm_Kalctrl"); }
MV_Status nt_Kalstop(int* row) { return logged(nt_Kalctrl(*row, kAdmStop), "nt_Kalstop: adm_Kalctrl"); }
MV_Status nt_InstallServices() { return logged(nt_KalctrlAll(kAdmInstall), "nt_InstallServices: adm_KalctrlAll"); }
MV_Status nt_UninstallServices() {
  return logged(nt_KalctrlAll(kAdmUninstall), "nt_UninstallServices: adm_KalctrlAll");
}
MV_Status nt_StartServices() { return logged(nt_KalctrlAll(kAdmStart), "nt_StartServices: adm_KalCtrlAll"); }
MV_Status nt_StopServices() { return logged(nt_KalctrlAll(kAdmStop), "nt_StopServices: adm_KalCtrlAll"); }

MV_Status CheckStatus(int* flag) {
  *flag = 1;
  if (MV_Status st = adm_functions.adm_Kalstatus(); st != 0) {
    WriteErrLog(ADM_LOG, st, "CheckStatus: nt_Kalstatus");
    return st;
  }
  for (int row = 0; row < kServiceRows; ++row) {
    std::uint32_t n = 0;
    if (GetServiceInstances(row, &n) == 0 && n != 0) *flag = 0;
  }
  return 0;
}
