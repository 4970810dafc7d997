// Event deletion: whole events, instances and attendances, the home node's
// deletions of held copies, and the residue clean-up.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/log.h"
#include "dblog.h"
#include "caldb/events.h"
#include "idbins.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/requestq.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "events_delete_internal.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "timestamp_internal.h"
#include "streams_internal.h"
#include "stamps_internal.h"
#include "requestq_internal.h"
#include "events_internal.h"
#include "eventdelete_internal.h"
#include "eventchanges_internal.h"

using namespace kalvor;

namespace {

// Engine calls of one function: a failure is logged in the layer's two lines
// with the function's own status.
class Engine {
 public:
  // The reference and the pointer are kept as given, so op must outlive the object; the functions
  // here pass string literals.
  Engine(SessionContext& ctx, const char* op, MV_Status failed) : ctx_(ctx), op_(op), failed_(failed) {}
  [[nodiscard]] MV_Status operator()(DB_STATUS st, const char* call) const {
    return st == 0 ? 0 : DbFailure(DBLAYER_LOG, failed_, st, op_, call);
  }
  // A step whose `end` condition is no failure: *more tells which it was.
  [[nodiscard]] MV_Status Step(DB_STATUS st, DB_STATUS end, const char* call, bool* more) const {
    *more = st == 0;
    // The end condition returns 0 just as a found record does, so a caller must look at *more as
    // well. A found record gives 0 and true, the end gives 0 and false, and a real failure gives
    // the function's status and false.
    return st == end ? 0 : (*this)(st, call);
  }
  // Here and Go work as a pair: one saves the address of the current record, the other makes that
  // record current again after set walks and deletions have moved away from it.
  [[nodiscard]] MV_Status Here(DB_ADDRESS* addr) const {
    return (*this)(d_crget(addr, ctx_.task, ctx_.nodeDb), "d_crget");
  }
  [[nodiscard]] MV_Status Go(DB_ADDRESS addr) const {
    return (*this)(d_crset(&addr, ctx_.task, ctx_.nodeDb), "d_crset");
  }

