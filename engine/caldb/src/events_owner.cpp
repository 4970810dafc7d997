// The event cascades of an item that is deleted or replaced: its events and
// its attendance, inside the item operation's transaction.
#include <algorithm>
#include <string>
#include <vector>

#include "base/clock1991.h"
#include "base/log.h"
#include "dblog.h"
#include "caldb/events.h"
#include "idbins.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "positioning.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "events_delete_internal.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "timestamp_internal.h"
#include "streams_internal.h"
#include "itemdelete_internal.h"
#include "eventreads_internal.h"
#include "eventdelete_internal.h"
#include "eventchanges_internal.h"

using namespace kalvor;

namespace {

// A failure of a step: logged once under the layer's log with the step.
MV_Status Logged(MV_Status st, const char* op, const char* step) {
  // These two failures are returned without a log entry. Callers can wrap any status, as 0 passes
  // straight through.
  if (st == 0 || st == CAL_CLOCK_OUT_OF_RANGE || st == CAL_NODE_NOT_FOUND) return st;
  const std::string text = std::string(op) + ": " + step;
  WriteErrLog(DBLAYER_LOG, st, text.c_str());
  return st;
}

// Whether an attendance of `item` counts among the event's remote attendees.
bool CountsAsRemote(XItemId item, const XEventId& event, std::uint16_t localNode) {
  // Remote is meant from the event's home node. With local node 5, an item of node 7 counts in an
  // event of node 5, and an item of node 5 counts in a held copy from node 7. An item of node 9 in
  // that copy does not.
  if (event.nodeId == localNode) return IsRemoteNode(item.nodeId, localNode);
  return item.nodeId == localNode;
}

// After an attendance of the event went (`remoteGone` of them counted as
// remote): the event is rewritten, or deleted when no instance is left or,
// for a held copy, nothing here needs it any more.
MV_Status EventAfterAttendance(SessionContext& ctx, XEventId event, std::uint32_t remoteGone,
                               std::uint16_t localNode, MV_Status dbFailed, const char* op) {
  // Expects the attendance to be deleted already. This reads the event and also makes it the owner
  // of its instance set, which d_members below counts.
  EventRec stored{};
  if (MV_Status st = SetOwnerInstanceSet(ctx, event.eventId, event.nodeId, &stored))
    return Logged(st, op, "SetOwnerInstanceSet");
  std::int32_t left = 0;
  if (const DB_STATUS dst = d_members(EVENTINSTANCESET, &left, ctx.task, ctx.nodeDb)) {
    return DbFailure(DBLAYER_LOG, dbFailed, dst, op, "d_members");
  }
  bool gone = left == 0;
  if (!gone) {
    // The subtraction stops at 0 because the count is unsigned. A count of 2 less 1 gives 1, and a
    // count of 0 less 1 stays 0 instead of wrapping to a huge number.
    stored.remoteAttendeeCount -= remoteGone < stored.remoteAttendeeCount ? remoteGone
                                                                          : stored.remoteAttendeeCount;
    // Applies to held copies only. An event of this node lives on without remote attendees.
    if (event.nodeId != localNode && stored.remoteAttendeeCount == 0) {
      bool held = false;
      if (MV_Status st = EventCheckAgendaRefs(ctx, event, localNode, &held))
        return Logged(st, op, "EventCheckAgendaRefs");
      if (!held) {
        // The agenda check may have moved the database position, so the set owner is established
        // again before the cascade. It also reads the event afresh, and the lowered count is lost,
        // which does not matter as the event is deleted.
        if (MV_Status st = SetOwnerInstanceSet(ctx, event.eventId, event.nodeId, &stored))
          return Logged(st, op, "SetOwnerInstanceSet");
        RemoteNodeCollector collector(localNode);
        collector.collect = 0;
        collector.foreignEvent = 1;
        if (MV_Status st = AllInstAllAtndDel(ctx, event, &collector)) return Logged(st, op, "AllInstAllAtndDel");
        gone = true;
      }
    }
  }
  if (gone) return EventGone(ctx, stored, localNode, dbFailed, op);
  // A clock value of 0 means the time cannot be expressed, and the event is not written with it.
  const std::uint32_t now = SecondsSince1991();
  if (now == 0) return CAL_CLOCK_OUT_OF_RANGE;
  stored.modified = now;
  if (MV_Status st = EventModify(ctx, stored)) return Logged(st, op, "EventModify");
  return 0;
}

// The first attendee record of the item in the attendee day key.
MV_Status FirstAttendance(SessionContext& ctx, XItemId item, AttendeeRec* rec, bool* found, const char* op) {
  // The 0 in the last part of the key is its lowest value, so the search lands on the item's first
  // attendance. If the item has none, it can land on the next item's record, which the comparison
  // after the read rules out.
  const IdKey key = IdKey().u16(item.nodeId).u16(item.itemId).u16(0);
  bool exact = false;
  if (MV_Status st = KeyPositionFirst(ctx, ATTENDEEREC_dayKey, key.data(), false, found, &exact))
    return Logged(st, op, "KeyPositionFirst");
  if (!*found) return 0;
  if (MV_Status st = AttendeeReadRec(ctx, rec)) return Logged(st, op, "AttendeeReadRec");
  *found = SameItem(rec->xAttendeeId.xItemId, item);
  return 0;
}

}  // namespace

