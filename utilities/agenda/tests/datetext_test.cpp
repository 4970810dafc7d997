// Date texts and command-line date words against the shipped time-zone file
// (Central European time, CET-1CEST: UTC+1, summer UTC+2 from the last Sunday
// of March 03:00 to the last Sunday of October). Expected engine times are
// worked out by hand as minutes since 1 January 1991 00:00 UTC; whole days
// before a date: 1991-1996 hold 2192 days, 5 March 1997 is day 2255 after
// 1 January 1991, 30 March 1997 day 2280, 1 July 1997 day 2373, 26 October
// 1997 day 2490.
#include "agenda/datetext.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "agenda/status.h"
#include "base/mv_date.h"
#include "base/mv_list.h"
#include "base/mv_tz.h"

namespace {

constexpr std::uint32_t Minutes(std::uint32_t days, std::int32_t minuteOfDay) {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(days) * 1440 + minuteOfDay);
}

class RulesFile {
 public:
  explicit RulesFile(const std::string& path) { status_ = MV_TZRulesCreate(&rules_, path.c_str(), nullptr); }
  ~RulesFile() { (void)MV_TZRulesDestroy(&rules_); }
  RulesFile(const RulesFile&) = delete;
  RulesFile& operator=(const RulesFile&) = delete;
  MV_Status status() const { return status_; }
  MV_TZRulesHandle get() const { return rules_; }

 private:
  MV_TZRulesHandle rules_ = nullptr;
  MV_Status status_ = 0;
};

class DateText : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(rules_.status(), 0u); }
  MV_TZRulesHandle rules() const { return rules_.get(); }

 private:
  RulesFile rules_{std::string(KAL_SOURCE_DIR) + "/base/timezone.ini"};
};

// The examples as they are usually written, with the zone's short name.
TEST(DateTextMet, TheEveningAndMidnightExamplesInMiddleEuropeanTime) {
  const RulesFile met{std::string(KAL_AGENDA_DATA) + "/met_timezone.ini"};
  ASSERT_EQ(met.status(), 0u);
  std::uint32_t time = 0;
  // 22:30 MET on 5 March 1997 (day 2255 after 1 January 1991) is 21:30 UTC.
  ASSERT_EQ(DateToKalapiTime("T=10:30p/M=mars/D=5/Y=1997/Z=MET", met.get(), &time), 0u);
  EXPECT_EQ(time, Minutes(2255, 21 * 60 + 30));
  // 0:15 MET is 23:15 UTC the day before.
  ASSERT_EQ(DateToKalapiTime("T=12:15a/M=mars/D=5/Y=1997/Z=met", met.get(), &time), 0u);
  EXPECT_EQ(time, Minutes(2255, 15 - 60));
}

struct GoodText {
  const char* text;
  std::uint32_t engineTime;
};

TEST_F(DateText, DateTextsBecomeUniversalEngineMinutes) {
  const GoodText cases[] = {
      // 22:30 CET is 21:30 UTC.
      {"T=10:30p/M=mars/D=5/Y=1997/Z=CET-1CEST", Minutes(2255, 21 * 60 + 30)},
      // 0:15 CET is 23:15 UTC the day before.
      {"T=12:15a/M=mars/D=5/Y=1997/Z=CET-1CEST", Minutes(2255, 15 - 60)},
      {"T=12:15p/M=mars/D=5/Y=1997/Z=CET-1CEST", Minutes(2255, 11 * 60 + 15)},
      // Keys and zone in either case, runs of "/", a later field replacing an
      // earlier one.
      {"//t=10:30P//m=MARS/d=4/y=1997/z=cet-1cest/D=5/", Minutes(2255, 21 * 60 + 30)},
      // Month 007 is July, in summer time: 12:00 CEST is 10:00 UTC.
      {"T=12:00/M=007/D=1/Y=1997/Z=CET-1CEST", Minutes(2373, 10 * 60)},
      // Seconds are dropped by the division into minutes.
      {"T=23:59:59/M=1/D=1/Y=1997/Z=CET-1CEST", Minutes(2192, 22 * 60 + 59)},
      // Missing time parts are 0.
      {"T=7/M=jan/D=1/Y=1997/Z=CET-1CEST", Minutes(2192, 6 * 60)},
      {"T=/M=jan/D=1/Y=1997/Z=CET-1CEST", Minutes(2192, -60)},
      // 02:30 does not exist on 30 March 1997: read as 01:30 CET, 00:30 UTC.
      {"T=2:30/M=3/D=30/Y=1997/Z=CET-1CEST", Minutes(2280, 30)},
      // 02:30 comes twice on 26 October 1997: the first, 02:30 CEST.
      {"T=2:30/M=10/D=26/Y=1997/Z=CET-1CEST", Minutes(2490, 30)},
      // Leading zeros of a long number change nothing.
      {"T=0000000000000000000010:30/M=3/D=0000000000000000005/Y=1997/Z=CET-1CEST", Minutes(2255, 9 * 60 + 30)},
  };
  for (const GoodText& c : cases) {
    std::uint32_t time = 0;
    EXPECT_EQ(DateToKalapiTime(c.text, rules(), &time), 0u) << c.text;
    EXPECT_EQ(time, c.engineTime) << c.text;
  }
}

