// The shape every handler of a request that pushes a change to another
// node's engine shares: the three fields each remote-node request opens
// with, the request's own fields after them, the worker run on the session,
// and the answer of the status and the daemon's queue position.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/status.h"
#include "pipeline.h"
#include "protocol/kal_structs.h"

// The fields every remote-node request opens with, in this order.
struct RncCommonFields {
  KalU32 access{};
  KalU32 mode{};
  KalU16 node{};
};

// Reads `common` and then `more` (without an end mark); `decode` (may be
// empty) reads what follows them; `op` runs the worker with the queue
// position to fill; the answer is the status and the position.
[[nodiscard]] MV_Status ServePropagation(Exchange& ex, RncCommonFields& common, std::span<const TrGetItem> more,
                                         const std::function<Outcome(Decoder&)>& decode,
                                         const std::function<MV_Status(std::uint32_t* position)>& op);

// The handlers of the requests that push events, instances and attendances.
MV_Status TR_RNC_EventCreated(Exchange& ex);
MV_Status TR_RNC_EventModified(Exchange& ex);
MV_Status TR_RNC_AttendAdd(Exchange& ex);
MV_Status TR_RNC_InstanceAdded(Exchange& ex);
MV_Status TR_RNC_InstanceModified(Exchange& ex);
MV_Status TR_RNC_EventAttend(Exchange& ex);
MV_Status TR_RNC_EventDeleted(Exchange& ex);
