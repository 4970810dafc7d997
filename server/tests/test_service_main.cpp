// A small service under the service frame, for the tests: its daemon main
// listens on the pipe "<name>-echo" and forks a session thread per client that
// echoes what it reads. The program is its own service by the name it is
// installed under (its file name); "kaltestdepd" depends on "kaltestd". Logs
// go to /log/<name>.log on the installation drive; the daemon's close
// procedure appends "<name> down" to /log/order.txt there.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/log.h"
#include "base/ntsys.h"
#include "pl/paths.h"
#include "pl/process.h"
#include "protocol/trn.h"
#include "protocol/zvx_process.h"
#include "protocol/zvx_signal.h"
#include "server/zvx_service.h"

namespace {

std::string g_name;
TrnDesc* g_listener = nullptr;

std::string LogFile() { return "/log/" + g_name + ".log"; }

// Logging is per thread; it ends with the thread, also when a signal ends it.
struct ThreadLog {
  // A test service that cannot log shows it in the tests that read its log.
  ThreadLog() {
    if (EnableLogging(nullptr) == 0) (void)SetLog(MASTER_LOG, 1, LogFile().c_str());
  }
  ~ThreadLog() { (void)DisableLogging(); }
};

// A descriptor owned by the thread that holds it.
struct Owned {
  TrnDesc* desc = nullptr;
  ~Owned() { (void)TrnDescDestroy(&desc); }
};

MV_Status SessionClose() { return 0; }

MV_Status EchoSession(void*, TrnDesc* exchange) {
  ThreadLog log;
  ZVX_Signal(ZVX_SIGPIPE, SIG_IGN);
  for (int sig : ZVX_HANDLED_SIGNALS) ZVX_Signal(sig, server_sighandler);
  ZVX_ServerSignalHook(SessionClose);
  Owned conn;
  if (TrnDescRecv(&conn.desc, exchange, 5, 0) != 0 || conn.desc == nullptr) return 1;
  for (;;) {
    char buf[256];
    std::uint32_t len = sizeof buf;
    if (TrnDescRead(conn.desc, buf, &len, 0, 0) != 0) break;
    if (TrnDescWrite(conn.desc, buf, &len, 5, 0) != 0) break;
  }
  return 0;
}

MV_Status DaemonClose() {
  const std::string line = g_name + " down\n";
  int fd = ::open(pl::native_path("/log/order.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
  return TrnDescDestroy(&g_listener);
}

int TestDaemonMain(int, char**) {
  if (nt_sys_chToInstallDrive() != 0) return 1;
  ThreadLog log;
  ZVX_InstallFaultHandlers(pl::native_path(LogFile()).c_str());
  if (ZVX_CreateForkSubsystem() != 0) return 1;
  daemon_sigaction(DaemonClose, ZVX_DAEMON_CONCURRENT, g_name.c_str(), nullptr);
  ZVX_Signal(ZVX_SIGPIPE, SIG_IGN);
  for (int sig : ZVX_HANDLED_SIGNALS) ZVX_Signal(sig, daemon_sighandler);
  TrnAddr addr;
  TrnAddrPipe(&addr, (g_name + "-echo").c_str());
  if (TrnDescCreate(&g_listener, DESC_PIPE, &addr, nullptr) != 0 || TrnDescBindAndListen(g_listener) != 0)
    return 1;
  if (SetServiceRunningStatus(0, 0) != 0) return 1;
  for (;;) {
    Owned conn;
    if (TrnDescAccept(&conn.desc, g_listener) != 0) continue;
    std::int32_t id = -1;
    Owned exchange;
    // A failed hand-over costs only that connection (the session sees it).
    if (ZVX_Fork(EchoSession, nullptr, &id, &exchange.desc) == 0)
      (void)TrnDescSend(conn.desc, exchange.desc, 5, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = pl::own_executable();
  g_name = self.substr(self.rfind('/') + 1);
  static const char* const kDependencies[] = {"kaltestd"};
  const bool dependent = g_name == "kaltestdepd";
  const std::string display = "Test Service " + g_name;
  const ZVX_ServiceDefinition service = {g_name.c_str(), display.c_str(), dependent ? kDependencies : nullptr,
                                         dependent ? 1u : 0u, TestDaemonMain};
  return ServiceFrameMain(argc, argv, service) == 0 ? 0 : 1;
}
