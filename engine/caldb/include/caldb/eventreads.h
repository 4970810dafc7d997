// Event reads, enumerations and selections: the read side of a node's events.
//
// The reads return one event with its instances and attendees, one instance,
// one attendee, the comment or attachment stream of an event, totals over an
// owner's events, instance counts and the personal test. The selections find
// attendees, events or instances and put them into a new result set of the
// session (resultsets.h); the enumerations page through such a set and return
// whole events, never splitting one across two pages.
//
// Every call takes the session first, runs on the session's task and blocks on
// the node database's files (the selections and enumerations also on the
// session's result-set store). Reads take their lock set without a
// transaction and free every lock at the end; selections and enumerations run
// inside db_SetOpBegin/db_SetOpEnd. Result lists are the caller's: created by
// it, filled here (elements added at the head unless said otherwise),
// destroyed by it. Nothing here writes calendar data but the clean-up of
// stream references that db_EventInfoForItemGet found dangling.
//
// Rights: every read, selection and page needs a signed-on session
// (CAL_NOT_SIGNED_ON) and shows each event as far as the acting item's view
// of it goes (EventViewGet, security.h). An event it may not see is refused
// by the reads (CAL_NO_RIGHT) and left out, uncounted, by the selections and
// pages; of an event seen by its times only, the records come without
// title, texts, streams or attendees, and its comment, attachment and
// attendances are refused.
//
// Holiday rule: an event of class 1 or 2 is shown with every instance and
// attendee lasting 1440 minutes, whatever is stored.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

// Selection flag bits that make the selections read an attendee's instance
// or event, and the defaults that hide records from clients that never
// identified themselves.
inline constexpr std::uint32_t kAttendNeedsInstance = 0x40000u;
inline constexpr std::uint32_t kAttendNeedsEvent = 0x203F000u;
inline constexpr std::uint32_t kPersonalBit = 0x40u;
inline constexpr std::uint32_t kUnidentifiedAttendExclude = 0x200F000u;
inline constexpr std::uint32_t kUnidentifiedOwnerExclude = 0x2Fu;

// Result-list element sizes: event lists have XEventId ids and EventRec data,
// instance lists XInstanceId ids and InstanceRec data, attendee lists
// XAttendeeId ids and the 68-byte AttendeeRec as data.

// ---- reads (lock sets 9, 18, 19, 23, 26, 51, 52, 54, 91, 16, 17, 147)

// `unused` is carried from the request. *eventCount is 1 when `event` was
// given. The instances come out in the reverse of their set order, the
// attendees last-read first. CAL_BASE_NOT_OPEN, CAL_EVENT_NOT_FOUND.
[[nodiscard]] MV_Status db_EventGetById(SessionContext& ctx, kalvor::XEventId id, kalvor::XItemId unused,
                                        kalvor::EventRec* event, MV_ListHandle instances, MV_ListHandle attendees,
                                        std::uint32_t* eventCount, std::uint32_t* instanceCount,
                                        std::uint32_t* attendeeCount);
// CAL_INSTANCE_NOT_FOUND (the event missing too gives it).
[[nodiscard]] MV_Status db_EvInstGetById(SessionContext& ctx, kalvor::XInstanceId id, kalvor::EventRec* event,
                                         kalvor::InstanceRec* instance, MV_ListHandle attendees,
                                         std::uint32_t* attendeeCount);
// CAL_ATTENDEE_NOT_FOUND.
[[nodiscard]] MV_Status db_EvInstAttGetById(SessionContext& ctx, const kalvor::XAttendeeId& id,
                                            kalvor::EventRec* event, kalvor::InstanceRec* instance,
                                            kalvor::AttendeeRec* attendee);
// The stream id of the event's comment (attachment) and the item under which
// it is read: the session's signed-on item. CAL_NO_STREAM for none,
// CAL_STREAM_NOT_FOUND when the store lacks it (logged with the event's
// identity).
[[nodiscard]] MV_Status db_EvInstCommentGet(SessionContext& ctx, std::uint32_t mode, kalvor::XInstanceId id,
                                            std::uint32_t* streamId, kalvor::XItemId* reader);
