// The lower-level steps of event creation that instance copies, changes,
// deletions and selections share: the remote-node collector, the checks of
// the instance and attendee lists, the writing of one instance with its
// attendees, and the attendee and item lists.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "dblog.h"
#include "caldb/events.h"
#include "holidays.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "positioning.h"
#include "recaccess.h"
#include "recclear.h"
#include "recvalid.h"
#include "caldb/requestq.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "timestamp_internal.h"
#include "stamps_internal.h"
#include "requestq_internal.h"
#include "items_internal.h"
#include "events_internal.h"

using namespace kalvor;

namespace {

// Checks the lists that event creation and instance copies start from, writes an instance with its
// attendees, and builds attendee and item lists from the database. AttendeeListCheck validates the
// entries, completes them, queues notices and records remote nodes in the collector; InstanceAdd
// later turns the same list into records. The database calls share a current record and current
// set owners, so the existence checks also serve to position the database for the set calls that
// follow them. Moving such a check, or putting another lookup after it, changes which set is read
// or written.
constexpr std::uint16_t kFirstUserItem = 256;
// Byte offsets in the attendee record of the flags the owner's records carry.
constexpr std::size_t kFlagsOffset = 56;
// Record byte 58 becomes index 2 of attendeeFlags, and byte 59 below becomes index 3.
constexpr std::size_t kOwnerFlagA = 58 - kFlagsOffset;
constexpr std::size_t kOwnerFlagB = 59 - kFlagsOffset;

// Logs a failure under the layer's log unless it is one of `quiet`.
MV_Status Failure(MV_Status st, const char* op, const char* step, std::initializer_list<MV_Status> quiet = {}) {
  // A quiet status is passed on unchanged, so callers can still compare it.
  for (const MV_Status q : quiet) {
    if (st == q) return st;
  }
  return LayerFailure(DBLAYER_LOG, st, (std::string(op) + ": " + step).c_str());
}

// The n-th step of a walk through a list: the first element, then the next.
MV_Status ListStep(MV_ListHandle list, bool first, void* id, void* data) {
  // The position is kept in the list and not by the caller, so a list can carry only one walk at a
  // time.
  return first ? MV_ListGetFirst(list, id, data) : MV_ListGetNext(list, id, data);
}

}  // namespace

// ------------------------------------------------------------ the collector

RemoteNodeCollector::~RemoteNodeCollector() { Clear(); }

void RemoteNodeCollector::Clear() {
  if (nodes != nullptr) {
    (void)MV_ListDestroy(&nodes);  // a handle that is not null: destroying it cannot fail
    // Back to null, so that a cleared collector can be filled again and a second Clear does
    // nothing.
    nodes = nullptr;
  }
}

// No list yet counts as 0, the state until the first remote node is added. A list that cannot be
// counted gives 0 as well.
std::uint32_t RemoteNodeCollector::NodeCount() const {
  std::uint32_t count = 0;
  if (nodes != nullptr && MV_ListGetElemNum(nodes, &count) != 0) return 0;
  return count;
}

// Records a remote node once, however many attendees live there: nodes 7, 9 and 7 leave 7 and 9.
// Local nodes, and collectors whose collect is 0, are left alone with status 0.
MV_Status AddNodeIdIfRemote(RemoteNodeCollector& collector, std::uint16_t nodeId) {
  if (collector.collect == 0 || !IsRemoteNode(nodeId, collector.localNodeId)) return 0;
  MV_Status st = 0;
  // Created on first need, so a collector that met no remote node keeps a null list.
  if (collector.nodes == nullptr &&
      (st = MV_ListCreate(&collector.nodes, sizeof nodeId, 0, MV_LIST_NODATA, NodeIdCompare, nullptr)) != 0) {
    return Failure(CAL_EV_LIST_INTERNAL, "AddNodeIdIfRemote", "MV_ListCreate");
  }
  // The list is not created with MV_LIST_UNIQUE, so this lookup is what keeps duplicates out.
  st = MV_ListGet(collector.nodes, &nodeId, nullptr);
  if (st == 0) return 0;
  // The node is added only after a clear MV_LIST_NOT_FOUND; any other lookup status ends here
  // before the add is tried.
  if (st != MV_LIST_NOT_FOUND || MV_ListAddLast(collector.nodes, &nodeId, nullptr) != 0) {
    return Failure(CAL_EV_LIST_INTERNAL, "AddNodeIdIfRemote", "MV_ListAddLast");
  }
  return 0;
}

