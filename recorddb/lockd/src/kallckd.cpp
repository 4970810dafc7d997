// The lock manager service: finds the installation, reads its section of
// "kalvor.ini", logs to "lck.log" and serves until SIGTERM or SIGINT.
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "lockd/lockd.h"

namespace {

constexpr const char* kIniFile = "/users/kalvor/misc/kalvor.ini";
constexpr const char* kLogFile = "/users/kalvor/log/lck.log";
constexpr std::uint32_t kNameSize = 64;

}  // namespace

int main() {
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
  lockd::Config config;
  char name[kNameSize];
  // Every key has its default; a missing file or section is no error.
  if (MV_GetProfileStr(kIniFile, "LCK", "name", name, sizeof name, lockd::kDefaultNetbiosName) == 0)
    config.netbios_name = name;
  else
    config.netbios_name = lockd::kDefaultNetbiosName;

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGPIPE);
  if (::sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) return 1;
  sigdelset(&stop, SIGPIPE);
  config.stop_fd = ::signalfd(-1, &stop, SFD_CLOEXEC);
  if (config.stop_fd < 0) return 1;
  const int rc = lockd::serve(config);
  WriteErrLog(MASTER_LOG, 0, rc == 0 ? "kallckd: stopped" : "kallckd: could not start");
  ::close(config.stop_fd);
  return rc;
}
