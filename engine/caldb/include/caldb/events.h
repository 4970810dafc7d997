// Event creation: one event record, an explicit list of instances (one per
// occurrence; no repeat rules are expanded) and the attendees, written in one
// transaction under lock set 8 together with the attendee time stamps of
// remote attendees, the new-event notices of local attendees and one
// created-event request for every remote node that has attendees. Either
// all of it is committed or none of it.
//
// The lower-level functions are shared with the other event operations
// (instance copies, attendee selections, changes and deletions) and run
// inside the caller's transaction and lock set; they block on the engine's
// files. db_EventCreate takes its own transaction and ends, whatever its
// result, with the last-activity stamp (when the engine's "setlastime" is on)
// and, while the session's item cursor is active, with its re-position flag.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

// Event classes: 1 a holiday, 2 a holiday for every user of the node.
enum : std::uint16_t { EVENT_CLASS_HOLIDAY = 1, EVENT_CLASS_NODE_HOLIDAY = 2 };

// db_EventCreate's mode bit that suppresses every notice.
inline constexpr std::uint32_t kEventCreateNoNotify = 0x80000000u;

// The remote nodes an event operation must tell of its change, gathered while
// it walks attendees. Owned by the operation for its whole run; the node list
// is destroyed with it.
struct RemoteNodeCollector {
  // u16 node ids, unique, in the order first met; null until the first node.
  MV_ListHandle nodes = nullptr;
  std::uint8_t collect = 1;        // gather remote nodes
  std::uint16_t foreignEvent = 0;  // not 0: the event belongs to another node
  std::uint32_t remoteAttendeeCount = 0;
  std::uint16_t localNodeId = 0;

  explicit RemoteNodeCollector(std::uint16_t localNode) : localNodeId(localNode) {}
  ~RemoteNodeCollector();
  RemoteNodeCollector(const RemoteNodeCollector&) = delete;
  RemoteNodeCollector& operator=(const RemoteNodeCollector&) = delete;

  // The number of nodes gathered.
  [[nodiscard]] std::uint32_t NodeCount() const;
  // Destroys the node list (the collector may gather again afterwards).
  void Clear();
};

// Adds `nodeId` once when the collect flag is set and the node is neither the
// local node nor a pseudo-node. CAL_EV_LIST_INTERNAL (logged) when the list
// fails.
[[nodiscard]] MV_Status AddNodeIdIfRemote(RemoteNodeCollector& collector, std::uint16_t nodeId);

// ---- the operation

// Creates the event `event` (its class, access, title and attachment
// description from the client) with the instances of `instances` (136-byte
// InstanceRec keys, no data; the first element gets the highest instance id,
// so a list built by inserting each occurrence at its head numbers them in the
// order sent) and the attendees of `attendees` (XItemId keys, unique, with a
// 68-byte AttendeeRec as data). `commentStream` and `attachmentStream` name
// uploaded streams still owned by STREAMOP of the local node (0: none); they
// become the owner's. Bit 31 of `mode` suppresses the notices; the rest must
// be 0. `unused` is carried from the request and not read. On success
// *newId is the new event's id; it is zeroed on failure, and `event` then
// holds the id and attachment stream it was given.
[[nodiscard]] MV_Status db_EventCreate(SessionContext& ctx, std::uint32_t mode, std::uint16_t unused,
                                       kalvor::EventRec* event, std::uint32_t attendeeCount,
                                       MV_ListHandle attendees, std::uint16_t instanceCount,
                                       MV_ListHandle instances, std::uint32_t commentStream,
                                       std::uint32_t attachmentStream, kalvor::XEventId* newId);

// ---- internal functions (inside the caller's transaction and lock set)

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