[[nodiscard]] MV_Status db_EvInstAttachGet(SessionContext& ctx, std::uint32_t mode, kalvor::XInstanceId id,
                                           std::uint32_t* streamId, kalvor::XItemId* reader,
                                           kalvor::Attachment* description);
[[nodiscard]] MV_Status db_EvInstCommentSizeGet(SessionContext& ctx, std::uint32_t mode, kalvor::XInstanceId id,
                                                std::uint32_t* size);
[[nodiscard]] MV_Status db_EvInstAttachSizeGet(SessionContext& ctx, std::uint32_t mode, kalvor::XInstanceId id,
                                               std::uint32_t* size);

// Totals over the events a user owns.
struct EventInfo {
  std::uint32_t events = 0;
  std::uint32_t instances = 0;
  std::uint32_t attendees = 0;
  std::uint32_t commentBytes = 0;
  std::uint32_t attachmentBytes = 0;
};
// Only for the local SYSOP (CAL_NO_RIGHT); CAL_ITEM_NOT_FOUND, CAL_RD_NOT_A_USER.
// Stream references found dangling are cleared afterwards (EventStreamsCleanUp).
[[nodiscard]] MV_Status db_EventInfoForItemGet(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                               EventInfo* info);
// The number of instances, stopping at `limit` when it is not 0.
[[nodiscard]] MV_Status db_EventNumInstGet(SessionContext& ctx, std::uint32_t mode, kalvor::XEventId id,
                                           std::uint16_t limit, std::uint16_t* count);
// 1 when `item` owns the event and is the single attendee of every instance
// (of the one instance).
[[nodiscard]] MV_Status db_EventIsPersonal(SessionContext& ctx, kalvor::XEventId id, kalvor::XItemId item,
                                           std::uint8_t* personal);
[[nodiscard]] MV_Status db_EvInstIsPersonal(SessionContext& ctx, kalvor::XInstanceId id, kalvor::XItemId item,
                                            std::uint8_t* personal);

// What the gathering of one event's data returns. The lists are made by the
// gathering (instance list: XInstanceId ids, InstanceRec data; attendee
// list: XAttendeeId ids, 64 or 68 bytes of AttendeeRec data) and belong to
// the caller, who destroys them; null when not asked for.
struct EventData {
  kalvor::EventRec event{};
  MV_ListHandle instances = nullptr;
  MV_ListHandle attendees = nullptr;
  MV_ListHandle nodes = nullptr;  // u16 remote node ids of the attendees, unique
  std::uint32_t instanceCount = 0;
  std::uint32_t attendeeCount = 0;
};
// Which parts DataForEventGet gathers.
struct EventDataWanted {
  bool event = false;
  bool instances = false;
  bool attendees = false;
  bool counters = false;
  bool nodes = false;
  bool shortAttendees = false;  // 64-byte attendee elements (without the day number)
  bool timesOnly = false;       // the records as a times-only view shows them, no attendee
};
// Request 464 read locally (lock set 147): DataForEventGet with 64-byte
// attendee elements, as much of the event as the acting item's view of it
// shows (CAL_NO_RIGHT for none). `unused` is carried from the request.
[[nodiscard]] MV_Status db_EventGetByXAttendeeId(SessionContext& ctx, std::uint32_t mode, std::uint32_t eventId,
                                                 std::uint16_t eventNode, std::uint16_t instanceId,
                                                 kalvor::XItemId attending, kalvor::XItemId unused,
                                                 const EventDataWanted& wanted, EventData* data);

// ---- enumerations: page kind 1 from the start, 2 continuing

// One page's outputs.
struct EnumPage {
  std::uint32_t attendees = 0;
  std::uint32_t instances = 0;
  std::uint32_t events = 0;
  std::uint32_t neededSize = 0;  // with CAL_RD_PAGE_TOO_SMALL: the maximum that takes the entry
  bool ended = false;            // the set has no member after this page
};
// Pages of an attendee set (class 2), lock set 13. The lists (each optional)
// get the page's elements appended in set order; only the counted number of
// elements is the page's. CAL_BAD_PAGE_TYPE, CAL_BAD_MODE, CAL_ZERO_PAGE,
// CAL_NO_SUCH_SET, CAL_WRONG_SET_CLASS, CAL_PAGE_NOT_STARTED,
// CAL_RD_PAGE_TOO_SMALL.
[[nodiscard]] MV_Status db_AttendEnum(SessionContext& ctx, std::uint32_t pageKind, std::uint32_t mode,
                                      std::uint32_t setId, std::uint32_t maximum, MV_ListHandle attendees,
                                      MV_ListHandle instances, MV_ListHandle events, EnumPage* page);
