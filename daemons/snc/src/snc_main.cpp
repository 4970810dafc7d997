// The daemon's main: the start-up of the suite's programs, the keys of the
// daemon's section, and the iterative server frame on the local pipe.
#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "host/kal_startup.h"
#include "protocol/snc_wire.h"
#include "server/trsys.h"
#include "server/zvx_service.h"
#include "snc_daemon.h"
#include "snc_pass.h"
#include "sncd_status.h"

namespace {

constexpr std::uint32_t kStartPendingHintSeconds = 180;
constexpr std::uint32_t kDaemonMinBlock = 1024;
constexpr std::uint32_t kDaemonMaxBlock = 32768;
constexpr std::uint32_t kDaemonDefBlock = 1024;
constexpr std::uint8_t kStaticCache = 10;
constexpr std::uint8_t kDynamicCache = 5;
constexpr std::uint32_t kSockMaxBuf = 32767;
constexpr std::uint32_t kSockMinBuf = 512;

// The keys of the daemon's own section that the main reads.
struct DaemonKeys {
  char service[128] = {};
  std::uint16_t recvTimeout = 0;
  std::uint16_t sendTimeout = 0;
  std::uint32_t block = 0;
  std::int32_t rcvbuf = 0;
  std::int32_t sndbuf = 0;
  int linger = 0;
  int reuseaddr = 0;
  int keepalive = 1;
  int forceInet = 0;
  char tmpDir[260] = {};
  char socketFile[128] = {};
};

// A profile read with its default: a failure other than a missing section or
// key is logged as "Kalsncd: getter(key)".
bool KeyFailed(MV_Status st, const char* getter, const char* key, MV_Status* failure) {
  if (st == 0 || !IsProfileError(st)) return false;
  WriteErrLog(MASTER_LOG, st, (std::string("Kalsncd: ") + getter + "(" + key + ")").c_str());
  *failure = st;
  return true;
}

MV_Status ReadDaemonKeys(const char* ini, const char* section, DaemonKeys* k) {
  MV_Status f = 0;
  if (KeyFailed(MV_GetProfileStr(ini, section, "service", k->service, sizeof k->service, "kalsnc"),
                "MV_GetProfileStr", "service", &f) ||
      KeyFailed(MV_GetProfileU16(ini, section, "snc_tr_recv_timeout", &k->recvTimeout, 0), "MV_GetProfileU16",
                "snc_tr_recv_timeout", &f) ||
      KeyFailed(MV_GetProfileU16(ini, section, "snc_tr_send_timeout", &k->sendTimeout, 0), "MV_GetProfileU16",
                "snc_tr_send_timeout", &f) ||
      KeyFailed(MV_GetProfileU32(ini, section, "snc_tr_block", &k->block, 0), "MV_GetProfileU32", "snc_tr_block",
                &f) ||
      KeyFailed(MV_GetProfileS32(ini, section, "snc_so_rcvbuf", &k->rcvbuf, 0), "MV_GetProfileS32",
                "snc_so_rcvbuf", &f) ||
      KeyFailed(MV_GetProfileS32(ini, section, "snc_so_sndbuf", &k->sndbuf, 0), "MV_GetProfileS32",
                "snc_so_sndbuf", &f) ||
      KeyFailed(MV_GetProfileBool(ini, section, "snc_so_linger", &k->linger, 0), "MV_GetProfileBool",
                "snc_so_linger", &f) ||
      KeyFailed(MV_GetProfileBool(ini, section, "snc_so_reuseaddr", &k->reuseaddr, 0), "MV_GetProfileBool",
                "snc_so_reuseaddr", &f) ||
      KeyFailed(MV_GetProfileBool(ini, section, "snc_so_keepalive", &k->keepalive, 1), "MV_GetProfileBool",
                "snc_so_keepalive", &f) ||
      KeyFailed(MV_GetProfileBool(ini, section, "snc_so_force_af_inet", &k->forceInet, 0), "MV_GetProfileBool",
                "snc_so_force_af_inet", &f) ||
      KeyFailed(MV_GetProfileStr(ini, section, "tmp_dir", k->tmpDir, sizeof k->tmpDir, "/users/kalvor/tmp"),
                "MV_GetProfileStr", "tmp_dir", &f) ||
      KeyFailed(MV_GetProfileStr(ini, section, "socketfile", k->socketFile, sizeof k->socketFile, "kalsnc.sck"),
                "MV_GetProfileStr", "socketfile", &f))
    return f;
  // A negative buffer size is no size the socket layer can take.
  if (k->rcvbuf < 0 || k->sndbuf < 0) {
    WriteErrLog(MASTER_LOG, PROFILE_RANGE, "Kalsncd: snc_so_rcvbuf and snc_so_sndbuf must not be negative");
    return PROFILE_RANGE;
  }
  return 0;
}

}  // namespace

