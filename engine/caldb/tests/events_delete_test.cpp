// Event deletion: one instance, one attendance, a whole event with its
// streams, stamps and task links; the refusals that change nothing; a copy
// held for another node deleted by its home node; the residue clean-up; and a
// failed commit that leaves the event whole.
#include "caldb/events.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "consistency.h"
#include "idbins.h"
#include "caldb/requestq.h"
#include "caldb/security.h"
#include "evdelete_fixture.h"
#include "eventchanges_internal.h"

namespace {

using namespace evdeltest;

class EventDeleteTest : public EventFixture {};

std::set<std::uint16_t> NodesOf(const std::vector<RequestRec>& requests) {
  std::set<std::uint16_t> nodes;
  for (const auto& r : requests) nodes.insert(r.NodeId);
  return nodes;
}

TEST_F(EventDeleteTest, OneInstanceGoesAndEveryNodeOfItsAndTheRemainingAttendeesIsTold) {
  // Instance 2 alone is attended by Finn (node 9) too.
  const XEventId ev =
      Event({.owner = kAnna, .attendees = {kAnna, kFar}, .spans = {{1440, 60}, {2880, 60}, {4320, 60}}});
  Attend(ev, 2, kFarther);
  As(kAnna.itemId);
  const XAttendeeId annaOn2{{ev, 2, 0}, kAnna};
  Task(1, annaOn2);
  Task(2, XAttendeeId{{ev, 3, 0}, kAnna});
  const std::size_t queued = Requests().size();

  ASSERT_EQ(db_EventDeleteById(ctx(), 0, ev, 2, XItemId{}, 0), 0u);

  const auto left = Instances(ev);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].xInstanceId.instanceId, 1u);
  EXPECT_EQ(left[1].xInstanceId.instanceId, 3u);
  EventRec stored{};
  ASSERT_EQ(EventGetByXEventId(ctx(), ev.eventId, ev.nodeId, &stored), 0u);
  EXPECT_EQ(stored.remoteAttendeeCount, 2u);  // Fay's two remaining attendances
  EXPECT_GT(stored.modified, 1000u);
  EXPECT_TRUE(SameItem(stored.modifier, kAnna));
  EXPECT_EQ(Attendances(ev).size(), 4u);
  EXPECT_EQ(Stamps(ev).size(), 2u);  // the deleted attendances of Fay and Finn lost theirs
  const auto tasks = All<TskRec>(TSKREC);
  EXPECT_EQ(tasks[0].attendeeLink.xInstanceId.xEventId.eventId, 0u);  // its attendance went
  EXPECT_EQ(tasks[1].attendeeLink.xInstanceId.instanceId, 3u);        // its own stays
  std::vector<std::string> faults;
  EXPECT_EQ(TaskSideConsistencyWalk(ctx(), &faults), 0u);
  EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), queued + 2);
  const std::vector<RequestRec> deleted(requests.begin() + static_cast<std::ptrdiff_t>(queued), requests.end());
  EXPECT_EQ(NodesOf(deleted), (std::set<std::uint16_t>{8, 9}));
  for (const auto& r : deleted) {
    EXPECT_EQ(r.TrCode, TRCODE_ZWSEVENTDELETED);
    EXPECT_TRUE(SameItem(r.XItemId, kAnna));
    EXPECT_TRUE(SameItem(r.DataXItemId, XItemId{}));
    EXPECT_EQ(r.Data1, ev.eventId);
    EXPECT_EQ(r.Data2, kNode);
    EXPECT_EQ(r.Data3, 2u);
    EXPECT_EQ(r.Data4, 0u);
  }
}

