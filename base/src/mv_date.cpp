// Calendar dates counted from 1 January 1991. Arithmetic follows the stored
// 16-bit day numbers: one leap rule (year divisible by 4) for every year, so
// day numbers agree with every program that shares the databases.
#include "base/mv_date.h"

#include <algorithm>
#include <cstdint>

namespace {

// Indexed from 0 for January. February holds its common-year length; MonthLength adds the leap
// day.
constexpr std::uint16_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// 1 January 1991 gets day number 1: no years or months are summed, only the day itself is added.
constexpr std::uint16_t kFirstYear = 1991;

// 2100 counts as a leap year under this rule. Changing it would shift the day numbers after that
// February.
bool IsLeap(std::uint32_t year) { return year % 4 == 0; }

// Caller guarantees month <= 11.
std::uint16_t MonthLength(std::uint16_t month, std::uint16_t year) {
  return (month == 1 && IsLeap(year)) ? 29 : kMonthDays[month];
}

// Weekday from a day number; taken in 32 bits so that the last day number,
// 65535, still gets its true weekday.
std::uint16_t WeekDayOf(std::uint16_t dayId) { return static_cast<std::uint16_t>((dayId + 1u) % 7u); }

}  // namespace

// All checks come before the first write, so a failing call leaves the date as it was. A null date
// turns the call into a plain validity check.
[[nodiscard]] MV_Status MV_DateSet(MV_Date* date, std::uint16_t day, std::uint16_t month, std::uint16_t year) {
  if (month > 11) return MV_DATE_BAD_MONTH;
  if (day == 0 || day > 31) return MV_DATE_BAD_DAY;
  if (day > MonthLength(month, year)) return MV_DATE_DAY_BEYOND_MONTH;
  if (date != nullptr) {
    date->day = day;
    date->month = month;
    date->year = year;
    // The cached day number and weekday belong to the old date, so both are dropped here. Code
    // that changes a date should go through this function for that reason.
    date->flags = 0;
  }
  return 0;
}

// Each output may be null when the caller does not want it. The fields are handed out without a
// validity check.
[[nodiscard]] MV_Status MV_DateGet(const MV_Date* date, std::uint16_t* day, std::uint16_t* month,
                                   std::uint16_t* year) {
  if (date == nullptr) return MV_DATE_NULL;
  if (day != nullptr) *day = date->day;
  if (month != nullptr) *month = date->month;
  if (year != nullptr) *year = date->year;
  return 0;
}

[[nodiscard]] MV_Status MV_DateDaysInMonth(std::uint16_t month, std::uint16_t year, std::uint16_t* days) {
  if (month > 11) return MV_DATE_DIM_BAD_MONTH;
  if (days != nullptr) *days = MonthLength(month, year);
  return 0;
}

[[nodiscard]] MV_Status MV_DateDaysInYear(std::uint16_t year, std::uint16_t* days) {
  if (days != nullptr) *days = IsLeap(year) ? 366 : 365;
  return 0;
}

[[nodiscard]] MV_Status MV_DateIsLeapYear(std::uint16_t year, std::uint16_t* isLeap) {
  if (isLeap != nullptr) *isLeap = IsLeap(year) ? 1 : 0;
  return 0;
}

// Dates before 1991 have no meaningful day number: the sum over the years is
// then empty and the result is the day within the date's own year.
[[nodiscard]] MV_Status MV_DateGetDayId(MV_Date* date, std::uint16_t* dayId) {
  if (date == nullptr) return MV_DATE_NULL;
  // The cached number is reused until MV_DateSet clears the flags, so a direct write to the fields
  // would leave a stale number behind.
  if ((date->flags & MV_DATE_DAYID_CACHED) == 0) {
    if (date->month > 11) return MV_DATE_BAD_MONTH;
    // For 1 March 1992 the sum is 365 for 1991, 31 + 29 for January and February, and 1 for the
    // day: 426. The 16-bit range ends at 65535, which falls in June 2170.
    std::uint16_t sum = 0;
    for (std::uint16_t y = kFirstYear; y < date->year; ++y)
      sum = static_cast<std::uint16_t>(sum + (IsLeap(y) ? 366 : 365));
    for (std::uint16_t m = 0; m < date->month; ++m)
      sum = static_cast<std::uint16_t>(sum + MonthLength(m, date->year));
    sum = static_cast<std::uint16_t>(sum + date->day);
    date->dayId = sum;
    date->flags |= MV_DATE_DAYID_CACHED;
  }
  if (dayId != nullptr) *dayId = date->dayId;
  return 0;
}

[[nodiscard]] MV_Status MV_DateGetWeekDay(MV_Date* date, std::uint16_t* weekDay) {
  if (date == nullptr) return MV_DATE_NULL;
  // Sunday is 0. Day number 426, 1 March 1992, gives 427 % 7 = 0.
  if ((date->flags & MV_DATE_WEEKDAY_CACHED) == 0) {
    std::uint16_t id = 0;
    if (MV_Status st = MV_DateGetDayId(date, &id); st != 0) return st;
    date->weekDay = WeekDayOf(id);
    date->flags |= MV_DATE_WEEKDAY_CACHED;
  }
  if (weekDay != nullptr) *weekDay = date->weekDay;
  return 0;
}

