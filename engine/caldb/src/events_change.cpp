// The changes of an existing event: each one named transaction under its own
// lock set, the right decided before anything is written, and one request
// queued for every remote node that holds attendees of the event.
#include <string>
#include <cstring>
#include <vector>

#include "base/clock1991.h"
#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "locksets.h"
#include "recaccess.h"
#include "recclear.h"
#include "recvalid.h"
#include "caldb/requestq.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "holidays.h"
#include "caldb/streams.h"
#include "events_change_internal.h"
#include "events_delete_internal.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "timestamp_internal.h"
#include "streams_internal.h"
#include "stamps_internal.h"
#include "requestq_internal.h"
#include "events_internal.h"
#include "eventchanges_internal.h"

using namespace kalvor;

namespace {

// The top bit of the mode argument of db_EvInstAttAdd, not part of the mode proper. It is read
// first and then masked off, so a mode of 0x80000001 reaches Start as 1 with the notice
// suppressed.
constexpr std::uint32_t kNoNotice = 0x80000000u;
constexpr std::int32_t kChangeMode = 1;  // EventLastModifySet: modified and modifier only
// The lowest item id accepted as a new attendee: db_EvInstAttAdd refuses 255 and lets 256 go on to
// the item lookup.
constexpr std::uint16_t kFirstUserItem = 256;

// When the event has remote attendees, tells every node of theirs.
MV_Status Propagate(SessionContext& ctx, const EventRec& event, std::uint32_t code, const RequestRec& templ,
                    const char** step) {
  // With no remote attendees nothing is queued and *step stays as it was. Otherwise *step is set
  // ahead of each call, so that on failure the caller can hand the name of the failing one to its
  // frame.
  if (event.remoteAttendeeCount == 0) return 0;
  RemoteNodeCollector collector(ctx.nodeId);
  *step = "RemoteAttendeeNodesGet";
  if (const MV_Status st = RemoteAttendeeNodesGet(ctx, event.xEventId.eventId, event.xEventId.nodeId, collector))
    return st;
  *step = "EnQueueRequestList";
  return QueueToCollectedNodes(ctx, code, collector, templ);
}

// Adds or advances an attendee's stamp. A newer time stored for an attendee of
// a local event cannot have come from anywhere but here: it is set back to
// `time`, logged, and the change goes on.
MV_Status AttendeeStampSet(SessionContext& ctx, const char* op, const XAttendeeId& id, std::uint32_t time,
                           std::uint32_t selector, bool localEvent) {
  const MV_Status st = TimeStampAddOrUpdate(ctx, TS_ATTENDEE, &id, time, selector, true);
  // Only the not-newer status on a local event is put right below. For a foreign event it goes
  // back to the caller, because the stored time may come from the event's home node and must not
  // be wound back. With 500 stored and 400 passed, a local event ends with 400.
  if (st != CAL_TIMESTAMP_NOT_NEWER || !localEvent) return st;
  if (const MV_Status set = TimeStampSet(ctx, TS_ATTENDEE, &id, time)) return set;
  const std::string text = std::string(op) + ": unexpected TIMESTAMPINPAST error";
  WriteErrLog(DBOPS_LOG, st, text.c_str());
  return 0;
}

// The current time for a stamp or a queued change.
MV_Status Now(std::uint32_t* now) {
  *now = SecondsSince1991();
  // Zero counts as failure and never comes back as a valid time, which lets db_EvInstSimpleTimeChg
  // use 0 to mean that no time has been taken yet.
  return *now == 0 ? MV_Status{CAL_CLOCK_OUT_OF_RANGE} : 0;
}

bool IsLocalSysop(const SessionContext& ctx) { return SameItem(ctx.actingItem, XItemId{kSysopItem, ctx.nodeId}); }
// The second operator counts only on a copy of another node's event; on a local event it gets no
// special treatment in db_EvInstAttWrite.
bool IsLocalZwsopOnForeign(const SessionContext& ctx, const EventRec& event) {
  return SameItem(ctx.actingItem, XItemId{kZwsopItem, ctx.nodeId}) && IsForeignEvent(ctx, event.xEventId);
}

// The engine's [ENG] notify (on when the session has no options).
bool NotifyOption(const SessionContext& ctx) { return ctx.options == nullptr || ctx.options->notify != 0; }

// Deletes a stream the event no longer names. One the store no longer holds
// is logged and passed over.
MV_Status SupersededStreamDelete(SessionContext& ctx, std::uint32_t id, const char* missingText) {
  // The deletion runs as the signed-on item, which can differ from the acting item. Any failure
  // other than a missing stream becomes CAL_STREAM_FAILED, so callers never see the stream layer's
  // own codes.
  const MV_Status st = StreamDelete(ctx, ctx.signedOnItem, id);
  if (st == STREAM_NOT_FOUND) {
    WriteErrLog(DBOPS_LOG, st, missingText);
    return 0;
  }
  return st == 0 ? 0 : MV_Status{CAL_STREAM_FAILED};
}

// The common part of the comment and attachment replacements: `stored` is the
// stream the event named, `streamId` the one it names now.
MV_Status StreamReplace(SessionContext& ctx, const EventRec& event, std::uint32_t stored, std::uint32_t streamId,
                        const char* missingText, const char** step) {
  // Deleting the stream the event keeps naming would leave it pointing nowhere.
  if (stored != 0 && stored != streamId) {
    *step = "StreamDelete";
    if (const MV_Status st = SupersededStreamDelete(ctx, stored, missingText)) return st;
  }
  if (streamId != 0) {
    *step = "StreamOwnerChange";
    // The new stream passes to the event's owner, whoever made the change. From stored 7 to 9,
    // stream 7 is deleted and 9 handed over; from 7 to 7 only the hand-over runs; from 7 to 0 only
    // the deletion.
    if (StreamOwnerChange(ctx, ctx.signedOnItem, event.owner, streamId) != 0) return CAL_STREAM_FAILED;
  }
  return 0;
}

// Reads the instance named and the event the acting item may change.
MV_Status InstanceEventGet(SessionContext& ctx, const XInstanceId& id, InstanceRec* instance, EventRec* event,
                           const char** step) {
  *step = "InstanceGetByXInstanceId";
  const XEventId& ev = id.xEventId;
  // The instance is looked up before the right is checked, so a missing instance is reported as
  // such even to an item that may not change the event. The event record is filled in by the
  // second call and may be used only when both succeed.
  if (const MV_Status st = InstanceGetByXInstanceId(ctx, ev.eventId, ev.nodeId, id.instanceId, instance))
    return st;
  *step = "CanModifyEvent";
  return CanModifyEvent(ctx, ev.eventId, ev.nodeId, event);
}

}  // namespace

