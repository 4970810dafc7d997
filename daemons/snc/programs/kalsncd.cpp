// The node connection service under the service frame: a control word on the
// command line acts on the service "kalsncd"; otherwise the program runs the
// daemon, which serves the local engine's sessions on its local pipe until
// Ctrl-C or SIGTERM.
#include <cstring>
#include <string>

#include "base/usage.h"
#include "server/zvx_service.h"
#include "snc_daemon.h"

namespace {

constexpr const char* kUsage =
    "usage: kalsncd [SECTION [INI-FILE]]  runs the node connection daemon until Ctrl-C or SIGTERM\n"
    "       kalsncd -v                    prints the daemon's version\n"
    "       kalsncd CONTROL-WORD          acts on the service \"kalsncd\"\n"
    "SECTION (default SNC) is the daemon's section of INI-FILE (default\n"
    "/users/kalvor/misc/kalvor.ini under the installation directory, which the\n"
    "registry in the directory KALVOR_REGISTRY names gives). CONTROL-WORD is one of\n"
    "INSTALL_SERVICE, UNINSTALL_SERVICE, START_SERVICE, STOP_SERVICE, PAUSE_SERVICE\n"
    "and CONTINUE_SERVICE.\n";

}  // namespace

int main(int argc, char** argv) {
  if (MV_UsageHelpAsked(argc, argv)) return MV_UsageShow(kUsage);
  bool controlWord = false;
  int plain = 0;
  for (int i = 1; i < argc; ++i) {
    if (ZVX_IsControlWord(argv[i])) controlWord = true;
    else if (argv[i][0] == '-' && !(i == 1 && std::strcmp(argv[i], "-v") == 0))
      return MV_UsageRefuse("kalsncd", std::string("unknown option \"") + argv[i] + "\"", kUsage);
    else if (i > 1 || std::strcmp(argv[i], "-v") != 0) ++plain;
  }
  if (!controlWord && plain > 2) return MV_UsageRefuse("kalsncd", "too many arguments", kUsage);
  ZVX_ServiceDefinition service = ZVX_SNC_SERVICE;
  service.daemonMain = SncTrnMain;
  return ServiceFrameMain(argc, argv, service) == 0 ? 0 : 1;
}