// ------------------------------------------------------------ list checks

MV_Status InstanceListCheck(std::uint16_t instanceCount, MV_ListHandle instances, const EventRec& /*event*/) {
  // The count steers the walk. A list shorter than instanceCount fails with CAL_EV_LIST_INTERNAL,
  // and entries beyond the count are not looked at.
  if (instanceCount == 0 || instances == nullptr) return CAL_EV_NO_INSTANCE;
  for (std::uint32_t i = 0; i < instanceCount; ++i) {
    InstanceRec instance{};
    if (ListStep(instances, i == 0, &instance, nullptr) != 0) {
      return Failure(CAL_EV_LIST_INTERNAL, "InstanceListCheck", "MV_ListGetNext");
    }
    if (!InstanceValuesCheck(instance, kCheckCreate)) return CAL_EV_INSTANCE_INVALID;
  }
  return 0;
}

// Walks the list once and, for each attendee, checks the id, loads the item, counts and collects
// remote nodes, queues a notice where one is due, and writes the item's reminder into the list
// entry. The first failure stops the walk, by which time earlier entries have been updated and
// their notices queued.
MV_Status AttendeeListCheck(SessionContext& ctx, const EventRec& event, std::uint32_t attendeeCount,
                            MV_ListHandle attendees, XItemId acting, std::uint8_t notify,
                            RemoteNodeCollector& collector, std::uint16_t instanceId) {
  const char* op = "AttendeeListCheck";
  // Stays 0 on every failing exit; the real count is stored after the whole list has passed.
  collector.remoteAttendeeCount = 0;
  if (attendeeCount == 0 || attendees == nullptr) return CAL_EV_NO_ATTENDEE;
  const bool holiday = event.eventClass == EVENT_CLASS_HOLIDAY || event.eventClass == EVENT_CLASS_NODE_HOLIDAY;
  const bool foreign = collector.foreignEvent != 0;
  // The three quiet statuses describe the caller's attendees rather than a failing step, so they
  // are not logged.
  const auto fail = [&](MV_Status st, const char* step) {
    return Failure(st, op, step, {CAL_RESERVED_ITEM, CAL_EV_ATTENDEE_NOT_FOUND, CAL_NOT_LOCAL_ITEM});
  };
  std::uint32_t remote = 0;
  for (std::uint32_t i = 0; i < attendeeCount; ++i) {
    XItemId id{};
    AttendeeRec attendee{};
    if (ListStep(attendees, i == 0, &id, &attendee) != 0) return fail(CAL_EV_LIST_INTERNAL, "MV_ListGetNext");
    // Ids below 256 are reserved: 255 is refused, 256 passes.
    if (id.itemId < kFirstUserItem) return fail(CAL_RESERVED_ITEM, "reserved item");
    // A holiday may only have attendees of the local node, unless the collector marks the event as
    // foreign.
    if (!foreign && holiday && id.nodeId != collector.localNodeId) return fail(CAL_NOT_LOCAL_ITEM, "holiday");
    ItemRec item{};
    if (const MV_Status st = XItemIdGetItem(ctx, id, &item)) {
      return fail(st == CAL_ITEM_NOT_FOUND ? CAL_EV_ATTENDEE_NOT_FOUND : st, "XItemIdGetItem");
    }
    const bool remoteNode = IsRemoteNode(id.nodeId, collector.localNodeId);
    // Counts attendees, not nodes: three attendees on node 7 raise remote by 3 but add one node to
    // the collector.
    if (collector.collect != 0 && !foreign && remoteNode) {
      ++remote;
      if (const MV_Status st = AddNodeIdIfRemote(collector, id.nodeId)) return fail(st, "AddNodeIdIfRemote");
    }
    // A notice goes to a local user whose lowest item flag is set, and not to the acting item,
    // which knows of its own change.
    if (notify != 0 && !remoteNode && item.itemType == ITEM_USER && (item.itemFlags & 1u) != 0 &&
        !SameItem(id, acting)) {
      RequestRec notice{};
      notice.XItemId = acting;
      notice.DataXItemId = id;
      notice.Data1 = event.xEventId.eventId;
      notice.Data2 = event.xEventId.nodeId;
      notice.Data3 = instanceId;
      std::uint32_t requestId = 0;
      // Instance id 0 stands for the event as a whole, as CreateEventFromInstance passes it;
      // IntoEventCopyInstance passes the id of the added instance.
      const std::uint32_t code = instanceId == 0 ? TRCODE_ZWSNOTIFYEVENT : TRCODE_ZWSNOTIFYNEWEVENT;
      if (const MV_Status st = EnQueueRequest(ctx, code, id.nodeId, notice, &requestId)) {
        return fail(st, "EnQueueRequest");
      }
    }
    attendee.reminder = item.g_436[0];
    // attendee is a local copy, so the reminder reaches InstanceAdd only through this write to the
    // list's current entry.
    if (MV_ListUpdateCurrent(attendees, &id, &attendee) != 0) {
      return fail(CAL_EV_LIST_INTERNAL, "MV_ListUpdateCurrent");
    }
  }
  collector.remoteAttendeeCount = remote;
  return 0;
}

