// Date texts ("T=10:30p/M=mars/D=5/Y=1997/Z=CET-1CEST") and the command-line
// date words turned into engine times (minutes since 1 January 1991 00:00
// UTC), read as local time of a named zone of the caller's time-zone rules;
// a date-and-time record with its conversions to and from seconds since
// 1 January 1991; and the error report printer.
//
// Nothing here logs or keeps state; the rules table stays the caller's and is
// only read. Failures are returned: the statuses of agenda/status.h
// (XF_DATE_*, DT_*) and base's date and zone statuses unchanged.
#pragma once

#include <cstdint>

#include "base/mv_date.h"
#include "base/mv_tz.h"
#include "base/status.h"

// A date and the seconds of that day (0 to 86399).
struct DateTime {
  MV_Date date;
  std::uint32_t seconds;
};
static_assert(sizeof(DateTime) == 28, "a date record followed by 32-bit seconds of the day");

// Parses the date text (fields "K=value" separated by "/"; keys D, M, Y, T
// and Z, all required) and converts the local time to universal engine time.
// A local time in the hour skipped by the change to summer time is read one
// hour earlier (zone "UCT": as summer time); one in the repeated hour as
// summer time, its first occurrence.
[[nodiscard]] MV_Status DateToKalapiTime(const char* text, MV_TZRulesHandle rules, std::uint32_t* engineTime);

// The command-line words day, month and year (words[0..2]; missing ones read
// as empty, later ones are not read) with the time and zone of `defaults`, a
// text of exactly five fields T, M, D, Y and Z ("T=00:00/M=/D=/Y=/Z=GMT").
// A year word of one or two characters gets "19" in front of it.
[[nodiscard]] MV_Status DateFieldDefaults(int count, const char* const* words, std::uint32_t* engineTime,
                                          const char* defaults, MV_TZRulesHandle rules);

// The record is left as it was on any failure.
[[nodiscard]] MV_Status DateTimeSet(DateTime* record, const MV_Date* date, std::uint32_t hours,
                                    std::uint32_t minutes, std::uint32_t seconds);
// Every out-parameter may be null.
[[nodiscard]] MV_Status DateTimeGet(const DateTime* record, MV_Date* date, std::uint32_t* hours,
                                    std::uint32_t* minutes, std::uint32_t* seconds);
[[nodiscard]] MV_Status DateTimeFromSeconds(DateTime* record, std::uint32_t seconds);
// *seconds is 0 on failure: a date before 1991, or one beyond what 32-bit
// seconds since 1991 count (DT_OUT_OF_RANGE).
[[nodiscard]] MV_Status DateTimeToSeconds(const DateTime* record, std::uint32_t* seconds);
// A sum outside 0 .. 0xFFFFFFFF seconds gives DT_OUT_OF_RANGE and leaves the
// record as it was.
[[nodiscard]] MV_Status DateTimeAddSeconds(DateTime* record, std::int32_t seconds);

// Prints an error report to standard error: kind 0 nothing; kind 1 the
// detail alone; kind 2 and any other kind a block with the date, the thread
// id, the text and the detail (the other kinds also name the kind). Null
// texts print as empty ones.
void UtilErrorReport(const char* text, std::uint32_t kind, const char* detail);