RequestRec ChangeRequestTemplate(XItemId on, const XEventId& event, XItemId data, std::uint16_t instanceId,
                                 std::uint32_t data4) {
  // Value initialisation zeroes every field not assigned below. An instance id of 0 in Data3 makes
  // the request speak of the whole event, and a zero DataXItemId means that no single attendee is
  // concerned.
  RequestRec rec{};
  rec.XItemId = on;
  rec.DataXItemId = data;
  rec.Data1 = event.eventId;
  rec.Data2 = event.nodeId;
  rec.Data3 = instanceId;
  rec.Data4 = data4;
  return rec;
}

MV_Status ReplacedStreamsDelete(SessionContext& ctx, OpFrame& frame, const std::vector<std::uint32_t>& streams) {
  MV_Status result = 0;
  // One failed deletion does not stop the rest. Only the first failure goes through the frame, so
  // with streams 5, 6 and 7 where 5 and 6 both fail, 7 is still tried and one failure is reported.
  for (const std::uint32_t id : streams) {
    if (LockStreamDelete(ctx, XItemId{kStreamopItem, ctx.nodeId}, id) != 0 && result == 0)
      result = frame.Fail(CAL_STREAM_FAILED, "LockStreamDelete");
  }
  return result;
}

MV_Status db_EventWrite(SessionContext& ctx, std::uint32_t mode, const EventRec& event) {
  ChangeFrame f(ctx, "db_EventWrite", CAL_EVENTWRITE_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_EV_INVALID,
                 CAL_STREAM_NOT_FOUND, CAL_STREAM_NOT_OWNED, CAL_CLOCK_OUT_OF_RANGE});
  if (const MV_Status st = f.Start(mode, "EventWrite", kLockSetEventWrite)) return st;
  EventRec stored{};
  // The stored record is the measure for everything that follows: the caller's record is compared
  // with it, and its stream ids tell which streams the change leaves behind.
  if (const MV_Status st = CanModifyEvent(ctx, event.xEventId.eventId, event.xEventId.nodeId, &stored))
    return f.Fail(st, "CanModifyEvent");
  EventRec next = event;
  // Both sides corrected alike: a client writes back what a read showed it,
  // where a vanished creator or modifier is already (0, 0).
  if (const MV_Status st = EventXItemIdsAdjust(ctx, &next)) return f.Fail(st, "EventXItemIdsAdjust");
  if (const MV_Status st = EventXItemIdsAdjust(ctx, &stored)) return f.Fail(st, "EventXItemIdsAdjust");
  // These checks must come before EventLastModifySet, so that they judge the values the caller
  // sent and not the modification fields the layer is about to fill in itself.
  if (!EventRewriteCheck(next, stored, kCheckRewrite) || !EventValuesCheck(next, kCheckRewrite))
    return f.Fail(CAL_EV_INVALID, "EventRewriteCheck");
  if (const MV_Status st = EventLastModifySet(ctx, &next, kChangeMode)) return f.Fail(st, "EventLastModifySet");

  // Streams the event stops naming are only collected here and deleted after the commit. If a
  // later step fails, the stored event still names streams that exist.
  std::vector<std::uint32_t> superseded;
  const std::pair<std::uint32_t, std::uint32_t> streams[] = {{stored.commentStream, next.commentStream},
                                                             {stored.attachment.streamId,
                                                              next.attachment.streamId}};
  // Each pair is handled on its own. With comment 5 becoming 8 and attachment 3 staying 3, stream
  // 8 is checked as the acting item's, 5 is set aside for deletion, and the attachment is left
  // alone.
  for (const auto& [old, now] : streams) {
    if (old == now) continue;
    if (const MV_Status st = StreamIdOwnerCheck(ctx, now, ctx.actingItem)) return f.Fail(st, "StreamIdOwnerCheck");
    if (old != 0) {
      // A stream given up passes from the event to the acting item inside the transaction, so it
      // no longer counts as the event owner's while it waits for its deletion. An old id of 0
      // means there was no stream to give up.
      if (StreamOwnerChange(ctx, ctx.signedOnItem, ctx.actingItem, old) != 0)
        return f.Fail(CAL_STREAM_FAILED, "StreamOwnerChange");
      superseded.push_back(old);
    }
  }
  if (const MV_Status st = EventModify(ctx, next)) return f.Fail(st, "EventModify");
  const char* step = "";
  const RequestRec templ = ChangeRequestTemplate(ctx.actingItem, next.xEventId, XItemId{}, 0, 0);
  // The requests are queued before the commit, within the same transaction as the event, so that
  // other nodes are not told of a change that was never stored.
  if (const MV_Status st = Propagate(ctx, next, TRCODE_ZWSEVENTMODIFIED, templ, &step)) return f.Fail(st, step);
  if (const MV_Status st = f.Commit()) return st;

  // A failure from here on does not undo the change: CAL_STREAM_FAILED can be returned although
  // the event is already stored in its new form.
  return ReplacedStreamsDelete(ctx, f, superseded);
}