// ------------------------------------------------------------ writing an instance

MV_Status InstanceAdd(SessionContext& ctx, const EventRec& event, InstanceRec& instance, MV_ListHandle attendees) {
  const char* op = "InstanceAdd";
  const auto dbFail = [&](DB_STATUS st, const char* call) {
    return DbFailure(DBLAYER_LOG, CAL_EV_INSTANCEADD_DB_FAILED, st, op, call);
  };
  const std::uint16_t day = SpanDayNumber(instance.start, instance.duration);
  // Finding the event also makes it the current record, which the next d_setor takes as set owner.
  if (const MV_Status st = XEventIdExist(ctx, event.xEventId.eventId, event.xEventId.nodeId)) {
    return Failure(st, op, "XEventIdExist");
  }
  // Must precede d_fillnew, after which the new instance is the current record and the event no
  // longer is.
  if (const DB_STATUS st = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb)) return dbFail(st, "d_setor");
  if (const DB_STATUS st = d_fillnew(INSTANCEREC, &instance, ctx.task, ctx.nodeDb)) return dbFail(st, "d_fillnew");
  if (const DB_STATUS st = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb)) return dbFail(st, "d_setor");
  // Connects the current record, still the new instance, to the event chosen above. It has to
  // happen before the first attendee record is made and becomes current.
  if (const DB_STATUS st = d_connect(EVENTINSTANCESET, ctx.task, ctx.nodeDb)) return dbFail(st, "d_connect");
  if (attendees == nullptr) return 0;

  XItemId id{};
  AttendeeRec attendee{};
  MV_Status st = MV_ListGetFirst(attendees, &id, &attendee);
  while (st == 0) {
    // Entries may be records of another instance, as ListOfAttendeesGet returns them, so they are
    // cleared before this instance's values go in.
    AttendeeRecordClear(attendee, 2);
    if (SameItem(id, event.owner)) {
      attendee.attendeeFlags[kOwnerFlagA] = 1;
      attendee.attendeeFlags[kOwnerFlagB] = 1;
      // Drops the lowest bit only; the other bits keep their value.
      attendee.attendeeBits &= ~1u;
    }
    attendee.xAttendeeId = {instance.xInstanceId, id};
    // Start, duration and day are repeated in each attendee record, so a later change of the
    // instance's time has to reach these copies too.
    attendee.start = instance.start;
    attendee.duration = instance.duration;
    attendee.day = day;
    if (const MV_Status made = AttendeeMakeNew(ctx, attendee)) return Failure(made, op, "AttendeeMakeNew");
    if (const DB_STATUS dst = d_connect(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb))
      return dbFail(dst, "d_connect");
    // Attendees of other nodes also get a time stamp; local ones need none.
    if (IsRemoteNode(id.nodeId, ctx.nodeId)) {
      if (const MV_Status stamped = TimeStampAddOrUpdate(ctx, TS_ATTENDEE, &attendee.xAttendeeId, event.modified,
                                                         TS_ATTENDING_NODE, false)) {
        return Failure(stamped, op, "TimeStampAddOrUpdate");
      }
    }
    st = MV_ListGetNext(attendees, &id, &attendee);
  }
  return st == MV_LIST_END ? 0 : Failure(CAL_EV_LIST_INTERNAL, op, "MV_ListGetNext");
}