struct BadText {
  std::string text;
  MV_Status status;
};

TEST_F(DateText, BadDateTextsFailWithTheirOwnStatusAndLeaveTheTime) {
  const std::string huge(100000, '9');
  const std::vector<BadText> cases = {
      {"T=10:30/M=0/D=5/Y=1997/Z=CET-1CEST", XF_DATE_UNKNOWN_MONTH},
      {"T=10:30/M=smarch/D=5/Y=1997/Z=CET-1CEST", XF_DATE_UNKNOWN_MONTH},
      {"T=10:30/M=/D=5/Y=1997/Z=CET-1CEST", XF_DATE_UNKNOWN_MONTH},
      {"T=10:30/M=" + huge + "/D=5/Y=1997/Z=CET-1CEST", XF_DATE_UNKNOWN_MONTH},
      {"T=10:30/M=3/D=5/Y=1997", XF_DATE_KEY_MISSING},
      {"T=10:30/M=3/Y=1997/Z=CET-1CEST", XF_DATE_KEY_MISSING},
      {"", XF_DATE_KEY_MISSING},
      {"T=10:30/M/D=5/Y=1997/Z=CET-1CEST", XF_DATE_NO_EQUALS},
      {"T=10:30/M3/D=5/Y=1997/Z=CET-1CEST", XF_DATE_NO_EQUALS},
      {"T=10:30/ M=3/D=5/Y=1997/Z=CET-1CEST", XF_DATE_NO_EQUALS},
      {"T=10:30/Q=3/D=5/Y=1997/Z=CET-1CEST", XF_DATE_UNKNOWN_KEY},
      {"T=10h30/M=3/D=5/Y=1997/Z=CET-1CEST", XF_DATE_BAD_TIME_CHAR},
      {"T=10:30:00:00/M=3/D=5/Y=1997/Z=CET-1CEST", XF_DATE_BAD_TIME_CHAR},
      {"T=10:30pm/M=3/D=5/Y=1997/Z=CET-1CEST", XF_DATE_BAD_TIME_CHAR},
      {"T=10:30 p/M=3/D=5/Y=1997/Z=CET-1CEST", XF_DATE_BAD_TIME_CHAR},
      {"T=24:00/M=3/D=5/Y=1997/Z=CET-1CEST", DT_HOUR_RANGE},
      {"T=13p/M=3/D=5/Y=1997/Z=CET-1CEST", DT_HOUR_RANGE},
      // 65546 would be 10 in 16 bits.
      {"T=65546:00/M=3/D=5/Y=1997/Z=CET-1CEST", DT_HOUR_RANGE},
      {"T=" + huge + "/M=3/D=5/Y=1997/Z=CET-1CEST", DT_HOUR_RANGE},
      {"T=10:60/M=3/D=5/Y=1997/Z=CET-1CEST", DT_MINUTE_RANGE},
      {"T=10:30:60/M=3/D=5/Y=1997/Z=CET-1CEST", DT_SECOND_RANGE},
      {"T=10:30/M=4/D=31/Y=1997/Z=CET-1CEST", MV_DATE_DAY_BEYOND_MONTH},
      {"T=10:30/M=feb/D=29/Y=1997/Z=CET-1CEST", MV_DATE_DAY_BEYOND_MONTH},
      {"T=10:30/M=3/D=0/Y=1997/Z=CET-1CEST", MV_DATE_BAD_DAY},
      {"T=10:30/M=3/D=5x/Y=1997/Z=CET-1CEST", MV_DATE_BAD_DAY},
      // 65541 would be 5 in 16 bits.
      {"T=10:30/M=3/D=65541/Y=1997/Z=CET-1CEST", MV_DATE_BAD_DAY},
      {"T=10:30/M=3/D=" + huge + "/Y=1997/Z=CET-1CEST", MV_DATE_BAD_DAY},
      // Engine times start in 1991; day numbers would wrap after 2170.
      {"T=10:30/M=3/D=5/Y=1990/Z=CET-1CEST", XF_DATE_BAD_YEAR},
      {"T=10:30/M=3/D=5/Y=97/Z=CET-1CEST", XF_DATE_BAD_YEAR},
      {"T=10:30/M=3/D=5/Y=2200/Z=CET-1CEST", XF_DATE_BAD_YEAR},
      {"T=10:30/M=3/D=5/Y=1997x/Z=CET-1CEST", XF_DATE_BAD_YEAR},
      {"T=10:30/M=3/D=5/Y=/Z=CET-1CEST", XF_DATE_BAD_YEAR},
      // 2150 fits the day numbers but not 32-bit seconds since 1991.
      {"T=10:30/M=3/D=5/Y=2150/Z=CET-1CEST", DT_OUT_OF_RANGE},
      // MET is not a zone of the shipped file.
      {"T=10:30p/M=mars/D=5/Y=1997/Z=MET", MV_TZ_UNKNOWN_ZONE},
      {"T=10:30/M=3/D=5/Y=1997/Z=", MV_TZ_UNKNOWN_ZONE},
      // A long value must not match a zone by its first characters.
      {"T=10:30/M=3/D=5/Y=1997/Z=CET-1CESTXXXXXXXXXXXXXXXXXXXXXXX", MV_TZ_UNKNOWN_ZONE},
      // Local midnight of the first day is still 1990 in universal time.
      {"T=0:30/M=1/D=1/Y=1991/Z=CET-1CEST", MV_TZ_NO_RULE},
  };
  for (const BadText& c : cases) {
    std::uint32_t time = 12345;
    EXPECT_EQ(DateToKalapiTime(c.text.c_str(), rules(), &time), c.status) << c.text.substr(0, 80);
    EXPECT_EQ(time, 12345u) << c.text.substr(0, 80);
  }
}

