// Instance copies: an occurrence copied as a new event or as a further
// instance of its own event, and the copies of an event's streams that a new
// event takes with it.
#include <cstdint>
#include <iterator>
#include <string>

#include "base/log.h"
#include "base/mv_list.h"
#include "dblog.h"
#include "caldb/events.h"
#include "idbins.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/requestq.h"
#include "caldb/security.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/transactions.h"
#include "events_delete_internal.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "security_rights.h"
#include "streams_internal.h"
#include "stamps_internal.h"
#include "requestq_internal.h"
#include "events_internal.h"
#include "eventdelete_internal.h"
#include "eventchanges_internal.h"

using namespace kalvor;

namespace {

// Copies one instance of an event, either into a new event or as a further instance of its own
// event. For a new event, db_EvInstCopy first copies the streams in a separate transaction and
// then runs the copy proper in a second one. CreateEventFromInstance and IntoEventCopyInstance
// both begin with CanCopyInstance, which checks the rights and hands over the records they use as
// templates, and then rely on the shared list and instance steps. Since the stream copies are
// committed earlier, they have to be deleted by hand when the second transaction fails.
constexpr std::uint32_t kNoNotices = 0x80000000u;
// An event with this access value may be copied by anybody, attendee or not.
constexpr std::uint32_t kAccessAnybodyCopies = 3;

bool HolidayClass(std::uint16_t cls) { return cls == 1 || cls == 2; }

// Statuses the copy functions return without a log line.
bool CopyQuiet(MV_Status st) {
  switch (st) {
    case CAL_NO_RIGHT:
    case CAL_RESERVED_ITEM:
    case CAL_EVENT_NOT_FOUND:
    case CAL_INSTANCE_NOT_FOUND:
    case CAL_EV_NO_ATTENDEE:
    case CAL_EV_ATTENDEE_NOT_FOUND:
    case CAL_COPY_TIME_OVERFLOW:
    case CAL_COPY_START_ZERO:
    case CAL_NOT_LOCAL_ITEM:
    case CAL_CLOCK_OUT_OF_RANGE:
    case CAL_EV_NO_INSTANCE_ID:
    case CAL_COPY_CLASS_MISMATCH: return true;
    default: return false;
  }
}

MV_Status Logged(MV_Status st, const char* op, const char* step) {
  // Lets 0 and quiet statuses through, so only real failures reach the log.
  if (st == 0 || CopyQuiet(st)) return st;
  const std::string text = std::string(op) + ": " + step;
  return MV_LogFailure(DBLAYER_LOG, st, text.c_str());
}

// The start of a copy: not 0, and its end within the clock's range.
MV_Status StartCheck(std::uint32_t start, std::uint32_t duration) {
  if (start == 0) return CAL_COPY_START_ZERO;
  // Subtracting avoids a sum that could wrap. With start 4294967000 the room left is 295: a
  // duration of 295 passes and 296 overflows.
  if (duration > UINT32_MAX - start) return CAL_COPY_TIME_OVERFLOW;
  return 0;
}

// The attendee list of a copy, destroyed with its owner.
struct AttendeeList {
  MV_ListHandle list = nullptr;
  std::uint32_t count = 0;
  AttendeeList() = default;
  ~AttendeeList() {
    if (list != nullptr) (void)MV_ListDestroy(&list);  // nothing is left to undo
  }
  // Two owners of one handle would destroy the list twice, so copying is ruled out.
  AttendeeList(const AttendeeList&) = delete;
  AttendeeList& operator=(const AttendeeList&) = delete;
};

}  // namespace

