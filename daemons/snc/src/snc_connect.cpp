// Outgoing connections: the connect thread with its alarm, the hand-over
// between it and the daemon thread, and the opening and closing of pooled
// sessions on the daemon thread.
#include "snc_connect.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/security.h"
#include "client/baseaccess.h"
#include "client/items.h"
#include "client/requestq.h"
#include "client/signon.h"
#include "client/status.h"
#include "host/kal_startup.h"
#include "pl/bytes.h"
#include "pl/clock.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "pl/sysinfo.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "protocol/kal_requests.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"
#include "server/trsys.h"
#include "sncd_status.h"

namespace {

// How long the daemon waits for a new connect thread to reach its pipe, and
// how long either end waits for a hand-over message once it is due.
constexpr std::uint32_t kPipeWaitSec = 5;
// The longest the close of a pooled session may wait on the remote engine
// for each of its send and its answer: it runs on the daemon thread.
constexpr std::uint32_t kCleanupCapUs = 5'000'000;
// Below a millisecond a transport time-out would read as none at all.
constexpr std::uint32_t kMinWaitUs = 1000;
// Limits of the connect block's texts.
constexpr std::size_t kIniFileMax = 127;
constexpr std::size_t kSectionMax = 127;
constexpr std::size_t kHostNameMax = 99;
// The protocol word of the opens: the daemon keeps its own logging.
constexpr std::uint32_t kOpenWord = KAL_KEEP_LOGGING | A_01_02;
constexpr std::uint32_t kOpenWordOld = KAL_KEEP_LOGGING | A_01_01;
// What ZWSOP's password is read into.
constexpr std::uint16_t kSpecialInfoSize = 16;
// The pool's service an engine section names.
constexpr const char* kEngineService = "kaleng";
// Connect-thread exit code when its alarm ended it.
constexpr std::int32_t kAlarmExit = 3;

MV_Status Fail(MV_Status st, const std::string& text) { return MV_LogFailure(SNCD_LOG, st, text.c_str()); }

struct OwnedDesc {
  TrnDesc* d = nullptr;
  OwnedDesc() = default;
  explicit OwnedDesc(TrnDesc* desc) : d(desc) {}
  OwnedDesc(const OwnedDesc&) = delete;
  OwnedDesc& operator=(const OwnedDesc&) = delete;
  ~OwnedDesc() { (void)TrnDescDestroy(&d); }  // a failed close has nothing left to report to
  TrnDesc* release() { return std::exchange(d, nullptr); }
};

// A base access that, should the thread unwind (its alarm ran out), is let
// go without a word to the engine: closing would wait on the very engine
// that did not answer.
struct OwnedAccess {
  BaseAccess* ba = nullptr;
  OwnedAccess() = default;
  OwnedAccess(const OwnedAccess&) = delete;
  OwnedAccess& operator=(const OwnedAccess&) = delete;
  ~OwnedAccess() {
    if (ba == nullptr) return;
    TrnDesc* desc = nullptr;
    std::uint32_t block = 0, kind = 0;
    (void)SchedBaseRelease(&ba, &desc, &block, &kind);
    (void)TrnDescDestroy(&desc);
  }
  // SchedBaseClose, with nothing open any more not worth a line.
  void Close(const char* who) {
    if (ba == nullptr) return;
    const MV_Status st = SchedBaseClose(&ba);
    ba = nullptr;
    if (st != 0 && st != CAL_BASE_NOT_OPEN) WriteErrLog(SNCD_LOG, st, who);
  }
};

// SchedBaseOpenExt with the fallback to the older protocol level.
MV_Status OpenBase(OwnedAccess* access, std::uint16_t node, const char* iniFile, const char* section,
                   const char* host, const char* closeText) {
  std::uint16_t id = node;
  MV_Status st = SchedBaseOpenExt(&access->ba, kOpenWord, &id, iniFile, section, host);
  if (st == 0) return 0;
  access->Close(closeText);
  if (st != CAL_DB_VERSION_UNKNOWN) return st;
  id = node;
  st = SchedBaseOpenExt(&access->ba, kOpenWordOld, &id, iniFile, section, host);
  if (st != 0) access->Close(closeText);
  return st;
}

std::string Limited(const std::string& text, std::size_t max) { return text.substr(0, max); }

std::string PipeName(std::uint32_t threadId) { return "ZVX_SncConnection " + std::to_string(threadId); }

// Message-mode pipes: each write of the hand-over is read whole.
TrnSockOpts PipeOptions() {
  TrnSockOpts o{};
  o.maxbuf = 1;
  return o;
}

// Read by connect threads while a test may set it.
std::atomic<SncOpenConnectionFn> gOpen{nullptr};

// --- The connect thread's alarm -------------------------------------------------

// The connect thread's own state: its hand-over pipe (where the alarm's
// report goes) and its alarm.
struct AlarmState {
  bool running = false;
  std::uint64_t startMs = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<pl::Event> cancel;
};
thread_local AlarmState tAlarm;
thread_local TrnDesc* tPipe = nullptr;

std::uint64_t NowMs() { return pl::tick_ms64(); }

void ZVX_AlarmTimerApc(std::uint64_t generation);

// One waiter thread per arming stands in for the timer's completion routine:
// when the time runs out it queues the alarm's action to the connect thread,
// which runs it at its next wait (every transport wait takes queued calls).
bool AlarmArm(std::uint32_t seconds) {
  auto cancel = pl::create_event(true, false);
  std::shared_ptr<pl::Thread> target = pl::current_thread();
  if (cancel == nullptr || target == nullptr) return false;
  const std::uint64_t generation = ++tAlarm.generation;
  std::weak_ptr<pl::Thread> weak = target;
  auto waiter = pl::Thread::start([cancel, weak, seconds, generation]() -> std::int32_t {
    const pl::WaitResult r = pl::wait_any({cancel}, std::int64_t{seconds} * 1000, false);
    if (r.status != pl::WaitStatus::kTimeout) return 0;
    if (auto t = weak.lock()) (void)pl::queue_apc(t, [generation] { ZVX_AlarmTimerApc(generation); });
    return 0;
  });
  if (waiter == nullptr) return false;
  if (tAlarm.cancel) tAlarm.cancel->set();
  tAlarm.cancel = cancel;
  tAlarm.running = true;
  return true;
}

void RemoteConnectionHandler();

void ZVX_AlarmTimerApc(std::uint64_t generation) {
  // An alarm turned off or set again since it was queued does nothing.
  if (!tAlarm.running || generation != tAlarm.generation) return;
  tAlarm.running = false;
  tAlarm.cancel.reset();
  RemoteConnectionHandler();
}

// Sends the hand-over message: the descriptor (or none), the block size and
// the version, then reads the daemon's answer.
MV_Status SendHandOver(TrnDesc* pipe, TrnDesc* desc, std::uint32_t blockSize, const std::string& version,
                       std::uint32_t answerSec, const char* who) {
  const std::string w(who);
  if (MV_Status st = TrnDescSend(desc, pipe, kPipeWaitSec, 0)) return Fail(st, w + ": TrnDescSend");
  std::uint8_t block[SNC_HANDOVER_BLOCK_SIZE];
  pl::put_le32(block, blockSize);
  std::uint32_t len = sizeof block;
  if (MV_Status st = TrnDescWrite(pipe, block, &len, kPipeWaitSec, 0))
    return Fail(st, w + ": TrnDescWrite(block)");
  char text[SNC_HANDOVER_VERSION_SIZE] = {};
  version.copy(text, sizeof text - 1);
  len = sizeof text;
  if (MV_Status st = TrnDescWrite(pipe, text, &len, kPipeWaitSec, 0))
    return Fail(st, w + ": TrnDescWrite(version)");
  std::uint8_t answer = 1;
  len = 1;
  if (MV_Status st = TrnDescRead(pipe, &answer, &len, answerSec, 0)) return Fail(st, w + ": TrnDescRead(buffer)");
  return 0;
}

// The alarm's action on the connect thread: report the failure, then end the
// thread; what it holds is let go as the stack unwinds.
void RemoteConnectionHandler() {
  if (tPipe != nullptr) {
    if (SendHandOver(tPipe, nullptr, 0, SNC_FAILURE_VERSION, kPipeWaitSec, "RemoteConnectionHandler") != 0)
      WriteErrLogFormat(SNCD_LOG, "Kalsncd: Child is dead");
    tPipe = nullptr;  // the thread's procedure destroys it as the stack unwinds
  }
  WriteErrLogFormat(SNCD_LOG, "SncRemoteConnection_thread: abnormal exit, child been signaled");
  throw pl::ThreadEnd{kAlarmExit};
}

// The connect thread logs into the daemon's log, as every thread of a server
// enables its own logging.
void ThreadLogging(const std::string& logFile) {
  if (logFile.empty()) return;
  if (EnableLogging(KalLogTableGet) != 0) return;
  KalLoggingEndsWithThread();
  (void)SetLog(MASTER_LOG, 1, logFile.c_str());
  (void)SetLogLevel(MASTER_LOGGING);
}

// Where a pending connect stands against its time limit.
bool Overdue(const SncSocketPair& pair, std::uint32_t now) {
  return now >= pair.startTime + std::uint32_t{pair.connect_timeout} + SNC_HANDOVER_GRACE;
}

std::uint32_t Minutes(std::uint32_t seconds) { return seconds / SNC_SECONDS_PER_MINUTE; }

void NotEstablished(const SncHost& host, const SncService& service) {
  WriteErrLogFormat(SNCD_LOG,
                    "Connection not established: Host = %s (%s)\n"
                    "                            Service = %s",
                    host.hostName.c_str(), host.dotted.c_str(), service.serviceId.c_str());
}

// The read side of one hand-over: the descriptor (null when the connect
// failed), the block size and the version.
MV_Status ReadHandOver(TrnDesc* pipe, TrnDesc** desc, std::uint32_t* blockSize, std::string* version) {
  if (MV_Status st = TrnDescRecv(desc, pipe, kPipeWaitSec, 0))
    return Fail(st, "ConnectionManagement: TrnDescRecv");
  std::uint8_t block[SNC_HANDOVER_BLOCK_SIZE] = {};
  std::uint32_t len = sizeof block;
  MV_Status st = TrnDescRead(pipe, block, &len, kPipeWaitSec, 0);
  if (st == 0 && len != sizeof block) st = PIPE_READ_FAIL;
  if (st != 0) return Fail(st, "ConnectionManagement: TrnDescRead(block)");
  *blockSize = pl::get_le32(block);
  char text[SNC_HANDOVER_VERSION_SIZE] = {};
  len = sizeof text;
  st = TrnDescRead(pipe, text, &len, kPipeWaitSec, 0);
  if (st == 0 && len != sizeof text) st = PIPE_READ_FAIL;
  if (st != 0) return Fail(st, "ConnectionManagement: TrnDescRead(version)");
  text[sizeof text - 1] = '\0';  // the field's last byte ends the text whatever came
  *version = text;
  return 0;
}

}  // namespace

