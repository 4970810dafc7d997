// The node connection service under the service frame: a control word on the
// command line acts on the service "kalsncd"; otherwise the program runs the
// daemon, which serves the local engine's sessions on its local pipe until
// Ctrl-C or SIGTERM.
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
  return ZVX_ServiceProgramMain("kalsncd", argc, argv, kUsage, ZVX_SNC_SERVICE, SncTrnMain);
}