// Precondition: the instances and attendees are gone. The record goes before its streams, and
// `stored` is the caller's copy, which still supplies owner and stream ids once the record no
// longer exists.
MV_Status EventGone(SessionContext& ctx, const EventRec& stored, std::uint16_t localNode, MV_Status dbFailed,
                    const char* op) {
  const XEventId id = stored.xEventId;
  // No record is asked for. The call makes the event current for d_recwrite and EventDeleteRec,
  // neither of which is told which event to work on.
  if (MV_Status st = EventGetByXEventId(ctx, id.eventId, id.nodeId, nullptr)) return Logged(st, op, "event");
  // The clearing is done on a copy, because the owner and stream ids in `stored` are needed
  // further down.
  EventRec cleared = stored;
  EventRecordClear(cleared, 4);
  if (const DB_STATUS dst = d_recwrite(&cleared, ctx.task, ctx.nodeDb)) {
    return DbFailure(DBLAYER_LOG, dbFailed, dst, op, "d_recwrite");
  }
  if (MV_Status st = EventDeleteRec(ctx)) return Logged(st, op, "EventDeleteRec");
  if (id.nodeId == localNode) {
    if (MV_Status st = EventIdPutBack(ctx, id.eventId)) return Logged(st, op, "EventIdPutBack");
  } else if (MV_Status st = TimeStampRemove(ctx, TS_EVENT, &id, false)) {
    return Logged(st, op, "TimeStampRemove");
  }
  const std::pair<std::uint32_t, const char*> streams[] = {{stored.attachment.streamId, "attached-file"},
                                                           {stored.commentStream, "comment"}};
  for (const auto& [stream, which] : streams) {
    // An id of 0 means no stream. A caller can also set it to 0 to keep a stream from being
    // deleted here.
    if (stream == 0) continue;
    const MV_Status st = StreamDelete(ctx, stored.owner, stream);
    if (st == STREAM_NOT_FOUND) {
      const std::string text = std::string(op) + ": missing " + which + " stream for event";
      WriteErrLog(DBLAYER_LOG, STREAM_NOT_FOUND, text.c_str());
    } else if (st != 0) {
      return Logged(st, op, "StreamDelete");
    }
  }
  return 0;
}

