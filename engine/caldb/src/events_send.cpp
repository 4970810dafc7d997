// What the propagation workers gather of an event before they push it to
// another node, and the removal of the copies held only for a remote item's
// agenda.
#include "eventsend.h"

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock1991.h"
#include "base/log.h"
#include "dblog.h"
#include "caldb/events.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "itemnumbers.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "caldb/recselect.h"
#include "events_change_internal.h"
#include "events_delete_internal.h"
#include "items_synch.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "timestamp_internal.h"
#include "recselect_internal.h"
#include "eventreads_internal.h"

using namespace kalvor;

namespace {

// The item test of the gathering, relative to the destination: the items of
// any node but the destination's (remote to it, or foreign) go along, so
// that the destination knows every attendee before the event arrives.
constexpr std::uint32_t kItemsRemoteToDestination = 0x002;
// With the mask above it makes the include mask: an item goes along when it is remote to the
// destination or foreign.
constexpr std::uint32_t kItemsForeign = 0x020;
// Used as the exclude mask, so an item the destination owns is not sent back to it.
constexpr std::uint32_t kItemsOfDestination = 0x001;
constexpr std::uint32_t kItemsToSend = kItemsRemoteToDestination | kItemsForeign;

// A list that failed: its status logged under the layer's log,
// CAL_LIST_FAILED returned.
MV_Status ListFailed(MV_Status listStatus, const char* op, const char* call) {
  // The list's own status survives only in this log line; callers get CAL_LIST_FAILED whatever the
  // list call answered.
  const std::string text = std::string(op) + ": " + call;
  WriteErrLog(DBLAYER_LOG, listStatus, text.c_str());
  return CAL_LIST_FAILED;
}

// A failure met here (not a list's): logged once under the layer's log.
MV_Status Logged(MV_Status st, const char* op, const char* step) {
  // A clock that gives no time passes through unlogged, as success does; every other status is
  // written before it goes back unchanged.
  if (st == 0 || st == CAL_CLOCK_OUT_OF_RANGE) return st;
  const std::string text = std::string(op) + ": " + step;
  WriteErrLog(DBLAYER_LOG, st, text.c_str());
  return st;
}

// Null handles are skipped, so cleanup can name every list a function might have made, whether or
// not it got that far.
void ListDrop(MV_ListHandle* list) {
  // A handle that is not null: destroying it cannot fail.
  if (*list != nullptr) (void)MV_ListDestroy(list);
}

// A list of u32 values in the order added.
MV_Status TimeListCreate(MV_ListHandle* list, const char* op) {
  // The list is not created with MV_LIST_UNIQUE: two items changed in the same second need two
  // equal entries, because a time belongs to its item by position alone.
  const MV_Status st = MV_ListCreate(list, sizeof(std::uint32_t), 0, MV_LIST_NODATA, nullptr, nullptr);
  return st == 0 ? 0 : ListFailed(st, op, "MV_ListCreate");
}
MV_Status TimeAdd(MV_ListHandle list, std::uint32_t time, const char* op) {
  const MV_Status st = MV_ListAddLast(list, &time, nullptr);
  return st == 0 ? 0 : ListFailed(st, op, "MV_ListAddLast");
}

// Now, for what this node owns.
MV_Status Now(std::uint32_t* now) {
  *now = SecondsSince1991();
  // A zero from the clock means that it has no valid time, so zero never goes out as the change
  // time of something this node owns.
  return *now == 0 ? MV_Status{CAL_CLOCK_OUT_OF_RANGE} : 0;
}

// The change time of an object: now when this node owns it, else the time
// of the newest change applied to the copy (a missing stamp is logged where
// it is looked up).
MV_Status ChangeTime(SessionContext& ctx, bool owned, std::uint32_t type, const void* xid, std::uint32_t* time) {
  // The clock is asked anew for each owned object, and no stamp is looked up for it; only copies
  // of other nodes' objects need a time stamp record.
  if (owned) return Now(time);
  return TimeStampTimeGet(ctx, type, xid, time);
}

// ---- the attendee items

class ItemGathering {
 public:
  // The list is borrowed: the class has no destructor that drops it, and
  // ItemListForEvntAtndsCreate destroys it when a step fails.
  ItemGathering(SessionContext& ctx, std::uint16_t destination, std::uint32_t include, std::uint32_t exclude,
                bool records, MV_ListHandle list)
      : ctx_(ctx),
        destination_(destination),
        include_(include),
        exclude_(exclude),
        records_(records),
        list_(list) {}

