// The server frame: set-up, then the iterative or the concurrent loop.
// Reading one function of each shows where a connection is accepted
// (the spawner steps), handed over (ConcurrentRound) and closed.
#include <cstring>
#include <memory>

#include "base/log.h"
#include "pl/error.h"
#include "protocol/zvx_exchange.h"
#include "protocol/zvx_process.h"
#include "protocol/zvx_signal.h"
#include "server/spawner.h"
#include "server/trsys.h"
#include "server/zvx_service.h"
#include "trsys_internal.h"

namespace {

// Bounds the sending of the connection itself, item 19. trsys_items.cpp defines its own constant
// of the same value for items 1 to 18, so changing one leaves the other as it was.
constexpr std::uint32_t kItemSec = 5;

MV_Status Logged(MV_Status st, const char* text) {
  WriteErrLog(TRSYS_LOG, st, text);
  return st;
}

// The listeners and the iterative connection list belong to the daemon
// thread; they go with it however it ends (a stop ends it from inside a
// signal handler).
struct DaemonResources {
  TrnDesc* tcp = nullptr;
  TrnDesc* pipe = nullptr;
  // Stays null for the concurrent type, which tells the destructor that there is no list to walk.
  MV_ListHandle connections = nullptr;
  ~DaemonResources();
};

// Takes one record apart, the transaction handle first because OpenTr built it on the descriptor,
// then the descriptor, the buffer and the record's own list. A failing step does not stop the
// later ones, so one bad close does not keep the rest from being released.
void CloseConnection(TrSysConnection* rec, const char* closeText) {
  if (rec->trh != TR_NULL) {
    MV_Status st = CloseTr(&rec->trh);
    // TR_ABORTED is kept out of the log; other non-zero results are logged under the caller's
    // text, which tells the two callers apart.
    if (st != 0 && st != TR_ABORTED) WriteErrLog(TRSYS_LOG, st, closeText);
  }
  (void)TrnDescDestroy(&rec->desc);
  std::free(rec->buffer);
  rec->buffer = nullptr;
  if (rec->list != nullptr) {
    if (MV_Status st = MV_ListDestroy(&rec->list); st != 0)
      WriteErrLog(TRSYS_LOG, st, "TrSysDaemon: MV_ListDestroy(aplist)");
  }
}

// Closes every listed connection whose record asks for it (all of them when
// all is set) and removes it from the list.
MV_Status CloseFlagged(MV_ListHandle list, bool all, const char* closeText) {
  TrnDesc* id = nullptr;
  TrSysConnection rec;
  MV_Status g = MV_ListGetFirst(list, &id, &rec);
  while (g == 0) {
    // With records A, B and C and only B flagged, the walk passes A, closes and deletes B, then
    // starts again with A, C and the end. A restart follows only a deletion, so the list gets
    // shorter each time and the walk ends.
    if (all || rec.closeA != 0 || rec.closeB != 0) {
      CloseConnection(&rec, closeText);
      // A failed delete ends the walk, since starting again would meet the same record and close
      // it a second time.
      if (MV_Status st = MV_ListDeleteCurrent(list); st != 0)
        return Logged(st, "TrSysDaemon: MV_ListDeleteCurrent(list)");
      // Deleting moves the cursor on; start again from the first element.
      g = MV_ListGetFirst(list, &id, &rec);
      continue;
    }
    g = MV_ListGetNext(list, &id, &rec);
  }
  // MV_LIST_END is the normal way out; another code means the walk broke off early and goes to the
  // caller.
  if (g != MV_LIST_END) return Logged(g, "TrSysDaemon: MV_ListGetNext(list)");
  return 0;
}

DaemonResources::~DaemonResources() {
  if (connections != nullptr) {
    // The connections are closed before the list is destroyed, because their handles can be
    // reached here only through its records.
    CloseFlagged(connections, true, "TrSysDaemon: CloseTr(ITERATIVE,2)");
    if (MV_Status st = MV_ListDestroy(&connections); st != 0)
      WriteErrLog(TRSYS_LOG, st, "TrSysDaemon: MV_ListDestroy(list)");
  }
  (void)TrnDescDestroy(&tcp);
  (void)TrnDescDestroy(&pipe);
}

// One turn of the iterative loop: the spawner may yield a new connection, which becomes a list
// record, then the application's procedure works over the whole list and flagged records are
// closed. Without a new connection the middle part is skipped and the rest still runs. The spawner
// reads selectTimeout and the procedure gets a pointer to it, so what the procedure writes there
// governs the next round.
MV_Status IterativeRound(DaemonResources* r, TrSysDaemonParams* params, TrSysProcs* procs, const char* hostName,
                         std::uint32_t hostAddr, std::int32_t* selectTimeout) {
  TrnDesc* conn = nullptr;
  std::uint32_t clientAddr = 0xFFFFFFFFu, kind = 0, ready = 0;
  MV_Status st = ConnectionSpawner(r->tcp, r->pipe, &params->sockOpts, &conn, &clientAddr, &kind, r->connections,
                                   *selectTimeout, &ready);
  if (st != 0) return Logged(st, "TrSysDaemon: ConnectionSpawner");
  if (conn != nullptr) {
    TrSysConnection rec{};
    rec.desc = conn;
    rec.inUse = 1;
    rec.watch = 1;
    rec.fresh = 1;
    const std::uint32_t protocol = kind == TRN_CONN_PIPE ? TR_PROTO_UNIX : TR_PROTO_INET;
    // The record is not in the list yet, so on failure nothing else would destroy the descriptor.
    if ((st = OpenTr(&rec.trh, procs->structTable, conn, protocol, &params->params, TR_SLAVE)) != 0) {
      (void)TrnDescDestroy(&conn);
      return Logged(st, "TrSysDaemon: OpenTr(ITERATIVE)");
    }
    // Once the record is listed, CloseFlagged takes care of it; until then both the handle and the
    // descriptor have to be released by hand.
    if ((st = MV_ListAddTo(r->connections, &conn, &rec)) != 0) {
      (void)CloseTrLite(&rec.trh);
      (void)TrnDescDestroy(&conn);
      return Logged(st, "TrSysDaemon: MV_ListAddTo(list)");
    }
  }
  // A failing procedure is logged but does not skip the closing step below, so records it flagged
  // before failing are still closed.
  if (procs->iterative != nullptr &&
      (st = procs->iterative(ready, r->connections, hostName, hostAddr, clientAddr, selectTimeout)) != 0)
    Logged(st, "TrSysDaemon: TrIterative");
  if (MV_Status cst = CloseFlagged(r->connections, false, "TrSysDaemon: CloseTr(ITERATIVE,1)"); cst != 0) st = cst;
  return st;
}

// One hand-over: the frame's items down the new session's exchange pipe,
// then the connection itself, then the application's items. A failure costs
// this connection only.
MV_Status ConcurrentRound(TrnDesc* tcp, TrnDesc* pipe, TrSysDaemonParams* params, TrSysProcs* procs,
                          TrExchangeProc childExchange, TrExchangeProc parentExchange, const char* hostName,
                          std::uint32_t hostAddr) {
  // Both descriptors have owners, so each early return below gives them up without code of its
  // own.
  srv::OwnedDesc conn, exchange;
  // The starting address equals kNoClientAddress, so a connection for which the spawner sets no
  // address counts as one without.
  std::uint32_t clientAddr = 0xFFFFFFFFu, flag = 0, kind = 0;
  MV_Status st = ServerSpawner(&conn.d, &clientAddr, tcp, pipe, &params->sockOpts, &flag, &kind, TrSysDaemon_child,
                               &exchange.d);
  if (st != 0) return Logged(st, "TrSysDaemon: ServerSpawner");

  srv::FrameItems items;
  srv::PackFrameItems(&items, childExchange, hostName, hostAddr, clientAddr, procs, params,
                      kind == TRN_CONN_PIPE ? TR_PROTO_UNIX : TR_PROTO_INET);
  if ((st = srv::WriteFrameItems(exchange.d, items)) != 0) return st;
  // The descriptor may go only after WriteFrameItems has finished: ReadFrameItems expects exactly
  // items 1 to 18 in order before it.
  if ((st = TrnDescSend(conn.d, exchange.d, kItemSec, 0)) != 0)
    return Logged(st, "TrSysDaemon: can't write on the exchange descriptor(19)");
  if (parentExchange != nullptr && (st = parentExchange(exchange.d, procs, params)) != 0)
    return Logged(st, "TrSysDaemon: parent function call return an error");
  // The owners would destroy both descriptors anyway but drop the status; doing it here gets a
  // failure logged.
  if ((st = TrnDescDestroy(&exchange.d)) != 0) return Logged(st, "TrSysDaemon: can't destroy exchange descriptor");
  if ((st = TrnDescDestroy(&conn.d)) != 0) return Logged(st, "TrSysDaemon: can't destroy transaction descriptor");
  return 0;
}

}  // namespace

