/*
 * Enrols a new item in the holidays by walking engine keys and sets. One helper lists the holiday
 * events from the owner key; then each event is located again, its instance set is listed, and one
 * attendee is written per instance. The helpers hand over through the engine's current record and
 * current set owner as much as through their arguments, so their order matters. The first nonzero
 * status ends the work and is returned, with rows already written left to the caller's
 * transaction.
 */
#include "holidays.h"

#include <vector>

#include "dblog.h"
#include "caldb/idtypes.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

using namespace kalvor;

namespace {

constexpr std::uint32_t kMinutesPerDay = 1440;
const char* const kOp = "ItemAddToHolidayAll";

MV_Status EngineFailure(DB_STATUS st, const char* call) {
  return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, kOp, call);
}

// The events HOLIDAYOP of the local node owns, in owner-key order.
MV_Status HolidayEventsGet(SessionContext& ctx, std::vector<XEventId>* events) {
  const XItemId holidayOp{kHolidayopItem, ctx.nodeId};
  DB_STATUS st = d_keyfind(EVENTREC_owner, &holidayOp, ctx.task, ctx.nodeDb);
  const char* call = "d_keyfind";
  while (st == 0) {
    EventRec event{};
    if ((st = d_recread(&event, ctx.task, ctx.nodeDb)) != 0) return EngineFailure(st, "d_recread(EVENTREC)");
    // The key goes on into the next owner's events, so the first foreign owner ends the list.
    if (!SameItem(event.owner, holidayOp)) return 0;
    events->push_back(event.xEventId);
    st = d_keynext(EVENTREC_owner, ctx.task, ctx.nodeDb);
    call = "d_keynext";
  }
  return st == DB_NOT_FOUND ? 0 : EngineFailure(st, call);
}

// The instances of the current event in set order.
MV_Status InstancesGet(SessionContext& ctx, std::vector<XInstanceId>* instances) {
  DB_STATUS st = d_findfm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
  const char* call = "d_findfm";
  while (st == 0) {
    InstanceRec instance{};
    if ((st = d_recread(&instance, ctx.task, ctx.nodeDb)) != 0) return EngineFailure(st, "d_recread(INSTANCEREC)");
    instances->push_back(instance.xInstanceId);
    st = d_findnm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
    call = "d_findnm";
  }
  return st == DB_END_OF_SET ? 0 : EngineFailure(st, call);
}

MV_Status AttendInstance(SessionContext& ctx, const ItemRec& item, const XInstanceId& id) {
  InstanceRec instance{};
  MV_Status st = InstanceGetByXInstanceId(ctx, id.xEventId.eventId, id.xEventId.nodeId, id.instanceId, &instance);
  if (st != 0) return st;
  ++instance.attendeeCount;
  if ((st = InstanceWriteRec(ctx, &instance)) != 0) return st;
  // The instance must still be the current record here, because d_setor makes the current record
  // the set's owner. The later d_connect then links the newly made attendee to that owner.
  if (const DB_STATUS dst = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb))
    return EngineFailure(dst, "d_setor(INSTANCEATTENDEESET)");
  AttendeeRec attendee{};
  AttendeeRecordClear(attendee, 2);
  attendee.xAttendeeId = {instance.xInstanceId, item.xItemId};
  attendee.reminder = item.g_436[0];
  attendee.start = instance.start;
  attendee.duration = instance.duration;
  attendee.day = SpanDayNumber(instance.start, instance.duration);
  if ((st = AttendeeMakeNew(ctx, attendee)) != 0) return st;
  const DB_STATUS dst = d_connect(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  return dst == 0 ? 0 : EngineFailure(dst, "d_connect");
}

}  // namespace

std::uint16_t SpanDayNumber(std::uint32_t start, std::uint32_t duration) {
  const std::uint32_t day = start / kMinutesPerDay;
  // The sum is taken in 64 bits so that a late start cannot wrap. Start 1500 with duration 60 ends
  // at 1560, still day index 1, and gives 2; start 1380 with duration 60 ends at 1440 and gives 0.
  if ((std::uint64_t{start} + duration) / kMinutesPerDay != day) return 0;
  return static_cast<std::uint16_t>(day + 1);
}

MV_Status ItemAddToHolidayAll(SessionContext& ctx, const ItemRec& item) {
  // The holidays and their instances are listed before anything is written,
  // so that no write moves a position a walk still depends on.
  std::vector<XEventId> events;
  MV_Status st = HolidayEventsGet(ctx, &events);
  for (const XEventId& event : events) {
    // Also ends the outer loop after the inner one broke off on an error.
    if (st != 0) break;
    std::vector<XInstanceId> instances;
    if ((st = XEventIdExist(ctx, event.eventId, event.nodeId)) != 0) break;
    if (const DB_STATUS dst = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb)) {
      st = EngineFailure(dst, "d_setor(EVENTINSTANCESET)");
      break;
    }
    if ((st = InstancesGet(ctx, &instances)) != 0) break;
    for (const XInstanceId& instance : instances) {
      if ((st = AttendInstance(ctx, item, instance)) != 0) break;
    }
  }
  return st;
}