void SncOpenConnectionSet(SncOpenConnectionFn fn) { gOpen.store(fn); }

std::uint32_t ZVX_Alarm(std::uint32_t seconds) {
  if (!tAlarm.running) {
    if (seconds == 0) return 0;
    tAlarm.startMs = NowMs();
    (void)AlarmArm(seconds);  // not running when it could not be set, as the timer's failure
    return 0;
  }
  const auto elapsed = static_cast<std::uint32_t>((NowMs() - tAlarm.startMs) / 1000);
  if (seconds == 0) {
    ++tAlarm.generation;  // an expiry already queued finds it off
    if (tAlarm.cancel) tAlarm.cancel->set();
    tAlarm.cancel.reset();
    tAlarm.running = false;
    return elapsed;
  }
  return AlarmArm(seconds) ? elapsed : 0;
}

// --- Connect thread ----------------------------------------------------------------

MV_Status SncRemoteConnection(const SncConnectBlock& block, TrnDesc** pipe) {
  *pipe = nullptr;
  auto copy = std::make_shared<SncConnectBlock>();
  copy->head = block.head;
  copy->iniFile = Limited(block.iniFile, kIniFileMax);
  copy->inisection = Limited(block.inisection, kSectionMax);
  copy->hostName = Limited(block.hostName, kHostNameMax);
  copy->logFile = block.logFile;
  copy->nodeId = block.nodeId;
  copy->connect_timeout = block.connect_timeout;
  copy->request_chunk_size = block.request_chunk_size;

  std::shared_ptr<pl::Thread> thread =
      pl::Thread::start([copy]() -> std::int32_t { return SncRemoteConnection_thread(*copy); });
  if (thread == nullptr) return Fail(SNCD_CONNECT_SETUP_FAIL, "SncRemoteConnection: _beginthreadex");
  pl::yield_now();

  const char* step = nullptr;
  OwnedDesc listener, conn;
  TrnAddr address{};
  const TrnSockOpts opts = PipeOptions();
  std::uint32_t ready = 0;
  auto acceptSet = std::make_unique<TrnDescSet>();
  const TrnTimeout wait{kPipeWaitSec, 0};
  pl::PeerCredentials peer;
  if (!TrnAddrPipe(&address, PipeName(thread->id()).c_str()) ||
      TrnDescCreate(&listener.d, DESC_PIPE, &address, &opts) != 0) {
    step = "SncRemoteConnection: can't create listener pipe";
  } else if (TrnDescBindAndListen(listener.d) != 0) {
    step = "SncRemoteConnection: can't bind listener pipe";
  } else if (acceptSet->count = 1, acceptSet->desc[0] = listener.d,
             TrnDescSelect(&ready, nullptr, nullptr, acceptSet.get(), &wait) != 0 || ready == 0) {
    step = "SncRemoteConnection: TrnDescSelect";
  } else if (TrnDescAcceptPending(&conn.d, listener.d) != 0) {
    step = "SncRemoteConnection: can't accept connetion on listener descriptor";
  } else if (!pl::peer_credentials(conn.d->handle, &peer) || peer.pid != pl::process_id()) {
    // The pipe's name is no secret: only this process's connect thread may
    // hand a connection over on it.
    step = "SncRemoteConnection: the pipe's peer is not this process";
  } else if (TrnDescAcceptIdentity(conn.d, std::int64_t{kPipeWaitSec} * 1000) != 0) {
    step = "SncRemoteConnection: can't accept connetion on listener descriptor (identity)";
  }
  if (step != nullptr) {
    thread->terminate();  // it ends at its next wait, letting go of what it holds
    return Fail(SNCD_CONNECT_SETUP_FAIL, step);
  }
  *pipe = conn.release();
  return 0;
}

