// Changes that the home node of an event sends to the nodes holding copies of
// it: the event record, one instance, or one attendee record. Only ZWSOP of
// the local node calls them (the engine of the home node, signed on here as
// the propagation operator). Each change carries the time it was made on its
// node and applies only when it is newer than the one applied before (a time
// stamp per event, instance and attendee); a change that is not newer, or one
// that concerns data this node owns, is refused and changes nothing.
//
// Every operation takes the session first and a mode that must be 0, runs as
// one named transaction under its own lock set, blocks on the engine's files
// and ends with the last-activity stamp and the enumeration byte. A failure
// leaves the node as it was. Stream ids name streams uploaded with the
// request, still owned by STREAMOP of the local node; they stay STREAMOP's
// when the change is refused, for the caller to delete.
#pragma once

#include <cstdint>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

// Replaces the copy held here of another node's event (CAL_LOCAL_NODE for a
// local event, CAL_NOT_APPLICABLE when no copy is held). The copy keeps its
// count of remote attendees; its comment and attachment become the streams
// given (0: none), which pass to the event's owner. The streams the copy
// named are deleted after the commit, each in a transaction of its own: a
// failure there is CAL_STREAM_FAILED although the change is stored. An owner
// unknown here is CAL_EV_OWNER_NOT_FOUND.
[[nodiscard]] MV_Status db_EventModified(SessionContext& ctx, std::uint32_t mode, const kalvor::EventRec& event,
                                         std::uint32_t commentStream, std::uint32_t attachmentStream,
                                         std::uint32_t changeTime);
// Replaces the copy held here of one instance of another node's event; the
// copy keeps its two attendee counts and its attendee records. `unused` is
// carried from the request and not read.
[[nodiscard]] MV_Status db_InstanceModified(SessionContext& ctx, std::uint32_t mode,
                                            const kalvor::InstanceRec& instance, std::uint32_t unused,
                                            std::uint32_t changeTime);
// Replaces one attendee record as sent (its day number recomputed): in the
// copy of another node's event, or the record of a remote node's attendee in
// a local event. A local event's attendee of this node or of a pseudo-node is
// CAL_LOCAL_NODE; an attending item unknown here CAL_ITEM_NOT_FOUND. For a
// local event the change is queued (TRCODE_ZWSEVENTATTEND) to every other
// remote node of its attendees, not to the attendee's own, which sent it.
[[nodiscard]] MV_Status db_AttendeeUpdate(SessionContext& ctx, std::uint32_t mode,
                                          const kalvor::AttendeeRec& attendee, std::uint32_t changeTime);

// ---- a whole event from another node

// One occurrence of the event as sent, with the time it last changed there.
struct RemoteInstanceEntry {
  std::uint32_t changeTime = 0;
  kalvor::InstanceRec instance{};
};
// One attendee record as sent, with the time it last changed there.
struct RemoteAttendeeEntry {
  std::uint32_t changeTime = 0;
  kalvor::AttendeeRec attendee{};
};
// The event's comment stream and the number of occurrences it is sent for.
struct CommentStreamEntry {
  std::uint32_t instanceCount = 0;
  std::uint32_t streamId = 0;
};

// The kinds of whole event: new, an attendee added, the agenda copy of a
// remote item (no attendee of this node, every attendee known here, only from
// a node reached by mail), an occurrence added.
enum : std::uint32_t {
  FULL_EVENT_NEW = 1,
  FULL_EVENT_ATTENDEE_ADDED = 2,
  FULL_EVENT_AGENDA = 3,
  FULL_EVENT_INSTANCE_ADDED = 4,
};

// Stores the copy of another node's whole event, replacing a copy held here
// only when that one is older (CAL_NOT_NEWER otherwise, nothing changed). An
// occurrence or attendee of the replaced copy whose own change is not older
// than the one sent for it keeps its record and time (an attendee then takes
// its occurrence's time span). The attendees must follow the occurrences
// they belong to, in the same order.
// Attendees whose item is unknown here are left out (for the agenda kind:
// CAL_ITEM_NOT_FOUND); an occurrence that keeps none is left out too. The
// first comment entry must cover every occurrence (CAL_COMMENT_ENTRIES; none
// at all: CAL_LIST_FAILED). The streams named stay STREAMOP's unless the
// event is stored; the replaced copy's streams are deleted after the commit.
// `target` chooses whom the notices of an added attendee or occurrence go to.
[[nodiscard]] MV_Status db_FullEventAdd(SessionContext& ctx, std::uint32_t type, const kalvor::EventRec& event,
                                        std::uint32_t changeTime, std::uint32_t attachmentStream,
                                        const std::vector<CommentStreamEntry>& comments,
                                        const std::vector<RemoteInstanceEntry>& instances,
                                        const std::vector<RemoteAttendeeEntry>& attendees,
                                        const kalvor::XAttendeeId& target);
