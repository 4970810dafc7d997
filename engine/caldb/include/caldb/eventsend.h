// The sending side of events between nodes: what the propagation workers
// gather of an event before they push it to another node (the event at the
// level an attendee id names, each part with the change time the receiving
// node must record, and the attendee items that node may not know yet).
//
// db_GetEventDataToSend reads under its lock set without a transaction and
// frees every lock at its end; it blocks on the engine's files and ends with
// the session's last-activity stamp. The
// lists they return belong to the caller; EventSendData destroys whatever it
// still holds.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

// Which parts db_GetEventDataToSend gathers; none at all checks only the
// session and the destination node.
struct EventSendWanted {
  bool event = false;      // the event record and its change time
  bool instances = false;  // the instances and their change times
  bool attendees = false;  // the attendees (64-byte records) and their change times
  bool items = false;      // the attendee items the destination does not own, with keys and change times
  bool nodes = false;      // the remote nodes of the attendees
};

// What db_GetEventDataToSend gathers; a list not asked for stays null. The
// time lists and the key list follow the order of the list they belong to.
struct EventSendData {
  kalvor::EventRec event{};
  std::uint32_t eventTime = 0;
  MV_ListHandle items = nullptr;          // XItemId ids, ItemRec data (passwords blanked)
  MV_ListHandle synchKeys = nullptr;      // kSynchKeySize-byte ids, no data; empty for an item without key
  MV_ListHandle itemTimes = nullptr;      // u32 ids, no data
  MV_ListHandle instances = nullptr;      // XInstanceId ids, InstanceRec data
  MV_ListHandle instanceTimes = nullptr;  // u32 ids, no data
  MV_ListHandle attendees = nullptr;      // XAttendeeId ids, 64 bytes of AttendeeRec
  MV_ListHandle attendeeTimes = nullptr;  // u32 ids, no data
  MV_ListHandle nodes = nullptr;          // u16 node ids, unique, no data

  EventSendData() = default;
  ~EventSendData() { Clear(); }
  EventSendData(const EventSendData&) = delete;
  EventSendData& operator=(const EventSendData&) = delete;
  // Destroys every list and zeroes the rest.
  void Clear();
};

// ZWSOP of the local node only, mode 0: gathers the event (eventId,
// eventNode) at the level the rest names (the one attendance when `attending`
// is not nobody, the one instance when `instanceId` is not 0, else the whole
// event) for `destination`, which must be a known remote node
// (CAL_NODE_NOT_FOUND). A change time is the current time for what this node
// owns, else the time stamp of the copy. CAL_EVENT_NOT_FOUND,
// CAL_INSTANCE_NOT_FOUND and CAL_ATTENDEE_NOT_FOUND are not logged. On
// failure `out` holds nothing.
[[nodiscard]] MV_Status db_GetEventDataToSend(SessionContext& ctx, std::uint32_t mode, std::uint16_t destination,
                                              std::uint32_t eventId, std::uint16_t eventNode,
                                              std::uint16_t instanceId, kalvor::XItemId attending,
                                              const EventSendWanted& wanted, EventSendData* out);