MV_Status db_EvInstWrite(SessionContext& ctx, std::uint32_t mode, const InstanceRec& instance) {
  ChangeFrame f(ctx, "db_EvInstWrite", CAL_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND, CAL_INSTANCE_INVALID,
                 CAL_CLOCK_OUT_OF_RANGE});
  if (const MV_Status st = f.Start(mode, "EvInstWrite", kLockSetEvInstWrite)) return st;
  InstanceRec stored{};
  EventRec event{};
  const char* step = "";
  if (const MV_Status st = InstanceEventGet(ctx, instance.xInstanceId, &stored, &event, &step))
    return f.Fail(st, step);
  InstanceRec next = instance;
  // The duration is forced before the checks and the write, so what a caller sends for a timeless
  // class does not matter: 60 is stored as 1.
  if (IsTimelessClass(event.eventClass)) next.duration = 1;
  if (!InstanceRewriteCheck(next, stored, kCheckRewrite) || !InstanceValuesCheck(next, kCheckRewrite))
    return f.Fail(CAL_INSTANCE_INVALID, "InstanceRewriteCheck");
  if (const MV_Status st = EventLastModifySet(ctx, &event, kChangeMode)) return f.Fail(st, "EventLastModifySet");
  // The event is written too, although only its instance changes, because the time and author of
  // the last modification are kept on the event record.
  if (const MV_Status st = EventModify(ctx, event)) return f.Fail(st, "EventModify");
  InstanceRecordClear(next, 6);
  if (const MV_Status st = InstanceModify(ctx, next)) return f.Fail(st, "InstanceModify");
  const RequestRec templ =
      ChangeRequestTemplate(ctx.actingItem, event.xEventId, XItemId{}, next.xInstanceId.instanceId, 0);
  if (const MV_Status st = Propagate(ctx, event, TRCODE_ZWSINSTANCEMODIFIED, templ, &step))
    return f.Fail(st, step);
  return f.Commit();
}