TEST_F(DateText, EveryMonthNameReadsAsItsMonthInEitherCase) {
  struct Name {
    const char* name;
    std::uint16_t month;
  };
  const Name names[] = {
      {"1", 1},       {"2", 2},         {"3", 3},         {"4", 4},      {"5", 5},         {"6", 6},
      {"7", 7},       {"8", 8},         {"9", 9},         {"10", 10},    {"11", 11},       {"12", 12},
      {"01", 1},      {"02", 2},        {"03", 3},        {"04", 4},     {"05", 5},        {"06", 6},
      {"07", 7},      {"08", 8},        {"09", 9},        {"0010", 10},  {"jan", 1},       {"january", 1},
      {"janvier", 1}, {"feb", 2},       {"february", 2},  {"fev", 2},    {"fevrier", 2},   {"mar", 3},
      {"march", 3},   {"mars", 3},      {"apr", 4},       {"april", 4},  {"avr", 4},       {"avril", 4},
      {"may", 5},     {"mai", 5},       {"jun", 6},       {"june", 6},   {"juin", 6},      {"jul", 7},
      {"july", 7},    {"juillet", 7},   {"aug", 8},       {"august", 8}, {"aou", 8},       {"aout", 8},
      {"sep", 9},     {"september", 9}, {"septembre", 9}, {"oct", 10},   {"october", 10},  {"octobre", 10},
      {"nov", 11},    {"november", 11}, {"novembre", 11}, {"dec", 12},   {"december", 12}, {"decembre", 12},
  };
  // The first of each month, 12:00 local time, as seconds since 1991 of the
  // date record the month should give.
  for (const Name& n : names) {
    for (const std::string& spelled : {std::string(n.name), [&] {
                                         std::string upper(n.name);
                                         for (char& c : upper) c = static_cast<char>(std::toupper(c));
                                         return upper;
                                       }()}) {
      const std::string text = "T=12:00/D=1/Y=1997/Z=JST-9/M=" + spelled;
      MV_Date date;
      ASSERT_EQ(MV_DateSet(&date, 1, static_cast<std::uint16_t>(n.month - 1), 1997), 0u);
      std::uint16_t dayId = 0;
      ASSERT_EQ(MV_DateGetDayId(&date, &dayId), 0u);
      std::uint32_t time = 0;
      EXPECT_EQ(DateToKalapiTime(text.c_str(), rules(), &time), 0u) << text;
      // Japan time is UTC+9 all year.
      EXPECT_EQ(time, Minutes(dayId - 1u, 3 * 60)) << text;
    }
  }
}