// Copies the event's comment and attached-file streams for owner and returns the new ids, with 0
// for a stream the event does not have. It runs in a transaction of its own, and the ids are 0
// again on failure.
MV_Status StreamsForXInstanceIdCopy(SessionContext& ctx, XInstanceId source, std::uint32_t* commentStream,
                                    std::uint32_t* attachStream, XItemId owner) {
  const char* op = "StreamsForXInstanceIdCopy";
  *commentStream = 0;
  *attachStream = 0;
  Transaction tr(ctx);
  if (MV_Status st = tr.Begin(op)) return st;
  const auto fail = [&](MV_Status st, const char* step) {
    tr.Abort();  // the copies vanish with the transaction
    *commentStream = 0;
    *attachStream = 0;
    if (st == CAL_NO_RIGHT || st == CAL_INSTANCE_NOT_FOUND) return st;
    const std::string text = std::string(op) + ": " + step;
    return MV_LogFailure(DBLAYER_LOG, st, text.c_str());
  };
  if (const DB_STATUS st = LockList(ctx, kLockInstanceStreamsCopy)) {
    return DbFailure(DBLAYER_LOG, CAL_STREAMSCOPY_DB_FAILED, st, op, "d_lock");
  }
  const XEventId& ev = source.xEventId;
  // Only the existence of the instance matters here, so no record is asked for.
  if (MV_Status st = InstanceGetByXInstanceId(ctx, ev.eventId, ev.nodeId, source.instanceId, nullptr)) {
    return fail(st, "InstanceGetByXInstanceId");
  }
  EventRec event{};
  if (MV_Status st = EventGetByXEventId(ctx, ev.eventId, ev.nodeId, &event)) return fail(st, "EventGetByXEventId");
  // The streams go to the event's owner or to an attendee of this very instance. The access value
  // and the holiday right, which CanCopyInstance accepts, do not count here.
  if (!SameItem(event.owner, ctx.actingItem)) {
    bool attends = false;
    if (MV_Status st = XItemIdAttending(ctx, source, ctx.actingItem, &attends))
      return fail(st, "XItemIdAttending");
    if (!attends) return fail(CAL_NO_RIGHT, "XItemIdAttending");
  }
  const struct {
    std::uint32_t from;
    std::uint32_t* to;
    const char* which;
  } streams[] = {{event.commentStream, commentStream, "comment"},
                 {event.attachment.streamId, attachStream, "attached-file"}};
  for (const auto& s : streams) {
    if (s.from == 0) continue;
    const MV_Status st = StreamCopy(ctx, owner, owner, s.to, s.from);
    // A stream id without a stream is logged but does not stop the copy; the new event simply goes
    // without that stream.
    if (st == STREAM_NOT_FOUND) {
      const std::string text = std::string(op) + ": missing " + s.which + " stream for event";
      WriteErrLog(DBLAYER_LOG, st, text.c_str());
      *s.to = 0;
    } else if (st != 0) {
      return fail(st, "StreamCopy");
    }
  }
  // A failed commit leaves no copies behind, so the ids must not reach the caller.
  if (MV_Status st = tr.Commit()) {
    *commentStream = 0;
    *attachStream = 0;
    return st;
  }
  return 0;
}