MV_Status db_EvInstAttWrite(SessionContext& ctx, std::uint32_t mode, const AttendeeRec& attendee) {
  static const char* const kOp = "db_EvInstAttWrite";
  ChangeFrame f(ctx, kOp, CAL_ATTWRITE_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_ATTENDEE_NOT_FOUND, CAL_ATTENDEE_INVALID,
                 CAL_NODE_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE});
  if (const MV_Status st = f.Start(mode, "EvInstAttWrite", kLockSetEvInstAttWrite)) return st;
  const XAttendeeId& id = attendee.xAttendeeId;
  const XEventId& ev = id.xInstanceId.xEventId;
  AttendeeRec stored{};
  if (const MV_Status st = CanModifyAttendee(ctx, id, &stored)) return f.Fail(st, "CanModifyAttendee");
  EventRec event{};
  if (const MV_Status st = EventGetByXEventId(ctx, ev.eventId, ev.nodeId, &event))
    return f.Fail(st, "EventGetByXEventId");
  AttendeeRec next = attendee;
  if (IsTimelessClass(event.eventClass)) next.duration = 1;

  const bool self = SameItem(id.xItemId, ctx.actingItem);
  const bool owner = SameItem(event.owner, ctx.actingItem);
  const bool operatorActs = IsLocalSysop(ctx) || IsLocalZwsopOnForeign(ctx, event);
  // An attendee's own answer and an operator's write leave the event's modification fields alone.
  // Only a change made by someone else to another's attendance counts as a modification of the
  // event.
  if (!self && !operatorActs) {
    if (const MV_Status st = EventLastModifySet(ctx, &event, kChangeMode)) return f.Fail(st, "EventLastModifySet");
    if (const MV_Status st = EventModify(ctx, event)) return f.Fail(st, "EventModify");
  }
  bool valid = true;
  // The branch order matters, since the owner may also be the attendee. An owner writing their own
  // attendance is checked on values alone; another attendee is held to the reply rules against the
  // stored record; anyone else who is not an operator is held to the write rules against it.
  if (self && owner) {
    valid = AttendeeValuesCheck(next, kCheckAttendeeWrite);
  } else if (self) {
    valid = AttendeeRewriteCheck(next, stored, kCheckAttendeeReply) &&
            AttendeeValuesCheck(next, kCheckAttendeeReply);
  } else if (!operatorActs) {
    valid = AttendeeRewriteCheck(next, stored, kCheckAttendeeWrite) &&
            AttendeeValuesCheck(next, kCheckAttendeeWrite);
  }
  if (!valid) return f.Fail(CAL_ATTENDEE_INVALID, "AttendeeRewriteCheck");
  // The day is derived from start and duration and overwrites whatever the caller sent, so the
  // three fields cannot disagree on record. It must follow the forcing of the duration above.
  next.day = SpanDayNumber(next.start, next.duration);
  if (const MV_Status st = AttendeeModify(ctx, next)) return f.Fail(st, "AttendeeModify");

  const bool foreign = IsForeignEvent(ctx, ev);
  // A local event without remote attendees has no other node to inform and needs no stamp. A
  // foreign copy always goes on, since its home node has to hear of the change.
  if (!foreign && event.remoteAttendeeCount == 0) return f.Commit();
  RemoteNodeCollector collector(ctx.nodeId);
  std::uint32_t changeTime = 0;
  if (!foreign) {
    if (const MV_Status st = Now(&changeTime)) return f.Fail(st, "SecondsSince1991");
    if (const MV_Status st = RemoteAttendeeNodesGet(ctx, ev.eventId, ev.nodeId, collector))
      return f.Fail(st, "RemoteAttendeeNodesGet");
  } else {
    // For a foreign copy the home node is the only one collected here. The flag set on the
    // collector also serves as the selector of the stamp written below.
    collector.foreignEvent = 1;
    if (const MV_Status st = TimeStampTimeGet(ctx, TS_ATTENDEE, &id, &changeTime))
      return f.Fail(st, "TimeStampTimeGet");
    // The new time is one past the stored stamp and not the local clock, so it is newer even when
    // the clocks of the two nodes differ: a stored 1000 gives 1001.
    ++changeTime;
    if (const MV_Status st = AddNodeIdIfRemote(collector, ev.nodeId)) return f.Fail(st, "AddNodeIdIfRemote");
  }
  // An attendee who belongs to the event's home node gets no stamp here. The request is queued
  // either way.
  if (id.xItemId.nodeId != ev.nodeId && !IsForeignNode(id.xItemId.nodeId)) {
    if (const MV_Status st = AttendeeStampSet(ctx, kOp, id, changeTime, collector.foreignEvent, !foreign))
      return f.Fail(st, "TimeStampAddOrUpdate");
  }
  const RequestRec templ = ChangeRequestTemplate(ctx.actingItem, ev, id.xItemId, id.xInstanceId.instanceId, 0);
  if (const MV_Status st = QueueToCollectedNodes(ctx, TRCODE_ZWSEVENTATTEND, collector, templ))
    return f.Fail(st, "EnQueueRequestList");
  return f.Commit();
}

