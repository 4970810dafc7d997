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

#include <cstddef>
#include <cstdint>
#include <vector>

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
// Whether the session may create events, checked before the request's
// records are read: 0, or CAL_NOT_SIGNED_ON without an acting item, base or
// no base.
[[nodiscard]] MV_Status db_EventCreateAdmit(const SessionContext& ctx);

// Changes to an existing event, piece by piece: the event record, one
// instance, one attendee record, a new attendee, the event's comment and
// attached file, and the time of one instance with all its attendee copies.
//
// Every db_ operation takes the session first and a mode that must be 0
// (db_EvInstAttAdd: 0 once bit 31, "no notice", is removed); it runs as one
// named transaction under its own lock set, decides the acting item's right
// to change the event before it writes anything, and queues one request for
// every remote node that holds attendees of the event. A failure aborts the
// transaction: the event, its instances, attendees, time stamps and queued
// requests stay as they were. Streams named by the operations were uploaded
// before and belong to STREAMOP; 0 names none.
//
// The rights and set helpers run inside the caller's transaction and lock
// set; the deletion and copying of events use them too.

// A stream that could not be deleted or re-owned is CAL_STREAM_FAILED.

// ---- operations

// Rewrites the event record (its xEventId names it). Superseded streams are
// deleted after the commit, each in a transaction of its own; a failure there
// is CAL_STREAM_FAILED although the change is stored.
[[nodiscard]] MV_Status db_EventWrite(SessionContext& ctx, std::uint32_t mode, const kalvor::EventRec& event);
// Rewrites one instance; its attendee copies keep their times.
[[nodiscard]] MV_Status db_EvInstWrite(SessionContext& ctx, std::uint32_t mode,
                                       const kalvor::InstanceRec& instance);
// Rewrites one attendee record within what the acting item's role allows.
[[nodiscard]] MV_Status db_EvInstAttWrite(SessionContext& ctx, std::uint32_t mode,
                                          const kalvor::AttendeeRec& attendee);
// Makes `item` an attendee of one instance.
[[nodiscard]] MV_Status db_EvInstAttAdd(SessionContext& ctx, std::uint32_t mode,
                                        const kalvor::XInstanceId& instance, kalvor::XItemId item);
// The event's comment becomes stream `streamId` (0: none); the old one is
// deleted.
[[nodiscard]] MV_Status db_EvInstCommentReplace(SessionContext& ctx, std::uint32_t mode,
                                                const kalvor::XInstanceId& instance, std::uint32_t streamId);
[[nodiscard]] MV_Status db_EvInstCommentRemove(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::XInstanceId& instance);
// The event's attachment becomes `description` with stream `streamId`.
[[nodiscard]] MV_Status db_EvInstAttachReplace(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::XInstanceId& instance, std::uint32_t streamId,
                                               const kalvor::Attachment& description);
[[nodiscard]] MV_Status db_EvInstAttachRemove(SessionContext& ctx, std::uint32_t mode,
                                              const kalvor::XInstanceId& instance);
// Moves one instance (start, duration; 0 keeps the stored value) with every
// attendee copy and day key; every attendee replies again.
[[nodiscard]] MV_Status db_EvInstSimpleTimeChg(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::XInstanceId& instance, std::uint32_t start,
                                               std::uint32_t duration);

// Event deletion and instance copies. A user deletes a whole event, one
// instance or one attendance (another node's engine, its copies held here);
// an operator clears the key-only leftovers of an event that is no longer
// consistent; and a user copies one occurrence, as a new event or as a
// further instance of the same event.
//
// Every deleted attendance takes the links of the tasks that point to it
// with it, every deleted component its time stamp where the event is a copy
// of another node's, and an event that loses its last instance goes with its
// streams and gives its id back. The db_ operations check the acting item's
// right before anything is written, run one named transaction under their
// own lock set (a failure leaves the node as it was), block on the engine's
// files and end with the last-activity stamp and the enumeration byte. The
// other functions run inside their caller's transaction and lock set.

struct RemoteNodeCollector;

// Not offered: one attendee deleted from every instance.
inline constexpr MV_Status CAL_DEL_ATTENDEE_OF_ALL = 1;

// ---- operations

// Deletes the whole event (instance 0, attendee (0, 0)), one instance, or one
// attendance of one instance (an attendee without an instance:
// CAL_DEL_ATTENDEE_OF_ALL). `changeTime` 0 is a local deletion; otherwise it
// is the time of the deletion on the event's home node, which applies only to
// a held copy older than it. An event whose last instance goes is deleted and
// its streams are deleted after the commit. For a local event
// TRCODE_ZWSEVENTDELETED is queued to every node of the deleted and remaining
// remote attendees. Mode 0.
[[nodiscard]] MV_Status db_EventDeleteById(SessionContext& ctx, std::uint32_t mode, kalvor::XEventId event,
                                           std::uint16_t instanceId, kalvor::XItemId attendee,
                                           std::uint32_t changeTime);
