// The lock manager service under the service frame: a control word on the
// command line acts on the service "kallckd"; with none the program runs the
// service (also when started by hand, where SIGTERM and Ctrl-C stop it). The
// daemon main finds the installation, reads its section of "kalvor.ini",
// logs to "lck.log" and serves until the frame ends its thread.
#include <sys/stat.h>

#include <string>

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "lockd/lockd.h"
#include "protocol/zvx_process.h"
#include "protocol/zvx_signal.h"
#include "server/zvx_service.h"

namespace {

constexpr const char* kIniFile = "/users/kalvor/misc/kalvor.ini";
constexpr const char* kLogFile = "/users/kalvor/log/lck.log";
constexpr std::uint32_t kNameSize = 64;

// The service's state goes with the daemon thread's stack when a signal
// ends it: nothing is left to close here.
MV_Status DaemonClose() { return 0; }

void Ready() { (void)SetServiceRunningStatus(0, 0); }  // outside the manager it has nobody to tell

int LockdMain(int, char**) {
  if (ZVX_CreateForkSubsystem() != 0) return 1;
  daemon_sigaction(DaemonClose, ZVX_DAEMON_ITERATIVE, "kallckd", nullptr);
  ZVX_Signal(ZVX_SIGPIPE, SIG_IGN);
  for (int sig : ZVX_HANDLED_SIGNALS) ZVX_Signal(sig, daemon_sighandler);
  lockd::Config config;
  char name[kNameSize];
  // Every key has its default; a missing file or section is no error.
  if (MV_GetProfileStr(kIniFile, "LCK", "name", name, sizeof name, lockd::kDefaultNetbiosName) == 0)
    config.netbios_name = name;
  config.ready = Ready;
  return lockd::serve(config);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing the service creates is for other users.
  ::umask(077);
  if (nt_sys_chToInstallDrive() != 0) {
    WriteErrLogStderr(NT_SYS_NO_INSTALL_DRIVE, "kallckd: nt_sys_chToInstallDrive");
    return 1;
  }
  MV_LogSetProcessWide(true);
  if (EnableLogging(KalLogTableGet) != 0 || SetLog(MASTER_LOG, 1, kLogFile) != 0) {
    WriteErrLogStderr(LOG_NOT_ENABLED, "kallckd: EnableLogging");
    return 1;
  }
  ZVX_ServiceDefinition service = {"kallckd", "Calendar Lock Manager", nullptr, 0, LockdMain};
  const MV_Status st = ServiceFrameMain(argc, argv, service);
  (void)DisableLogging();  // the end of the program: nothing is logged after it
  return st == 0 ? 0 : 1;
}