MV_Status db_EvInstAttAdd(SessionContext& ctx, std::uint32_t mode, const XInstanceId& instanceId, XItemId item) {
  ChangeFrame f(ctx, "db_EvInstAttAdd", CAL_ATTADD_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND,
                 CAL_ALREADY_ATTENDS, CAL_RESOURCE_REFUSED, CAL_NODE_NOT_FOUND, CAL_NOT_LOCAL_ITEM,
                 CAL_CLOCK_OUT_OF_RANGE, CAL_RESERVED_ITEM});
  // The notice goes out only when both the caller and the engine options allow it. This has to be
  // worked out from the mode as received, since the next call is given the mode without the bit.
  const bool notify = (mode & kNoNotice) == 0 && NotifyOption(ctx);
  if (const MV_Status st = f.Start(mode & ~kNoNotice, "EvInstAttAdd", kLockSetEvInstAttAdd)) return st;
  ItemRec acting{};
  if (const MV_Status st = ItemGetByXItemId(ctx, ctx.actingItem, &acting)) return f.Fail(st, "ItemGetByXItemId");
  // A resource is refused only when it is signed on as itself; another signed-on item acting for
  // that resource passes this check.
  if (acting.itemType == ITEM_RESOURCE && SameItem(ctx.actingItem, ctx.signedOnItem))
    return f.Fail(CAL_RESOURCE_REFUSED, "resource signed on");
  const XEventId& ev = instanceId.xEventId;
  InstanceRec instance{};
  if (const MV_Status st = SetOwnerAttendeeSet(ctx, ev.eventId, ev.nodeId, instanceId.instanceId, &instance))
    return f.Fail(st, "SetOwnerAttendeeSet");
  // An operator attends nothing: an event that it attended could no longer
  // be copied, as the creation refuses it too.
  if (item.itemId < kFirstUserItem) return f.Fail(CAL_RESERVED_ITEM, "reserved attendee");
  ItemRec added{};
  if (const MV_Status st = ItemGetByXItemId(ctx, item, &added)) return f.Fail(st, "ItemGetByXItemId");
  EventRec event{};
  if (const MV_Status st = CanModifyEvent(ctx, ev.eventId, ev.nodeId, &event)) return f.Fail(st, "CanModifyEvent");
  // Events of classes 1 and 2 take attendees of this node only. The test precedes all writes, so
  // no remote count is raised for them.
  if ((event.eventClass == 1 || event.eventClass == 2) && item.nodeId != ctx.nodeId)
    return f.Fail(CAL_NOT_LOCAL_ITEM, "holiday class");

  if (const MV_Status st = EventLastModifySet(ctx, &event, kChangeMode)) return f.Fail(st, "EventLastModifySet");
  const bool remote = IsRemoteNode(item.nodeId, ctx.nodeId);
  if (remote) {
    // The remote counts on the event and the instance rise together, while attendeeCount below
    // takes in local and remote alike. An instance with 3 attendees, 1 of them remote, goes to 4
    // and 2 when a remote item is added.
    ++event.remoteAttendeeCount;
    ++instance.remoteAttendeeCount;
  }
  if (const MV_Status st = EventModify(ctx, event)) return f.Fail(st, "EventModify");
  ++instance.attendeeCount;
  if (const MV_Status st = InstanceModify(ctx, instance)) return f.Fail(st, "InstanceModify");

  AttendeeRec attendee{};
  AttendeeRecordClear(attendee, 2);
  attendee.xAttendeeId = {instance.xInstanceId, item};
  // Not found is the one good answer here. The raised counts have already been written, so a
  // duplicate has to leave through the failure path and must not reach the commit.
  if (const MV_Status st = XAttendeeIdExist(ctx, attendee.xAttendeeId); st != CAL_ATTENDEE_NOT_FOUND)
    return f.Fail(st == 0 ? CAL_ALREADY_ATTENDS : st, "XAttendeeIdExist");
  attendee.reminder = added.g_436[0];
  attendee.start = instance.start;
  attendee.duration = instance.duration;
  attendee.day = SpanDayNumber(instance.start, instance.duration);
  // The calls above may have moved the database's current record. The instance is made current
  // again so that d_setor takes it as set owner; AttendeeMakeNew then makes the new attendee
  // current, and d_connect links it to that owner. None of these steps can trade places.
  if (const MV_Status st = XInstanceIdExist(ctx, ev.eventId, ev.nodeId, instanceId.instanceId))
    return f.Fail(st, "XInstanceIdExist");
  if (const DB_STATUS st = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb)) return f.DbFail(st, "d_setor");
  if (const MV_Status st = AttendeeMakeNew(ctx, attendee)) return f.Fail(st, "AttendeeMakeNew");
  if (const DB_STATUS st = d_connect(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb)) return f.DbFail(st, "d_connect");

  const XInstanceId& iid = instance.xInstanceId;
  // The notice is for a local user whose lowest item flag is set and who is not the event's owner.
  // It is queued to this node itself, in the owner's name, and does not depend on remote
  // attendees.
  if (notify && !remote && added.itemType == ITEM_USER && (added.itemFlags & 1u) != 0 &&
      !SameItem(item, event.owner)) {
    std::uint32_t requestId = 0;
    const RequestRec templ = ChangeRequestTemplate(event.owner, ev, item, iid.instanceId, 0);
    if (const MV_Status st = EnQueueRequest(ctx, TRCODE_ZWSNOTIFYEVENT, ctx.nodeId, templ, &requestId))
      return f.Fail(st, "EnQueueRequest");
  }
  // The count already includes the new attendee, so the first remote one is enough to start this.
  // The nodes are gathered after d_connect, when the new attendee is in the set and its node can
  // be found with the others.
  if (event.remoteAttendeeCount != 0) {
    std::uint32_t now = 0;
    if (const MV_Status st = Now(&now)) return f.Fail(st, "SecondsSince1991");
    RemoteNodeCollector collector(ctx.nodeId);
    if (const MV_Status st = RemoteAttendeeNodesGet(ctx, ev.eventId, ev.nodeId, collector))
      return f.Fail(st, "RemoteAttendeeNodesGet");
    const RequestRec templ = ChangeRequestTemplate(ctx.actingItem, ev, item, iid.instanceId, 0);
    if (const MV_Status st = QueueToCollectedNodes(ctx, TRCODE_ZWSATTENDADD, collector, templ))
      return f.Fail(st, "EnQueueRequestList");
    // Only a remote attendee gets a stamp. Adding a local item to an event with remote attendees
    // still informs their nodes but stamps nothing.
    if (remote) {
      if (const MV_Status st = TimeStampAddOrUpdate(ctx, TS_ATTENDEE, &attendee.xAttendeeId, now, 0, true))
        return f.Fail(st, "TimeStampAddOrUpdate");
    }
  }
  return f.Commit();
}

