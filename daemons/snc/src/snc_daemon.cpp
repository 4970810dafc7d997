// The frame's start-up, post-open and close callbacks.
#include "snc_daemon.h"

#include <new>
#include <string>

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "protocol/trn.h"
#include "protocol/zvx_process.h"
#include "protocol/zvx_signal.h"
#include "snc_connect.h"
#include "sncd_status.h"

namespace {

// Holds signal 15 for the calling thread while it lives.
class TermHold {
 public:
  // The signal is blocked in the last step, and holding_ is set only after that has succeeded.
  // After an early failure the destructor therefore leaves the thread's signal mask alone.
  MV_Status Hold() {
    ZVX_SIGSET set{};
    if (ZVX_SigEmptySet(&set) != 0) return Fail("SncDaemonStartUp: ZVX_Sigemptyset");
    if (ZVX_SigAddSet(&set, ZVX_SIGTERM) != 0) return Fail("SncDaemonStartUp: ZVX_Sigaddset");
    if (ZVX_SigProcMask(ZVX_SIG_BLOCK, &set, nullptr) != 0) return Fail("SncDaemonStartUp: ZVX_Sigprocmask");
    held_ = set;
    holding_ = true;
    return 0;
  }
  ~TermHold() {
    if (holding_) (void)ZVX_SigProcMask(ZVX_SIG_UNBLOCK, &held_, nullptr);
  }

 private:
  static MV_Status Fail(const char* step) {
    WriteErrLog(SNCD_LOG, SNCD_SIGNAL_FAIL, step);
    return SNCD_SIGNAL_FAIL;
  }
  ZVX_SIGSET held_{};
  bool holding_ = false;
};

}  // namespace

MV_Status SncDaemonStartUp(void* startArg) {
  auto* record = static_cast<SncStartUpRecord*>(startArg);
  if (record == nullptr) {
    WriteErrLog(SNCD_LOG, SNCD_NO_STARTUP_RECORD, "SncDaemonStartUp: application pointer is NULL");
    return SNCD_NO_STARTUP_RECORD;
  }
  // The destructor lifts the block on every return below, so a signal 15 that arrives during
  // start-up stays pending until this function ends.
  TermHold hold;
  if (MV_Status st = hold.Hold(); st != 0) return st;
  NtSysUtsname u{};
  // This call reports success as 1, unlike the MV_Status functions, where 0 is success.
  if (nt_sys_uname(&u) != 1) {
    WriteErrLog(SNCD_LOG, SNCD_UNAME_FAIL, "SncDaemonStartUp: uname");
    return SNCD_UNAME_FAIL;
  }
  WriteErrLogFormat(SNCD_LOG,
                    "UNAME: system = %s\n       version = %s\n       release = %s\n       machine = %s\n"
                    "       node = %s",
                    u.sysname, u.version, u.release, u.machine, u.nodename);
  // Only checked: the daemon does not wait.
  std::uint16_t startupSleep = 0;
  const MV_Status st =
      MV_GetProfileU16(record->iniFile.c_str(), record->section.c_str(), "startupsleep", &startupSleep, 10);
  // A non-zero status is not always an error here: one that IsProfileError does not count as such
  // is passed over, and start-up still succeeds.
  if (st != 0 && IsProfileError(st)) {
    WriteErrLog(SNCD_LOG, st, "SncDaemonStartUp: MV_GetProfileU16(startupsleep)");
    return st;
  }
  return 0;
}

