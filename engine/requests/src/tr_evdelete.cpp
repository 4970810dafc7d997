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
    static const MV_Status kExpected[] = {0,
                                          CAL_BASE_NOT_OPEN,
                                          CAL_BAD_MODE,
                                          CAL_NO_RIGHT,
                                          CAL_EVENT_NOT_FOUND,
                                          CAL_INSTANCE_NOT_FOUND,
                                          CAL_ATTENDEE_NOT_FOUND,
                                          CAL_CLOCK_OUT_OF_RANGE,
                                          CAL_NOT_APPLICABLE,
                                          CAL_EV_CLASS2_ATTENDEES};
    st = Classify(db_EventDeleteById(Ctx(trh), mode.value, Event(event), instance.value, ItemOf(attendee), 0),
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
    static const MV_Status kExpected[] = {0,
                                          CAL_BASE_NOT_OPEN,
                                          CAL_BAD_MODE,
                                          CAL_ITEM_NOT_FOUND,
                                          CAL_NO_RIGHT,
                                          CAL_RESERVED_ITEM,
                                          CAL_EVENT_NOT_FOUND,
                                          CAL_INSTANCE_NOT_FOUND,
                                          CAL_NOT_SIGNED_ON,
                                          CAL_COPY_TIME_OVERFLOW,
                                          CAL_COPY_START_ZERO,
                                          CAL_RESOURCE_REFUSED,
                                          CAL_CLOCK_OUT_OF_RANGE,
                                          CAL_EV_NO_INSTANCE_ID,
                                          CAL_COPY_CLASS_MISMATCH};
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
    static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT};
    st = Classify(db_EventResidueDeleteById(Ctx(trh), mode.value, event.id, event.nodeId), kExpected, kName,
                  "db_EventResidueDeleteById");
  }
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}
