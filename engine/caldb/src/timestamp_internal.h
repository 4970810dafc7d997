// The layer's own functions behind the timestamp operations of caldb/events.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "caldb/events.h"
#include "schema/records.h"

// Bytes of the aligned X-id of a type (8, 4, 8, 12, 16, 12, 12); 0 for a type
// that is not known.
[[nodiscard]] std::size_t TimeStampXIdSize(std::uint32_t type);

void TimeStampIdGet(const kalvor::TimeStampRec& rec, kalvor::TimeStampId* id);

void TimeStampIdSet(const kalvor::TimeStampId& id, kalvor::TimeStampRec* rec);

// The aligned X-id of a packed id, TimeStampXIdSize(type) bytes into xid;
// false (nothing written) for an unknown type.
[[nodiscard]] bool TimeStampIdXIdGet(const kalvor::TimeStampId& packed, void* xid);

// The packed id of type built from an aligned X-id of TimeStampXIdSize(type)
// bytes; false for an unknown type.
[[nodiscard]] bool TimeStampIdXIdSet(std::uint32_t type, const void* xid, kalvor::TimeStampId* packed);

// The node of the stamped object of a packed id: the X-id's node; for an
// attendee the attending item's node (TS_ATTENDING_NODE) or the event's
// (TS_EVENT_NODE); the agenda item's node; the grantor's node. 0 for an
// unknown type.
[[nodiscard]] std::uint16_t TimeStampNodeGet(const kalvor::TimeStampId& packed, std::uint32_t selector);

// The selection's test of one stamp: `type` 0 takes every type, another type
// ends the walk (`stop`) at the first stamp of a different type; a node id
// that is not 0 must be the object's node, for an attendee either node.
[[nodiscard]] bool TimeStampSelectMatch(const kalvor::TimeStampRec& rec, std::uint32_t type, std::uint16_t nodeId,
                                        bool* stop);

// Creates the stamp with `time`, or advances a stored one that is older.
// Not newer: 0, or CAL_TIMESTAMP_NOT_NEWER when strict. A new stamp needs its
// object's node (by selector) to be a pseudo-node or a known remote node,
// else CAL_NODE_NOT_FOUND and nothing is stored. Agenda stamps are refused
// (CAL_TS_AGENDA_REFUSED). Engine failures: CAL_TS_ADDORUPDATE_FAILED.
[[nodiscard]] MV_Status TimeStampAddOrUpdate(SessionContext& ctx, std::uint32_t type, const void* xid,
                                             std::uint32_t time, std::uint32_t selector, bool strict);

// Sets the time of an existing stamp (CAL_TIMESTAMP_NOT_FOUND, not logged).
[[nodiscard]] MV_Status TimeStampSet(SessionContext& ctx, std::uint32_t type, const void* xid, std::uint32_t time);

// Deletes the stamp; a missing one is logged, and is an error only when strict.
[[nodiscard]] MV_Status TimeStampRemove(SessionContext& ctx, std::uint32_t type, const void* xid, bool strict);

// The stamp's time (0 on failure); a missing stamp is logged and returned.
[[nodiscard]] MV_Status TimeStampTimeGet(SessionContext& ctx, std::uint32_t type, const void* xid,
                                         std::uint32_t* time);
