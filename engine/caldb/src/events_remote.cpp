// The changes another node's engine sends for the copies held here: each
// refused unless it comes from the local propagation operator, concerns data
// the sending node owns, names a copy held here and is newer than the last
// change applied to it.
#include <cstdio>
#include <utility>
#include <vector>

#include "base/mv_list.h"
#include "dblog.h"
#include "caldb/events.h"
#include "holidays.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/requestq.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "events_change_internal.h"
#include "events_delete_internal.h"
#include "events_read_internal.h"
#include "timestamp_internal.h"
#include "streams_internal.h"
#include "requestq_internal.h"
#include "eventchanges_internal.h"

using namespace kalvor;

namespace {

// A copy that is not held here is not applicable to this node.
MV_Status HeldHere(MV_Status st, MV_Status notFound) {
  return st == notFound ? MV_Status{CAL_NOT_APPLICABLE} : st;
}

// The stamp of the object advanced strictly to `changeTime`: a time stored
// that is not earlier means the change is not newer than the copy.
MV_Status StampAdvance(SessionContext& ctx, std::uint32_t type, const void* xid, std::uint32_t changeTime,
                       std::uint32_t selector) {
  const MV_Status st = TimeStampAddOrUpdate(ctx, type, xid, changeTime, selector, true);
  return st == CAL_TIMESTAMP_NOT_NEWER ? MV_Status{CAL_NOT_NEWER} : st;
}

// A stream the stored copy named that the store no longer holds.
void MissingStreamLog(const SessionContext& ctx, const char* what, const EventRec& stored) {
  // Nothing failed but the store's lookup: no system error is quoted.
  (void)LayerFailure(DBOPS_LOG, STREAM_NOT_FOUND,
                     MissingStreamText(ctx, "db_EventModified", what, stored, "                  ").c_str());
}

// Other nodes' engines sign on here as the propagation operator.
bool IsPropagationOperator(const SessionContext& ctx) {
  return ctx.actingItem.itemId == kZwsopItem && ctx.actingItem.nodeId == ctx.nodeId;
}

}  // namespace

MV_Status db_FullEventAdmit(const SessionContext& ctx) {
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  return IsPropagationOperator(ctx) ? MV_Status{0} : MV_Status{CAL_NO_RIGHT};
}

MV_Status db_RemoteEventReadAdmit(const SessionContext& ctx, std::uint16_t eventNode) {
  if (IsNobody(ctx.signedOnItem)) return CAL_NOT_SIGNED_ON;
  return eventNode == ctx.nodeId ? MV_Status{CAL_LOCAL_NODE} : MV_Status{0};
}

MV_Status db_RemoteEventDeleteById(SessionContext& ctx, std::uint32_t mode, XEventId event,
                                   std::uint16_t instanceId, XItemId attendee, std::uint32_t changeTime) {
  // The same operation serves local deletions; this one is always a remote one.
  if (ctx.baseOpen && !IsPropagationOperator(ctx)) return CAL_NO_RIGHT;
  if (changeTime == 0) return CAL_NOT_APPLICABLE;
  return db_EventDeleteById(ctx, mode, event, instanceId, attendee, changeTime);
}

MV_Status db_EventModified(SessionContext& ctx, std::uint32_t mode, const EventRec& event,
                           std::uint32_t commentStream, std::uint32_t attachmentStream, std::uint32_t changeTime) {
  ChangeFrame f(ctx, "db_EventModified", CAL_EVENTMODIFIED_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND, CAL_LOCAL_NODE, CAL_NOT_NEWER,
                 CAL_NOT_APPLICABLE, CAL_EV_OWNER_NOT_FOUND});
  if (const MV_Status st = f.Enter(mode, OpRight::kZwsop)) return st;
  const XEventId& id = event.xEventId;
  if (!IsForeignEvent(ctx, id)) return f.Fail(CAL_LOCAL_NODE, "local event");
  if (const MV_Status st = f.BeginOwn("EventModified", kLockSetEventModified)) return st;
  EventRec stored{};
  if (const MV_Status st = EventGetByXEventId(ctx, id.eventId, id.nodeId, &stored))
    return f.Fail(HeldHere(st, CAL_EVENT_NOT_FOUND), "EventGetByXEventId");

  // The streams of the copy go to STREAMOP now, to be deleted once the new
  // record is committed; an abort gives them back to the copy.
  const XItemId streamop{kStreamopItem, ctx.nodeId};
  std::vector<std::uint32_t> replaced;
  const std::pair<std::uint32_t, const char*> storedStreams[] = {{stored.attachment.streamId, "attached-file"},
                                                                 {stored.commentStream, "comment"}};
  for (const auto& [stream, what] : storedStreams) {
    if (stream == 0) continue;
    const MV_Status st = StreamOwnerChange(ctx, streamop, streamop, stream);
    if (st == STREAM_NOT_FOUND) {
      MissingStreamLog(ctx, what, stored);
    } else if (st != 0) {
      return f.Fail(CAL_STREAM_FAILED, "StreamOwnerChange");
    } else {
      replaced.push_back(stream);
    }
  }

  EventRec next = event;
  next.remoteAttendeeCount = stored.remoteAttendeeCount;
  next.commentStream = commentStream;
  next.attachment.streamId = attachmentStream;
  if (const MV_Status st = XItemIdExist(ctx, next.owner))
    return f.Fail(st == CAL_ITEM_NOT_FOUND ? MV_Status{CAL_EV_OWNER_NOT_FOUND} : st, "XItemIdExist");
  if (const MV_Status st = EventModify(ctx, next)) return f.Fail(st, "EventModify");
  if (const MV_Status st = StampAdvance(ctx, TS_EVENT, &id, changeTime, TS_EVENT_NODE))
    return f.Fail(st, "TimeStampAddOrUpdate");
  for (const std::uint32_t stream : {attachmentStream, commentStream}) {
    if (stream != 0 && StreamOwnerChange(ctx, streamop, next.owner, stream) != 0)
      return f.Fail(CAL_STREAM_FAILED, "StreamOwnerChange");
  }
  if (const MV_Status st = f.Commit()) return st;

  // A stream the new record names again is the owner's once more: deleting
  // it would leave the copy naming nothing.
  std::erase_if(replaced, [&](std::uint32_t s) { return s == commentStream || s == attachmentStream; });
  return ReplacedStreamsDelete(ctx, f, replaced);
}

