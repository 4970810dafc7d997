// The mail and remote-request service under the service frame: a control
// word on the command line acts on the service "kalzwsd"; otherwise the
// program runs the daemon, which carries the local nodes' queued requests
// to other nodes until Ctrl-C or SIGTERM.
#include <string>

#include "server/zvx_service.h"
#include "zws/zws.h"

int main(int argc, char** argv) {
  const std::string usage = ZVX_DaemonUsage("kalzwsd", "the mail and remote-request daemon", "daemon's", "ZWS");
  return ZVX_ServiceProgramMain("kalzwsd", argc, argv, usage.c_str(), ZVX_MAIL_SERVICE, TrnMain);
}
