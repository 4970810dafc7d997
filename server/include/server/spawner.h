// The steps of the two server loops. ServerSpawner is one step of the
// concurrent loop: it accepts the next connection on either listener and
// forks a session thread for it, whose first procedure is
// server_spawner_call. ConnectionSpawner is one step of the iterative loop:
// it accepts a new connection, if any, and marks the listed connections that
// have a request waiting. The listeners take turns, so a busy one cannot
// starve the other.
//
// Only the daemon thread runs the steps; both block in select (alertably:
// the daemon takes its signals there, and a paused daemon is parked there
// while clients queue in the listeners' backlog). The connection and the
// exchange descriptor handed out belong to the caller.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "protocol/trn.h"
#include "protocol/zvx_process.h"

enum : MV_Status { TRN_INVALID_CHILD = 70408 };

// The procedure a new session thread runs after its handlers are installed:
// it gets the thread's end of the exchange pipe.
using TrnChildProc = MV_Status (*)(TrnDesc* exchange);

// *clientAddr: the peer's IPv4 address in host order for TCP, -1 for a pipe
// or on failure. *kind: 1 pipe, 2 TCP.
[[nodiscard]] MV_Status ServerSpawner(TrnDesc** conn, std::uint32_t* clientAddr, TrnDesc* tcpListener,
                                      TrnDesc* pipeListener, const TrnSockOpts* opts, std::uint32_t* flag,
                                      std::uint32_t* kind, TrnChildProc child, TrnDesc** exchange);
// A session thread's first procedure (a ZVX_ChildProc): installs the server
// handlers, reads the child procedure item and runs it.
[[nodiscard]] MV_Status server_spawner_call(void* unused, TrnDesc* exchange);
// timeoutSec negative: no limit. *ready: the listed connections with a
// request waiting (their ready word is set to 1, the others' to 0).
[[nodiscard]] MV_Status ConnectionSpawner(TrnDesc* tcpListener, TrnDesc* pipeListener, const TrnSockOpts* opts,
                                          TrnDesc** conn, std::uint32_t* clientAddr, std::uint32_t* kind,
                                          MV_ListHandle connections, std::int32_t timeoutSec,
                                          std::uint32_t* ready);