// Checks that the acting item may copy the instance and, when target is not empty, that it may
// change the target event. The records are handed out only on success, and each pointer may be
// null. The class in sourceEvent can differ from the stored one, because a holiday is lowered to 4
// when the right is missing.
MV_Status CanCopyInstance(SessionContext& ctx, XInstanceId source, XEventId target, EventRec* sourceEvent,
                          InstanceRec* sourceInstance, EventRec* targetEvent) {
  const char* op = "CanCopyInstance";
  const XEventId& ev = source.xEventId;
  InstanceRec instance{};
  if (MV_Status st = InstanceGetByXInstanceId(ctx, ev.eventId, ev.nodeId, source.instanceId, &instance)) {
    return Logged(st, op, "InstanceGetByXInstanceId");
  }
  EventRec event{};
  if (MV_Status st = EventGetByXEventId(ctx, ev.eventId, ev.nodeId, &event)) {
    return Logged(st, op, "EventGetByXEventId");
  }
  bool holidayRight = false;
  if (HolidayClass(event.eventClass)) {
    if (MV_Status st = HasSysopGrantedRight(ctx, ctx.actingItem, SYSOP_RIGHT_HOLIDAYS, &holidayRight)) {
      return Logged(st, op, "HasSysopGrantedRight");
    }
    // Without the right, a copy of a holiday is an ordinary event of the copier.
    if (!holidayRight) event.eventClass = 4;
  }
  const XItemId acting = ctx.actingItem;
  // After the step above, class 1 or 2 can only mean that the holiday right is held, so testing
  // the class is enough.
  bool allowed = event.access == kAccessAnybodyCopies || SameItem(event.owner, acting) ||
                 SameItem(acting, XItemId{kSysopItem, ctx.nodeId}) ||
                 (SameItem(acting, XItemId{kZwsopItem, ctx.nodeId}) && ev.nodeId != ctx.nodeId) ||
                 HolidayClass(event.eventClass);
  // Attendance comes last because it needs a walk of the attendee set, which the cheaper tests
  // often spare.
  if (!allowed) {
    if (MV_Status st = XItemIdAttending(ctx, source, acting, &allowed)) return Logged(st, op, "XItemIdAttending");
  }
  if (!allowed) return CAL_NO_RIGHT;
  // An empty target stands for a new event, which needs no right to an existing one.
  if (target.eventId != 0 || target.nodeId != 0) {
    EventRec stored{};
    if (MV_Status st = CanModifyEvent(ctx, target.eventId, target.nodeId, &stored)) {
      return Logged(st, op, "CanModifyEvent");
    }
    // A holiday class may only meet the same class. Class 1 into 1 passes and 1 into 2 fails, as
    // does a holiday lowered to 4 going back into its own event of class 1. Classes 3 and 4 may
    // mix.
    if ((HolidayClass(event.eventClass) || HolidayClass(stored.eventClass)) &&
        event.eventClass != stored.eventClass) {
      return CAL_COPY_CLASS_MISMATCH;
    }
    if (targetEvent != nullptr) *targetEvent = stored;
  }
  if (sourceEvent != nullptr) *sourceEvent = event;
  if (sourceInstance != nullptr) *sourceInstance = instance;
  return 0;
}

// Turns the source records into a new event with a single instance at start. The caller must have
// a transaction open, and the stream ids passed in, where not 0, must be copies meant for this
// event alone. out is filled only on success.
MV_Status CreateEventFromInstance(SessionContext& ctx, XInstanceId* out, XInstanceId source, std::uint32_t start,
                                  std::uint32_t commentStream, std::uint32_t attachStream, bool notify) {
  const char* op = "CreateEventFromInstance";
  *out = XInstanceId{};
  EventRec event{};
  InstanceRec instance{};
  if (MV_Status st = CanCopyInstance(ctx, source, XEventId{}, &event, &instance, nullptr)) return st;
  if (MV_Status st = StartCheck(start, instance.duration)) return st;
  AttendeeList attendees;
  if (MV_Status st = ListOfAttendeesGet(ctx, source, &attendees.list, &attendees.count)) {
    return Logged(st, op, "ListOfAttendeesGet");
  }
  EventRecordClear(event, 5);
  std::uint32_t eventId = 0;
  // The id is drawn before AttendeeListCheck, because the notices queued there carry it.
  if (MV_Status st = EventIdGetNext(ctx, &eventId)) return Logged(st, op, "EventIdGetNext");
  event.xEventId = XEventId{eventId, ctx.nodeId, 0};
  RemoteNodeCollector collector(ctx.nodeId);
  if (MV_Status st = AttendeeListCheck(ctx, event, attendees.count, attendees.list, ctx.actingItem, notify ? 1 : 0,
                                       collector, 0)) {
    return Logged(st, op, "AttendeeListCheck");
  }
  InstanceRecordClear(instance, 5);
  instance.start = start;
  AttendeeList instances;  // one instance record as the key, no data
  if (MV_Status st = MV_ListCreate(&instances.list, sizeof(InstanceRec), 0, 0, nullptr, nullptr)) {
    return Logged(st, op, "MV_ListCreate");
  }
  if (MV_Status st = MV_ListAddLast(instances.list, &instance, nullptr)) return Logged(st, op, "MV_ListAddLast");
  if (MV_Status st = EventLastModifySet(ctx, &event, 0)) return Logged(st, op, "EventLastModifySet");
  // Both fields are overwritten, even with 0, so no stream id of the source event remains in the
  // new one.
  const struct {
    std::uint32_t id;
    std::uint32_t* field;
  } streams[] = {{commentStream, &event.commentStream}, {attachStream, &event.attachment.streamId}};
  for (const auto& s : streams) {
    *s.field = s.id;
    if (s.id == 0) continue;
    // The copies were made for the streamop item and change hands here, inside the transaction
    // that creates the event.
    if (MV_Status st = StreamOwnerChange(ctx, event.creator, event.owner, s.id)) {
      return Logged(st, op, "StreamOwnerChange");
    }
  }
  if (MV_Status st = EventConstruct(ctx, event, attendees.count, attendees.list, 1, instances.list, collector)) {
    return Logged(st, op, "EventConstruct");
  }
  *out = XInstanceId{event.xEventId, 1, 0};
  return 0;
}

