// The handlers of the requests that push events, instances and attendances
// to another node's engine, and the shape they share with the other
// propagation requests.
#include "tr_rnc_prop.h"

#include <vector>

#include "protocol/kal_requests.h"
#include "requests/engine.h"
#include "session_internal.h"

MV_Status ServePropagation(Exchange& ex, RncCommonFields& common, std::span<const TrGetItem> more,
                           const std::function<Outcome(Decoder&)>& decode,
                           const std::function<MV_Status(std::uint32_t* position)>& op) {
  std::vector<TrGetItem> fields = {TrGetStruct(I_PAGEKIND, &common.access), TrGetStruct(I_MODE, &common.mode),
                                   TrGetStruct(I_NODEID, &common.node)};
  fields.insert(fields.end(), more.begin(), more.end());
  fields.push_back(TrGetEnd());
  std::uint32_t position = 0;
  return Serve(
      ex, {}, fields, [&](Decoder& d) { return decode ? decode(d) : Outcome::Go(); },
      [&](SessionContext&) { return op(&position); },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&position)); });
}
