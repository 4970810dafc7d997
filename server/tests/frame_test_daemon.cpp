// A daemon on the server frame, for the tests: it is its own service by the
// name it is installed under (its file name). "kalframei" runs the iterative
// frame, any other name the concurrent one. It listens on the TCP port of
// the service of its name in the drive's services file and on the pipe
// "<name>.sck", and echoes every request 300 (its data back, code OKAY);
// other requests are refused with an abort. Logs go to /log/<name>.log on
// the installation drive; the session close hook logs "frame: session close
// hook", the daemon close procedure "frame: daemon close".
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/ntsys.h"
#include "pl/process.h"
#include "protocol/zvx_exchange.h"
#include "server/trsys.h"
#include "server/zvx_service.h"

namespace {

std::string g_name;
std::string g_socketFile;
constexpr char kHello[] = "frame-test";

std::string LogFile() { return "/log/" + g_name + ".log"; }

void LogHere() {
  (void)EnableLogging(nullptr);
  KalLoggingEndsWithThread();
  (void)SetLog(MASTER_LOG, 1, LogFile().c_str());
}

MV_Status SessionClose() {
  WriteErrLogFormat(MASTER_LOG, "frame: session close hook");
  return 0;
}

MV_Status DaemonClose() {
  WriteErrLogFormat(MASTER_LOG, "frame: daemon close");
  return 0;
}

// One request: echoed, refused, or the end of the session.
MV_Status ServeOne(TrHandle trh) {
  TrHeader req;
  MV_Status st = GetTrRequest(trh, &req);
  if (st != 0) return st;
  if (req.code != 300 || req.datsiz > 1 << 20) return AbortTr(trh);
  std::vector<std::uint8_t> data(req.datsiz);
  std::uint32_t len = req.datsiz;
  if (len > 0 && (st = GetTrData(trh, data.data(), &len)) != 0) return st;
  const TrHeader resp{TRCODE_OKAY, 0, req.datsiz};
  if ((st = PutTrResponse(trh, &resp)) != 0) return st;
  if (len > 0 && (st = PutTrData(trh, data.data(), len)) != 0) return st;
  return 0;
}

MV_Status Session(TrHandle trh, const char*, std::uint32_t, std::uint32_t, void* startArg) {
  if (startArg != kHello) return 1;  // the application's items arrived
  MV_Status st;
  do st = ServeOne(trh);
  while (st == 0 || st == TR_ABORTED);
  return st == TR_END_OF_SESSION ? 0 : st;
}

MV_Status Iterative(std::uint32_t, MV_ListHandle list, const char*, std::uint32_t, std::uint32_t,
                    std::int32_t* timeout) {
  *timeout = -1;
  TrnDesc* id = nullptr;
  TrSysConnection rec;
  for (MV_Status g = MV_ListGetFirst(list, &id, &rec); g == 0; g = MV_ListGetNext(list, &id, &rec)) {
    if (!rec.ready) continue;
    const MV_Status st = ServeOne(rec.trh);
    if (st != 0 && st != TR_ABORTED) {
      rec.closeA = 1;
      (void)MV_ListUpdateCurrent(list, &id, &rec);
    }
  }
  return 0;
}

// The application's items after the frame's: the daemon sends a greeting,
// the session checks it and starts its own logging.
MV_Status ParentItems(TrnDesc* exchange, TrSysProcs*, TrSysDaemonParams*) {
  return ZVX_ExchangeOUT(exchange, kHello, sizeof kHello, 5, 0);
}

MV_Status ChildItems(TrnDesc* exchange, TrSysProcs*, TrSysDaemonParams* params) {
  LogHere();
  char got[sizeof kHello] = {};
  std::uint32_t len = sizeof got;
  if (MV_Status st = TrnDescRead(exchange, got, &len, 5, 0); st != 0) return st;
  if (len != sizeof kHello || std::memcmp(got, kHello, len) != 0) return 1;
  params->startArg = const_cast<char*>(kHello);
  return 0;
}

int DaemonMain(int, char**) {
  if (nt_sys_chToInstallDrive() != 0) return 1;
  LogHere();
  // Hundreds of sessions at once need more descriptors than a default limit.
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  const bool iterative = g_name == "kalframei";
  TrSysDaemonParams params;
  params.serviceName = g_name.c_str();
  params.daemonName = g_name.c_str();
  params.params.send_timeout = 10;
  params.params.recv_timeout = 10;
  params.params.min_blocksiz = 1024;
  params.params.max_blocksiz = 32768;
  params.params.def_blocksiz = 16384;
  params.sockOpts.maxbuf = 32767;
  params.sockOpts.minbuf = 512;
  params.sockOpts.so_linger = 1;
  params.sockOpts.so_reuseaddr = 1;
  params.sockOpts.listen_tcp = 1;
  params.sockOpts.listen_pipe = 1;
  params.socketFile = g_socketFile.c_str();
  params.startArg = const_cast<char*>(kHello);
  TrSysProcs procs;
  procs.engine = Session;
  procs.iterative = Iterative;
  procs.daemonClose = DaemonClose;
  procs.serverClose = SessionClose;
  std::int32_t exitStatus = 0;
  const MV_Status st = TrSysDaemon(&params, &procs, &exitStatus, iterative ? TRSYS_ITERATIVE : TRSYS_CONCURRENT,
                                   iterative ? nullptr : ChildItems, iterative ? nullptr : ParentItems);
  WriteErrLog(MASTER_LOG, st, "frame: TrSysDaemon returned");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = pl::own_executable();
  g_name = self.substr(self.find_last_of('/') + 1);
  g_socketFile = g_name + ".sck";
  const ZVX_ServiceDefinition service{g_name.c_str(), "Frame test daemon", nullptr, 0, DaemonMain};
  return ServiceFrameMain(argc, argv, service) == 0 ? 0 : 1;
}
