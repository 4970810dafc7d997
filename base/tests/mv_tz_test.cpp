/*
 * Checks time zone rules read from an ini file and the conversions between local time and UTC that
 * use them. Times are minute counts from the start of 1991, and At computes the expected ones with
 * std::chrono so that an error in the date layer cannot hide itself. The fixture works on a
 * scratch copy of the data file, which lets a test cut the file short, and opens a table for
 * EST5EDT that most cases share. The last two tests need no file: one parses single rule lines,
 * the other builds a zone list by hand.
 */
#include "base/mv_tz.h"

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/profile.h"
#include "kaltest/scratch.h"

namespace {

using std::chrono::year_month_day;
namespace chr = std::chrono;

// Minutes since 1 January 1991 00:00, computed independently of the date layer.
std::uint32_t At(int y, unsigned m, unsigned d, int hh, int mm) {
  // Whole days times 1440 plus the minutes of the day: 2 January 1991 01:30 gives 1440 + 90 =
  // 1530. A date before 1991 would be negative and wrap in the cast.
  const auto days = chr::sys_days(year_month_day(chr::year(y), chr::month(m), chr::day(d))) -
                    chr::sys_days(year_month_day(chr::year(1991), chr::January, chr::day(1)));
  return static_cast<std::uint32_t>(days.count() * 1440 + hh * 60 + mm);
}

class TimeZones : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_ / "timezone.ini";
    kaltest::WriteFile(path_, kaltest::ReadFile(KAL_TEST_DATA_DIR "/timezone.ini"));
    // BADDATE5 cannot be read (31 February), so the whole-file table leaves it out:
    // every zone is read one by one here, as the engine does for its zones.
    for (const char* key : {"EST5EDT", "AEST-10AEDT", "XST3"}) {
      MV_TZRulesHandle one = nullptr;
      // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a file
      // that could not be read.
      ASSERT_EQ(MV_TZRulesCreate(&one, path_.c_str(), key), 0u) << key;
      // (void): a clean-up status is not what these tests check.
      (void)MV_TZRulesDestroy(&one);
    }
    ASSERT_EQ(MV_TZRulesCreate(&table_, path_.c_str(), "EST5EDT"), 0u);
  }
  void TearDown() override { EXPECT_EQ(MV_TZRulesDestroy(&table_), 0u); }

  kaltest::ScratchDir scratch_;
  std::string path_;
  // Opened for EST5EDT before each test and destroyed after it; tests of other zones open their
  // own table.
  MV_TZRulesHandle table_ = nullptr;
};

// A change time is the clock reading just after the change. With offsets an hour apart, 03:00
// leaves 02:00 to 02:59 without a meaning, and 01:00 makes 01:00 to 01:59 occur twice.
TEST_F(TimeZones, ClassifiesAroundBothChanges) {
  // 1998: daylight time begins Sunday 5 April at 03:00 and ends Sunday 25 October at 01:00.
  struct Case {
    std::uint32_t local;
    MV_Status status;
    // A repeated hour is a type with status 0, whereas a skipped hour is a status; the 0 beside it
    // is not compared.
    std::uint16_t type;
  } cases[] = {
      {At(1998, 1, 15, 12, 0), 0, MV_TZ_STANDARD},   {At(1998, 4, 5, 1, 59), 0, MV_TZ_STANDARD},
      {At(1998, 4, 5, 2, 0), MV_TZ_NONEXISTENT, 0},  {At(1998, 4, 5, 2, 59), MV_TZ_NONEXISTENT, 0},
      {At(1998, 4, 5, 3, 0), 0, MV_TZ_DAYLIGHT},     {At(1998, 7, 1, 12, 0), 0, MV_TZ_DAYLIGHT},
      {At(1998, 10, 25, 0, 59), 0, MV_TZ_DAYLIGHT},  {At(1998, 10, 25, 1, 0), 0, MV_TZ_REPEATED},
      {At(1998, 10, 25, 1, 59), 0, MV_TZ_REPEATED},  {At(1998, 10, 25, 2, 0), 0, MV_TZ_STANDARD},
      {At(1998, 12, 31, 23, 59), 0, MV_TZ_STANDARD},
  };
  for (const Case& c : cases) {
    std::uint16_t type = 0;
    EXPECT_EQ(MV_TZGetTimeType(table_, "EST5EDT", &type, c.local), c.status) << c.local;
    if (c.status == 0) {
      EXPECT_EQ(type, c.type) << c.local;
    }
  }
}

