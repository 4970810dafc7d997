// The time-zone file an installation starts with (base/timezone.ini), read
// by the rules it is written for: every zone reads, converts every hour of
// the years its rules change in and back, knows the real changes of this
// decade and of the years its rules changed, and a zone without daylight
// saving skips and repeats no hour.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/mv_tz.h"

namespace {

namespace chr = std::chrono;

// Minutes since 1 January 1991 00:00, computed independently of the date layer.
std::uint32_t At(int y, unsigned m, unsigned d, int hh, int mm) {
  const auto days = chr::sys_days(chr::year_month_day(chr::year(y), chr::month(m), chr::day(d))) -
                    chr::sys_days(chr::year_month_day(chr::year(1991), chr::January, chr::day(1)));
  return static_cast<std::uint32_t>(days.count() * 1440 + hh * 60 + mm);
}

class ShippedZones : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MV_TZRulesCreate(&table_, KAL_SHIPPED_TIMEZONE_FILE, nullptr), 0u);
    char key[kTZKeySize], name[81], country[81];
    std::uint32_t end = 0;
    for (std::uint32_t sel = MV_TZ_FIRST;; sel = MV_TZ_NEXT) {
      ASSERT_EQ(MV_TZNamesGet(table_, sel, key, sizeof key, name, sizeof name, country, sizeof country, &end), 0u);
      if (end != 0) break;
      zones_.emplace_back(key);
    }
  }
  void TearDown() override { EXPECT_EQ(MV_TZRulesDestroy(&table_), 0u); }

  MV_TZRulesHandle table_ = nullptr;
  std::vector<std::string> zones_;
};

TEST_F(ShippedZones, EveryHourOfTheYearsOfEveryRuleConvertsAndComesBack) {
  ASSERT_EQ(zones_.size(), 9u);
  for (const std::string& zone : zones_) {
    for (int year : {1991, 1996, 2007, 2026, 2099}) {
      // Every hour whose local time, in every zone, lies in the year.
      for (std::uint32_t utc = At(year, 1, 1, 14, 0); utc < At(year, 12, 31, 10, 0); utc += 60) {
        std::uint32_t local = 0, back = 0;
        std::uint16_t type = 0;
        ASSERT_EQ(MV_TZFromUTCToLocalTime(table_, zone.c_str(), &local, &type, utc, nullptr, 0), 0u)
            << zone << " " << utc;
        ASSERT_EQ(MV_TZFromLocalToUTCTime(table_, zone.c_str(), &back, local, type), 0u) << zone << " " << utc;
        ASSERT_EQ(back, utc) << zone << " " << utc;
      }
    }
  }
}

TEST_F(ShippedZones, ZonesWithoutDaylightSavingSkipAndRepeatNoHour) {
  for (const char* zone : {"GMT", "JST-9"}) {
    for (std::uint32_t local = At(2026, 1, 1, 0, 0); local < At(2027, 1, 2, 0, 0); local += 30) {
      std::uint32_t utc = 0;
      ASSERT_EQ(MV_TZFromLocalToUTCTime(table_, zone, &utc, local, 0), 0u) << zone << " " << local;
      ASSERT_EQ(utc, zone[0] == 'G' ? local : local - 9 * 60) << zone << " " << local;
    }
  }
}

TEST_F(ShippedZones, KnowTheRealChanges) {
  struct Case {
    const char* zone;
    std::uint32_t local;
    MV_Status status;
    std::uint16_t type;
  } cases[] = {
      // Europe since 1996: the last Sundays of March and October at 01:00 UTC.
      {"CET-1CEST", At(2026, 3, 29, 1, 59), 0, MV_TZ_STANDARD},
      {"CET-1CEST", At(2026, 3, 29, 2, 30), MV_TZ_NONEXISTENT, 0},
      {"CET-1CEST", At(2026, 3, 29, 3, 0), 0, MV_TZ_DAYLIGHT},
      {"CET-1CEST", At(2026, 10, 25, 2, 30), 0, MV_TZ_REPEATED},
      {"CET-1CEST", At(2026, 10, 25, 3, 0), 0, MV_TZ_STANDARD},
      {"CET-1CEST", At(1995, 9, 24, 2, 30), 0, MV_TZ_REPEATED},  // the last Sunday of September before
      {"GMT0BST", At(2026, 3, 29, 1, 30), MV_TZ_NONEXISTENT, 0},
      {"GMT0BST", At(2026, 10, 25, 1, 30), 0, MV_TZ_REPEATED},
      {"GMT0BST", At(1995, 10, 22, 1, 30), 0, MV_TZ_REPEATED},
      {"EET-2EEST", At(2026, 3, 29, 3, 30), MV_TZ_NONEXISTENT, 0},
      {"EET-2EEST", At(2026, 10, 25, 3, 30), 0, MV_TZ_REPEATED},
      // North America: the second Sunday of March and the first of November
      // since 2007, the first Sunday of April and the last of October before.
      {"EST5EDT", At(2026, 3, 8, 2, 30), MV_TZ_NONEXISTENT, 0},
      {"EST5EDT", At(2026, 11, 1, 1, 30), 0, MV_TZ_REPEATED},
      {"EST5EDT", At(2026, 11, 1, 2, 0), 0, MV_TZ_STANDARD},
      {"EST5EDT", At(2006, 4, 2, 2, 30), MV_TZ_NONEXISTENT, 0},
      {"EST5EDT", At(2006, 10, 29, 1, 30), 0, MV_TZ_REPEATED},
      {"CST6CDT", At(2026, 7, 1, 12, 0), 0, MV_TZ_DAYLIGHT},
      {"MST7MDT", At(2026, 3, 8, 2, 30), MV_TZ_NONEXISTENT, 0},
      {"PST8PDT", At(2026, 11, 1, 1, 30), 0, MV_TZ_REPEATED},
  };
  for (const Case& c : cases) {
    std::uint16_t type = 0;
    EXPECT_EQ(MV_TZGetTimeType(table_, c.zone, &type, c.local), c.status) << c.zone << " " << c.local;
    if (c.status == 0) {
      EXPECT_EQ(type, c.type) << c.zone << " " << c.local;
    }
  }
  struct Utc {
    const char* zone;
    std::uint32_t utc;
    std::uint32_t local;
    const char* abbreviation;
  } utcCases[] = {
      {"CET-1CEST", At(2026, 7, 1, 10, 0), At(2026, 7, 1, 12, 0), "CEST"},
      {"CET-1CEST", At(2026, 1, 15, 10, 0), At(2026, 1, 15, 11, 0), "CET"},
      {"GMT0BST", At(2026, 7, 1, 10, 0), At(2026, 7, 1, 11, 0), "BST"},
      {"PST8PDT", At(2026, 7, 1, 19, 0), At(2026, 7, 1, 12, 0), "PDT"},
      {"JST-9", At(2026, 6, 1, 0, 0), At(2026, 6, 1, 9, 0), "JST"},
      {"GMT", At(2026, 12, 31, 23, 30), At(2026, 12, 31, 23, 30), "GMT"},
  };
  for (const Utc& c : utcCases) {
    std::uint32_t local = 0;
    std::uint16_t type = 0;
    char abbreviation[8];
    ASSERT_EQ(MV_TZFromUTCToLocalTime(table_, c.zone, &local, &type, c.utc, abbreviation, sizeof abbreviation), 0u)
        << c.zone;
    EXPECT_EQ(local, c.local) << c.zone;
    EXPECT_STREQ(abbreviation, c.abbreviation) << c.zone;
  }
}

}  // namespace
