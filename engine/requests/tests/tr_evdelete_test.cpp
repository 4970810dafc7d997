// Event deletion, instance copies and the residue clean-up over the wire
// against a real kalengd beside a real lock manager: requests 267, 382 and
// 486 with the statuses their clients expect, and the node as they leave it.
#include "../../caldb/tests/evdelete_records.h"
#include "caldb/passwords.h"
#include "caldb/idtypes.h"
#include "caldb/recaccess.h"
#include "caldb/status.h"
#include "engine_fixture.h"
#include "recorddb/transactions.h"

namespace {

using engtest::Call;
using kalvor::XEventId;
using kalvor::XItemId;

constexpr XItemId kAnna{300, 1};
constexpr XItemId kBob{301, 1};

class EventDeleteWire : public engtest::Engine {
 protected:
  void SetUp() override {
    engtest::Engine::SetUp();
    nodeDir_ = kaltest::MakeNode(install_, 1, "01");
    {
      engtest::NodeSession s(nodeDir_, 1);
      ASSERT_EQ(d_trbegin("events", s.task()), 0);
      for (const XItemId id : {kAnna, kBob}) {
        kalvor::ItemRec rec{};
        rec.xItemId = id;
        rec.itemType = 2;
        std::snprintf(rec.x400Name.surname, sizeof rec.x400Name.surname, "User%u", id.itemId);
        ASSERT_EQ(ItemMakeNew(s.ctx(), rec), 0u);
      }
      meeting_ = evdeltest::MakeEventRecords(
          s.ctx(), {.owner = kAnna, .attendees = {kAnna, kBob}, .spans = {{1440, 60}, {2880, 60}}, .comment = "c"});
      other_ = evdeltest::MakeEventRecords(s.ctx(), {.owner = kAnna, .attendees = {kAnna}, .spans = {{1440, 60}}});
      ASSERT_EQ(d_trend(s.task()), 0);
    }
    const std::int32_t lockd = pl::spawn(KALLCKD_PATH, {KALLCKD_PATH}, {});
    ASSERT_GT(lockd, 0);
    started_.push_back(lockd);
    pl::sleep_ms(300);
  }

  // A client with the node open and signed on as `item` (no password).
  TrHandle Client(std::uint16_t item) {
    TrHandle trh = Connect(true);
    EXPECT_EQ(engtest::Identify(trh, "kaltest", "1.0"), 0u);
    const KalU32 open{1};
    KalU16 node{1};
    MV_Status status = 1;
    EXPECT_EQ(Call(trh, 256, {TrPutStruct(I_MODE, &open), TrPutStruct(I_NODEID, &node)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_NODEID, &node)}),
              0u);
    EXPECT_EQ(status, 0u);
    const KalXItemId id{item, 1};
    const KalU32 flags{PassWordCheckValueGet("")};
    EXPECT_EQ(Call(trh, 258, {TrPutStruct(I_XITEMID, &id), TrPutString(""), TrPutStruct(I_MODE, &flags)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, 0u);
    return trh;
  }

  static MV_Status Delete(TrHandle trh, XEventId ev, std::uint16_t instance, XItemId attendee = {},
                          std::uint32_t mode = 0) {
    const KalU32 m{mode};
    const KalXId e{ev.eventId, ev.nodeId};
    const KalU16 i{instance};
    const KalXItemId a{attendee.itemId, attendee.nodeId};
    MV_Status status = 1;
    const MV_Status st =
        Call(trh, 267,
             {TrPutStruct(I_MODE, &m), TrPutStruct(I_XEVENTID, &e), TrPutStruct(I_INSTANCEID, &i),
              TrPutStruct(I_XITEMID, &a)},
             {TrGetStruct<I_ERRCODE>(&status)});
    return st != 0 ? st : status;
  }
  static MV_Status Copy(TrHandle trh, std::uint32_t mode, XEventId ev, std::uint16_t instance, std::uint32_t start,
                        KalXInstanceId* out) {
    const KalU32 m{mode}, s{start};
    const KalXInstanceId source{{ev.eventId, ev.nodeId}, instance};
    MV_Status status = 1;
    *out = KalXInstanceId{{9, 9}, 9};
    const MV_Status st = Call(trh, 382,
                              {TrPutStruct(I_MODE, &m), TrPutStruct(I_XINSTANCEID, &source), TrPutStruct(I_TIME, &s)},
                              {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XINSTANCEID, out)});
    return st != 0 ? st : status;
  }
  static MV_Status Residue(TrHandle trh, XEventId ev, std::uint32_t mode = 0) {
    const KalU32 m{mode};
    const KalXId e{ev.eventId, ev.nodeId};
    MV_Status status = 1;
    const MV_Status st =
        Call(trh, 486, {TrPutStruct(I_MODE, &m), TrPutStruct(I_XEVENTID, &e)}, {TrGetStruct<I_ERRCODE>(&status)});
    return st != 0 ? st : status;
  }