// Finds the owner's first event by key, deletes it and searches again from the start until none is
// left. No position is kept between passes, since each deletion changes the key. The caller's
// collector is passed to each cascade, so it gathers across all the events.
MV_Status EventOwnerDeleteAll(SessionContext& ctx, XItemId owner, std::uint16_t localNode,
                              RemoteNodeCollector& collector) {
  const char* op = "EventOwnerDeleteAll";
  ItemRec item{};
  if (MV_Status st = ItemGetByXItemId(ctx, owner, &item)) return Logged(st, op, "ItemGetByXItemId");
  while (true) {
    const DB_STATUS dst = d_keyfind(EVENTREC_owner, &owner, ctx.task, ctx.nodeDb);
    // The normal end, also for an owner who never had an event.
    if (dst == DB_NOT_FOUND) return 0;
    if (dst != 0) return DbFailure(DBLAYER_LOG, CAL_EVOWNERDELETE_DB_FAILED, dst, op, "d_keyfind");
    EventRec ev{};
    if (MV_Status st = EventReadRec(ctx, &ev)) return Logged(st, op, "EventReadRec");
    // Guards the deletion: a record that does not carry this owner ends the loop instead of being
    // deleted.
    if (!SameItem(ev.owner, owner)) return 0;
    const XEventId id = ev.xEventId;
    // Reads the event again and makes it the owner of its instance set, which has to be in place
    // before the cascade.
    if (MV_Status st = SetOwnerInstanceSet(ctx, id.eventId, id.nodeId, &ev))
      return Logged(st, op, "SetOwnerInstanceSet");
    if (MV_Status st = AllInstAllAtndDel(ctx, id, &collector)) return Logged(st, op, "AllInstAllAtndDel");
    // The owner's streams go with the owner's own streams.
    ev.attachment.streamId = 0;
    ev.commentStream = 0;
    // With both stream ids at 0, EventGone deletes the record and its id or stamp but touches no
    // stream.
    if (MV_Status st = EventGone(ctx, ev, localNode, CAL_EVOWNERDELETE_DB_FAILED, op)) return st;
  }
}

// Works in two passes: it first collects the ids of the events the item attends, then deletes
// those that FullyRemoteEventForItem reports as fully remote. The rest stay for the caller to
// treat one by one. *deleted counts events, not attendances, and after a failure holds the number
// deleted so far.
MV_Status FullyRemoteEventsForItemDel(SessionContext& ctx, XItemId item, std::uint16_t localNode,
                                      std::uint32_t* deleted) {
  const char* op = "FullyRemoteEventsForItemDel";
  *deleted = 0;
  if (IsForeignNode(item.nodeId)) return 0;
  // An agenda stamp is found by its item alone.
  const XItemId aligned[3] = {item, {}, {}};
  TimeStampId packed{};
  if (!TimeStampIdXIdSet(TS_AGENDA, aligned, &packed)) return Logged(CAL_FAILED, op, "TimeStampIdXIdSet");
  MV_Status st = TimeStampIdExist(ctx, packed);
  // Without an agenda stamp for the item there is nothing to do, and the caller goes on normally.
  if (st == CAL_TIMESTAMP_NOT_FOUND) return 0;
  if (st != 0) return Logged(st, op, "TimeStampIdExist");
  if ((st = AgendaTimeStampsForItemDel(ctx, item)) != 0) return st;
  // The events first: deleting them moves the day key.
  std::vector<XEventId> events;
  // Starts at the item's lowest key. The loop below ends when the key is exhausted or when it
  // reaches a record of another item.
  const IdKey from = IdKey().u16(item.nodeId).u16(item.itemId).u16(0);
  bool found = false;
  bool exact = false;
  st = KeyPositionFirst(ctx, ATTENDEEREC_dayKey, from.data(), false, &found, &exact);
  while (st == 0 && found) {
    AttendeeRec rec{};
    if ((st = AttendeeReadRec(ctx, &rec)) != 0) break;
    if (!SameItem(rec.xAttendeeId.xItemId, item)) break;
    const XEventId e = rec.xAttendeeId.xInstanceId.xEventId;
    // The key has a record for each attendance, so an item in three occurrences of one event shows
    // up three times. The event must be listed once, or the second pass would look for it after it
    // was deleted.
    const bool seen = std::any_of(events.begin(), events.end(), [&](const XEventId& x) {
      return x.eventId == e.eventId && x.nodeId == e.nodeId;
    });
    if (!seen) events.push_back(e);
    st = KeyPositionNext(ctx, ATTENDEEREC_dayKey, &found);
  }
  if (st != 0) return Logged(st, op, "attendee day key");
  for (const XEventId& e : events) {
    bool fully = false;
    EventRec ev{};
    if ((st = FullyRemoteEventForItem(ctx, e, item, &fully, &ev)) != 0)
      return Logged(st, op, "FullyRemoteEventForItem");
    if (!fully) continue;
    // Refills `ev`, which EventGone needs after the cascade for the owner and the stream ids, and
    // sets the owner of the instance set.
    if ((st = SetOwnerInstanceSet(ctx, e.eventId, e.nodeId, &ev)) != 0)
      return Logged(st, op, "SetOwnerInstanceSet");
    RemoteNodeCollector collector(localNode);
    collector.collect = 0;
    collector.foreignEvent = 1;
    if ((st = AllInstAllAtndDel(ctx, e, &collector)) != 0) return Logged(st, op, "AllInstAllAtndDel");
    if ((st = EventGone(ctx, ev, localNode, CAL_FULREMDEL_DB_FAILED, op)) != 0) return st;
    ++*deleted;
  }
  return 0;
}

