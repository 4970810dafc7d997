// The server and client frames. TrSysDaemon turns a daemon's parameters and
// procedures into a running server: it starts the fork subsystem, sets up
// the daemon's signals, runs the start-up procedure, opens the TCP and pipe
// listeners, reports the service running and then serves for ever, either
// itself (iterative, type 1) or by handing each accepted connection to a
// session thread of its own (concurrent, type 2). TrSysDaemon_child is the
// session thread's side of that hand-over. TrSysClientOpen and
// TrSysClientClose open and close one MASTER conversation.
//
// Ownership: the daemon's records stay the caller's; every session thread
// gets copies of its own and owns the connection it is handed. TrSysDaemon
// blocks for the life of the server and returns only when its set-up fails;
// the client calls block on connect and handshake.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "protocol/tr.h"
#include "protocol/trn.h"
#include "protocol/zvx_signal.h"

inline constexpr std::uint32_t TRSYS_LOG = 279;
// The daemon's start of its fork subsystem.
inline constexpr std::uint32_t TRSYS_START_LOG = 272;

// Status codes (module 279).
enum : MV_Status {
  TRSYS_BAD_SERVER_TYPE = 71425,
  TRSYS_TOO_MANY_PENDING = 71426,      // the client address has too many sessions not yet established
  TRSYS_TOO_MANY_PENDING_ALL = 71427,  // the server has too many sessions not yet established
};

enum : std::uint32_t { TRSYS_ITERATIVE = 1, TRSYS_CONCURRENT = 2 };

struct TrSysProcs;
struct TrSysDaemonParams;

// Session procedure: (SLAVE handle, server host name, server host address,
// client address word, start-up argument).
using TrEngineProc = MV_Status (*)(TrHandle trh, const char* hostName, std::uint32_t hostAddr,
                                   std::uint32_t clientAddr, void* startArg);
// Iterative procedure: (ready connections, connection list, host name, host
// address, client address of the connection accepted this round (-1: none or
// a pipe), select time-out in seconds for the next round, negative: none).
using TrIterativeProc = MV_Status (*)(std::uint32_t ready, MV_ListHandle connections, const char* hostName,
                                      std::uint32_t hostAddr, std::uint32_t clientAddr,
                                      std::int32_t* selectTimeout);
using TrStartUpProc = MV_Status (*)(void* startArg);
// Close procedures (no arguments): called by the signal handlers at termination.
using TrCloseProc = ZVX_CloseProc;
// Child and parent exchange procedures: (exchange descriptor, procedures,
// parameters) of the calling thread.
using TrExchangeProc = MV_Status (*)(TrnDesc* exchange, TrSysProcs* procs, TrSysDaemonParams* params);

struct TrSysProcs {
  TrEngineProc engine = nullptr;        // each session thread (concurrent)
  TrIterativeProc iterative = nullptr;  // after every accept or wake-up (iterative)
  TrStartUpProc postOpen = nullptr;     // once the listeners are open (iterative)
  TrStartUpProc startUp = nullptr;      // before the listeners are opened
  TrStructTableFn structTable = nullptr;
  TrCloseProc daemonClose = nullptr;  // by the daemon's signal handler at termination
  TrCloseProc serverClose = nullptr;  // by a session thread's signal handler at termination
};

struct TrSysDaemonParams {
  const char* serviceName = nullptr;  // TCP service the server listens on
  const char* secondName = nullptr;   // carried to the session thread, unused
  const char* daemonName = nullptr;   // name in the signal messages
  TrParams params{};
  TrnSockOpts sockOpts{};            // listen_tcp / listen_pipe say what to listen on
  const char* socketFile = nullptr;  // the local pipe's name
  void* startArg = nullptr;          // the application's state
  // The address the TCP listener takes (dotted or a host name); null or
  // empty: every address of the machine.
  const char* listenAddress = nullptr;
};