 private:
  SessionContext& ctx_;
  const char* op_;
  MV_Status failed_;
};

bool LocalOrPseudo(std::uint16_t node, std::uint16_t localNode) { return !IsRemoteNode(node, localNode); }

// Applies the collector's table to one deleted attendance; `count` where the
// caller counts.
MV_Status AttendanceGone(SessionContext& ctx, const XAttendeeId& id, RemoteNodeCollector& c, bool count) {
  // remoteAttendeeCount means different things in the two cases. For an event of this node it
  // counts the deleted attendances of remote nodes, whose nodes are also collected so that they
  // can be told. For a held copy it counts the deleted attendances of this node's own items. Any
  // other foreignEvent value leaves counts and stamps alone.
  const std::uint16_t node = id.xItemId.nodeId;
  if (c.foreignEvent == 0) {
    if (LocalOrPseudo(node, c.localNodeId)) return 0;
    if (MV_Status st = AddNodeIdIfRemote(c, node)) return st;
    if (count) ++c.remoteAttendeeCount;
    return TimeStampRemove(ctx, TS_ATTENDEE, &id, false);
  }
  if (c.foreignEvent == 1) {
    // On a held copy with local node 5, an attendee of node 5 adds 1 and one of node 7 adds
    // nothing, yet the stamp is removed for both.
    if (count && node == c.localNodeId) ++c.remoteAttendeeCount;
    return TimeStampRemove(ctx, TS_ATTENDEE, &id, false);
  }
  return 0;
}

// Instances of this node's own events have no stamp to remove here; only those of held copies do.
MV_Status InstanceGone(SessionContext& ctx, const XInstanceId& id, const RemoteNodeCollector& c) {
  return c.foreignEvent == 1 ? TimeStampRemove(ctx, TS_INSTANCE, &id, false) : 0;
}

// The current attendee record, cleared to its identity and day, rewritten and
// deleted with its set connections; its tasks lose their link.
MV_Status AttendeeRecordDelete(SessionContext& ctx, const Engine& db, AttendeeRec* rec) {
  // The attendee must already be the current record. *rec is output: it receives the record as it
  // stood before clearing, and callers take the attendee's id from it afterwards. The tasks come
  // last because their key search moves the current record, which d_recwrite and d_disdel still
  // need.
  if (MV_Status st = db(d_recread(rec, ctx.task, ctx.nodeDb), "d_recread")) return st;
  AttendeeRec cleared = *rec;
  AttendeeRecordClear(cleared, 3);
  if (MV_Status st = db(d_recwrite(&cleared, ctx.task, ctx.nodeDb), "d_recwrite")) return st;
  if (MV_Status st = db(d_disdel(ctx.task, ctx.nodeDb), "d_disdel")) return st;
  return TsksUnLinkByXAttendeeId(ctx, rec->xAttendeeId);
}

// The instance at `addr`, cleared to its identity, rewritten and deleted.
MV_Status InstanceRecordDelete(SessionContext& ctx, const Engine& db, DB_ADDRESS addr) {
  // Deleting attendances has moved the current record, so the instance is made current again by
  // its address. Callers have dealt with its attendances before this point.
  if (MV_Status st = db.Go(addr)) return st;
  InstanceRec rec{};
  if (MV_Status st = db(d_recread(&rec, ctx.task, ctx.nodeDb), "d_recread")) return st;
  InstanceRecordClear(rec, 3);
  if (MV_Status st = db(d_recwrite(&rec, ctx.task, ctx.nodeDb), "d_recwrite")) return st;
  return db(d_disdel(ctx.task, ctx.nodeDb), "d_disdel");
}

// Every attendance of the current instance (the owner of its attendee set).
MV_Status InstanceAttendancesDelete(SessionContext& ctx, const Engine& db, DB_ADDRESS instance,
                                    RemoteNodeCollector& c, bool count) {
  // Each pass deletes the first member, so the set shrinks until DB_END_OF_SET; an empty set
  // returns 0 on the first pass. The instance is made current and set as owner anew each time,
  // because the deletion and the task search leave another record current.
  while (true) {
    if (MV_Status st = db.Go(instance)) return st;
    if (MV_Status st = db(d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb), "d_setor")) return st;
    bool more = false;
    if (MV_Status st =
            db.Step(d_findfm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb), DB_END_OF_SET, "d_findfm", &more))
      return st;
    if (!more) return 0;
    AttendeeRec rec{};
    if (MV_Status st = AttendeeRecordDelete(ctx, db, &rec)) return st;
    if (MV_Status st = AttendanceGone(ctx, rec.xAttendeeId, c, count)) return st;
  }
}

// A stream an event leaves behind: the missing one is only noted.
MV_Status StreamMissing(const char* op, const char* which) {
  const std::string text = std::string(op) + ": missing " + which + " stream for event";
  WriteErrLog(DBOPS_LOG, STREAM_NOT_FOUND, text.c_str());
  return 0;
}

}  // namespace

// Returns 0 without queueing when no node was collected. The id list is released even when the
// queue call failed but had already made one, and the queue's own status is what comes back.
MV_Status QueueToCollectedNodes(SessionContext& ctx, std::uint32_t code, const RemoteNodeCollector& collector,
                                const RequestRec& templ) {
  if (collector.NodeCount() == 0) return 0;
  MV_ListHandle ids = nullptr;
  const MV_Status st = EnQueueRequestList(ctx, code, collector.nodes, templ, &ids);
  if (ids != nullptr) (void)MV_ListDestroy(&ids);  // only the requests matter
  return st;
}

// ------------------------------------------------------------ building blocks

MV_Status TsksUnLinkByXAttendeeId(SessionContext& ctx, const XAttendeeId& attendance) {
  const Engine db(ctx, "TsksUnLinkByXAttendeeId", CAL_DB_FAILED);
  const XInstanceId& in = attendance.xInstanceId;
  const IdKey key = XAttendeeIdKey(in.xEventId.eventId, in.xEventId.nodeId, in.instanceId,
                                   attendance.xItemId.itemId, attendance.xItemId.nodeId);
  // Each pass searches the same key from the start. Writing the blank link takes the task out of
  // that key value, so the next search finds the next linked task or none; without the write the
  // loop would find the same task for ever.
  while (true) {
    const DB_STATUS st = d_keyfind(TSKREC_attendeeKey, key.data(), ctx.task, ctx.nodeDb);
    if (st == DB_NOT_FOUND) return 0;
    if (MV_Status s = db(st, "d_keyfind")) return s;
    TskRec task{};
    if (MV_Status s = db(d_recread(&task, ctx.task, ctx.nodeDb), "d_recread")) return s;
    task.attendeeLink = XAttendeeId{};
    if (MV_Status s = db(d_recwrite(&task, ctx.task, ctx.nodeDb), "d_recwrite")) return s;
  }
}

