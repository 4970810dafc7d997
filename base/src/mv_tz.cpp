/*
 * Converts minute counts between local time and UTC by daylight-saving rules read from a profile
 * file with one section per zone. Loading parses the numbered begin and end entries into two rule
 * lists per zone, and the zone records go into a list keyed by section name. A query copies a zone
 * record out, resolves the two changes of the year to dates, and classifies a local time against
 * them. Offsets are the minutes added to local time to get UTC, so daylight time has the smaller
 * offset. Zone records own their rule lists only through handles, so the records must be visited
 * before the zone list is destroyed.
 */
#include "base/mv_tz.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/profile.h"

namespace {

constexpr std::uint32_t kRuleDataSize = sizeof(MV_TZRule);
constexpr std::uint32_t kMinutesPerDay = 1440;
// Width of the skipped and the repeated span around a change, whatever the two offsets of the zone
// are.
constexpr std::uint32_t kHour = 60;
// The last day a 16-bit day number can hold.
constexpr std::uint32_t kLastDayIndex = 65534;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at *p, saturating at 65535 so that an absurd file cannot
// overflow anything; no digits read as 0.
std::uint32_t ParseDecimal(const char*& p) {
  std::uint32_t v = 0;
  while (IsDigit(*p)) {
    v = v * 10 + static_cast<std::uint32_t>(*p - '0');
    // Clamping at every digit keeps the next step at 65535 * 10 + 9 = 655359 at most, and the
    // pointer still moves past the whole run of digits.
    if (v > 65535) v = 65535;
    ++p;
  }
  return v;
}

// Offset text: optional "-", hours, optionally ":" and minutes.
std::int32_t ParseOffset(const char*& p) {
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  std::int32_t minutes = static_cast<std::int32_t>(ParseDecimal(p)) * 60;
  if (*p == ':') {
    ++p;
    minutes += static_cast<std::int32_t>(ParseDecimal(p));
  }
  // The sign covers hours and minutes together: "-3:30" gives -(180 + 30) = -210.
  return negative ? -minutes : minutes;
}

// Standard offset written in a zone key such as EST5EDT or CET-1CEST.
std::int32_t ZoneKeyOffset(const char* key) {
  // EST5EDT gives 300 and CET-1CEST gives -60. A key without digits after its capitals gives 0.
  const char* p = key;
  while (IsUpper(*p)) ++p;
  return ParseOffset(p);
}

// The abbreviation of a time of the given type: the leading capitals, or for
// daylight time the capitals after the offset when the key has them.
void ZoneAbbreviation(const char* key, std::uint16_t type, char* out, std::uint32_t size) {
  if (out == nullptr || size == 0) return;
  const char* start = key;
  const char* p = key;
  while (IsUpper(*p)) ++p;
  const char* end = p;
  // EST5EDT yields EDT here. A key such as MST7 has no capitals after the offset, so daylight time
  // keeps MST.
  if (type == MV_TZ_DAYLIGHT) {
    (void)ParseOffset(p);
    if (IsUpper(*p)) {
      start = p;
      while (IsUpper(*p)) ++p;
      end = p;
    }
  }
  std::uint32_t n = static_cast<std::uint32_t>(end - start);
  // Longer names are cut to fit: EDT in a 3-byte buffer becomes ED and a terminator. The early
  // return on size 0 keeps size - 1 from wrapping.
  if (n > size - 1) n = size - 1;
  std::memcpy(out, start, n);
  out[n] = '\0';
}

void ClearText(char* buf, std::uint32_t size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
}

void CopyText(char* dst, std::uint32_t size, const char* src) {
  if (dst != nullptr && size > 0) MV_StrCopy(dst, src, size);
}

// The record copied into zone carries the handles of the stored rule lists, so callers may read
// those lists but must not destroy them. A missing key comes back as MV_LIST_NOT_FOUND.
[[nodiscard]] MV_Status LookupZone(MV_TZRulesHandle table, const char* zoneKey, MV_TZZone* zone) {
  if (table == nullptr || zoneKey == nullptr) return MV_TZ_UNKNOWN_ZONE;
  return MV_ListGet(table->zones, zoneKey, zone);
}

// The change of one rule list in a year: date and minute.
struct Change {
  MV_Date date;
  std::uint16_t dayId;
  // Minute of the day as the clock reads after the change; Classify places the skipped and
  // repeated hours on that basis.
  std::uint16_t minute;
  // Offset in force from this change on.
  std::int16_t offset;
};

// The first rule in list order whose years include the given one wins, so the numbering in the
// profile decides between overlapping rules. The dates in the result are moved to the requested
// year.
[[nodiscard]] MV_Status RuleOfYear(MV_ListHandle rules, std::uint16_t year, MV_TZRule* out) {
  MV_TZRule rule;
  MV_Status st = MV_ListGetFirst(rules, nullptr, &rule);
  while (st == 0) {
    // Only the years are compared. This has to come before the dates below are overwritten with
    // the requested year.
    if (rule.firstDate.year <= year && year <= rule.lastDate.year) {
      MV_Status s1 = MV_DateSet(&rule.firstDate, rule.firstDate.day, rule.firstDate.month, year);
      if (s1 != 0) return s1;
      MV_Status s2 = MV_DateSet(&rule.lastDate, rule.lastDate.day, rule.lastDate.month, year);
      if (s2 != 0) return s2;
      *out = rule;
      return 0;
    }
    st = MV_ListGetNext(rules, nullptr, &rule);
  }
  return st == MV_LIST_END ? MV_TZ_NO_RULE : st;
}

// Turns the rule of a year into an actual day. The rule's date is either the day itself or, with a
// weekday, the earliest day the change can fall on.
[[nodiscard]] MV_Status ChangeOfYear(MV_ListHandle rules, std::uint16_t year, Change* change) {
  MV_TZRule rule;
  MV_Status st = RuleOfYear(rules, year, &rule);
  if (st != 0) return st;
  MV_Date d = rule.firstDate;
  if (rule.weekday <= 6) {
    std::uint16_t wd = 0;
    // Seven steps meet every weekday once. A rule for day 8 therefore finds the second such
    // weekday of the month, somewhere from the 8th to the 14th.
    for (int i = 0; i < 7; ++i) {
      if ((st = MV_DateGetWeekDay(&d, &wd)) != 0) return st;
      if (wd == rule.weekday) break;
      if ((st = MV_DateNextDay(&d)) != 0) return st;
    }
  }
  change->date = d;
  if ((st = MV_DateGetDayId(&change->date, &change->dayId)) != 0) return st;
  change->minute = rule.minuteOfDay;
  change->offset = rule.offset;
  return 0;
}

// Both changes of one year, with their offsets sorted into daylight and standard.
struct YearRule {
  Change begin;
  Change end;
  std::int16_t daylight;
  std::int16_t standard;
  // True when standard time runs from begin to end and daylight time covers the rest of the year,
  // as in southern zones.
  bool inverted;
};

[[nodiscard]] MV_Status YearRuleOf(const MV_TZZone& zone, std::uint16_t year, YearRule* yr) {
  MV_Status st = ChangeOfYear(zone.beginRules, year, &yr->begin);
  if (st == 0) st = ChangeOfYear(zone.endRules, year, &yr->end);
  if (st != 0) return st;
  // The smaller offset is daylight time. Begin 240 and end 300 give daylight 240, standard 300,
  // not inverted; begin -600 and end -660 give daylight -660, standard -600, inverted. Equal
  // offsets also count as inverted.
  if (yr->end.offset > yr->begin.offset) {
    yr->daylight = yr->begin.offset;
    yr->standard = yr->end.offset;
    yr->inverted = false;
  } else {
    yr->daylight = yr->end.offset;
    yr->standard = yr->begin.offset;
    yr->inverted = true;
  }
  return 0;
}

// (day number, minute) pairs compare as the change instants do: date first.
bool Before(std::uint16_t dayA, std::uint32_t minA, std::uint16_t dayB, std::uint32_t minB) {
  return dayA < dayB || (dayA == dayB && minA < minB);
}

// Splits the local minutes into day and minute and holds them against the changes of that day's
// year. A skipped time is reported as a status, a repeated one as a type with status 0. yrOut is
// filled even when the time turns out to be nonexistent.
[[nodiscard]] MV_Status Classify(const MV_TZZone& zone, std::uint32_t local, std::uint16_t* type,
                                 YearRule* yrOut) {
  const std::uint32_t dayIndex = local / kMinutesPerDay;
  const std::uint32_t m = local % kMinutesPerDay;
  // Beyond this index the day number, index + 1, would wrap in 16 bits.
  if (dayIndex > kLastDayIndex) return MV_TZ_NO_RULE;
  MV_Date date;
  // Minute 0 is midnight of 1 January 1991, with months counted from 0. For local = 44730 the
  // index is 31 and the minute 90, which is 01:30 on 1 February, day number 32.
  MV_Status st = MV_DateSet(&date, 1, 0, 1991);
  if (st == 0) st = MV_DateOffset32(&date, static_cast<std::int32_t>(dayIndex));
  if (st != 0) return st;
  const std::uint16_t day = static_cast<std::uint16_t>(dayIndex + 1);

  YearRule yr;
  if ((st = YearRuleOf(zone, date.year, &yr)) != 0) return st;
  if (yrOut != nullptr) *yrOut = yr;

  const std::uint32_t b = yr.begin.minute;
  const std::uint32_t e = yr.end.minute;
  const bool onB = day == yr.begin.dayId;
  const bool onE = day == yr.end.dayId;
  if (!yr.inverted) {
    // With b = 180 the clock jumps from 02:00 to 03:00, so minutes 120 to 179 do not occur and 180
    // is the first daylight minute.
    if (onB && m < b && m + kHour >= b) return MV_TZ_NONEXISTENT;
    // With e = 120 the clock falls back from 03:00 to 02:00, so minutes 120 to 179 occur twice.
    // This must be settled before the plain range test below, which would call them standard.
    if (onE && e <= m && m < e + kHour) {
      *type = MV_TZ_REPEATED;
      return 0;
    }
  } else {
    // In an inverted year the clock goes forward at the end change and back at the begin change,
    // so the two tests trade places.
    if (onE && m < e && m + kHour >= e) return MV_TZ_NONEXISTENT;
    if (onB && b <= m && m < b + kHour) {
      *type = MV_TZ_REPEATED;
      return 0;
    }
  }
  // The span includes the begin minute and excludes the end minute. It relies on begin being the
  // earlier change of the year; otherwise no time would be inside.
  const bool inside = !Before(day, m, yr.begin.dayId, b) && Before(day, m, yr.end.dayId, e);
  if (!yr.inverted) *type = inside ? MV_TZ_DAYLIGHT : MV_TZ_STANDARD;
  else *type = inside ? MV_TZ_STANDARD : MV_TZ_DAYLIGHT;
  return 0;
}

// The offset of a local time, with an optional type hint; gives the type in force.
[[nodiscard]] MV_Status OffsetOfLocal(const MV_TZZone& zone, std::uint32_t local, std::uint16_t hint,
                                      std::int32_t* offset, std::uint16_t* typeOut) {
  std::uint16_t type = 0;
  YearRule yr;
  MV_Status st = Classify(zone, local, &type, &yr);
  if (st != 0) return st;
  // Only a repeated time needs the hint, since both offsets fit it. For other times a hint is
  // optional, but a wrong one is an error rather than being ignored.
  if (type == MV_TZ_REPEATED) {
    if (hint == 0) return MV_TZ_AMBIGUOUS;
    type = hint;
  } else if (hint != 0 && hint != type) {
    return MV_TZ_HINT_CONTRADICTS;
  }
  if (type == MV_TZ_DAYLIGHT) *offset = yr.daylight;
  else if (type == MV_TZ_STANDARD) *offset = yr.standard;
  else return MV_TZ_HINT_CONTRADICTS;  // a hint that is no type at all
  *typeOut = type;
  return 0;
}

// Destroys the rule lists of every zone but not the zone list. The stored records keep their old
// handles afterwards, so the zone list must be destroyed next without being used.
[[nodiscard]] MV_Status DestroyZoneLists(MV_ListHandle zones) {
  MV_Status first = 0;
  MV_TZZone zone;
  MV_Status st = MV_ListGetFirst(zones, nullptr, &zone);
  while (st == 0) {
    MV_Status s1 = MV_ListDestroy(&zone.beginRules);
    MV_Status s2 = MV_ListDestroy(&zone.endRules);
    // The walk goes on after a failure so that the remaining lists are still released; the first
    // error is the one kept. A null handle does not count as an error.
    if (first == 0) first = s1 != 0 && s1 != MV_LIST_DESTROY_NULL ? s1 : 0;
    if (first == 0) first = s2 != 0 && s2 != MV_LIST_DESTROY_NULL ? s2 : 0;
    st = MV_ListGetNext(zones, nullptr, &zone);
  }
  if (st != MV_LIST_END && first == 0) first = st;
  return first;
}

// Reads begin1, begin2 ... (or end1 ...) until the first missing number.
[[nodiscard]] MV_Status ReadRules(const char* path, const char* section, const char* stem, MV_ListHandle list) {
  // Reading ends at the first gap: with begin1, begin2 and begin4 present, begin4 is not read.
  // Appending keeps the numeric order that RuleOfYear searches in.
  for (unsigned n = 1;; ++n) {
    // Room for "begin", the ten digits of the largest 32-bit number and the terminator.
    char key[16];
    std::snprintf(key, sizeof key, "%s%u", stem, n);
    char text[215];
    MV_Status st = MV_GetProfileStr(path, section, key, text, sizeof text, "");
    if (st == PROFILE_NO_KEY) return 0;
    if (st != 0) return st;
    MV_TZRule rule;
    if ((st = MV_TZRuleParse(text, &rule)) != 0) return st;
    if ((st = MV_ListAddLast(list, nullptr, &rule)) != 0) return st;
  }
}

// Builds one zone from its section. Once the record is in the zone list, that list's record is the
// owner of both rule lists; until then they belong to this function.
[[nodiscard]] MV_Status ReadZone(const char* path, const char* section, MV_ListHandle zones) {
  MV_TZZone zone{};
  MV_Status st = MV_ListCreate(&zone.beginRules, 1, kRuleDataSize, 0, nullptr, nullptr);
  if (st == 0) st = MV_ListCreate(&zone.endRules, 1, kRuleDataSize, 0, nullptr, nullptr);
  if (st == 0) {
    st = MV_GetProfileStr(path, section, "name", zone.name, 80, "");
    // The name and the country are optional; other read errors still stop the zone.
    if (st == PROFILE_NO_KEY) st = 0;
  }
  if (st == 0) {
    st = MV_GetProfileStr(path, section, "country", zone.country, 80, "");
    if (st == PROFILE_NO_KEY) st = 0;
  }
  if (st == 0) st = ReadRules(path, section, "begin", zone.beginRules);
  if (st == 0) st = ReadRules(path, section, "end", zone.endRules);
  if (st == 0) st = MV_ListAddTo(zones, section, &zone);
  // Covers a refused add as well as a failed read, since in both cases no stored record refers to
  // the rule lists.
  if (st != 0) {
    (void)MV_ListDestroy(&zone.beginRules);  // the failure above is the one reported
    (void)MV_ListDestroy(&zone.endRules);    // the failure above is the one reported
  }
  return st;
}

[[nodiscard]] MV_Status ReadAllZones(const char* path, MV_ListHandle zones) {
  MV_ListHandle sections = nullptr;
  MV_Status st = MV_GetProfileSections(path, &sections);
  if (st != 0) return st;
  // The section list holds the names in reverse file order; adding each at
  // the head of the zone list brings the zones back into file order.
  char name[32];
  MV_Status walk = MV_ListGetFirst(sections, name, nullptr);
  // A failed zone ends the walk. Zones added before it stay in the list, and MV_TZRulesCreate
  // releases them along with the table.
  while (walk == 0 && st == 0) {
    st = ReadZone(path, name, zones);
    if (st == 0) walk = MV_ListGetNext(sections, name, nullptr);
  }
  // A walk that stopped for a reason other than the end of the list is an error, or a partly read
  // table would pass as complete.
  if (st == 0 && walk != MV_LIST_END) st = walk;
  (void)MV_ListDestroy(&sections);  // fails only on a null handle
  return st;
}

}  // namespace

