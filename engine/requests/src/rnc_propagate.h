// The one course that every request pushing a change to another node's
// engine takes (items, events, instances, attendances, access rights,
// foreign copies): the caller must be this node's propagation operator; the
// connection is got as the access type asks; the propagation worker runs on
// it once it is lent; the connection is given back after a success and the
// access reset after a failure, a request still queued at the daemon
// excepted.
//
// Ownership: the session's access handle stays the session's; the worker
// borrows the lent connection for the call only. Blocking: on the daemon
// and the remote engine, bounded by the connection's time-outs, on the
// session's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/status.h"
#include "caldb/context.h"
#include "protocol/tr_handle.h"
#include "requests/engine.h"

// What tells one propagation request from another.
struct RncPropagation {
  const char* worker;              // the request's worker, as "rnc_EventCreated"
  const char* step;                // its propagation worker, as "zws_EventCreated"
  std::span<const MV_Status> own;  // the request's own statuses, passed on unlogged
  bool ownKeepsLockedAccess;       // an own status leaves a connection held for a selection as it is
};

// The propagation worker: runs on the lent connection to the remote engine.
using ZwsWork = std::function<MV_Status(SessionContext&, TrHandle)>;

// CAL_NO_RIGHT unless the session is signed on as item 2 of this node;
// otherwise the connection to `nodeId` as `accessType` asks, `work` on it
// once it is lent, and the access given back or reset. A status neither the
// remote-node layer's nor the request's own is logged and becomes
// CAL_RN_REMOTE_FAILED, CAL_RN_TIMEOUT or CAL_RN_CONNECTION_FAILED by the
// state of the connection. *position: the daemon's queue position, 0
// otherwise, in every case.
[[nodiscard]] MV_Status rnc_Propagate(EngineSession& s, std::uint32_t accessType, std::uint16_t nodeId,
                                      std::uint32_t* position, const RncPropagation& what, const ZwsWork& work);