namespace {

// The comment and attachment replacements: `description` (null for the
// comment) chooses which.
MV_Status StreamReplaceOp(SessionContext& ctx, std::uint32_t mode, const XInstanceId& instanceId,
                          std::uint32_t streamId, const Attachment* description) {
  const bool attachment = description != nullptr;
  const char* op = attachment ? "db_EvInstAttachReplace" : "db_EvInstCommentReplace";
  ChangeFrame f(ctx, op, attachment ? CAL_ATTACHREPLACE_DB_FAILED : CAL_COMMENTREPLACE_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE});
  if (const MV_Status st = f.Start(mode, attachment ? "EvInstAttachReplace" : "EvInstCommentReplace",
                                   attachment ? kLockSetEvInstAttachReplace : kLockSetEvInstCommentReplace))
    return st;
  InstanceRec instance{};
  EventRec event{};
  const char* step = "";
  if (const MV_Status st = InstanceEventGet(ctx, instanceId, &instance, &event, &step)) return f.Fail(st, step);
  if (const MV_Status st = EventLastModifySet(ctx, &event, kChangeMode)) return f.Fail(st, "EventLastModifySet");
  std::uint32_t old = event.commentStream;
  if (attachment) {
    Attachment next = *description;
    // The separate stream id wins over the one inside the description, and the check then sees the
    // record exactly as it will be stored.
    next.streamId = streamId;
    if (!AttachmentCheck(next)) return f.Fail(CAL_ATTACHMENT_INVALID, "AttachmentCheck");
    // The old id must be saved before the assignment below overwrites it, or StreamReplace would
    // compare the new stream with itself and leave the old one undeleted.
    old = event.attachment.streamId;
    event.attachment = next;
  } else {
    event.commentStream = streamId;
  }
  const char* missing = attachment ? "db_EvInstAttachReplace: missing attached-file stream for event"
                                   : "db_EvInstCommentReplace: missing comment stream for event";
  // Unlike db_EventWrite, the old stream is deleted here inside the transaction, before the event
  // is written and committed.
  if (const MV_Status st = StreamReplace(ctx, event, old, streamId, missing, &step)) return f.Fail(st, step);
  if (const MV_Status st = EventModify(ctx, event)) return f.Fail(st, "EventModify");
  const RequestRec templ = ChangeRequestTemplate(ctx.actingItem, event.xEventId, XItemId{}, 0, 0);
  if (const MV_Status st = Propagate(ctx, event, TRCODE_ZWSEVENTMODIFIED, templ, &step)) return f.Fail(st, step);
  return f.Commit();
}

}  // namespace