MV_Status db_InstanceModified(SessionContext& ctx, std::uint32_t mode, const InstanceRec& instance,
                              std::uint32_t /*unused*/, std::uint32_t changeTime) {
  ChangeFrame f(ctx, "db_InstanceModified", CAL_INSTANCEMODIFIED_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND,
                 CAL_LOCAL_NODE, CAL_NOT_NEWER, CAL_NOT_APPLICABLE});
  if (const MV_Status st = f.Enter(mode, OpRight::kZwsop)) return st;
  const XInstanceId& id = instance.xInstanceId;
  if (!IsForeignEvent(ctx, id.xEventId)) return f.Fail(CAL_LOCAL_NODE, "local event");
  if (const MV_Status st = f.BeginOwn("InstanceModified", kLockSetInstanceModified)) return st;
  InstanceRec stored{};
  if (const MV_Status st =
          InstanceGetByXInstanceId(ctx, id.xEventId.eventId, id.xEventId.nodeId, id.instanceId, &stored))
    return f.Fail(HeldHere(st, CAL_INSTANCE_NOT_FOUND), "InstanceGetByXInstanceId");
  // The attendee records held here are what the counts count.
  InstanceRec next = instance;
  next.remoteAttendeeCount = stored.remoteAttendeeCount;
  next.attendeeCount = stored.attendeeCount;
  if (const MV_Status st = InstanceModify(ctx, next)) return f.Fail(st, "InstanceModify");
  if (const MV_Status st = StampAdvance(ctx, TS_INSTANCE, &id, changeTime, TS_EVENT_NODE))
    return f.Fail(st, "TimeStampAddOrUpdate");
  return f.Commit();
}

MV_Status db_AttendeeUpdate(SessionContext& ctx, std::uint32_t mode, const AttendeeRec& attendee,
                            std::uint32_t changeTime) {
  ChangeFrame f(ctx, "db_AttendeeUpdate", CAL_ATTENDEEUPDATE_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND,
                 CAL_LOCAL_NODE, CAL_NOT_NEWER, CAL_NOT_APPLICABLE});
  if (const MV_Status st = f.Start(mode, "AttendeeUpdate", kLockSetAttendeeUpdate, OpRight::kZwsop)) return st;
  const XAttendeeId& id = attendee.xAttendeeId;
  const XEventId& ev = id.xInstanceId.xEventId;
  if (const MV_Status st = XItemIdExist(ctx, id.xItemId)) return f.Fail(st, "XItemIdExist");
  AttendeeRec next = attendee;
  next.day = SpanDayNumber(next.start, next.duration);
  if (const MV_Status st = XAttendeeIdExist(ctx, id))
    return f.Fail(HeldHere(st, CAL_ATTENDEE_NOT_FOUND), "XAttendeeIdExist");
  // Another node changes only its own attendees of this node's events.
  const bool local = !IsForeignEvent(ctx, ev);
  if (local && !IsRemoteNode(id.xItemId.nodeId, ctx.nodeId)) return f.Fail(CAL_LOCAL_NODE, "local attendee");
  if (const MV_Status st = StampAdvance(ctx, TS_ATTENDEE, &id, changeTime, TS_ATTENDING_NODE))
    return f.Fail(st, "TimeStampAddOrUpdate");
  if (const MV_Status st = AttendeeModify(ctx, next)) return f.Fail(st, "AttendeeModify");
  if (!local) return f.Commit();

  // The other nodes holding the event learn of it; the attendee's own node
  // sent the change.
  RemoteNodeCollector collector(ctx.nodeId);
  if (const MV_Status st = RemoteAttendeeNodesGet(ctx, ev.eventId, ev.nodeId, collector))
    return f.Fail(st, "RemoteAttendeeNodesGet");
  if (collector.nodes != nullptr) {
    const std::uint16_t sender = id.xItemId.nodeId;
    const MV_Status st = MV_ListDeleteFrom(collector.nodes, &sender, nullptr);
    if (st != 0 && st != MV_LIST_NOT_FOUND) return f.Fail(st, "MV_ListDeleteFrom");
  }
  if (collector.NodeCount() != 0) {
    const RequestRec templ = ChangeRequestTemplate(ctx.actingItem, ev, id.xItemId, id.xInstanceId.instanceId, 0);
    if (const MV_Status st = QueueToCollectedNodes(ctx, TRCODE_ZWSEVENTATTEND, collector, templ))
      return f.Fail(st, "EnQueueRequestList");
  }
  return f.Commit();
}