TEST_F(EventDeleteTest, TheLastAttendanceTakesItsInstanceAndTheLastInstanceTheEventWithItsStreamsAndId) {
  const XEventId ev = Event({.owner = kAnna,
                             .attendees = {kAnna, kBob},
                             .spans = {{1440, 60}},
                             .comment = "bring the figures",
                             .attached = "1. budget"});
  EventRec before{};
  ASSERT_EQ(EventGetByXEventId(ctx(), ev.eventId, ev.nodeId, &before), 0u);
  As(kAnna.itemId);

  ASSERT_EQ(db_EventDeleteById(ctx(), 0, ev, 1, kBob, 0), 0u);
  auto left = Instances(ev);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].attendeeCount, 1u);
  EXPECT_TRUE(Requests().empty());  // nobody of another node was concerned

  ASSERT_EQ(db_EventDeleteById(ctx(), 0, ev, 1, kAnna, 0), 0u);
  EXPECT_EQ(Refers(ev), "");
  EXPECT_FALSE(StreamExists(before.commentStream));
  EXPECT_FALSE(StreamExists(before.attachment.streamId));
  EXPECT_TRUE(Streams().empty());  // none left with STREAMOP either
  // The id went back to the bin: it is given again, a generation later.
  Write([&] {
    std::uint32_t next = 0;
    ASSERT_EQ(EventIdGetNext(ctx(), &next), 0u);
    EXPECT_EQ(next, IdNextGeneration(ev.eventId));
  });
}

TEST_F(EventDeleteTest, AWholeEventGoesWithEverythingThatReferredToIt) {
  const XEventId ev = Event({.owner = kAnna,
                             .attendees = {kAnna, kBob, kFar},
                             .spans = {{1440, 60}, {2880, 60}},
                             .comment = "c",
                             .attached = "a"});
  const XEventId other = Event({.owner = kAnna, .attendees = {kAnna, kFar}, .spans = {{1440, 30}}});
  Task(1, XAttendeeId{{ev, 1, 0}, kBob});
  Task(2, XAttendeeId{{other, 1, 0}, kAnna});
  const std::string otherBefore = Refers(other);
  As(kAnna.itemId);

  ASSERT_EQ(db_EventDeleteById(ctx(), 0, ev, 0, XItemId{}, 0), 0u);
  EXPECT_EQ(Refers(ev), "");
  EXPECT_EQ(Streams().size(), 0u);
  EXPECT_EQ(Refers(other), otherBefore);  // the other event keeps all of its own
  EXPECT_EQ(Attendances(other).size(), 2u);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].NodeId, 8u);
  EXPECT_EQ(requests[0].Data3, 0u);
  // The day key of Bob's attendances is gone with them.
  bool found = true, exact = false;
  const IdKey day = IdKey().u16(kNode).u16(kBob.itemId).u16(DayOf(1440, 60));
  ASSERT_EQ(KeyPositionFirst(ctx(), ATTENDEEREC_dayKey, day.data(), false, &found, &exact), 0u);
  EXPECT_FALSE(exact);
}