// ------------------------------------------------------------ instance ids

MV_Status NextInstanceIdGet(SessionContext& ctx, XEventId event, std::uint16_t* instanceId) {
  const char* op = "NextInstanceIdGet";
  *instanceId = 0;
  const auto fail = [&](MV_Status st, const char* step) {
    return Failure(st, op, step, {CAL_EVENT_NOT_FOUND, CAL_EV_NO_INSTANCE_ID});
  };
  // The set calls below name no event, so they depend on this lookup to choose it.
  if (const MV_Status st = XEventIdExist(ctx, event.eventId, event.nodeId)) return fail(st, "XEventIdExist");
  std::int32_t members = 0;
  if (const MV_Status st = SetCountGet(ctx, EVENTINSTANCESET, true, &members)) {
    return fail(CAL_EV_NEXTINSTANCE_DB_FAILED, "SetCountGet");
  }
  // Ids 1 to 65535 are available, so that many members leave none free.
  if (members >= 65535) return fail(CAL_EV_NO_INSTANCE_ID, "no instance id left");
  // The ids in use, from the event's instance set (every instance is one of
  // its members).
  std::vector<bool> taken(65536, false);
  std::uint32_t highest = 0;
  DB_STATUS dst = d_findfm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
  while (dst == 0) {
    InstanceRec instance{};
    if ((dst = d_recread(&instance, ctx.task, ctx.nodeDb)) != 0) break;
    const std::uint16_t id = instance.xInstanceId.instanceId;
    taken[id] = true;
    highest = std::max<std::uint32_t>(highest, id);
    dst = d_findnm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
  }
  // A failed d_recread leaves the loop by its break and is reported here along with failed finds.
  if (dst != DB_END_OF_SET) {
    return DbFailure(DBLAYER_LOG, CAL_EV_NEXTINSTANCE_DB_FAILED, dst, op, "d_findnm");
  }
  if (highest < 65535) {
    *instanceId = static_cast<std::uint16_t>(highest + 1);
    return 0;
  }
  // Reached only with 65535 in use, hence the search ends at 65534.
  for (std::uint32_t id = 1; id < 65535; ++id) {
    if (!taken[id]) {
      *instanceId = static_cast<std::uint16_t>(id);
      return 0;
    }
  }
  return fail(CAL_EV_NO_INSTANCE_ID, "no instance id left");
}

// ------------------------------------------------------------ attendee lists

MV_Status ListOfAttendeesGet(SessionContext& ctx, XInstanceId instance, MV_ListHandle* list,
                             std::uint32_t* count) {
  const char* op = "ListOfAttendeesGet";
  *list = nullptr;
  *count = 0;
  const XEventId& ev = instance.xEventId;
  if (const MV_Status st = XInstanceIdExist(ctx, ev.eventId, ev.nodeId, instance.instanceId)) {
    return Failure(st, op, "XInstanceIdExist", {CAL_INSTANCE_NOT_FOUND});
  }
  // Built under a local handle and handed over only when complete, so drop can destroy a partial
  // list without the caller having seen it.
  MV_ListHandle made = nullptr;
  if (MV_ListCreate(&made, sizeof(XItemId), sizeof(AttendeeRec), MV_LIST_UNIQUE, XItemIdByNodeCompare, nullptr) !=
      0) {
    return Failure(CAL_EV_LIST_INTERNAL, op, "MV_ListCreate");
  }
  std::uint32_t added = 0;
  const auto drop = [&](MV_Status st) {
    (void)MV_ListDestroy(&made);  // a handle that is not null: destroying it cannot fail
    return st;
  };
  // Uses the instance that XInstanceIdExist has just found as the owner of the set.
  DB_STATUS dst = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  if (dst == 0) dst = d_findfm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  while (dst == 0) {
    AttendeeRec attendee{};
    if ((dst = d_recread(&attendee, ctx.task, ctx.nodeDb)) != 0) break;
    if (MV_ListAddLast(made, &attendee.xAttendeeId.xItemId, &attendee) != 0) {
      return drop(Failure(CAL_EV_LIST_INTERNAL, op, "MV_ListAddLast"));
    }
    ++added;
    dst = d_findnm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  }
  if (dst != DB_END_OF_SET) return drop(DbFailure(DBLAYER_LOG, CAL_EV_ATTENDEES_DB_FAILED, dst, op, "d_findnm"));
  *list = made;
  *count = added;
  return 0;
}