// Parses minute, hour, day, month, year and weekday, then an abbreviation that is skipped, then
// the offset. "0 3 8 3 2007-2037 0 EDT4" gives minute 180, 8 March 2007 to 8 March 2037, weekday 0
// and offset 240. The output is written only on success.
[[nodiscard]] MV_Status MV_TZRuleParse(const char* text, MV_TZRule* rule) {
  std::uint32_t lo[6];
  std::uint32_t hi[6];
  const char* p = text;
  for (int i = 0; i < 6; ++i) {
    while (IsBlank(*p)) ++p;
    lo[i] = ParseDecimal(p);
    // A single number is a range of one. Upper bounds are read for all six fields but used only
    // for month, year and weekday.
    hi[i] = lo[i];
    if (*p == '-') {
      ++p;
      hi[i] = ParseDecimal(p);
    }
  }
  while (IsBlank(*p)) ++p;
  while (IsUpper(*p)) ++p;
  const std::int32_t offset = ParseOffset(p);

  MV_TZRule r{};
  r.minuteOfDay = static_cast<std::uint16_t>(lo[1] * 60 + lo[0]);
  // A range such as 0-6 names no single weekday, so the change falls on the date itself.
  // kTZNoWeekday has to stay above 6, because ChangeOfYear tests for that.
  r.weekday = (lo[5] == hi[5] && lo[5] <= 6) ? static_cast<std::uint16_t>(lo[5]) : kTZNoWeekday;
  r.offset = static_cast<std::int16_t>(offset);
  // Months are 1-12 in the file; 0 would wrap to a month the date layer refuses.
  const auto month = [](std::uint32_t m) { return static_cast<std::uint16_t>(m == 0 ? 0xFFFF : m - 1); };
  MV_Status st =
      MV_DateSet(&r.firstDate, static_cast<std::uint16_t>(lo[2]), month(lo[3]), static_cast<std::uint16_t>(lo[4]));
  if (st != 0) return st;
  st = MV_DateSet(&r.lastDate, static_cast<std::uint16_t>(lo[2]), month(hi[3]), static_cast<std::uint16_t>(hi[4]));
  if (st != 0) return st;
  *rule = r;
  return 0;
}

