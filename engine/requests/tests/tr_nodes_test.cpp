// Remote-node records and the request queue over the wire against a real
// kalengd: each request answers its statuses, and only the operators the
// operations name change the records or the queue.
#include <cstring>
#include <functional>

#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "evwire_fixture.h"

namespace {

using engtest::Call;

MV_Status Status(MV_Status transport, MV_Status status) { return transport != 0 ? transport : status; }

KalRemoteNode MailNode(std::uint16_t id) {
  KalRemoteNode n{};
  n.nodeId = id;
  n.accessMethod = 1;
  std::strcpy(n.x400Name.surname, "Postmaster");
  std::strcpy(n.x400Address.country, "DE");
  return n;
}

class NodeWire : public evwire::EventWire {
 protected:
  static MV_Status Node(TrHandle trh, std::uint32_t code, const KalRemoteNode& n) {
    const KalU32 m{0};
    MV_Status status = 1;
    return Status(Call(trh, code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_REMOTENODE, &n)},
                       {TrGetStruct<I_ERRCODE>(&status)}),
                  status);
  }
  static MV_Status NodeDelete(TrHandle trh, std::uint16_t node) {
    const KalU32 m{0};
    const KalU16 id{node};
    MV_Status status = 1;
    return Status(Call(trh, 336, {TrPutStruct(I_MODE, &m), TrPutStruct(I_NODEID, &id)},
                       {TrGetStruct<I_ERRCODE>(&status)}),
                  status);
  }
  static MV_Status NodeGet(TrHandle trh, std::uint16_t node, KalRemoteNode* out) {
    const KalU32 m{0};
    const KalU16 id{node};
    MV_Status status = 1;
    return Status(Call(trh, 337, {TrPutStruct(I_MODE, &m), TrPutStruct(I_NODEID, &id)},
                       {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_REMOTENODE, out)}),
                  status);
  }
  static MV_Status ById(TrHandle trh, std::uint32_t code, std::uint32_t request) {
    const KalU32 m{0}, id{request};
    MV_Status status = 1;
    if (code == 342) {
      KalRequest out{};
      return Status(Call(trh, code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_REQUESTID, &id)},
                         {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_REQUEST, &out)}),
                    status);
    }
    return Status(Call(trh, code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_REQUESTID, &id)},
                       {TrGetStruct<I_ERRCODE>(&status)}),
                  status);
  }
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
    const MV_Status st =
        Call(trh, 369, {TrPutStruct(I_MODE, &m)}, {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_REQUESTID, &out)});
    *request = out.value;
    return Status(st, status);
  }
  static MV_Status AgendaGet(TrHandle trh, KalXItemId item) {
    const KalU32 m{0}, start{0}, end{0};
    MV_Status status = 1;
    return Status(Call(trh, 371,
                       {TrPutStruct(I_MODE, &m), TrPutStruct(I_XITEMID, &item), TrPutStruct(I_TIME, &start),
                        TrPutStruct(I_TIME, &end)},
                       {TrGetStruct<I_ERRCODE>(&status)}),
                  status);
  }
};

TEST_F(NodeWire, EachRequestAnswersItsStatusesAndOnlyOperatorsChangeNodesAndTheQueue) {
  TrHandle sysop = Session(kSysopItem);
  TrHandle ann = Session(Ann());
  KalRemoteNode got{};
  std::uint32_t request = 0;
  KalRemoteNode renamed = MailNode(20);
  std::strcpy(renamed.x400Name.surname, "Mailroom");
  const struct {
    const char* what;
    std::function<MV_Status()> call;
    MV_Status want;
  } cases[] = {
      {"334 by a user", [&] { return Node(ann, 334, MailNode(20)); }, 78345},
      {"334 by SYSOP", [&] { return Node(sysop, 334, MailNode(20)); }, 0},
      {"334 again", [&] { return Node(sysop, 334, MailNode(20)); }, 78421},
      {"335 by a user", [&] { return Node(ann, 335, renamed); }, 78345},
      {"335 by SYSOP", [&] { return Node(sysop, 335, renamed); }, 0},
      {"335 of an unknown node", [&] { return Node(sysop, 335, MailNode(21)); }, 78418},
      {"337 by a user", [&] { return NodeGet(ann, 20, &got); }, 0},
      {"337 of an unknown node", [&] { return NodeGet(ann, 21, &got); }, 78418},
      {"355 by a user", [&] { return ItemsReq(ann, 20, &request); }, 78345},
      {"355 of an unknown node", [&] { return ItemsReq(sysop, 21, &request); }, 78418},
      {"355 by SYSOP", [&] { return ItemsReq(sysop, 20, &request); }, 0},
      {"369 by a user", [&] { return NextUnserviced(ann, &request); }, 78345},
      {"342 by a user", [&] { return ById(ann, 342, request); }, 78345},
      {"342 of an unknown request", [&] { return ById(sysop, 342, 99999); }, 78422},
      {"342 by SYSOP", [&] { return ById(sysop, 342, request); }, 0},
      {"343 by a user", [&] { return ById(ann, 343, request); }, 78345},
      {"336 while requests remain", [&] { return NodeDelete(sysop, 20); }, 78524},
      {"343 by SYSOP", [&] { return ById(sysop, 343, request); }, 0},
      {"343 again", [&] { return ById(sysop, 343, request); }, 78422},
      {"336 by a user", [&] { return NodeDelete(ann, 20); }, 78345},
      {"336 by SYSOP", [&] { return NodeDelete(sysop, 20); }, 0},
      {"336 again", [&] { return NodeDelete(sysop, 20); }, 78418},
      {"371 for a local item", [&] { return AgendaGet(ann, KalXItemId{Bob(), 1}); }, 78427},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.what;
  }
  Close(ann);
  Close(sysop);
}

}  // namespace
