// A whole event from its home node: the copy held here is replaced only by a
// newer one, each of its parts only by newer data, and only attendees this
// node knows are written.
#include <cstdint>
#include <utility>
#include <vector>

#include "dblog.h"
#include "caldb/events.h"
#include "holidays.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "locksets.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/requestq.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "events_change_internal.h"
#include "events_read_internal.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "timestamp_internal.h"
#include "streams_internal.h"
#include "requestq_internal.h"
#include "items_internal.h"
#include "eventdelete_internal.h"

using namespace kalvor;

namespace {

// An agenda is taken only when the RN_ACCESSMETHOD of the event's home node equals this value.
constexpr std::uint32_t kMailAccess = 1;

// A session without options counts as wanting notices. Only options whose notify is 0 turn them
// off.
bool NotifyOption(const SessionContext& ctx) { return ctx.options == nullptr || ctx.options->notify != 0; }

// The instance id alone does not identify an occurrence, because two events can both have an
// instance 1. Event id and node must match as well.
bool SameInstance(const XInstanceId& a, const XInstanceId& b) {
  return a.instanceId == b.instanceId && a.xEventId.eventId == b.xEventId.eventId &&
         a.xEventId.nodeId == b.xEventId.nodeId;
}

// A stamp of the copy, strictly newer than any recorded.
MV_Status StampNew(SessionContext& ctx, std::uint32_t type, const void* xid, std::uint32_t time) {
  return TimeStampAddOrUpdate(ctx, type, xid, time, TS_EVENT_NODE, true);
}

// The instances and attendances of the copy being replaced, each with the
// time of the newest change applied to it. An instance or an attendance
// changes on its own (an instance change, an answer), so one of them may be
// newer than the whole event that replaces the copy: it keeps its data and
// its time.
class HeldCopy {
 public:
  // One held record and the time it is weighed by. The time starts at 0, so a part that has no
  // stamp loses to an arriving one with a time above 0.
  template <typename Rec>
  struct Part {
    Rec rec{};
    std::uint32_t time = 0;
  };

  // Appends to both vectors, so it is meant for one call on an empty object. It must run while the
  // old copy still exists, since the records and stamps it reads are deleted afterwards. The
  // records are copied out and stay usable after that deletion.
  MV_Status Read(SessionContext& ctx, const XEventId& id) {
    EventRec event{};
    std::vector<InstanceRec> instances;
    if (const MV_Status st = EventInstancesRead(ctx, id.eventId, id.nodeId, &event, &instances)) return st;
    for (const InstanceRec& instance : instances) {
      // The reference points into the vector and is only good until the next emplace_back. The
      // time is therefore filled in right away. The attendee loop below does the same.
      Part<InstanceRec>& held = instances_.emplace_back(Part<InstanceRec>{instance, 0});
      if (const MV_Status st = StampTime(ctx, TS_INSTANCE, &instance.xInstanceId, &held.time)) return st;
      InstanceRec unused{};
      std::vector<AttendeeRec> attendees;
      if (const MV_Status st = InstanceAttendeesRead(ctx, instance.xInstanceId, &unused, &attendees)) return st;
      for (const AttendeeRec& attendee : attendees) {
        Part<AttendeeRec>& a = attendees_.emplace_back(Part<AttendeeRec>{attendee, 0});
        if (const MV_Status st = StampTime(ctx, TS_ATTENDEE, &attendee.xAttendeeId, &a.time)) return st;
      }
    }
    return 0;
  }

  // The held part when its change is not older than `time`, else null.
  const Part<InstanceRec>* Instance(const XInstanceId& id, std::uint32_t time) const {
    // On equal times the held part wins. With a held time of 500, an arriving 500 or 499 keeps the
    // held record, while 501 yields null and the arriving data is used.
    for (const Part<InstanceRec>& held : instances_)
      if (SameInstance(held.rec.xInstanceId, id)) return held.time >= time ? &held : nullptr;
    return nullptr;
  }
  const Part<AttendeeRec>* Attendee(const XAttendeeId& id, std::uint32_t time) const {
    for (const Part<AttendeeRec>& held : attendees_) {
      const XAttendeeId& h = held.rec.xAttendeeId;
      // An attendance is matched by occurrence and item together, as the same item can attend
      // several occurrences of the event.
      if (SameInstance(h.xInstanceId, id.xInstanceId) && SameItem(h.xItemId, id.xItemId))
        return held.time >= time ? &held : nullptr;
    }
    return nullptr;
  }