// Loads one zone, or all zones when zoneKey is null. The handle stays null unless everything was
// read; on success the caller releases the table with MV_TZRulesDestroy.
[[nodiscard]] MV_Status MV_TZRulesCreate(MV_TZRulesHandle* table, const char* path, const char* zoneKey) {
  if (table == nullptr) return MV_TZ_NOMEM;
  *table = nullptr;
  auto* holder = new (std::nothrow) MV_TZRules{nullptr};
  if (holder == nullptr) return MV_TZ_NOMEM;
  MV_Status st = MV_ListCreate(&holder->zones, kTZKeySize, sizeof(MV_TZZone), MV_LIST_STRING_ID | MV_LIST_UNIQUE,
                               nullptr, nullptr);
  if (st == 0) {
    if (zoneKey != nullptr) {
      int exists = 0;
      // Checked first so that an absent section is reported as an unknown zone.
      st = MV_ProfileSectionExists(path, zoneKey, &exists);
      if (st == 0 && !exists) st = MV_TZ_UNKNOWN_ZONE;
      if (st == 0) st = ReadZone(path, zoneKey, holder->zones);
    } else {
      st = ReadAllZones(path, holder->zones);
    }
  }
  // Also works when the zone list was not created, because the destroy functions accept a null
  // list.
  if (st != 0) {
    (void)MV_TZRulesDestroy(&holder);  // the failure above is the one reported
    return st;
  }
  *table = holder;
  return 0;
}

