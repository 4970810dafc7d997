// kaldbfix: checks and repairs one node database on disk while the services
// are down. The work lives in the library; this binds its passes.
#include <cstdio>

#include "base/ntsys.h"
#include "dbfix/driver.h"

int main(int argc, char** argv) {
  // Every path of the utility lies on the installation drive.
  if (nt_sys_chToInstallDrive() != 0) {
    std::fputs("kaldbfix: the installation drive cannot be selected\n", stderr);
    return dbfix::kExitStopped;
  }
  return dbfix::kaldbfix_main(argc, argv, dbfix::default_passes(), stdin);
}
