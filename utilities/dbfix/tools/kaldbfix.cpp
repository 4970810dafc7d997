// kaldbfix: checks and repairs one node database on disk while the services
// are down. The work lives in the library; this binds its passes.
#include <cstdio>

#include "base/ntsys.h"
#include "base/usage.h"
#include "dbfix/driver.h"

int main(int argc, char** argv) {
  // The usage needs no installation.
  if (MV_UsageHelpAsked(argc, argv)) {
    dbfix::KaldbfixHelp();
    return dbfix::kExitOk;
  }
  // Every path of the utility lies on the installation drive.
  if (MV_Status st = nt_sys_chToInstallDrive(); st != 0) {
    std::fprintf(stderr, "kaldbfix: %s\n", MV_InstallDriveProblem(st).c_str());
    return dbfix::kExitStopped;
  }
  return dbfix::kaldbfix_main(argc, argv, dbfix::default_passes(), stdin);
}
