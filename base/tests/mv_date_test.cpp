/*
 * Checks the MV_Date calls against a second calendar built on std::chrono, in which day 1 is 1
 * January 1991 and 29 February 2100 exists. Fixed tables pin down edge cases and status codes,
 * while a walk over days 1 to 65535 and seeded random moves compare results with that second
 * calendar. Dates start in Make, which turns months counted from 1 into the months counted from 0
 * that MV_DateSet takes, and are read back through ExpectYmd or DayId. The record carries cached
 * values with flag bits, so several tests depend on the order in which setters and getters run.
 */
#include "base/mv_date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>

namespace {

namespace chr = std::chrono;

// Reference calendar: the civil calendar from std::chrono, corrected for the
// one place in range where the one-rule calendar differs (29 February 2100).
struct Ymd {
  int y;
  unsigned m;  // 1..12
  unsigned d;
};

// Day 0, so that 1 January 1991 is day 1. It was a Monday, hence day n falls on weekday (n + 1) %
// 7 with Sunday as 0.
const chr::sys_days kDay0 = chr::sys_days{chr::year{1990} / 12 / 31};
// Comes to 39871. Up to this day both calendars give the same number; from 1 March 2100 on, the
// number here is one higher than the plain chrono count.
const int kFeb28Of2100 = (chr::sys_days{chr::year{2100} / 2 / 28} - kDay0).count();

// Turns a day number into a date. Day 39872 is the extra 29 February; behind it the number is
// lowered by one before chrono sees it, so 39873 becomes 39872, which chrono reads as 1 March
// 2100.
Ymd RefFromDayId(int n) {
  if (n == kFeb28Of2100 + 1) return {2100, 2, 29};
  if (n > kFeb28Of2100) --n;
  const chr::year_month_day ymd{kDay0 + chr::days{n}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

// Inverse of RefFromDayId, with the same one-day shift after 28 February 2100.
int RefDayId(Ymd v) {
  // Must come before the chrono conversion, which would carry the day over into 1 March 2100 and
  // give both dates the number 39873.
  if (v.y == 2100 && v.m == 2 && v.d == 29) return kFeb28Of2100 + 1;
  const int n = (chr::sys_days{chr::year{v.y} / v.m / v.d} - kDay0).count();
  return n > kFeb28Of2100 ? n + 1 : n;
}

// The weekday depends only on the count of days from a known day.
unsigned RefWeekDay(int n) { return chr::weekday{kDay0 + chr::days{n}}.c_encoding(); }

// Builds a record through MV_DateSet, taking the month as 1 to 12. A refused date is reported with
// EXPECT, because the ASSERT macros of gtest only work in functions that return void; the caller
// then goes on with the zeroed record.
MV_Date Make(int y, unsigned m, unsigned d) {
  MV_Date date{};
  EXPECT_EQ(MV_DateSet(&date, static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(m - 1),
                       static_cast<std::uint16_t>(y)),
            0u)
      << y << "-" << m << "-" << d;
  return date;
}

void ExpectYmd(const MV_Date& date, Ymd want) {
  EXPECT_EQ(date.year, want.y);
  EXPECT_EQ(date.month + 1u, want.m);
  EXPECT_EQ(date.day, want.d);
}

// Takes the record by value, so the day number that the getter caches lands in the copy and the
// caller's flags stay as they were.
std::uint16_t DayId(MV_Date date) {
  std::uint16_t id = 0;
  EXPECT_EQ(MV_DateGetDayId(&date, &id), 0u);
  return id;
}

}  // namespace

// Each case runs twice: with a null record, where MV_DateSet still gives its verdict on the
// values, and with a record whose old contents show whether the call wrote to it. Months in this
// table count from 0, so {31, 3, 1996} is 31 April.
TEST(MvDate, SetValidatesDayMonthAndLeapRule) {
  struct Case {
    std::uint16_t day, month, year;
    MV_Status want;
  } cases[] = {
      {29, 1, 1996, 0},
      {29, 1, 2100, 0},  // one leap rule: 2100 is a leap year
      {29, 1, 1997, MV_DATE_DAY_BEYOND_MONTH},
      {31, 3, 1996, MV_DATE_DAY_BEYOND_MONTH},
      {31, 11, 1996, 0},
      {32, 0, 1996, MV_DATE_BAD_DAY},
      {0, 0, 1996, MV_DATE_BAD_DAY},
      {1, 12, 1996, MV_DATE_BAD_MONTH},
      {0, 12, 1996, MV_DATE_BAD_MONTH},  // month is checked first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MV_DateSet(nullptr, c.day, c.month, c.year), c.want) << c.day << "/" << c.month << "/" << c.year;
    MV_Date date{};
    // Both cache bits start set, so a successful set has to clear them and a failed one has to
    // leave them.
    date.flags = MV_DATE_DAYID_CACHED | MV_DATE_WEEKDAY_CACHED;
    date.day = 7;
    EXPECT_EQ(MV_DateSet(&date, c.day, c.month, c.year), c.want);
    if (c.want == 0) {
      EXPECT_EQ(date.day, c.day);
      EXPECT_EQ(date.month, c.month);
      EXPECT_EQ(date.year, c.year);
      EXPECT_EQ(date.flags, 0u);
    } else {
      EXPECT_EQ(date.day, 7) << "a failed set leaves the record alone";
      EXPECT_NE(date.flags, 0u);
    }
  }
}

// Reads back a date and checks the size helpers. July is stored as month 6, and each output
// pointer of MV_DateGet may be null.
TEST(MvDate, GetAndSizes) {
  std::uint16_t d = 0, m = 0, y = 0;
  EXPECT_EQ(MV_DateGet(nullptr, &d, &m, &y), MV_DATE_NULL);
  const MV_Date date = Make(2001, 7, 4);
  EXPECT_EQ(MV_DateGet(&date, &d, &m, &y), 0u);
  EXPECT_EQ(d, 4);
  EXPECT_EQ(m, 6);
  EXPECT_EQ(y, 2001);
  EXPECT_EQ(MV_DateGet(&date, nullptr, nullptr, nullptr), 0u);

  std::uint16_t v = 0;
  EXPECT_EQ(MV_DateDaysInMonth(12, 1996, &v), MV_DATE_DIM_BAD_MONTH);
  EXPECT_EQ(MV_DateDaysInMonth(1, 2100, &v), 0u);
  EXPECT_EQ(v, 29);
  EXPECT_EQ(MV_DateDaysInMonth(1, 1999, &v), 0u);
  EXPECT_EQ(v, 28);
  EXPECT_EQ(MV_DateDaysInYear(2100, &v), 0u);
  EXPECT_EQ(v, 366);
  EXPECT_EQ(MV_DateDaysInYear(2001, &v), 0u);
  EXPECT_EQ(v, 365);
  // Divisibility by 4 is the whole leap rule, so 1900 counts as a leap year here although the
  // civil calendar has none.
  EXPECT_EQ(MV_DateIsLeapYear(1900, &v), 0u);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(MV_DateIsLeapYear(1999, &v), 0u);
  EXPECT_EQ(v, 0);
}

TEST(MvDate, KnownDayNumbersAndWeekdays) {
  // Day numbers can be checked by hand: 1 January 1996 follows five years with one leap day, so it
  // is 5 * 365 + 1 + 1 = 1827, and (1827 + 1) % 7 = 1 is a Monday. For day 65535 the sum is 65536,
  // which gives 2; held in 16 bits it would wrap to 0 and give the wrong weekday.
  struct Case {
    Ymd date;
    std::uint16_t dayId, weekDay;
  } cases[] = {
      {{1991, 1, 1}, 1, 2},     {{1991, 12, 31}, 365, 2}, {{1992, 1, 1}, 366, 3},
      {{1996, 1, 1}, 1827, 1},  {{2100, 3, 1}, 39873, 2},  // one day later than the civil calendar
      {{2170, 6, 4}, 65535, 2},                            // the last day number keeps its true weekday
  };
  for (const Case& c : cases) {
    MV_Date date = Make(c.date.y, c.date.m, c.date.d);
    // 9 is no weekday, so an output that was never written shows up.
    std::uint16_t id = 0, wd = 9;
    // The weekday is asked for first, while no day number is cached yet; afterwards both cache
    // bits must be set.
    EXPECT_EQ(MV_DateGetWeekDay(&date, &wd), 0u);
    EXPECT_EQ(MV_DateGetDayId(&date, &id), 0u);
    EXPECT_EQ(id, c.dayId) << c.date.y << "-" << c.date.m << "-" << c.date.d;
    EXPECT_EQ(wd, c.weekDay) << c.date.y << "-" << c.date.m << "-" << c.date.d;
    EXPECT_EQ(date.flags, MV_DATE_DAYID_CACHED | MV_DATE_WEEKDAY_CACHED);
  }
}

TEST(MvDate, CachedValuesAreUsedUntilTheNextSet) {
  MV_Date date = Make(1991, 1, 10);
  // Plants a wrong day number, 777 instead of 10, and marks it as valid. Getting 777 back proves
  // that the getter trusts the flag and does not compute again.
  date.flags = MV_DATE_DAYID_CACHED;
  date.dayId = 777;
  std::uint16_t v = 0;
  EXPECT_EQ(MV_DateGetDayId(&date, &v), 0u);
  EXPECT_EQ(v, 777);
  EXPECT_EQ(MV_DateGetWeekDay(&date, &v), 0u);
  // The weekday is derived from the cached day number too: 778 % 7 = 1, while the real date would
  // give 11 % 7 = 4.
  EXPECT_EQ(v, 778 % 7);
  // Moving the date has to drop the caches, or the planted 777 would outlive the change.
  EXPECT_EQ(MV_DateNextDay(&date), 0u);
  EXPECT_EQ(date.flags, 0u);
  EXPECT_EQ(MV_DateGetDayId(&date, &v), 0u);
  EXPECT_EQ(v, 11);

  // Filled in by hand, since MV_DateSet would refuse month 12. With no cache bit set the getters
  // must compute, and so meet the bad month.
  MV_Date bad{};
  bad.day = 1;
  bad.month = 12;
  bad.year = 1995;
  EXPECT_EQ(MV_DateGetDayId(&bad, &v), MV_DATE_BAD_MONTH);
  EXPECT_EQ(MV_DateGetWeekDay(&bad, &v), MV_DATE_BAD_MONTH);
  EXPECT_EQ(MV_DateGetDayId(nullptr, &v), MV_DATE_NULL);
}

// Every day from day 1 to day 65535, walked one day at a time forwards and
// backwards, against the reference calendar and counts kept independently.
TEST(MvDate, WalkEveryDayOfTheRange) {
  MV_Date date = Make(1991, 1, 1);
  unsigned mondaysThisYear = 0, sundaysThisMonth = 0;
  for (int n = 1; n <= 65535; ++n) {
    const Ymd want = RefFromDayId(n);
    // ASSERT ends the walk at the first mismatch; one wrong step would otherwise make the days
    // behind it fail as well.
    ASSERT_EQ(date.year, want.y) << "day " << n;
    ASSERT_EQ(date.month + 1u, want.m) << "day " << n;
    ASSERT_EQ(date.day, want.d) << "day " << n;
    const unsigned wd = RefWeekDay(n);
    // The resets come before the counting, so a 1 January that is a Monday already belongs to week
    // 1, as in 1996.
    if (want.m == 1 && want.d == 1) mondaysThisYear = 0;
    if (want.d == 1) sundaysThisMonth = 0;
    if (wd == 1) ++mondaysThisYear;
    // A Sunday on the 1st does not count, because it opens row 0 of the month. Later Sundays each
    // start a new row.
    if (wd == 0 && want.d != 1) ++sundaysThisMonth;

    std::uint16_t id = 0, weekDay = 0, weekOfYear = 0, weekOfMonth = 0;
    ASSERT_EQ(MV_DateGetDayId(&date, &id), 0u);
    // Holds only if the step before dropped the cached number; a stale cache would still say n -
    // 1.
    ASSERT_EQ(id, n);
    ASSERT_EQ(MV_DateGetWeekDay(&date, &weekDay), 0u);
    ASSERT_EQ(weekDay, wd) << "day " << n;
    ASSERT_EQ(MV_DateGetWeekOfYear(&date, &weekOfYear), 0u);
    ASSERT_EQ(weekOfYear, mondaysThisYear) << want.y << "-" << want.m << "-" << want.d;
    // The week number is also kept in the record, not just handed out.
    ASSERT_EQ(date.weekOfYear, mondaysThisYear);
    ASSERT_EQ(MV_DateGetWeekOfMonth(&date, &weekOfMonth), 0u);
    ASSERT_EQ(weekOfMonth, sundaysThisMonth) << want.y << "-" << want.m << "-" << want.d;
    // Stops on day 65535 without stepping past it, which is where the walk back has to start.
    if (n < 65535) {
      ASSERT_EQ(MV_DateNextDay(&date), 0u);
    }
  }
  for (int n = 65535; n > 1; --n) {
    ASSERT_EQ(MV_DatePrevDay(&date), 0u);
    const Ymd want = RefFromDayId(n - 1);
    ASSERT_EQ(date.year, want.y) << "day " << n - 1;
    ASSERT_EQ(date.month + 1u, want.m) << "day " << n - 1;
    ASSERT_EQ(date.day, want.d) << "day " << n - 1;
  }
}

// Week of the year is the number of Mondays from 1 January up to the date. 1991 starts on a
// Tuesday, so 1 to 6 January are week 0 and Monday the 7th opens week 1. In 1995 the Mondays run
// from 2 January to 25 December, which makes 52.
TEST(MvDate, WeekNumbersOfTheWorkedYears) {
  struct Case {
    Ymd date;
    std::uint16_t week;
  } cases[] = {
      {{1996, 1, 1}, 1}, {{1996, 1, 7}, 1},    {{1996, 1, 8}, 2}, {{1991, 1, 1}, 0},
      {{1991, 1, 6}, 0}, {{1991, 1, 7}, 1},    {{1995, 1, 1}, 0},  // a Sunday
      {{1995, 1, 2}, 1}, {{1995, 12, 31}, 52},
  };
  for (const Case& c : cases) {
    MV_Date date = Make(c.date.y, c.date.m, c.date.d);
    std::uint16_t week = 99;
    EXPECT_EQ(MV_DateGetWeekOfYear(&date, &week), 0u);
    EXPECT_EQ(week, c.week) << c.date.y << "-" << c.date.m << "-" << c.date.d;
  }
  MV_Date feb = Make(1996, 2, 4);  // 1 February 1996 is a Thursday: 4 February starts row 1
  std::uint16_t row = 0;
  EXPECT_EQ(MV_DateGetWeekOfMonth(&feb, &row), 0u);
  EXPECT_EQ(row, 1);
}

TEST(MvDate, OffsetByDays) {
  // The moves cross leap days, month ends and year ends. The largest 16-bit move takes day 1 to
  // day 32768, which is 17 September 2080.
  struct Case {
    Ymd from;
    std::int16_t days;
    Ymd want;
  } cases[] = {
      {{1996, 3, 1}, -1, {1996, 2, 29}},   {{1999, 12, 31}, 1, {2000, 1, 1}},    {{1996, 1, 31}, 30, {1996, 3, 1}},
      {{1996, 3, 31}, -31, {1996, 2, 29}}, {{1991, 1, 1}, 32767, {2080, 9, 17}}, {{2100, 2, 28}, 1, {2100, 2, 29}},
      {{1992, 1, 1}, -365, {1991, 1, 1}},  {{1996, 5, 17}, 0, {1996, 5, 17}},
  };
  for (const Case& c : cases) {
    MV_Date date = Make(c.from.y, c.from.m, c.from.d);
    EXPECT_EQ(MV_DateOffset(&date, c.days), 0u);
    ExpectYmd(date, c.want);
    // Checks the table itself against the reference calendar, so a mistyped expected date cannot
    // pass unnoticed.
    EXPECT_EQ(RefDayId(c.want), RefDayId(c.from) + c.days);
  }
  EXPECT_EQ(MV_DateOffset(nullptr, 1), MV_DATE_NULL);
}

// A fixed seed keeps the run repeatable with a given standard library.
TEST(MvDate, RandomOffsetsAgreeWithTheReference) {
  std::mt19937 rng(1991);
  std::uniform_int_distribution<int> dayDist(1, 65535), moveDist(-32768, 32767);
  for (int i = 0; i < 3000; ++i) {
    const int from = dayDist(rng);
    const int move = moveDist(rng);
    // Moves that leave the range of day numbers 1 to 65535 are skipped, since the reference covers
    // only that range.
    if (from + move < 1 || from + move > 65535) continue;
    const Ymd start = RefFromDayId(from);
    MV_Date date = Make(start.y, start.m, start.d);
    ASSERT_EQ(MV_DateOffset(&date, static_cast<std::int16_t>(move)), 0u);
    ExpectYmd(date, RefFromDayId(from + move));
    MV_Date viaAdd{};
    // MV_DateAdd takes an unsigned count, so only moves of zero or more can be compared with it.
    if (move >= 0) {
      MV_Date base = Make(start.y, start.m, start.d);
      ASSERT_EQ(MV_DateAdd(&base, static_cast<std::uint16_t>(move), MV_DATE_UNIT_DAYS, &viaAdd), 0u);
      EXPECT_EQ(DayId(viaAdd), from + move);
    }
  }
}

TEST(MvDate, OffsetThirtyTwoBitCount) {
  // 65534 does not fit a signed 16-bit count. It spans the whole range in one step, from day 1 to
  // day 65535, and back again.
  MV_Date date = Make(1991, 1, 1);
  EXPECT_EQ(MV_DateOffset32(&date, 65534), 0u);
  ExpectYmd(date, {2170, 6, 4});
  EXPECT_EQ(MV_DateOffset32(&date, -65534), 0u);
  ExpectYmd(date, {1991, 1, 1});
}

// Adding months shortens the day to fit the target month, so 31 January becomes 28 or 29 February.
// Adding years does not: 29 February 1996 plus one year fails. Fourteen months from November 1999
// are index 10 + 14 = 24, two years on with index 0, thus January 2001.
TEST(MvDate, Add) {
  struct Case {
    Ymd from;
    std::uint16_t n, unit;
    MV_Status status;
    Ymd want;
  } cases[] = {
      {{1997, 1, 31}, 1, MV_DATE_UNIT_MONTHS, 0, {1997, 2, 28}},
      {{1996, 1, 31}, 1, MV_DATE_UNIT_MONTHS, 0, {1996, 2, 29}},
      {{1999, 11, 15}, 14, MV_DATE_UNIT_MONTHS, 0, {2001, 1, 15}},
      {{1999, 12, 31}, 0, MV_DATE_UNIT_MONTHS, 0, {1999, 12, 31}},
      {{1996, 2, 29}, 4, MV_DATE_UNIT_YEARS, 0, {2000, 2, 29}},
      {{1996, 2, 29}, 1, MV_DATE_UNIT_YEARS, MV_DATE_DAY_BEYOND_MONTH, {1996, 2, 29}},
      {{1996, 1, 10}, 3, MV_DATE_UNIT_WEEKS, 0, {1996, 1, 31}},
      {{1996, 3, 1}, 365, MV_DATE_UNIT_DAYS, 0, {1997, 3, 1}},
      {{1996, 3, 1}, 1, 0, MV_DATE_BAD_UNIT, {1996, 3, 1}},
      {{1996, 3, 1}, 1, 5, MV_DATE_BAD_UNIT, {1996, 3, 1}},
  };
  for (const Case& c : cases) {
    const MV_Date date = Make(c.from.y, c.from.m, c.from.d);
    MV_Date result{};
    EXPECT_EQ(MV_DateAdd(&date, c.n, c.unit, &result), c.status) << c.n << " unit " << c.unit;
    // Also checked when the call fails: the result started zeroed, so finding the start date there
    // means that the failing call copied it.
    ExpectYmd(result, c.want);
  }
  const MV_Date date = Make(1996, 3, 1);
  EXPECT_EQ(MV_DateAdd(&date, 1, MV_DATE_UNIT_DAYS, nullptr), MV_DATE_NULL);
}

TEST(MvDate, CompareAndEqual) {
  struct Case {
    Ymd a, b;
    int sign;
  } cases[] = {
      {{2000, 1, 1}, {1999, 12, 31}, 1},  {{1999, 12, 31}, {2000, 1, 1}, -1}, {{1996, 3, 1}, {1996, 2, 29}, 1},
      {{1996, 2, 28}, {1996, 2, 29}, -1}, {{1996, 2, 29}, {1996, 2, 29}, 0},
  };
  for (const Case& c : cases) {
    MV_Date a = Make(c.a.y, c.a.m, c.a.d), b = Make(c.b.y, c.b.m, c.b.d);
    (void)MV_DateGetWeekDay(&a, nullptr);  // caches do not take part in comparing
    std::int16_t diff = 0;
    std::uint16_t equal = 9;
    EXPECT_EQ(MV_DateCompare(&a, &b, &diff), 0u);
    // Only the sign of the difference is promised, so it is reduced to -1, 0 or 1.
    EXPECT_EQ((diff > 0) - (diff < 0), c.sign);
    EXPECT_EQ(MV_DateIsEqual(&a, &b, &equal), 0u);
    EXPECT_EQ(equal, c.sign == 0 ? 1 : 0);
  }
  MV_Date copy{};
  const MV_Date source = Make(2004, 2, 29);
  EXPECT_EQ(MV_DateCopy(&copy, &source), 0u);
  ExpectYmd(copy, {2004, 2, 29});
  EXPECT_EQ(MV_DateCopy(nullptr, &source), MV_DATE_NULL);
}

// Month steps keep the day where they can and shorten it otherwise: 31 March goes back to 29
// February 1996, whereas 31 December goes on to 31 January.
TEST(MvDate, MonthSteps) {
  struct Case {
    Ymd from;
    MV_Status (*step)(MV_Date*);
    Ymd want;
  } cases[] = {
      {{1996, 3, 31}, MV_DatePrevMonth, {1996, 2, 29}},      {{1996, 1, 15}, MV_DatePrevMonth, {1995, 12, 15}},
      {{1995, 12, 31}, MV_DateNextMonth, {1996, 1, 31}},     {{1997, 1, 31}, MV_DateNextMonth, {1997, 2, 28}},
      {{2100, 2, 10}, MV_DateLastDayOfMonth, {2100, 2, 29}}, {{2100, 2, 10}, MV_DateFirstDayOfMonth, {2100, 2, 1}},
      {{1996, 1, 1}, MV_DatePrevDay, {1995, 12, 31}},        {{1996, 3, 1}, MV_DatePrevDay, {1996, 2, 29}},
  };
  for (const Case& c : cases) {
    MV_Date date = Make(c.from.y, c.from.m, c.from.d);
    EXPECT_EQ(c.step(&date), 0u);
    ExpectYmd(date, c.want);
  }
  // Month 12 can only be planted by hand. Steps and offsets in both directions must refuse it
  // rather than count on from it.
  MV_Date bad{};
  bad.day = 1;
  bad.month = 12;
  bad.year = 1996;
  EXPECT_EQ(MV_DatePrevMonth(&bad), MV_DATE_BAD_MONTH);
  EXPECT_EQ(MV_DateNextMonth(&bad), MV_DATE_BAD_MONTH);
  EXPECT_EQ(MV_DateLastDayOfMonth(&bad), MV_DATE_BAD_MONTH);
  EXPECT_EQ(MV_DateOffset(&bad, 1), MV_DATE_BAD_MONTH);
  EXPECT_EQ(MV_DateOffset(&bad, -1), MV_DATE_BAD_MONTH);
}