TEST_F(EventDeleteTest, RefusalsChangeNothing) {
  const XEventId ev = Event({.owner = kAnna, .attendees = {kAnna, kBob}, .spans = {{1440, 60}, {2880, 60}}});
  const XEventId holiday =
      Event({.owner = {kHolidayopItem, kNode}, .attendees = {kAnna, kBob}, .spans = {{1440, 1}}, .eventClass = 2});
  struct Case {
    const char* what;
    XItemId actor;
    std::uint32_t mode;
    XEventId event;
    std::uint16_t instance;
    XItemId attendee;
    std::uint32_t changeTime;
    MV_Status expected;
  };
  const Case cases[] = {
      {"an attendee of every instance", kAnna, 0, ev, 0, kBob, 0, CAL_DEL_ATTENDEE_OF_ALL},
      {"an attendee, not the owner", kBob, 0, ev, 1, kBob, 0, CAL_NO_RIGHT},
      {"another user", kCleo, 0, ev, 0, {}, 0, CAL_NO_RIGHT},
      {"the propagation operator on a local event", {kZwsopItem, kNode}, 0, ev, 0, {}, 0, CAL_NO_RIGHT},
      {"one attendee of a node-wide holiday", {kSysopItem, kNode}, 0, holiday, 1, kBob, 0, CAL_EV_CLASS2_ATTENDEES},
      {"an unknown event", kAnna, 0, {ev.eventId + 99, kNode, 0}, 0, {}, 0, CAL_EVENT_NOT_FOUND},
      {"an unknown instance", kAnna, 0, ev, 7, {}, 0, CAL_INSTANCE_NOT_FOUND},
      {"an unknown attendance", kAnna, 0, ev, 1, kCleo, 0, CAL_ATTENDEE_NOT_FOUND},
      {"mode 1", kAnna, 1, ev, 0, {}, 0, CAL_BAD_MODE},
      {"a change time on a local event", {kZwsopItem, kNode}, 0, ev, 0, {}, 5000, CAL_NOT_REMOTE_ITEM},
  };
  const std::string before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.actor.itemId, c.actor.nodeId);
    EXPECT_EQ(db_EventDeleteById(ctx(), c.mode, c.event, c.instance, c.attendee, c.changeTime), c.expected);
    EXPECT_EQ(Snapshot(), before);
  }
  // Only the refusal that is not the client's business reaches the log.
  const std::string ops = logs_.Read("ops.log");
  EXPECT_NE(ops.find("db_EventDeleteById: AllInstAnAtndDel not implemented"), std::string::npos) << ops;
  EXPECT_EQ(ops.find("CanModifyEvent"), std::string::npos) << ops;
  ctx().baseOpen = false;
  EXPECT_EQ(db_EventDeleteById(ctx(), 0, ev, 0, {}, 0), CAL_BASE_NOT_OPEN);
}

// A copy of node 8's event, held because Anna attends it; Fay of node 8
// attends it too.
class HeldCopyTest : public EventFixture {
 protected:
  XEventId Copy() {
    return Event({.owner = kFar,
                  .attendees = {kFar, kAnna},
                  .spans = {{1440, 60}, {2880, 60}},
                  .homeNode = 8,
                  .eventId = 77,
                  .stampTime = 1000});
  }
  MV_Status HomeDeletes(XEventId ev, std::uint16_t instance, XItemId attendee, std::uint32_t when) {
    As(kZwsopItem);
    return db_EventDeleteById(ctx(), 0, ev, instance, attendee, when);
  }
};

TEST_F(HeldCopyTest, TheLastLocalAttendanceTakesTheCopyWholeUnlessAHeldAgendaNeedsIt) {
  const XEventId ev = Copy();
  ASSERT_EQ(HomeDeletes(ev, 1, kAnna, 2000), 0u);
  EXPECT_EQ(Instances(ev).size(), 2u);  // Anna still attends instance 2
  ASSERT_EQ(HomeDeletes(ev, 2, kAnna, 2000), 0u);
  EXPECT_EQ(Refers(ev), "");        // no stamp of any component is left either
  EXPECT_TRUE(Requests().empty());  // the home node is told nothing of its own deletion

  const XEventId kept = Copy();
  HoldAgenda(kFar);
  ASSERT_EQ(HomeDeletes(kept, 1, kAnna, 2000), 0u);
  ASSERT_EQ(HomeDeletes(kept, 2, kAnna, 2000), 0u);
  EXPECT_EQ(Instances(kept).size(), 2u);  // Fay's agenda is held here
  EXPECT_EQ(Attendances(kept).size(), 2u);
  EventRec stored{};
  ASSERT_EQ(EventGetByXEventId(ctx(), kept.eventId, kept.nodeId, &stored), 0u);
  EXPECT_EQ(stored.remoteAttendeeCount, 0u);
}

