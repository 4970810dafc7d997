/*
 * Feeds repeat patterns to MV_DateRepeatExpand and compares the list it fills with the expected
 * dates. Test rows are written as plain Ymd and Pattern values; Built turns a Pattern into the
 * MV_RepeatPattern the call takes, and Dates reads the output list back into Ymd for the
 * comparison. The pattern borrows handles that the List members of Built own, so a Built object
 * has to stay alive until the expansion has returned. The table covers results, and two further
 * tests cover reuse of a caller's list and refused input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/mv_date.h"
#include "base/mv_list.h"

namespace {

// Months count from 1 here but from 0 in MV_Date. Make subtracts one and Dates adds it back, so
// March is 3 in a row and 2 in the library's struct.
struct Ymd {
  int y;
  unsigned m;  // 1..12
  unsigned d;
  bool operator==(const Ymd&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Ymd& v) { return os << v.y << "-" << v.m << "-" << v.d; }

// Takes {1996, 3, 1} and sets day 1, month 2, year 1996. A refused date is a non-fatal failure, so
// the test goes on with whatever the struct holds.
MV_Date Make(Ymd v) {
  MV_Date date{};
  EXPECT_EQ(MV_DateSet(&date, static_cast<std::uint16_t>(v.d), static_cast<std::uint16_t>(v.m - 1),
                       static_cast<std::uint16_t>(v.y)),
            0u);
  return date;
}

// Sole owner of one list handle. Copying is deleted because two owners would destroy the same
// list. The handle is public so that &out.h can be passed as an output argument; a list stored
// that way is destroyed here too.
class List {
 public:
  List() = default;
  List(std::uint32_t idSize, std::uint32_t dataSize) {
    // EXPECT, because a fatal ASSERT contains a return statement that a constructor cannot
    // compile.
    EXPECT_EQ(MV_ListCreate(&h, idSize, dataSize, 0, nullptr, nullptr), 0u);
  }
  ~List() {
    // (void): a clean-up status is not what these tests check.
    if (h != nullptr) (void)MV_ListDestroy(&h);
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  MV_ListHandle h = nullptr;
};

void FillU16(List& list, const std::vector<std::uint16_t>& values) {
  // The value is stored as the entry's id, with no data. A failing ASSERT leaves this helper, not
  // the calling test.
  for (std::uint16_t v : values) ASSERT_EQ(MV_ListAddLast(list.h, &v, nullptr), 0u);
}

// The output list as dates, checking that the ids count 1, 2, 3 ...
std::vector<Ymd> Dates(MV_ListHandle list) {
  std::vector<Ymd> out;
  std::uint16_t id = 0;
  MV_Date date{};
  // Any nonzero status ends the loop, the end of the list included.
  for (MV_Status st = MV_ListGetFirst(list, &id, &date); st == 0; st = MV_ListGetNext(list, &id, &date)) {
    // Checked before the push, so the first entry, with out still empty, must have id 1.
    EXPECT_EQ(id, out.size() + 1);
    out.push_back({date.year, date.month + 1u, date.day});
  }
  return out;
}

// Rows fill this by position. The defaults let a row stop after end; a row with exceptions but no
// excluded weekdays needs an empty {} between them.
struct Pattern {
  // In the rows below 1 is daily, 2 weekly, 3 monthly by day, 4 monthly by week and 5 yearly.
  std::uint16_t kind, interval;
  // The meaning depends on kind. Weekly takes weekdays with Sunday as 0; monthly by day counts
  // from 0, so 14 is the 15th; monthly by week takes week * 7 + weekday, so the second Tuesday is
  // 1 * 7 + 2 = 9 and the last Friday 4 * 7 + 5 = 33.
  std::vector<std::uint16_t> days;
  Ymd start, end;
  std::vector<std::uint16_t> excluded = {};
  std::vector<Ymd> exceptions = {};
};

// Owns the lists of one pattern for the duration of a test.
struct Built {
  explicit Built(const Pattern& p) {
    pattern.kind = p.kind;
    pattern.interval = p.interval;
    pattern.start = Make(p.start);
    pattern.end = Make(p.end);
    // With no values the handle stays null, which is how a pattern says it has no such list.
    // Failures relies on this for its missing day list cases.
    if (!p.days.empty()) {
      EXPECT_EQ(MV_ListCreate(&dayList.h, 2, 0, 0, nullptr, nullptr), 0u);
      FillU16(dayList, p.days);
      pattern.dayList = dayList.h;
    }
    if (!p.excluded.empty()) {
      EXPECT_EQ(MV_ListCreate(&excluded.h, 2, 0, 0, nullptr, nullptr), 0u);
      FillU16(excluded, p.excluded);
      pattern.excludedWeekdays = excluded.h;
    }
    if (!p.exceptions.empty()) {
      // A whole MV_Date serves as the id, and the entry has no data.
      EXPECT_EQ(MV_ListCreate(&exceptions.h, sizeof(MV_Date), 0, 0, nullptr, nullptr), 0u);
      for (const Ymd& e : p.exceptions) {
        MV_Date d = Make(e);
        EXPECT_EQ(MV_ListAddLast(exceptions.h, &d, nullptr), 0u);
      }
      pattern.exceptionDates = exceptions.h;
    }
  }
  // Holds borrowed handles; the lists below own them and destroy them with this object.
  MV_RepeatPattern pattern{};
  List dayList, excluded, exceptions;
};

}  // namespace

// 1 January 1996 is a Monday, 1 March 1996 a Friday.
TEST(MvRepeat, ExpandsEachKind) {
  struct Case {
    std::string name;
    Pattern p;
    // Flag 1 asks for a new list, 2 refills the caller's, and 4 adds the exception dates. A max of
    // 0 sets no limit.
    std::uint32_t flags, max;
    // Weekly periods run from the start date, not from Monday: from Wednesday 3 January they cover
    // 3 to 9, then 17 to 23, giving 3, 8, 17, 22 and 31. An excluded date is dropped without
    // shifting the rest: 3 March goes, 5 March stays.
    std::vector<Ymd> want;
  } cases[] = {
      {"every second day",
       {1, 2, {}, {1996, 3, 1}, {1996, 3, 9}},
       1,
       0,
       {{1996, 3, 1}, {1996, 3, 3}, {1996, 3, 5}, {1996, 3, 7}, {1996, 3, 9}}},
      {"Sundays excluded",
       {1, 2, {}, {1996, 3, 1}, {1996, 3, 9}, {0}},
       1,
       0,
       {{1996, 3, 1}, {1996, 3, 5}, {1996, 3, 7}, {1996, 3, 9}}},
      {"exception honoured",
       {1, 1, {}, {1996, 3, 1}, {1996, 3, 5}, {}, {{1996, 3, 3}}},
       1 | 4,
       0,
       {{1996, 3, 1}, {1996, 3, 2}, {1996, 3, 4}, {1996, 3, 5}}},
      {"exception not enabled",
       {1, 1, {}, {1996, 3, 1}, {1996, 3, 5}, {}, {{1996, 3, 3}}},
       1,
       0,
       {{1996, 3, 1}, {1996, 3, 2}, {1996, 3, 3}, {1996, 3, 4}, {1996, 3, 5}}},
      {"at most two", {1, 2, {}, {1996, 3, 1}, {1996, 3, 9}}, 1, 2, {{1996, 3, 1}, {1996, 3, 3}}},
      {"Mondays and Wednesdays every other week",
       {2, 2, {1, 3}, {1996, 1, 3}, {1996, 1, 31}},
       1,
       0,
       {{1996, 1, 3}, {1996, 1, 8}, {1996, 1, 17}, {1996, 1, 22}, {1996, 1, 31}}},
      {"maximum reached inside a week",
       {2, 2, {1, 3}, {1996, 1, 3}, {1996, 1, 31}},
       1,
       3,
       {{1996, 1, 3}, {1996, 1, 8}, {1996, 1, 17}}},
      {"1st and 15th of each month",
       {3, 1, {0, 14}, {1996, 1, 10}, {1996, 3, 20}},
       1,
       0,
       {{1996, 1, 15}, {1996, 2, 1}, {1996, 2, 15}, {1996, 3, 1}, {1996, 3, 15}}},
      {"second Tuesday",
       {4, 1, {9}, {1996, 1, 1}, {1996, 5, 31}},
       1,
       0,
       {{1996, 1, 9}, {1996, 2, 13}, {1996, 3, 12}, {1996, 4, 9}, {1996, 5, 14}}},
      {"last Friday",
       {4, 1, {33}, {1996, 1, 1}, {1996, 4, 30}},
       1,
       0,
       {{1996, 1, 26}, {1996, 2, 23}, {1996, 3, 29}, {1996, 4, 26}}},
      {"second Tuesday from mid-month",
       {4, 1, {9}, {1996, 1, 20}, {1996, 3, 31}},
       1,
       0,
       {{1996, 2, 13}, {1996, 3, 12}}},
      {"second Tuesday, Tuesdays excluded", {4, 1, {9}, {1996, 1, 1}, {1996, 5, 31}, {2}}, 1, 0, {}},
      {"29 February only in leap years",
       {5, 1, {}, {1996, 2, 29}, {2005, 3, 1}},
       1,
       0,
       {{1996, 2, 29}, {2000, 2, 29}, {2004, 2, 29}}},
      {"every other year, end included",
       {5, 2, {}, {1996, 6, 15}, {2000, 6, 15}},
       1,
       0,
       {{1996, 6, 15}, {1998, 6, 15}, {2000, 6, 15}}},
      {"start after end", {1, 1, {}, {1996, 3, 2}, {1996, 3, 1}}, 1, 0, {}},
      // An interval that does not move the date forward gives the start period once.
      {"daily, interval 0", {1, 0, {}, {1996, 3, 1}, {1996, 3, 9}}, 1, 0, {{1996, 3, 1}}},
      {"weekly, interval 0", {2, 0, {1, 3}, {1996, 1, 3}, {1996, 1, 31}}, 1, 0, {{1996, 1, 3}, {1996, 1, 8}}},
      {"weekly, interval beyond a 16-bit day count",
       {2, 5000, {1, 3}, {1996, 1, 3}, {2170, 1, 1}},
       1,
       0,
       {{1996, 1, 3}, {1996, 1, 8}}},
      {"monthly, interval 0", {3, 0, {0, 14}, {1996, 1, 10}, {1996, 3, 20}}, 1, 0, {{1996, 1, 15}, {1996, 2, 1}}},
      {"monthly by week, interval 0", {4, 0, {9}, {1996, 1, 1}, {1996, 5, 31}}, 1, 0, {{1996, 1, 9}}},
      {"yearly, interval 0", {5, 0, {}, {1996, 6, 15}, {2000, 6, 15}}, 1, 0, {{1996, 6, 15}}},
  };
  // The interval of 5000 weeks is 35000 days, above the 32767 a signed 16-bit count holds, and its
  // row expects the dates of the start period alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b(c.p);
    List out;
    ASSERT_EQ(MV_DateRepeatExpand(c.flags, &b.pattern, &out.h, c.max), 0u);
    // Rows that expect no dates still expect a list, an empty one.
    ASSERT_NE(out.h, nullptr);
    EXPECT_EQ(Dates(out.h), c.want);
    std::uint32_t size = 0;
    EXPECT_EQ(MV_ListGetDataSize(out.h, &size), 0u);
    EXPECT_EQ(size, sizeof(MV_Date));
  }
}

TEST(MvRepeat, ReusedListIsEmptiedAndRefilled) {
  Built b(Pattern{1, 1, {}, {1996, 3, 1}, {1996, 3, 2}});
  // Has the shape the expansion writes: a 16-bit id with an MV_Date as data.
  List out(2, sizeof(MV_Date));
  // An id of 40 would break the 1, 2, 3 count in Dates if the old entry survived.
  std::uint16_t id = 40;
  MV_Date stale = Make({2000, 1, 1});
  ASSERT_EQ(MV_ListAddLast(out.h, &id, &stale), 0u);
  MV_ListHandle before = out.h;
  ASSERT_EQ(MV_DateRepeatExpand(2, &b.pattern, &out.h, 0), 0u);
  // The same handle shows that the list was emptied in place, not replaced.
  EXPECT_EQ(out.h, before);
  EXPECT_EQ(Dates(out.h), (std::vector<Ymd>{{1996, 3, 1}, {1996, 3, 2}}));

  // A rejected pattern leaves the caller's list as it was.
  b.pattern.kind = 9;
  EXPECT_EQ(MV_DateRepeatExpand(2, &b.pattern, &out.h, 0), MV_DATE_REPEAT_BAD_KIND);
  EXPECT_EQ(Dates(out.h).size(), 2u);
}

TEST(MvRepeat, Failures) {
  auto expand = [](std::uint32_t flags, const MV_RepeatPattern& p, MV_ListHandle* list) {
    return MV_DateRepeatExpand(flags, &p, list, 0);
  };
  Built daily(Pattern{1, 1, {}, {1996, 3, 1}, {1996, 3, 2}});
  MV_ListHandle out = nullptr;
  EXPECT_EQ(expand(0, daily.pattern, &out), MV_DATE_REPEAT_NO_LIST_MODE);
  // Flag 4 modifies a mode but does not choose one.
  EXPECT_EQ(expand(4, daily.pattern, &out), MV_DATE_REPEAT_NO_LIST_MODE);
  EXPECT_EQ(MV_DateRepeatExpand(1, nullptr, &out, 0), MV_DATE_NULL);
  EXPECT_EQ(expand(1, daily.pattern, nullptr), MV_DATE_NULL);

  for (std::uint16_t kind : {0, 6}) {
    // Each case alters a copy, so daily stays valid for the next one.
    MV_RepeatPattern p = daily.pattern;
    p.kind = kind;
    EXPECT_EQ(expand(1, p, &out), MV_DATE_REPEAT_BAD_KIND);
    EXPECT_EQ(out, nullptr);
  }
  for (std::uint16_t kind : {2, 3, 4}) {
    MV_RepeatPattern p = daily.pattern;
    p.kind = kind;
    EXPECT_EQ(expand(1, p, &out), MV_DATE_REPEAT_NO_DAYLIST) << kind;
  }

  // Lists whose sizes differ from what the expansion reads or writes.
  List wideIds(4, 0), smallData(2, 8), wideOut(4, sizeof(MV_Date)), shortDates(8, 0);
  MV_RepeatPattern p = daily.pattern;
  p.kind = 3;
  p.dayList = wideIds.h;
  EXPECT_EQ(expand(1, p, &out), MV_DATE_REPEAT_LIST_WRONG_SIZE);
  p = daily.pattern;
  p.excludedWeekdays = wideIds.h;
  EXPECT_EQ(expand(1, p, &out), MV_DATE_REPEAT_LIST_WRONG_SIZE);
  p = daily.pattern;
  p.exceptionDates = shortDates.h;
  // The exception list's size matters just when flag 4 is set. The next call succeeds and puts a
  // list in out, which must be destroyed before out is reused and expected to be null.
  EXPECT_EQ(expand(1 | 4, p, &out), MV_DATE_REPEAT_LIST_WRONG_SIZE);
  EXPECT_EQ(expand(1, p, &out), 0u) << "an exception list that is not enabled is not read";
  (void)MV_ListDestroy(&out);
  EXPECT_EQ(expand(2, daily.pattern, &smallData.h), MV_DATE_REPEAT_LIST_WRONG_SIZE);
  EXPECT_EQ(expand(2, daily.pattern, &wideOut.h), MV_DATE_REPEAT_LIST_WRONG_SIZE);
  MV_ListHandle none = nullptr;
  // A null handle in list mode 2 has a status of its own, different from that of a null pointer to
  // the handle.
  EXPECT_EQ(expand(2, daily.pattern, &none), MV_DATE_REPEAT_LIST_SIZE);

  p = daily.pattern;
  // Months run from 0 to 11, so 12 is the first value out of range.
  p.start.month = 12;
  EXPECT_EQ(expand(1, p, &out), MV_DATE_BAD_MONTH);
  EXPECT_EQ(out, nullptr);
}
