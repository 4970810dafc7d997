// Selections into result sets and the pages read from them: the agenda
// window by day key (multi-day spans, window edges), limits and counting,
// the statuses of bad windows and item lists, owner and instance selections,
// and pages that never split an event.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "caldb/events.h"
#include "caldb/items.h"
#include "evread_fixture.h"

namespace {

using namespace evreadtest;

// Runs selections against a store of small hand-built events and checks the result sets, counts,
// flags and pages that come back. Control follows one path: AddEvent fills the store, a
// db_...Select call turns a request into a set id and a count, and Page reads that set through the
// matching enumeration call, with kind 1 from the start and kind 2 onward from the last page.
// Agenda wraps the attendance selection and leaves its set id and count in lastSet_ and
// lastCount_, which later steps of a test read. The derived fixture adds Bob's four events and
// reduces each kind of answer to a View, so that one expected table can be held against reads by
// id and against paged sets. Rights depend on ctx().actingItem, so tests change it before the call
// they check.
class SelectTest : public ReadFixture {
 protected:
  // The agenda of `items` (none: all) over [start, end]: the attendances in
  // the set, as (event, instance, item) in set order.
  MV_Status Agenda(std::vector<XItemId> items, std::uint32_t start, std::uint32_t end,
                   std::vector<std::tuple<int, int, int>>* found, std::uint32_t limit = 0,
                   std::uint8_t* reached = nullptr, std::uint32_t mode = 0) {
    // The checks in this helper are EXPECT rather than ASSERT because a fatal gtest assertion
    // returns void and cannot stand in a function that returns a status.
    MV_ListHandle list = nullptr;
    EXPECT_EQ(MV_ListCreate(&list, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
    for (const XItemId& i : items) EXPECT_EQ(MV_ListAddLast(list, &i, nullptr), 0u);
    // These locals take the outputs, so the caller may leave out `reached` and `found`, while the
    // set id and count are kept for every call, failed ones included.
    std::uint32_t setId = 0, count = 0;
    std::uint8_t flag = 0;
    const MV_Status st =
        db_AttendSelect(ctx(), mode, kAnna, 0, 0, 0, 0, 0, start, end, 0, 0, list, limit, &setId, &count, &flag);
    (void)MV_ListDestroy(&list);  // test clean-up
    if (reached != nullptr) *reached = flag;
    // Overwritten by each call: a test that needs an earlier set after another Agenda call has to
    // copy the id first.
    lastSet_ = setId;
    lastCount_ = count;
    if (found != nullptr) {
      // Cleared even when the selection failed or only counted, so `found` is empty then and holds
      // nothing from an earlier call.
      found->clear();
      if (st == 0 && mode == 0) {
        // Reading the set here also starts it. A test that needs a set nobody has read must pass a
        // null `found`. The read asks for 1000 attendances in one page, ample for these tests.
        for (const AttendeeRec& a : Page(setId, 1000).attendees)
          found->emplace_back(a.xAttendeeId.xInstanceId.xEventId.eventId, a.xAttendeeId.xInstanceId.instanceId,
                              a.xAttendeeId.xItemId.itemId);
      }
    }
    return st;
  }
  // The answer of one enumeration: the status, the counts and end flag in `page`, and the records
  // themselves as vectors, so tests need not handle lists.
  struct PageOut {
    MV_Status status = 0;
    EnumPage page;
    std::vector<EventRec> events;
    std::vector<InstanceRec> instances;
    std::vector<AttendeeRec> attendees;
  };
  // One page of an attendee (or event, instance) set with every part asked.
  PageOut Page(std::uint32_t setId, std::uint32_t maximum, std::uint32_t kind = 1, int which = 0) {
    // `which` picks the call: 0 reads an attendance set, 1 an event set, any other value an
    // instance set. The set's class must match, or the call answers CAL_WRONG_SET_CLASS. The
    // instance call takes its lists as events, instances, attendees, the reverse of the other two.
    Lists l;
    PageOut out;
    if (which == 0)
      out.status = db_AttendEnum(ctx(), kind, 0, setId, maximum, l.attendees, l.instances, l.events, &out.page);
    else if (which == 1)
      out.status = db_EventEnum(ctx(), kind, 0, setId, maximum, l.attendees, l.instances, l.events, &out.page);
    else
      out.status = db_InstanceEnum(ctx(), kind, 0, setId, maximum, l.events, l.instances, l.attendees, &out.page);
    // The counts come from the page just filled, so each vector has the length the page reports.
    out.events = Elements<XEventId, EventRec>(l.events, out.page.events);
    out.instances = Elements<XInstanceId, InstanceRec>(l.instances, out.page.instances);
    out.attendees = Elements<XAttendeeId, AttendeeRec>(l.attendees, out.page.attendees);
    return out;
  }

  // Set id of the latest Agenda call; 0 after a call that only counted.
  std::uint32_t lastSet_ = 0;
  // Count of the latest Agenda call, limited by its `limit` when one was given.
  std::uint32_t lastCount_ = 0;
};

using Found = std::vector<std::tuple<int, int, int>>;

// Both edges of a window are inclusive. Event 1 runs from minute 540 to 600 of day 10, so a window
// ending at 540 or starting at 600 finds it, and one ending at 539 or starting at 601 does not.
TEST_F(SelectTest, TheAgendaHoldsExactlyTheWindowsAttendancesMultiDayOnesIncluded) {
  AddEvent(1, kAnna, {{At(10, 540), 60, {kAnna}}});         // 09:00-10:00 on day 10
  AddEvent(2, kAnna, {{At(9, 1380), 120, {kAnna, kBob}}});  // 23:00 day 9 to 01:00 day 10: day number 0
  // It ends at minute 0 of day 9, which is why the window from At(9, 0) finds it and the one from
  // At(9, 1) does not.
  AddEvent(3, kAnna, {{At(8, 0), 1440, {kAnna}}});          // the whole of day 8: day number 0
  AddEvent(4, kAnna, {{At(12, 600), 30, {kAnna}}, {At(20, 600), 30, {kAnna}}});
  AddEvent(5, kBob, {{At(10, 600), 30, {kBob}}});       // not Anna's
  // The last window ends at minute 0xFFFFFFFF, which is day 2982616. Cut to 16 bits that day would
  // be 33496, less than 40000, and this event would drop out of the window.
  AddEvent(6, kAnna, {{At(40000, 600), 30, {kAnna}}});  // past the 16-bit wrap of the window's last day
  struct Case {
    const char* name;
    std::uint32_t start, end;
    Found found;
  };
  // A window of 0 to 0 means no window at all, so "everything" lists each attendance of Anna's,
  // event 4 twice for its two instances.
  const std::vector<Case> cases = {
      {"day 10", At(10, 0), At(10, 1439), {{1, 1, 300}, {2, 1, 300}}},
      {"day 9 but its first minute", At(9, 1), At(9, 1439), {{2, 1, 300}}},
      {"day 9 from the end of day 8", At(9, 0), At(9, 1439), {{2, 1, 300}, {3, 1, 300}}},
      {"day 8 only", At(8, 0), At(8, 1439), {{3, 1, 300}}},
      {"ends at the instance's start", At(10, 0), At(10, 540), {{1, 1, 300}, {2, 1, 300}}},
      {"ends a minute before it", At(10, 61), At(10, 539), {}},
      {"starts at the instance's end", At(10, 600), At(11, 0), {{1, 1, 300}}},
      {"starts a minute after it", At(10, 601), At(11, 0), {}},
      {"across days 11 to 13", At(11, 0), At(13, 0), {{4, 1, 300}}},
      {"everything", 0, 0, {{1, 1, 300}, {4, 1, 300}, {4, 2, 300}, {2, 1, 300}, {3, 1, 300}, {6, 1, 300}}},
      {"to the end of the clock", At(40000, 0), 0xFFFFFFFFu, {{6, 1, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Found found;
    ASSERT_EQ(Agenda({kAnna}, c.start, c.end, &found), 0u);
    // The cases fix which attendances are found, not their order, so both sides are sorted before
    // they are compared.
    std::sort(found.begin(), found.end());
    Found want = c.found;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);
    EXPECT_EQ(lastCount_, want.size());
  }
}

// Calls db_AttendSelect directly because Agenda has no parameters for the reminder window, which
// has its own range status.
TEST_F(SelectTest, BadWindowsAndItemListsGiveTheirStatusesAndNoSet) {
  AddEvent(1, kAnna, {{At(10, 540), 60, {kAnna}}});
  struct Case {
    const char* name;
    std::vector<XItemId> items;
    std::uint32_t start, end, remStart, remEnd, mode;
    MV_Status status;
  };
  // Each row has one thing wrong, so the expected status cannot come from another check. The two
  // range rows give an end of 5 below a start of 10.
  const std::vector<Case> cases = {
      {"end before start", {kAnna}, 10, 5, 0, 0, 0, CAL_AGENDA_RANGE},
      {"reminder end before start", {kAnna}, 0, 0, 10, 5, 0, CAL_RD_REMINDER_RANGE},
      {"an operator in the list", {kAnna, XItemId{3, kNode}}, 0, 0, 0, 0, 0, CAL_RESERVED_ITEM},
      {"an unknown item", {XItemId{999, kNode}}, 0, 0, 0, 0, 0, CAL_ITEM_NOT_FOUND},
      {"mode 2", {kAnna}, 0, 0, 0, 0, 2, CAL_BAD_MODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MV_ListHandle list = nullptr;
    ASSERT_EQ(MV_ListCreate(&list, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
    for (const XItemId& i : c.items) ASSERT_EQ(MV_ListAddLast(list, &i, nullptr), 0u);
    // Starting from 9 shows that a refused call writes zeros to all three outputs rather than
    // leaving them alone.
    std::uint32_t setId = 9, count = 9;
    std::uint8_t flag = 9;
    EXPECT_EQ(db_AttendSelect(ctx(), c.mode, kAnna, 0, 0, 0, 0, 0, c.start, c.end, c.remStart, c.remEnd, list, 0,
                              &setId, &count, &flag),
              c.status);
    (void)MV_ListDestroy(&list);  // test clean-up
    EXPECT_EQ(setId + count + flag, 0u);
  }
  // A refused request is an answer to the client and leaves no line in the operations log.
  EXPECT_EQ(logs_.Read("ops.log"), "");
  // The failed selections left no set: the next one gets the first id.
  ASSERT_EQ(Agenda({kAnna}, 0, 0, nullptr), 0u);
  // Any set made by a failed case would have used up this id, so the check covers all rows above
  // at once.
  EXPECT_EQ(lastSet_, 1024u);
}

// Anna has three attendances. With limit 2 the flag is 1 because a third is left over; with limit
// 3 the count equals the limit but nothing is left, so the flag is 0. Mode 1 gives the same count
// and flag with set id 0.
TEST_F(SelectTest, ALimitKeepsTheFirstAttendancesAndCountingMakesNoSet) {
  AddEvent(1, kAnna, {{At(10, 540), 60, {kAnna}}, {At(11, 540), 60, {kAnna}}, {At(12, 540), 60, {kAnna}}});
  Found found;
  std::uint8_t reached = 0;
  ASSERT_EQ(Agenda({kAnna}, 0, 0, &found, 2, &reached), 0u);
  EXPECT_EQ(lastCount_, 2u);
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(found, (Found{{1, 1, 300}, {1, 2, 300}}));
  ASSERT_EQ(Agenda({kAnna}, 0, 0, nullptr, 2, &reached, 1), 0u);
  EXPECT_EQ(lastCount_, 2u);
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(lastSet_, 0u);
  ASSERT_EQ(Agenda({kAnna}, 0, 0, nullptr, 3, &reached, 1), 0u);
  EXPECT_EQ(lastCount_, 3u);
  EXPECT_EQ(reached, 0);
}

// The holiday event has no attendees when it is made. Carl gets both its days by being allocated
// after it, and his days last 1440 minutes although the event was given 90.
TEST_F(SelectTest, AnEmptyListMeansEveryItemAndANewUserAttendsEveryHolidayAsWholeDays) {
  AddEvent(1, XItemId{kHolidayopItem, kNode}, {{At(100, 0), 90, {}}, {At(200, 0), 90, {}}}, 1);
  AddEvent(2, kBob, {{At(100, 600), 30, {kBob, kRoom}}});
  // Allocating an item is done here as the SYSOP, so both the acting and the signed-on item are
  // switched, and they stay so for the rest of the test.
  ctx().actingItem = ctx().signedOnItem = XItemId{kSysopItem, kNode};
  XItemId carl{};
  ASSERT_EQ(db_ItemAllocate(ctx(), 0, 2, "", &carl), 0u);
  Found found;
  ASSERT_EQ(Agenda({carl}, 0, 0, &found), 0u);
  EXPECT_EQ(found, (Found{{1, 1, carl.itemId}, {1, 2, carl.itemId}}));
  // The loop binds to a member of the temporary PageOut, which keeps the whole object alive until
  // the loop ends. The check of `found` above makes sure there are records to loop over.
  for (const AttendeeRec& a : Page(lastSet_, 100).attendees) EXPECT_EQ(a.duration, 1440u);
  for (const InstanceRec& i : Page(lastSet_, 100).instances) EXPECT_EQ(i.duration, 1440u);
  ASSERT_EQ(Agenda({}, At(100, 0), At(100, 1439), &found), 0u);
  // A set of item ids is enough here: the question is who appears on day 100, Carl by the holiday
  // and Bob and the room by event 2.
  std::set<int> who;
  for (const auto& [e, i, item] : found) who.insert(item);
  EXPECT_EQ(who, (std::set<int>{kBob.itemId, kRoom.itemId, carl.itemId}));
  // A client that never identified itself sees no holidays.
  ctx().clientIdentified = false;
  ASSERT_EQ(Agenda({carl}, 0, 0, &found), 0u);
  EXPECT_TRUE(found.empty());
}

TEST_F(SelectTest, PagesEndWithTheEndFlagAndNeverSplitAnEvent) {
  // Events of 1 to 4 attendances each on Anna's agenda, paged with every
  // maximum from 4 up: the pages together hold the set once, in order, and
  // each event lies in one page.
  std::mt19937 random(7);
  // Each event has one or two instances with one or two attendees, so at most 2 x 2 = 4
  // attendances. That is why the page sizes below start at 4: a smaller one could meet an event
  // that does not fit.
  for (std::uint32_t e = 1; e <= 12; ++e) {
    std::vector<Occurrence> occurrences;
    const int n = 1 + static_cast<int>(random() % 2);
    // The instances of an event start an hour apart and last 30 minutes, so they differ in start
    // as well as in instance number.
    for (int i = 0; i < n; ++i) {
      std::vector<XItemId> who = {kAnna};
      if (random() % 2) who.push_back(kBob);
      occurrences.push_back({At(10 + e, 60 * static_cast<std::uint32_t>(i)), 30, who});
    }
    AddEvent(e, kAnna, occurrences);
  }
  MV_ListHandle both = nullptr;
  ASSERT_EQ(MV_ListCreate(&both, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  for (const XItemId& i : {kAnna, kBob}) ASSERT_EQ(MV_ListAddLast(both, &i, nullptr), 0u);
  std::uint32_t setId = 0, count = 0;
  std::uint8_t flag = 0;
  ASSERT_EQ(db_AttendSelect(ctx(), 0, kAnna, 0, 0, 0, 0, 0, 0, 0, 0, 0, both, 0, &setId, &count, &flag), 0u);
  (void)MV_ListDestroy(&both);  // test clean-up
  // One page large enough for the whole set is the reference for order and content; its size must
  // equal the selection's count before it can serve as such.
  const std::vector<AttendeeRec> whole = Page(setId, 10000).attendees;
  ASSERT_EQ(whole.size(), count);
  for (std::uint32_t maximum = 4; maximum <= 9; ++maximum) {
    SCOPED_TRACE(maximum);
    std::vector<AttendeeRec> all;
    std::map<std::uint32_t, int> pageOfEvent;
    // The first pass asks for kind 1 and restarts the set that the previous maximum read to its
    // end; later passes continue it. Twelve events need at most a dozen filled pages, so 100
    // merely stops a set that fails to report its end.
    for (int pageNo = 0, kind = 1; pageNo < 100; ++pageNo, kind = 2) {
      const PageOut p = Page(setId, maximum, kind);
      ASSERT_EQ(p.status, 0u);
      EXPECT_LE(p.page.attendees, maximum);
      EXPECT_EQ(p.page.events, p.events.size());
      for (const AttendeeRec& a : p.attendees) {
        const std::uint32_t e = a.xAttendeeId.xInstanceId.xEventId.eventId;
        // emplace leaves an existing entry in place and returns it, so `second` is the page where
        // the event was first seen. An event met on page 2 and again on page 3 compares 2 with 3
        // and fails.
        EXPECT_EQ(pageOfEvent.emplace(e, pageNo).first->second, pageNo) << "event " << e << " split";
        all.push_back(a);
      }
      // Checked after the records are collected, since the page that carries the end flag can hold
      // records too. A page without the flag must hold something, or the reading would make no
      // progress.
      if (p.page.ended) break;
      EXPECT_FALSE(p.attendees.empty());
    }
    // Fatal, because the loop below indexes `whole` by positions of `all`.
    ASSERT_EQ(all.size(), whole.size());
    const auto key = [](const AttendeeRec& a) {
      const XAttendeeId& k = a.xAttendeeId;
      return std::tuple(k.xInstanceId.xEventId.eventId, k.xInstanceId.instanceId, k.xItemId.itemId, a.start);
    };
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(key(all[i]), key(whole[i]));
  }
  // At its end the set gives empty pages with the end flag.
  const PageOut again = Page(setId, 5, 2);
  EXPECT_EQ(again.status, 0u);
  EXPECT_TRUE(again.page.ended);
  EXPECT_TRUE(again.attendees.empty());
}

// Event 1 has 3 + 2 = 5 attendances over two instances and event 2 has 1, which gives the count of
// 6.
TEST_F(SelectTest, AnEventTooLargeForThePageGivesTheSizeItNeeds) {
  AddEvent(1, kAnna, {{At(10, 0), 30, {kAnna, kBob, kRoom}}, {At(11, 0), 30, {kAnna, kBob}}});
  std::vector<Occurrence> small = {{At(12, 0), 30, {kAnna}}};
  AddEvent(2, kAnna, small);
  MV_ListHandle all = nullptr;
  ASSERT_EQ(MV_ListCreate(&all, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  for (const XItemId& i : {kAnna, kBob, kRoom}) ASSERT_EQ(MV_ListAddLast(all, &i, nullptr), 0u);
  std::uint32_t setId = 0, count = 0;
  std::uint8_t flag = 0;
  ASSERT_EQ(db_AttendSelect(ctx(), 0, kAnna, 0, 0, 0, 0, 0, 0, 0, 0, 0, all, 0, &setId, &count, &flag), 0u);
  (void)MV_ListDestroy(&all);  // test clean-up
  ASSERT_EQ(count, 6u);
  // Event 1 does not fit in 3, so the call fails and names 5 as the size needed. No records come
  // back and the end flag stays off, so the client can ask again with a larger page.
  PageOut p = Page(setId, 3);
  EXPECT_EQ(p.status, CAL_RD_PAGE_TOO_SMALL);
  EXPECT_EQ(p.page.neededSize, 5u);
  EXPECT_EQ(p.page.attendees + p.page.instances + p.page.events, 0u);
  EXPECT_FALSE(p.page.ended);
  // The page holds 5 attendances, 2 instances and 1 event, 8 records in all, with a maximum of 5:
  // for an attendance set the maximum counts attendances alone. Event 2 is still to come, so the
  // set has not ended.
  p = Page(setId, 5);
  ASSERT_EQ(p.status, 0u);
  EXPECT_EQ(p.attendees.size(), 5u);
  EXPECT_EQ(p.instances.size(), 2u);
  EXPECT_EQ(p.events.size(), 1u);
  EXPECT_FALSE(p.page.ended);
  p = Page(setId, 5, 2);
  ASSERT_EQ(p.status, 0u);
  EXPECT_EQ(p.attendees.size(), 1u);
  EXPECT_TRUE(p.page.ended);
}

TEST_F(SelectTest, EnumerationStatuses) {
  AddEvent(1, kAnna, {{At(10, 0), 30, {kAnna}}});
  // `found` is null on purpose: Agenda would otherwise read the set's first page, and the case
  // that continues a set never read would no longer hold.
  ASSERT_EQ(Agenda({kAnna}, 0, 0, nullptr), 0u);
  const std::uint32_t attendSet = lastSet_;
  std::uint32_t eventSet = 0, count = 0;
  ASSERT_EQ(db_EventSelectForOwner(ctx(), 0, 0, 0, kAnna, &eventSet, &count), 0u);
  struct Case {
    const char* name;
    std::uint32_t kind, setId, maximum;
    int which;
    MV_Status status;
  };
  // The last row also relies on the first: a refused page kind on the same set must not count as
  // having started it.
  const std::vector<Case> cases = {
      {"page kind 3", 3, attendSet, 5, 0, CAL_BAD_PAGE_TYPE},
      {"maximum 0", 1, eventSet, 0, 1, CAL_ZERO_PAGE},
      {"no such set", 1, 4711, 5, 0, CAL_NO_SUCH_SET},
      {"event set read as attendees", 1, eventSet, 5, 0, CAL_WRONG_SET_CLASS},
      {"continuing a set never read", 2, attendSet, 5, 0, CAL_PAGE_NOT_STARTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageOut p = Page(c.setId, c.maximum, c.kind, c.which);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.page.neededSize + p.page.attendees + p.page.events + p.page.instances, 0u);
    EXPECT_FALSE(p.page.ended);
  }
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

// Pages are filled by attendances but cut at the unit of the set: an event set takes an event with
// all its attendances or leaves it for the next page, and an instance set does the same with
// instances.
TEST_F(SelectTest, EventPagesTakeWholeEventsAndInstancePagesWholeInstances) {
  AddEvent(1, kAnna, {{At(10, 0), 30, {kAnna, kBob}}});
  AddEvent(2, kAnna, {{At(11, 0), 30, {kAnna, kBob, kRoom}}});
  AddEvent(3, kBob, {{At(11, 0), 30, {kBob}}});
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(db_EventSelectForOwner(ctx(), 0, 0, 0, kAnna, &setId, &count), 0u);
  // Event 3 is Bob's and is left out of Anna's set.
  EXPECT_EQ(count, 2u);
  // Event 1 brings 2 attendances and event 2 would bring 3 more, 5 in all against a maximum of 4,
  // so the page stops after event 1.
  PageOut p = Page(setId, 4, 1, 1);
  ASSERT_EQ(p.status, 0u);
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].xEventId.eventId, 1u);
  EXPECT_EQ(p.attendees.size(), 2u);
  EXPECT_FALSE(p.page.ended);
  p = Page(setId, 4, 2, 1);
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].xEventId.eventId, 2u);
  EXPECT_TRUE(p.page.ended);
  // Kind 1 starts the set again although it was read to its end. Event 1 just fits in 2; event 2
  // then needs 3, so the second page fails with that size.
  p = Page(setId, 2, 1, 1);
  EXPECT_EQ(p.status, 0u);
  EXPECT_EQ(p.events.size(), 1u);
  p = Page(setId, 2, 2, 1);
  EXPECT_EQ(p.status, CAL_RD_PAGE_TOO_SMALL);
  EXPECT_EQ(p.page.neededSize, 3u);

  // Instances of 4, 5 and 3 attendances. With a maximum of 10 the first page takes 4 + 5 = 9,
  // since the third would make 12, and the second page takes the remaining 3.
  AddEvent(4, kRoom,
           {{At(1, 0), 30, {kAnna, kBob, kRoom, XItemId{303, kNode}}},
            {At(2, 0), 30, {kAnna, kBob, kRoom, XItemId{303, kNode}, XItemId{304, kNode}}},
            {At(3, 0), 30, {kAnna, kBob, kRoom}}});
  std::uint8_t reached = 0;
  XInstanceId last{};
  ASSERT_EQ(db_InstanceSelectForOwner(ctx(), 0, 0, 0, kRoom, 0, 0, {}, 0, &setId, &count, &reached, &last), 0u);
  EXPECT_EQ(count, 3u);
  p = Page(setId, 10, 1, 2);
  ASSERT_EQ(p.status, 0u);
  EXPECT_EQ(p.instances.size(), 2u);
  EXPECT_EQ(p.attendees.size(), 9u);
  EXPECT_EQ(p.events.size(), 2u);  // the event once for each of its instances
  p = Page(setId, 10, 2, 2);
  EXPECT_EQ(p.instances.size(), 1u);
  EXPECT_TRUE(p.page.ended);
}

// The limit of 5 stops inside event 1, and `last` names its instance 5. Passed back as the
// starting point, it leaves instances 6 and 7 and the one of event 2, hence 3.
TEST_F(SelectTest, InstanceSelectionsContinueAfterTheLastInstanceCounted) {
  std::vector<Occurrence> seven;
  for (std::uint32_t d = 1; d <= 7; ++d) seven.push_back({At(d, 600), 30, {kAnna}});
  AddEvent(1, kAnna, seven);
  AddEvent(2, kAnna, {{At(30, 0), 30, {kAnna}}});
  std::uint32_t setId = 0, count = 0;
  std::uint8_t reached = 0;
  XInstanceId last{};
  ASSERT_EQ(db_InstanceSelectForOwner(ctx(), 0, 0, 0, kAnna, 0, 0, {}, 5, &setId, &count, &reached, &last), 0u);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(last.instanceId, 5);
  // `last` is both the point to continue after and the output for the new last instance. Mode 1
  // only counts, so the set id is 0.
  ASSERT_EQ(db_InstanceSelectForOwner(ctx(), 1, 0, 0, kAnna, 0, 0, last, 5, &setId, &count, &reached, &last), 0u);
  EXPECT_EQ(setId, 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(last.xEventId.eventId, 2u);
  EXPECT_EQ(last.instanceId, 1);
  struct Case {
    XInstanceId after;
    std::uint32_t start, end;
    MV_Status status;
  };
  // The starting point has to exist: an unknown event and an unknown instance of a known event
  // have separate statuses. An empty starting point is accepted, so the last row fails on its
  // window alone.
  for (const Case& c :
       {Case{{{9, kNode, 0}, 1, 0}, 0, 0, CAL_EVENT_NOT_FOUND},
        Case{{{1, kNode, 0}, 9, 0}, 0, 0, CAL_INSTANCE_NOT_FOUND}, Case{{}, 10, 5, CAL_AGENDA_RANGE}}) {
    EXPECT_EQ(db_InstanceSelectForOwner(ctx(), 0, 0, 0, kAnna, c.start, c.end, c.after, 0, &setId, &count,
                                        &reached, &last),
              c.status);
    // `count` still holds 3 when the first case runs, so the zero shows that a failed call clears
    // its outputs.
    EXPECT_EQ(setId + count, 0u);
  }
}

// Selecting by owner gives the attendances of everybody at Anna's events, 2 + 1 = 3. Her
// attendance at Bob's event 2 is not among them.
TEST_F(SelectTest, OwnerAndInstanceListSelections) {
  const XEventId a = AddEvent(1, kAnna, {{At(10, 0), 30, {kAnna, kBob}}, {At(11, 0), 30, {kRoom}}});
  const XEventId b = AddEvent(2, kBob, {{At(12, 0), 30, {kAnna, kBob}}});
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(db_AttendSelectForOwner(ctx(), 0, 0, 0, kAnna, &setId, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(db_AttendSelectForOwner(ctx(), 0, 0, 0, XItemId{999, kNode}, &setId, &count), CAL_ITEM_NOT_FOUND);
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_ListCreate(&list, sizeof(XInstanceId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  // Instance 1 of event 2 has two attendees and instance 2 of event 1 has one, so the list gives 3
  // attendances from two owners.
  for (const XInstanceId& i : {XInstanceId{b, 1, 0}, XInstanceId{a, 2, 0}})
    ASSERT_EQ(MV_ListAddLast(list, &i, nullptr), 0u);
  ASSERT_EQ(db_AttendSelectForEvInsts(ctx(), 0, 0, 0, list, &setId, &count), 0u);
  EXPECT_EQ(count, 3u);
  // One unknown instance fails the whole selection, although the two others in the list are found.
  const XInstanceId missing{a, 7, 0};
  ASSERT_EQ(MV_ListAddLast(list, &missing, nullptr), 0u);
  EXPECT_EQ(db_AttendSelectForEvInsts(ctx(), 0, 0, 0, list, &setId, &count), CAL_INSTANCE_NOT_FOUND);
  EXPECT_EQ(setId + count, 0u);
  (void)MV_ListDestroy(&list);  // test clean-up
  EXPECT_EQ(db_FulRemEventSelectForItem(ctx(), 0, 0, 0, kAnna, &setId, &count), CAL_NOT_REMOTE_ITEM);
  // Item 400 lives on node 9, so it counts as remote where Anna does not. It has no events to
  // give, and the answer is still success with a real set that is empty.
  AddItem(XItemId{400, 9}, 2);
  ASSERT_EQ(db_FulRemEventSelectForItem(ctx(), 0, 0, 0, XItemId{400, 9}, &setId, &count), 0u);
  EXPECT_NE(setId, 0u);
  EXPECT_EQ(count, 0u);
}

// ---- what another item sees of an agenda

class AgendaViewTest : public SelectTest {
 protected:
  enum View { N, T, F };  // nothing, times only, whole

  // Bob's events: a meeting with the room (normal), one of his own
  // (personal), a confidential and a secret meeting with the room. Anna,
  // signed on, attends none of them; the room shows nobody anything, so
  // Bob's rights decide.
  void SetUp() override {
    // The base set-up has to come first, because the events and rights below are added to what it
    // prepares.
    SelectTest::SetUp();
    AddEvent(10, kBob, {{At(100, 540), 60, {kBob, kRoom}}}, 0);
    AddEvent(11, kBob, {{At(100, 660), 60, {kBob}}}, 0);
    AddEvent(12, kBob, {{At(100, 780), 60, {kBob, kRoom}}}, 3);
    AddEvent(13, kBob, {{At(100, 900), 60, {kBob, kRoom}}}, 4);
    AgendaRightsSet(kRoom, XItemId{0, 0}, 0);
  }
  // In the order of Case::view: normal, personal, confidential, secret. The test pairs the two by
  // index.
  static constexpr std::uint32_t kEvents[] = {10, 11, 12, 13};

  // What the records of one event show: its title and attendees, or only
  // its instance's times.
  static View Shown(const EventRec& ev, const std::vector<InstanceRec>& instances, std::size_t attendees) {
    // Each of Bob's events has one instance of 60 minutes starting at minute 540 or later, so a
    // cleared record, with start and duration 0, fails this test and counts as nothing shown.
    const bool times = instances.size() == 1 && instances[0].duration == 60 && instances[0].start % 1440 >= 540;
    if (!times) return N;
    if (ev.title[0] != '\0' && attendees > 0) return F;
    // Times only means that everything else is blank, the attendee count included. A record that
    // shows a title but no attendees, or the reverse, is neither T nor F and so fails where either
    // is expected.
    return ev.title[0] == '\0' && ev.commentStream == 0 && attendees == 0 && instances[0].attendeeCount == 0 ? T
                                                                                                             : N;
  }
  View ById(std::uint32_t id) {
    Lists l;
    EventRec ev{};
    std::uint32_t n[3] = {};
    const MV_Status st =
        db_EventGetById(ctx(), XEventId{id, kNode, 0}, kAnna, &ev, l.instances, l.attendees, &n[0], &n[1], &n[2]);
    // Refusal is the one failure that counts as a view; any other status fails the test at the
    // next line.
    if (st == CAL_NO_RIGHT) return N;
    EXPECT_EQ(st, 0u);
    return Shown(ev, Elements<XInstanceId, InstanceRec>(l.instances), n[2]);
  }
  View InstanceById(std::uint32_t id) {
    Lists l;
    EventRec ev{};
    InstanceRec inst{};
    std::uint32_t n = 0;
    const MV_Status st = db_EvInstGetById(ctx(), XInstanceId{{id, kNode, 0}, 1, 0}, &ev, &inst, l.attendees, &n);
    if (st == CAL_NO_RIGHT) return N;
    EXPECT_EQ(st, 0u);
    return Shown(ev, {inst}, n);
  }
  // An attendance read by its id: who attends is no time, so anything short
  // of the whole view refuses it; without it the times are read.
  View Attendance(std::uint32_t id, bool withAttendee) {
    EventRec ev{};
    InstanceRec inst{};
    AttendeeRec att{};
    const MV_Status st = db_EvInstAttGetById(ctx(), XAttendeeId{{{id, kNode, 0}, 1, 0}, kBob}, &ev, &inst,
                                             withAttendee ? &att : nullptr);
    if (st == CAL_NO_RIGHT) return N;
    EXPECT_EQ(st, 0u);
    // Without an attendee record Shown cannot answer F, since it gets 0 attendees. The title
    // decides instead: blank details with times give T, a title gives F.
    if (!withAttendee) return Shown(ev, {inst}, 0) == T ? T : ev.title[0] != '\0' ? F : N;
    // The record must be Bob's own attendance; any other item counts as no attendee, and the view
    // then cannot be F.
    return Shown(ev, {inst}, SameItem(att.xAttendeeId.xItemId, kBob) ? 1 : 0);
  }
  View Gathered(std::uint32_t id) {
    EventDataWanted wanted;
    wanted.event = wanted.instances = wanted.attendees = wanted.counters = true;
    EventData data;
    const MV_Status st = db_EventGetByXAttendeeId(ctx(), 0, id, kNode, 0, {}, kAnna, wanted, &data);
    if (st == CAL_NO_RIGHT) return N;
    EXPECT_EQ(st, 0u);
    // Worked out before the lists are destroyed below, since it reads the instances from them.
    const View v = Shown(data.event, Elements<XInstanceId, InstanceRec>(data.instances), data.attendeeCount);
    for (MV_ListHandle* l : {&data.instances, &data.attendees, &data.nodes})
      if (*l != nullptr) (void)MV_ListDestroy(l);  // test clean-up
    return v;
  }
  View Comment(std::uint32_t id) {
    // Bob's events have no comment, so a reader with the whole view is told there is no stream,
    // while one without is refused. Any other status becomes T, which the test does not expect
    // from this call.
    std::uint32_t stream = 0;
    XItemId reader{};
    const MV_Status st = db_EvInstCommentGet(ctx(), 0, XInstanceId{{id, kNode, 0}, 1, 0}, &stream, &reader);
    return st == CAL_NO_STREAM ? F : st == CAL_NO_RIGHT ? N : T;  // T: no such answer
  }
  // Each of Bob's events as a page of a set shows it; `size` the set's.
  std::map<std::uint32_t, View> Paged(std::uint32_t setId, int which) {
    const PageOut out = Page(setId, 1000, 1, which);
    EXPECT_EQ(out.status, 0u);
    std::map<std::uint32_t, View> seen;
    // Walks the known ids rather than the records, so an event missing from the page appears in
    // the result as N instead of being absent from the map.
    for (std::uint32_t id : kEvents) {
      std::vector<InstanceRec> instances;
      for (const InstanceRec& i : out.instances)
        if (i.xInstanceId.xEventId.eventId == id) instances.push_back(i);
      const std::size_t attendees = std::count_if(out.attendees.begin(), out.attendees.end(), [&](const auto& a) {
        return a.xAttendeeId.xInstanceId.xEventId.eventId == id;
      });
      // An instance set repeats the event record for each instance, but each of these events has
      // one instance, so the first match is enough.
      const auto ev = std::find_if(out.events.begin(), out.events.end(),
                                   [&](const EventRec& e) { return e.xEventId.eventId == id; });
      seen[id] = ev == out.events.end() ? N : Shown(*ev, instances, attendees);
    }
    return seen;
  }
  std::map<std::uint32_t, View> AgendaPaged(std::uint32_t* count) {
    // Leaves the set unread until Paged asks for its first page, and puts its id and count in
    // lastSet_ and lastCount_.
    EXPECT_EQ(Agenda({kBob}, 0, 0, nullptr), 0u);
    *count = lastCount_;
    return Paged(lastSet_, 0);
  }
  std::map<std::uint32_t, View> OwnerEventsPaged(std::uint32_t* count) {
    std::uint32_t setId = 0;
    EXPECT_EQ(db_EventSelectForOwner(ctx(), 0, 0, 0, kBob, &setId, count), 0u);
    return Paged(setId, 1);
  }
  std::map<std::uint32_t, View> OwnerInstancesPaged(std::uint32_t* count) {
    std::uint32_t setId = 0;
    std::uint8_t reached = 0;
    XInstanceId last{};
    EXPECT_EQ(db_InstanceSelectForOwner(ctx(), 0, 0, 0, kBob, 0, 0, {}, 0, &setId, count, &reached, &last), 0u);
    return Paged(setId, 2);
  }
};

TEST_F(AgendaViewTest, AnotherItemSeesWhatTheLevelForTheEventsKindGrantsByEveryRequest) {
  struct Case {
    const char* name;
    std::uint32_t everybody;  // Bob's type-1 word 1 for everybody
    std::uint32_t anna;       // and for Anna (kNoRecord: none)
    std::vector<View> view;   // normal, personal, confidential, secret
  };
  constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;
  // The rows fit two bits per kind, from the lowest: normal, confidential, personal, secret, where
  // 0 shows nothing, 1 and 2 times and 3 the whole. 193 is 11 00 00 01 in bits: secret 3, normal
  // 1, the others 0, giving {T, N, N, F}. 0x1D is 00 01 11 01: personal 1, confidential 3, normal
  // 1, giving {T, T, F, N}.
  const std::vector<Case> cases = {
      {"nothing granted", 0, kNoRecord, {N, N, N, N}},
      {"the default of a new item", 193, kNoRecord, {T, N, N, F}},
      {"each kind its own level", 0x1D, kNoRecord, {T, T, F, N}},
      {"level 2 of secret events shows times", 0x83, kNoRecord, {F, N, N, T}},
      {"everything whole", 0xFF, kNoRecord, {F, F, F, F}},
      {"Anna's own record decides, even when 0", 0xFF, 0, {N, N, N, N}},
      {"Anna's own record over everybody's", 0, 0x33, {F, F, N, N}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgendaRightsSet(kBob, XItemId{0, 0}, c.everybody);
    // No row removes Anna's record, so the rows without one must come before those that set it.
    // Moved after them, they would be decided by her record instead of everybody's.
    if (c.anna != kNoRecord) AgendaRightsSet(kBob, kAnna, c.anna);
    std::map<std::uint32_t, View> want;
    for (std::size_t i = 0; i < 4; ++i) want[kEvents[i]] = c.view[i];
    // The reads by id.
    for (std::uint32_t id : kEvents) {
      SCOPED_TRACE(id);
      EXPECT_EQ(ById(id), want[id]);
      EXPECT_EQ(InstanceById(id), want[id]);
      EXPECT_EQ(Gathered(id), want[id]);
      // The attendance and the comment have no times-only answer, so a view of T is refused here
      // just like N.
      EXPECT_EQ(Attendance(id, true), want[id] == F ? F : N);
      EXPECT_EQ(Attendance(id, false), want[id]);
      EXPECT_EQ(Comment(id), want[id] == F ? F : N);
    }
    // The selections count and page what may be seen: Bob attends every
    // event once, and owns each with one instance.
    const auto visible =
        static_cast<std::uint32_t>(std::count_if(c.view.begin(), c.view.end(), [](View v) { return v != N; }));
    // With {T, N, N, F} the visible count is 2: an event shown by its times alone is selected and
    // counted, while a hidden one is neither counted nor paged.
    std::uint32_t count = 0;
    EXPECT_EQ(AgendaPaged(&count), want);
    EXPECT_EQ(count, visible);
    EXPECT_EQ(OwnerEventsPaged(&count), want);
    EXPECT_EQ(count, visible);
    EXPECT_EQ(OwnerInstancesPaged(&count), want);
    EXPECT_EQ(count, visible);
  }
}

TEST_F(AgendaViewTest, OperatorsOwnersAndAttendeesSeeEverythingAndNobodySeesNothing) {
  // With nothing granted to everybody, whatever the three items below see comes from who they are.
  AgendaRightsSet(kBob, XItemId{0, 0}, 0);
  const std::map<std::uint32_t, View> all{{10, F}, {11, F}, {12, F}, {13, F}};
  struct Case {
    const char* name;
    XItemId acting;
  };
  for (const Case& c : std::vector<Case>{{"the owner", kBob},
                                         {"the node's SYSOP", XItemId{1, kNode}},
                                         {"the propagation operator", XItemId{2, kNode}}}) {
    SCOPED_TRACE(c.name);
    ctx().actingItem = c.acting;
    std::uint32_t count = 0;
    EXPECT_EQ(AgendaPaged(&count), all);
    // ById still passes kAnna to the call, so the whole view here follows from the acting item.
    for (std::uint32_t id : kEvents) EXPECT_EQ(ById(id), F);
  }
  // An attendee sees the meeting whole; the room, which lets Anna see its
  // own agenda whole, brings its meetings with it.
  ctx().actingItem = kAnna;
  AddEvent(14, kBob, {{At(100, 1000), 60, {kBob, kAnna}}});
  EXPECT_EQ(ById(14), F);
  // Event 10 has the room as an attendee and event 11 has not. Bob's rights still grant nothing,
  // so the room's grant alone opens the first and leaves the second hidden.
  AgendaRightsSet(kRoom, kAnna, 0xFF);
  EXPECT_EQ(ById(10), F);
  EXPECT_EQ(ById(11), N);

  // A session that has not signed on gets no read, selection or page.
  const std::uint32_t setId = lastSet_;
  ctx().actingItem = ctx().signedOnItem = XItemId{0, 0};
  Lists l;
  EventRec ev{};
  std::uint32_t n[3] = {};
  EXPECT_EQ(db_EventGetById(ctx(), XEventId{10, kNode, 0}, {}, &ev, l.instances, l.attendees, &n[0], &n[1], &n[2]),
            CAL_NOT_SIGNED_ON);
  // The refused read leaves the event record and these counts at zero.
  EXPECT_EQ(ev.xEventId.eventId + n[1] + n[2], 0u);
  std::uint32_t stream = 0;
  XItemId reader{};
  EXPECT_EQ(db_EvInstCommentGet(ctx(), 0, XInstanceId{{10, kNode, 0}, 1, 0}, &stream, &reader), CAL_NOT_SIGNED_ON);
  EXPECT_EQ(Agenda({kBob}, 0, 0, nullptr), CAL_NOT_SIGNED_ON);
  std::uint32_t id = 0, count = 0;
  EXPECT_EQ(db_EventSelectForOwner(ctx(), 0, 0, 0, kBob, &id, &count), CAL_NOT_SIGNED_ON);
  EXPECT_EQ(db_AttendSelectForOwner(ctx(), 0, 0, 0, kBob, &id, &count), CAL_NOT_SIGNED_ON);
  EXPECT_EQ(Page(setId, 1000).status, CAL_NOT_SIGNED_ON);
}

}  // namespace
