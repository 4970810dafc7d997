// The layer's own functions behind the eventchanges operations of caldb/events.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/events.h"
#include "caldb/status.h"
#include "schema/records.h"

// 0 when the acting item may change the event: its owner, SYSOP of the local
// node, ZWSOP of the local node for a foreign event, or a holder of the
// operator-granted right 16 for a holiday-class event (1, 2). CAL_EVENT_NOT_FOUND,
// CAL_NO_RIGHT, or the failure of the right lookup. `event` (may be null)
// receives the stored event on success.
[[nodiscard]] MV_Status CanModifyEvent(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                       kalvor::EventRec* event);

// The attendee itself may change its record; anybody else as CanModifyEvent
// decides. CAL_ATTENDEE_NOT_FOUND. `attendee` (may be null) receives the
// stored record on success.
[[nodiscard]] MV_Status CanModifyAttendee(SessionContext& ctx, const kalvor::XAttendeeId& id,
                                          kalvor::AttendeeRec* attendee);

// Reads the event into `event` and makes it the current owner of its
// instance set: CAL_EVENT_NOT_FOUND, or CAL_DB_FAILED.
[[nodiscard]] MV_Status SetOwnerInstanceSet(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                            kalvor::EventRec* event);

// Reads the instance into `instance` and makes it the current owner of its
// attendee set: CAL_INSTANCE_NOT_FOUND, or CAL_DB_FAILED.
[[nodiscard]] MV_Status SetOwnerAttendeeSet(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                            std::uint16_t instanceId, kalvor::InstanceRec* instance);

// Whether the event is personal for `item`: the item owns it and is the only
// attendee of every instance. *personal is set only on success.
[[nodiscard]] MV_Status IsPersonalEvent(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                        kalvor::XItemId item, bool* personal);

// The same test for one instance whose records the caller holds.
[[nodiscard]] MV_Status IsPersonalInstance(SessionContext& ctx, const kalvor::InstanceRec& instance,
                                           const kalvor::EventRec& event, kalvor::XItemId item, bool* personal);

// Gives AddNodeIdIfRemote the node of every attendee of every instance with
// remote attendees; nothing when the event has none. CAL_EVENT_NOT_FOUND,
// CAL_REMOTE_NODES_DB_FAILED.
[[nodiscard]] MV_Status RemoteAttendeeNodesGet(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                               RemoteNodeCollector& collector);

// Before an event is shown or rewritten: each of `creator` and `modifier`
// that is neither nobody nor the owner becomes (0, 0) when its item no longer
// exists or was made after the event (its id reused). CAL_EVENT_ADJUST_FAILED
// when an item cannot be read.
[[nodiscard]] MV_Status EventXItemIdsAdjust(SessionContext& ctx, kalvor::EventRec* event);