// Removes fully remote events first when the item is of another node, then deletes the remaining
// attendances one at a time. Each pass looks for the item's first attendance again, because a pass
// may delete a whole event along with further attendances of the item.
MV_Status AttendeeItemDeleteAll(SessionContext& ctx, XItemId item, std::uint16_t localNode) {
  const char* op = "AttendeeItemDeleteAll";
  // The number is required by the call but not used here.
  std::uint32_t copies = 0;
  if (IsRemoteNode(item.nodeId, localNode)) {
    if (MV_Status st = FullyRemoteEventsForItemDel(ctx, item, localNode, &copies)) return st;
  }
  while (true) {
    AttendeeRec rec{};
    bool found = false;
    if (MV_Status st = FirstAttendance(ctx, item, &rec, &found, op)) return st;
    if (!found) return 0;
    const XEventId event = rec.xAttendeeId.xInstanceId.xEventId;
    RemoteNodeCollector collector(localNode);
    collector.collect = 0;
    // Tells the cascade whether the event is a copy held for another node or one of this node's
    // own.
    collector.foreignEvent = event.nodeId == localNode ? 0 : 1;
    if (MV_Status st = AnInstAnAtndDel(ctx, event, rec.xAttendeeId.xInstanceId.instanceId, item, &collector))
      return Logged(st, op, "AnInstAnAtndDel");
    // Must be passed on as 0 or 1, as EventAfterAttendance takes it off the event's remote count.
    const std::uint32_t remote = CountsAsRemote(item, event, localNode) ? 1 : 0;
    if (MV_Status st = EventAfterAttendance(ctx, event, remote, localNode, CAL_ATTITEMDELETE_DB_FAILED, op))
      return st;
  }
}

// Rewriting the owner moves the event out of the old owner's key, so the next search finds the
// next event. The two items must differ, or the same record would be found again and again. *count
// stays 0 unless all events were changed.
MV_Status EventOwnerChangeAll(SessionContext& ctx, XItemId oldOwner, XItemId newOwner, std::uint32_t* count) {
  const char* op = "EventOwnerChangeAll";
  *count = 0;
  std::uint32_t changed = 0;
  // Read once, so all events changed here share one time. It is checked only after an event was
  // found, so an owner without events succeeds whatever the clock says.
  const std::uint32_t now = SecondsSince1991();
  while (true) {
    const DB_STATUS dst = d_keyfind(EVENTREC_owner, &oldOwner, ctx.task, ctx.nodeDb);
    if (dst == DB_NOT_FOUND) break;
    if (dst != 0) return DbFailure(DBLAYER_LOG, CAL_EVOWNERCHANGE_DB_FAILED, dst, op, "d_keyfind");
    if (now == 0) return CAL_CLOCK_OUT_OF_RANGE;
    EventRec ev{};
    if (MV_Status st = EventReadRec(ctx, &ev)) return Logged(st, op, "EventReadRec");
    ev.owner = newOwner;
    // Creator and modifier are replaced along with the owner, even if the old creator was someone
    // else.
    ev.creator = newOwner;
    ev.modifier = newOwner;
    ev.modified = now;
    // Overwrites the record d_keyfind made current. EventReadRec in between reads that same
    // record.
    if (const DB_STATUS wst = d_recwrite(&ev, ctx.task, ctx.nodeDb)) {
      return DbFailure(DBLAYER_LOG, CAL_EVOWNERCHANGE_DB_FAILED, wst, op, "d_recwrite");
    }
    ++changed;
  }
  *count = changed;
  return 0;
}