// The event to empty is the current owner of EVENTINSTANCESET, not the event argument, so callers
// must set that owner first. The event record itself stays.
MV_Status AllInstAllAtndDel(SessionContext& ctx, XEventId event, RemoteNodeCollector* collector) {
  const Engine db(ctx, "AllInstAllAtndDel", CAL_ALLINSTDEL_DB_FAILED);
  (void)event;  // the set's current owner names it
  DB_ADDRESS eventAddr = 0;
  // Makes the set's owner the current record so that its address can be saved; each pass returns
  // to that address.
  if (MV_Status st = db(d_setro(EVENTINSTANCESET, ctx.task, ctx.nodeDb), "d_setro")) return st;
  if (MV_Status st = db.Here(&eventAddr)) return st;
  while (true) {
    if (MV_Status st = db.Go(eventAddr)) return st;
    if (MV_Status st = db(d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb), "d_setor")) return st;
    bool more = false;
    if (MV_Status st = db.Step(d_findfm(EVENTINSTANCESET, ctx.task, ctx.nodeDb), DB_END_OF_SET, "d_findfm", &more))
      return st;
    if (!more) return 0;
    DB_ADDRESS instance = 0;
    InstanceRec rec{};
    if (MV_Status st = db.Here(&instance)) return st;
    // The instance is read before it is deleted because InstanceGone needs its id afterwards.
    if (MV_Status st = db(d_recread(&rec, ctx.task, ctx.nodeDb), "d_recread")) return st;
    // Passes false for counting: with every instance going, no remaining record needs its attendee
    // count corrected, and the collector keeps the count it came with.
    if (MV_Status st = InstanceAttendancesDelete(ctx, db, instance, *collector, false)) return st;
    if (MV_Status st = InstanceRecordDelete(ctx, db, instance)) return st;
    if (MV_Status st = InstanceGone(ctx, rec.xInstanceId, *collector)) return st;
  }
}

// The lookup leaves the instance as the current record, and its address is saved at once because
// deleting the attendances moves on. Attendances are counted here, since the caller subtracts them
// from the event's total.
MV_Status AnInstAllAtndDel(SessionContext& ctx, XEventId event, std::uint16_t instanceId,
                           RemoteNodeCollector* collector) {
  const Engine db(ctx, "AnInstAllAtndDel", CAL_ANINSTDEL_DB_FAILED);
  InstanceRec rec{};
  if (MV_Status st = InstanceGetByXInstanceId(ctx, event.eventId, event.nodeId, instanceId, &rec)) return st;
  DB_ADDRESS instance = 0;
  if (MV_Status st = db.Here(&instance)) return st;
  if (MV_Status st = InstanceAttendancesDelete(ctx, db, instance, *collector, true)) return st;
  if (MV_Status st = InstanceRecordDelete(ctx, db, instance)) return st;
  return InstanceGone(ctx, rec.xInstanceId, *collector);
}

// Deletes one attendance and corrects the instance's counts, or deletes the instance too when that
// attendance was its last. The collector's count must come in as 0, because the whole of it is
// subtracted from the instance.
MV_Status AnInstAnAtndDel(SessionContext& ctx, XEventId event, std::uint16_t instanceId, XItemId attendee,
                          RemoteNodeCollector* collector) {
  const Engine db(ctx, "AnInstAnAtndDel", CAL_ANATNDDEL_DB_FAILED);
  const XAttendeeId id{{event, instanceId, 0}, attendee};
  // Besides proving that the attendance exists, this leaves it as the current record, which
  // AttendeeRecordDelete works on.
  if (MV_Status st = XAttendeeIdExist(ctx, id)) return st;
  AttendeeRec rec{};
  if (MV_Status st = AttendeeRecordDelete(ctx, db, &rec)) return st;
  if (MV_Status st = AttendanceGone(ctx, id, *collector, true)) return st;
  InstanceRec instance{};
  // Read only after the attendance is gone, so that the instance is the current record for the
  // deletion or the rewrite below.
  if (MV_Status st = InstanceGetByXInstanceId(ctx, event.eventId, event.nodeId, instanceId, &instance)) return st;
  // The stored count still includes the attendee just deleted, so 1 means that nobody is left.
  // Testing for less than 2 also catches 0, which keeps the subtraction below from wrapping round.
  if (instance.attendeeCount < 2) {
    DB_ADDRESS addr = 0;
    if (MV_Status st = db.Here(&addr)) return st;
    if (MV_Status st = InstanceRecordDelete(ctx, db, addr)) return st;
    return InstanceGone(ctx, instance.xInstanceId, *collector);
  }
  // An own instance with 3 attendees, 2 of them remote, that loses a remote one is rewritten with
  // 2 and 1; had a local one gone, it would hold 2 and 2.
  instance.attendeeCount -= 1;
  instance.remoteAttendeeCount -= collector->remoteAttendeeCount;
  return db(d_recwrite(&instance, ctx.task, ctx.nodeDb), "d_recwrite");
}