std::int32_t SncRemoteConnection_thread(const SncConnectBlock& block) {
  pl::name_this_thread("kalsncd-connect");
  ThreadLogging(block.logFile);
  OwnedDesc pipe;
  TrnAddr address{};
  const TrnSockOpts opts = PipeOptions();
  MV_Status st = 0;
  if (!TrnAddrPipe(&address, PipeName(pl::current_thread_id()).c_str()) ||
      (st = TrnDescCreate(&pipe.d, DESC_PIPE, nullptr, &opts)) != 0) {
    return static_cast<std::int32_t>(
        Fail(st != 0 ? st : TRN_INVALID_DESC, "SncRemoteConnection_thread: can't open listener pipe"));
  }
  if ((st = TrnDescConnect(pipe.d, &address)) != 0)
    return static_cast<std::int32_t>(Fail(st, "SncRemoteConnection_thread: can't connect to listener pipe"));
  tPipe = pipe.d;
  st = SncRemoteConnectionHandler(block, pipe.d);
  tPipe = nullptr;
  return static_cast<std::int32_t>(st);
}

MV_Status SncRemoteConnectionHandler(const SncConnectBlock& block, TrnDesc* pipe) {
  (void)ZVX_Alarm(block.connect_timeout);
  SncOpened opened;
  const SncOpenConnectionFn open = gOpen.load();
  const MV_Status st = (open != nullptr ? open : OpenConnection)(block, &opened);
  (void)ZVX_Alarm(0);
  OwnedDesc session(st == 0 ? opened.desc : nullptr);
  if (st != 0 && opened.desc != nullptr) (void)TrnDescDestroy(&opened.desc);
  // The daemon answers at its next pass, which comes at the latest when the
  // pool's connect_timeout has run out.
  const std::uint32_t answerSec = std::uint32_t{block.connect_timeout} + SNC_HANDOVER_GRACE;
  const MV_Status sent =
      st == 0 ? SendHandOver(pipe, session.d, opened.blockSize, opened.version, answerSec,
                             "SncRemoteConnectionHandler")
              : SendHandOver(pipe, nullptr, 0, SNC_FAILURE_VERSION, answerSec, "SncRemoteConnectionHandler");
  if (sent != 0) WriteErrLogFormat(SNCD_LOG, "Kalsncd: Child is dead");
  // The daemon continues the session over its own copy of the socket; this
  // thread's copy is closed without a word to the remote engine. Had the
  // hand-over failed, that close ends the session.
  return 0;
}

