// Event deletion and instance copies. A user deletes a whole event, one
// instance or one attendance (another node's engine, its copies held here);
// an operator clears the key-only leftovers of an event that is no longer
// consistent; and a user copies one occurrence, as a new event or as a
// further instance of the same event.
//
// Every deleted attendance takes the links of the tasks that point to it
// with it, every deleted component its time stamp where the event is a copy
// of another node's, and an event that loses its last instance goes with its
// streams and gives its id back. The db_ operations check the acting item's
// right before anything is written, run one named transaction under their
// own lock set (a failure leaves the node as it was), block on the engine's
// files and end with the last-activity stamp and the enumeration byte. The
// other functions run inside their caller's transaction and lock set.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/events.h"
#include "caldb/status.h"
#include "schema/records.h"

struct RemoteNodeCollector;

// Not offered: one attendee deleted from every instance.
inline constexpr MV_Status CAL_DEL_ATTENDEE_OF_ALL = 1;

// ---- operations

// Deletes the whole event (instance 0, attendee (0, 0)), one instance, or one
// attendance of one instance (an attendee without an instance:
// CAL_DEL_ATTENDEE_OF_ALL). `changeTime` 0 is a local deletion; otherwise it
// is the time of the deletion on the event's home node, which applies only to
// a held copy older than it. An event whose last instance goes is deleted and
// its streams are deleted after the commit. For a local event
// TRCODE_ZWSEVENTDELETED is queued to every node of the deleted and remaining
// remote attendees. Mode 0.
[[nodiscard]] MV_Status db_EventDeleteById(SessionContext& ctx, std::uint32_t mode, kalvor::XEventId event,
                                           std::uint16_t instanceId, kalvor::XItemId attendee,
                                           std::uint32_t changeTime);
// SYSOP or ZWSOP of the local node: deletes the event record, and every
// instance and attendee record found by the keys of (node, eventId), whether
// or not the sets still hold them. Mode 0.
[[nodiscard]] MV_Status db_EventResidueDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t eventId,
                                                  std::uint16_t nodeId);
// Copies the source instance to `start`: mode 0 as a new event (one instance,
// id 1, the source's attendees in their initial reply state, the event's
// title, class, access and copies of its streams), mode 1 as a new instance
// of the source's own event; bit 31 of the mode sends no notices. *out names
// the new instance, all zero on failure.
[[nodiscard]] MV_Status db_EvInstCopy(SessionContext& ctx, std::uint32_t mode, kalvor::XInstanceId* out,
                                      kalvor::XInstanceId source, std::uint32_t start);