// Ends either with a context registered for this thread and status 0, or with a failure. A context
// that is already registered is refused before anything is allocated, so it is neither replaced
// nor leaked.
MV_Status SncDaemonStartUpPostOpenSockets(void* startArg) {
  if (SncContextGet() != nullptr) {
    WriteErrLog(SNCD_LOG, SNCD_CONTEXT_NOT_NULL, "SncDaemonStartUpPostOpenSockets: context is not NULL");
    return SNCD_CONTEXT_NOT_NULL;
  }
  auto* record = static_cast<SncStartUpRecord*>(startArg);
  if (record == nullptr) {
    WriteErrLog(SNCD_LOG, SNCD_NO_STARTUP_RECORD, "SncDaemonStartUpPostOpenSockets: application pointer is NULL");
    return SNCD_NO_STARTUP_RECORD;
  }
  auto* context = new (std::nothrow) SncContext;
  if (context == nullptr) {
    WriteErrLog(SNCD_LOG, SNCD_NO_MEMORY, "SncDaemonStartUpPostOpenSockets: malloc(context)");
    return SNCD_NO_MEMORY;
  }
  // The path travels to the connect threads in a field of its own size.
  if (record->iniFile.size() > SNC_INIFILE_MAX) {
    WriteErrLogFormat(SNCD_LOG,
                      "SncDaemonStartUpPostOpenSockets: the path of kalvor.ini is longer than %u characters",
                      static_cast<unsigned>(SNC_INIFILE_MAX));
    // The context is not registered yet, so SncDaemonClose would not find it; it has to be deleted
    // here.
    delete context;
    return PROFILE_RANGE;
  }
  context->head = record->head;
  context->iniFile = record->iniFile;
  context->logFile = record->logFile;
  context->section = record->section;
  // Registered before the settings are read, because the failure path at the end frees the context
  // through SncDaemonClose, which looks it up with SncContextGet.
  SncContextSet(context);
  const char* ini = context->iniFile.c_str();
  const char* section = context->section.c_str();
  int debug = 0;
  MV_Status st = 0;
  // The chain stops at the first real error, with st holding the status to return. A non-zero
  // status that is no profile error lets the next setting be read.
  if ((st = MV_GetProfileU32(ini, section, "request_chunk_size", &context->request_chunk_size, 25)) != 0 &&
      IsProfileError(st)) {
    WriteErrLog(SNCD_LOG, st, "SncDaemonStartUpPostOpenSockets: MV_GetProfileU32(request_chunk_size)");
  } else if ((st = MV_GetProfileBool(ini, section, "debug", &debug, 0)) != 0 && IsProfileError(st)) {
    WriteErrLog(SNCD_LOG, st, "SncDaemonStartUpPostOpenSockets: MV_GetProfileBool(debug)");
  } else if ((st = MV_GetProfileS32(ini, section, "max_socket", &context->max_socket, 0)) != 0 &&
             IsProfileError(st)) {
    WriteErrLog(SNCD_LOG, st, "SncDaemonStartUpPostOpenSockets: MV_GetProfileS32(max_socket)");
  } else if (context->max_socket < 0) {
    st = PROFILE_RANGE;
    WriteErrLog(SNCD_LOG, st, "SncDaemonStartUpPostOpenSockets: max_socket must not be negative");
  } else {
    st = 0;
    context->debug = debug != 0;
    // A request chunk of 0 would page the request queue for ever.
    if (context->request_chunk_size == 0) context->request_chunk_size = 25;
    // Start-up builds the tables for all hosts, so no address or service is named.
    // request_chunk_size and max_socket must be final by now, as the context is handed over with
    // them.
    st = SncUpdateContext(context, SNC_UPDATE_STARTUP, nullptr, nullptr);
    if (st != 0) WriteErrLog(SNCD_LOG, st, "SncDaemonStartUpPostOpenSockets: SncUpdateContext");
  }
  // Closing also releases the hosts, pools and sessions that a failed SncUpdateContext may have
  // left half built. Its own result is dropped so that the caller gets the first failure.
  if (st != 0) (void)SncDaemonClose();
  return st;
}

// Takes the context apart from the outside in: pending hand-overs, then each pool's sessions, then
// the context itself. Without a context it returns 0 at once, so a second call, or one after a
// failed post-open, does nothing.
MV_Status SncDaemonClose() {
  SncContext* context = SncContextGet();
  if (context == nullptr) return 0;
  // Decides only whether the statistics are logged; the release below runs on whichever thread
  // calls.
  const bool mainThread = ZVX_IsMainThread();
  if (mainThread)
    WriteErrLogFormat(SNCD_LOG, "Transactions: # Connect = %d\n              # Disconnect = %d",
                      static_cast<int>(context->connectTotal), static_cast<int>(context->disconnectTotal));
  if (!context->socketpairlist.empty()) {
    (void)ZVX_Kill(0, ZVX_SIGTERM);
    WriteErrLogFormat(SNCD_LOG, "Kalsncd: kill children");
    // Each record owns its end of the pipe as a plain pointer, which clearing the list would not
    // destroy.
    for (SncSocketPair& pair : context->socketpairlist)
      if (pair.desc != nullptr) (void)TrnDescDestroy(&pair.desc);
    context->socketpairlist.clear();
  }
  for (SncHost& host : context->hostlist) {
    for (SncService& service : host.servicelist) {
      // Logged before the lists are cleared, since the available, granted and pending figures are
      // their sizes.
      if (mainThread)
        WriteErrLogFormat(SNCD_LOG,
                          "Host = %s (%s)\nService = %s\nConnections:  # Configured = %d\n"
                          "              # Available = %d\n              # Granted = %d\n"
                          "              # Pending Requests = %d\nTransactions: # Request = %d\n"
                          "              # Check = %d\n              # Cancel = %d\n"
                          "              # Free = %d\n              # Free (dead) = %d",
                          host.hostName.c_str(), host.dotted.c_str(), service.serviceId.c_str(),
                          static_cast<int>(service.numConnect), static_cast<int>(service.freesfdlist.size()),
                          static_cast<int>(service.inprocess.size()), static_cast<int>(service.waiting.size()),
                          static_cast<int>(service.requestCount), static_cast<int>(service.checkRequestCount),
                          static_cast<int>(service.cancelRequestCount), static_cast<int>(service.freeCount),
                          static_cast<int>(service.freeDeadCount));
      // These lists hold just ids and socket numbers. The sessions belong to connectionlist, which
      // contains the lent ones too: with two free and one lent connection, the loop below closes
      // three, each once.
      service.freesfdlist.clear();
      service.waiting.clear();
      service.inprocess.clear();
      // SncCloseConnection leaves the entry in place, so the list can be walked safely and is
      // emptied afterwards.
      for (SncConnectionEntry& entry : service.connectionlist)
        (void)SncCloseConnection(service.serviceId, service.sendCleanupTimeout, service.recvCleanupTimeout,
                                 &entry);
      service.connectionlist.clear();
    }
    host.servicelist.clear();
  }
  // Unregistered before the delete, so that SncContextGet does not return a freed context and a
  // later post-open on this thread is accepted.
  SncContextSet(nullptr);
  delete context;
  return 0;
}
