// The layer's own functions behind the eventreads operations of caldb/events.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/events.h"
#include "caldb/status.h"
#include "schema/records.h"

// The event named by an attendee id at the level its fields name: the one
// attendance when `attending` is not nobody, the one instance when
// `instanceId` is not 0, else the whole event. Runs under the caller's lock
// set; the holiday rule and the creator/modifier correction are applied.
// CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND (silent),
// CAL_LIST_FAILED, CAL_DB_FAILED. Lists made so far are
// destroyed on failure.
[[nodiscard]] MV_Status DataForEventGet(SessionContext& ctx, std::uint32_t eventId, std::uint16_t eventNode,
                                        std::uint16_t instanceId, kalvor::XItemId attending,
                                        const EventDataWanted& wanted, EventData* data);

// The holiday rule on one record, given its event's class.
void WholeDayApply(std::uint16_t eventClass, kalvor::InstanceRec* instance);

void WholeDayApply(std::uint16_t eventClass, kalvor::AttendeeRec* attendee);

// Whether the remote item's copy of an event is held here only for its agenda:
// no item of this node attends it and no other attendee's agenda is held
// here. *event is all zero when not.
[[nodiscard]] MV_Status FullyRemoteEventForItem(SessionContext& ctx, kalvor::XEventId id, kalvor::XItemId item,
                                                bool* fullyRemote, kalvor::EventRec* event);
