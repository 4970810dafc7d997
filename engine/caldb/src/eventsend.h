// The steps of the gathering of an event to send (caldb/eventsend.h), and the
// copies held for a remote item's agenda: what only the calendar layer uses.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/eventsend.h"
#include "caldb/status.h"
#include "schema/records.h"

// ---- the gathering steps (inside the caller's lock set)

// The attendee items of the event at the level the ids name, each once, that
// pass the item test relative to `destination` with the two masks; with
// `records` each carries its item record (password blanked). An attendee
// item unknown here is CAL_ITEM_NOT_FOUND. *list: XItemId ids, null on
// failure.
[[nodiscard]] MV_Status ItemListForEvntAtndsCreate(SessionContext& ctx, std::uint32_t eventId,
                                                   std::uint16_t eventNode, std::uint16_t instanceId,
                                                   kalvor::XItemId attending, std::uint16_t destination,
                                                   std::uint32_t include, std::uint32_t exclude, bool records,
                                                   MV_ListHandle* list);
// For every item of `items`, in its order: its synchronisation key (empty
// when it has none) and its change time: now for an item of this node, 0 for
// a foreign item, else its item time stamp. CAL_CLOCK_OUT_OF_RANGE when the
// clock gives no time. The two lists are null on failure.
[[nodiscard]] MV_Status ZWS_ItemInfoByListGet(SessionContext& ctx, MV_ListHandle items, std::uint16_t localNode,
                                              MV_ListHandle* synchKeys, MV_ListHandle* itemTimes);
// The change times of the event and of each element of the two lists (either
// may be null): now for what this node owns (an attendee: when the event and
// the attending item, or a foreign one, are this node's), else the time stamp
// of the copy. The time lists are null on failure.
[[nodiscard]] MV_Status ZWS_EventInfoByListGet(SessionContext& ctx, std::uint32_t eventId, std::uint16_t eventNode,
                                               MV_ListHandle instances, MV_ListHandle attendees,
                                               std::uint32_t* eventTime, MV_ListHandle* instanceTimes,
                                               MV_ListHandle* attendeeTimes);

// ---- copies held for a remote item's agenda