MV_Status OpenConnection(const SncConnectBlock& block, SncOpened* opened) {
  *opened = SncOpened{};
  if (block.inisection.find(kEngineService) == std::string::npos) {
    (void)ZVX_Alarm(0);
    return Fail(KAL_NOT_ENGINE_SECTION, "OpenConnection: invalid section");
  }
  OwnedAccess remote;
  MV_Status st = OpenBase(&remote, block.nodeId, block.iniFile.c_str(), block.inisection.c_str(),
                          block.hostName.c_str(), "OpenConnection: SchedBaseClose");
  if (st != 0) {
    (void)ZVX_Alarm(0);
    return Fail(st, "OpenConnection: SchedBaseOpenOnHost");
  }
  const char* step = nullptr;
  char version[KAL_VERSION_TEXT_SIZE] = {};
  if ((st = ClientIdentifyToServer(remote.ba, 0, block.head.programName.c_str(), block.head.programVersion.c_str(),
                                   "")) != 0) {
    step = "OpenConnection: ClientIdentifyToServer";
  } else if ((st = KalVersionGet(remote.ba, 0, KAL_VERSION_ENGINE, nullptr, nullptr, nullptr, nullptr, version)) !=
             0) {
    step = "OpenConnection: VersionGet(kalengd)";
  } else if ((st = ResetZWSQueue(block.iniFile.c_str(), SNC_LOCAL_SECTION, block.nodeId,
                                 block.request_chunk_size)) != 0) {
    // The local nodes are reached through the daemon's own section: the
    // pool's may name the remote engine's port, which is no way to this one.
    step = "OpenConnection: ResetZWSQueue";
  }
  if (step != nullptr) {
    // Still under the alarm: a remote engine that stops answering now cannot
    // hold the close either.
    remote.Close("OpenConnection: SchedBaseClose");
    (void)ZVX_Alarm(0);
    return Fail(st, step);
  }
  std::uint32_t kind = 0;
  if ((st = SchedBaseRelease(&remote.ba, &opened->desc, &opened->blockSize, &kind)) != 0) {
    (void)ZVX_Alarm(0);
    return Fail(st, "OpenConnection: SchedBaseRelease");
  }
  remote.ba = nullptr;
  opened->version = Limited(version, SNC_HANDOVER_VERSION_SIZE - 1);
  (void)ZVX_Alarm(0);
  return 0;
}

