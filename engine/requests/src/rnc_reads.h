// The remote-node reads of any signed-on session: an event, its comment or
// attached file, their sizes and the time zones of an item that another
// node owns, the copy of another node's instance into a local event, and
// the attendance of another node's item, a page at a time. Each tries this
// node's database first where a copy can be held here, and otherwise borrows
// a connection to the owning node's engine through the session's access
// handle (rnc_requests.h), asks there on behalf of the session's signed-on
// item, and gives the connection back.
//
// Ownership: the records come back in the caller's vectors; a stream
// downloaded from the remote engine is STREAMOP's and the caller deletes it
// (RemoteStream::downloaded). An attendance selection keeps its connection
// and both result sets in the access handle until its enumeration ends. All
// of it runs on the session's own thread and blocks on the remote engine,
// bounded by the connection's time-outs.
#pragma once

#include <cstdint>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "schema/records.h"

// One event as read here or on its home node, records in list order.
struct RemoteEventRead {
  bool hasEvent = false;
  kalvor::EventRec event{};
  std::vector<kalvor::InstanceRec> instances;
  std::vector<KalEventAttend> attendees;
};

// What the reads of an event want.
struct RemoteWanted {
  bool event = false;
  bool instances = false;
  bool attendees = false;
};

[[nodiscard]] MV_Status rnc_EventGetById(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                         kalvor::XEventId id, RemoteWanted wanted, RemoteEventRead* out,
                                         std::uint32_t* position);

// The event of an attendee of another node's event, with the counters the
// ordinary read gives (instanceCount and attendeeCount).
struct RemoteAttendeeRead {
  RemoteEventRead read;
  std::uint32_t instanceCount = 0;
  std::uint32_t attendeeCount = 0;
};
[[nodiscard]] MV_Status rnc_EventGetByXAttendeeId(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                                  kalvor::XAttendeeId id, RemoteWanted wanted, bool counters,
                                                  RemoteAttendeeRead* out, std::uint32_t* position);

// Where the comment or attached file of an instance is read from.
struct RemoteStream {
  std::uint32_t stream = 0;
  kalvor::XItemId reader{};
  bool downloaded = false;  // a copy of the remote stream, STREAMOP's: the caller deletes it
  kalvor::Attachment description{};
};
enum class StreamPart : std::uint8_t { kComment, kAttachment };

[[nodiscard]] MV_Status rnc_EvInstStreamGet(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                            StreamPart part, kalvor::XInstanceId id, RemoteStream* out,
                                            std::uint32_t* position);
[[nodiscard]] MV_Status rnc_EvInstStreamSizeGet(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                                StreamPart part, kalvor::XInstanceId id, std::uint32_t* size,
                                                std::uint32_t* position);

// A new local event of one instance at `start` from the instance `source`
// (held here, or read from its home node); *out names its instance.
[[nodiscard]] MV_Status rnc_EventCreateFromInstance(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                                    std::uint32_t start, kalvor::XInstanceId source,
                                                    kalvor::XInstanceId* out, std::uint32_t* position);

inline constexpr std::uint32_t RNC_TZ_NAME_SIZE = 20;
// The node's default zone and the item's zone, as the item's node gives them.
[[nodiscard]] MV_Status rnc_TimeZoneForItemGet(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                               kalvor::XItemId item, char (&nodeZone)[RNC_TZ_NAME_SIZE],
                                               char (&itemZone)[RNC_TZ_NAME_SIZE], std::uint32_t* position);

// The attendance of another node's item in the window: the selection's
// three words as the attendance selection takes them. *count adds the part
// held here and the part of the item's node.
[[nodiscard]] MV_Status rnc_AttendSelectByXItemId(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                                  kalvor::XItemId item, const std::uint32_t (&words)[3],
                                                  std::uint32_t windowStart, std::uint32_t windowEnd,
                                                  std::uint32_t* count, std::uint32_t* position);

// One page of the held attendance selection (access type 1 first, 2 next,
// 3 end): the part held here first, then the remote part.
struct RemotePage {
  std::vector<kalvor::EventRec> events;
  std::vector<kalvor::InstanceRec> instances;
  std::vector<KalEventAttend> attendees;
  std::uint32_t neededSize = 0;
  bool ended = true;
};
[[nodiscard]] MV_Status rnc_AttendEnum(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                       RemoteWanted wanted, std::uint32_t pageSize, RemotePage* page);
