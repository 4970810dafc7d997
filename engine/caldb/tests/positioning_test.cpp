// Positioning, the instance key steps, agenda time stamps, the change stamps
// and the comparators, on records written straight through the engine.
#include "positioning.h"

#include <gtest/gtest.h>

#include <cstring>

#include "recaccess.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/transactions.h"
#include "node_fixture.h"
#include "stamps_internal.h"

namespace {

using namespace kalvor;
using caldbtest::kNode;
using caldbtest::kRecordHead;

// Checks how the layer moves through keys, record files and sets, and how it stamps and orders
// records. Records are mostly stored with d_fillnew, past the layer's own operations, so a test
// can also set up states those would not store. Many calls take no key but go on from the position
// or current record the call before left, which makes their order part of each test. Every fixture
// test runs inside one transaction, opened in SetUp and aborted in TearDown.
class PositioningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    ASSERT_EQ(s_.Open(), 0);
    ASSERT_EQ(db_TrBegin(ctx(), "PositioningTest"), 0u);
  }
  // Runs after a failed assertion too, so the records of a test that stopped halfway are dropped
  // as well.
  void TearDown() override { (void)db_TrAbort(ctx()); }  // (void): nothing here is kept
  SessionContext& ctx() { return s_.ctx(); }

  // A failed ASSERT leaves only this helper, not the test that called it, and it requires the
  // helper to return void.
  void AddInstance(std::uint32_t event, std::uint16_t instance) {
    InstanceRec r{};
    r.xInstanceId = {{event, kNode, 0}, instance, 0};
    r.start = 1000;
    r.duration = 60;
    ASSERT_EQ(d_fillnew(INSTANCEREC, &r, s_.task(), 0), 0);
  }
  void AddRequest(std::uint32_t id) {
    RequestRec r{};
    r.RequestId = id;
    r.NodeId = 9;
    ASSERT_EQ(d_fillnew(REQUESTREC, &r, s_.task(), 0), 0);
  }
  // Packs the 12 bytes of objectId as item at 0, node at 2, start at 4 and end at 8, in the
  // machine's byte order. Agenda() must use the same layout, or its lookups would miss these
  // records.
  void AddStamp(std::uint32_t type, std::uint16_t item, std::uint32_t start, std::uint32_t end) {
    TimeStampRec r{};
    r.time = 5;
    r.type = type;
    const std::uint16_t node = kNode;
    std::memcpy(r.objectId, &item, 2);
    std::memcpy(r.objectId + 2, &node, 2);
    std::memcpy(r.objectId + 4, &start, 4);
    std::memcpy(r.objectId + 8, &end, 4);
    ASSERT_EQ(d_fillnew(TIMESTAMPREC, &r, s_.task(), 0), 0);
  }
  static TimeStampId Agenda(std::uint16_t item, std::uint32_t start, std::uint32_t end) {
    TimeStampId id{6, {}};
    const std::uint16_t node = kNode;
    std::memcpy(id.id, &item, 2);
    std::memcpy(id.id + 2, &node, 2);
    std::memcpy(id.id + 4, &start, 4);
    std::memcpy(id.id + 8, &end, 4);
    return id;
  }

  // Declared first because logs_ is built from it; members are destroyed in reverse, so the
  // session goes before the installation.
  kaltest::ScratchInstall inst_;
  caldbtest::Session s_;
  caldbtest::Logs logs_{inst_};
};

