// The steps of the concurrent and the iterative server loop.
#include "server/spawner.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "server/exchange_items.h"
#include "pl/error.h"
#include "pl/ipc.h"
#include "protocol/zvx_exchange.h"
#include "protocol/zvx_signal.h"
#include "server/trsys.h"

namespace {

// The kind of listener each loop served last (1 pipe, 2 TCP).
thread_local std::uint32_t t_lastConcurrent = TRN_CONN_TCP;
// Both start at TCP, so the first time a loop finds both listeners ready it takes the pipe.
thread_local std::uint32_t t_lastIterative = TRN_CONN_TCP;

// The listeners present, the one served last first.
void FillAccept(TrnDescSet* set, TrnDesc* tcp, TrnDesc* pipe, std::uint32_t last) {
  set->count = 0;
  TrnDesc* first = last == TRN_CONN_PIPE ? pipe : tcp;
  TrnDesc* second = last == TRN_CONN_PIPE ? tcp : pipe;
  if (first != nullptr) set->desc[set->count++] = first;
  if (second != nullptr) set->desc[set->count++] = second;
}

// The ready listener; when both are, the kind not served last.
TrnDesc* ChooseListener(const TrnDescSet* ready, TrnDesc* tcp, TrnDesc* pipe, std::uint32_t* last) {
  // The select has cut the set down to what is ready, so membership now means a client is waiting.
  // Either listener may be null.
  const bool tcpReady = tcp != nullptr && TrnDescIsSet(tcp, ready);
  const bool pipeReady = pipe != nullptr && TrnDescIsSet(pipe, ready);
  std::uint32_t kind;
  // With both ready and *last TCP, the pipe is served and *last becomes pipe; if both are ready
  // again next round, TCP is served. A listener that is ready alone is served whatever *last says.
  if (tcpReady && pipeReady) kind = *last == TRN_CONN_TCP ? TRN_CONN_PIPE : TRN_CONN_TCP;
  else if (tcpReady) kind = TRN_CONN_TCP;
  else if (pipeReady) kind = TRN_CONN_PIPE;
  else return nullptr;
  *last = kind;
  return kind == TRN_CONN_TCP ? tcp : pipe;
}

// A failed lookup gives the same 0xFFFFFFFF that a pipe connection gets, so callers cannot tell
// the two apart.
std::uint32_t PeerAddrHost(TrnDesc* conn) {
  TrnAddr* addr = nullptr;
  if (TrnDescReqAddr(&addr, conn) != 0) return 0xFFFFFFFFu;
  return ntohl(TrnAddrHostNet(*addr));
}

}  // namespace

