/*
 * Checks the conversion of a broken-down local time to seconds since the start of 1991, first on
 * fixed dates at the edges of the accepted range, then on random times compared with the chrono
 * calendar. LocalTm builds the input without any time zone, so both sides count the same civil
 * seconds.
 */
#include "base/clock1991.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {

namespace chr = std::chrono;

std::tm LocalTm(chr::sys_seconds t) {
  const chr::sys_days day = chr::floor<chr::days>(t);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss hms{t - day};
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  // tm_yday counts from 0, so 1 January gives 0.
  tm.tm_yday = (day - chr::sys_days{ymd.year() / 1 / 1}).count();
  tm.tm_hour = static_cast<int>(hms.hours().count());
  tm.tm_min = static_cast<int>(hms.minutes().count());
  tm.tm_sec = static_cast<int>(hms.seconds().count());
  return tm;
}

const chr::sys_seconds kEpoch1991 = chr::sys_days{chr::year{1991} / 1 / 1};

}  // namespace

TEST(Seconds1991, WorkedValuesAndRange) {
  // The first case is the 365 days of 1991 plus ten seconds: 365 * 86400 + 10 = 31536010. Results
  // start in 1992 and end with 2060; outside that, 0 is expected.
  struct Case {
    chr::sys_seconds at;
    std::uint32_t want;
  } cases[] = {
      {chr::sys_days{chr::year{1992} / 1 / 1} + chr::seconds{10}, 31536010},
      {chr::sys_days{chr::year{1991} / 6 / 1}, 0},  // 1991 is out of range
      {chr::sys_days{chr::year{1991} / 12 / 31} + chr::hours{23}, 0},
      {chr::sys_days{chr::year{2061} / 1 / 1}, 0},
      {chr::sys_days{chr::year{2001} / 1 / 1}, 3653u * 86400u},  // 1992, 1996 and 2000 are leap years
      {chr::sys_days{chr::year{2060} / 12 / 31} + chr::seconds{86399}, 25568u * 86400u - 1u},
  };
  for (const Case& c : cases) EXPECT_EQ(SecondsSince1991FromLocal(LocalTm(c.at)), c.want);
}

TEST(Seconds1991, AgreesWithTheCivilCalendar) {
  std::mt19937 rng(2060);
  const auto first = chr::sys_seconds{chr::sys_days{chr::year{1992} / 1 / 1}}.time_since_epoch().count();
  // The distribution includes both ends, so this is the last second of 2060.
  const auto last = chr::sys_seconds{chr::sys_days{chr::year{2061} / 1 / 1}}.time_since_epoch().count() - 1;
  std::uniform_int_distribution<long long> dist(first, last);
  for (int i = 0; i < 2000; ++i) {
    const chr::sys_seconds t{chr::seconds{dist(rng)}};
    ASSERT_EQ(SecondsSince1991FromLocal(LocalTm(t)), static_cast<std::uint32_t>((t - kEpoch1991).count()));
  }
}

TEST(Seconds1991, ReadsTheClock) { EXPECT_NE(SecondsSince1991(), 0u); }