TEST(DateTextUct, TheSkippedHourOfUctReadsAsSummerTime) {
  // The fixture's UCT goes from UTC+0 to UTC+2 at 03:00 on 30 March 1997.
  RulesFile rules(std::string(KAL_AGENDA_DATA) + "/uct_timezone.ini");
  ASSERT_EQ(rules.status(), 0u);
  std::uint32_t time = 0;
  // 02:30 read with the summer offset is 00:30 UTC (an hour earlier in
  // standard time would be 01:30 UTC).
  ASSERT_EQ(DateToKalapiTime("T=2:30/M=3/D=30/Y=1997/Z=uct", rules.get(), &time), 0u);
  EXPECT_EQ(time, Minutes(2280, 30));
  ASSERT_EQ(DateToKalapiTime("T=4:30/M=3/D=30/Y=1997/Z=UCT", rules.get(), &time), 0u);
  EXPECT_EQ(time, Minutes(2280, 2 * 60 + 30));
}

struct Words {
  std::vector<const char*> words;
  const char* defaults;
  MV_Status status;
  std::uint32_t engineTime;
};

TEST_F(DateText, CommandLineWordsTakeTheTimeAndZoneOfTheDefaults) {
  constexpr const char* kStart = "T=00:00/M=/D=/Y=/Z=CET-1CEST";
  constexpr const char* kEnd = "T=23:59:59/M=/D=/Y=/Z=CET-1CEST";
  const Words cases[] = {
      // 1 January 1997 00:00 CET is 23:00 UTC the day before.
      {{"1", "1", "97"}, kStart, 0, Minutes(2192, -60)},
      {{"1", "1", "97"}, kEnd, 0, Minutes(2192, 22 * 60 + 59)},
      {{"01", "jan", "1997"}, kStart, 0, Minutes(2192, -60)},
      {{"5", "mars", "1997"}, "z=CET-1CEST//y=/D=/t=10:30p/M=/", 0, Minutes(2255, 21 * 60 + 30)},
      // Words after the third are not read.
      {{"1", "1", "97", "extra"}, kStart, 0, Minutes(2192, -60)},
      // "19" goes before one or two characters only.
      {{"1", "1", "7"}, kStart, XF_DATE_BAD_YEAR, 0},
      {{"1", "1", "997"}, kStart, XF_DATE_BAD_YEAR, 0},
      {{"1", "1"}, kStart, XF_DATE_BAD_YEAR, 0},
      {{"1", "0", "97"}, kStart, XF_DATE_UNKNOWN_MONTH, 0},
      {{"32", "1", "97"}, kStart, MV_DATE_BAD_DAY, 0},
      {{"31", "4", "97"}, kStart, MV_DATE_DAY_BEYOND_MONTH, 0},
      // A word cannot bring fields of its own.
      {{"1/Y=2005", "1", "97"}, kStart, MV_DATE_BAD_DAY, 0},
      {{"1", "1/D=5", "97"}, kStart, XF_DATE_UNKNOWN_MONTH, 0},
      {{"1", "1", "1997/D=5"}, kStart, XF_DATE_BAD_YEAR, 0},
      {{"1", "1", "97"}, "T=00:00/M=/D=/Y=", XF_DATE_DEFAULTS_FIELDS, 0},
      {{"1", "1", "97"}, "T=00:00/M=/D=/Y=/Z=CET-1CEST/Z=GMT", XF_DATE_DEFAULTS_FIELDS, 0},
      {{"1", "1", "97"}, "", XF_DATE_DEFAULTS_FIELDS, 0},
      {{"1", "1", "97"}, "T=00:00/M=/D=/Q=/Z=CET-1CEST", XF_DATE_UNKNOWN_KEY, 0},
      {{"1", "1", "97"}, "T=00:00/M/D=/Y=/Z=CET-1CEST", XF_DATE_NO_EQUALS, 0},
      {{"1", "1", "97"}, "T=00:00/M=/D=/Y=/T=1", XF_DATE_KEY_MISSING, 0},
      {{"1", "1", "97"}, "T=25:00/M=/D=/Y=/Z=CET-1CEST", DT_HOUR_RANGE, 0},
  };
  for (const Words& c : cases) {
    std::string label = c.defaults;
    for (const char* w : c.words) label += std::string(" ") + w;
    std::uint32_t time = 0;
    EXPECT_EQ(DateFieldDefaults(static_cast<int>(c.words.size()), c.words.data(), &time, c.defaults, rules()),
              c.status)
        << label;
    if (c.status == 0) {
      EXPECT_EQ(time, c.engineTime) << label;
    }
  }
}