[[nodiscard]] MV_Status MV_DateOffset32(MV_Date* date, std::int32_t days) {
  if (date == nullptr) return MV_DATE_NULL;
  // An offset of 0 returns before any validation and keeps the cached values.
  if (days == 0) return 0;
  if (date->month > 11) return MV_DATE_BAD_MONTH;
  // Held in 64 bits so that adding any 32-bit offset cannot overflow.
  std::int64_t day = date->day;
  std::uint16_t month = date->month;
  std::uint16_t year = date->year;
  if (days > 0) {
    std::int64_t remaining = days;
    for (;;) {
      const std::uint16_t length = MonthLength(month, year);
      // 30 January 1992 plus 35: 65 exceeds 31, so 1 day is used up to reach the month's end and
      // 34 remain. February takes 29 of them, and the last 5 give 5 March.
      if (day + remaining <= length) {
        day += remaining;
        break;
      }
      remaining -= length - day;
      // Day 0 stands for the eve of the new month, so the remaining days count from its first day.
      day = 0;
      if (++month == 12) {
        month = 0;
        ++year;
      }
    }
  } else {
    // Widened before the sign change, because the lowest 32-bit value has no positive counterpart
    // in 32 bits.
    std::int64_t remaining = -static_cast<std::int64_t>(days);
    for (;;) {
      // The comparison is strict because the result must be at least day 1. 5 March 1992 minus 35
      // leaves 30 at 29 February, then 1 at 31 January, and ends on 30 January.
      if (remaining < day) {
        day -= remaining;
        break;
      }
      remaining -= day;
      if (month == 0) {
        month = 11;
        --year;
      } else {
        --month;
      }
      day = MonthLength(month, year);
    }
  }
  // Storing through MV_DateSet validates the result and drops the cached values.
  return MV_DateSet(date, static_cast<std::uint16_t>(day), month, year);
}

[[nodiscard]] MV_Status MV_DateOffset(MV_Date* date, std::int16_t days) { return MV_DateOffset32(date, days); }

[[nodiscard]] MV_Status MV_DateNextDay(MV_Date* date) { return MV_DateOffset32(date, 1); }

[[nodiscard]] MV_Status MV_DatePrevDay(MV_Date* date) {
  if (date == nullptr) return MV_DATE_NULL;
  // Away from the first of the month only the day changes. On the first, the date moves to day 1
  // of the previous month, which exists in every month, and then to its last day: 1 March 1992
  // becomes 29 February.
  if (date->day > 1) return MV_DateSet(date, static_cast<std::uint16_t>(date->day - 1), date->month, date->year);
  if (MV_Status st = MV_DatePrevMonth(date); st != 0) return st;
  return MV_DateLastDayOfMonth(date);
}

[[nodiscard]] MV_Status MV_DateAdd(const MV_Date* date, std::uint16_t n, std::uint16_t unit, MV_Date* result) {
  // After this check the result starts as a copy of the date, and it remains that copy when a
  // later step fails.
  if (date == nullptr || result == nullptr) return MV_DATE_NULL;
  *result = *date;
  switch (unit) {
    // The count is read as a signed 16-bit number, so 65535 days means one day back.
    case MV_DATE_UNIT_DAYS: return MV_DateOffset(result, static_cast<std::int16_t>(n));
    case MV_DATE_UNIT_WEEKS: return MV_DateOffset(result, static_cast<std::int16_t>(7 * n));
    case MV_DATE_UNIT_MONTHS: {
      if (result->month > 11) return MV_DATE_BAD_MONTH;
      // 31 October 1991 plus 4 months: 9 + 4 = 13, which is one year and month 1. The day is then
      // cut from 31 to 29, giving 29 February 1992.
      const auto t = static_cast<std::uint16_t>(result->month + n);
      const auto year = static_cast<std::uint16_t>(result->year + t / 12);
      const auto month = static_cast<std::uint16_t>(t % 12);
      const std::uint16_t day = std::min(result->day, MonthLength(month, year));
      return MV_DateSet(result, day, month, year);
    }
    case MV_DATE_UNIT_YEARS:
      // Unlike months, years do not shorten the day: 29 February plus 1 year returns
      // MV_DATE_DAY_BEYOND_MONTH.
      return MV_DateSet(result, result->day, result->month, static_cast<std::uint16_t>(result->year + n));
    default: return MV_DATE_BAD_UNIT;
  }
}

[[nodiscard]] MV_Status MV_DateCompare(const MV_Date* a, const MV_Date* b, std::int16_t* difference) {
  if (a == nullptr || b == nullptr) return MV_DATE_NULL;
  // The result is the difference in the first field that differs, not a number of days. December
  // 1991 against January 1992 gives -1 from the year alone.
  std::int16_t d = static_cast<std::int16_t>(a->year - b->year);
  if (d == 0) d = static_cast<std::int16_t>(a->month - b->month);
  if (d == 0) d = static_cast<std::int16_t>(a->day - b->day);
  if (difference != nullptr) *difference = d;
  return 0;
}

