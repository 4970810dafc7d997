// The mail and remote-request service under the service frame: a control
// word on the command line acts on the service "kalzwsd"; otherwise the
// program runs the daemon, which carries the local nodes' queued requests
// to other nodes until Ctrl-C or SIGTERM.
#include "server/zvx_service.h"
#include "zws/zws.h"

namespace {

constexpr const char* kUsage =
    "usage: kalzwsd [SECTION [INI-FILE]]  runs the mail and remote-request daemon until Ctrl-C or SIGTERM\n"
    "       kalzwsd -v                    prints the daemon's version\n"
    "       kalzwsd CONTROL-WORD          acts on the service \"kalzwsd\"\n"
    "SECTION (default ZWS) is the daemon's section of INI-FILE (default\n"
    "/users/kalvor/misc/kalvor.ini under the installation directory, which the\n"
    "registry in the directory KALVOR_REGISTRY names gives). CONTROL-WORD is one of\n"
    "INSTALL_SERVICE, UNINSTALL_SERVICE, START_SERVICE, STOP_SERVICE, PAUSE_SERVICE\n"
    "and CONTINUE_SERVICE.\n";

}  // namespace

int main(int argc, char** argv) {
  return ZVX_ServiceProgramMain("kalzwsd", argc, argv, kUsage, ZVX_MAIL_SERVICE, TrnMain);
}