 private:
  // A part without a stamp (logged where it is looked up) counts as older
  // than anything that arrives.
  static MV_Status StampTime(SessionContext& ctx, std::uint32_t type, const void* xid, std::uint32_t* time) {
    // A missing stamp is turned into success so that reading goes on. Any other failure stops the
    // whole read.
    const MV_Status st = TimeStampTimeGet(ctx, type, xid, time);
    return st == CAL_TIMESTAMP_NOT_FOUND ? 0 : st;
  }

  std::vector<Part<InstanceRec>> instances_;
  std::vector<Part<AttendeeRec>> attendees_;
};

// Writes the new copy. Run stores the event, then walks the instance list and the attendee list
// side by side, choosing for each part between the arriving data and HeldCopy, and corrects the
// counts once it knows which attendees were stored. Notice queues requests for local attendees on
// the way. The object keeps a reference to the session and must not outlive it.
class Construct {
 public:
  Construct(SessionContext& ctx, std::uint32_t type, const XAttendeeId& target)
      : ctx_(ctx), type_(type), target_(target), notify_(NotifyOption(ctx)) {}

  // Writes as it goes and checks for surplus entries last, so an error can come back after records
  // were already stored. The caller must not commit when the result is not 0. The event is taken
  // by value because its people and counts are changed here.
  MV_Status Run(EventRec event, std::uint32_t changeTime, const std::vector<RemoteInstanceEntry>& instances,
                const std::vector<RemoteAttendeeEntry>& attendees, const HeldCopy& held) {
    if (instances.empty()) return CAL_CONSTRUCT_NO_INSTANCES;
    if (const MV_Status st = XItemIdExist(ctx_, event.owner)) return st;
    // A creator this node does not know is replaced by the owner, whose existence was checked just
    // before.
    if (XItemIdExist(ctx_, event.creator) == CAL_ITEM_NOT_FOUND) event.creator = event.owner;
    event.modifier = event.owner;
    // For an event of another node this counts the attendees of this node, which are remote as
    // seen from the event's home. The arriving count is dropped and built up again from the
    // attendees really written.
    event.remoteAttendeeCount = 0;
    if (const DB_STATUS st = d_fillnew(EVENTREC, &event, ctx_.task, ctx_.nodeDb)) return DbFail(st, "d_fillnew");
    if (const MV_Status st = StampNew(ctx_, TS_EVENT, &event.xEventId, changeTime)) return st;

    // The attendee index is not reset between instances, so attendees must be grouped by instance
    // in the order of the instance list. With instances 1, 2 and attendees 1/A, 1/B, 2/C, the
    // first pass moves it from 0 to 2 and the second to 3.
    std::size_t a = 0;
    std::size_t i = 0;
    // Counts the instances that ended up with at least one stored attendee.
    std::uint32_t kept = 0;
    for (; i < instances.size() && a < attendees.size(); ++i) {
      InstanceRec instance = instances[i].instance;
      std::uint32_t instanceTime = instances[i].changeTime;
      // Record and time are replaced together, so the stamp written below belongs to the data that
      // was chosen.
      const auto* keptInstance = held.Instance(instance.xInstanceId, instanceTime);
      if (keptInstance != nullptr) {
        instance = keptInstance->rec;
        instanceTime = keptInstance->time;
      }
      instance.xInstanceId.xEventId = event.xEventId;
      instance.remoteAttendeeCount = 0;
      // Computed after the choice between held and arriving instance, since start and duration may
      // come from either. All attendees of the instance get this same day.
      const std::uint16_t day = SpanDayNumber(instance.start, instance.duration);
      // The previous pass left another record current. The event has to be current again before
      // d_setor, which takes the current record as owner of the set.
      if (const MV_Status st = XEventIdExist(ctx_, event.xEventId.eventId, event.xEventId.nodeId)) return st;
      if (const DB_STATUS st = d_setor(EVENTINSTANCESET, ctx_.task, ctx_.nodeDb)) return DbFail(st, "d_setor");
      if (const DB_STATUS st = d_fillnew(INSTANCEREC, &instance, ctx_.task, ctx_.nodeDb))
        return DbFail(st, "d_fillnew");
      // Links the instance just written to the event. The d_setor after it makes that same
      // instance the owner for the attendees, so nothing that moves the current record may come
      // between these steps.
      if (const DB_STATUS st = d_connect(EVENTINSTANCESET, ctx_.task, ctx_.nodeDb)) return DbFail(st, "d_connect");
      if (const DB_STATUS st = d_setor(INSTANCEATTENDEESET, ctx_.task, ctx_.nodeDb)) return DbFail(st, "d_setor");
      if (const MV_Status st = StampNew(ctx_, TS_INSTANCE, &instance.xInstanceId, instanceTime)) return st;

      // Three results of the attendee loop: attendees stored, those of them that belong to this
      // node, and whether an unknown one was passed over.
      std::uint32_t written = 0;
      std::uint32_t local = 0;
      bool skipped = false;
      // Compares with the arriving instance id, not with the local record, which may have been
      // replaced by the held one.
      for (; a < attendees.size() &&
             SameInstance(attendees[a].attendee.xAttendeeId.xInstanceId, instances[i].instance.xInstanceId);
           ++a) {
        AttendeeRec attendee = attendees[a].attendee;
        std::uint32_t attendeeTime = attendees[a].changeTime;
        const auto* keptAttendee = held.Attendee(attendee.xAttendeeId, attendeeTime);
        if (keptAttendee != nullptr) {
          attendee = keptAttendee->rec;
          attendeeTime = keptAttendee->time;
        }
        // An attendance keeps the time of the instance it is written under,
        // whichever of the two was kept.
        if (keptInstance != nullptr || keptAttendee != nullptr) {
          // For example, a held answer recorded at start 4000 and written under an arriving
          // instance that starts at 5000 gets 5000. When neither part was held, the arriving
          // attendee's own times stand.
          attendee.start = instance.start;
          attendee.duration = instance.duration;
        }
        attendee.day = day;
        const XItemId who = attendee.xAttendeeId.xItemId;
        ItemRec item{};
        if (const MV_Status st = XItemIdGetItem(ctx_, who, &item)) {
          // An agenda fails on an unknown attendee, while the other types pass over it. The
          // attendee index still advances on continue, so the next entry is looked at.
          if (st != CAL_ITEM_NOT_FOUND || type_ == FULL_EVENT_AGENDA) return st;
          skipped = true;
          continue;
        }
        const bool here = who.nodeId == ctx_.nodeId;
        // An agenda may carry attendees of other nodes only, and a single local one ends the
        // operation.
        if (type_ == FULL_EVENT_AGENDA && here) return CAL_AGENDA_LOCAL_ATTENDEE;
        // A local attendee takes the reminder from its own item record instead of the one the
        // other node sent. A kept attendance retains the reminder it already had.
        if (here && keptAttendee == nullptr) attendee.reminder = item.g_436[0];
        // The instance owns its attendee set since it was written.
        if (const MV_Status st = AttendeeMakeNew(ctx_, attendee)) return st;
        // Connects the attendee record just made to the instance chosen by d_setor above. The item
        // lookup in between moves the current record but not the owner of the set.
        if (const DB_STATUS st = d_connect(INSTANCEATTENDEESET, ctx_.task, ctx_.nodeDb))
          return DbFail(st, "d_connect");
        if (const MV_Status st = StampNew(ctx_, TS_ATTENDEE, &attendee.xAttendeeId, attendeeTime)) return st;
        ++written;
        if (!here) continue;
        ++local;
        // The last argument is true for attendees of the first list element only. kept is raised
        // after this loop and is still 0 during that pass.
        if (const MV_Status st = Notice(event, attendee, item, kept == 0 && i == 0)) return st;
      }
      // The counts are known only now, so the instance is rewritten. Of three arriving attendees
      // with one unknown and one local, two are stored: attendeeCount becomes 2,
      // remoteAttendeeCount 1, and the event's count grows by 1.
      if (written != 0) {
        ++kept;
        if (local != 0) {
          instance.remoteAttendeeCount = local;
          instance.attendeeCount = written;
          if (const MV_Status st = InstanceModify(ctx_, instance)) return st;
          event.remoteAttendeeCount += local;
        } else {
          instance.attendeeCount = written;
          if (const MV_Status st = InstanceModify(ctx_, instance)) return st;
        }
      } else if (skipped) {
        // All attendees of this instance were unknown, so it is taken out again, stamp first. The
        // record is then looked up anew, because InstanceDeleteRec is given no id and works on the
        // current record.
        if (const MV_Status st = TimeStampRemove(ctx_, TS_INSTANCE, &instance.xInstanceId, false)) return st;
        if (const MV_Status st = InstanceCurrent(instance.xInstanceId)) return st;
        if (const MV_Status st = InstanceDeleteRec(ctx_)) return st;
      } else {
        // Nothing in the list belonged to this instance. That is an error in the data, unlike
        // attendees that were merely unknown.
        return CAL_CONSTRUCT_NO_ATTENDEES;
      }
    }
    // Reached when each instance was dropped, and also when the attendee list was empty and the
    // loop never ran. An empty list thus gives this status and not the surplus one below.
    if (kept == 0) return CAL_NOT_APPLICABLE;
    // An agenda always arrives here with 0, as a local attendee would have ended it earlier, and
    // its event stays as first written. The other types need at least one attendee of this node.
    if (event.remoteAttendeeCount != 0) {
      if (const MV_Status st = EventModify(ctx_, event)) return st;
    } else if (type_ != FULL_EVENT_AGENDA) {
      return CAL_NOT_APPLICABLE;
    }
    // The loop stops when either list runs out. Three instances with attendees for the first two
    // leave i at 2 and end here. Attendees left after the last instance, for instance out of
    // order, end in the next check.
    if (i < instances.size()) return CAL_CONSTRUCT_SURPLUS_INSTANCES;
    if (a < attendees.size()) return CAL_CONSTRUCT_SURPLUS_ATTENDEES;
    return 0;
  }

