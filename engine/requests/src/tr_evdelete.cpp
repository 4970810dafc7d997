// The request handlers of event deletion and instance copies: each reads its
// fields, calls its operation with the session and answers the operation's
// status (one outside its expected list as the generic failure).
#include "tr_evdelete.h"

#include "caldb/eventdelete.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "protocol/tr_struct.h"
#include "session_internal.h"

namespace {

kalvor::XEventId Event(const KalXId& x) { return kalvor::XEventId{x.id, x.nodeId, 0}; }
kalvor::XInstanceId Instance(const KalXInstanceId& x) {
  return kalvor::XInstanceId{Event(x.event), x.instanceId, 0};
}

}  // namespace

MV_Status TR_dbEventDeleteById(Exchange& ex) {
  KalU32 mode{};
  KalXId event{};
  KalU16 instance{};
  KalXItemId attendee{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XEVENTID, &event),
                              TrGetStruct(I_INSTANCEID, &instance), TrGetStruct(I_XITEMID, &attendee), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,
                                            CAL_NO_RIGHT,           CAL_EVENT_NOT_FOUND,
                                            CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND,
                                            CAL_CLOCK_OUT_OF_RANGE, CAL_NOT_APPLICABLE,
                                            CAL_EV_CLASS2_ATTENDEES};
  // A local deletion: only another node's engine gives a change time.
  return Serve(ex, {"TR_dbEventDeleteById", "db_EventDeleteById", kExpected}, fields, [&](SessionContext& ctx) {
    return db_EventDeleteById(ctx, mode.value, Event(event), instance.value, ItemOf(attendee), 0);
  });
}

MV_Status TR_dbEvInstCopy(Exchange& ex) {
  static constexpr const char* kName = "TR_dbEvInstCopy";
  KalU32 mode{};
  KalXInstanceId source{};
  KalU32 start{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &source),
                              TrGetStruct(I_TIME, &start), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,           CAL_ITEM_NOT_FOUND,
                                            CAL_NO_RIGHT,           CAL_RESERVED_ITEM,      CAL_EVENT_NOT_FOUND,
                                            CAL_INSTANCE_NOT_FOUND, CAL_NOT_SIGNED_ON,      CAL_COPY_TIME_OVERFLOW,
                                            CAL_COPY_START_ZERO,    CAL_RESOURCE_REFUSED,   CAL_CLOCK_OUT_OF_RANGE,
                                            CAL_EV_NO_INSTANCE_ID,  CAL_COPY_CLASS_MISMATCH};
  kalvor::XInstanceId copy{};
  return Serve(
      ex, {kName, "db_EvInstCopy", kExpected}, fields,
      [&](SessionContext& ctx) { return db_EvInstCopy(ctx, mode.value, &copy, Instance(source), start.value); },
      [&](MV_Status st) {
        KalXInstanceId out{{copy.xEventId.eventId, copy.xEventId.nodeId}, copy.instanceId};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XINSTANCEID, &out));
      });
}

MV_Status TR_dbEventResidueDeleteById(Exchange& ex) {
  KalU32 mode{};
  KalXId event{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XEVENTID, &event), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT};
  return Serve(ex, {"TR_dbEventResidueDeleteById", "db_EventResidueDeleteById", kExpected}, fields,
               [&](SessionContext& ctx) {
                 return db_EventResidueDeleteById(ctx, mode.value, event.id, event.nodeId);
               });
}
