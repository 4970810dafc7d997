// The gathering of one event's data at the level an attendee id names (the
// whole event, one instance, one attendance), and the test whether a copy of
// another node's event is held here only for a remote item's agenda.
#include <string>
#include <vector>

#include "base/log.h"
#include "dblog.h"

#include "caldb/events.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/status.h"
#include "events_read_internal.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "security_rights.h"
#include "timestamp_internal.h"
#include "events_internal.h"
#include "eventreads_internal.h"
#include "eventchanges_internal.h"

using namespace kalvor;

namespace {

// Collects the records of one event into counts and lists, and tells whether another node's event
// is held for a single item's agenda. DataForEventGet reads the event, makes the wanted lists and
// picks a level; the level methods of Gathering find the records and pass them to InstanceAdd and
// AttendeeAdd, which count and list them. db_EventGetByXAttendeeId puts the view check and the
// lock set around this. The set walks lean on the database's current record, so the order of
// lookups and d_setor calls matters. FullyRemoteEventForItem stands apart and reads attendees by
// key.
constexpr const char* kGather = "DataForEventGet";

struct Gathering {
  SessionContext& ctx;
  const EventDataWanted& wanted;
  EventData& data;
  std::uint16_t eventNode;
  // Must be set from the event record before anything is added, since WholeDayApply goes by it.
  std::uint16_t eventClass = 0;

  // The counters and the node list are drawn from the attendee records too, so these are read even
  // when no attendee list is wanted.
  bool WantsAttendees() const { return wanted.attendees || wanted.counters || wanted.nodes; }

  MV_Status Fail(MV_Status st, const char* step) const {
    // A missing record is an answer for the caller, so it goes back without a log entry.
    if (st == CAL_EVENT_NOT_FOUND || st == CAL_INSTANCE_NOT_FOUND || st == CAL_ATTENDEE_NOT_FOUND) return st;
    if (st == CAL_LIST_FAILED) return st;  // logged with the list's status
    WriteErrLog(DBOPS_LOG, st, (std::string(kGather) + ": " + step).c_str());
    return st;
  }
  MV_Status DbFail(DB_STATUS engine, const char* call) const {
    return DbFailure(DBOPS_LOG, CAL_DB_FAILED, engine, kGather, call);
  }

  MV_Status ListsMake() {
    // Short entries take 64 bytes instead of the whole record; AttendeeAdd hands over the same
    // record either way.
    const std::uint32_t attendeeSize = wanted.shortAttendees ? 64u
                                                             : static_cast<std::uint32_t>(sizeof(AttendeeRec));
    // A list that is not wanted keeps its null handle, which the add methods test. If a later
    // creation fails, the lists already made stay in data for ListsDestroy.
    if (wanted.instances &&
        MV_ListCreate(&data.instances, sizeof(XInstanceId), sizeof(InstanceRec), 0, nullptr, nullptr) != 0)
      return Fail(CAL_LIST_FAILED, "MV_ListCreate(instances)");
    if (wanted.attendees &&
        MV_ListCreate(&data.attendees, sizeof(XAttendeeId), attendeeSize, 0, nullptr, nullptr) != 0)
      return Fail(CAL_LIST_FAILED, "MV_ListCreate(attendees)");
    if (wanted.nodes &&
        MV_ListCreate(&data.nodes, sizeof(std::uint16_t), 0,
                      MV_LIST_NODATA | MV_LIST_UNIQUE | MV_LIST_IGNORE_DUPLICATES, nullptr, nullptr) != 0)
      return Fail(CAL_LIST_FAILED, "MV_ListCreate(nodes)");
    return 0;
  }

  MV_Status InstanceAdd(InstanceRec& inst) {
    WholeDayApply(eventClass, &inst);
    if (wanted.timesOnly) TimesOnly(&inst);
    // Counted with or without a list; DataForEventGet clears the counts at the end if they were
    // not wanted.
    ++data.instanceCount;
    if (data.instances == nullptr) return 0;
    return ResultListAdd(data.instances, ListEnd::kTail, &inst.xInstanceId, &inst, kGather);
  }

  MV_Status AttendeeAdd(AttendeeRec& att) {
    WholeDayApply(eventClass, &att);
    ++data.attendeeCount;
    const std::uint16_t node = att.xAttendeeId.xItemId.nodeId;
    // For an event of node 3 with attendees on nodes 3, 5, 5 and 7, none of them foreign, the list
    // ends up with 5 and 7.
    if (data.nodes != nullptr && node != eventNode && !IsForeignNode(node)) {
      const MV_Status st = MV_ListAddLast(data.nodes, &node, nullptr);
      if (st != 0 && st != MV_LIST_DUPLICATE) {
        WriteErrLog(DBOPS_LOG, st, "DataForEventGet: MV_ListAddLast(nodes)");
        return CAL_LIST_FAILED;
      }
    }
    // Comes after the count and the node, which are needed without an attendee list too. With
    // times only the attendees stay out even if their list was made.
    if (data.attendees == nullptr || wanted.timesOnly) return 0;
    return ResultListAdd(data.attendees, ListEnd::kTail, &att.xAttendeeId, &att, kGather);
  }