TEST_F(TimeZones, YearRule) {
  MV_Date b{}, e{};
  // Starts at 9 so that the 0 expected below must have been written by the call.
  std::uint16_t bm = 0, em = 0, inverted = 9;
  std::int16_t dst = 0, std_ = 0;
  ASSERT_EQ(MV_TZGetYearRule(table_, "EST5EDT", 1998, &b, &e, &bm, &em, &dst, &std_, &inverted), 0u);
  EXPECT_EQ(b.day, 5);
  // Months count from 0, so 3 is April and, below, 9 is October.
  EXPECT_EQ(b.month, 3);
  EXPECT_EQ(e.day, 25);
  EXPECT_EQ(e.month, 9);
  // Minutes of the day in the clock time after the change: 03:00 is 180 and 01:00 is 60.
  EXPECT_EQ(bm, 180);
  EXPECT_EQ(em, 60);
  // Offsets are UTC minus local time in minutes: 4 hours for EDT, 5 for EST.
  EXPECT_EQ(dst, 240);
  EXPECT_EQ(std_, 300);
  EXPECT_EQ(inverted, 0);
  // A known zone without a rule for the year and a zone missing from the table give different
  // statuses.
  EXPECT_EQ(MV_TZGetYearRule(table_, "EST5EDT", 2011, &b, &e, &bm, &em, &dst, &std_, &inverted), MV_TZ_NO_RULE);
  EXPECT_EQ(MV_TZGetYearRule(table_, "PST8PDT", 1998, &b, &e, &bm, &em, &dst, &std_, &inverted),
            MV_LIST_NOT_FOUND);
}

// A UTC time has a single local reading, so the type is daylight or standard even in the repeated
// hour. 05:30 less 240 minutes and 06:30 less 300 both give 01:30, and just the type and
// abbreviation tell them apart.
TEST_F(TimeZones, UtcToLocal) {
  struct Case {
    std::uint32_t utc;
    std::uint32_t local;
    std::uint16_t type;
    const char* abbreviation;
  } cases[] = {
      {At(1998, 10, 25, 5, 30), At(1998, 10, 25, 1, 30), MV_TZ_DAYLIGHT, "EDT"},  // first pass
      {At(1998, 10, 25, 6, 30), At(1998, 10, 25, 1, 30), MV_TZ_STANDARD, "EST"},  // second pass
      {At(1998, 4, 5, 7, 30), At(1998, 4, 5, 3, 30), MV_TZ_DAYLIGHT, "EDT"},      // skipped hour
      {At(1998, 4, 5, 6, 59), At(1998, 4, 5, 1, 59), MV_TZ_STANDARD, "EST"},
      {At(1998, 1, 1, 5, 0), At(1998, 1, 1, 0, 0), MV_TZ_STANDARD, "EST"},
  };
  for (const Case& c : cases) {
    std::uint32_t local = 0;
    std::uint16_t type = 0;
    char abbr[8];
    ASSERT_EQ(MV_TZFromUTCToLocalTime(table_, "EST5EDT", &local, &type, c.utc, abbr, sizeof abbr), 0u) << c.utc;
    EXPECT_EQ(local, c.local) << c.utc;
    EXPECT_EQ(type, c.type) << c.utc;
    EXPECT_STREQ(abbr, c.abbreviation);
  }
}