TEST(DateTimeRecord, SecondsRoundTripThroughTheRecord) {
  struct Case {
    std::uint16_t day, month, year;  // month from 0
    std::uint32_t hours, minutes, seconds;
    std::uint32_t sinceEpoch;
  };
  const Case cases[] = {
      {1, 0, 1991, 0, 0, 0, 0},
      {5, 2, 1997, 22, 30, 15, 2255u * 86400 + 22 * 3600 + 30 * 60 + 15},
      {29, 1, 1996, 23, 59, 59, (365u * 5 + 1 + 31 + 28) * 86400 + 86399},
      // The last second 32 bits count, with this system's leap rule (every
      // fourth year, 2100 included): 49710 days, 6:28:15.
      {6, 1, 2127, 6, 28, 15, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    MV_Date date;
    ASSERT_EQ(MV_DateSet(&date, c.day, c.month, c.year), 0u);
    DateTime record;
    ASSERT_EQ(DateTimeSet(&record, &date, c.hours, c.minutes, c.seconds), 0u);
    std::uint32_t seconds = 1;
    EXPECT_EQ(DateTimeToSeconds(&record, &seconds), 0u) << c.year;
    EXPECT_EQ(seconds, c.sinceEpoch) << c.year;

    DateTime back;
    ASSERT_EQ(DateTimeFromSeconds(&back, c.sinceEpoch), 0u) << c.year;
    MV_Date got;
    std::uint32_t h = 99, m = 99, s = 99;
    ASSERT_EQ(DateTimeGet(&back, &got, &h, &m, &s), 0u);
    EXPECT_EQ(got.day, c.day) << c.year;
    EXPECT_EQ(got.month, c.month) << c.year;
    EXPECT_EQ(got.year, c.year) << c.year;
    EXPECT_EQ(h, c.hours) << c.year;
    EXPECT_EQ(m, c.minutes) << c.year;
    EXPECT_EQ(s, c.seconds) << c.year;
  }
}

TEST(DateTimeRecord, AddingSecondsCrossesDaysAndStopsAtTheRangeEnds) {
  MV_Date date;
  ASSERT_EQ(MV_DateSet(&date, 28, 1, 1996), 0u);
  DateTime record;
  ASSERT_EQ(DateTimeSet(&record, &date, 23, 59, 59), 0u);
  ASSERT_EQ(DateTimeAddSeconds(&record, 1), 0u);
  EXPECT_EQ(record.date.day, 29);
  EXPECT_EQ(record.date.month, 1);
  EXPECT_EQ(record.seconds, 0u);
  ASSERT_EQ(DateTimeAddSeconds(&record, -86401), 0u);
  EXPECT_EQ(record.date.day, 27);
  EXPECT_EQ(record.seconds, 86399u);

  ASSERT_EQ(DateTimeFromSeconds(&record, 10), 0u);
  EXPECT_EQ(DateTimeAddSeconds(&record, -11), DT_OUT_OF_RANGE);
  EXPECT_EQ(record.seconds, 10u);
  EXPECT_EQ(record.date.year, 1991);
  ASSERT_EQ(DateTimeFromSeconds(&record, 0xFFFFFFF0u), 0u);
  EXPECT_EQ(DateTimeAddSeconds(&record, 16), DT_OUT_OF_RANGE);
  EXPECT_EQ(record.date.year, 2127);
}

TEST(DateTimeRecord, OutOfRangeValuesFailAndLeaveTheRecord) {
  MV_Date date;
  ASSERT_EQ(MV_DateSet(&date, 5, 2, 1997), 0u);
  DateTime record;
  ASSERT_EQ(DateTimeSet(&record, &date, 1, 2, 3), 0u);
  const struct {
    std::uint32_t h, m, s;
    MV_Status status;
  } bad[] = {{24, 0, 0, DT_HOUR_RANGE}, {0, 60, 0, DT_MINUTE_RANGE}, {0, 0, 60, DT_SECOND_RANGE}};
  for (const auto& b : bad) {
    EXPECT_EQ(DateTimeSet(&record, &date, b.h, b.m, b.s), b.status);
    EXPECT_EQ(record.seconds, 3723u);
  }

  // Before 1991, and beyond the 16-bit day numbers (which would wrap to an
  // early date), there are no seconds since 1991.
  for (std::uint16_t year : {1990, 2127 + 1, 2200}) {
    MV_Date outside;
    ASSERT_EQ(MV_DateSet(&outside, 1, 0, year), 0u);
    DateTime r;
    ASSERT_EQ(DateTimeSet(&r, &outside, 0, 0, 0), 0u);
    std::uint32_t seconds = 7;
    EXPECT_EQ(DateTimeToSeconds(&r, &seconds), DT_OUT_OF_RANGE) << year;
    EXPECT_EQ(seconds, 0u) << year;
  }

  // Only the parts asked for are written.
  std::uint32_t minutes = 0;
  ASSERT_EQ(DateTimeGet(&record, nullptr, nullptr, &minutes, nullptr), 0u);
  EXPECT_EQ(minutes, 2u);
}

std::string MaskReport(std::string text) {
  static const std::regex date(
      "DATE = (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 123][0-9] "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
  static const std::regex thread("PID = [0-9]+\n");
  text = std::regex_replace(text, date, "DATE = <date>\n");
  return std::regex_replace(text, thread, "PID = <thread>\n");
}

TEST(UtilErrorReport, EachKindPrintsItsOwnBlockOnStandardError) {
  const std::string dashes(79, '-');
  const struct {
    std::uint32_t kind;
    std::string expected;
  } cases[] = {
      {0, ""},
      {1, "1\nthe detail\n"},
      {2, "2\n" + dashes + "\nDATE = <date>\nPID = <thread>\nthe text\nthe detail\n"},
      {0x1A2B, dashes + "\nDATE = <date>\nPID = <thread>\nthe text\nERROR: 0x1a2b\nthe detail\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    UtilErrorReport("the text", c.kind, "the detail");
    EXPECT_EQ(MaskReport(::testing::internal::GetCapturedStderr()), c.expected) << c.kind;
  }
}

}  // namespace