// db_EventDeleteById as another node's engine asks it: the local
// propagation operator's only (CAL_NO_RIGHT; with the base closed the
// deletion answers for itself), and always with the time of the deletion on
// the event's home node (0: CAL_NOT_APPLICABLE).
[[nodiscard]] MV_Status db_RemoteEventDeleteById(SessionContext& ctx, std::uint32_t mode, kalvor::XEventId event,
                                                 std::uint16_t instanceId, kalvor::XItemId attendee,
                                                 std::uint32_t changeTime);
// SYSOP or ZWSOP of the local node: deletes the event record, and every
// instance and attendee record found by the keys of (node, eventId), whether
// or not the sets still hold them. Mode 0.
[[nodiscard]] MV_Status db_EventResidueDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t eventId,
                                                  std::uint16_t nodeId);
// Copies the source instance to `start`: mode 0 as a new event (one instance,
// id 1, the source's attendees in their initial reply state, the event's
// title, class, access and copies of its streams), mode 1 as a new instance
// of the source's own event; bit 31 of the mode sends no notices. *out names
// the new instance, all zero on failure.
[[nodiscard]] MV_Status db_EvInstCopy(SessionContext& ctx, std::uint32_t mode, kalvor::XInstanceId* out,
                                      kalvor::XInstanceId source, std::uint32_t start);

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
// Whether the session may have an event read for its home node: 0, or
// CAL_NOT_SIGNED_ON for a session not signed on, CAL_LOCAL_NODE for an event
// of this node.
[[nodiscard]] MV_Status db_RemoteEventReadAdmit(const SessionContext& ctx, std::uint16_t eventNode);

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
// Whether the session may send whole events, checked before any of their
// bodies is stored: 0, CAL_BASE_NOT_OPEN, or CAL_NO_RIGHT for anyone but the
// local propagation operator.
[[nodiscard]] MV_Status db_FullEventAdmit(const SessionContext& ctx);

// Time stamps: the newest change time applied to the local copy of an object
// of another node (or of a foreign item), so that a change arriving late or
// twice is not applied over a newer one; and the agenda stamp, the time window
// of a remote item's agenda held locally.
//
// A TimeStampId names the object by type and a 16-byte identifier. Its
// aligned form is the object's X-id structure as the host lays it out; its
// packed form, which the database stores and keys, has the same values
// without padding and zeros after them. The conversions are pure; the
// internal functions run inside the caller's transaction and lock set; the
// db_ operations take their own (lock sets 76 to 79) and block on the
// engine's files. Records passed to and from the operations carry the packed
// form.

// TimeStampId types.
enum : std::uint32_t {
  TS_TASK = 1,
  TS_ITEM = 2,
  TS_EVENT = 3,
  TS_INSTANCE = 4,
  TS_ATTENDEE = 5,
  TS_AGENDA = 6,
  TS_SECURITY = 7,
};

// TimeStampNodeGet selectors for an attendee stamp.
enum : std::uint32_t { TS_ATTENDING_NODE = 0, TS_EVENT_NODE = 1 };

// Packed to aligned and back, in place; unknown types stay as they are.
void TimeStampIdAlign(kalvor::TimeStampId* id);
void TimeStampIdCompact(kalvor::TimeStampId* id);

// ---- operations (mode must be 0)

// ZWSOP of the local node only. A new stamp of type 1 to 6 whose object's
// node (the event's, for an attendee) is a pseudo-node or a known remote
// node. An agenda stamp's empty window ends become 1 and 4294967295, written
// back into `rec`.
[[nodiscard]] MV_Status db_TimeStampAdd(SessionContext& ctx, std::uint32_t mode, kalvor::TimeStampRec* rec);
// ZWSOP of the local node only: the stored stamp is replaced by `rec` whole.
[[nodiscard]] MV_Status db_TimeStampUpdate(SessionContext& ctx, std::uint32_t mode, kalvor::TimeStampRec* rec);
// ZWSOP of the local node only.
[[nodiscard]] MV_Status db_TimeStampDelete(SessionContext& ctx, std::uint32_t mode,
                                           const kalvor::TimeStampRec& rec);
// Any open session: the stored stamp named by rec's type and id, read into
// rec; all zeros on failure.
[[nodiscard]] MV_Status db_TimeStampGet(SessionContext& ctx, std::uint32_t mode, kalvor::TimeStampRec* rec);
// SYSOP or ZWSOP of the local node: a result set of the stamps of `type` (0:
// every type) whose object belongs to `nodeId` (0: any; an attendee stamp by
// either of its nodes). The two masks are not used.
[[nodiscard]] MV_Status db_TimeStampSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                           std::uint32_t exclude, std::uint32_t type, std::uint16_t nodeId,
                                           std::uint32_t* setId, std::uint32_t* count);
// SYSOP or ZWSOP of the local node: one page of a stamp set as whole records
// appended to `list` (id size of a stamp record). An agenda stamp whose
// window changed since the selection is read under its new window.
[[nodiscard]] MV_Status db_TimeStampEnum(SessionContext& ctx, std::uint32_t mode, std::uint32_t enumType,
                                         std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                         std::uint32_t* count, bool* ended);
// SYSOP or ZWSOP of the local node: the remote item's agenda is no longer
// held here. The copies held only for it are deleted with their streams, and
// its agenda time stamp; *deleted counts the events (0 on failure).
[[nodiscard]] MV_Status db_AgendaDelete(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                        std::uint32_t* deleted);