MV_Status ResetZWSQueue(const char* iniFile, const char* section, std::uint16_t remoteNode,
                        std::uint32_t request_chunk_size) {
  MV_ListHandle nodes = nullptr;
  if (MV_Status st = GetLocalNodes(iniFile, &nodes))
    return Fail(st, "ResetZWSQueue: GetLocalNodes(localnodelist)");
  std::vector<std::uint16_t> ids;
  std::uint16_t id = 0;
  MV_Status g = MV_ListGetFirst(nodes, &id, nullptr);
  for (; g == 0; g = MV_ListGetNext(nodes, &id, nullptr)) ids.push_back(id);
  (void)MV_ListDestroy(&nodes);  // nothing is left to do with it either way
  if (g != MV_LIST_END) return Fail(g, "ResetZWSQueue: MV_ListGetNext(localnodelist)");
  std::string host;
  if (!pl::host_name(host)) return Fail(SNCD_HOSTNAME_FAIL, "ResetZWSQueue: gethostname");

  for (const std::uint16_t node : ids) {
    OwnedAccess local;
    MV_Status st = OpenBase(&local, node, iniFile, section, host.c_str(), "ResetZWSQueue: SchedBaseClose");
    if (st != 0) return Fail(st, "ResetZWSQueue: SchedBaseOpenOnHost");
    const char* step = nullptr;
    std::uint32_t total = 0;
    if ((st = SchedBaseOpenFor_ZWSOP(local.ba, node)) != 0) {
      step = "ResetZWSQueue: SchedBaseOpenFor_ZWSOP";
    } else if ((st = RequestQueueStatusReset(local.ba, 0, 0, remoteNode, 0, KAL_RQ_UNSERVICEABLE, 0, 0, nullptr,
                                             KAL_RQ_WAITING, request_chunk_size, &total)) != 0 &&
               st != CAL_NODE_NOT_FOUND) {
      step = "ResetZWSQueue: RequestQueueStatusReset";
    }
    local.Close("ResetZWSQueue: SchedBaseClose");
    if (step != nullptr) return Fail(st, step);
  }
  return 0;
}