// Rule lists go first, while the records holding their handles can still be read. An error from
// them takes precedence over one from the zone list itself.
[[nodiscard]] MV_Status MV_TZRulesListDestroy(MV_ListHandle* zones) {
  if (zones == nullptr || *zones == nullptr) return 0;
  MV_Status first = DestroyZoneLists(*zones);
  MV_Status st = MV_ListDestroy(zones);
  return first != 0 ? first : st;
}

[[nodiscard]] MV_Status MV_TZRulesDestroy(MV_TZRulesHandle* table) {
  if (table == nullptr || *table == nullptr) return 0;
  // The zone list handle lives inside the table, so it has to be released before the table is
  // deleted.
  MV_Status st = MV_TZRulesListDestroy(&(*table)->zones);
  delete *table;
  *table = nullptr;
  return st;
}

// Walks the zones one per call. The position is kept in the table's zone list, not by the caller,
// so two walks over one table would disturb each other. Texts are cleared up front and stay empty
// on an error.
[[nodiscard]] MV_Status MV_TZNamesGet(MV_TZRulesHandle table, std::uint32_t selector, char* key,
                                      std::uint32_t keySize, char* name, std::uint32_t nameSize, char* country,
                                      std::uint32_t countrySize, std::uint32_t* end) {
  ClearText(key, keySize);
  ClearText(name, nameSize);
  ClearText(country, countrySize);
  if (selector != MV_TZ_FIRST && selector != MV_TZ_NEXT) return MV_TZ_BAD_SELECTOR;
  if (table == nullptr) return MV_TZ_UNKNOWN_ZONE;
  char id[kTZKeySize];
  MV_TZZone zone;
  MV_Status st = selector == MV_TZ_FIRST ? MV_ListGetFirst(table->zones, id, &zone)
                                         : MV_ListGetNext(table->zones, id, &zone);
  if (end != nullptr) *end = 0;
  // Running off the end is a success with *end = 1 and empty texts, so callers must test end and
  // not the status.
  if (st == MV_LIST_END) {
    if (end != nullptr) *end = 1;
    return 0;
  }
  if (st != 0) return st;
  CopyText(key, keySize, id);
  CopyText(name, nameSize, zone.name);
  CopyText(country, countrySize, zone.country);
  return 0;
}