MV_Status StartDaemon() {
  MV_Status st = ZVX_CreateForkSubsystem();
  if (st != 0) WriteErrLog(TRSYS_START_LOG, st, "StartDaemon: ZVX_CreateForkSubsystem");
  return st;
}

MV_Status TrSysDaemon(TrSysDaemonParams* params, TrSysProcs* procs, std::int32_t* exitStatus,
                      std::uint32_t serverType, TrExchangeProc childExchange, TrExchangeProc parentExchange) {
  *exitStatus = 1;
  // Checked before anything is acquired, so this return has nothing to undo.
  if (serverType != TRSYS_ITERATIVE && serverType != TRSYS_CONCURRENT)
    return Logged(TRSYS_BAD_SERVER_TYPE, "TrSysDaemon: bad server type");
  ZVX_UseSignalEmulation();

  DaemonResources r;
  MV_Status st = 0;
  // Names the set-up step that failed, for the single log call further down; null means that the
  // failure has already been logged.
  const char* step = nullptr;
  char hostName[256] = {};
  std::uint32_t hostAddr = 0xFFFFFFFFu;
  if ((st = StartDaemon()) != 0) {
    step = "TrSysDaemon: StartDaemon";
  } else if (serverType == TRSYS_ITERATIVE &&
             // The key is the record's descriptor pointer itself, compared as bytes.
             (st = MV_ListCreate(&r.connections,
                                 sizeof(TrSysConnection::desc),  // NOLINT(bugprone-sizeof-expression)
                                 sizeof(TrSysConnection), MV_LIST_UNIQUE, MV_ListCompareBytes, nullptr)) != 0) {
    step = "TrSysDaemon: MV_ListCreate";
  } else {
    // Must follow MV_ListCreate, because the list handle is passed by value: registered earlier,
    // the handler would get null. For the concurrent type it is null.
    daemon_sigaction(procs->daemonClose, static_cast<std::int32_t>(serverType), params->daemonName, r.connections);
    if (procs->startUp != nullptr && (st = procs->startUp(params->startArg)) != 0) {
      step = "TrSysDaemon: Daemon StartUp function";
    } else if ((st = srv::FillSocketBuffers(params->params, &params->sockOpts, "TrSysDaemon: ProbeStruct")) != 0) {
      step = nullptr;  // logged where it failed
    } else {
      if (serverType == TRSYS_CONCURRENT && procs->serverClose != nullptr)
        ZVX_ServerSignalHook(procs->serverClose);
      if ((st = OpenDaemonSockets(hostName, &hostAddr, params->sockOpts.listen_tcp, params->sockOpts.listen_pipe,
                                  &r.tcp, &r.pipe, params->serviceName, params->socketFile, 1,
                                  params->sockOpts.so_reuseaddr, params->listenAddress)) != 0)
        step = "TrSysDaemon: OpenDaemonSockets";
    }
  }
  // Shared exit of the set-up chain. It also runs when no listener was opened yet, in which case
  // both pointers are still null.
  if (st != 0) {
    (void)TrnDescDestroy(&r.tcp);
    (void)TrnDescDestroy(&r.pipe);
    (void)ZVX_DestroyForkSubsystem();
    if (step != nullptr) WriteErrLog(TRSYS_LOG, st, step);
    return st;
  }

  if (serverType == TRSYS_ITERATIVE) {
    // postOpen runs for the iterative type only, after the listeners exist and before the service
    // is reported as running.
    if (procs->postOpen != nullptr && (st = procs->postOpen(params->startArg)) != 0)
      return Logged(st, "TrSysDaemon: DaemonStartUpPostOpenSockets");
    if ((st = SetServiceRunningStatus(0, 0)) != 0) return Logged(st, "TrSysDaemon: SetServiceRunningStatus");
    WriteErrLogFormat(MASTER_LOG, "DAEMON: READY TO ACCEPT SOCKET CONNECTIONS");
    std::int32_t selectTimeout = 0;
    // The round's status is dropped on purpose of the loop: failures are logged inside, and the
    // next round goes on with the remaining connections.
    for (;;) IterativeRound(&r, params, procs, hostName, hostAddr, &selectTimeout);
  }

  // Here a failed report is only logged and the daemon serves on, whereas the iterative branch
  // returns.
  if ((st = SetServiceRunningStatus(0, 0)) != 0) Logged(st, "TrSysDaemon: SetServiceRunningStatus");
  WriteErrLogFormat(MASTER_LOG, "DAEMON: READY TO ACCEPT SOCKET CONNECTIONS");
  for (;;) ConcurrentRound(r.tcp, r.pipe, params, procs, childExchange, parentExchange, hostName, hostAddr);
}

