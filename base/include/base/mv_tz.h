// Time-zone rules: the zones of "timezone.ini" with their daylight-saving
// rules, the classification of local times and conversions between UTC and
// local time. Times are minutes since 1 January 1991 00:00; offsets are
// minutes, positive west of Greenwich (UTC = local + offset).
//
// A rules table is built once (MV_TZRulesCreate) and only read afterwards, so
// threads may share one. The caller owns the table and frees it with
// MV_TZRulesDestroy. A client that received the zones as a bare zone list
// wraps it in an MV_TZRules on the stack to call the operations, and frees the
// list with MV_TZRulesListDestroy.
#pragma once

#include <cstdint>

#include "base/mv_date.h"
#include "base/mv_list.h"
#include "base/status.h"

// Status codes (module 0x157).
enum : MV_Status {
  MV_TZ_BAD_SELECTOR = 87809,
  MV_TZ_HINT_CONTRADICTS = 87810,
  MV_TZ_AMBIGUOUS = 87811,
  MV_TZ_NONEXISTENT = 87812,
  MV_TZ_NOMEM = 87815,
  MV_TZ_NO_RULE = 87817,
  MV_TZ_UNKNOWN_ZONE = 87824,
};

// Time types.
enum : std::uint16_t { MV_TZ_STANDARD = 10, MV_TZ_DAYLIGHT = 11, MV_TZ_REPEATED = 12 };
// Selectors of MV_TZNamesGet.
enum : std::uint32_t { MV_TZ_FIRST = 13, MV_TZ_NEXT = 14 };

inline constexpr std::uint32_t kTZKeySize = 20;  // zone key ids: 19 characters and a terminator
inline constexpr std::uint16_t kTZNoWeekday = 99;

// One change rule (the data of the begin and end lists; 56 bytes).
struct MV_TZRule {
  MV_Date firstDate;
  MV_Date lastDate;
  std::uint16_t minuteOfDay;
  std::uint16_t weekday;  // 0 (Sunday) .. 6, or kTZNoWeekday
  std::int16_t offset;    // in force after the change
  std::uint16_t reserved;
};
static_assert(sizeof(MV_TZRule) == 56, "rule lists hold 56-byte data");

// One zone (the data of the zone list, keyed by the zone key).
struct MV_TZZone {
  char name[81];
  char country[81];
  MV_ListHandle beginRules;
  MV_ListHandle endRules;
};

struct MV_TZRules {
  MV_ListHandle zones;
};
using MV_TZRulesHandle = MV_TZRules*;

// zoneKey null reads every section of the file as a zone.
[[nodiscard]] MV_Status MV_TZRulesCreate(MV_TZRulesHandle* table, const char* path, const char* zoneKey);
[[nodiscard]] MV_Status MV_TZRulesDestroy(MV_TZRulesHandle* table);
[[nodiscard]] MV_Status MV_TZRulesListDestroy(MV_ListHandle* zones);

[[nodiscard]] MV_Status MV_TZNamesGet(MV_TZRulesHandle table, std::uint32_t selector, char* key,
                                      std::uint32_t keySize, char* name, std::uint32_t nameSize, char* country,
                                      std::uint32_t countrySize, std::uint32_t* end);
[[nodiscard]] MV_Status MV_TZGetZoneInfo(MV_TZRulesHandle table, const char* zoneKey, char* name,
                                         std::uint32_t nameSize, char* country, std::uint32_t countrySize);
[[nodiscard]] MV_Status MV_TZGetYearRule(MV_TZRulesHandle table, const char* zoneKey, std::uint16_t year,
                                         MV_Date* beginDate, MV_Date* endDate, std::uint16_t* beginMinute,
                                         std::uint16_t* endMinute, std::int16_t* daylightOffset,
                                         std::int16_t* standardOffset, std::uint16_t* inverted);
[[nodiscard]] MV_Status MV_TZGetTimeType(MV_TZRulesHandle table, const char* zoneKey, std::uint16_t* type,
                                         std::uint32_t localMinutes);
// hint: 0 none, MV_TZ_STANDARD or MV_TZ_DAYLIGHT (decides the repeated hour).
[[nodiscard]] MV_Status MV_TZFromLocalToUTCTime(MV_TZRulesHandle table, const char* zoneKey,
                                                std::uint32_t* utcMinutes, std::uint32_t localMinutes,
                                                std::uint16_t hint);
[[nodiscard]] MV_Status MV_TZFromUTCToLocalTime(MV_TZRulesHandle table, const char* zoneKey,
                                                std::uint32_t* localMinutes, std::uint16_t* type,
                                                std::uint32_t utcMinutes, char* abbreviation,
                                                std::uint32_t abbreviationSize);

// Parses one rule text ("0 3 1 4 1991-2010 0 EDT4"); exposed for tests.
[[nodiscard]] MV_Status MV_TZRuleParse(const char* text, MV_TZRule* rule);
