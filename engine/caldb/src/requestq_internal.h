// The layer's own functions behind caldb/requestq.h: the steps, checks and
// cascades its db_ operations and the layer's other operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/requestq.h"
#include "caldb/status.h"
#include "schema/records.h"

// Stores a copy of `templ` (only XItemId, DataXItemId and Data1 to Data4
// count) as a new unserviced request of kind `code` for `nodeId`, created and
// queued now. *requestId: the new id, 0 on failure. CAL_CLOCK_OUT_OF_RANGE
// (not logged) when the clock gives no time.
[[nodiscard]] MV_Status EnQueueRequest(SessionContext& ctx, std::uint32_t code, std::uint16_t nodeId,
                                       const kalvor::RequestRec& templ, std::uint32_t* requestId);

// One request per node of `nodes` (node ids of 2 or 4 bytes), in list order;
// *requestIds receives a new list of the u32 ids, the caller's to destroy. An
// empty node list is MV_LIST_END, logged. On failure no list is returned.
[[nodiscard]] MV_Status EnQueueRequestList(SessionContext& ctx, std::uint32_t code, MV_ListHandle nodes,
                                           const kalvor::RequestRec& templ, MV_ListHandle* requestIds);

// TRCODE_ZWSFOREIGNERDELETED to every node of `nodes`, each with a stream of
// its own made from `pieces` (in order) and owned by the template's XItemId,
// its id in Data3. An empty node list is a success with no id list.
[[nodiscard]] MV_Status EnQueueForDelRequestList(SessionContext& ctx,
                                                 std::span<const std::span<const std::byte>> pieces,
                                                 MV_ListHandle nodes, const kalvor::RequestRec& templ,
                                                 MV_ListHandle* requestIds);
