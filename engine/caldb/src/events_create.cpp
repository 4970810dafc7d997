// Event creation: the operation and the writing of an event with all its
// instances and attendees.
#include <cstring>

#include "dblog.h"
#include "caldb/events.h"
#include "idbins.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "locksets.h"
#include "recaccess.h"
#include "recclear.h"
#include "recvalid.h"
#include "caldb/requestq.h"
#include "caldb/security.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "security_rights.h"
#include "streams_internal.h"
#include "stamps_internal.h"
#include "requestq_internal.h"
#include "items_internal.h"
#include "events_internal.h"

using namespace kalvor;

namespace {

// Acting items below this id are refused by EventCreate with CAL_RESERVED_ITEM: 255 is refused,
// 256 passes.
constexpr std::uint16_t kFirstUserItem = 256;

// The engine's [ENG] notify (on when the session has no options).
bool NotifyOption(const SessionContext& ctx) { return ctx.options == nullptr || ctx.options->notify != 0; }

// A resource signed on for itself books only itself, once.
bool ResourceBooksItself(XItemId self, std::uint32_t attendeeCount, MV_ListHandle attendees,
                         std::uint16_t instanceCount) {
  // The counts and the null handle are tested first, so the list is read only when it claims a
  // single attendee. Two instances are refused even when the one attendee is the resource itself.
  if (attendeeCount != 1 || instanceCount != 1 || attendees == nullptr) return false;
  XItemId only{};
  return MV_ListGetFirst(attendees, &only, nullptr) == 0 && SameItem(only, self);
}

// The two uploaded streams become the owner's.
MV_Status StreamsGive(SessionContext& ctx, const EventRec& event, std::uint32_t commentStream,
                      std::uint32_t attachmentStream) {
  // Stream id 0 stands for no stream and is skipped. The first change that fails ends the loop,
  // and whatever its status was, the caller sees CAL_STREAM_FAILED.
  for (const std::uint32_t stream : {attachmentStream, commentStream}) {
    if (stream != 0 && StreamOwnerChange(ctx, ctx.signedOnItem, event.owner, stream) != 0) {
      return CAL_STREAM_FAILED;
    }
  }
  return 0;
}

// Runs the checks, then writes through EventConstruct, then hands over the streams, all before
// op.Commit. It writes into the caller's record on the way: the attachment stream before the value
// check and the new id before the list checks, so both stay there even when a later step fails.
MV_Status EventCreate(SessionContext& ctx, OpFrame& op, std::uint32_t mode, EventRec* event,
                      std::uint32_t attendeeCount, MV_ListHandle attendees, std::uint16_t instanceCount,
                      MV_ListHandle instances, std::uint32_t commentStream, std::uint32_t attachmentStream,
                      XEventId* newId, RemoteNodeCollector& collector) {
  // The no-notify flag travels as a bit of mode and is taken out before op.Enter sees the mode.
  // With the bit set, notify stays 0 whatever the session's options say.
  std::uint8_t notify = 0;
  if ((mode & kEventCreateNoNotify) != 0) {
    mode &= ~kEventCreateNoNotify;
  } else {
    notify = NotifyOption(ctx) ? 1 : 0;
  }
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  const XItemId acting = ctx.actingItem;
  if (IsNobody(acting)) return op.Fail(CAL_NOT_SIGNED_ON, "not signed on");
  if (acting.itemId < kFirstUserItem) return op.Fail(CAL_RESERVED_ITEM, "reserved acting item");

  // Set before EventValuesCheck so that the check sees the record with its attachment. The comment
  // stream goes only into the stored copy further down.
  event->attachment.streamId = attachmentStream;
  if (!EventValuesCheck(*event, kCheckCreate)) return op.Fail(CAL_EV_INVALID, "EventValuesCheck");

  if (MV_Status st = op.Begin("EventCreate", kLockSetEventCreate)) return st;

  ItemRec actor{};
  if (MV_Status st = ItemGetByXItemId(ctx, acting, &actor)) return op.Fail(st, "ItemGetByXItemId");
  // The limit holds only while the resource acts for itself. When the signed-on item is a
  // different one, the resource can be booked with other attendees and several instances.
  if (actor.itemType == ITEM_RESOURCE && SameItem(acting, ctx.signedOnItem) &&
      !ResourceBooksItself(acting, attendeeCount, attendees, instanceCount)) {
    return op.Fail(CAL_RESOURCE_REFUSED, "resource");
  }

  MV_ListHandle everyone = nullptr;  // the node-wide holiday's own list when the caller gave none
  // The guard refers to the variable, not to its present null value, so it also releases a list
  // that MV_ListCreate stores there later, on whichever return follows. A list the caller passed
  // in is never put into everyone and so stays the caller's.
  struct ListGuard {
    MV_ListHandle& list;
    ~ListGuard() {
      if (list != nullptr) (void)MV_ListDestroy(&list);  // a handle that is not null: cannot fail
    }
  } guard{everyone};
  // Both holiday classes need the sysop right. A lookup that fails counts as the right not being
  // held, so an error cannot let a holiday through.
  if (event->eventClass == EVENT_CLASS_HOLIDAY || event->eventClass == EVENT_CLASS_NODE_HOLIDAY) {
    bool held = false;
    if (HasSysopGrantedRight(ctx, acting, SYSOP_RIGHT_HOLIDAYS, &held) != 0 || !held) {
      return op.Fail(CAL_NO_RIGHT, "HasSysopGrantedRight");
    }
    if (event->eventClass == EVENT_CLASS_NODE_HOLIDAY) {
      // The count must come in as 0 because AttendeeListForLocalsBuild supplies it below. A caller
      // may still pass a list handle with count 0, and that list is then the one handed to the
      // builder.
      if (attendeeCount != 0) return op.Fail(CAL_EV_CLASS2_ATTENDEES, "attendees of a node-wide holiday");
      if (attendees == nullptr) {
        if (MV_ListCreate(&everyone, sizeof(XItemId), sizeof(AttendeeRec), MV_LIST_UNIQUE, XItemIdByNodeCompare,
                          nullptr) != 0) {
          return op.Fail(CAL_LIST_FAILED, "MV_ListCreate");
        }
        attendees = everyone;
      }
      // attendeeCount is this function's own copy. It is set here so that AttendeeListCheck and
      // EventConstruct work with the built list's count and not with the 0 passed in.
      if (MV_Status st = AttendeeListForLocalsBuild(ctx, attendees, &attendeeCount)) {
        return op.Fail(st, "AttendeeListForLocalsBuild");
      }
    }
  }

  // The id is drawn before the list checks because both receive the event with its id already in
  // place.
  std::uint32_t eventId = 0;
  if (MV_Status st = EventIdGetNext(ctx, &eventId)) return op.Fail(st, "EventIdGetNext");
  *newId = XEventId{eventId, ctx.nodeId, 0};
  event->xEventId = *newId;

  // CAL_EV_LIST_INTERNAL is turned into CAL_LIST_FAILED here and after the next two calls; other
  // statuses pass through as they are.
  if (MV_Status st = InstanceListCheck(instanceCount, instances, *event)) {
    return op.Fail(st == CAL_EV_LIST_INTERNAL ? CAL_LIST_FAILED : st, "InstanceListCheck");
  }
  // The collector is handed over here for the first time. EventConstruct later reads its node list
  // and remote attendee count, so this check has to run before anything is written.
  if (MV_Status st = AttendeeListCheck(ctx, *event, attendeeCount, attendees, acting, notify, collector, 0)) {
    return op.Fail(st == CAL_EV_LIST_INTERNAL ? CAL_LIST_FAILED : st, "AttendeeListCheck");
  }

  // Clearing and stamping work on a copy, which leaves the caller's record as it was checked. The
  // id and the comment stream are set after the clear, so it cannot wipe them, and the
  // modification stamp must be in the copy before EventConstruct writes it.
  EventRec stored = *event;
  EventRecordClear(stored, 2);
  stored.xEventId = *newId;
  stored.commentStream = commentStream;
  if (MV_Status st = EventLastModifySet(ctx, &stored, 0)) return op.Fail(st, "EventLastModifySet");
  if (MV_Status st = EventConstruct(ctx, stored, attendeeCount, attendees, instanceCount, instances, collector)) {
    return op.Fail(st == CAL_EV_LIST_INTERNAL ? CAL_LIST_FAILED : st, "EventConstruct");
  }
  // Comes after EventConstruct, which has by then confirmed that the owner exists, and before the
  // commit, so a stream that cannot change hands fails the whole creation.
  if (MV_Status st = StreamsGive(ctx, stored, commentStream, attachmentStream)) {
    return op.Fail(st, "StreamOwnerChange");
  }
  return op.Commit();
}

}  // namespace