// Pages of an event set (class 5), lock set 55.
[[nodiscard]] MV_Status db_EventEnum(SessionContext& ctx, std::uint32_t pageKind, std::uint32_t mode,
                                     std::uint32_t setId, std::uint32_t maximum, MV_ListHandle attendees,
                                     MV_ListHandle instances, MV_ListHandle events, EnumPage* page);
// Pages of an instance set (class 13), lock set 155; the event is listed once
// for every instance taken.
[[nodiscard]] MV_Status db_InstanceEnum(SessionContext& ctx, std::uint32_t pageKind, std::uint32_t mode,
                                        std::uint32_t setId, std::uint32_t maximum, MV_ListHandle events,
                                        MV_ListHandle instances, MV_ListHandle attendees, EnumPage* page);

// ---- selections: a new result set (mode 0) or only a count (mode 1)

// The agenda: the attendances of the listed items (XItemId ids; null or
// empty: every item of id 256 or more) that meet the window (minutes; 0
// start is 1, 0 end is 4294967295), the reminder window, the status mask, the
// flag words and the node conditions, in list order and by day key. A `limit`
// other than 0 stops at that many and sets *limitReached. CAL_ITEM_NOT_FOUND,
// CAL_RESERVED_ITEM, CAL_AGENDA_RANGE, CAL_RD_REMINDER_RANGE.
[[nodiscard]] MV_Status db_AttendSelect(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId unused,
                                        std::uint32_t statusMask, std::uint32_t include, std::uint32_t exclude,
                                        std::uint16_t requiredNode, std::uint16_t excludedNode,
                                        std::uint32_t windowStart, std::uint32_t windowEnd,
                                        std::uint32_t reminderStart, std::uint32_t reminderEnd,
                                        MV_ListHandle items, std::uint32_t limit, std::uint32_t* setId,
                                        std::uint32_t* count, std::uint8_t* limitReached);
// The attendees of the listed instances (XInstanceId ids). CAL_INSTANCE_NOT_FOUND.
[[nodiscard]] MV_Status db_AttendSelectForEvInsts(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                                  std::uint32_t exclude, MV_ListHandle instances,
                                                  std::uint32_t* setId, std::uint32_t* count);
// Every attendee of every event `owner` owns. CAL_ITEM_NOT_FOUND.
[[nodiscard]] MV_Status db_AttendSelectForOwner(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                                std::uint32_t exclude, kalvor::XItemId owner, std::uint32_t* setId,
                                                std::uint32_t* count);
// The events `owner` owns. CAL_ITEM_NOT_FOUND.
[[nodiscard]] MV_Status db_EventSelectForOwner(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                               std::uint32_t exclude, kalvor::XItemId owner, std::uint32_t* setId,
                                               std::uint32_t* count);
// The events held here only for the remote item's agenda.
// CAL_ITEM_NOT_FOUND, CAL_NOT_REMOTE_ITEM.
[[nodiscard]] MV_Status db_FulRemEventSelectForItem(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                                    std::uint32_t exclude, kalvor::XItemId item,
                                                    std::uint32_t* setId, std::uint32_t* count);
// The instances of the owner's events in the window, continuing after
// `after` (all zero: from the start); *last is the last instance counted.
// CAL_ITEM_NOT_FOUND, CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_AGENDA_RANGE.
[[nodiscard]] MV_Status db_InstanceSelectForOwner(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                                  std::uint32_t exclude, kalvor::XItemId owner,
                                                  std::uint32_t windowStart, std::uint32_t windowEnd,
                                                  kalvor::XInstanceId after, std::uint32_t limit,
                                                  std::uint32_t* setId, std::uint32_t* count,
                                                  std::uint8_t* limitReached, kalvor::XInstanceId* last);
