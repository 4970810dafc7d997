/*
 * Handles the help and error output of command-line programs: asked-for usage goes to stdout with
 * result 0, a refusal goes to stderr with result 2, and install directory problems get a text of
 * their own.
 */
#include "base/usage.h"

#include <cstdio>
#include <cstring>

#include "base/ntsys.h"
#include "pl/registry.h"

bool MV_UsageHelpAsked(int argc, char** argv) {
  // Starts at 1 because argv[0] holds the program's name.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0))
      return true;
  }
  return false;
}

int MV_UsageShow(const char* usage) {
  std::fputs(usage, stdout);
  return 0;
}

int MV_UsageRefuse(const char* program, const std::string& why, const char* usage) {
  std::fprintf(stderr, "%s: %s\n%s", program, why.c_str(), usage);
  return 2;
}

std::string MV_InstallDriveProblem(MV_Status st) {
  const std::string registry = pl::reg::hive_root(pl::reg::Hive::kLocalMachine);
  // Any status other than NT_SYS_NO_INSTALL_DRIVE gets the text for a missing value.
  if (st == NT_SYS_NO_INSTALL_DRIVE)
    return "the \"Install Directory\" value in the registry at " + registry +
           " is not the absolute path of an existing directory";
  return "no \"Install Directory\" value in the registry at " + registry +
         "; set KALVOR_REGISTRY to the directory of the installation's registry";
}
