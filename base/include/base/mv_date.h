// Dates counted in days from 1 January 1991 (day 1), with one leap rule for
// every year (divisible by 4), the repeat-pattern expansion and version texts.
// All operations work on caller-owned records and keep no state.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"

struct MV_Date {
  std::uint32_t flags;  // 4: day number cached, 2: weekday cached
  std::uint32_t reserved1;
  std::uint16_t day;    // 1..31
  std::uint16_t month;  // 0 (January) .. 11
  std::uint16_t year;
  std::uint16_t dayId;
  std::uint16_t reserved2;
  std::uint16_t weekDay;
  std::uint16_t weekOfYear;
  std::uint16_t reserved3;
};
static_assert(sizeof(MV_Date) == 24, "MV_Date is stored as 24-byte list data");

inline constexpr std::uint32_t MV_DATE_DAYID_CACHED = 4;
inline constexpr std::uint32_t MV_DATE_WEEKDAY_CACHED = 2;

// Status codes (module 0x156 dates, 0x154 versions).
enum : MV_Status {
  MV_VERSION_BAD_MINOR = 87041,
  MV_VERSION_BAD_MAJOR = 87042,
  MV_VERSION_BAD_LETTER = 87043,
  MV_VERSION_BAD_DOTS = 87044,
  MV_VERSION_TOO_LONG = 87045,
  MV_DATE_BAD_DAY = 87553,
  MV_DATE_BAD_MONTH = 87554,
  MV_DATE_DIM_BAD_MONTH = 87555,
  MV_DATE_DAY_BEYOND_MONTH = 87556,
  MV_DATE_NULL = 87557,
  MV_DATE_BAD_UNIT = 87558,
  MV_DATE_REPEAT_NO_LIST_MODE = 87559,
  MV_DATE_REPEAT_LIST_SIZE = 87560,
  MV_DATE_REPEAT_LIST_WRONG_SIZE = 87561,
  MV_DATE_REPEAT_BAD_KIND = 87562,
  MV_DATE_REPEAT_NO_DAYLIST = 87563,
};

enum : std::uint16_t {
  MV_DATE_UNIT_DAYS = 1,
  MV_DATE_UNIT_WEEKS = 2,
  MV_DATE_UNIT_MONTHS = 3,
  MV_DATE_UNIT_YEARS = 4
};

// Kinds of a repeat pattern: every n days; chosen weekdays every n weeks;
// chosen days of the month, or chosen week codes of the month, every n
// months; the same date every n years.
enum : std::uint16_t {
  MV_REPEAT_DAILY = 1,
  MV_REPEAT_WEEKDAYS = 2,
  MV_REPEAT_MONTH_DAYS = 3,
  MV_REPEAT_MONTH_WEEKS = 4,
  MV_REPEAT_YEARLY = 5,
};

struct MV_RepeatPattern {
  std::uint32_t unused;
  std::uint16_t interval;
  std::uint16_t kind;  // MV_REPEAT_DAILY .. MV_REPEAT_YEARLY
  MV_ListHandle dayList;
  MV_Date start;
  MV_Date end;
  MV_ListHandle excludedWeekdays;
  MV_ListHandle exceptionDates;
};

[[nodiscard]] MV_Status MV_DateSet(MV_Date* date, std::uint16_t day, std::uint16_t month, std::uint16_t year);
[[nodiscard]] MV_Status MV_DateGet(const MV_Date* date, std::uint16_t* day, std::uint16_t* month,
                                   std::uint16_t* year);
[[nodiscard]] MV_Status MV_DateDaysInMonth(std::uint16_t month, std::uint16_t year, std::uint16_t* days);
[[nodiscard]] MV_Status MV_DateDaysInYear(std::uint16_t year, std::uint16_t* days);
[[nodiscard]] MV_Status MV_DateIsLeapYear(std::uint16_t year, std::uint16_t* isLeap);
[[nodiscard]] MV_Status MV_DateGetDayId(MV_Date* date, std::uint16_t* dayId);
[[nodiscard]] MV_Status MV_DateGetWeekDay(MV_Date* date, std::uint16_t* weekDay);
[[nodiscard]] MV_Status MV_DateOffset(MV_Date* date, std::int16_t days);
// The internal variant with a 32-bit count (time-zone rules).
[[nodiscard]] MV_Status MV_DateOffset32(MV_Date* date, std::int32_t days);
[[nodiscard]] MV_Status MV_DateNextDay(MV_Date* date);
[[nodiscard]] MV_Status MV_DatePrevDay(MV_Date* date);
[[nodiscard]] MV_Status MV_DateAdd(const MV_Date* date, std::uint16_t n, std::uint16_t unit, MV_Date* result);
[[nodiscard]] MV_Status MV_DateCompare(const MV_Date* a, const MV_Date* b, std::int16_t* difference);
[[nodiscard]] MV_Status MV_DateIsEqual(const MV_Date* a, const MV_Date* b, std::uint16_t* equal);
[[nodiscard]] MV_Status MV_DateCopy(MV_Date* destination, const MV_Date* source);
[[nodiscard]] MV_Status MV_DateFirstDayOfMonth(MV_Date* date);
[[nodiscard]] MV_Status MV_DateLastDayOfMonth(MV_Date* date);
[[nodiscard]] MV_Status MV_DatePrevMonth(MV_Date* date);
[[nodiscard]] MV_Status MV_DateNextMonth(MV_Date* date);
[[nodiscard]] MV_Status MV_DateGetWeekOfMonth(MV_Date* date, std::uint16_t* week);
[[nodiscard]] MV_Status MV_DateGetWeekOfYear(MV_Date* date, std::uint16_t* week);

// flags: 1 create the output list, 2 reuse *list, 4 honour the exception dates.
// A null pattern or list address gives 87557. Dates go to the list in order
// (ids 1, 2, ...); an interval that does not move the date forward expands
// the start period once. A created list belongs to the caller.
[[nodiscard]] MV_Status MV_DateRepeatExpand(std::uint32_t flags, const MV_RepeatPattern* pattern,
                                            MV_ListHandle* list, std::uint32_t maxCount);

// comment: a buffer of 128 bytes, or null.
[[nodiscard]] MV_Status MV_VersionSplit(std::uint32_t reserved, const char* text, std::uint32_t* letterIndex,
                                        std::uint32_t* major, std::uint32_t* minor, char* comment);