namespace {

constexpr std::uint32_t kDaemonMinBlock = 1024;
constexpr std::uint32_t kDaemonMaxBlock = 32768;
constexpr std::uint8_t kDaemonStaticCache = 10;
constexpr std::uint8_t kDaemonDynamicCache = 5;
constexpr std::uint32_t kDaemonSockMaxBuf = 32767;
constexpr std::uint32_t kDaemonSockMinBuf = 512;

// Negative settings become 0, the value that makes FillSocketBuffers derive the size from the
// block size. A key of -1 thus acts like 0, while 4096 is kept.
std::uint32_t BufferSize(std::int32_t size) { return static_cast<std::uint32_t>(size < 0 ? 0 : size); }

}  // namespace

void TrSysDaemonFrameSet(TrSysDaemonParams* dp, std::uint32_t block, std::uint32_t defBlock,
                         const TrSysSocketKeys& keys) {
  dp->params.blocksiz = block;
  dp->params.min_blocksiz = kDaemonMinBlock;
  dp->params.max_blocksiz = kDaemonMaxBlock;
  dp->params.def_blocksiz = defBlock;
  dp->params.static_cache = kDaemonStaticCache;
  dp->params.dynamic_cache = kDaemonDynamicCache;
  dp->sockOpts.maxbuf = kDaemonSockMaxBuf;
  dp->sockOpts.minbuf = kDaemonSockMinBuf;
  dp->sockOpts.so_rcvbuf = BufferSize(keys.rcvbuf);
  dp->sockOpts.so_sndbuf = BufferSize(keys.sndbuf);
  dp->sockOpts.so_linger = keys.linger != 0 ? 1 : 0;
  dp->sockOpts.so_reuseaddr = keys.reuseaddr != 0 ? 1 : 0;
  dp->sockOpts.so_keepalive = keys.keepalive != 0 ? 1 : 0;
}