TEST_F(HeldCopyTest, ADeletionNoNewerThanTheCopyOrOfNothingHeldIsRefused) {
  const XEventId ev = Copy();
  const std::string before = Snapshot();
  EXPECT_EQ(HomeDeletes(ev, 1, kAnna, 1000), CAL_NOT_APPLICABLE);  // as old as the stamp
  EXPECT_EQ(HomeDeletes(ev, 0, {}, 999), CAL_NOT_APPLICABLE);
  EXPECT_EQ(HomeDeletes(ev, 5, {}, 2000), CAL_NOT_APPLICABLE);  // no such instance held
  EXPECT_EQ(HomeDeletes({78, 8, 0}, 0, {}, 2000), CAL_NOT_APPLICABLE);
  EXPECT_EQ(Snapshot(), before);
  // A whole copy deleted by a newer change goes with every stamp.
  ASSERT_EQ(HomeDeletes(ev, 0, {}, 2000), 0u);
  EXPECT_EQ(Refers(ev), "");
}

TEST_F(EventDeleteTest, TheResidueCleanUpRemovesWhatOnlyTheKeysStillFind) {
  const XEventId ev = Event({.owner = kAnna, .attendees = {kAnna, kFar}, .spans = {{1440, 60}, {2880, 60}}});
  const XEventId other = Event({.owner = kAnna, .attendees = {kAnna}, .spans = {{1440, 60}}});
  Task(1, XAttendeeId{{ev, 2, 0}, kAnna});
  // The event record is lost; its instances and attendances stay behind,
  // found only by their keys.
  Write([&] {
    ASSERT_EQ(EventGetByXEventId(ctx(), ev.eventId, ev.nodeId, nullptr), 0u);
    ASSERT_EQ(d_disdel(ctx().task, ctx().nodeDb), 0);
  });
  const std::string before = Snapshot();
  As(kAnna.itemId);
  EXPECT_EQ(db_EventResidueDeleteById(ctx(), 0, ev.eventId, ev.nodeId), CAL_NO_RIGHT);
  As(kSysopItem);
  EXPECT_EQ(db_EventResidueDeleteById(ctx(), 1, ev.eventId, ev.nodeId), CAL_BAD_MODE);
  EXPECT_EQ(Snapshot(), before);

  ASSERT_EQ(db_EventResidueDeleteById(ctx(), 0, ev.eventId, ev.nodeId), 0u);
  EXPECT_EQ(Refers(ev), "");
  EXPECT_EQ(Attendances(other).size(), 1u);
  As(kZwsopItem);  // the propagation operator may too; nothing is left to do
  EXPECT_EQ(db_EventResidueDeleteById(ctx(), 0, ev.eventId, ev.nodeId), 0u);
  // A whole event goes too, streams included.
  const XEventId whole = Event({.owner = kAnna, .attendees = {kAnna}, .spans = {{1440, 60}}, .comment = "x"});
  ASSERT_EQ(db_EventResidueDeleteById(ctx(), 0, whole.eventId, whole.nodeId), 0u);
  EXPECT_EQ(Refers(whole), "");
  EXPECT_TRUE(Streams().empty());
}

TEST_F(EventDeleteTest, AFailedCommitLeavesTheEventWhole) {
  const XEventId ev = Event({.owner = kAnna, .attendees = {kAnna, kFar}, .spans = {{1440, 60}}, .comment = "c"});
  Task(1, XAttendeeId{{ev, 1, 0}, kAnna});
  const std::string before = Snapshot();
  As(kAnna.itemId);
  rdbtest::twin().fail(pl::FileOp::kWrite, "*tmp*.log", 0, EIO);  // the transaction log
  EXPECT_NE(db_EventDeleteById(ctx(), 0, ev, 0, {}, 0), 0u);
  rdbtest::twin().clear_plan();
  EXPECT_EQ(Snapshot(), before);
  // And the deletion still goes through afterwards.
  ASSERT_EQ(db_EventDeleteById(ctx(), 0, ev, 0, {}, 0), 0u);
  EXPECT_EQ(Refers(ev), "");
}

}  // namespace
