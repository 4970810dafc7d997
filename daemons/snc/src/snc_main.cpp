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
// Handed to TrSysDaemonFrameSet beside the configured block, which ReadDaemonKeys leaves at 0 when
// snc_tr_block is not set.
constexpr std::uint32_t kDaemonDefBlock = 1024;

// The keys of the daemon's own section that the main reads.
struct DaemonKeys {
  // The array sizes are the limits for the configured strings, since each getter is given sizeof
  // its array.
  char service[128] = {};
  std::uint16_t recvTimeout = 0;
  std::uint16_t sendTimeout = 0;
  std::uint32_t block = 0;
  TrSysSocketKeys sock;
  int forceInet = 0;
  char tmpDir[260] = {};
  char socketFile[128] = {};
};

// A profile read with its default: a failure other than a missing section or
// key is logged as "Kalsncd: getter(key)".
bool KeyFailed(MV_Status st, const char* getter, const char* key, MV_Status* failure) {
  // A missing section or key counts as success here, because the getter was called with a default
  // to fall back on.
  if (st == 0 || !IsProfileError(st)) return false;
  WriteErrLog(MASTER_LOG, st, (std::string("Kalsncd: ") + getter + "(" + key + ")").c_str());
  *failure = st;
  // True ends the caller's chain of reads, with the status left in *failure.
  return true;
}

// The reads form one || chain, so they run in the order written and stop at the first real
// failure, whose status is returned. The keys after it then keep their initial values, so the
// caller may use *k only when the result is 0.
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
      KeyFailed(MV_GetProfileS32(ini, section, "snc_so_rcvbuf", &k->sock.rcvbuf, 0), "MV_GetProfileS32",
                "snc_so_rcvbuf", &f) ||
      KeyFailed(MV_GetProfileS32(ini, section, "snc_so_sndbuf", &k->sock.sndbuf, 0), "MV_GetProfileS32",
                "snc_so_sndbuf", &f) ||
      KeyFailed(MV_GetProfileBool(ini, section, "snc_so_linger", &k->sock.linger, 0), "MV_GetProfileBool",
                "snc_so_linger", &f) ||
      KeyFailed(MV_GetProfileBool(ini, section, "snc_so_reuseaddr", &k->sock.reuseaddr, 0), "MV_GetProfileBool",
                "snc_so_reuseaddr", &f) ||
      KeyFailed(MV_GetProfileBool(ini, section, "snc_so_keepalive", &k->sock.keepalive, 1), "MV_GetProfileBool",
                "snc_so_keepalive", &f) ||
      KeyFailed(MV_GetProfileBool(ini, section, "snc_so_force_af_inet", &k->forceInet, 0), "MV_GetProfileBool",
                "snc_so_force_af_inet", &f) ||
      KeyFailed(MV_GetProfileStr(ini, section, "tmp_dir", k->tmpDir, sizeof k->tmpDir, "/users/kalvor/tmp"),
                "MV_GetProfileStr", "tmp_dir", &f) ||
      KeyFailed(MV_GetProfileStr(ini, section, "socketfile", k->socketFile, sizeof k->socketFile, "kalsnc.sck"),
                "MV_GetProfileStr", "socketfile", &f))
    return f;
  // A negative buffer size is no size the socket layer can take.
  if (k->sock.rcvbuf < 0 || k->sock.sndbuf < 0) {
    // Only values below zero are refused: 0, the default of both keys, passes, while -1 in either
    // ends the start-up with PROFILE_RANGE.
    WriteErrLog(MASTER_LOG, PROFILE_RANGE, "Kalsncd: snc_so_rcvbuf and snc_so_sndbuf must not be negative");
    return PROFILE_RANGE;
  }
  return 0;
}

}  // namespace

int SncTrnMain(int argc, char** argv) {
  // Neither failure is fatal here: the frame reports what fails later.
  std::string early;
  // The service status is set only if the drive change succeeded, so at most one text is kept. It
  // is held back and logged once KalDaemonStartUp has let the program go on.
  if (MV_Status st = nt_sys_chToInstallDrive(); st != 0) early = "Kalsncd: nt_sys_chToInstallDrive";
  else if (SetServiceRunningStatus(1, kStartPendingHintSeconds) != 0) early = "Kalsncd: SetServiceRunningStatus";

  KalDaemonStart start;
  // A result of 0 or more is the program's exit code and ends it here, before the frame and
  // without KalDaemonLoggingEnd; a negative one means carry on.
  if (int code = KalDaemonStartUp(argc, argv, KAL_PROG_SNC, "Kalsncd", &start); code >= 0) return code;
  if (!early.empty()) WriteErrLogFormat(MASTER_LOG, "%s failed", early.c_str());

  int exitStatus = 0;
  DaemonKeys keys;
  MV_Status st = ReadDaemonKeys(start.ini, start.section, &keys);
  SncStartUpRecord record;
  std::string pipe;
  if (st == 0) {
    record.head.programType = start.info.type;
    record.head.versionLine = "kalsncd version: ";
    record.head.programName = start.info.programName;
    record.head.programVersion = start.info.version;
    record.iniFile = start.ini;
    record.section = start.section;
    record.logFile = start.logFile;
    // With both defaults this gives "/users/kalvor/tmp/kalsnc.sck".
    pipe = std::string(keys.tmpDir) + "/" + keys.socketFile;

    TrSysDaemonParams dp;
    dp.serviceName = keys.service;
    dp.daemonName = "kalsncd";
    // A time-out left at 0 doesn't mean waiting forever: ServeSession gives a session whose
    // transport has none SNC_SESSION_TIMEOUT, 10 seconds.
    dp.params.send_timeout = keys.sendTimeout;
    dp.params.recv_timeout = keys.recvTimeout;
    TrSysDaemonFrameSet(&dp, keys.block, kDaemonDefBlock, keys.sock);
    dp.sockOpts.so_force_af_inet = keys.forceInet != 0 ? 1 : 0;
    // The engine's sessions reach the daemon on this machine only.
    dp.sockOpts.listen_tcp = 0;
    dp.sockOpts.listen_pipe = 1;
    // dp keeps bare pointers into pipe and, below, to record, so both must stay alive and
    // unchanged until TrSysDaemon returns.
    dp.socketFile = pipe.c_str();
    dp.startArg = &record;

    TrSysProcs procs;
    procs.structTable = SncStructTableGet;
    procs.startUp = SncDaemonStartUp;
    procs.postOpen = SncDaemonStartUpPostOpenSockets;
    // Goes with TRSYS_ITERATIVE in the call below: the pass works on the thread's context without
    // locks, so it relies on a single serving thread.
    procs.iterative = SncTrIterative;
    procs.daemonClose = SncDaemonClose;
    std::int32_t frameExit = 0;
    // Gives two results: st tells whether the frame itself failed, frameExit is the exit code it
    // asks for.
    st = TrSysDaemon(&dp, &procs, &frameExit, TRSYS_ITERATIVE, nullptr, nullptr);
    if (st != 0) WriteErrLog(MASTER_LOG, st, "Kalsncd: TrSysDaemon");
    exitStatus = frameExit;
  }
  // Runs even when the keys could not be read. Its own failure is taken over only if nothing
  // failed earlier, so the first failure is the one that counts.
  if (MV_Status d = KalDaemonLoggingEnd(start, "Kalsncd"); d != 0 && st == 0) st = d;
  // A failure must not end in exit code 0: unreadable keys give 1, while a frame that failed with
  // exit code 3 keeps its 3.
  if (st != 0 && exitStatus == 0) exitStatus = 1;
  return exitStatus;
}