TEST_F(TimeZones, LocalToUtcWithHints) {
  struct Case {
    std::uint32_t local;
    // 0 gives no hint. A hint picks one of the two passes of a repeated hour; where the time has
    // one reading, a hint for the other type is an error and is not ignored. Noon on 1 July plus
    // 240 minutes is 16:00 UTC.
    std::uint16_t hint;
    MV_Status status;
    std::uint32_t utc;
  } cases[] = {
      {At(1998, 10, 25, 1, 30), 0, MV_TZ_AMBIGUOUS, 0},
      {At(1998, 10, 25, 1, 30), MV_TZ_DAYLIGHT, 0, At(1998, 10, 25, 5, 30)},
      {At(1998, 10, 25, 1, 30), MV_TZ_STANDARD, 0, At(1998, 10, 25, 6, 30)},
      {At(1998, 4, 5, 2, 30), 0, MV_TZ_NONEXISTENT, 0},
      {At(1998, 7, 1, 12, 0), MV_TZ_STANDARD, MV_TZ_HINT_CONTRADICTS, 0},
      {At(1998, 7, 1, 12, 0), 0, 0, At(1998, 7, 1, 16, 0)},
      {At(2011, 7, 1, 12, 0), 0, MV_TZ_NO_RULE, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t utc = 0;
    EXPECT_EQ(MV_TZFromLocalToUTCTime(table_, "EST5EDT", &utc, c.local, c.hint), c.status) << c.local;
    if (c.status == 0) {
      EXPECT_EQ(utc, c.utc) << c.local;
    }
  }
}

TEST_F(TimeZones, UtcRoundTripsEveryQuarterHourOfAYear) {
  // 05:00 UTC is local midnight in winter, so the loop walks the local year 1998 through both
  // changes.
  for (std::uint32_t utc = At(1998, 1, 1, 5, 0); utc < At(1999, 1, 1, 5, 0); utc += 15) {
    std::uint32_t local = 0, back = 0;
    std::uint16_t type = 0;
    // A null buffer of size 0 asks for no abbreviation.
    ASSERT_EQ(MV_TZFromUTCToLocalTime(table_, "EST5EDT", &local, &type, utc, nullptr, 0), 0u) << utc;
    // The type from the first call serves as the hint. Without it the repeated hour would be
    // ambiguous, and elsewhere it must agree with the rule.
    ASSERT_EQ(MV_TZFromLocalToUTCTime(table_, "EST5EDT", &back, local, type), 0u) << utc;
    ASSERT_EQ(back, utc);
  }
}

TEST_F(TimeZones, InvertedZone) {
  MV_TZRulesHandle all = nullptr;
  ASSERT_EQ(MV_TZRulesCreate(&all, path_.c_str(), "AEST-10AEDT"), 0u);
  std::uint16_t inverted = 0;
  std::int16_t dst = 0, std_ = 0;
  // The dates and minutes of the changes are optional outputs, passed as null here.
  ASSERT_EQ(MV_TZGetYearRule(all, "AEST-10AEDT", 1998, nullptr, nullptr, nullptr, nullptr, &dst, &std_, &inverted),
            0u);
  // Inverted means that daylight time spans the turn of the year, as in the southern summer, so
  // January and December both lie in it.
  EXPECT_EQ(inverted, 1);
  // East of Greenwich the offsets are negative: UTC is local time minus 11 hours in daylight time
  // and minus 10 in standard time.
  EXPECT_EQ(dst, -660);
  EXPECT_EQ(std_, -600);
  // 1998: standard time from Sunday 1 March 02:00 (repeated hour), daylight from Sunday 25 October 03:00.
  struct Case {
    std::uint32_t local;
    MV_Status status;
    std::uint16_t type;
  } cases[] = {
      {At(1998, 1, 15, 12, 0), 0, MV_TZ_DAYLIGHT}, {At(1998, 3, 1, 1, 59), 0, MV_TZ_DAYLIGHT},
      {At(1998, 3, 1, 2, 0), 0, MV_TZ_REPEATED},   {At(1998, 3, 1, 3, 0), 0, MV_TZ_STANDARD},
      {At(1998, 7, 1, 12, 0), 0, MV_TZ_STANDARD},  {At(1998, 10, 25, 2, 0), MV_TZ_NONEXISTENT, 0},
      {At(1998, 10, 25, 3, 0), 0, MV_TZ_DAYLIGHT},
  };
  for (const Case& c : cases) {
    std::uint16_t type = 0;
    EXPECT_EQ(MV_TZGetTimeType(all, "AEST-10AEDT", &type, c.local), c.status) << c.local;
    if (c.status == 0) {
      EXPECT_EQ(type, c.type) << c.local;
    }
  }
  std::uint32_t local = 0;
  std::uint16_t type = 0;
  char abbr[8];
  // 01:00 UTC plus 660 minutes is noon local time.
  ASSERT_EQ(MV_TZFromUTCToLocalTime(all, "AEST-10AEDT", &local, &type, At(1998, 1, 15, 1, 0), abbr, sizeof abbr),
            0u);
  EXPECT_EQ(local, At(1998, 1, 15, 12, 0));
  EXPECT_STREQ(abbr, "AEDT");
  (void)MV_TZRulesDestroy(&all);
}

TEST_F(TimeZones, ReadErrorsAndNames) {
  MV_TZRulesHandle t = nullptr;
  // Asking for an absent key fails and leaves the handle null, instead of giving an empty table.
  EXPECT_EQ(MV_TZRulesCreate(&t, path_.c_str(), "PST8PDT"), MV_TZ_UNKNOWN_ZONE);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(MV_TZRulesCreate(&t, path_.c_str(), "BADDATE5"), MV_DATE_DAY_BEYOND_MONTH);
  EXPECT_EQ(MV_TZRulesCreate(&t, path_.c_str(), nullptr), MV_DATE_DAY_BEYOND_MONTH);  // no partial table
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(MV_TZRulesCreate(&t, (scratch_ / "missing.ini").c_str(), nullptr), PROFILE_OPEN_FAILED);

  // Without the broken zone the whole file reads, in file order.
  std::string text = kaltest::ReadFile(path_);
  // Cuts from this section header to the end of the file, so the zones expected below have to
  // stand before it in the data file.
  text.resize(text.find("[BADDATE5]"));
  kaltest::WriteFile(path_, text);
  ASSERT_EQ(MV_TZRulesCreate(&t, path_.c_str(), nullptr), 0u);
  char key[20], name[81], country[81];
  std::uint32_t end = 0;
  std::string keys;
  // The caller passes no position, just first or next, so the table itself remembers where the
  // walk is.
  for (std::uint32_t sel = MV_TZ_FIRST;; sel = MV_TZ_NEXT) {
    ASSERT_EQ(MV_TZNamesGet(t, sel, key, sizeof key, name, sizeof name, country, sizeof country, &end), 0u);
    // The end arrives with status 0 and must be tested before the buffers are used.
    if (end) break;
    keys += std::string(key) + "|" + name + "|" + country + ";";
  }
  EXPECT_EQ(keys, "EST5EDT|Eastern Time|USA;AEST-10AEDT|Sydney|Australia;XST3|No daylight abbreviation|;");
  // A selector that is neither first nor next is refused.
  EXPECT_EQ(MV_TZNamesGet(t, 15, key, sizeof key, name, sizeof name, country, sizeof country, &end),
            MV_TZ_BAD_SELECTOR);
  EXPECT_EQ(MV_TZGetZoneInfo(t, "NOPE0", name, sizeof name, country, sizeof country), MV_TZ_UNKNOWN_ZONE);
  // An unknown zone also yields an empty name, not leftover text.
  EXPECT_STREQ(name, "");

  // A daylight time in a zone key without a daylight abbreviation keeps the standard one.
  char abbr[8];
  std::uint16_t type = 0;
  // The local time output may be null; the type and abbreviation are still filled in.
  ASSERT_EQ(MV_TZFromUTCToLocalTime(t, "XST3", nullptr, &type, At(1998, 7, 1, 12, 0), abbr, sizeof abbr), 0u);
  EXPECT_EQ(type, MV_TZ_DAYLIGHT);
  EXPECT_STREQ(abbr, "XST");
  (void)MV_TZRulesDestroy(&t);
}

TEST(TimeZoneRule, ParsesFieldsAndRanges) {
  MV_TZRule r{};
  // The fields are minute, hour, day, month, year, weekday, then abbreviation with offset. 02:30
  // becomes 2 * 60 + 30 = 150 and 4:30 becomes 270. The weekday range 0-6 admits any day and so
  // reads as no weekday.
  ASSERT_EQ(MV_TZRuleParse("30 2 1 4-10 1991-2010 0-6 EDT4:30", &r), 0u);
  EXPECT_EQ(r.minuteOfDay, 150);
  EXPECT_EQ(r.weekday, kTZNoWeekday);
  EXPECT_EQ(r.offset, 270);
  EXPECT_EQ(r.firstDate.month, 3);
  // A month range sets the first and last date: 4-10 is stored as 3 and 9.
  EXPECT_EQ(r.lastDate.month, 9);
  EXPECT_EQ(r.firstDate.year, 1991);
  EXPECT_EQ(r.lastDate.year, 2010);
  // A missing weekday field reads as 0 (Sunday); east of Greenwich is negative.
  ASSERT_EQ(MV_TZRuleParse("0 3 1 4 1991-2010 CEST-2", &r), 0u);
  EXPECT_EQ(r.weekday, 0);
  EXPECT_EQ(r.offset, -120);
  ASSERT_EQ(MV_TZRuleParse("0 3 1 4 1991 9 X1", &r), 0u);
  // 9 is no day of the week and reads as no weekday, without an error.
  EXPECT_EQ(r.weekday, kTZNoWeekday);
  EXPECT_EQ(MV_TZRuleParse("0 3 0 4 1991 0 X1", &r), MV_DATE_BAD_DAY);
  EXPECT_EQ(MV_TZRuleParse("0 3 1 0 1991 0 X1", &r), MV_DATE_BAD_MONTH);
  // An empty text is reported through its month, not its day.
  EXPECT_EQ(MV_TZRuleParse("", &r), MV_DATE_BAD_MONTH);
}

TEST(TimeZoneBareList, OperationsWorkOnAClientBuiltList) {
  MV_ListHandle zones = nullptr;
  // Zones are found by string key, and a key may occur once.
  ASSERT_EQ(MV_ListCreate(&zones, kTZKeySize, sizeof(MV_TZZone), MV_LIST_STRING_ID | MV_LIST_UNIQUE, nullptr,
                          nullptr),
            0u);
  MV_TZZone zone{};
  std::strcpy(zone.name, "Eastern Time");
  // The rule itself is the entry's data; it is added below with a null id.
  ASSERT_EQ(MV_ListCreate(&zone.beginRules, 1, sizeof(MV_TZRule), 0, nullptr, nullptr), 0u);
  ASSERT_EQ(MV_ListCreate(&zone.endRules, 1, sizeof(MV_TZRule), 0, nullptr, nullptr), 0u);
  MV_TZRule r{};
  ASSERT_EQ(MV_TZRuleParse("0 3 1 4 1991-2010 0 EDT4", &r), 0u);
  ASSERT_EQ(MV_ListAddLast(zone.beginRules, nullptr, &r), 0u);
  // Day 25 with weekday 0 falls on Sunday 25 October 1998, the date converted below.
  ASSERT_EQ(MV_TZRuleParse("0 1 25 10 1991-2010 0 EST5", &r), 0u);
  ASSERT_EQ(MV_ListAddLast(zone.endRules, nullptr, &r), 0u);
  ASSERT_EQ(MV_ListAddTo(zones, "EST5EDT", &zone), 0u);

  // Wraps the bare list in the type the conversion calls take. It keeps its own copy of the
  // handle, so it must not be used once the list is destroyed.
  MV_TZRules holder{zones};
  std::uint32_t utc = 0;
  ASSERT_EQ(MV_TZFromLocalToUTCTime(&holder, "EST5EDT", &utc, At(1998, 10, 25, 1, 30), MV_TZ_STANDARD), 0u);
  // The standard hint selects the second 01:30, and 300 minutes more make 06:30 UTC.
  EXPECT_EQ(utc, At(1998, 10, 25, 6, 30));
  EXPECT_EQ(MV_TZRulesListDestroy(&zones), 0u);
  EXPECT_EQ(zones, nullptr);
}

}  // namespace
