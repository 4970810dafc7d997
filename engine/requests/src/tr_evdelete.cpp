// The request handlers of event deletion and instance copies: each reads its
// fields, calls its operation with the session and answers the operation's
// status (one outside its expected list as the generic failure).
#include "tr_evdelete.h"

#include "caldb/events.h"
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
  // A local deletion: only another node's engine gives a change time.
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_EventDeleteById(ctx, mode.value, Event(event), instance.value, ItemOf(attendee), 0);
  });
}

MV_Status TR_dbEvInstCopy(Exchange& ex) {
  KalU32 mode{};
  KalXInstanceId source{};
  KalU32 start{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &source),
                              TrGetStruct(I_TIME, &start), TrGetEnd()};
  kalvor::XInstanceId copy{};
  return Serve(
      ex, {}, fields,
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
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_EventResidueDeleteById(ctx, mode.value, event.id, event.nodeId);
  });
}
