// The walks the event reads, enumerations and selections share: an event's
// instances and an instance's attendees in set order, copied into result
// lists with the holiday rule applied. They run under the calling
// operation's locks and report through its frame: an engine failure is the
// operation's own database failure, a list that refuses an element is
// CAL_LIST_FAILED (logged here with the list's status).
#pragma once

#include <cstdint>
#include <string>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "opframe.h"
#include "recorddb/db.h"
#include "schema/records.h"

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
// (and listed when `attendeeList` is given) with `walkAttendees`.
// *instances and *attendees grow by what was walked.
[[nodiscard]] MV_Status InstancesOfEventWalk(SessionContext& ctx, OpFrame& op, const char* operation,
                                             std::uint16_t eventClass, MV_ListHandle instanceList,
                                             MV_ListHandle attendeeList, ListEnd end, bool needOne,
                                             bool walkAttendees, std::uint32_t* instances,
                                             std::uint32_t* attendees);

// The text that reports a stream an event names and the store lacks: the
// operation's words, then the local node, the event's owner and the event on
// lines of their own, each led by `indent`.
[[nodiscard]] std::string MissingStreamText(const SessionContext& ctx, const char* operation, const char* what,
                                            const kalvor::EventRec& event, const char* indent);