// Walks the instance's attendees and stops at the first match. The answer is in attends; a status
// of 0 only says that the walk worked.
MV_Status XItemIdAttending(SessionContext& ctx, XInstanceId instance, XItemId item, bool* attends) {
  const char* op = "XItemIdAttending";
  *attends = false;
  const XEventId& ev = instance.xEventId;
  if (const MV_Status st = XInstanceIdExist(ctx, ev.eventId, ev.nodeId, instance.instanceId)) {
    return Failure(st, op, "XInstanceIdExist", {CAL_INSTANCE_NOT_FOUND});
  }
  DB_STATUS dst = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  if (dst == 0) dst = d_findfm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  while (dst == 0) {
    AttendeeRec attendee{};
    if ((dst = d_recread(&attendee, ctx.task, ctx.nodeDb)) != 0) break;
    if (SameItem(attendee.xAttendeeId.xItemId, item)) {
      *attends = true;
      return 0;
    }
    dst = d_findnm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  }
  if (dst != DB_END_OF_SET) return DbFailure(DBLAYER_LOG, CAL_EV_ATTENDING_DB_FAILED, dst, op, "d_findnm");
  return 0;
}

// Adds the local users with ids from 256 up to the caller's list. The count is set only on
// success, while entries added before a failure stay in the list.
MV_Status AttendeeListForLocalsBuild(SessionContext& ctx, MV_ListHandle attendees, std::uint32_t* count) {
  const char* op = "AttendeeListForLocalsBuild";
  *count = 0;
  bool found = false;
  bool exact = false;
  // Item id 0 is the lowest key of this node, so the walk starts at the node's first item. An
  // exact match is not needed.
  MV_Status st = KeyPositionFirst(ctx, ITEMREC_itemKey, XItemIdKey(0, ctx.nodeId).data(), false, &found, &exact);
  std::uint32_t added = 0;
  while (st == 0 && found) {
    ItemRec item{};
    if (const DB_STATUS dst = d_recread(&item, ctx.task, ctx.nodeDb)) {
      return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, dst, op, "d_recread");
    }
    // The key keeps a node's items together, so the first item of another node ends the walk.
    if (item.xItemId.nodeId != ctx.nodeId) break;
    if (item.xItemId.itemId >= kFirstUserItem && item.itemType == ITEM_USER) {
      // Only the item id is filled in; the other fields stay zero for later steps to set.
      AttendeeRec attendee{};
      attendee.xAttendeeId.xItemId = item.xItemId;
      if (MV_ListAddTo(attendees, &item.xItemId, &attendee) != 0) {
        return Failure(CAL_EV_LIST_INTERNAL, op, "MV_ListAddTo");
      }
      ++added;
    }
    st = KeyPositionNext(ctx, ITEMREC_itemKey, &found);
  }
  if (st != 0) return Failure(st, op, "KeyPositionNext");
  *count = added;
  return 0;
}

// Unlike AttendeeListForLocalsBuild, this walks the item records themselves and takes items of
// every node and type, leaving out the reserved ids below 256. The entries carry an id and no
// data.
MV_Status XItemIdListForAllBuild(SessionContext& ctx, MV_ListHandle list) {
  const char* op = "XItemIdListForAllBuild";
  bool found = false;
  MV_Status st = RecPositionFirst(ctx, ITEMREC, &found);
  while (st == 0 && found) {
    ItemRec item{};
    if (const DB_STATUS dst = d_recread(&item, ctx.task, ctx.nodeDb)) {
      return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, dst, op, "d_recread");
    }
    const XItemId id = item.xItemId;
    if (id.itemId >= kFirstUserItem && MV_ListAddLast(list, &id, nullptr) != 0) {
      return Failure(CAL_EV_LIST_INTERNAL, op, "MV_ListAddLast");
    }
    st = RecPositionNext(ctx, &found);
  }
  return st == 0 ? 0 : Failure(st, op, "RecPositionNext");
}
