// The request queue over the wire against a real kalengd: each request
// answers its statuses, and only the operators the operations name queue.
#include <functional>

#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "evwire_fixture.h"

namespace {

using engtest::Call;

MV_Status Status(MV_Status transport, MV_Status status) { return transport != 0 ? transport : status; }

class NodeWire : public evwire::EventWire {
 protected:
  static MV_Status ItemsReq(TrHandle trh, std::uint16_t node, std::uint32_t* request) {
    const KalU32 m{0};
    const KalU16 id{node};
    KalU32 out{};
    MV_Status status = 1;
    const MV_Status st = Call(trh, 355, {TrPutStruct(I_MODE, &m), TrPutStruct(I_NODEID, &id)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_REQUESTID, &out)});
    *request = out.value;
    return Status(st, status);
  }
  static MV_Status NextUnserviced(TrHandle trh, std::uint32_t* request) {
    const KalU32 m{0};
    KalU32 out{};
    MV_Status status = 1;
    const MV_Status st = Call(trh, 369, {TrPutStruct(I_MODE, &m)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_REQUESTID, &out)});
    *request = out.value;
    return Status(st, status);
  }
};

TEST_F(NodeWire, EachRequestAnswersItsStatusesAndOnlyOperatorsChangeNodesAndTheQueue) {
  TrHandle sysop = Session(kSysopItem);
  TrHandle ann = Session(Ann());
  TrHandle zwsop = Session(kZwsopItem);
  std::uint32_t request = 0;
  const struct {
    const char* what;
    std::function<MV_Status()> call;
    MV_Status want;
  } cases[] = {
      {"355 by a user", [&] { return ItemsReq(ann, 20, &request); }, CAL_NO_RIGHT},
      {"355 of an unknown node", [&] { return ItemsReq(sysop, 21, &request); }, 78418},
      {"369 by a user", [&] { return NextUnserviced(ann, &request); }, CAL_NO_RIGHT},
      {"369 by SYSOP", [&] { return NextUnserviced(sysop, &request); }, CAL_NO_RIGHT},
      {"369 by ZWSOP", [&] { return NextUnserviced(zwsop, &request); }, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.what;
  }
  Close(zwsop);
  Close(ann);
  Close(sysop);
}

}  // namespace