// Runs as one chain: select, accept, set options, fork, send the procedure. The first step to fail
// sets st and step, skips the rest and ends in the shared clean-up below, so a new step belongs
// inside the chain.
MV_Status ServerSpawner(TrnDesc** conn, std::uint32_t* clientAddr, TrnDesc* tcpListener, TrnDesc* pipeListener,
                        const TrnSockOpts* opts, std::uint32_t* flag, std::uint32_t* kind, TrnChildProc child,
                        TrnDesc** exchange) {
  *flag = 1;
  *conn = nullptr;
  *exchange = nullptr;
  auto set = std::make_unique<TrnDescSet>();
  FillAccept(set.get(), tcpListener, pipeListener, t_lastConcurrent);
  MV_Status st;
  const char* step = nullptr;
  std::uint32_t ready = 0;
  // No time-out is passed: the daemon waits here until a client connects or the select fails.
  if ((st = TrnDescSelect(&ready, nullptr, nullptr, set.get(), nullptr)) != 0) {
    step = "ServerSpawner: TrDescSelect";
  } else {
    TrnDesc* listener = ChooseListener(set.get(), tcpListener, pipeListener, &t_lastConcurrent);
    *kind = t_lastConcurrent;
    std::int32_t childId = -1;
    // With no time limit a select that succeeds must name a listener, so finding none counts as a
    // failed select.
    if (listener == nullptr) {
      st = TRN_SELECT_FAIL;
      step = "ServerSpawner: TrDescSelect";
    } else if ((st = TrnDescAcceptPending(conn, listener)) != 0) {
      // The session thread runs the pipe's id exchange (TrSysDaemon_child).
      step = "ServerSpawner(daemon): TrDescAccept";
    } else if ((st = TrnDescSetOpt(*conn, opts)) != 0) {
      step = "ServerSpawner(daemon): SetSocketOpt";
    } else if ((st = ZVX_Fork(server_spawner_call, nullptr, &childId, exchange)) != 0) {
      // childId starts at -1, so a fork that reports success without giving an id is caught here.
      step = "ServerSpawner(daemon): ZVX_Fork";
    } else if (childId == -1) {
      st = TRN_INVALID_CHILD;
      // The procedure's address must be the first item on the pipe, because server_spawner_call
      // reads it before child gets the descriptor. Passing a bare address works because the
      // session is a thread of the same process.
      step = "ServerSpawner(daemon): invalid child ID";
    } else if ((st = ZVX_ExchangeOUT(*exchange, &child, sizeof child, 0, 0)) != 0) {
      step = "ServerSpawner(server): ZVX_ExchangeOUT(childproc)";
    }
  }
  // Select may fail before either descriptor is set, so TrnDescDestroy has to accept a null one
  // here.
  if (st != 0) {
    (void)TrnDescDestroy(conn);
    (void)TrnDescDestroy(exchange);
    *clientAddr = 0xFFFFFFFFu;
    WriteErrLog(TRN_SETUP_LOG, st, step);
    return st;
  }
  // The client's address goes with the session, as the iterative step
  // reports it: IPv4 in host order for TCP, -1 for the pipe.
  *clientAddr = *kind == TRN_CONN_TCP ? PeerAddrHost(*conn) : 0xFFFFFFFFu;
  pl::set_last_error(0);
  return 0;
}

MV_Status server_spawner_call(void*, TrnDesc* exchange) {
  // With SIGPIPE ignored, writing to a client that has gone away returns an error instead of
  // raising the signal.
  if (ZVX_Signal(ZVX_SIGPIPE, SIG_IGN) == SIG_ERR) {
    WriteErrLog(TRN_SETUP_LOG, TRN_SIGNAL_INSTALL, "server_spawner_call(server): ZVX_Signal(SIGPIPE)");
    return TRN_SIGNAL_INSTALL;
  }
  // The handlers are in place before the procedure is read, so they cover the whole session.
  for (int sig : ZVX_HANDLED_SIGNALS) {
    if (ZVX_Signal(sig, server_sighandler) == SIG_ERR) {
      WriteErrLog(TRN_SETUP_LOG, TRN_SIGNAL_INSTALL, "server_spawner_call(server): ZVX_Signal(server_sighandler)");
      return TRN_SIGNAL_INSTALL;
    }
  }
  // The item is a procedure to run: it is taken only from a thread of this
  // very process, and only in its own size.
  pl::PeerCredentials peer;
  TrnChildProc child = nullptr;
  MV_Status st = 0;
  // The null test must come first, as the next one reads exchange->handle.
  if (exchange == nullptr || !pl::peer_credentials(exchange->handle, &peer) ||
      peer.pid != static_cast<std::uint32_t>(::getpid())) {
    st = TRN_INVALID_DESC;
  } else if ((st = srv::ItemIn(exchange, &child, sizeof child, 0)) == 0 && child == nullptr) {
    // An item of the right size can still hold a null procedure. A failed read keeps its own
    // status and skips this line.
    st = PIPE_READ_FAIL;
  }
  if (st != 0) {
    WriteErrLog(TRN_SETUP_LOG, st, "server_spawner_call(server): ZVX_ExchangeIN(child function)");
    return st;
  }
  // The whole session runs inside this call, and its status becomes the thread's result.
  if ((st = child(exchange)) != 0)
    WriteErrLog(TRN_SETUP_LOG, st, "server_spawner_call(server): main child function failure");
  return st;
}

