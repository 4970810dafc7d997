// The calendar engine's main: start-up, configuration, then the concurrent
// server frame with the engine's procedures, which its caller gives.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/status_text.h"
#include "caldb/status.h"
#include "caldb/status_text.h"
#include "base/ntsys.h"
#include "pl/paths.h"
#include "protocol/status_text.h"
#include "protocol/zvx_signal.h"
#include "recorddb/db.h"
#include "host/kal_engine.h"
#include "host/kal_session.h"
#include "host/kal_startup.h"
#include "server/zvx_service.h"

namespace {

// A start that failed also says why on standard error, by the status's name
// and meaning: whoever started the engine by hand sees it there, beside the
// detail in the engine's log when there is one already.
int StartFailed(MV_Status st) {
  std::fprintf(
      stderr, "kalengd: cannot start: %s\n",
      MV_StatusDescribe(st, {CalStatusTexts(), EngStatusTexts(), TrStatusTexts(), MV_BaseStatusTexts()}).c_str());
  return 1;
}

}  // namespace

TrSysDaemonParams KalDaemonParams(KALOPTS* opts, const TrParams& params, const TrnSockOpts& sockOpts) {
  TrSysDaemonParams dp;
  dp.serviceName = opts->service;
  dp.daemonName = "kalengd";
  dp.params = params;
  dp.sockOpts = sockOpts;
  dp.socketFile = opts->socketFile;
  dp.listenAddress = opts->listenAddress;
  dp.startArg = opts;
  return dp;
}

int TrnMain(int argc, char** argv, const TrSysProcs& engineProcs) {
  KALOPTS& o = *KalThreadOpts();
  KALPARMS& p = *KalThreadParms();
  o = KALOPTS{};
  p = KALPARMS{};

  if (MV_Status st = nt_sys_chToInstallDrive(); st != 0) {
    WriteErrLogStderr(st, "TrnMain: can't change to install drive");
    return StartFailed(st);
  }
  if (os_version_check() != 1) {
    WriteErrLogStderr(CAL_FAILED, "TrnMain: can't initialyze Tessaly");
    return StartFailed(CAL_FAILED);
  }
  if (MV_Status st = SetServiceRunningStatus(1, 5); st != 0) {
    WriteErrLogStderr(st, "TrnMain: SetServiceRunningStatus");
    return StartFailed(st);
  }

  KalProgramInfo info;
  info.type = KAL_PROG_ENGINE;
  const char* ini = nullptr;
  const char* section = nullptr;
  std::uint8_t logging = 0;  // KalStartUp ties the thread's logging to the thread
  std::uint32_t failed = 0;
  MV_Status st = KalStartUp(argc, argv, &info, &ini, &section, o.logDir, o.logFile, o.sysOwner, &logging, &failed);
  if (st == KAL_STARTUP_VERSION_ASKED) {
    std::printf("%s\n", info.versionLine);
    std::fflush(stdout);
    return 0;
  }
  // A failure the start-up could only write to standard error is there
  // already, in full; its result 1 is no status.
  if (st != 0) return failed != 0 ? 1 : StartFailed(st);
  // A processor fault in any thread is logged to the engine's log and ends
  // the process: a shared address space is never resumed after a fault.
  if (!ZVX_InstallFaultHandlers(pl::native_path(o.logFile).c_str()))
    WriteErrLog(MASTER_LOG, ZVX_SIGNAL_FAIL, "kalengd: ZVX_InstallFaultHandlers");

  TrParams tp{};
  TrnSockOpts so{};
  st = KalReadConfig(ini, section, &o, &p, &tp, &so);
  if (st == 0) {
    TrSysDaemonParams dp = KalDaemonParams(&o, tp, so);
    TrSysPendingLimitSet(o.maxAddrConnects);
    TrSysPendingTotalSet(o.maxConnects);
    TrSysOpenWaitSet(o.firstRequestSeconds);
    TrSysProcs procs = engineProcs;
    if (procs.structTable == nullptr) procs.structTable = KalStructTableGet;
    std::int32_t exitStatus = 0;
    st = TrSysDaemon(&dp, &procs, &exitStatus, TRSYS_CONCURRENT, ServerExchangeProc, DeamonExchangeProc);
    if (st != 0) WriteErrLog(MASTER_LOG, st, "kalengd: TrSysDaemon");
  }
  KalFreeParms(&p);
  // The thread's logging ends with the thread (KalLoggingEndsWithThread).
  return st != 0 ? StartFailed(st) : 1;
}
