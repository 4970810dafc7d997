// Event deletion, instance copies and the residue clean-up over the wire
// against a real kalengd beside a real lock manager: requests 267, 382 and
// 486 with the statuses their clients expect, and the node as they leave it.
#include "caldb/idtypes.h"
#include "recaccess.h"
#include "caldb/status.h"
#include "evwire_fixture.h"
#include "recorddb/records.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Call;
using kalvor::XEventId;
using kalvor::XItemId;

class EventDeleteWire : public evwire::EventWire {
 protected:
  // An event of Ann's made over the wire, attended by Ann and Bob.
  XEventId Meeting(TrHandle ann, std::vector<evwire::Occurrence> spans, const std::string& comment) {
    KalXId id{};
    EXPECT_EQ(Create(ann, Event(0, "Planning"), {Ann(), Bob()}, spans, comment, "", &id), 0u);
    return XEventId{id.id, id.nodeId, 0};
  }

  static MV_Status Delete(TrHandle trh, XEventId ev, std::uint16_t instance, XItemId attendee = {},
                          std::uint32_t mode = 0) {
    const KalU32 m{mode};
    const KalXId e{ev.eventId, ev.nodeId};
    const KalU16 i{instance};
    const KalXItemId a{attendee.itemId, attendee.nodeId};
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbEventDeleteById,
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
    const MV_Status st =
        Call(trh, REQ_dbEvInstCopy,
             {TrPutStruct(I_MODE, &m), TrPutStruct(I_XINSTANCEID, &source), TrPutStruct(I_TIME, &s)},
             {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XINSTANCEID, out)});
    return st != 0 ? st : status;
  }
  static MV_Status Residue(TrHandle trh, XEventId ev, std::uint32_t mode = 0) {
    const KalU32 m{mode};
    const KalXId e{ev.eventId, ev.nodeId};
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_dbEventResidueDeleteByID,
                              {TrPutStruct(I_MODE, &m), TrPutStruct(I_XEVENTID, &e)},
                              {TrGetStruct<I_ERRCODE>(&status)});
    return st != 0 ? st : status;
  }
};

TEST_F(EventDeleteWire, DeletionsCopiesAndTheResidueCleanUpAnswerTheirStatuses) {
  TrHandle ann = Session(Ann());
  const XEventId meeting = Meeting(ann, {{1440, 60, 0}, {2880, 60, 0}}, "bring the figures");
  const XEventId other = Meeting(ann, {{1440, 30, 0}}, "");

  TrHandle bob = Session(Bob());
  EXPECT_EQ(Delete(bob, meeting, 0), CAL_NO_RIGHT);  // an attendee may not delete the event
  EXPECT_EQ(Residue(bob, meeting), CAL_NO_RIGHT);    // only the node's operators clean up
  KalXInstanceId copy{};
  EXPECT_EQ(Copy(bob, 0x80000000u, meeting, 1, 5000, &copy), 0u);  // an attendee copies it as his own
  EXPECT_NE(copy.event.id, meeting.eventId);
  EXPECT_EQ(copy.instanceId, 1u);
  const XEventId bobs{copy.event.id, copy.event.nodeId, 0};
  Close(bob);

  EXPECT_EQ(Delete(ann, meeting, 0, {Bob(), 1}), CAL_FAILED);  // an attendee of every instance: not offered
  EXPECT_NE(EngLog().find("TR_dbEventDeleteById: db_EventDeleteById"), std::string::npos) << EngLog();
  EXPECT_EQ(Delete(ann, meeting, 7), CAL_INSTANCE_NOT_FOUND);
  EXPECT_EQ(Delete(ann, meeting, 1, {999, 1}), CAL_ATTENDEE_NOT_FOUND);
  EXPECT_EQ(Delete(ann, meeting, 0, {}, 1), CAL_BAD_MODE);
  EXPECT_EQ(Copy(ann, 1, meeting, 1, 0, &copy), CAL_COPY_START_ZERO);
  EXPECT_EQ(copy.event.id, 0u);  // a failed copy answers a zero id
  EXPECT_EQ(copy.instanceId, 0u);
  EXPECT_EQ(Copy(ann, 1, meeting, 1, 7000, &copy), 0u);
  EXPECT_EQ(copy.event.id, meeting.eventId);
  EXPECT_EQ(copy.instanceId, 3u);
  EXPECT_EQ(Copy(ann, 2, meeting, 1, 7000, &copy), CAL_BAD_MODE);

  EXPECT_EQ(Delete(ann, meeting, 2), 0u);
  EXPECT_EQ(Delete(ann, meeting, 1, {Bob(), 1}), 0u);
  EXPECT_EQ(Delete(ann, meeting, 0), 0u);
  EXPECT_EQ(Delete(ann, meeting, 0), CAL_EVENT_NOT_FOUND);
  Close(ann);

  TrHandle sysop = Session(1);
  EXPECT_EQ(Residue(sysop, other, 1), CAL_BAD_MODE);
  EXPECT_EQ(Residue(sysop, other), 0u);
  Close(sysop);
  StopEngine();

  // Nothing of either event is left, and no stream of theirs; Bob's copy
  // stays with its own comment.
  engtest::NodeSession s(nodeDir_, 1);
  for (const XEventId ev : {meeting, other}) {
    EXPECT_EQ(EventGetByXEventId(s.ctx(), ev.eventId, ev.nodeId, nullptr), CAL_EVENT_NOT_FOUND);
    for (std::uint16_t i : {1, 2, 3}) {
      EXPECT_EQ(InstanceGetByXInstanceId(s.ctx(), ev.eventId, ev.nodeId, i, nullptr), CAL_INSTANCE_NOT_FOUND);
    }
  }
  kalvor::EventRec kept{};
  ASSERT_EQ(EventGetByXEventId(s.ctx(), bobs.eventId, bobs.nodeId, &kept), 0u);
  EXPECT_TRUE(SameItem(kept.owner, XItemId{Bob(), 1}));
  ASSERT_NE(kept.commentStream, 0u);
  std::uint32_t streams = 0;
  for (DB_STATUS st = d_recfrst(kalvor::STREAMREC, s.task(), 0); st == 0; st = d_recnext(s.task(), 0)) ++streams;
  EXPECT_EQ(streams, 1u);
}

}  // namespace

namespace {

// The residue clean-up deletes the streams of an event it finds whole inside
// its own transaction, under the locks of the engine's lock manager.
TEST_F(EventDeleteWire, TheResidueCleanUpTakesAWholeEventsStreamsWithIt) {
  TrHandle ann = Session(Ann());
  KalXId id{};
  ASSERT_EQ(Create(ann, Event(0, "Planning"), {Ann(), Bob()}, {{1440, 60, 0}}, "the figures", "a file", &id), 0u);
  Close(ann);
  TrHandle sysop = Session(1);
  EXPECT_EQ(Residue(sysop, XEventId{id.id, id.nodeId, 0}), 0u);
  Close(sysop);
  StopEngine();
  engtest::NodeSession s(nodeDir_, 1);
  EXPECT_EQ(EventGetByXEventId(s.ctx(), id.id, id.nodeId, nullptr), CAL_EVENT_NOT_FOUND);
  std::uint32_t streams = 0;
  for (DB_STATUS st = d_recfrst(kalvor::STREAMREC, s.task(), 0); st == 0; st = d_recnext(s.task(), 0)) ++streams;
  EXPECT_EQ(streams, 0u);
}

}  // namespace