// Goes through the list twice: first to collect the watched connections for the select, then to
// write each record's ready word. At most one new connection is accepted per call.
MV_Status ConnectionSpawner(TrnDesc* tcpListener, TrnDesc* pipeListener, const TrnSockOpts* opts, TrnDesc** conn,
                            std::uint32_t* clientAddr, std::uint32_t* kind, MV_ListHandle connections,
                            std::int32_t timeoutSec, std::uint32_t* ready) {
  *kind = TRN_CONN_NONE;
  *conn = nullptr;
  *clientAddr = 0xFFFFFFFFu;
  *ready = 0;
  auto readSet = std::make_unique<TrnDescSet>();
  auto acceptSet = std::make_unique<TrnDescSet>();
  readSet->count = 0;
  MV_Status st = 0;
  const char* step = nullptr;
  TrnDesc* id = nullptr;
  TrSysConnection rec;
  MV_Status g = MV_ListGetFirst(connections, &id, &rec);
  for (; g == 0; g = MV_ListGetNext(connections, &id, &rec)) {
    // A descriptor listed twice enters the set once. Connections beyond TRN_DESC_SET_MAX are left
    // out and so get ready 0 this round.
    if (rec.watch != 0 && !TrnDescIsSet(rec.desc, readSet.get()) && readSet->count < TRN_DESC_SET_MAX)
      readSet->desc[readSet->count++] = rec.desc;
  }
  // MV_LIST_END is the one normal way out of the loop, also when MV_ListGetFirst gives it at once.
  if (g != MV_LIST_END) {
    st = g;
    step = "ConnectionSpawner: MV_ListGetNext(1)";
  }
  acceptSet->count = 0;
  if (tcpListener != nullptr) acceptSet->desc[acceptSet->count++] = tcpListener;
  if (pipeListener != nullptr) acceptSet->desc[acceptSet->count++] = pipeListener;

  std::uint32_t count = 0;
  // A timeoutSec of 30 waits up to 30 seconds and 0 passes a zero limit; for -1 the 0 stored here
  // is not used, since the select gets a null pointer.
  const TrnTimeout timeout{static_cast<std::uint32_t>(timeoutSec < 0 ? 0 : timeoutSec), 0};
  if (st == 0 && (st = TrnDescSelect(&count, readSet.get(), nullptr, acceptSet.get(),
                                     timeoutSec < 0 ? nullptr : &timeout)) != 0)
    step = "ConnectionSpawner: TrnDescSelect";

  if (st == 0 && count > 0) {
    // No ready listener is normal here, unlike in ServerSpawner: the select may have returned for
    // a listed connection alone.
    if (TrnDesc* listener = ChooseListener(acceptSet.get(), tcpListener, pipeListener, &t_lastIterative)) {
      if ((st = TrnDescAccept(conn, listener)) != 0) {
        step = "ConnectionSpawner: TrnDescAccept";
      } else if (listener == tcpListener) {
        *kind = TRN_CONN_TCP;
        *clientAddr = PeerAddrHost(*conn);
        if ((st = TrnDescSetOpt(*conn, opts)) != 0) step = "ConnectionSpawner: TrnDescSetOpt";
      } else {
        *kind = TRN_CONN_PIPE;
      }
      if (st != 0) (void)TrnDescDestroy(conn);
    }
  }
  std::uint32_t marked = 0;
  if (st == 0) {
    g = MV_ListGetFirst(connections, &id, &rec);
    for (; g == 0 && st == 0; g = MV_ListGetNext(connections, &id, &rec)) {
      // After a time-out count is 0 and every record is marked 0, whatever the set still holds.
      rec.ready = count > 0 && TrnDescIsSet(rec.desc, readSet.get()) ? 1 : 0;
      // *ready comes from this sum and not from count, which also covers the listeners: two
      // waiting connections and one new client give 2.
      marked += rec.ready;
      // rec is a local copy, so the mark reaches the list only through this update.
      if ((st = MV_ListUpdateCurrent(connections, &id, &rec)) != 0)
        step = "ConnectionSpawner: MV_ListUpdateCurrent";
    }
    if (st == 0 && g != MV_LIST_END) {
      st = g;
      step = "ConnectionSpawner: MV_ListGetNext(2)";
    }
  }
  // *ready is still 0 here, but records updated before the failure keep their new marks.
  if (st != 0) {
    (void)TrnDescDestroy(conn);
    *kind = TRN_CONN_NONE;
    *clientAddr = 0xFFFFFFFFu;
    WriteErrLog(TRN_SETUP_LOG, st, step);
    return st;
  }
  *ready = marked;
  pl::set_last_error(0);
  return 0;
}