 private:
  MV_Status DbFail(DB_STATUS st, const char* call) {
    return DbFailure(DBLAYER_LOG, CAL_CONSTRUCT_DB_FAILED, st, "ZWEventConstruct", call);
  }

  MV_Status InstanceCurrent(const XInstanceId& id) {
    return XInstanceIdExist(ctx_, id.xEventId.eventId, id.xEventId.nodeId, id.instanceId);
  }

  // The new-event notice goes to the attendees of the first occurrence, the
  // added-attendee one to the target only, the added-occurrence one to the
  // attendees of the target's occurrence.
  MV_Status Notice(const EventRec& event, const AttendeeRec& attendee, const ItemRec& item, bool firstInstance) {
    // Not sending a notice is success, not failure. It needs the session's option, an item that is
    // a user, and the lowest bit of the item's flags.
    if (!notify_ || item.itemType != ITEM_USER || (item.itemFlags & 1u) == 0) return 0;
    const XAttendeeId& id = attendee.xAttendeeId;
    std::uint32_t code = TRCODE_ZWSNOTIFYEVENT;
    switch (type_) {
      case FULL_EVENT_NEW:
        if (!firstInstance) return 0;
        break;
      case FULL_EVENT_ATTENDEE_ADDED:
        if (!SameInstance(id.xInstanceId, target_.xInstanceId) || !SameItem(id.xItemId, target_.xItemId)) return 0;
        break;
      case FULL_EVENT_INSTANCE_ADDED:
        // The instance id is enough here, since the attendees passed in belong to the one event
        // being written.
        if (id.xInstanceId.instanceId != target_.xInstanceId.instanceId) return 0;
        code = TRCODE_ZWSNOTIFYNEWEVENT;
        break;
      default: return 0;
    }
    RequestRec notice{};
    notice.XItemId = event.owner;
    notice.DataXItemId = id.xItemId;
    notice.Data1 = event.xEventId.eventId;
    notice.Data2 = event.xEventId.nodeId;
    // A new-event notice concerns the event as a whole and carries 0. The other two name the
    // occurrence.
    notice.Data3 = type_ == FULL_EVENT_NEW ? 0 : id.xInstanceId.instanceId;
    std::uint32_t requestId = 0;
    // The request goes to the local node itself. The id it gets is required by the call but not
    // used.
    return EnQueueRequest(ctx_, code, ctx_.nodeId, notice, &requestId);
  }