// Each output text may be null or of size 0 to leave it out; longer texts are cut to fit.
[[nodiscard]] MV_Status MV_TZGetZoneInfo(MV_TZRulesHandle table, const char* zoneKey, char* name,
                                         std::uint32_t nameSize, char* country, std::uint32_t countrySize) {
  ClearText(name, nameSize);
  ClearText(country, countrySize);
  MV_TZZone zone;
  MV_Status st = LookupZone(table, zoneKey, &zone);
  if (st == MV_LIST_NOT_FOUND) return MV_TZ_UNKNOWN_ZONE;
  if (st != 0) return st;
  CopyText(name, nameSize, zone.name);
  CopyText(country, countrySize, zone.country);
  return 0;
}

// Every output pointer may be null, and none is written on failure. The minutes are clock readings
// after each change, as in Classify.
[[nodiscard]] MV_Status MV_TZGetYearRule(MV_TZRulesHandle table, const char* zoneKey, std::uint16_t year,
                                         MV_Date* beginDate, MV_Date* endDate, std::uint16_t* beginMinute,
                                         std::uint16_t* endMinute, std::int16_t* daylightOffset,
                                         std::int16_t* standardOffset, std::uint16_t* inverted) {
  MV_TZZone zone;
  MV_Status st = LookupZone(table, zoneKey, &zone);
  if (st != 0) return st;
  YearRule yr;
  if ((st = YearRuleOf(zone, year, &yr)) != 0) return st;
  if (beginDate != nullptr) *beginDate = yr.begin.date;
  if (endDate != nullptr) *endDate = yr.end.date;
  if (beginMinute != nullptr) *beginMinute = yr.begin.minute;
  if (endMinute != nullptr) *endMinute = yr.end.minute;
  if (daylightOffset != nullptr) *daylightOffset = yr.daylight;
  if (standardOffset != nullptr) *standardOffset = yr.standard;
  if (inverted != nullptr) *inverted = yr.inverted ? 1 : 0;
  return 0;
}