// Each pass takes the old item's first attendance and either renames it or, where the new item
// attends the same occurrence, deletes it. Both take the record out of the old item's key, which
// ends the loop. The two items must differ. *count covers renamed attendances only and is set on
// success.
MV_Status AttendeeItemChangeAll(SessionContext& ctx, XItemId oldItem, XItemId newItem, std::uint32_t* count,
                                std::uint16_t localNode) {
  const char* op = "AttendeeItemChangeAll";
  *count = 0;
  std::uint32_t moved = 0;
  std::uint32_t copies = 0;
  if (IsRemoteNode(oldItem.nodeId, localNode)) {
    // Runs first, so events held just for the old item's agenda are deleted and not carried over
    // to the new item.
    if (MV_Status st = FullyRemoteEventsForItemDel(ctx, oldItem, localNode, &copies)) return st;
  }
  while (true) {
    AttendeeRec rec{};
    bool found = false;
    if (MV_Status st = FirstAttendance(ctx, oldItem, &rec, &found, op)) return st;
    if (!found) break;
    const XInstanceId instance = rec.xAttendeeId.xInstanceId;
    const XEventId event = instance.xEventId;
    const XAttendeeId newId{instance, newItem};
    // An attendance is identified by occurrence and item, so renaming without this check could
    // leave two records with the same id.
    const MV_Status there = XAttendeeIdExist(ctx, newId);
    if (there != 0 && there != CAL_ATTENDEE_NOT_FOUND) return Logged(there, op, "XAttendeeIdExist");
    if (there == 0) {
      // The new item attends already: the old attendance only goes.
      RemoteNodeCollector collector(localNode);
      collector.collect = 0;
      collector.foreignEvent = event.nodeId == localNode ? 0 : 1;
      if (MV_Status st = AnInstAnAtndDel(ctx, event, instance.instanceId, oldItem, &collector))
        return Logged(st, op, "AnInstAnAtndDel");
      const std::uint32_t remote = CountsAsRemote(oldItem, event, localNode) ? 1 : 0;
      if (MV_Status st = EventAfterAttendance(ctx, event, remote, localNode, CAL_ATTITEMCHANGE_DB_FAILED, op))
        return st;
      continue;
    }
    // The check for the new item moved the current record. The old attendance must be current
    // again, as d_recwrite overwrites the current one.
    if (MV_Status st = XAttendeeIdExist(ctx, rec.xAttendeeId)) return Logged(st, op, "XAttendeeIdExist");
    // Saved before the record is changed, because the stamp and the task links are still filed
    // under the old id.
    const XAttendeeId oldId = rec.xAttendeeId;
    rec.xAttendeeId.xItemId = newItem;
    if (const DB_STATUS dst = d_recwrite(&rec, ctx.task, ctx.nodeDb)) {
      return DbFailure(DBLAYER_LOG, CAL_ATTITEMCHANGE_DB_FAILED, dst, op, "d_recwrite");
    }
    ++moved;
    // A replacement is of the old item's node: held copies keep their
    // remote counts, only the attendance's stamp follows the item.
    const bool stamped = event.nodeId != localNode || IsRemoteNode(oldItem.nodeId, localNode);
    if (stamped) {
      if (MV_Status st = TimeStampRemove(ctx, TS_ATTENDEE, &oldId, false))
        return Logged(st, op, "TimeStampRemove");
      // The new stamp starts at time 1, so a change arriving later with a higher time counts as
      // newer.
      if (MV_Status st = TimeStampAddOrUpdate(ctx, TS_ATTENDEE, &rec.xAttendeeId, 1, TS_EVENT_NODE, false))
        return Logged(st, op, "TimeStampAddOrUpdate");
    }
    // The attendance the tasks named is gone: they keep no dangling link.
    if (MV_Status st = TsksUnLinkByXAttendeeId(ctx, oldId)) return Logged(st, op, "TsksUnLinkByXAttendeeId");
  }
  *count = moved;
  return 0;
}