  SessionContext& ctx_;
  std::uint32_t type_;
  // Read only for the two added types, to pick who is notified.
  XAttendeeId target_;
  bool notify_;
};

}  // namespace

// Checks the call, opens the transaction, reads and removes an older copy, writes the new one
// through Construct, hands the new streams to the owner and commits. Streams of the old copy are
// deleted only after the commit. Each failure before that leaves through the frame without
// committing.
MV_Status db_FullEventAdd(SessionContext& ctx, std::uint32_t type, const EventRec& event, std::uint32_t changeTime,
                          std::uint32_t attachmentStream, const std::vector<CommentStreamEntry>& comments,
                          const std::vector<RemoteInstanceEntry>& instances,
                          const std::vector<RemoteAttendeeEntry>& attendees, const XAttendeeId& target) {
  ChangeFrame f(ctx, "db_FullEventAdd", CAL_FULLEVENTADD_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND,
                 CAL_LOCAL_NODE, CAL_NOT_NEWER, CAL_COMMENT_ENTRIES, CAL_AGENDA_LOCAL_ATTENDEE, CAL_NOT_APPLICABLE,
                 CAL_RQ_ACCESS_METHOD});
  if (const MV_Status st = f.Enter(0, OpRight::kZwsop)) return st;
  if (type < FULL_EVENT_NEW || type > FULL_EVENT_INSTANCE_ADDED) return f.Fail(CAL_BAD_MODE, "type");
  const XEventId& id = event.xEventId;
  if (!IsForeignEvent(ctx, id)) return f.Fail(CAL_LOCAL_NODE, "local event");
  if (const MV_Status st = f.BeginOwn("FullEventAdd", kLockSetFullEventAdd)) return st;

  if (type == FULL_EVENT_AGENDA) {
    RemoteNodeRec node{};
    if (const MV_Status st = NodeGetByNodeId(ctx, id.nodeId, &node)) return f.Fail(st, "NodeGetByNodeId");
    if (node.RN_ACCESSMETHOD != kMailAccess) return f.Fail(CAL_RQ_ACCESS_METHOD, "access method");
  }

  // A copy held here goes only for a newer one; its streams wait with
  // STREAMOP until the new copy is committed.
  const XItemId streamop{kStreamopItem, ctx.nodeId};
  // Streams of the old copy that were moved to STREAMOP and are to be deleted after the commit.
  std::vector<std::uint32_t> replaced;
  EventRec stored{};
  HeldCopy held;
  const MV_Status found = EventGetByXEventId(ctx, id.eventId, id.nodeId, &stored);
  if (found != 0 && found != CAL_EVENT_NOT_FOUND) return f.Fail(found, "EventGetByXEventId");
  if (found == 0) {
    std::uint32_t storedTime = 0;
    if (const MV_Status st = TimeStampTimeGet(ctx, TS_EVENT, &id, &storedTime);
        st != 0 && st != CAL_TIMESTAMP_NOT_FOUND)
      return f.Fail(st, "TimeStampTimeGet");
    // Equal times are refused too: with 700 stored, an arriving 700 fails and 701 goes on. A held
    // event without a stamp has the time 0 here.
    if (storedTime >= changeTime) return f.Fail(CAL_NOT_NEWER, "time stamp");
    // Must come before AllInstAllAtndDel, which deletes the records this reads.
    if (const MV_Status st = held.Read(ctx, id)) return f.Fail(st, "HeldCopyRead");
    RemoteNodeCollector collector(ctx.nodeId);
    // With collect at 0 the cascade gathers no nodes to inform, as the change came from the
    // event's home node.
    collector.collect = 0;
    collector.foreignEvent = 1;
    if (const MV_Status st = XEventIdExist(ctx, id.eventId, id.nodeId)) return f.Fail(st, "XEventIdExist");
    if (const DB_STATUS st = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb)) return f.DbFail(st, "d_setor");
    if (const MV_Status st = AllInstAllAtndDel(ctx, id, &collector)) return f.Fail(st, "AllInstAllAtndDel");
    // The cascade moved the current record, and EventDeleteRec deletes whatever record is current.
    if (const MV_Status st = XEventIdExist(ctx, id.eventId, id.nodeId)) return f.Fail(st, "XEventIdExist");
    if (const MV_Status st = EventDeleteRec(ctx)) return f.Fail(st, "EventDeleteRec");
    if (const MV_Status st = TimeStampRemove(ctx, TS_EVENT, &id, false)) return f.Fail(st, "TimeStampRemove");
    const std::pair<std::uint32_t, const char*> streams[] = {{stored.commentStream, "comment"},
                                                             {stored.attachment.streamId, "attached-file"}};
    for (const auto& [stream, what] : streams) {
      if (stream == 0) continue;
      const MV_Status st = StreamOwnerChange(ctx, streamop, streamop, stream);
      // A stream that is already gone is logged and does not stop the replacement. It is not put
      // on the list of streams to delete.
      if (st == STREAM_NOT_FOUND) {
        (void)LayerFailure(DBOPS_LOG, STREAM_NOT_FOUND,
                           MissingStreamText(ctx, "db_FullEventAdd", what, stored, "").c_str());
      } else if (st != 0) {
        return f.Fail(CAL_STREAM_FAILED, "StreamOwnerChange");
      } else {
        replaced.push_back(stream);
      }
    }
  }

  // An owner this node does not know means the event does not concern it, so the status is
  // translated. Other failures pass through unchanged.
  if (const MV_Status st = XItemIdExist(ctx, event.owner))
    return f.Fail(st == CAL_ITEM_NOT_FOUND ? MV_Status{CAL_NOT_APPLICABLE} : st, "XItemIdExist");
  if (comments.empty()) return f.Fail(CAL_LIST_FAILED, "comment list");
  // Only the first comment entry is used, and it must have been made for exactly as many instances
  // as arrived.
  if (comments.front().instanceCount != instances.size()) return f.Fail(CAL_COMMENT_ENTRIES, "comment list");
  EventRec copy = event;
  // The stream ids in the arriving record are replaced by those of the streams passed in with the
  // call.
  copy.commentStream = comments.front().streamId;
  copy.attachment.streamId = attachmentStream;
  Construct construct(ctx, type, target);
  // A part that is not newer than its recorded stamp is reported with the same status as an event
  // that is not newer.
  if (const MV_Status st = construct.Run(copy, changeTime, instances, attendees, held)) {
    return f.Fail(st == CAL_TIMESTAMP_NOT_NEWER ? MV_Status{CAL_NOT_NEWER} : st, "ZWEventConstruct");
  }
  // The new streams pass to the event's owner within the same transaction, so the commit covers
  // records and ownership together. An id of 0 means there is no stream.
  for (const std::uint32_t stream : {copy.attachment.streamId, copy.commentStream}) {
    if (stream != 0 && StreamOwnerChange(ctx, streamop, copy.owner, stream) != 0)
      return f.Fail(CAL_STREAM_FAILED, "StreamOwnerChange");
  }
  if (const MV_Status st = f.Commit()) return st;
  // A stream the new copy uses again must survive. With old streams 40 and 41 and new ones 40 and
  // 52, only 41 is deleted.
  std::erase_if(replaced,
                [&](std::uint32_t s) { return s == copy.commentStream || s == copy.attachment.streamId; });
  return ReplacedStreamsDelete(ctx, f, replaced);
}
