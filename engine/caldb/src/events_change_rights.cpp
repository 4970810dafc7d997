// Who may change an event, and the walks of an event's instances and an
// instance's attendees that the change, deletion and copy operations share.
#include <vector>

#include "dblog.h"
#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "recaccess.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "events_change_internal.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "security_rights.h"
#include "events_internal.h"
#include "eventchanges_internal.h"

using namespace kalvor;

namespace {

// Decides whether the acting item may change an event or an attendee, and reads an event's
// instances or an instance's attendees into vectors. The walks depend on the database's current
// record: a SetOwner function finds the owner by its key and makes it the owner of the set, and
// only then can MembersRead step through the members. CanModifyAttendee falls back on
// CanModifyEvent when the acting item is not the attendee itself. The personal checks and the
// search for remote nodes build on the same reads.
bool IsHolidayClass(std::uint16_t eventClass) { return eventClass == 1 || eventClass == 2; }

// The members of the set whose owner is current, read one by one. The walk
// reads every member before the caller writes, so no write moves its position.
template <typename Rec>
MV_Status MembersRead(SessionContext& ctx, std::int32_t set, const char* op, std::vector<Rec>* out) {
  DB_STATUS st = d_findfm(set, ctx.task, ctx.nodeDb);
  // Remembers which find ran last, so the log line after the loop names the call that failed.
  const char* call = "d_findfm";
  while (st == 0) {
    Rec rec{};
    if ((st = d_recread(&rec, ctx.task, ctx.nodeDb)) != 0)
      return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_recread");
    out->push_back(rec);
    st = d_findnm(set, ctx.task, ctx.nodeDb);
    call = "d_findnm";
  }
  // DB_END_OF_SET is the normal end. When the first find already returns it, the result is 0 and
  // nothing has been appended.
  return st == DB_END_OF_SET ? 0 : DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, call);
}

}  // namespace

// The range includes the two holiday classes: 1 to 4 give true, 0 and 5 give false.
bool IsTimelessClass(std::uint16_t eventClass) { return eventClass >= 1 && eventClass <= 4; }

bool IsForeignEvent(const SessionContext& ctx, const XEventId& event) { return event.nodeId != ctx.nodeId; }

// Fills event and appends the instances to the vector, so callers pass an empty one. A missing
// event comes back as CAL_EVENT_NOT_FOUND, other lookup failures as CAL_DB_FAILED.
MV_Status EventInstancesRead(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId, EventRec* event,
                             std::vector<InstanceRec>* instances) {
  if (const MV_Status st = SetOwnerInstanceSet(ctx, eventId, nodeId, event)) return st;
  return MembersRead(ctx, EVENTINSTANCESET, "EventInstancesRead", instances);
}

MV_Status InstanceAttendeesRead(SessionContext& ctx, const XInstanceId& id, InstanceRec* instance,
                                std::vector<AttendeeRec>* attendees) {
  if (const MV_Status st =
          SetOwnerAttendeeSet(ctx, id.xEventId.eventId, id.xEventId.nodeId, id.instanceId, instance)) {
    return st;
  }
  return MembersRead(ctx, INSTANCEATTENDEESET, "InstanceAttendeesRead", attendees);
}

// Grants the change to the event's owner, to this node's sysop item, to this node's zwsop item for
// events of other nodes, and for classes 1 and 2 to a holder of the holiday right. The record is
// handed out only when the change is allowed; event may be null if the verdict alone matters.
MV_Status CanModifyEvent(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId, EventRec* event) {
  EventRec stored{};
  MV_Status st = EventGetByXEventId(ctx, eventId, nodeId, &stored);
  if (st == CAL_EVENT_NOT_FOUND) return st;
  if (st != 0) return LayerFailure(DBLAYER_LOG, st, "CanModifyEvent: EventGetByXEventId");
  bool rightHeld = false;
  // The right is looked up for holiday classes only. For other classes rightHeld stays false, so
  // holding it opens no ordinary event.
  if (IsHolidayClass(stored.eventClass)) {
    st = HasSysopGrantedRight(ctx, ctx.actingItem, SYSOP_RIGHT_HOLIDAYS, &rightHeld);
    if (st != 0) return LayerFailure(DBLAYER_LOG, st, "CanModifyEvent: HasSysopGrantedRight");
  }
  const XItemId acting = ctx.actingItem;
  const bool allowed =
      SameItem(acting, stored.owner) || SameItem(acting, XItemId{kSysopItem, ctx.nodeId}) ||
      (SameItem(acting, XItemId{kZwsopItem, ctx.nodeId}) && IsForeignEvent(ctx, stored.xEventId)) || rightHeld;
  if (!allowed) return CAL_NO_RIGHT;
  if (event != nullptr) *event = stored;
  return 0;
}

MV_Status CanModifyAttendee(SessionContext& ctx, const XAttendeeId& id, AttendeeRec* attendee) {
  AttendeeRec stored{};
  MV_Status st = AttendeeGetByXAttendeeId(ctx, id, &stored);
  if (st == CAL_ATTENDEE_NOT_FOUND) return st;
  if (st != 0) return LayerFailure(DBLAYER_LOG, st, "CanModifyAttendee: AttendeeGetByXAttendeeId");
  // Attendees may change their own record without any right to the event; everyone else needs the
  // right to change the event it belongs to.
  if (!SameItem(stored.xAttendeeId.xItemId, ctx.actingItem)) {
    const XEventId& event = stored.xAttendeeId.xInstanceId.xEventId;
    st = CanModifyEvent(ctx, event.eventId, event.nodeId, nullptr);
    if (st == CAL_EVENT_NOT_FOUND || st == CAL_NO_RIGHT) return st;
    if (st != 0) return LayerFailure(DBLAYER_LOG, st, "CanModifyAttendee: CanModifyEvent");
  }
  if (attendee != nullptr) *attendee = stored;
  return 0;
}