int SncTrnMain(int argc, char** argv) {
  // Neither failure is fatal here: the frame reports what fails later.
  std::string early;
  if (MV_Status st = nt_sys_chToInstallDrive(); st != 0) early = "Kalsncd: nt_sys_chToInstallDrive";
  else if (SetServiceRunningStatus(1, kStartPendingHintSeconds) != 0) early = "Kalsncd: SetServiceRunningStatus";

  KalProgramInfo info;
  info.type = KAL_PROG_SNC;
  const char* ini = nullptr;
  const char* section = nullptr;
  char logDir[260] = {};
  char logFile[261] = {};
  char owner[65] = {};
  std::uint8_t logging = 0;
  std::uint32_t failed = 0;
  MV_Status st = KalStartUp(argc, argv, &info, &ini, &section, logDir, logFile, owner, &logging, &failed);
  if (st == KAL_STARTUP_VERSION_ASKED) {
    std::printf("%s\n", info.versionLine);
    std::fflush(stdout);
    return 0;
  }
  if (st != 0) {
    if (failed == 0) WriteErrLog(MASTER_LOG, st, "Kalsncd: KalStartUp");
    return 1;
  }
  if (!early.empty()) WriteErrLogFormat(MASTER_LOG, "%s failed", early.c_str());

  int exitStatus = 0;
  DaemonKeys keys;
  st = ReadDaemonKeys(ini, section, &keys);
  SncStartUpRecord record;
  std::string pipe;
  if (st == 0) {
    record.head.programType = info.type;
    record.head.versionLine = "kalsncd version: ";
    record.head.programName = info.programName;
    record.head.programVersion = info.version;
    record.iniFile = ini;
    record.section = section;
    record.logFile = logFile;
    pipe = std::string(keys.tmpDir) + "/" + keys.socketFile;

    TrSysDaemonParams dp;
    dp.serviceName = keys.service;
    dp.daemonName = "kalsncd";
    dp.params.send_timeout = keys.sendTimeout;
    dp.params.recv_timeout = keys.recvTimeout;
    dp.params.blocksiz = keys.block;
    dp.params.min_blocksiz = kDaemonMinBlock;
    dp.params.max_blocksiz = kDaemonMaxBlock;
    dp.params.def_blocksiz = kDaemonDefBlock;
    dp.params.static_cache = kStaticCache;
    dp.params.dynamic_cache = kDynamicCache;
    dp.sockOpts.maxbuf = kSockMaxBuf;
    dp.sockOpts.minbuf = kSockMinBuf;
    dp.sockOpts.so_rcvbuf = static_cast<std::uint32_t>(keys.rcvbuf);
    dp.sockOpts.so_sndbuf = static_cast<std::uint32_t>(keys.sndbuf);
    dp.sockOpts.so_linger = keys.linger != 0 ? 1 : 0;
    dp.sockOpts.so_reuseaddr = keys.reuseaddr != 0 ? 1 : 0;
    dp.sockOpts.so_keepalive = keys.keepalive != 0 ? 1 : 0;
    dp.sockOpts.so_force_af_inet = keys.forceInet != 0 ? 1 : 0;
    // The engine's sessions reach the daemon on this machine only.
    dp.sockOpts.listen_tcp = 0;
    dp.sockOpts.listen_pipe = 1;
    dp.socketFile = pipe.c_str();
    dp.startArg = &record;

    TrSysProcs procs;
    procs.structTable = SncStructTableGet;
    procs.startUp = SncDaemonStartUp;
    procs.postOpen = SncDaemonStartUpPostOpenSockets;
    procs.iterative = SncTrIterative;
    procs.daemonClose = SncDaemonClose;
    std::int32_t frameExit = 0;
    st = TrSysDaemon(&dp, &procs, &frameExit, TRSYS_ITERATIVE, nullptr, nullptr);
    if (st != 0) WriteErrLog(MASTER_LOG, st, "Kalsncd: TrSysDaemon");
    exitStatus = frameExit;
  }
  if (logging != 0) {
    if (MV_Status d = DisableLogging(); d != 0) {
      WriteErrLogStderr(d, "Kalsncd: DisableLogging");
      if (st == 0) st = d;
    }
  }
  if (st != 0 && exitStatus == 0) exitStatus = 1;
  return exitStatus;
}