[[nodiscard]] MV_Status MV_TZGetTimeType(MV_TZRulesHandle table, const char* zoneKey, std::uint16_t* type,
                                         std::uint32_t localMinutes) {
  MV_TZZone zone;
  MV_Status st = LookupZone(table, zoneKey, &zone);
  if (st != 0) return st;
  std::uint16_t t = 0;
  // MV_TZ_REPEATED can be the answer here, since no hint is taken to choose between the two
  // passes.
  if ((st = Classify(zone, localMinutes, &t, nullptr)) != 0) return st;
  if (type != nullptr) *type = t;
  return 0;
}

[[nodiscard]] MV_Status MV_TZFromLocalToUTCTime(MV_TZRulesHandle table, const char* zoneKey,
                                                std::uint32_t* utcMinutes, std::uint32_t localMinutes,
                                                std::uint16_t hint) {
  MV_TZZone zone;
  MV_Status st = LookupZone(table, zoneKey, &zone);
  if (st != 0) return st;
  std::int32_t offset = 0;
  std::uint16_t type = 0;
  if ((st = OffsetOfLocal(zone, localMinutes, hint, &offset, &type)) != 0) return st;
  // Widened because the sum can go below zero: local minute 30 with offset -60 gives -30, which
  // has no unsigned form and is refused.
  const std::int64_t utc = static_cast<std::int64_t>(localMinutes) + offset;
  if (utc < 0 || utc > UINT32_MAX) return MV_TZ_NO_RULE;
  if (utcMinutes != nullptr) *utcMinutes = static_cast<std::uint32_t>(utc);
  return 0;
}