// Order matters: the lookup makes the event the current record, and d_setor takes the current
// record as the owner of the set.
MV_Status SetOwnerInstanceSet(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId, EventRec* event) {
  if (const MV_Status st = EventGetByXEventId(ctx, eventId, nodeId, event)) {
    return st == CAL_EVENT_NOT_FOUND ? st : CAL_DB_FAILED;
  }
  const DB_STATUS st = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
  return st == 0 ? 0 : DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "SetOwnerInstanceSet", "d_setor");
}

MV_Status SetOwnerAttendeeSet(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                              std::uint16_t instanceId, InstanceRec* instance) {
  if (const MV_Status st = InstanceGetByXInstanceId(ctx, eventId, nodeId, instanceId, instance)) {
    return st == CAL_INSTANCE_NOT_FOUND ? st : CAL_DB_FAILED;
  }
  const DB_STATUS st = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  return st == 0 ? 0 : DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "SetOwnerAttendeeSet", "d_setor");
}

// True when item owns the event and is the sole attendee of each instance. An event without
// instances is judged by its owner alone. The result is written only on success.
MV_Status IsPersonalEvent(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId, XItemId item,
                          bool* personal) {
  EventRec event{};
  std::vector<InstanceRec> instances;
  if (const MV_Status st = EventInstancesRead(ctx, eventId, nodeId, &event, &instances)) {
    return LayerFailure(DBLAYER_LOG, st, "IsPersonalEvent: EventInstancesRead");
  }
  bool flag = SameItem(event.owner, item);
  for (const InstanceRec& instance : instances) {
    // One instance that is not personal settles the answer, so the remaining ones are not looked
    // up.
    if (!flag) break;
    if (const MV_Status st = IsPersonalInstance(ctx, instance, event, item, &flag)) {
      return LayerFailure(DBLAYER_LOG, st, "IsPersonalEvent: AttendeeGetByXAttendeeId");
    }
  }
  *personal = flag;
  return 0;
}

MV_Status IsPersonalInstance(SessionContext& ctx, const InstanceRec& instance, const EventRec& event, XItemId item,
                             bool* personal) {
  if (!SameItem(event.owner, item) || instance.attendeeCount != 1) {
    *personal = false;
    return 0;
  }
  // With a count of 1, finding item by key proves that it is the one attendee. Not finding it
  // means somebody else attends, which is an answer of false and not a failure.
  const MV_Status st = XAttendeeIdExist(ctx, XAttendeeId{instance.xInstanceId, item});
  if (st != 0 && st != CAL_ATTENDEE_NOT_FOUND) return st;
  *personal = st == 0;
  return 0;
}

// Feeds the node of each attendee to the collector, which itself drops local nodes and duplicates.
// The remote counts stored in the event and instance records serve as shortcuts: a count of 0
// skips the attendee walk, so these counts must be kept up to date by whoever adds attendees.
MV_Status RemoteAttendeeNodesGet(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                 RemoteNodeCollector& collector) {
  EventRec event{};
  std::vector<InstanceRec> instances;
  MV_Status st = EventInstancesRead(ctx, eventId, nodeId, &event, &instances);
  if (st == CAL_EVENT_NOT_FOUND) return st;
  if (st != 0)
    return LayerFailure(DBLAYER_LOG, CAL_REMOTE_NODES_DB_FAILED, "RemoteAttendeeNodesGet: EventInstancesRead");
  if (event.remoteAttendeeCount == 0) return 0;
  for (const InstanceRec& instance : instances) {
    if (instance.remoteAttendeeCount == 0) continue;
    InstanceRec unused{};
    std::vector<AttendeeRec> attendees;
    if ((st = InstanceAttendeesRead(ctx, instance.xInstanceId, &unused, &attendees)) != 0) {
      return LayerFailure(DBLAYER_LOG, CAL_REMOTE_NODES_DB_FAILED,
                          "RemoteAttendeeNodesGet: InstanceAttendeesRead");
    }
    for (const AttendeeRec& attendee : attendees) {
      if ((st = AddNodeIdIfRemote(collector, attendee.xAttendeeId.xItemId.nodeId)) != 0) return st;
    }
  }
  return 0;
}

// Empties the creator or modifier when its item no longer exists or was created later than the
// event. With an event created at 100, an item created at 120 is cleared and one created at 100
// stays. Only the record in memory changes; storing it is left to the caller.
MV_Status EventXItemIdsAdjust(SessionContext& ctx, EventRec* event) {
  for (XItemId* id : {&event->creator, &event->modifier}) {
    // An empty id has nothing to clear, and an id equal to the owner is kept without a lookup.
    if (IsNobody(*id) || SameItem(*id, event->owner)) continue;
    ItemRec item{};
    const MV_Status st = ItemGetByXItemId(ctx, *id, &item);
    if (st != 0 && st != CAL_ITEM_NOT_FOUND) {
      return LayerFailure(DBLAYER_LOG, CAL_EVENT_ADJUST_FAILED, "EventXItemIdsAdjust: ItemGetByXItemId");
    }
    if (st == CAL_ITEM_NOT_FOUND || ItemCreationTimeGet(item) > event->created) *id = XItemId{};
  }
  return 0;
}