MV_Status SchedBaseOpenFor_ZWSOP(BaseAccess* ba, std::uint16_t localNode) {
  char password[kSpecialInfoSize] = {};
  if (MV_Status st = SpecialInfoGet(ba, 0, nullptr, password, sizeof password))
    return Fail(st, "SchedBaseOpenFor_ZWSOP: SpecialInfoGet");
  password[sizeof password - 1] = '\0';
  const KalXItemId zwsop{KAL_ZWSOP_ITEM, localNode};
  const MV_Status st =
      SchedBaseOpenForItem(ba, &zwsop, password, PassWordCheckValueGet(password) | KAL_SIGNON_SCRAMBLED);
  std::memset(password, 0, sizeof password);
  if (st != 0) return Fail(st, "SchedBaseOpenFor_ZWSOP: SchedBaseOpenForItem");
  return 0;
}

// --- Daemon thread: the hand-overs and the pool -------------------------------------

MV_Status ConnectionManagement(SncContext* context) {
  auto readSet = std::make_unique<TrnDescSet>();
  readSet->count = 0;
  for (const SncSocketPair& p : context->socketpairlist)
    if (p.desc != nullptr && readSet->count < TRN_DESC_SET_MAX) readSet->desc[readSet->count++] = p.desc;
  if (readSet->count > 0) {
    std::uint32_t ready = 0;
    const TrnTimeout none{0, 0};
    if (TrnDescSelect(&ready, readSet.get(), nullptr, nullptr, &none) != 0)
      return Fail(SNCD_POLL_FAIL, "ConnectionManagement: select");
    if (ready == 0) readSet->count = 0;
  }
  const std::uint32_t now = SncNow();
  for (auto it = context->socketpairlist.begin(); it != context->socketpairlist.end();) {
    SncSocketPair& p = *it;
    if (p.desc == nullptr || !TrnDescIsSet(p.desc, readSet.get())) {
      if (p.desc != nullptr && !Overdue(p, now)) {
        ++it;
        continue;
      }
      // A connect that neither reported nor ended when its alarm should
      // have stopped it: the pool counts it failed and waits for its retry;
      // the thread, should it ever go on, finds its pipe gone.
      WriteErrLogFormat(SNCD_LOG, "Kalsncd: Found dead child");
      if (SncFailConnection(context, p.dotted, p.serviceId) != 0)
        WriteErrLogFormat(SNCD_LOG, "ConnectionManagement: SncFailConnection");
      (void)TrnDescDestroy(&p.desc);
      it = context->socketpairlist.erase(it);
      continue;
    }
    TrnDesc* desc = nullptr;
    std::uint32_t blockSize = 0;
    std::string version;
    bool failed = false;
    MV_Status st = ReadHandOver(p.desc, &desc, &blockSize, &version);
    if (st == 0) {
      if (desc != nullptr) {
        if (SncSuccessConnection(context, p.dotted, p.serviceId, desc, blockSize, version.c_str()) != 0)
          WriteErrLogFormat(SNCD_LOG, "ConnectionManagement: SncSuccessConnection");
      } else {
        failed = true;
        if (SncFailConnection(context, p.dotted, p.serviceId) != 0)
          WriteErrLogFormat(SNCD_LOG, "ConnectionManagement: SncFailConnection");
      }
      const std::uint8_t answer = SNC_HANDOVER_ANSWER;
      std::uint32_t len = 1;
      if ((st = TrnDescWrite(p.desc, &answer, &len, kPipeWaitSec, 0)) != 0)
        WriteErrLog(SNCD_LOG, st, "ConnectionManagement: TrnDescWrite(buffer)");
    } else {
      (void)TrnDescDestroy(&desc);
    }
    if (st != 0) {
      WriteErrLogFormat(SNCD_LOG, "Kalsncd: Found dead child");
      // A failure already recorded for this connect is not counted twice.
      if (!failed && SncFailConnection(context, p.dotted, p.serviceId) != 0)
        WriteErrLogFormat(SNCD_LOG, "ConnectionManagement: SncFailConnection");
    }
    (void)TrnDescDestroy(&p.desc);
    it = context->socketpairlist.erase(it);
  }
  return 0;
}

