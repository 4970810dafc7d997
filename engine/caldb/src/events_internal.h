// The layer's own functions behind caldb/events.h: the steps, checks and
// cascades its db_ operations and the layer's other operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/events.h"
#include "caldb/status.h"
#include "schema/records.h"

// Adds `nodeId` once when the collect flag is set and the node is neither the
// local node nor a pseudo-node. CAL_EV_LIST_INTERNAL (logged) when the list
// fails.
[[nodiscard]] MV_Status AddNodeIdIfRemote(RemoteNodeCollector& collector, std::uint16_t nodeId);

// Writes the event (which already carries its id, owner and times), its
// instances and their attendees, and queues the created-event request to
// every node of the collector. CAL_EV_OWNER_NOT_FOUND, CAL_EV_LIST_INTERNAL,
// CAL_EV_CONSTRUCT_DB_FAILED, or a status of InstanceAdd.
[[nodiscard]] MV_Status EventConstruct(SessionContext& ctx, kalvor::EventRec& event, std::uint32_t attendeeCount,
                                       MV_ListHandle attendees, std::uint16_t instanceCount,
                                       MV_ListHandle instances, RemoteNodeCollector& collector);

// 0, CAL_EV_NO_INSTANCE or CAL_EV_INSTANCE_INVALID. Pure: reads the list only.
[[nodiscard]] MV_Status InstanceListCheck(std::uint16_t instanceCount, MV_ListHandle instances,
                                          const kalvor::EventRec& event);

// Checks every attendee, gathers the remote nodes into the collector (its
// remoteAttendeeCount: the remote attendees on success, 0 on failure), queues
// the notices when `notify` is set (never to `acting`; instance id 0: the
// new-event notice, else the new-instance one) and copies each attendee's
// default reminder into its list element.
[[nodiscard]] MV_Status AttendeeListCheck(SessionContext& ctx, const kalvor::EventRec& event,
                                          std::uint32_t attendeeCount, MV_ListHandle attendees,
                                          kalvor::XItemId acting, std::uint8_t notify,
                                          RemoteNodeCollector& collector, std::uint16_t instanceId);

// Writes `instance` (its id already set) into the event's instance set and one
// attendee record per element of `attendees` into the instance's attendee set,
// with an attendee time stamp for each remote attendee. CAL_EV_INSTANCEADD_DB_FAILED
// for an engine failure.
[[nodiscard]] MV_Status InstanceAdd(SessionContext& ctx, const kalvor::EventRec& event,
                                    kalvor::InstanceRec& instance, MV_ListHandle attendees);

// The next free instance id of the event: one above the highest in use, else
// the lowest gap from 1. CAL_EVENT_NOT_FOUND, CAL_EV_NO_INSTANCE_ID,
// CAL_EV_NEXTINSTANCE_DB_FAILED; *instanceId 0 on failure.
[[nodiscard]] MV_Status NextInstanceIdGet(SessionContext& ctx, kalvor::XEventId event, std::uint16_t* instanceId);

// A new list (the caller's to destroy) of the instance's attendees in set
// order: XItemId keys, unique, AttendeeRec data. CAL_INSTANCE_NOT_FOUND,
// CAL_EV_LIST_INTERNAL, CAL_EV_ATTENDEES_DB_FAILED; *list null and *count 0 on
// failure.
[[nodiscard]] MV_Status ListOfAttendeesGet(SessionContext& ctx, kalvor::XInstanceId instance, MV_ListHandle* list,
                                           std::uint32_t* count);

// Whether `item` attends the instance. CAL_INSTANCE_NOT_FOUND,
// CAL_EV_ATTENDING_DB_FAILED.
[[nodiscard]] MV_Status XItemIdAttending(SessionContext& ctx, kalvor::XInstanceId instance, kalvor::XItemId item,
                                         bool* attends);

// Adds every user of the local node (not its resources, not its operators) to
// `attendees` (XItemId keys, a zero AttendeeRec but for its XItemId as data);
// *count: the number added.
[[nodiscard]] MV_Status AttendeeListForLocalsBuild(SessionContext& ctx, MV_ListHandle attendees,
                                                   std::uint32_t* count);

// Adds the XItemId of every item of the node database whose item id is 256 or
// more (every node's users and resources, foreign items included), in record
// order, to `list` (XItemId ids, no data).
[[nodiscard]] MV_Status XItemIdListForAllBuild(SessionContext& ctx, MV_ListHandle list);