  // Reads all attendees of the instance first, then offers each one's item to Add. The first
  // failure ends the loop and leaves the list partly filled, which is why the caller must drop it.
  // A missing instance is returned unlogged, as an ordinary answer.
  MV_Status InstanceAttendees(const XInstanceId& instance) {
    InstanceRec unused{};
    std::vector<AttendeeRec> attendees;
    if (const MV_Status st = InstanceAttendeesRead(ctx_, instance, &unused, &attendees))
      return st == CAL_INSTANCE_NOT_FOUND ? st : Logged(st, kOp, "InstanceAttendeesRead");
    for (const AttendeeRec& a : attendees) {
      if (const MV_Status st = Add(a.xAttendeeId.xItemId)) return st;
    }
    return 0;
  }

  MV_Status Add(XItemId id) {
    // An item that attends three instances is added at the first and stops here at the other two,
    // without a second read of its record. Items turned down by the flag test are not listed, so
    // they are read again each time they are met.
    if (MV_ListGet(list_, &id, nullptr) == 0) return 0;  // listed already
    ItemRec item{};
    if (const MV_Status st = ItemGetByXItemId(ctx_, id, &item))
      return st == CAL_ITEM_NOT_FOUND ? st : Logged(st, kOp, "ItemGetByXItemId");
    // An item that does not match is left out without an error, so the gathering goes on with the
    // next attendee.
    if (!ItemFlagsMatch(item, destination_, include_, exclude_)) return 0;
    // The password stays here: the other node never signs this item on.
    std::memset(item.PassWord, 0, sizeof item.PassWord);
    // The data pointer must agree with how the list was created: an ItemRec when records were
    // asked for, none when the list holds ids only.
    const MV_Status st = MV_ListAddLast(list_, &id, records_ ? &item : nullptr);
    return st == 0 ? 0 : ListFailed(st, kOp, "MV_ListAddLast");
  }

  static constexpr const char* kOp = "ItemListForEvntAtndsCreate";

 private:
  SessionContext& ctx_;
  std::uint16_t destination_;
  std::uint32_t include_;
  std::uint32_t exclude_;
  bool records_;
  MV_ListHandle list_;
};

}  // namespace

// Puts the structure back to its empty state. db_GetEventDataToSend relies on it twice: to drop
// what an earlier call left in the structure, and to drop a half-finished gathering.
void EventSendData::Clear() {
  for (MV_ListHandle* l :
       {&items, &synchKeys, &itemTimes, &instances, &instanceTimes, &attendees, &attendeeTimes, &nodes})
    ListDrop(l);
  event = EventRec{};
  eventTime = 0;
}

// The ids choose the level. A named attending item wins and gives at most that one item; otherwise
// a nonzero instanceId gives the attendees of that instance; with neither, every instance of the
// event is walked. The list is built under a local handle and handed over only when all steps
// succeeded, so the caller has nothing to free on failure.
MV_Status ItemListForEvntAtndsCreate(SessionContext& ctx, std::uint32_t eventId, std::uint16_t eventNode,
                                     std::uint16_t instanceId, XItemId attending, std::uint16_t destination,
                                     std::uint32_t include, std::uint32_t exclude, bool records,
                                     MV_ListHandle* list) {
  *list = nullptr;
  const char* op = ItemGathering::kOp;
  MV_ListHandle made = nullptr;
  // The data size and MV_LIST_NODATA both follow `records`. The unique flag backs the rule that an
  // item appears once however many instances it attends.
  if (const MV_Status st = MV_ListCreate(&made, sizeof(XItemId), records ? sizeof(ItemRec) : 0,
                                         MV_LIST_UNIQUE | (records ? 0u : MV_LIST_NODATA), nullptr, nullptr))
    return ListFailed(st, op, "MV_ListCreate");
  ItemGathering g(ctx, destination, include, exclude, records, made);
  const XEventId event{eventId, eventNode, 0};
  MV_Status st = 0;
  if (!IsNobody(attending)) {
    const XAttendeeId id{{event, instanceId, 0}, attending};
    st = XAttendeeIdExist(ctx, id);
    // A missing attendee is an expected answer: it is returned as it is, without a log line.
    if (st != 0 && st != CAL_ATTENDEE_NOT_FOUND) st = Logged(st, op, "XAttendeeIdExist");
    if (st == 0) st = g.Add(attending);
  } else if (instanceId != 0) {
    st = g.InstanceAttendees(XInstanceId{event, instanceId, 0});
  } else {
    EventRec unused{};
    std::vector<InstanceRec> instances;
    // Only the instances are wanted here; the event record is read into a variable that is not
    // used again.
    st = EventInstancesRead(ctx, eventId, eventNode, &unused, &instances);
    if (st != 0 && st != CAL_EVENT_NOT_FOUND) st = Logged(st, op, "EventInstancesRead");
    for (std::size_t i = 0; st == 0 && i < instances.size(); ++i)
      st = g.InstanceAttendees(instances[i].xInstanceId);
  }
  if (st != 0) {
    ListDrop(&made);
    return st;
  }
  *list = made;
  return 0;
}

