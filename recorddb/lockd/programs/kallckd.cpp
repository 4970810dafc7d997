// The lock manager service under the service frame: a control word on the
// command line acts on the service "kallckd"; with none the program runs the
// service (also when started by hand, where SIGTERM and Ctrl-C stop it). The
// daemon main finds the installation, reads its section of "kalvor.ini",
// logs to "lck.log" and serves until the frame ends its thread.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "base/status_text.h"
#include "base/usage.h"
#include "lockd/lockd.h"
#include "protocol/zvx_process.h"
#include "protocol/zvx_signal.h"
#include "server/zvx_service.h"

namespace {

constexpr const char* kIniFile = "/users/kalvor/misc/kalvor.ini";
constexpr const char* kLogFile = "/users/kalvor/log/lck.log";
constexpr std::uint32_t kNameSize = 64;
constexpr const char* kUsage =
    "usage: kallckd                runs the lock manager until Ctrl-C or SIGTERM\n"
    "       kallckd CONTROL-WORD   acts on the service \"kallckd\"\n"
    "The installation directory comes from the registry in the directory\n"
    "KALVOR_REGISTRY names. CONTROL-WORD is one of INSTALL_SERVICE,\n"
    "UNINSTALL_SERVICE, START_SERVICE, STOP_SERVICE, PAUSE_SERVICE and\n"
    "CONTINUE_SERVICE.\n";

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
  if (MV_UsageHelpAsked(argc, argv)) return MV_UsageShow(kUsage);
  for (int i = 1; i < argc; ++i) {
    if (!ZVX_IsControlWord(argv[i]))
      return MV_UsageRefuse("kallckd", std::string("unknown argument \"") + argv[i] + "\"", kUsage);
  }
  // Nothing the service creates is for other users.
  ::umask(077);
  if (MV_Status st = nt_sys_chToInstallDrive(); st != 0) {
    std::fprintf(stderr, "kallckd: %s\n", MV_InstallDriveProblem(st).c_str());
    return 1;
  }
  MV_LogSetProcessWide(true);
  if (EnableLogging(KalLogTableGet) != 0 || SetLog(MASTER_LOG, 1, kLogFile) != 0) {
    WriteErrLogStderr(LOG_NOT_ENABLED, "kallckd: EnableLogging");
    std::fprintf(stderr, "kallckd: cannot start: %s\n",
                 MV_StatusDescribe(LOG_NOT_ENABLED, {MV_BaseStatusTexts()}).c_str());
    return 1;
  }
  ZVX_ServiceDefinition service = {"kallckd", "Calendar Lock Manager", nullptr, 0, LockdMain};
  const MV_Status st = ServiceFrameMain(argc, argv, service);
  (void)DisableLogging();  // the end of the program: nothing is logged after it
  return st == 0 ? 0 : 1;
}