// target is read as the event to extend and returned as the full id of the new instance. It is
// emptied at once, so a failure leaves no half-valid id behind.
MV_Status IntoEventCopyInstance(SessionContext& ctx, XInstanceId* target, XInstanceId source, std::uint32_t start,
                                bool notify) {
  const char* op = "IntoEventCopyInstance";
  // Has to be saved before the next line clears target.
  const XEventId targetId{target->xEventId.eventId, target->xEventId.nodeId, 0};
  *target = XInstanceId{};
  InstanceRec instance{};
  EventRec event{};
  // instance comes from the source, while event is the target's stored record, which is updated
  // below.
  if (MV_Status st = CanCopyInstance(ctx, source, targetId, nullptr, &instance, &event)) return st;
  if (MV_Status st = StartCheck(start, instance.duration)) return st;
  std::uint16_t newId = 0;
  // Needed before the attendee check, since the notices name the new instance.
  if (MV_Status st = NextInstanceIdGet(ctx, targetId, &newId)) return Logged(st, op, "NextInstanceIdGet");
  AttendeeList attendees;
  if (MV_Status st = ListOfAttendeesGet(ctx, source, &attendees.list, &attendees.count)) {
    return Logged(st, op, "ListOfAttendeesGet");
  }
  RemoteNodeCollector collector(ctx.nodeId);
  if (MV_Status st = AttendeeListCheck(ctx, event, attendees.count, attendees.list, ctx.actingItem, notify ? 1 : 0,
                                       collector, newId)) {
    return Logged(st, op, "AttendeeListCheck");
  }
  // Sets the modification data before InstanceAdd runs, which stamps remote attendees with
  // event.modified.
  if (MV_Status st = EventLastModifySet(ctx, &event, 1)) return Logged(st, op, "EventLastModifySet");
  // The event holds the total over its instances: 4 remote attendees plus 2 in the copy give 6.
  // RemoteAttendeeNodesGet skips events whose total is 0, so leaving this out could hide the new
  // attendees' nodes.
  event.remoteAttendeeCount += collector.remoteAttendeeCount;
  if (MV_Status st = EventModify(ctx, event)) return Logged(st, op, "EventModify");
  // Kept aside across the clearing of the record and put back afterwards.
  const std::uint32_t duration = instance.duration;
  InstanceRecordClear(instance, 5);
  instance.remoteAttendeeCount = collector.remoteAttendeeCount;
  instance.xInstanceId = XInstanceId{targetId, newId, 0};
  instance.start = start;
  instance.duration = duration;
  instance.attendeeCount = attendees.count;
  // InstanceAdd looks the event up again by id, so it does not matter where the steps before have
  // left the database position.
  if (MV_Status st = InstanceAdd(ctx, event, instance, attendees.list)) return Logged(st, op, "InstanceAdd");
  // Tells the remote nodes about the instance. The collector holds each node once, however many of
  // its attendees are on the list.
  if (collector.NodeCount() > 0) {
    RequestRec templ{};
    templ.XItemId = ctx.actingItem;
    templ.Data1 = targetId.eventId;
    templ.Data2 = targetId.nodeId;
    templ.Data3 = newId;
    if (MV_Status st = QueueToCollectedNodes(ctx, TRCODE_ZWSINSTANCEADDED, collector, templ)) {
      return Logged(st, op, "EnQueueRequestList");
    }
  }
  *target = instance.xInstanceId;
  return 0;
}

