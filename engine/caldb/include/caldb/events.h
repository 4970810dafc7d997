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