// Tests the acting item alone; mode, rights and values are left to db_EventCreate.
MV_Status db_EventCreateAdmit(const SessionContext& ctx) {
  return IsNobody(ctx.actingItem) ? MV_Status{CAL_NOT_SIGNED_ON} : MV_Status{0};
}

MV_Status db_EventCreate(SessionContext& ctx, std::uint32_t mode, std::uint16_t /*unused*/, EventRec* event,
                         std::uint32_t attendeeCount, MV_ListHandle attendees, std::uint16_t instanceCount,
                         MV_ListHandle instances, std::uint32_t commentStream, std::uint32_t attachmentStream,
                         XEventId* newId) {
  *newId = XEventId{};
  MV_Status st = 0;
  {
    // The inner block ends the operation frame before the item cursor is touched below. The
    // collector is declared ahead of the frame and so outlives it.
    RemoteNodeCollector collector(ctx.nodeId);
    OpFrame op(ctx, "db_EventCreate", CAL_DB_FAILED,
               {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_RESERVED_ITEM,
                CAL_EV_INVALID, CAL_NOT_SIGNED_ON, CAL_EV_OWNER_NOT_FOUND, CAL_EV_NO_ATTENDEE, CAL_EV_NO_INSTANCE,
                CAL_EV_ATTENDEE_NOT_FOUND, CAL_EV_INSTANCE_INVALID, CAL_RESOURCE_REFUSED, CAL_NOT_LOCAL_ITEM,
                CAL_CLOCK_OUT_OF_RANGE, CAL_EV_CLASS2_ATTENDEES});
    st = EventCreate(ctx, op, mode, event, attendeeCount, attendees, instanceCount, instances, commentStream,
                     attachmentStream, newId, collector);
  }
  // EventCreate fills in the id halfway through, so a failure after that point would otherwise
  // leave the caller with the id of an event that was not created.
  if (st != 0) *newId = XEventId{};
  ItemCursorTouch(ctx);
  return st;
}