MV_Status db_EvInstCommentReplace(SessionContext& ctx, std::uint32_t mode, const XInstanceId& instance,
                                  std::uint32_t streamId) {
  return StreamReplaceOp(ctx, mode, instance, streamId, nullptr);
}

MV_Status db_EvInstAttachReplace(SessionContext& ctx, std::uint32_t mode, const XInstanceId& instance,
                                 std::uint32_t streamId, const Attachment& description) {
  return StreamReplaceOp(ctx, mode, instance, streamId, &description);
}

namespace {

// The comment and attachment removals: `attachment` chooses which.
MV_Status StreamRemove(SessionContext& ctx, std::uint32_t mode, const XInstanceId& instanceId, bool attachment) {
  const char* op = attachment ? "db_EvInstAttachRemove" : "db_EvInstCommentRemove";
  ChangeFrame f(ctx, op, attachment ? CAL_ATTACHREMOVE_DB_FAILED : CAL_COMMENTREMOVE_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND, CAL_NO_STREAM,
                 CAL_CLOCK_OUT_OF_RANGE});
  if (const MV_Status st = f.Start(mode, attachment ? "EvInstAttachRemove" : "EvInstCommentRemove",
                                   attachment ? kLockSetEvInstAttachRemove : kLockSetEvInstCommentRemove))
    return st;
  InstanceRec instance{};
  EventRec event{};
  const char* step = "";
  if (const MV_Status st = InstanceEventGet(ctx, instanceId, &instance, &event, &step)) return f.Fail(st, step);
  const std::uint32_t stored = attachment ? event.attachment.streamId : event.commentStream;
  // Removing what is not there is an error of its own, reported before the event is marked as
  // modified or any node is told.
  if (stored == 0) return f.Fail(CAL_NO_STREAM, "no stream");
  if (const MV_Status st = EventLastModifySet(ctx, &event, kChangeMode)) return f.Fail(st, "EventLastModifySet");
  const char* missing = attachment ? "db_EvInstAttachRemove: missing attached-file stream for event"
                                   : "db_EvInstCommentRemove: missing comment stream for event";
  if (const MV_Status st = SupersededStreamDelete(ctx, stored, missing)) return f.Fail(st, "StreamDelete");
  if (attachment) {
    // The whole description goes, not just the stream id, so no details of the removed file stay
    // on the event.
    std::memset(&event.attachment, 0, sizeof event.attachment);
  } else {
    event.commentStream = 0;
  }
  if (const MV_Status st = EventModify(ctx, event)) return f.Fail(st, "EventModify");
  const RequestRec templ = ChangeRequestTemplate(ctx.actingItem, event.xEventId, XItemId{}, 0, 0);
  if (const MV_Status st = Propagate(ctx, event, TRCODE_ZWSEVENTMODIFIED, templ, &step)) return f.Fail(st, step);
  return f.Commit();
}

}  // namespace

MV_Status db_EvInstCommentRemove(SessionContext& ctx, std::uint32_t mode, const XInstanceId& instance) {
  return StreamRemove(ctx, mode, instance, false);
}

