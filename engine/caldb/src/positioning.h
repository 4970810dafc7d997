// Positioning for the scans of the enumeration and selection operations:
// key positions, the sequential record scan and set members. Each call tells
// through `found` whether a record is there; the end of a key, scan or set is
// never an error. Any other engine status gives CAL_DB_FAILED, logged in the
// layer's two lines; a record looked up by identity that is missing gives the
// type's not-found status without a log line. The optional step that makes
// the current record a set's owner reports nothing itself: a failure there
// shows in the next step.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

// Reads the record by identity into `rec`, makes its key values the current
// positions of every key of its type and, with `advance`, steps `key` once;
// `found` is false when that step passes the last key.
[[nodiscard]] MV_Status KeyPositionByXItemIdSet(SessionContext& ctx, std::int32_t key, kalvor::XItemId id,
                                                bool advance, bool* found, kalvor::ItemRec* rec);
[[nodiscard]] MV_Status KeyPositionByXTskIdSet(SessionContext& ctx, std::int32_t key, std::uint32_t tskId,
                                               std::uint16_t nodeId, bool advance, bool* found,
                                               kalvor::TskRec* rec);
[[nodiscard]] MV_Status KeyPositionByXProjectIdSet(SessionContext& ctx, std::int32_t key, std::uint32_t projectId,
                                                   std::uint16_t nodeId, bool advance, bool* found,
                                                   kalvor::ProjectRec* rec);
[[nodiscard]] MV_Status KeyPositionByXEventIdSet(SessionContext& ctx, std::int32_t key, std::uint32_t eventId,
                                                 std::uint16_t nodeId, bool advance, bool* found,
                                                 kalvor::EventRec* rec);
[[nodiscard]] MV_Status KeyPositionByRequestIdSet(SessionContext& ctx, std::int32_t key, std::uint32_t requestId,
                                                  bool advance, bool* found, kalvor::RequestRec* rec);

// The first key equal to or greater than `value` (the key's own form): an
// exact hit sets `exact` and `found` and with `advance` steps once further; a
// miss lands on the next greater key and clears `exact`.
[[nodiscard]] MV_Status KeyPositionFirst(SessionContext& ctx, std::int32_t key, const void* value, bool advance,
                                         bool* found, bool* exact);
[[nodiscard]] MV_Status KeyPositionNext(SessionContext& ctx, std::int32_t key, bool* found);

// The request becomes the position of the request scan (CAL_REQUEST_NOT_FOUND
// when missing); with `advance` the scan steps to the next request in file
// order.
[[nodiscard]] MV_Status RecPositionByRequestIdSet(SessionContext& ctx, std::uint32_t requestId, bool advance,
                                                  bool* found);
[[nodiscard]] MV_Status RecPositionFirst(SessionContext& ctx, std::int32_t record, bool* found);
[[nodiscard]] MV_Status RecPositionNext(SessionContext& ctx, bool* found);

// The number of members of the current owner's occurrence of `set`; with
// `makeOwner` the current record becomes that owner first.
[[nodiscard]] MV_Status SetCountGet(SessionContext& ctx, std::int32_t set, bool makeOwner, std::int32_t* count);
// The first member; an empty set gives `found` false when `allowEmpty`, else
// CAL_DB_FAILED.
[[nodiscard]] MV_Status SetPositionFirst(SessionContext& ctx, std::int32_t set, bool makeOwner, bool allowEmpty,
                                         bool* found);
[[nodiscard]] MV_Status SetPositionNext(SessionContext& ctx, std::int32_t set, bool* found);
// Reads the instance into `rec` (CAL_INSTANCE_NOT_FOUND when missing), makes
// it the set's current member and, with `advance`, steps to the next member.
[[nodiscard]] MV_Status SetPositionByXInstanceId(SessionContext& ctx, std::int32_t set, std::uint32_t eventId,
                                                 std::uint16_t nodeId, std::uint16_t instanceId, bool makeOwner,
                                                 bool advance, bool* found, kalvor::InstanceRec* rec);
