// The handlers of the requests that push events, instances and attendances
// to another node's engine, and the shape they share with the other
// propagation requests.
#include "tr_rnc_prop.h"

#include <vector>

#include "protocol/kal_requests.h"
#include "rnc_events.h"
#include "requests/engine.h"
#include "session_internal.h"

// Turns requests that push a change to another node's engine into one sequence: read the common
// fields, read the request's own, run a worker, answer its status and queue position.
// ServePropagation builds the field list and owns the position that the worker fills and the
// answer sends. Handlers whose change is named by one id go through ServeOneId, which supplies
// that id and the worker; the deletion of an event has four fields and calls ServePropagation
// directly. The caller owns the field variables, which must live until the call returns, since the
// list holds pointers to them.
MV_Status ServePropagation(Exchange& ex, RncCommonFields& common, std::span<const TrGetItem> more,
                           const std::function<Outcome(Decoder&)>& decode,
                           const std::function<MV_Status(std::uint32_t* position)>& op) {
  std::vector<TrGetItem> fields = {TrGetStruct(I_PAGEKIND, &common.access), TrGetStruct(I_MODE, &common.mode),
                                   TrGetStruct(I_NODEID, &common.node)};
  fields.insert(fields.end(), more.begin(), more.end());
  // The end mark is added here, after the request's own fields; one inside `more` would stand
  // before the real end of the list.
  fields.push_back(TrGetEnd());
  std::uint32_t position = 0;
  // Calling an empty std::function throws, so a request without further data goes on to its worker
  // through this test.
  return Serve(
      ex, {}, fields, [&](Decoder& d) { return decode ? decode(d) : Outcome::Go(); },
      [&](SessionContext&) { return op(&position); },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&position)); });
}

namespace {

// The handler of a request whose change one id names.
template <class Id, class Worker>
MV_Status ServeOneId(Exchange& ex, std::uint32_t structId, Worker worker) {
  // structId and Id have to describe the same structure: the id tells the decoder what to read,
  // the type provides the room for it and must fit the worker's parameter.
  RncCommonFields f;
  Id id{};
  const TrGetItem more[] = {TrGetStruct(structId, &id)};
  return ServePropagation(ex, f, more, {}, [&](std::uint32_t* position) {
    return worker(KalEngineSession(), f.access.value, f.mode.value, f.node.value, id, position);
  });
}

}  // namespace

MV_Status TR_RNC_EventCreated(Exchange& ex) { return ServeOneId<KalXId>(ex, I_XEVENTID, rnc_EventCreated); }
MV_Status TR_RNC_EventModified(Exchange& ex) { return ServeOneId<KalXId>(ex, I_XEVENTID, rnc_EventModified); }
MV_Status TR_RNC_AttendAdd(Exchange& ex) { return ServeOneId<KalXAttendeeId>(ex, I_XATTENDEEID, rnc_AttendAdd); }
MV_Status TR_RNC_InstanceAdded(Exchange& ex) {
  return ServeOneId<KalXInstanceId>(ex, I_XINSTANCEID, rnc_InstanceAdded);
}
MV_Status TR_RNC_InstanceModified(Exchange& ex) {
  return ServeOneId<KalXInstanceId>(ex, I_XINSTANCEID, rnc_InstanceModified);
}
MV_Status TR_RNC_EventAttend(Exchange& ex) {
  return ServeOneId<KalXAttendeeId>(ex, I_XATTENDEEID, rnc_EventAttend);
}

MV_Status TR_RNC_EventDeleted(Exchange& ex) {
  RncCommonFields f;
  KalXId event{};
  KalU16 instance{};
  KalXItemId item{};
  KalU32 time{};
  // The order of this list is the order on the wire, and the worker takes the values in the same
  // order.
  const TrGetItem more[] = {TrGetStruct(I_XEVENTID, &event), TrGetStruct(I_INSTANCEID, &instance),
                            TrGetStruct(I_XITEMID, &item), TrGetStruct(I_TIME, &time)};
  return ServePropagation(ex, f, more, {}, [&](std::uint32_t* position) {
    return rnc_EventDeleted(KalEngineSession(), f.access.value, f.mode.value, f.node.value, event, instance.value,
                            item, time.value, position);
  });
}