MV_Status db_EvInstAttachRemove(SessionContext& ctx, std::uint32_t mode, const XInstanceId& instance) {
  return StreamRemove(ctx, mode, instance, true);
}

MV_Status db_EvInstSimpleTimeChg(SessionContext& ctx, std::uint32_t mode, const XInstanceId& instanceId,
                                 std::uint32_t start, std::uint32_t duration) {
  static const char* const kOp = "db_EvInstSimpleTimeChg";
  ChangeFrame f(ctx, kOp, CAL_TIMECHG_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND, CAL_TIME_INVALID,
                 CAL_CLOCK_OUT_OF_RANGE});
  if (const MV_Status st = f.Start(mode, "EvInstSimpleTimeChg", kLockSetEvInstSimpleTimeChg)) return st;
  const XEventId& ev = instanceId.xEventId;
  InstanceRec instance{};
  std::vector<AttendeeRec> attendees;
  // All attendees are read into a list before the first write, so the loop below need not keep its
  // place in the set while it changes records.
  if (const MV_Status st = InstanceAttendeesRead(ctx, instanceId, &instance, &attendees))
    return f.Fail(st, "SetOwnerAttendeeSet");
  EventRec event{};
  if (const MV_Status st = CanModifyEvent(ctx, ev.eventId, ev.nodeId, &event)) return f.Fail(st, "CanModifyEvent");
  if (IsTimelessClass(event.eventClass)) duration = 1;
  // Zero keeps the stored value: start 0 with duration 30 changes only the length. For a timeless
  // class the duration is already 1 by now, so it is stored as 1 even when the caller passed 0.
  if (start != 0) instance.start = start;
  if (duration != 0) instance.duration = duration;
  if (!InstanceValuesCheck(instance, kCheckTimeChange)) return f.Fail(CAL_TIME_INVALID, "InstanceValuesCheck");
  if (const MV_Status st = InstanceModify(ctx, instance)) return f.Fail(st, "InstanceModify");

  // The stamps of remote attendees need a time even when the event's count
  // of remote attendees says there are none: it is taken when first needed.
  std::uint32_t now = 0;
  if (event.remoteAttendeeCount != 0) {
    if (const MV_Status st = Now(&now)) return f.Fail(st, "SecondsSince1991");
  }
  // Worked out once from the instance's final times and given to every attendee, so that all of
  // them agree with the instance.
  const std::uint16_t day = SpanDayNumber(instance.start, instance.duration);
  for (AttendeeRec attendee : attendees) {
    AttendeeRecordClear(attendee, 5);
    if (SameItem(attendee.xAttendeeId.xItemId, event.owner)) {
      // The indexes come to 2 and 3. The owner's flags are set after AttendeeRecordClear so that
      // the clearing cannot undo them; other attendees keep what the clearing left.
      attendee.attendeeFlags[58 - 56] = 1;
      attendee.attendeeFlags[59 - 56] = 1;
      attendee.attendeeBits &= ~1u;
    }
    attendee.start = instance.start;
    attendee.duration = instance.duration;
    attendee.day = day;
    if (const MV_Status st = AttendeeModify(ctx, attendee)) return f.Fail(st, "AttendeeWriteRec");
    if (!IsRemoteNode(attendee.xAttendeeId.xItemId.nodeId, ctx.nodeId)) continue;
    // Once taken, the same time serves all later stamps in this loop, so remote attendees of one
    // change do not differ by a second.
    if (now == 0) {
      if (const MV_Status st = Now(&now)) return f.Fail(st, "SecondsSince1991");
    }
    // On a local event a stored time that is not older is set back and the loop goes on. On a
    // foreign copy the same status ends the whole operation before its commit.
    if (const MV_Status st =
            AttendeeStampSet(ctx, kOp, attendee.xAttendeeId, now, TS_ATTENDING_NODE, !IsForeignEvent(ctx, ev)))
      return f.Fail(st, "TimeStampAddOrUpdate");
  }
  const char* step = "";
  // The last argument, stored in Data4, is 1 here and 0 in db_EvInstWrite. It is the only field
  // that sets the two apart, as both queue the same request code for the instance.
  const RequestRec templ = ChangeRequestTemplate(ctx.actingItem, ev, XItemId{}, instanceId.instanceId, 1);
  if (const MV_Status st = Propagate(ctx, event, TRCODE_ZWSINSTANCEMODIFIED, templ, &step))
    return f.Fail(st, step);
  return f.Commit();
}