// The socket keys a daemon reads from its section.
struct TrSysSocketKeys {
  std::int32_t rcvbuf = 0;
  std::int32_t sndbuf = 0;
  int linger = 0;
  int reuseaddr = 0;
  int keepalive = 1;
};

// The frame parameters the suite's daemons share: the block size limits
// around defBlock (block: the section's size, 0 for the default), the record
// caches, the socket buffer limits and the socket keys (a negative buffer
// size is none).
void TrSysDaemonFrameSet(TrSysDaemonParams* dp, std::uint32_t block, std::uint32_t defBlock,
                         const TrSysSocketKeys& keys);

// The data of one element of the iterative server's connection list (the id
// is the connection's descriptor). The iterative procedure sets a close flag
// to have the frame close the connection after it returns.
struct TrSysConnection {
  TrnDesc* desc;
  std::uint32_t inUse;  // 1 when added
  std::uint32_t closeA;
  std::uint32_t watch;  // 1: the connection takes part in select
  std::uint32_t closeB;
  std::uint32_t ready;  // set by the connection step: a request is waiting
  TrHandle trh;
  void* buffer;         // freed on close
  MV_ListHandle list;   // destroyed on close
  std::uint32_t fresh;  // 1: accepted this round; the iterative procedure clears it
  void* app;            // the application's record of the session; the application frees it
};

struct TrSysClientParams {
  std::uint32_t retries = 0;  // TCP connect attempts beyond the first, at most 10
  char hostName[100] = {};
  const char* serviceName = nullptr;
  std::int32_t defaultPort = 0;  // used when the service is not in the services file
  TrParams params{};
  TrnSockOpts sockOpts{};
  const char* socketFile = nullptr;
  std::int64_t pipeWaitMs = TRN_PIPE_CONNECT_WAIT_MS;  // how long the pipe's listener is awaited
};

// Runs the server; returns only when its set-up fails (or, iterative, when
// reporting the running state fails). *exitStatus is set to 1 at entry.
[[nodiscard]] MV_Status TrSysDaemon(TrSysDaemonParams* params, TrSysProcs* procs, std::int32_t* exitStatus,
                                    std::uint32_t serverType, TrExchangeProc childExchange,
                                    TrExchangeProc parentExchange);
// The first procedure of a concurrent session thread; returns the session's
// final status.
[[nodiscard]] MV_Status TrSysDaemon_child(TrnDesc* exchange);
// Starts the fork subsystem of the calling daemon.
[[nodiscard]] MV_Status StartDaemon();

// A concurrent server may bound the sessions of one client address that are
// not yet established (the engine's: not signed on), so that connections
// that stall before that cannot take a thread each. The bound is the
// process's (0: none). A session thread counts from its hand-over until it
// calls TrSysSessionEstablished or ends; the one over the bound is closed
// before the handshake. Connections without an address (the local pipe) are
// never counted.
void TrSysPendingLimitSet(std::uint32_t limit);
// The bound on all such sessions of the process, pipe connections included
// (0: none), so that stalled connections from many addresses cannot take
// every resource the established sessions need.
void TrSysPendingTotalSet(std::uint32_t limit);
// Called in a session thread: its session no longer counts against the bounds.
void TrSysSessionEstablished();
// How long a new session thread gives its client to finish the pipe's id
// exchange and the handshake, in seconds (0: the receive time-out alone).
// The accept loop itself never waits on a client.
void TrSysOpenWaitSet(std::uint32_t sec);
[[nodiscard]] std::uint32_t TrSysOpenWait();

// Connects and opens a MASTER handle; *trh is TR_NULL on failure and no
// descriptor is left open.
[[nodiscard]] MV_Status TrSysClientOpen(TrHandle* trh, const TrSysClientParams* params,
                                        TrStructTableFn structTable);
// Closes the handle and destroys its transport descriptor; CloseTr's result.
[[nodiscard]] MV_Status TrSysClientClose(TrHandle* trh);