  // The attendees of the instance that was made the attendee set's owner.
  MV_Status InstanceAttendeesAdd() {
    // The caller must have left the instance as the current record, which d_setor takes as the
    // owner.
    DB_STATUS d = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
    if (d != 0) return DbFail(d, "d_setor(INSTANCEATTENDEESET)");
    d = d_findfm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
    const char* call = "d_findfm(INSTANCEATTENDEESET)";
    while (d == 0) {
      AttendeeRec att{};
      if (MV_Status st = AttendeeReadRec(ctx, &att)) return Fail(st, "AttendeeReadRec");
      if (MV_Status st = AttendeeAdd(att)) return st;
      d = d_findnm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
      call = "d_findnm(INSTANCEATTENDEESET)";
    }
    // An instance without attendees gets here at once with the end of the set, which is success.
    return d == DB_END_OF_SET ? 0 : DbFail(d, call);
  }

  MV_Status EventLevel(std::uint32_t eventId) {
    if (MV_Status st = XEventIdExist(ctx, eventId, eventNode)) return Fail(st, "XEventIdExist");
    DB_STATUS d = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
    if (d != 0) return DbFail(d, "d_setor(EVENTINSTANCESET)");
    d = d_findfm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
    const char* call = "d_findfm(EVENTINSTANCESET)";
    while (d == 0) {
      InstanceRec inst{};
      if (MV_Status st = InstanceReadRec(ctx, &inst)) return Fail(st, "InstanceReadRec");
      if (MV_Status st = InstanceAdd(inst)) return st;
      // The instance is read before this because the attendee walk moves the current record.
      // d_findnm below is not disturbed, as it goes by the place in EVENTINSTANCESET.
      if (WantsAttendees()) {
        if (MV_Status st = InstanceAttendeesAdd()) return st;
      }
      d = d_findnm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
      call = "d_findnm(EVENTINSTANCESET)";
    }
    return d == DB_END_OF_SET ? 0 : DbFail(d, call);
  }

  MV_Status InstanceLevel(std::uint32_t eventId, std::uint16_t instanceId) {
    InstanceRec inst{};
    if (MV_Status st = InstanceGetByXInstanceId(ctx, eventId, eventNode, instanceId, &inst))
      return Fail(st, "InstanceGetByXInstanceId");
    // Follows the lookup directly, while the instance is still the current record.
    if (WantsAttendees()) {
      if (MV_Status st = InstanceAttendeesAdd()) return st;
    }
    return InstanceAdd(inst);
  }

  MV_Status AttendeeLevel(std::uint32_t eventId, std::uint16_t instanceId, XItemId attending) {
    InstanceRec inst{};
    if (MV_Status st = InstanceGetByXInstanceId(ctx, eventId, eventNode, instanceId, &inst))
      return Fail(st, "InstanceGetByXInstanceId");
    AttendeeRec att{};
    const XAttendeeId id{inst.xInstanceId, attending};
    if (MV_Status st = AttendeeGetByXAttendeeId(ctx, id, &att)) return Fail(st, "AttendeeGetByXAttendeeId");
    // Both records have been found before either is added. The attendee count comes to 1 here, for
    // the one attendance, not to the instance's total.
    if (MV_Status st = InstanceAdd(inst)) return st;
    return AttendeeAdd(att);
  }
};

// Null handles belong to lists never made. The results of the destroying are dropped, so the
// failure that led here stays the one reported.
void ListsDestroy(EventData* data) {
  // The gathering failed: the lists are dropped with whatever they hold.
  for (MV_ListHandle* l : {&data->instances, &data->attendees, &data->nodes})
    if (*l != nullptr) (void)MV_ListDestroy(l);
}

}  // namespace

MV_Status DataForEventGet(SessionContext& ctx, std::uint32_t eventId, std::uint16_t eventNode,
                          std::uint16_t instanceId, XItemId attending, const EventDataWanted& wanted,
                          EventData* data) {
  *data = EventData{};
  Gathering g{ctx, wanted, *data, eventNode};
  EventRec ev{};
  MV_Status st = EventGetByXEventId(ctx, eventId, eventNode, &ev);
  if (st != 0) return g.Fail(st, "EventGetByXEventId");
  g.eventClass = ev.eventClass;
  st = g.ListsMake();
  if (st == 0) {
    // The most exact id decides: an attending item selects one attendance, else a nonzero
    // instanceId selects one instance, else the whole event is gathered. With an attending item
    // instanceId is used as given, 0 included.
    if (!IsNobody(attending)) st = g.AttendeeLevel(eventId, instanceId, attending);
    else if (instanceId != 0) st = g.InstanceLevel(eventId, instanceId);
    else st = g.EventLevel(eventId);
  }
  if (st == 0 && (st = EventXItemIdsAdjust(ctx, &ev)) != 0) st = g.Fail(st, "EventXItemIdsAdjust");
  if (st != 0) {
    // The caller gets no handles after a failure and has nothing to destroy; after success the
    // lists are its own to destroy.
    ListsDestroy(data);
    *data = EventData{};
    return st;
  }
  if (wanted.timesOnly) {
    TimesOnly(&ev);
    // The number of attendees is withheld like their records, while the instance count stays.
    data->attendeeCount = 0;
  }
  if (wanted.event) data->event = ev;
  if (!wanted.counters) data->instanceCount = data->attendeeCount = 0;
  return 0;
}