  std::string nodeDir_;
  XEventId meeting_{};
  XEventId other_{};
};

TEST_F(EventDeleteWire, DeletionsCopiesAndTheResidueCleanUpAnswerTheirStatuses) {
  WriteIni();
  const std::int32_t pid = Start();

  TrHandle bob = Client(kBob.itemId);
  EXPECT_EQ(Delete(bob, meeting_, 0), 78345u);      // an attendee may not delete the event
  EXPECT_EQ(Residue(bob, meeting_), 78345u);        // only the node's operators clean up
  KalXInstanceId copy{};
  EXPECT_EQ(Copy(bob, 0x80000000u, meeting_, 1, 5000, &copy), 0u);  // an attendee may copy it as his own
  EXPECT_NE(copy.event.id, meeting_.eventId);
  EXPECT_EQ(copy.instanceId, 1u);
  const XEventId bobs{copy.event.id, copy.event.nodeId, 0};
  EXPECT_EQ(TrSysClientClose(&bob), 0u);

  TrHandle anna = Client(kAnna.itemId);
  EXPECT_EQ(Delete(anna, meeting_, 0, kBob), 78337u);  // an attendee of every instance: not offered
  EXPECT_NE(EngLog().find("TR_dbEventDeleteById: db_EventDeleteById"), std::string::npos) << EngLog();
  EXPECT_EQ(Delete(anna, meeting_, 7), 78363u);
  EXPECT_EQ(Delete(anna, meeting_, 1, {999, 1}), 78364u);
  EXPECT_EQ(Delete(anna, meeting_, 0, {}, 1), 78340u);
  EXPECT_EQ(Copy(anna, 1, meeting_, 1, 0, &copy), 78380u);
  EXPECT_EQ(copy.event.id, 0u);  // a failed copy answers a zero id
  EXPECT_EQ(copy.instanceId, 0u);
  EXPECT_EQ(Copy(anna, 1, meeting_, 1, 7000, &copy), 0u);
  EXPECT_EQ(copy.event.id, meeting_.eventId);
  EXPECT_EQ(copy.instanceId, 3u);
  EXPECT_EQ(Copy(anna, 2, meeting_, 1, 7000, &copy), 78340u);

  EXPECT_EQ(Delete(anna, meeting_, 2), 0u);
  EXPECT_EQ(Delete(anna, meeting_, 1, kBob), 0u);
  EXPECT_EQ(Delete(anna, meeting_, 0), 0u);
  EXPECT_EQ(Delete(anna, meeting_, 0), 78362u);
  EXPECT_EQ(TrSysClientClose(&anna), 0u);

  TrHandle sysop = Client(1);
  EXPECT_EQ(Residue(sysop, other_, 1), 78340u);
  EXPECT_EQ(Residue(sysop, other_), 0u);
  EXPECT_EQ(TrSysClientClose(&sysop), 0u);
  Stop(pid);

  // Nothing of either event is left; Bob's copy stays.
  engtest::NodeSession s(nodeDir_, 1);
  for (const XEventId ev : {meeting_, other_}) {
    EXPECT_EQ(EventGetByXEventId(s.ctx(), ev.eventId, ev.nodeId, nullptr), CAL_EVENT_NOT_FOUND);
    for (std::uint16_t i : {1, 2, 3}) {
      EXPECT_EQ(InstanceGetByXInstanceId(s.ctx(), ev.eventId, ev.nodeId, i, nullptr), CAL_INSTANCE_NOT_FOUND);
    }
  }
  kalvor::EventRec kept{};
  ASSERT_EQ(EventGetByXEventId(s.ctx(), bobs.eventId, bobs.nodeId, &kept), 0u);
  EXPECT_TRUE(SameItem(kept.owner, kBob));
  EXPECT_NE(kept.commentStream, 0u);
}

}  // namespace