// The rules are written in local time, so the result is found by trial: read the UTC time as
// standard time, classify that reading, correct it near a change, then apply the offset from the
// year's rule.
[[nodiscard]] MV_Status MV_TZFromUTCToLocalTime(MV_TZRulesHandle table, const char* zoneKey,
                                                std::uint32_t* localMinutes, std::uint16_t* type,
                                                std::uint32_t utcMinutes, char* abbreviation,
                                                std::uint32_t abbreviationSize) {
  ClearText(abbreviation, abbreviationSize);
  MV_TZZone zone;
  MV_Status st = LookupZone(table, zoneKey, &zone);
  if (st != 0) return st;

  // Local times before day 1 cannot be classified.
  const auto localOf = [utcMinutes](std::int32_t s, std::uint32_t* out) {
    const std::int64_t v = static_cast<std::int64_t>(utcMinutes) - s;
    if (v < 0 || v > UINT32_MAX) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
  };

  // The trial offset comes from the key alone, because the year, and with it the rule, is not
  // known until a local time exists.
  std::int32_t s = ZoneKeyOffset(zoneKey);
  std::uint32_t l = 0;
  if (!localOf(s, &l)) return MV_TZ_NO_RULE;
  std::uint16_t hint = 0;
  st = Classify(zone, l, &hint, nullptr);
  if (st == MV_TZ_NONEXISTENT) {
    // A standard reading inside the skipped hour means that daylight time has already begun. For
    // EST5EDT with b = 180, UTC minute 430 of the day reads as 130, so the second trial uses
    // offset 240 and gets 190, which is daylight.
    s -= 60;
    if (!localOf(s, &l)) return MV_TZ_NO_RULE;
    st = Classify(zone, l, &hint, nullptr);
  } else if (st == 0 && hint == MV_TZ_REPEATED) {
    // A standard reading in the repeated hour is already past the change back, so this is the
    // second, standard pass. The trial moves two hours later, beyond the repeated hour: with e =
    // 120, a reading of 130 becomes 250. Only the offset lookup uses it; the result does not.
    s -= 120;
    hint = MV_TZ_STANDARD;
  }
  if (st != 0) return st;

  if (!localOf(s, &l)) return MV_TZ_NO_RULE;
  std::int32_t offset = 0;
  std::uint16_t t = 0;
  // The trial time serves only to fetch the rule's offset. In the last daylight hour before e =
  // 120, a standard reading of 70 is daylight, and offset 240 instead of 300 gives local 130, the
  // first pass of the repeated hour.
  if ((st = OffsetOfLocal(zone, l, hint, &offset, &t)) != 0) return st;
  std::uint32_t local = 0;
  if (!localOf(offset, &local)) return MV_TZ_NO_RULE;
  ZoneAbbreviation(zoneKey, t, abbreviation, abbreviationSize);
  if (localMinutes != nullptr) *localMinutes = local;
  if (type != nullptr) *type = t;
  return 0;
}