MV_Status SncSuccessConnection(SncContext* context, const std::string& dotted, const std::string& serviceId,
                               TrnDesc* sock, std::uint32_t blockSize, const char* version) {
  OwnedDesc owned(sock);
  SncHost* host = SncHostFind(*context, dotted);
  SncService* service = host != nullptr ? SncServiceFind(*host, serviceId) : nullptr;
  MV_Status st = 0;
  if (service == nullptr) {
    st = Fail(MV_LIST_NOT_FOUND, host == nullptr ? "SncSuccessConnection: MV_ListGet(hostlist)"
                                                 : "SncSuccessConnection: MV_ListGet(servicelist)");
  } else {
    service->failing = 0;
    service->connecting = 0;
    service->lastFailure = 0;
    service->waitBeforeRetry = 0;
    if (service->unstable == 0 && service->numToDisconnect > 0) {
      NotEstablished(*host, *service);
      if (service->numToConnect > 0) --service->numToConnect;
      --service->numToDisconnect;
    } else {
      if (service->unstable != 0) {
        service->unstable = 0;
        service->numToConnect -= std::min(service->numToConnect, service->numToDisconnect);
        service->numToDisconnect = 0;
      }
      if (service->numToConnect > 0) {
        st = IncreaseConnection(host, service, owned.d, blockSize);
        // A session the pool cannot take over counts as a failed connect,
        // so that the pool waits before it tries again.
        if (st != 0) (void)SncFailConnection(context, dotted, serviceId);
        if (st == 0) {
          (void)owned.release();
          service->version = Limited(version, SNC_HANDOVER_VERSION_SIZE - 1);
          ++service->numConnect;
          --service->numToConnect;
          service->connected = 1;
          WriteErrLogFormat(SNCD_LOG,
                            "Connection established: Host = %s (%s)\n"
                            "                        Service = %s",
                            host->hostName.c_str(), host->dotted.c_str(), service->serviceId.c_str());
        }
      } else {
        WriteErrLogFormat(SNCD_LOG,
                          "Kalsncd: Connection not established\n"
                          "         Connection removed from %s (%s)",
                          host->hostName.c_str(), service->serviceId.c_str());
      }
    }
  }
  if (st != 0 && context->debug)
    WriteErrLogFormat(SNCD_LOG,
                      "SncSuccessConnection: inet addr = %s\n"
                      "                      service = %s\n"
                      "                      version = %s\n"
                      "                      sfd = %d",
                      dotted.c_str(), serviceId.c_str(), version != nullptr ? version : "",
                      owned.d != nullptr ? owned.d->handle : SNC_NO_SOCKET);
  return st;
}

MV_Status SncFailConnection(SncContext* context, const std::string& dotted, const std::string& serviceId) {
  SncHost* host = SncHostFind(*context, dotted);
  SncService* service = host != nullptr ? SncServiceFind(*host, serviceId) : nullptr;
  if (service == nullptr) {
    const MV_Status st = Fail(MV_LIST_NOT_FOUND, host == nullptr ? "SncFailConnection: MV_ListGet(hostlist)"
                                                                 : "SncFailConnection: MV_ListGet(servicelist)");
    if (context->debug)
      WriteErrLogFormat(SNCD_LOG,
                        "SncFailConnection: Inet addr = %s\n"
                        "                   Service = %s",
                        dotted.c_str(), serviceId.c_str());
    return st;
  }
  if (service->unstable == 0 && service->numToDisconnect > 0) {
    NotEstablished(*host, *service);
    if (service->numToConnect > 0) --service->numToConnect;
    --service->numToDisconnect;
    service->failing = 0;
    service->connecting = 0;
    service->lastFailure = 0;
    service->waitBeforeRetry = 0;
    return 0;
  }
  if (service->failing == 0) {
    service->failing = 1;
    ++service->numConnectFail;
  }
  service->connecting = 0;
  service->lastFailure = SncNow();
  if (service->waitBeforeRetry == 0) service->waitBeforeRetry = SNC_FIRST_RETRY_WAIT;
  else if (service->waitBeforeRetry < service->maxWaitBeforeRetry)
    service->waitBeforeRetry = std::min(service->waitBeforeRetry * 2, service->maxWaitBeforeRetry);
  else service->waitBeforeRetry = service->maxWaitBeforeRetry;
  if (service->waitBeforeRetry == SNC_SECONDS_PER_MINUTE)
    WriteErrLogFormat(SNCD_LOG,
                      "Connection failed: Host = %s (%s)\n"
                      "                   Service = %s\n"
                      "                   Retry in 1 minute",
                      host->hostName.c_str(), host->dotted.c_str(), service->serviceId.c_str());
  else
    WriteErrLogFormat(SNCD_LOG,
                      "Connection failed: Host = %s (%s)\n"
                      "                   Service = %s\n"
                      "                   Retry in %lu minutes",
                      host->hostName.c_str(), host->dotted.c_str(), service->serviceId.c_str(),
                      Minutes(service->waitBeforeRetry));
  return 0;
}

