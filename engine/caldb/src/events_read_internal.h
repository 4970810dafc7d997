// The walks the event reads, enumerations and selections share: an event's
// instances and an instance's attendees in set order, copied into result
// lists with the holiday rule applied. They run under the calling
// operation's locks and report through its frame: an engine failure is the
// operation's own database failure, a list that refuses an element is
// CAL_LIST_FAILED (logged here with the list's status).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/security.h"
#include "opframe.h"
#include "recorddb/db.h"
#include "schema/records.h"
#include "security_rights.h"

// Where a walk puts its elements: at the head (reads) or at the tail
// (enumerations, whose pages are counted from the head).
enum class ListEnd { kHead, kTail };

// Adds one element; CAL_LIST_FAILED after logging the list's status as
// "<operation>: MV_ListAddTo" (or MV_ListAddLast).
[[nodiscard]] MV_Status ResultListAdd(MV_ListHandle list, ListEnd end, const void* id, const void* data,
                                      const char* operation);

// Walks the attendees of the current owner of INSTANCEATTENDEESET (the
// instance must have been made its owner), adding each to `attendees` (when
// not null) with `dataSize` bytes of its record (68, or 64 without the day
// number). *count grows by the attendees walked.
[[nodiscard]] MV_Status AttendeesOfInstanceWalk(SessionContext& ctx, OpFrame& op, const char* operation,
                                                std::uint16_t eventClass, MV_ListHandle attendees, ListEnd end,
                                                std::uint32_t* count);

// Walks the instances of the current event (made the owner of
// EVENTINSTANCESET here), each with its attendees. An event without any
// instance is a database failure when `needOne`. The attendees are walked
// (and listed when `attendeeList` is given) with `walkAttendees`; `view`
// kTimes lists the instances' times only and walks no attendee.
// *instances and *attendees grow by what was walked.
[[nodiscard]] MV_Status InstancesOfEventWalk(SessionContext& ctx, OpFrame& op, const char* operation,
                                             std::uint16_t eventClass, AgendaView view, MV_ListHandle instanceList,
                                             MV_ListHandle attendeeList, ListEnd end, bool needOne,
                                             bool walkAttendees, std::uint32_t* instances,
                                             std::uint32_t* attendees);

// What a times-only view leaves of the records: the identities, class,
// owner and times; no title, texts, streams, creator, modifier or attendee
// counts.
void TimesOnly(kalvor::EventRec* event);
void TimesOnly(kalvor::InstanceRec* instance);

// The acting item's views of the events one operation meets, each decided
// once (EventViewGet). Failures are the operation's, through its frame.
class EventViews {
 public:
  // The view of an event already read.
  [[nodiscard]] MV_Status Of(SessionContext& ctx, OpFrame& op, const kalvor::EventRec& event, AgendaView* view);
  // The view of the event with this id, read here; the current record stays.
  // A missing event is CAL_EVENT_NOT_FOUND.
  [[nodiscard]] MV_Status OfId(SessionContext& ctx, OpFrame& op, const kalvor::XEventId& id, AgendaView* view);

 private:
  static std::uint64_t Key(const kalvor::XEventId& id) { return std::uint64_t{id.nodeId} << 32 | id.eventId; }
  std::map<std::uint64_t, AgendaView> seen_;
};

// The text that reports a stream an event names and the store lacks: the
// operation's words, then the local node, the event's owner and the event on
// lines of their own, each led by `indent`.
[[nodiscard]] std::string MissingStreamText(const SessionContext& ctx, const char* operation, const char* what,
                                            const kalvor::EventRec& event, const char* indent);
