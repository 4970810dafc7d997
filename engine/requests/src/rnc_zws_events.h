// The propagation workers of this node's events: each signs on at the
// remote engine of node `nodeId` on the lent connection as that node's
// propagation operator, gathers what the change concerns here, sends it and
// signs off; and the mapping of a foreign item to the id the remote node
// gives the same item. A change the remote engine already holds comes back
// as CAL_NOT_NEWER and changes nothing there, so that a queued change may be
// delivered again.
//
// Ownership: the lent connection stays the caller's; the lists and uploaded
// streams a worker makes are gone when it returns. Blocking: on the remote
// engine, bounded by the connection's time-outs, and on this node's
// database, on the session's thread; no lock is held across a remote call.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_handle.h"

// What a whole event sent carries besides the event.
enum : std::uint32_t { ZWS_EVENT_CREATED = 1, ZWS_ATTENDEE_ADDED = 2, ZWS_INSTANCE_ADDED = 4 };

// A foreign item (a pseudo-node id) becomes the remote node's id for the
// same synchronisation key: CAL_NOT_FOREIGN_ITEM (left as it is) for any
// other item, CAL_RN_NO_SYNCHKEY when this node has no key for it,
// CAL_RN_RECORD_MISSING when the remote node knows no item of that key.
[[nodiscard]] MV_Status zws_XItemIdAdjustIfForeigner(SessionContext& ctx, TrHandle remote, std::uint16_t nodeId,
                                                     KalXItemId* item);

// The event at the level `kind` names (the whole event; one attendee; one
// instance), with its attending items, comment and attached file.
[[nodiscard]] MV_Status zws_FullEventAdd(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                         std::uint16_t nodeId, std::uint32_t kind, std::uint32_t eventId,
                                         std::uint16_t eventNode, std::uint16_t instanceId,
                                         const KalXItemId& attendee);
[[nodiscard]] MV_Status zws_EventCreated(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                         std::uint16_t nodeId, std::uint32_t eventId, std::uint16_t eventNode);
[[nodiscard]] MV_Status zws_InstanceAdded(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                          std::uint16_t nodeId, std::uint32_t eventId, std::uint16_t eventNode,
                                          std::uint16_t instanceId);
[[nodiscard]] MV_Status zws_AttendAdd(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                      std::uint16_t nodeId, const KalXAttendeeId& attendee);
// The event record with its comment and attached file.
[[nodiscard]] MV_Status zws_EventModified(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                          std::uint16_t nodeId, std::uint32_t eventId, std::uint16_t eventNode);
// The instance; with mode 1 its attendees too.
[[nodiscard]] MV_Status zws_InstanceModified(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                             std::uint16_t nodeId, const KalXInstanceId& instance);
// An attendee's answer: to the other nodes of this node's event, or from
// this node's attendee to the node of the event.
[[nodiscard]] MV_Status zws_EventAttend(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                        std::uint16_t nodeId, const KalXAttendeeId& attendee);
// The deletion of the event, of one instance (instanceId not 0) or of one
// attendee (item not nobody), made at `time`.
[[nodiscard]] MV_Status zws_EventDeleted(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                         std::uint16_t nodeId, std::uint32_t eventId, std::uint16_t eventNode,
                                         std::uint16_t instanceId, const KalXItemId& item, std::uint32_t time);