// Writes the event record, then each instance with its attendances, then the request for the
// remote nodes. The event must arrive with its id and modification stamp set. Nothing is committed
// here; that is left to the caller's operation.
MV_Status EventConstruct(SessionContext& ctx, EventRec& event, std::uint32_t attendeeCount,
                         MV_ListHandle attendees, std::uint16_t instanceCount, MV_ListHandle instances,
                         RemoteNodeCollector& collector) {
  const char* op = "EventConstruct";
  if (MV_Status st = XItemIdExist(ctx, event.owner)) {
    if (st == CAL_ITEM_NOT_FOUND) return CAL_EV_OWNER_NOT_FOUND;
    return LayerFailure(DBLAYER_LOG, st, "EventConstruct: XItemIdExist");
  }
  // The event holds the total over all instances, while each instance record holds its own share:
  // 3 instances with 2 remote attendees each give 6 here and 2 in every instance.
  event.remoteAttendeeCount = std::uint32_t{instanceCount} * collector.remoteAttendeeCount;
  if (const DB_STATUS st = d_fillnew(EVENTREC, &event, ctx.task, ctx.nodeDb)) {
    return DbFailure(DBLAYER_LOG, CAL_EV_CONSTRUCT_DB_FAILED, st, op, "d_fillnew");
  }
  // The record just filled is the current one, and this makes it the owner of the instance set. A
  // call in between that moved the current record would hang the instances on the wrong owner.
  if (const DB_STATUS st = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb)) {
    return DbFailure(DBLAYER_LOG, CAL_EV_CONSTRUCT_DB_FAILED, st, op, "d_setor");
  }
  // The list holds the last occurrence sent first: counting down numbers the
  // occurrences in the order they were sent.
  for (std::uint32_t i = 0; i < instanceCount; ++i) {
    InstanceRec instance{};
    const MV_Status got = i == 0 ? MV_ListGetFirst(instances, &instance, nullptr)
                                 : MV_ListGetNext(instances, &instance, nullptr);
    // Also reached when the list holds fewer entries than instanceCount claims.
    if (got != 0) return LayerFailure(DBLAYER_LOG, CAL_EV_LIST_INTERNAL, "EventConstruct: MV_ListGetNext");
    InstanceRecordClear(instance, 2);
    // With instanceCount 3 the passes give the ids 3, 2 and 1. Id 0 is never given out, which
    // leaves it free to mean "no single instance" in db_EventDeleteById.
    instance.xInstanceId = XInstanceId{event.xEventId, static_cast<std::uint16_t>(instanceCount - i), 0};
    instance.attendeeCount = attendeeCount;
    instance.remoteAttendeeCount = collector.remoteAttendeeCount;
    if (MV_Status st = InstanceAdd(ctx, event, instance, attendees)) {
      // An unknown node is passed up without a log entry; other failures are logged on the way.
      if (st == CAL_NODE_NOT_FOUND) return st;
      return LayerFailure(DBLAYER_LOG, st, "EventConstruct: InstanceAdd");
    }
  }
  // With no remote node among the attendees there is nobody to tell, so no request is queued.
  if (collector.NodeCount() == 0) return 0;
  RequestRec created{};
  created.XItemId = ctx.actingItem;
  created.Data1 = event.xEventId.eventId;
  created.Data2 = event.xEventId.nodeId;
  MV_ListHandle ids = nullptr;
  if (MV_Status st = EnQueueRequestList(ctx, TRCODE_ZWSEVENTCREATED, collector.nodes, created, &ids)) {
    return LayerFailure(DBLAYER_LOG, st, "EventConstruct: EnQueueRequestList");
  }
  (void)MV_ListDestroy(&ids);  // a list the queue made: destroying it cannot fail
  return 0;
}
