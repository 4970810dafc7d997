// The event-side consistency walk on a node whose events were made by the
// event creation, then damaged by hand in one way each.
#include "consistency.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recaccess.h"
#include "evcreate_fixture.h"
#include "recorddb/records.h"

namespace {

using evtest::kAnn;
using evtest::kBob;
using evtest::kCid;
using evtest::kRoom;

// Builds two sound events through the creation call, then shows that the consistency walk reports
// nothing on them and names each kind of damage done to them. The fixture makes a meeting of Ann's
// with two instances and a comment stream, and a lunch of Bob's. Each damage goes around the
// creation call, straight to the records, inside a transaction that is aborted after the walk, so
// the cases share one node without affecting each other.
class ConsistencyWalk : public evtest::EventFixture {
 protected:
  void SetUp() override {
    EventFixture::SetUp();
    ASSERT_EQ(Create(Event(), {kAnn, kBob, kRoom}, {{600, 60}, {3000, 1500}}, &meeting_, 0,
                     Upload("agenda", kAnn)),
              0u);
    As(kBob);
    ASSERT_EQ(Create(Event(0, "Lunch"), {kBob, kCid}, {{720, 45}}, &lunch_), 0u);
  }

  // The walk returns 0 even when it finds damage. Faults come back only through the vector, so a
  // non-zero status means the walk itself failed.
  std::vector<std::string> Faults() {
    std::vector<std::string> faults;
    EXPECT_EQ(EventSideConsistencyWalk(ctx(), &faults), 0u);
    return faults;
  }
  kalvor::XAttendeeId Attendee(const kalvor::XEventId& e, std::uint16_t instance, kalvor::XItemId item) const {
    return {{e, instance, 0}, item};
  }

  kalvor::XEventId meeting_{}, lunch_{};
};

TEST_F(ConsistencyWalk, FindsNothingOnANodeTheOperationsMade) { EXPECT_EQ(Faults(), std::vector<std::string>{}); }

// Each damage must be named by a fault containing its text.
TEST_F(ConsistencyWalk, FindsEachHandMadeDamage) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* found;
  };
  const std::vector<Case> cases = {
      {"attendee record left in its key only",
       [&] {
         // The lookup with no output record is there to make the attendance the current record,
         // which d_setmr then turns into the set's current member for d_discon.
         ASSERT_EQ(AttendeeGetByXAttendeeId(ctx(), Attendee(lunch_, 1, kCid), nullptr), 0u);
         ASSERT_EQ(d_setmr(kalvor::INSTANCEATTENDEESET, ctx().task, ctx().nodeDb), 0);
         ASSERT_EQ(d_discon(kalvor::INSTANCEATTENDEESET, ctx().task, ctx().nodeDb), 0);
       },
       "attendee 302/7: in 0 attendee sets, found by key only"},
      {"orphan instance",
       [&] {
         kalvor::InstanceRec rec{};
         // No event 9999 exists and the record is never connected to an event's set, so the
         // instance has no owner by key or by set.
         rec.xInstanceId = {{9999, evtest::kNode, 0}, 1, 0};
         rec.start = 100;
         rec.duration = 10;
         ASSERT_EQ(d_fillnew(kalvor::INSTANCEREC, &rec, ctx().task, ctx().nodeDb), 0);
       },
       "event 9999/7 instance 1: an orphan instance"},
      {"orphan attendee record",
       [&] {
         kalvor::AttendeeRec rec{};
         rec.xAttendeeId = Attendee({lunch_.eventId, lunch_.nodeId, 0}, 5, kAnn);
         ASSERT_EQ(AttendeeMakeNew(ctx(), rec), 0u);
       },
       "instance 5 attendee 300/7: an orphan attendee record"},
      {"stream left with STREAMOP",
       [&] {
         kalvor::StreamRec rec{};
         rec.STREAMKEY = 888888;
         rec.STREAMOWNERKEY = {kStreamopItem, evtest::kNode};
         ASSERT_EQ(d_fillnew(kalvor::STREAMREC, &rec, ctx().task, ctx().nodeDb), 0);
       },
       "stream 888888: still owned by STREAMOP"},
      {"event naming a stream that is gone",
       [&] {
         kalvor::EventRec rec{};
         ASSERT_EQ(EventGetByXEventId(ctx(), lunch_.eventId, lunch_.nodeId, &rec), 0u);
         rec.commentStream = 999999;
         ASSERT_EQ(EventModify(ctx(), rec), 0u);
       },
       "its comment stream 999999 does not exist"},
      {"instance moved without its attendee copies",
       [&] {
         kalvor::InstanceRec rec{};
         // Instance 2 moves from minute 3000 to 4440, while its attendees' copies still say 3000.
         ASSERT_EQ(InstanceGetByXInstanceId(ctx(), meeting_.eventId, meeting_.nodeId, 2, &rec), 0u);
         rec.start += 1440;
         ASSERT_EQ(InstanceModify(ctx(), rec), 0u);
       },
       "instance 2 attendee 301/7: its time differs"},
      {"attendee day number not its instance's",
       [&] {
         kalvor::AttendeeRec rec{};
         ASSERT_EQ(AttendeeGetByXAttendeeId(ctx(), Attendee(meeting_, 1, kBob), &rec), 0u);
         // Instance 1 runs from minute 600 to 660, which is day 1. Start and duration stay right,
         // so only the day number is wrong.
         rec.day = 77;
         ASSERT_EQ(AttendeeModify(ctx(), rec), 0u);
       },
       "attendee 301/7: a day number that is not its instance's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The walk runs before the abort, within the same transaction, and so sees the uncommitted
    // damage.
    ASSERT_EQ(d_trbegin("Damage", ctx().task), 0);
    c.damage();
    const std::vector<std::string> faults = Faults();
    ASSERT_EQ(d_trabort(ctx().task), 0);  // the next case starts from the sound node
    bool named = false;
    // One matching fault is enough, since a single damage may break several rules at once.
    for (const std::string& f : faults) named |= f.find(c.found) != std::string::npos;
    EXPECT_TRUE(named) << testing::PrintToString(faults);
    EXPECT_EQ(Faults(), std::vector<std::string>{});
  }
}

}  // namespace
