// The session thread's side of the concurrent frame, and the client frame.
#include <algorithm>

#include "base/log.h"
#include "protocol/zvx_signal.h"
#include "server/trsys.h"
#include "trsys_internal.h"

namespace {

constexpr std::uint32_t kItemSec = 5;

// The session's protocol handle. A session ended by a signal leaves without
// any exchange with the client; the normal end closes it in order first.
struct OwnedTr {
  TrHandle h = TR_NULL;
  OwnedTr() = default;
  OwnedTr(const OwnedTr&) = delete;
  OwnedTr& operator=(const OwnedTr&) = delete;
  ~OwnedTr() {
    if (h != TR_NULL) (void)CloseTrLite(&h);
  }
};

}  // namespace

MV_Status TrSysDaemon_child(TrnDesc* exchange) {
  srv::FrameItems items;
  if (MV_Status st = srv::ReadFrameItems(exchange, &items); st != 0) return st;
  TrExchangeProc childExchange = nullptr;
  TrSysProcs procs;
  TrSysDaemonParams params;
  srv::UnpackFrameItems(items, &childExchange, &procs, &params);

  srv::OwnedDesc conn;
  if (MV_Status st = TrnDescRecv(&conn.d, exchange, kItemSec, 0); st != 0 || conn.d == nullptr) {
    if (st == 0) st = PIPE_READ_FAIL;
    WriteErrLog(TRSYS_LOG, st, "TrSysDaemon_child: can't read from exchange descriptor(19)");
    return st;
  }
  if (childExchange != nullptr) {
    if (MV_Status st = childExchange(exchange, &procs, &params); st != 0) {
      WriteErrLog(TRSYS_LOG, st, "TrSysDaemon_child: child function call return an error");
      return st;
    }
  }
  if (procs.serverClose != nullptr) ZVX_ServerSignalHook(procs.serverClose);

  // After the child exchange, so that the refusal is logged where the
  // session's own records go.
  srv::PendingPlace place;
  if (MV_Status st = place.Take(items.clientAddr); st != 0) {
    WriteErrLog(TRSYS_LOG, st,
                st == TRSYS_TOO_MANY_PENDING
                    ? "TrSysDaemon_child: too many sessions not yet established from the client address"
                    : "TrSysDaemon_child: too many sessions not yet established");
    return st;
  }

  // The pipe's id exchange and the handshake are the session's own: the
  // accept loop took the connection without waiting on the client. Both are
  // over within the open wait, or the session ends here.
  const std::uint32_t openWait = TrSysOpenWait();
  if (MV_Status st = TrnDescAcceptIdentity(conn.d, openWait != 0 ? std::int64_t{openWait} * 1000 : -1); st != 0) {
    WriteErrLog(TRSYS_LOG, st, "TrSysDaemon_child: TrnDescAcceptIdentity");
    return st;
  }
  TrParams openParams = params.params;
  if (openWait != 0 && (openParams.recv_timeout == 0 || openParams.recv_timeout > openWait))
    openParams.recv_timeout = static_cast<std::uint16_t>(std::min<std::uint32_t>(openWait, 65535));
  OwnedTr trh;
  if (MV_Status st = OpenTr(&trh.h, procs.structTable, conn.d, items.protocol, &openParams, TR_SLAVE); st != 0) {
    WriteErrLog(TRSYS_LOG, st, "TrSysDaemon_child: OpenTr(CONCURRENT)");
    return st;
  }
  TrSetRecvTimeout(trh.h, params.params.recv_timeout);
  MV_Status result = 0;
  if (procs.engine != nullptr)
    result = procs.engine(trh.h, items.hostName, items.hostAddr, items.clientAddr, params.startArg);
  // Given back before the connection closes, so that a client that sees
  // the end may connect again at once.
  place.Release();
  if (result != 0) WriteErrLog(TRSYS_LOG, result, "TrSysDaemon_child: TrEngine");
  // The handle is closed while its connection still exists; after the
  // client's close request nothing more is exchanged.
  const MV_Status closed = CloseTr(&trh.h);
  if (closed == TR_ABORTED) WriteErrLog(TRSYS_LOG, closed, "TrSysDaemon_child: CloseTr executed AbortTr");
  else if (closed != 0) WriteErrLog(TRSYS_LOG, closed, "TrSysDaemon_child: CloseTr");
  (void)TrnDescDestroy(&conn.d);
  return result;
}

MV_Status TrSysClientOpen(TrHandle* trh, const TrSysClientParams* params, TrStructTableFn structTable) {
  *trh = TR_NULL;
  TrnSockOpts opts = params->sockOpts;
  if (MV_Status st = srv::FillSocketBuffers(params->params, &opts, "TrSysClientOpen: ProbeStruct"); st != 0)
    return st;
  TrnDesc* desc = nullptr;
  std::uint32_t kind = 0;
  if (MV_Status st = OpenClientSocket(&desc, params->serviceName, params->defaultPort, params->hostName,
                                      params->socketFile, params->retries, &opts, &kind, params->pipeWaitMs);
      st != 0) {
    WriteErrLog(TRSYS_LOG, st, "TrSysClientOpen: OpenClientSocket");
    return st;
  }
  const std::uint32_t protocol = kind == TRN_CONN_PIPE ? TR_PROTO_UNIX : TR_PROTO_INET;
  if (MV_Status st = OpenTr(trh, structTable, desc, protocol, &params->params, TR_MASTER); st != 0) {
    (void)TrnDescDestroy(&desc);
    *trh = TR_NULL;
    WriteErrLog(TRSYS_LOG, st, "TrSysClientOpen: OpenTr");
    return st;
  }
  return 0;
}

MV_Status TrSysClientClose(TrHandle* trh) {
  if (trh == nullptr || *trh == TR_NULL) return 0;
  TrnDesc* desc = (*trh)->sfd;
  const MV_Status st = CloseTr(trh);
  if (st == TR_ABORTED) WriteErrLog(TRSYS_LOG, st, "TrSysClientClose: CloseTr executed AbortTr");
  else if (st != 0) WriteErrLog(TRSYS_LOG, st, "TrSysClientClose: CloseTr");
  (void)TrnDescDestroy(&desc);
  return st;
}