TEST_F(PositioningTest, TheInstanceKeyIsSteppedAcrossEventsAndStopsAtItsEnds) {
  AddInstance(1024, 1);
  AddInstance(1024, 2);
  AddInstance(1025, 1);
  // Called for its side effect: it leaves the key on 1024/2, from where GetNext and GetPrev step,
  // as neither is told where to start.
  ASSERT_EQ(XInstanceIdExist(ctx(), 1024, kNode, 2), 0u);
  XInstanceId id{};
  ASSERT_EQ(XInstanceIdGetNext(ctx(), &id), 0u);
  EXPECT_EQ(id.xEventId.eventId, 1025u);
  EXPECT_EQ(id.xEventId.nodeId, kNode);
  EXPECT_EQ(id.instanceId, 1);
  EXPECT_EQ(XInstanceIdGetNext(ctx(), &id), CAL_INSTANCE_NOT_FOUND);
  // The step past the end found nothing to stand on, so the key is placed on 1024/2 again before
  // going back.
  ASSERT_EQ(XInstanceIdExist(ctx(), 1024, kNode, 2), 0u);
  ASSERT_EQ(XInstanceIdGetPrev(ctx(), &id), 0u);
  EXPECT_EQ(id.instanceId, 1);
  EXPECT_EQ(XInstanceIdGetPrev(ctx(), &id), CAL_INSTANCE_NOT_FOUND);
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(PositioningTest, KeyPositionFirstLandsOnTheValueOrTheNextGreater) {
  AddRequest(1024);
  AddRequest(1030);
  struct Case {
    std::uint32_t value;
    bool advance, found, exact;
    std::uint32_t at;  // the request then current
  };
  // Exact tells whether the value itself is in the key, not where the position ended. 1024 with
  // advance lands on 1030 and is still exact; 1030 with advance is exact but finds nothing, as no
  // greater key follows.
  const Case cases[] = {
      {1024, false, true, true, 1024}, {1024, true, true, true, 1030}, {1027, false, true, false, 1030},
      {1030, true, false, true, 0},    {2000, false, false, false, 0},
  };
  for (const Case& c : cases) {
    // Both start as the opposite of what is expected, so a result the call leaves unset fails the
    // case.
    bool found = !c.found, exact = !c.exact;
    ASSERT_EQ(KeyPositionFirst(ctx(), REQUESTREC_RequestId, &c.value, c.advance, &found, &exact), 0u) << c.value;
    EXPECT_EQ(found, c.found) << c.value;
    EXPECT_EQ(exact, c.exact) << c.value;
    if (c.found) {
      RequestRec r{};
      ASSERT_EQ(RequestReadRec(ctx(), &r), 0u);
      EXPECT_EQ(r.RequestId, c.at) << c.value;
    }
  }
  // Scans in file order and from a request.
  bool found = false;
  ASSERT_EQ(RecPositionFirst(ctx(), REQUESTREC, &found), 0u);
  EXPECT_TRUE(found);
  // True steps past 1024 to 1030, the last request, so the RecPositionNext after it finds nothing.
  ASSERT_EQ(RecPositionByRequestIdSet(ctx(), 1024, true, &found), 0u);
  EXPECT_TRUE(found);
  ASSERT_EQ(RecPositionNext(ctx(), &found), 0u);
  EXPECT_FALSE(found);
  // Here a missing request is a status of its own, not a 0 with found cleared.
  EXPECT_EQ(RecPositionByRequestIdSet(ctx(), 1025, false, &found), CAL_REQUEST_NOT_FOUND);
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(PositioningTest, SetPositionsAndCounts) {
  EventRec event{};
  event.xEventId = {1024, kNode, 0};
  ASSERT_EQ(d_fillnew(EVENTREC, &event, s_.task(), 0), 0);
  bool found = true;
  // The event has no instances. With both flags true an empty set is an ordinary answer, 0 with
  // found false; with both false the same set gives CAL_DB_FAILED and a line in dbv.log.
  ASSERT_EQ(SetPositionFirst(ctx(), EVENTINSTANCESET, true, true, &found), 0u);
  EXPECT_FALSE(found);
  EXPECT_TRUE(logs_.Empty());
  EXPECT_EQ(SetPositionFirst(ctx(), EVENTINSTANCESET, false, false, &found), CAL_DB_FAILED);
  EXPECT_EQ(logs_.Read("dbv.log"), kRecordHead + "db_ORVIA ERROR 1 -> SetPositionFirst: d_findfm\n");

  // The bins: a fresh node's item bin holds its counter alone.
  std::int32_t count = -1;
  ASSERT_EQ(SetCountGet(ctx(), ITEMBIN, false, &count), 0u);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(SetPositionFirst(ctx(), ITEMBIN, false, false, &found), 0u);
  EXPECT_TRUE(found);
  NextItemRec next{};
  ASSERT_EQ(NextItemReadRec(ctx(), &next), 0u);
  EXPECT_EQ(next.value, 256);
  // Agrees with the count of 1: after the counter the bin has no further member.
  ASSERT_EQ(SetPositionNext(ctx(), ITEMBIN, &found), 0u);
  EXPECT_FALSE(found);
}

TEST_F(PositioningTest, AnAgendaStampIsFoundByItsItemWhateverTheWindow) {
  AddStamp(6, 300, 100, 200);
  AddStamp(7, 301, 0, 0);  // a security stamp whose grantor is item 301
  // The stored window is 100 to 200, yet an empty, an equal and a different window all find the
  // stamp, since type, item and node decide.
  for (const TimeStampId& id : {Agenda(300, 0, 0), Agenda(300, 100, 200), Agenda(300, 5, 6)}) {
    EXPECT_EQ(TimeStampIdExist(ctx(), id), 0u);
  }
  TimeStampRec r{};
  ASSERT_EQ(TimeStampGetByTimeStampId(ctx(), Agenda(300, 1, 1), &r), 0u);
  EXPECT_EQ(r.type, 6u);
  // Item 299 has no stamp, and the one of item 300 must not be taken for it.
  EXPECT_EQ(TimeStampIdExist(ctx(), Agenda(299, 0, 0)), CAL_TIMESTAMP_NOT_FOUND);
  // The next key after the agenda stamps of item 301 is of another type.
  EXPECT_EQ(TimeStampIdExist(ctx(), Agenda(301, 0, 0)), CAL_TIMESTAMP_NOT_FOUND);
  EXPECT_TRUE(logs_.Empty());

  AddStamp(6, 302, 0, 0);  // never stored by the operations
  // A stored window of 0 to 0 is reported as an error whatever window is asked for, here 7 to 8.
  EXPECT_EQ(TimeStampIdExist(ctx(), Agenda(302, 7, 8)), CAL_TIMESTAMP_EXIST_FAILED);
  EXPECT_EQ(logs_.Read("layer.log"),
            kRecordHead +
                "MORVISK ERRCODE Ox13A6E -> TimeStampIdExist: agenda type with StartTime = EndTime = 0\n");
}

TEST_F(PositioningTest, ChangeStampsNameTheDesignateAndTheHolidayOwner) {
  ctx().actingItem = {300, kNode};
  struct Case {
    std::uint16_t eventClass;
    XItemId signedOn;
    XItemId owner, creator;
  };
  // Class 0 belongs to the acting item 300 and class 1 to item 6. The creator is the signed-on
  // item 400, except in the last case, where item 2 is signed on and 300 is named instead.
  const Case cases[] = {
      {0, {400, kNode}, {300, kNode}, {400, kNode}},
      {1, {400, kNode}, {6, kNode}, {400, kNode}},
      {2, {2, kNode}, {6, kNode}, {300, kNode}},  // an operator signed on: the acting item
  };
  for (const Case& c : cases) {
    ctx().signedOnItem = c.signedOn;
    EventRec e{};
    e.eventClass = c.eventClass;
    ASSERT_EQ(EventLastModifySet(ctx(), &e, 0), 0u);
    EXPECT_EQ(e.owner.itemId, c.owner.itemId) << c.eventClass;
    EXPECT_EQ(e.owner.nodeId, c.owner.nodeId) << c.eventClass;
    EXPECT_EQ(e.creator.itemId, c.creator.itemId) << c.eventClass;
    EXPECT_EQ(e.modifier.itemId, c.creator.itemId) << c.eventClass;
    EXPECT_NE(e.created, 0u);
    EXPECT_EQ(e.modified, e.created);
  }
  EventRec e{};
  // Mode 1 renews only the modified time, where mode 0 set both times to the same value. Other
  // modes, such as 2 and 3 below, return 1, and the event's modified time stays 0.
  EXPECT_EQ(EventLastModifySet(ctx(), &e, 1), 0u);
  EXPECT_EQ(e.created, 0u);
  EXPECT_NE(e.modified, 0u);
  EventRec untouched{};
  EXPECT_EQ(EventLastModifySet(ctx(), &untouched, 2), 1u);
  EXPECT_EQ(untouched.modified, 0u);
  TskRec t{};
  EXPECT_EQ(TskLastModifySet(ctx(), &t, 0), 0u);
  EXPECT_NE(t.created, 0u);
  EXPECT_EQ(TskLastModifySet(ctx(), &t, 3), 1u);
}

TEST(ComparatorTest, IdentifiersAreOrderedUnsignedNodeFirst) {
  // As a signed 16-bit number 40000 would be negative and sort before 300. Item 1 of node 8 still
  // comes after 40000 of node 7, because the node is compared first.
  const XItemId a{300, 7}, b{40000, 7}, c{1, 8};
  EXPECT_EQ(XItemIdByNodeCompare(&a, &b, 4), -1);
  EXPECT_EQ(XItemIdByNodeCompare(&b, &c, 4), -1);
  EXPECT_EQ(XItemIdByNodeCompare(&c, &c, 4), 0);
  const std::uint16_t n1 = 1, n2 = 60000;
  EXPECT_EQ(NodeIdCompare(&n2, &n1, 2), 1);
  const XInstanceId i1{{0x80000000u, 7, 0}, 1, 0}, i2{{5, 8, 0}, 1, 0}, i3{{0x80000000u, 7, 0}, 2, 0};
  EXPECT_EQ(XInstanceIdCompare(&i1, &i2, 12), -1);
  EXPECT_EQ(XInstanceIdCompare(&i3, &i1, 12), 1);
  const XAttendeeId t1{i1, {300, 7}}, t2{i1, {2, 8}};
  EXPECT_EQ(XAttendeeIdCompare(&t1, &t2, 16), -1);
  // Security keys: grantor, then type, then grantee.
  const SecurityKey s1{{1, 7}, {500, 7}, 2}, s2{{1, 7}, {0, 0}, 3};
  EXPECT_EQ(SecurityKeyCompare(&s1, &s2, 12), -1);
  EXPECT_EQ(SecurityKeyCompare(&s2, &s2, 12), 0);
}

}  // namespace
