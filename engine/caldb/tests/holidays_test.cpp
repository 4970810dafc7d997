// Holiday attendance: a new user attends every instance of every holiday of
// its node, within the creation of the user; a resource attends none, and
// events of other owners are not touched.
#include "holidays.h"

#include <gtest/gtest.h>

#include "items_fixture.h"

namespace {

using namespace kalvor;
using itemtest::kNode;

TEST(SpanDayNumber, SpansThatEndOnTheirStartDayHaveOne) {
  const struct {
    std::uint32_t start, duration;
    std::uint16_t day;
  } cases[] = {
      {0, 60, 1},                 // the first hour of 1 January 1991
      {9 * 1440 + 540, 60, 10},   // 09:00 on day 10
      {9 * 1440 + 1380, 120, 0},  // 23:00 for two hours crosses midnight
      {9 * 1440, 1440, 0},        // a whole day ends at the next midnight
      {9 * 1440 + 1439, 0, 10},   // an empty span in the last minute
  };
  for (const auto& c : cases) EXPECT_EQ(SpanDayNumber(c.start, c.duration), c.day) << c.start << "+" << c.duration;
}

class HolidayTest : public itemtest::ItemFixture {};

TEST_F(HolidayTest, ANewUserAttendsEveryInstanceOfEveryHoliday) {
  const XItemId holidayOp{kHolidayopItem, kNode};
  AddEvent(1024, holidayOp, 1, {{1440, 1440}, {2 * 1440, 1440}, {3 * 1440 + 600, 60}});
  AddEvent(1025, holidayOp, 2, {{10 * 1440, 1440}, {11 * 1440, 1440}});
  AddEvent(1026, XItemId{kSysopItem, kNode}, 1, {{1440, 1440}});  // class 1, but not a holiday's owner

  const XItemId room = Allocate(ITEM_RESOURCE);
  EXPECT_TRUE(All<AttendeeRec>(ATTENDEEREC).empty());

  const XItemId user = Allocate(ITEM_USER);
  const std::vector<AttendeeRec> attendees = All<AttendeeRec>(ATTENDEEREC);
  ASSERT_EQ(attendees.size(), 5u);
  const std::uint16_t wantDays[] = {0, 0, 4, 0, 0};
  for (std::size_t i = 0; i < attendees.size(); ++i) {
    const AttendeeRec& a = attendees[i];
    EXPECT_TRUE(SameItem(a.xAttendeeId.xItemId, user));
    EXPECT_NE(a.xAttendeeId.xInstanceId.xEventId.eventId, 1026u);
    EXPECT_EQ(a.day, wantDays[i]) << i;
    EXPECT_EQ(a.attendeeBits, 1u);  // the defaults of a fresh attendance
    EXPECT_EQ(a.attendeeFlags[5], 1);
    InstanceRec instance{};
    const XInstanceId& id = a.xAttendeeId.xInstanceId;
    ASSERT_EQ(InstanceGetByXInstanceId(ctx(), id.xEventId.eventId, kNode, id.instanceId, &instance), 0u);
    EXPECT_EQ(a.start, instance.start);
    EXPECT_EQ(a.duration, instance.duration);
    EXPECT_EQ(instance.attendeeCount, 3u);
  }
  InstanceRec other{};
  ASSERT_EQ(InstanceGetByXInstanceId(ctx(), 1026, kNode, 1, &other), 0u);
  EXPECT_EQ(other.attendeeCount, 2u);
  EXPECT_FALSE(SameItem(room, user));
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(HolidayTest, AFailedAttendanceUndoesTheWholeCreation) {
  AddEvent(1024, XItemId{kHolidayopItem, kNode}, 1, {{1440, 1440}, {2 * 1440, 1440}});
  // An attendance of item 256 left behind on the second holiday: the new
  // user's own attendance there is a duplicate.
  Write([&] {
    AttendeeRec stale{};
    stale.xAttendeeId = {{{1024, kNode, 0}, 2, 0}, {256, kNode}};
    ASSERT_EQ(AttendeeMakeNew(ctx(), stale), 0u);
  });
  XItemId id{1, 1};
  EXPECT_EQ(db_ItemAllocate(ctx(), 0, ITEM_USER, "", &id), CAL_DUPLICATE);
  EXPECT_TRUE(SameItem(id, XItemId{}));
  EXPECT_FALSE(Exists(XItemId{256, kNode}));
  EXPECT_EQ(SecurityKeyExist(ctx(), SecurityKey{{256, kNode}, {}, 1}), CAL_SECURITY_NOT_FOUND);
  EXPECT_EQ(All<AttendeeRec>(ATTENDEEREC).size(), 1u);
  for (const InstanceRec& instance : All<InstanceRec>(INSTANCEREC)) EXPECT_EQ(instance.attendeeCount, 2u);
  EXPECT_NE(logs_.Read("ops.log").find("db_ItemAllocate: ItemAddToHolidayAll"), std::string::npos);
}

}  // namespace