MV_Status IncreaseConnection(SncHost* host, SncService* service, TrnDesc* sock, std::uint32_t blockSize) {
  (void)host;
  service->params.blocksiz = blockSize;
  // The engine opens its end with the same kind as the session actually
  // runs over (two installations on one machine talk over TCP).
  const std::uint32_t protocol = sock->kind == DESC_PIPE ? TR_PROTO_UNIX : TR_PROTO_INET;
  TrHandle trh = TR_NULL;
  if (service->serviceId.rfind(kEngineService, 0) == 0) {
    if (MV_Status st =
            OpenTr(&trh, KalStructTableGet, sock, protocol, &service->params, TR_MASTER | TR_NO_HANDSHAKE))
      return Fail(st, "IncreaseConnection: OpenTr(kaleng)");
  }
  service->connectionlist.push_back(SncConnectionEntry{sock->handle, trh});
  service->freesfdlist.push_back(sock->handle);
  return 0;
}

MV_Status KALSNC_SchedBaseClose(TrHandle trh) {
  if (trh == TR_NULL) return Fail(SNCD_NO_REMOTE_SESSION, "KALSNC_SchedBaseClose: handle is NULL");
  const TrHeader request{REQ_dbSchedBaseClose, 0, 0};
  const char* step = nullptr;
  MV_Status engine = 0;
  TrHeader answer{};
  MV_Status st = PutTrRequest(trh, &request);
  if (st != 0) step = "KALSNC_SchedBaseClose: PutTrRequest";
  else if ((st = GetTrResponse(trh, &answer)) != 0) step = "KALSNC_SchedBaseClose: GetTrResponse";
  else if ((st = GetTrDataF(trh, I_ERRCODE, &engine)) != 0) step = "KALSNC_SchedBaseClose: GetTrDataF";
  if (step != nullptr) {
    // A session whose transport already failed has nothing more to say.
    if (GetTrSockErr(trh) == 0) WriteErrLog(SNCD_LOG, st, step);
    return st;
  }
  return engine;
}

MV_Status SncCloseConnection(const std::string& serviceId, std::uint32_t sendCleanupUs,
                             std::uint32_t recvCleanupUs, SncConnectionEntry* entry) {
  bool failed = false;
  if (entry->trh != TR_NULL) {
    // Bounded: a remote engine that no longer answers must not hold the
    // daemon's one thread (0 would mean no limit at all).
    const auto bound = [](std::uint32_t us) {
      const std::uint32_t b = us == 0 ? kCleanupCapUs : std::clamp(us, kMinWaitUs, kCleanupCapUs);
      return TrTimeout{b / 1'000'000, b % 1'000'000};
    };
    entry->trh->send_timeout = bound(sendCleanupUs);
    entry->trh->recv_timeout = bound(recvCleanupUs);
    if (serviceId.rfind(kEngineService, 0) == 0 && KALSNC_SchedBaseClose(entry->trh) != 0) failed = true;
    if (TrSysClientClose(&entry->trh) != 0) failed = true;
  } else {
    // A pool that opened no protocol over the socket closes the socket alone.
    TrnDesc* d = nullptr;
    if (TrnDescFromFileDescriptor(&d, DESC_ISOCKET, entry->sfd) != 0 || TrnDescDestroy(&d) != 0) failed = true;
  }
  if (failed) WriteErrLogFormat(SNCD_LOG, "Kalsncd: Connection closed");
  entry->trh = TR_NULL;
  return 0;
}

MV_Status SncDecreaseConnection(std::int32_t socket, SncService* service) {
  auto it = std::find_if(service->connectionlist.begin(), service->connectionlist.end(),
                         [socket](const SncConnectionEntry& e) { return e.sfd == socket; });
  if (it == service->connectionlist.end())
    return Fail(MV_LIST_NOT_FOUND, "SncDecreaseConnection: MV_ListGet(connectionlist)");
  (void)SncCloseConnection(service->serviceId, service->sendCleanupTimeout, service->recvCleanupTimeout, &*it);
  service->connectionlist.erase(it);
  if (service->numConnect > 0) --service->numConnect;
  if (service->numConnect == 0) service->connected = 0;
  return 0;
}

std::uint32_t SncAddressKind(const SncService* service, std::int32_t socket) {
  for (const SncConnectionEntry& e : service->connectionlist) {
    if (e.sfd != socket) continue;
    if (e.trh != TR_NULL && e.trh->sfd != nullptr)
      return e.trh->sfd->kind == DESC_PIPE ? TR_PROTO_UNIX : TR_PROTO_INET;
    return 0;
  }
  return 0;
}