// Mode 0 makes a new event from the instance, mode 1 adds a further instance to the same event,
// and the top bit of mode turns the notices off. On failure out is empty and stream copies already
// made are deleted.
MV_Status db_EvInstCopy(SessionContext& ctx, std::uint32_t mode, XInstanceId* out, XInstanceId source,
                        std::uint32_t start) {
  const char* name = "db_EvInstCopy";
  *out = XInstanceId{};
  // Notices need the bit clear and the option on; a context without options counts as on. Mode
  // 0x80000001 therefore gives no notices and, once the bit is removed below, mode 1.
  const bool notify = (mode & kNoNotices) == 0 && (ctx.options == nullptr || ctx.options->notify != 0);
  mode &= ~kNoNotices;
  OpFrame op(ctx, name, CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_RESERVED_ITEM,
              CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_COPY_TIME_OVERFLOW,
              CAL_COPY_START_ZERO, CAL_RESOURCE_REFUSED, CAL_CLOCK_OUT_OF_RANGE, CAL_EV_NO_INSTANCE_ID,
              CAL_COPY_CLASS_MISMATCH});
  const EnumerationTouch touch(ctx);
  // The padding is no part of the id, so whatever the caller left there is cleared before the id
  // is passed on.
  source.xEventId.pad = 0;
  source.pad = 0;
  if (!ctx.baseOpen) return op.Fail(CAL_BASE_NOT_OPEN, "base not open");
  if (IsNobody(ctx.actingItem)) return op.Fail(CAL_NOT_SIGNED_ON, "acting item");
  if (ctx.actingItem.itemId < 256) return op.Fail(CAL_RESERVED_ITEM, "acting item");
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  const XItemId streamop{kStreamopItem, ctx.nodeId};
  std::uint32_t commentCopy = 0, attachCopy = 0;
  // Done before op.Begin, in a separate transaction. Mode 1 stays within the event and needs no
  // copies, because the streams belong to the event and not to the instance.
  if (mode == 0) {
    if (MV_Status st = StreamsForXInstanceIdCopy(ctx, source, &commentCopy, &attachCopy, streamop)) {
      return op.Fail(st, "StreamsForXInstanceIdCopy");
    }
  }
  // Gathers the exits of the main transaction in one lambda, so the stream cleanup below sees them
  // all.
  const auto copy = [&]() -> MV_Status {
    if (MV_Status st = op.Begin("EvInstCopy", kLockSetEvInstCopy)) return st;
    ItemRec acting{};
    if (MV_Status st = ItemGetByXItemId(ctx, ctx.actingItem, &acting)) return op.Fail(st, "ItemGetByXItemId");
    // A resource signed on as itself may not create a new event. It may still add an instance with
    // mode 1, and someone signed on under another id may act for it.
    if (mode == 0 && acting.itemType == 1 && SameItem(ctx.actingItem, ctx.signedOnItem)) {
      return op.Fail(CAL_RESOURCE_REFUSED, "resource");
    }
    const XEventId& ev = source.xEventId;
    if (MV_Status st = XInstanceIdExist(ctx, ev.eventId, ev.nodeId, source.instanceId)) {
      return op.Fail(st, "XInstanceIdExist");
    }
    if (mode == 0) {
      if (MV_Status st = CreateEventFromInstance(ctx, out, source, start, commentCopy, attachCopy, notify)) {
        return op.Fail(st, "CreateEventFromInstance");
      }
    } else {
      // The target is the source's own event, with the instance id left 0 for
      // IntoEventCopyInstance to fill.
      XInstanceId target{ev, 0, 0};
      if (MV_Status st = IntoEventCopyInstance(ctx, &target, source, start, notify)) {
        return op.Fail(st, "IntoEventCopyInstance");
      }
      *out = target;
    }
    return op.Commit();
  };
  const MV_Status st = copy();
  if (st != 0) {
    *out = XInstanceId{};
    // Deletes the copies as the streamop item they were made for. Ids of 0, as in mode 1 or for an
    // event without that stream, are skipped. A failed deletion is only logged, so the caller
    // still gets the status that made the copy fail.
    for (const std::uint32_t id : {commentCopy, attachCopy}) {
      if (id != 0 && LockStreamDelete(ctx, streamop, id) != 0) {
        WriteErrLog(DBOPS_LOG, STREAM_LOCK_DELETE_FAILED, "db_EvInstCopy: LockStreamDelete");
      }
    }
  }
  return st;
}