MV_Status EventCheckAgendaRefs(SessionContext& ctx, XEventId event, std::uint16_t localNode, bool* held) {
  const char* op = "EventCheckAgendaRefs";
  const Engine db(ctx, op, CAL_AGENDAREFS_DB_FAILED);
  *held = false;
  if (MV_Status st = XEventIdExist(ctx, event.eventId, event.nodeId)) {
    return MV_LogFailure(DBLAYER_LOG, st, "EventCheckAgendaRefs: XEventIdExist");
  }
  // Own events answer with *held false; the question matters only for copies held for another
  // node.
  if (event.nodeId == localNode) return 0;
  if (MV_Status st = db(d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb), "d_setor")) return st;
  bool instanceMore = false;
  MV_Status st =
      db.Step(d_findfm(EVENTINSTANCESET, ctx.task, ctx.nodeDb), DB_END_OF_SET, "d_findfm", &instanceMore);
  for (; st == 0 && instanceMore;
       st = db.Step(d_findnm(EVENTINSTANCESET, ctx.task, ctx.nodeDb), DB_END_OF_SET, "d_findnm", &instanceMore)) {
    // Makes the instance the current record so that it can own the attendee set in the next step.
    // The two sets keep separate positions, so the walk through the attendees does not lose the
    // place among the instances.
    if ((st = db(d_setmr(EVENTINSTANCESET, ctx.task, ctx.nodeDb), "d_setmr")) != 0) break;
    if ((st = db(d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb), "d_setor")) != 0) break;
    bool more = false;
    st = db.Step(d_findfm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb), DB_END_OF_SET, "d_findfm", &more);
    for (; st == 0 && more;
         st = db.Step(d_findnm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb), DB_END_OF_SET, "d_findnm", &more)) {
      XItemId item{};
      // Two fields are enough to identify the attendee, so the whole record is not read.
      if ((st = db(d_crread(ATTENDEEREC_item, &item.itemId, ctx.task, ctx.nodeDb), "d_crread")) != 0) break;
      if ((st = db(d_crread(ATTENDEEREC_itemNode, &item.nodeId, ctx.task, ctx.nodeDb), "d_crread")) != 0) break;
      if (LocalOrPseudo(item.nodeId, localNode)) continue;
      // An agenda stamp's X-id: the item and its window, looked up by the item.
      const XItemId aligned[3] = {item, {}, {}};
      TimeStampId packed{};
      if (!TimeStampIdXIdSet(TS_AGENDA, aligned, &packed)) {
        st = LayerFailure(DBLAYER_LOG, CAL_FAILED, "EventCheckAgendaRefs: TimeStampIdXIdSet");
        break;
      }
      const MV_Status found = TimeStampIdExist(ctx, packed);
      // One existing agenda stamp settles the question, and the rest of the event is not looked
      // at. CAL_TIMESTAMP_NOT_FOUND moves on to the next attendee.
      if (found == 0) {
        *held = true;
        return 0;
      }
      if (found != CAL_TIMESTAMP_NOT_FOUND) {
        st = MV_LogFailure(DBLAYER_LOG, found, "EventCheckAgendaRefs: TimeStampIdExist");
        break;
      }
    }
  }
  return st;
}

