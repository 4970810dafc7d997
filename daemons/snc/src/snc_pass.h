// The node connection daemon's iterative pass: what the server frame calls on
// the daemon thread after every accept or wake-up. One pass starts at most
// one connect, takes in the connects that have handed over, serves the
// engine sessions that have a request waiting, cleans up after sessions that
// ended while they waited or held a connection, serves the pools' queues and
// tells the frame how long it may sleep.
//
// Everything here runs on the daemon thread and works on the thread's
// context (snc_context.h). Each session's SncClient lives in its element of
// the frame's connection list (TrSysConnection::app): made by the pass for a
// new session, freed by it when the session is closed or dead. A pass blocks
// only on the sessions' transports, bounded by their time-outs, and on what
// the workers block on; the connects are polled without waiting.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "snc_context.h"

// A session's send and receive time-outs when the daemon's section sets
// none: a session that begins a request and stops, or stops reading its
// answer, must not hold the daemon's only thread.
inline constexpr std::uint32_t SNC_SESSION_TIMEOUT = 10;

// The frame's iterative procedure (TrIterativeProc).
[[nodiscard]] MV_Status SncTrIterative(std::uint32_t ready, MV_ListHandle connections, const char* hostName,
                                       std::uint32_t hostAddr, std::uint32_t clientAddr,
                                       std::int32_t* selectTimeout);
// Starts a connect for the first pool, in list order, that is due.
[[nodiscard]] MV_Status ResourceToConnect(SncContext* context);
// Gives back what an ending session waited for or held; broken: the engine
// reported its lent connection broken (it is counted as a dead free).
void SncCleanState(SncContext* context, SncClient* client, bool broken);
// The pool has lost connections too often: its free connections are closed,
// its lent ones are closed when they come back, and it waits before it
// connects again.
[[nodiscard]] MV_Status SncUnstableNetwork(SncHost* host, SncService* service);
// Reserves free connections for waiting requests, in queue order.
[[nodiscard]] MV_Status ProcessQueue(SncContext* context);
// How long the frame may sleep, in seconds (-1: until a session speaks).
[[nodiscard]] MV_Status WaitTime(const SncContext* context, std::int32_t* wait);