[[nodiscard]] MV_Status MV_DateIsEqual(const MV_Date* a, const MV_Date* b, std::uint16_t* equal) {
  std::int16_t d = 0;
  if (MV_Status st = MV_DateCompare(a, b, &d); st != 0) return st;
  if (equal != nullptr) *equal = d == 0 ? 1 : 0;
  return 0;
}

// The whole structure is copied, so cached values and their flags travel with the date.
[[nodiscard]] MV_Status MV_DateCopy(MV_Date* destination, const MV_Date* source) {
  if (destination == nullptr || source == nullptr) return MV_DATE_NULL;
  *destination = *source;
  return 0;
}

[[nodiscard]] MV_Status MV_DateFirstDayOfMonth(MV_Date* date) {
  if (date == nullptr) return MV_DATE_NULL;
  return MV_DateSet(date, 1, date->month, date->year);
}

[[nodiscard]] MV_Status MV_DateLastDayOfMonth(MV_Date* date) {
  if (date == nullptr) return MV_DATE_NULL;
  // Checked here because MonthLength indexes its table before MV_DateSet could reject the month.
  if (date->month > 11) return MV_DATE_BAD_MONTH;
  return MV_DateSet(date, MonthLength(date->month, date->year), date->month, date->year);
}

[[nodiscard]] MV_Status MV_DatePrevMonth(MV_Date* date) {
  if (date == nullptr) return MV_DATE_NULL;
  if (date->month > 11) return MV_DATE_BAD_MONTH;
  std::uint16_t month = date->month;
  std::uint16_t year = date->year;
  if (month == 0) {
    month = 11;
    --year;
  } else {
    --month;
  }
  // The day is cut to the shorter month, so 31 March 1992 becomes 29 February. A following
  // MV_DateNextMonth gives 29 March, not 31.
  return MV_DateSet(date, std::min(date->day, MonthLength(month, year)), month, year);
}

[[nodiscard]] MV_Status MV_DateNextMonth(MV_Date* date) {
  if (date == nullptr) return MV_DATE_NULL;
  if (date->month > 11) return MV_DATE_BAD_MONTH;
  std::uint16_t month = date->month;
  std::uint16_t year = date->year;
  if (month == 11) {
    month = 0;
    ++year;
  } else {
    ++month;
  }
  return MV_DateSet(date, std::min(date->day, MonthLength(month, year)), month, year);
}

[[nodiscard]] MV_Status MV_DateGetWeekOfMonth(MV_Date* date, std::uint16_t* week) {
  if (date == nullptr) return MV_DATE_NULL;
  // The first of the month is worked out on a copy, so the caller's date keeps its day.
  MV_Date first = *date;
  if (MV_Status st = MV_DateFirstDayOfMonth(&first); st != 0) return st;
  std::uint16_t firstWeekDay = 0;
  if (MV_Status st = MV_DateGetWeekDay(&first, &firstWeekDay); st != 0) return st;
  // Weeks count from 0 and start on Sunday. January 1991 began on a Tuesday (2), so the 5th gives
  // 6 / 7 = 0 and the 6th gives 7 / 7 = 1.
  if (week != nullptr) *week = static_cast<std::uint16_t>((date->day + firstWeekDay - 1) / 7);
  return 0;
}

// Week 1 starts on the first Monday of the year. The count of Sundays between
// 1 January and the date, shifted by one where either end is a Sunday or
// 1 January is a Monday, is the number of Mondays up to the date.
[[nodiscard]] MV_Status MV_DateGetWeekOfYear(MV_Date* date, std::uint16_t* week) {
  if (date == nullptr) return MV_DATE_NULL;
  MV_Date january1{};
  if (MV_Status st = MV_DateSet(&january1, 1, 0, date->year); st != 0) return st;
  std::uint16_t d = 0, j = 0, dateWeekDay = 0, janWeekDay = 0;
  if (MV_Status st = MV_DateGetDayId(date, &d); st != 0) return st;
  if (MV_Status st = MV_DateGetWeekDay(date, &dateWeekDay); st != 0) return st;
  if (MV_Status st = MV_DateGetDayId(&january1, &j); st != 0) return st;
  if (MV_Status st = MV_DateGetWeekDay(&january1, &janWeekDay); st != 0) return st;
  // Each quotient counts the Sundays up to that day number. For 14 January 1991 this is 15 / 7 - 2
  // / 7 = 2, matching the Mondays on the 7th and 14th. Days before the first Monday end up in week
  // 0.
  std::int32_t w = static_cast<std::int32_t>((d + 1u) / 7u) - static_cast<std::int32_t>((j + 1u) / 7u);
  if (janWeekDay == 1) ++w;
  if (dateWeekDay == 0 && janWeekDay != 0) --w;
  if (dateWeekDay != 0 && janWeekDay == 0) ++w;
  date->weekOfYear = static_cast<std::uint16_t>(w);
  if (week != nullptr) *week = date->weekOfYear;
  return 0;
}