// Builds two lists parallel to `items`: entry n of each belongs to item n. Every pass of the loop
// must therefore add exactly one key and one time, or stop the whole operation.
MV_Status ZWS_ItemInfoByListGet(SessionContext& ctx, MV_ListHandle items, std::uint16_t localNode,
                                MV_ListHandle* synchKeys, MV_ListHandle* itemTimes) {
  const char* op = "ZWS_ItemInfoByListGet";
  *synchKeys = *itemTimes = nullptr;
  MV_ListHandle keys = nullptr;
  MV_ListHandle times = nullptr;
  MV_Status st = MV_ListCreate(&keys, kSynchKeySize, 0, MV_LIST_NODATA, nullptr, nullptr);
  if (st != 0) return ListFailed(st, op, "MV_ListCreate");
  st = TimeListCreate(&times, op);
  XItemId id{};
  // When the time list could not be made, the walk starts at its end, so the loop and the list
  // check after it are both passed over and the first failure is kept.
  MV_Status walk = st == 0 ? MV_ListGetFirst(items, &id, nullptr) : MV_LIST_END;
  for (; st == 0 && walk == 0; walk = MV_ListGetNext(items, &id, nullptr)) {
    // The buffer is cleared for each item, so an item without a key adds an empty one and not the
    // key of the item before it.
    char key[kSynchKeySize] = {};
    st = SynchGetByXItemId(ctx, id, key);  // logs its own failures
    if (st == CAL_SYNCHKEY_NONE) st = 0;
    if (st != 0) break;
    if ((st = MV_ListAddLast(keys, key, nullptr)) != 0) {
      st = ListFailed(st, op, "MV_ListAddLast");
      break;
    }
    std::uint32_t time = 0;
    // For a foreign item neither the clock nor a stamp is consulted; the zero set above is what
    // gets added.
    if (!IsForeignNode(id.nodeId)) st = ChangeTime(ctx, id.nodeId == localNode, TS_ITEM, &id, &time);
    if (st == 0) st = TimeAdd(times, time, op);
  }
  // MV_LIST_END is the normal way out. Any other walk status is a list failure, reported only if
  // no earlier step has failed.
  if (st == 0 && walk != MV_LIST_END) st = ListFailed(walk, op, "MV_ListGetNext");
  if (st != 0) {
    ListDrop(&keys);
    ListDrop(&times);
    return st;
  }
  *synchKeys = keys;
  *itemTimes = times;
  return 0;
}

