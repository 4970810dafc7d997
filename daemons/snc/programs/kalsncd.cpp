// The node connection service under the service frame: a control word on the
// command line acts on the service "kalsncd"; otherwise the program runs the
// daemon, which serves the local engine's sessions on its local pipe until
// Ctrl-C or SIGTERM.
#include <string>

#include "server/zvx_service.h"
#include "snc_daemon.h"

int main(int argc, char** argv) {
  const std::string usage = ZVX_DaemonUsage("kalsncd", "the node connection daemon", "daemon's", "SNC");
  return ZVX_ServiceProgramMain("kalsncd", argc, argv, usage.c_str(), ZVX_SNC_SERVICE, SncTrnMain);
}