// Decides whether a deletion sent by the event's home node still applies to the held copy; 0 means
// it does. The narrowest part named is tested: the attendance if an attendee is given, else the
// instance if its id is not 0, else the event.
MV_Status CanDeleteRemoteEventComponent(SessionContext& ctx, XEventId event, std::uint16_t instanceId,
                                        XItemId attendee, std::uint32_t changeTime) {
  if (event.nodeId == ctx.nodeId) return CAL_NOT_REMOTE_ITEM;
  MV_Status st = 0;
  std::uint32_t type = TS_EVENT;
  const XInstanceId instance{event, instanceId, 0};
  const XAttendeeId attendance{instance, attendee};
  const void* xid = &event;
  // type and xid have to be set together, since the stamp id is packed from the bytes behind xid
  // according to type.
  if (!IsNobody(attendee)) {
    st = XAttendeeIdExist(ctx, attendance);
    type = TS_ATTENDEE;
    xid = &attendance;
  } else if (instanceId != 0) {
    st = XInstanceIdExist(ctx, event.eventId, event.nodeId, instanceId);
    type = TS_INSTANCE;
    xid = &instance;
  } else {
    st = XEventIdExist(ctx, event.eventId, event.nodeId);
  }
  // What is no longer held needs no deletion, so this is reported as not applicable and not as a
  // missing record.
  if (st == CAL_EVENT_NOT_FOUND || st == CAL_INSTANCE_NOT_FOUND || st == CAL_ATTENDEE_NOT_FOUND) {
    return CAL_NOT_APPLICABLE;
  }
  if (st != 0) return st;
  // A component held without a stamp has never been changed here: the home
  // node's deletion applies to it.
  TimeStampId packed{};
  if (!TimeStampIdXIdSet(type, xid, &packed)) {
    return LayerFailure(DBLAYER_LOG, CAL_FAILED, "CanDeleteRemoteEventComponent: TimeStampIdXIdSet");
  }
  TimeStampRec stamp{};
  st = TimeStampGetByTimeStampId(ctx, packed, &stamp);
  if (st == CAL_TIMESTAMP_NOT_FOUND) return 0;
  if (st != 0) return st;
  // The comparison is strict: with a stamp of 100, a deletion of time 101 applies, while one of
  // time 100 or earlier does not.
  return stamp.time < changeTime ? MV_Status{0} : MV_Status{CAL_NOT_APPLICABLE};
}

// ------------------------------------------------------------ db_EventDeleteById