MV_Status ZWS_EventInfoByListGet(SessionContext& ctx, std::uint32_t eventId, std::uint16_t eventNode,
                                 MV_ListHandle instances, MV_ListHandle attendees, std::uint32_t* eventTime,
                                 MV_ListHandle* instanceTimes, MV_ListHandle* attendeeTimes) {
  const char* op = "ZWS_EventInfoByListGet";
  *eventTime = 0;
  *instanceTimes = *attendeeTimes = nullptr;
  const bool local = eventNode == ctx.nodeId;
  const XEventId event{eventId, eventNode, 0};
  std::uint32_t time = 0;
  // The event's time is settled before any list exists, so this return has nothing to clean up.
  if (const MV_Status st = ChangeTime(ctx, local, TS_EVENT, &event, &time)) return st;

  MV_ListHandle made[2] = {nullptr, nullptr};
  // Drops whichever of the two time lists exist; each failure after this point must leave through
  // it.
  const auto fail = [&](MV_Status st) {
    for (MV_ListHandle& l : made) ListDrop(&l);
    return st;
  };
  // A null input list is not an error: its time list simply stays null.
  if (instances != nullptr) {
    if (const MV_Status st = TimeListCreate(&made[0], op)) return fail(st);
    XInstanceId id{};
    MV_Status walk = MV_ListGetFirst(instances, &id, nullptr);
    for (; walk == 0; walk = MV_ListGetNext(instances, &id, nullptr)) {
      std::uint32_t t = 0;
      if (const MV_Status st = ChangeTime(ctx, local, TS_INSTANCE, &id, &t)) return fail(st);
      if (const MV_Status st = TimeAdd(made[0], t, op)) return fail(st);
    }
    if (walk != MV_LIST_END) return fail(ListFailed(walk, op, "MV_ListGetNext(instances)"));
  }
  if (attendees != nullptr) {
    if (const MV_Status st = TimeListCreate(&made[1], op)) return fail(st);
    XAttendeeId id{};
    MV_Status walk = MV_ListGetFirst(attendees, &id, nullptr);
    for (; walk == 0; walk = MV_ListGetNext(attendees, &id, nullptr)) {
      const std::uint16_t itemNode = id.xItemId.nodeId;
      // On node 5, an event of node 5 with an attendee item of node 5 is owned and gets the
      // present time; with an item of node 7 it takes the stamp. An event of node 7 takes the
      // stamp even for an item of node 5.
      const bool owned = local && (itemNode == ctx.nodeId || IsForeignNode(itemNode));
      std::uint32_t t = 0;
      if (const MV_Status st = ChangeTime(ctx, owned, TS_ATTENDEE, &id, &t)) return fail(st);
      if (const MV_Status st = TimeAdd(made[1], t, op)) return fail(st);
    }
    if (walk != MV_LIST_END) return fail(ListFailed(walk, op, "MV_ListGetNext(attendees)"));
  }
  *eventTime = time;
  *instanceTimes = made[0];
  *attendeeTimes = made[1];
  return 0;
}

MV_Status db_GetEventDataToSend(SessionContext& ctx, std::uint32_t mode, std::uint16_t destination,
                                std::uint32_t eventId, std::uint16_t eventNode, std::uint16_t instanceId,
                                XItemId attending, const EventSendWanted& wanted, EventSendData* out) {
  out->Clear();
  OpFrame op(ctx, "db_GetEventDataToSend", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND,
              CAL_ATTENDEE_NOT_FOUND, CAL_NODE_NOT_FOUND});
  if (const MV_Status st = op.Enter(mode, OpRight::kZwsop)) return st;
  // From here each step runs only while the status is zero and there is no early return, so every
  // path reaches EndRead.
  MV_Status st = op.Read(kLockSetGetEventDataToSend);
  if (st == 0 && (st = RemoteNodeExist(ctx, destination)) != 0) st = op.Fail(st, "RemoteNodeExist");
  // A request for items alone reads no event data here; the item gathering below finds the
  // attendees by itself.
  const bool records = wanted.event || wanted.instances || wanted.attendees || wanted.nodes;
  if (st == 0 && records) {
    EventDataWanted asked;
    asked.event = wanted.event;
    asked.instances = wanted.instances;
    asked.attendees = wanted.attendees;
    asked.nodes = wanted.nodes;
    asked.shortAttendees = true;
    EventData data;
    if ((st = DataForEventGet(ctx, eventId, eventNode, instanceId, attending, asked, &data)) != 0) {
      st = op.Fail(st, "DataForEventGet");
    } else {
      // From here `out` holds the list handles, so a later failure destroys them through Clear.
      out->event = data.event;
      out->instances = data.instances;
      out->attendees = data.attendees;
      out->nodes = data.nodes;
    }
  }
  // This must follow the copy above, since the times are built by walking those very lists. A
  // request for nodes alone needs no times.
  if (st == 0 && (wanted.event || wanted.instances || wanted.attendees)) {
    st = ZWS_EventInfoByListGet(ctx, eventId, eventNode, out->instances, out->attendees, &out->eventTime,
                                &out->instanceTimes, &out->attendeeTimes);
    if (st != 0) st = op.Fail(st, "ZWS_EventInfoByListGet");
  }
  if (st == 0 && wanted.items) {
    st = ItemListForEvntAtndsCreate(ctx, eventId, eventNode, instanceId, attending, destination, kItemsToSend,
                                    kItemsOfDestination, true, &out->items);
    if (st != 0) st = op.Fail(st, "ItemListForEvntAtndsCreate");
  }
  // Walks the item list made just before, so keys and times line up with the item records.
  if (st == 0 && wanted.items) {
    st = ZWS_ItemInfoByListGet(ctx, out->items, ctx.nodeId, &out->synchKeys, &out->itemTimes);
    if (st != 0) st = op.Fail(st, "ZWS_ItemInfoByListGet");
  }
  if (st != 0) out->Clear();
  return op.EndRead(st);
}
