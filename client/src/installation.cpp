// What a program finds of its installation through the library: the
// installation drive, looked up once for the process when the program has
// not made it its own, and the file the library logs to, in the
// installation's log directory.

#include <mutex>
#include <string>

#include "base/log.h"
#include "base/logdir.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "base/usage.h"
#include "client_internal.h"
#include "pl/append_file.h"
#include "pl/error.h"
#include "pl/paths.h"

namespace kalclient {

MV_Status InstallationFind(const char* who) {
  static std::mutex mutex;
  static bool said = false;
  const std::lock_guard<std::mutex> lock(mutex);
  // A program that found its drive itself (or a test that made one) keeps
  // it; once found here it is the process's, so the look-up is made once.
  if (!pl::drive_root().empty()) return 0;
  const MV_Status st = nt_sys_chToInstallDrive();
  if (st == 0) return 0;
  const std::string text = std::string(who) + "nt_sys_chToInstallDrive (" + MV_InstallDriveProblem(st) + ")";
  // Without a drive there is no log directory either: the person hears of
  // it on the standard error, once.
  if (!said) WriteErrLogStderr(st, text.c_str());
  said = true;
  return Fail(st, text);
}

std::string MasterLogPath(const char* iniFile, const std::string& masterlog) {
  char dir[261] = {};
  // A file that cannot be read leaves the default directory: logging never
  // stops an open.
  (void)MV_LogDirGet(iniFile != nullptr ? iniFile : MV_KALVOR_INI, dir, sizeof dir);
  const std::string path = MV_LogPath(dir, masterlog);
  pl::AppendFile probe;
  if (!probe.open(path)) {
    static std::once_flag said;
    std::call_once(said, [&] {
      std::string why;
      if (!pl::system_message(pl::last_error(), why)) why = "cannot be opened";
      (void)pl::write_stderr("kal_client: cannot log to \"" + pl::native_path(path) + "\": " + why +
                             "; the program goes on without its log\n");  // nowhere else to say it
    });
  }
  return path;
}

}  // namespace kalclient