MV_Status db_EventDeleteById(SessionContext& ctx, std::uint32_t mode, XEventId event, std::uint16_t instanceId,
                             XItemId attendee, std::uint32_t changeTime) {
  // Deletes what the arguments name: the whole event for instance 0 and no attendee, one instance
  // with its attendances when only the instance is given, or a single attendance when both are.
  // The event record then follows if no instance is left. A changeTime other than 0 marks the home
  // node's deletion of a held copy and adds an age check.
  const char* name = "db_EventDeleteById";
  OpFrame op(ctx, name, CAL_EVENTDELETE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND,
              CAL_ATTENDEE_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE, CAL_NOT_APPLICABLE, CAL_NOT_REMOTE_ITEM,
              CAL_EV_CLASS2_ATTENDEES});
  const EnumerationTouch touch(ctx);
  // The id is later handed by address to the stamp calls, so its padding gets a fixed value first.
  event.pad = 0;
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (changeTime != 0 && event.nodeId == ctx.nodeId) return op.Fail(CAL_NOT_REMOTE_ITEM, "own event");
  if (MV_Status st = op.BeginOwn("EventDeleteById", kLockSetEventDeleteById)) return st;
  if (changeTime != 0) {
    if (MV_Status st = CanDeleteRemoteEventComponent(ctx, event, instanceId, attendee, changeTime)) {
      return op.Fail(st, "CanDeleteRemoteEventComponent");
    }
  }
  EventRec stored{};
  if (MV_Status st = CanModifyEvent(ctx, event.eventId, event.nodeId, &stored))
    return op.Fail(st, "CanModifyEvent");
  // AllInstAllAtndDel starts from the current owner of the instance set and not from an id, so the
  // event has to be that owner before the deletion begins.
  if (MV_Status st = SetOwnerInstanceSet(ctx, event.eventId, event.nodeId, &stored)) {
    return op.Fail(st, "SetOwnerInstanceSet");
  }
  const bool foreign = event.nodeId != ctx.nodeId;
  RemoteNodeCollector collector(ctx.nodeId);
  // For an own event the nodes of deleted remote attendees are gathered for the request further
  // down. For a held copy nothing is sent, and the collector counts this node's attendances
  // instead.
  collector.collect = foreign ? 0 : 1;
  collector.foreignEvent = foreign ? 1 : 0;
  const std::uint32_t attachStream = stored.attachment.streamId;
  const std::uint32_t commentStream = stored.commentStream;

  if (instanceId == 0 && IsNobody(attendee)) {
    if (MV_Status st = AllInstAllAtndDel(ctx, event, &collector)) return op.Fail(st, "AllInstAllAtndDel");
  } else if (instanceId == 0) {
    return op.Fail(CAL_DEL_ATTENDEE_OF_ALL, "AllInstAnAtndDel not implemented");
  } else if (IsNobody(attendee)) {
    if (MV_Status st = AnInstAllAtndDel(ctx, event, instanceId, &collector))
      return op.Fail(st, "AnInstAllAtndDel");
  } else if (stored.eventClass == 2) {
    // Single attendances of a class 2 event cannot be deleted; they go with their instance or with
    // the event. Nothing has been deleted when this is refused.
    return op.Fail(CAL_EV_CLASS2_ATTENDEES, "class 2");
  } else if (MV_Status st = AnInstAnAtndDel(ctx, event, instanceId, attendee, &collector)) {
    return op.Fail(st, "AnInstAnAtndDel");
  }

  // The number of instances left decides between correcting the event and deleting it. Removing
  // the only attendee of the only instance gives 0 here, so the event record goes too.
  std::int32_t left = 0;
  const auto countInstances = [&]() -> MV_Status {
    // The deletions have moved the current record, so the event is found again before it is made
    // the owner of the set to count.
    if (MV_Status st = XEventIdExist(ctx, event.eventId, event.nodeId)) return st;
    if (const DB_STATUS st = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb)) return op.DbFail(st, "d_setor");
    if (const DB_STATUS st = d_members(EVENTINSTANCESET, &left, ctx.task, ctx.nodeDb))
      return op.DbFail(st, "d_members");
    return 0;
  };
  if (MV_Status st = countInstances()) {
    if (st == CAL_EVENTDELETE_DB_FAILED) return st;  // logged and aborted already
    return op.Fail(st, "XEventIdExist");
  }
  // A held copy that no attendee of this node needs any more, and no held
  // agenda either, goes whole.
  if (foreign && left > 0 && collector.remoteAttendeeCount == stored.remoteAttendeeCount) {
    bool held = false;
    if (MV_Status st = EventCheckAgendaRefs(ctx, event, ctx.nodeId, &held))
      return op.Fail(st, "EventCheckAgendaRefs");
    if (!held) {
      // The agenda check has walked both sets, so the event must be made current and owner again
      // before AllInstAllAtndDel can rely on it.
      if (MV_Status st = XEventIdExist(ctx, event.eventId, event.nodeId)) return op.Fail(st, "XEventIdExist");
      if (const DB_STATUS st = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb)) return op.DbFail(st, "d_setor");
      if (MV_Status st = AllInstAllAtndDel(ctx, event, &collector)) return op.Fail(st, "AllInstAllAtndDel");
      // Sends control into the branch below that deletes the event record.
      left = 0;
    }
  }

  // Ids of the streams handed to the stream operator inside the operation; they are deleted only
  // after the commit.
  std::vector<std::uint32_t> taken;
  if (left > 0) {
    if (MV_Status st = EventLastModifySet(ctx, &stored, 1)) return op.Fail(st, "EventLastModifySet");
    // The event's total falls by what this call removed: an own event with 6 remote attendances
    // that loses an instance with 2 of them keeps 4. The subtraction comes before the collector is
    // passed on to RemoteAttendeeNodesGet.
    stored.remoteAttendeeCount -= collector.remoteAttendeeCount;
    if (MV_Status st = EventModify(ctx, stored)) return op.Fail(st, "EventModify");
    // Nodes whose attendees remain hold a copy of the event as well, so the request below has to
    // reach them and not just the nodes that lost an attendee.
    if (!foreign) {
      if (MV_Status st = RemoteAttendeeNodesGet(ctx, event.eventId, event.nodeId, collector)) {
        return op.Fail(st, "RemoteAttendeeNodesGet");
      }
    }
  } else {
    // Called without an output record, just to make the event current for d_recwrite and
    // EventDeleteRec, neither of which is given an address.
    if (MV_Status st = EventGetByXEventId(ctx, event.eventId, event.nodeId, nullptr)) {
      return op.Fail(st, "EventGetByXEventId");
    }
    EventRec cleared = stored;
    EventRecordClear(cleared, 4);
    if (const DB_STATUS st = d_recwrite(&cleared, ctx.task, ctx.nodeDb)) return op.DbFail(st, "d_recwrite");
    if (MV_Status st = EventDeleteRec(ctx)) return op.Fail(st, "EventDeleteRec");
    // A held copy leaves a stamp to remove, while an own event returns its id to this node's
    // supply.
    if (foreign) {
      if (MV_Status st = TimeStampRemove(ctx, TS_EVENT, &event, false)) return op.Fail(st, "TimeStampRemove");
    } else if (MV_Status st = EventIdPutBack(ctx, event.eventId)) {
      return op.Fail(st, "EventIdPutBack");
    }
    const XItemId streamop{kStreamopItem, ctx.nodeId};
    const std::pair<std::uint32_t, const char*> streams[] = {{attachStream, "attached-file"},
                                                             {commentStream, "comment"}};
    for (const auto& [id, which] : streams) {
      if (id == 0) continue;
      // Changing the owner is part of the operation and is undone with it if it fails, whereas the
      // deletion waits for the commit. A missing stream is logged and does not stop the event's
      // deletion.
      const MV_Status st = StreamOwnerChange(ctx, streamop, streamop, id);
      if (st == STREAM_NOT_FOUND) {
        (void)StreamMissing(name, which);
      } else if (st != 0) {
        return op.Fail(st, "StreamOwnerChange");
      } else {
        taken.push_back(id);
      }
    }
  }

  // Queued before the commit, so the request belongs to the same operation as the deletion.
  // Instance id and attendee are passed on as received, so instance 0 with no attendee again
  // stands for the whole event.
  if (!foreign && collector.NodeCount() > 0) {
    RequestRec templ{};
    templ.XItemId = ctx.actingItem;
    templ.DataXItemId = attendee;
    templ.Data1 = event.eventId;
    templ.Data2 = event.nodeId;
    templ.Data3 = instanceId;
    if (MV_Status st = QueueToCollectedNodes(ctx, TRCODE_ZWSEVENTDELETED, collector, templ)) {
      return op.Fail(st, "EnQueueRequestList");
    }
  }
  // When the commit fails, the streams are left alone, since the event that refers to them has not
  // gone.
  if (MV_Status st = op.Commit()) return st;

  MV_Status result = 0;
  // The event's deletion is already committed here. A stream that cannot be deleted does not keep
  // the next one from being tried, and the first failure is the one returned.
  for (const std::uint32_t id : taken) {
    if (MV_Status st = LockStreamDelete(ctx, {kStreamopItem, ctx.nodeId}, id); st != 0 && result == 0) {
      result = op.Fail(st, "LockStreamDelete");
    }
  }
  return result;
}

