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

kalvor::XItemId Item(const KalXItemId& x) { return kalvor::XItemId{x.itemId, x.nodeId}; }
kalvor::XEventId Event(const KalXId& x) { return kalvor::XEventId{x.id, x.nodeId, 0}; }
kalvor::XInstanceId Instance(const KalXInstanceId& x) {
  return kalvor::XInstanceId{Event(x.event), x.instanceId, 0};
}

}  // namespace

MV_Status TR_dbEventDeleteById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbEventDeleteById";
  KalU32 mode{};
  KalXId event{};
  KalU16 instance{};
  KalXItemId attendee{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XEVENTID, &event),
                            TrGetStruct(I_INSTANCEID, &instance), TrGetStruct(I_XITEMID, &attendee));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  if (st == 0) {
    // A local deletion: only another node's engine gives a change time.
    static const MV_Status kExpected[] = {0, 78339, 78340, 78345, 78362, 78363, 78364, 78436, 78451, 78531};
    st = Classify(db_EventDeleteById(Ctx(trh), mode.value, Event(event), instance.value, Item(attendee), 0),
                  kExpected, kName, "db_EventDeleteById");
  }
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}

MV_Status TR_dbEvInstCopy(TrHandle trh) {
  static constexpr const char* kName = "TR_dbEvInstCopy";
  KalU32 mode{};
  KalXInstanceId source{};
  KalU32 start{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &source),
                            TrGetStruct(I_TIME, &start));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  kalvor::XInstanceId copy{};
  if (st == 0) {
    static const MV_Status kExpected[] = {0,     78339, 78340, 78341, 78345, 78356, 78362, 78363,
                                          78366, 78379, 78380, 78404, 78436, 78450, 78529};
    st = Classify(db_EvInstCopy(Ctx(trh), mode.value, &copy, Instance(source), start.value), kExpected, kName,
                  "db_EvInstCopy");
  }
  KalXInstanceId out{{copy.xEventId.eventId, copy.xEventId.nodeId}, copy.instanceId};
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XINSTANCEID, &out));
}

MV_Status TR_dbEventResidueDeleteById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbEventResidueDeleteById";
  KalU32 mode{};
  KalXId event{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XEVENTID, &event));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  if (st == 0) {
    static const MV_Status kExpected[] = {0, 78339, 78340, 78345};
    st = Classify(db_EventResidueDeleteById(Ctx(trh), mode.value, event.id, event.nodeId), kExpected, kName,
                  "db_EventResidueDeleteById");
  }
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}