MV_Status db_EventGetByXAttendeeId(SessionContext& ctx, std::uint32_t mode, std::uint32_t eventId,
                                   std::uint16_t eventNode, std::uint16_t instanceId, XItemId attending,
                                   XItemId /*unused*/, const EventDataWanted& wanted, EventData* data) {
  *data = EventData{};
  OpFrame op(ctx, "db_EventGetByXAttendeeId", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND,
              CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND});
  if (MV_Status st = op.Enter(mode, OpRight::kSignedOn)) return st;
  // A copy, because the short entries and the limit set by the view replace whatever the caller
  // put there.
  EventDataWanted asked = wanted;
  asked.shortAttendees = true;
  MV_Status st = op.Read(kLockSetEventGetByXAttendeeId);
  AgendaView view = AgendaView::kNone;
  if (st == 0) {
    EventViews views;
    st = views.OfId(ctx, op, XEventId{eventId, eventNode, 0}, &view);
    if (st == 0 && view == AgendaView::kNone) st = op.Fail(CAL_NO_RIGHT, "EventViewGet");
  }
  // Anything less than a full view cuts the gathering down to times. After a failure the value is
  // not used.
  asked.timesOnly = view != AgendaView::kFull;
  if (st == 0 && (st = DataForEventGet(ctx, eventId, eventNode, instanceId, attending, asked, data)) != 0)
    st = op.Fail(st, "DataForEventGet");
  // Takes failures as well, so the paths after op.Read all leave through here.
  return op.EndRead(st);
}

MV_Status FullyRemoteEventForItem(SessionContext& ctx, XEventId id, XItemId item, bool* fullyRemote,
                                  EventRec* event) {
  *fullyRemote = false;
  *event = EventRec{};
  // The answer no is also status 0, with fullyRemote left false, so a caller must test the flag.
  // An event of this node is no copy, and a foreign item is not considered.
  if (id.nodeId == ctx.nodeId || IsForeignNode(item.nodeId)) return 0;
  EventRec ev{};
  if (MV_Status st = EventGetByXEventId(ctx, id.eventId, id.nodeId, &ev)) return st;
  if (ev.remoteAttendeeCount != 0) return 0;
  // The attendees in attendee-key order, from the event's lowest key.
  const IdKey low = XAttendeeIdKey(id.eventId, id.nodeId, 0, 0, 0);
  DB_STATUS d = d_keyfind(ATTENDEEREC_attendeeKey, low.data(), ctx.task, ctx.nodeDb);
  // The low key need not belong to an attendee; if it does not, this steps to the first key above
  // it.
  if (d == DB_NOT_FOUND) d = d_keynext(ATTENDEEREC_attendeeKey, ctx.task, ctx.nodeDb);
  std::vector<XItemId> others;
  bool attends = false;
  while (d == 0) {
    AttendeeRec att{};
    if (MV_Status st = AttendeeReadRec(ctx, &att)) return st;
    const XEventId& e = att.xAttendeeId.xInstanceId.xEventId;
    // Key order keeps an event's attendees together, so the first record of another event ends the
    // scan, with d still 0 for the test below.
    if (e.eventId != id.eventId || e.nodeId != id.nodeId) break;
    // An item that attends several instances comes up once for each, so others may hold it more
    // than once.
    if (SameItem(att.xAttendeeId.xItemId, item)) attends = true;
    else others.push_back(att.xAttendeeId.xItemId);
    d = d_keynext(ATTENDEEREC_attendeeKey, ctx.task, ctx.nodeDb);
  }
  // DB_NOT_FOUND from d_keynext is the end of the key, not a failure.
  if (d != 0 && d != DB_NOT_FOUND) {
    return DbFailure(DBLAYER_LOG, CAL_RD_FULLYREMOTE_DB_FAILED, d, "FullyRemoteEventForItem", "d_keynext");
  }
  if (!attends) return 0;
  // The agendas are looked up after the scan, once it is known that the item itself attends.
  for (const XItemId& other : others) {
    // The stamp's id is made from the item with a start and end of 0.
    struct {
      XItemId item;
      std::uint32_t start, end;
    } agenda{other, 0, 0};
    TimeStampId stamp{};
    if (!TimeStampIdXIdSet(TS_AGENDA, &agenda, &stamp)) return CAL_FAILED;
    const MV_Status st = TimeStampGetByTimeStampId(ctx, stamp, nullptr);
    if (st == 0) return 0;  // another agenda held here needs the copy too
    // A missing stamp means that this attendee does not need the copy, and the loop goes on;
    // another status is a real failure.
    if (st != CAL_TIMESTAMP_NOT_FOUND) return st;
  }
  *fullyRemote = true;
  *event = ev;
  return 0;
}