// ------------------------------------------------------------ residue

MV_Status EventResidueDelete(SessionContext& ctx, std::uint16_t localNode, std::uint32_t eventId,
                             std::uint16_t nodeId) {
  // Removes the event record if there is one, then any instances and attendances still filed under
  // its id. A missing event is no error, because such leftovers can exist without it.
  const char* op = "EventResidueDelete";
  const Engine db(ctx, op, CAL_DB_FAILED);
  const bool local = nodeId == localNode;
  const XEventId event{eventId, nodeId, 0};
  EventRec stored{};
  MV_Status st = EventGetByXEventId(ctx, eventId, nodeId, &stored);
  if (st == 0) {
    // The lookup has left the event as the current record, which is the one EventDeleteRec
    // removes.
    if ((st = EventDeleteRec(ctx)) != 0)
      return MV_LogFailure(DBLAYER_LOG, st, "EventResidueDelete: EventDeleteRec");
    st = local ? EventIdPutBack(ctx, eventId) : TimeStampRemove(ctx, TS_EVENT, &event, false);
    if (st != 0) return MV_LogFailure(DBLAYER_LOG, st, "EventResidueDelete: event id or stamp");
    // The streams are deleted directly here, and one that no longer exists is passed over.
    for (const std::uint32_t id : {stored.commentStream, stored.attachment.streamId}) {
      if (id == 0) continue;
      st = StreamDelete(ctx, {kStreamopItem, localNode}, id);
      if (st != 0 && st != STREAM_NOT_FOUND)
        return MV_LogFailure(DBLAYER_LOG, st, "EventResidueDelete: StreamDelete");
    }
  } else if (st != CAL_EVENT_NOT_FOUND) {
    return MV_LogFailure(DBLAYER_LOG, st, "EventResidueDelete: EventGetByXEventId");
  }

  // The records that still carry the event's id, whether or not a set holds them.
  while (true) {
    // Instance 0 sorts ahead of the ids given out, so the search lands on the event's lowest
    // remaining instance. Each pass deletes what it finds and searches again: with instances 1 and
    // 2 left, two passes delete them and the third finds another event's record or nothing.
    const IdKey from = XInstanceIdKey(eventId, nodeId, 0);
    bool found = false, exact = false;
    if ((st = KeyPositionFirst(ctx, INSTANCEREC_instanceKey, from.data(), false, &found, &exact)) != 0) return st;
    if (!found) break;
    InstanceRec rec{};
    if ((st = db(d_recread(&rec, ctx.task, ctx.nodeDb), "d_recread")) != 0) return st;
    // The search can land on the next event's instance once this event has none left; without this
    // test that one would be deleted too.
    if (rec.xInstanceId.xEventId.eventId != eventId || rec.xInstanceId.xEventId.nodeId != nodeId) break;
    if ((st = InstanceDeleteRec(ctx)) != 0)
      return MV_LogFailure(DBLAYER_LOG, st, "EventResidueDelete: InstanceDeleteRec");
    if (!local && (st = TimeStampRemove(ctx, TS_INSTANCE, &rec.xInstanceId, false)) != 0) return st;
  }
  while (true) {
    // The same walk over the attendances, starting from zero for instance, item and item node.
    const IdKey from = XAttendeeIdKey(eventId, nodeId, 0, 0, 0);
    bool found = false, exact = false;
    if ((st = KeyPositionFirst(ctx, ATTENDEEREC_attendeeKey, from.data(), false, &found, &exact)) != 0) return st;
    if (!found) break;
    AttendeeRec rec{};
    if ((st = db(d_recread(&rec, ctx.task, ctx.nodeDb), "d_recread")) != 0) return st;
    const XAttendeeId& id = rec.xAttendeeId;
    if (id.xInstanceId.xEventId.eventId != eventId || id.xInstanceId.xEventId.nodeId != nodeId) break;
    if ((st = AttendeeDeleteRec(ctx)) != 0)
      return MV_LogFailure(DBLAYER_LOG, st, "EventResidueDelete: AttendeeDeleteRec");
    // id refers to the copy in rec, so it is still valid after the record has been deleted.
    if ((st = TsksUnLinkByXAttendeeId(ctx, id)) != 0) return st;
    // Matches AttendanceGone: an own event's attendance by an item that is not remote has no stamp
    // to remove. All other combinations do.
    if (!(local && LocalOrPseudo(id.xItemId.nodeId, localNode))) {
      if ((st = TimeStampRemove(ctx, TS_ATTENDEE, &id, false)) != 0) return st;
    }
  }
  return 0;
}

// Open to the local operator alone, which is checked before any locks are taken. An id that
// matches no record still commits and returns success.
MV_Status db_EventResidueDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t eventId,
                                    std::uint16_t nodeId) {
  OpFrame op(ctx, "db_EventResidueDeleteById", CAL_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT});
  const EnumerationTouch touch(ctx);
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (!IsLocalOperator(ctx.actingItem, ctx.nodeId)) return op.Fail(CAL_NO_RIGHT, "acting item");
  if (MV_Status st = op.Begin("EventResidueDeleteById", kLockSetEventResidueDeleteById)) return st;
  if (MV_Status st = EventResidueDelete(ctx, ctx.nodeId, eventId, nodeId))
    return op.Fail(st, "EventResidueDelete");
  return op.Commit();
}
