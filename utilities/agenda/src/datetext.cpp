/*
 * Turns dates written by people into the engine's time, in universal minutes, and does arithmetic
 * on records of a date and the seconds since midnight. Command line words are first joined with a
 * default time and zone into one "K=value" text, which then takes the same path as a text from a
 * file: split into fields, each value checked, made into local seconds since the start of 1991,
 * cut to minutes and converted by the zone's rules. The caller supplies those rules, and no state
 * is kept between calls. Failures come back as statuses, and the conversions write their result
 * only at the end. A separate routine prints error reports to standard error.
 */
#include "agenda/datetext.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "agenda/status.h"
#include "base/mv_list.h"
#include "pl/clock.h"
#include "pl/thread.h"

namespace {

constexpr std::uint32_t kSecondsPerDay = 86400;
constexpr std::uint32_t kMinutesPerHour = 60;
// Second 0 is midnight at the start of 1 January of this year, so no earlier date can be
// expressed.
constexpr std::uint16_t kFirstYear = 1991;
// Day numbers are 16-bit: 170 years of at most 366 days stay below their
// wrap, and 32-bit seconds end long before that anyway.
constexpr std::uint16_t kLastYear = kFirstYear + 170;
// Numbers stop growing here, so that a value of any length stays a value
// that fails its range check instead of wrapping into a valid one.
constexpr std::uint32_t kNumberCap = 1000000;

struct MonthName {
  std::string_view name;
  std::uint16_t month;  // 1 .. 12
};

// English and French names, and the numbers, as people write them in
// export files and on the command line.
constexpr MonthName kMonthNames[] = {
    {"1", 1},         {"2", 2},         {"3", 3},      {"4", 4},         {"5", 5},         {"6", 6},
    {"7", 7},         {"8", 8},         {"9", 9},      {"10", 10},       {"11", 11},       {"12", 12},
    {"01", 1},        {"02", 2},        {"03", 3},     {"04", 4},        {"05", 5},        {"06", 6},
    {"07", 7},        {"08", 8},        {"09", 9},     {"jan", 1},       {"january", 1},   {"janvier", 1},
    {"feb", 2},       {"february", 2},  {"fev", 2},    {"fevrier", 2},   {"mar", 3},       {"march", 3},
    {"mars", 3},      {"apr", 4},       {"april", 4},  {"avr", 4},       {"avril", 4},     {"may", 5},
    {"mai", 5},       {"jun", 6},       {"june", 6},   {"juin", 6},      {"jul", 7},       {"july", 7},
    {"juillet", 7},   {"aug", 8},       {"august", 8}, {"aou", 8},       {"aout", 8},      {"sep", 9},
    {"september", 9}, {"septembre", 9}, {"oct", 10},   {"october", 10},  {"octobre", 10},  {"nov", 11},
    {"november", 11}, {"novembre", 11}, {"dec", 12},   {"december", 12}, {"decembre", 12},
};

// Works on ASCII letters alone and ignores the locale, so an accented letter is left as it is and
// "février" does not match "fevrier".
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The whole text must match: "jan" and "january" are months, "janu" is not.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The cap keeps the next step within 32 bits: 1000000 * 10 + 9 is far below the limit, however
// many digits follow.
void AddDigit(std::uint32_t& value, char digit) {
  value = value * 10 + static_cast<std::uint32_t>(digit - '0');
  if (value > kNumberCap) value = kNumberCap;
}

// Digits only; an empty text reads as 0.
bool ParseDecimal(std::string_view text, std::uint32_t* value) {
  std::uint32_t v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    AddDigit(v, c);
  }
  *value = v;
  return true;
}

// The fields of a date text: "K=value" pieces between runs of "/".
template <typename Visit>
MV_Status ForEachField(std::string_view text, Visit visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '/') {
      ++pos;
      continue;
    }
    // The last field has no "/" after it; find then gives npos, which min turns into the end of
    // the text.
    const std::size_t end = std::min(text.find('/', pos), text.size());
    const std::string_view field = text.substr(pos, end - pos);
    // Keys are one letter, so "Day=5" fails because its second character is not "=". "D=" passes
    // with an empty value, which is left to the parser of that field.
    if (field.size() < 2 || field[1] != '=') return XF_DATE_NO_EQUALS;
    if (MV_Status st = visit(Lower(field[0]), field.substr(2)); st != 0) return st;
    pos = end;
  }
  return 0;
}

// The values index the array of fields in DateToKalapiTime, so kKeyCount must stay last.
enum Key { kDay, kMonth, kYear, kTime, kZone, kKeyCount };

std::optional<Key> KeyOf(char lowerLetter) {
  switch (lowerLetter) {
    case 'd': return kDay;
    case 'm': return kMonth;
    case 'y': return kYear;
    case 't': return kTime;
    case 'z': return kZone;
    default: return std::nullopt;
  }
}

// Leading zeros dropped, then one of the names (month counted from 0).
MV_Status ParseMonth(std::string_view value, std::uint16_t* month) {
  while (!value.empty() && value.front() == '0') value.remove_prefix(1);
  // "003" has become "3" by now and gives 2, for March. "00" has become empty, matches no name and
  // is refused.
  std::optional<std::uint16_t> found;
  for (const MonthName& m : kMonthNames) {
    if (EqualsIgnoringCase(value, m.name)) found = m.month;
  }
  if (!found) return XF_DATE_UNKNOWN_MONTH;
  *month = static_cast<std::uint16_t>(*found - 1);
  return 0;
}

// "h[:m[:s]]" with an optional "a" or "p" at the end.
MV_Status ParseTime(std::string_view value, std::uint32_t* hours, std::uint32_t* minutes, std::uint32_t* seconds) {
  // Parts left out stay 0, so "9" is 9:00:00 and an empty value is midnight.
  std::array<std::uint32_t, 3> part{};
  std::size_t index = 0;
  char meridiem = 0;
  for (char c : value) {
    // Nothing may follow the "a" or "p": "9p" is read, "9pm" is refused at the "m".
    if (meridiem != 0) return XF_DATE_BAD_TIME_CHAR;
    if (IsDigit(c)) {
      AddDigit(part[index], c);
    } else if (c == ':') {
      // A third colon is refused before the index could leave the array.
      if (++index == part.size()) return XF_DATE_BAD_TIME_CHAR;
    } else if (Lower(c) == 'a' || Lower(c) == 'p') {
      meridiem = Lower(c);
    } else {
      return XF_DATE_BAD_TIME_CHAR;
    }
  }
  // Noon and midnight are the exceptions: "12p" stays 12 and "12:30a" becomes 0:30. "13p" becomes
  // 25, which DateTimeSet refuses as an hour.
  if (meridiem == 'p' && part[0] != 12) part[0] += 12;
  if (meridiem == 'a' && part[0] == 12) part[0] = 0;
  *hours = part[0];
  *minutes = part[1];
  *seconds = part[2];
  return 0;
}

MV_Status ParseYear(std::string_view value, std::uint16_t* year) {
  std::uint32_t y = 0;
  // Years need all four digits here; "95" is below the range. The century is added earlier, in
  // DateFieldDefaults, and only for command line words.
  if (value.empty() || !ParseDecimal(value, &y) || y < kFirstYear || y > kLastYear) return XF_DATE_BAD_YEAR;
  *year = static_cast<std::uint16_t>(y);
  return 0;
}

// Local minutes of the zone to universal minutes.
MV_Status LocalToUniversal(MV_TZRulesHandle rules, const char* zone, std::uint16_t year, std::uint32_t local,
                           std::uint32_t* universal) {
  // The zone's rules first say whether the local time exists once, twice or not at all, because
  // the conversion needs that type as a hint.
  std::uint16_t type = 0;
  MV_Status st = MV_TZGetTimeType(rules, zone, &type, local);
  if (st == MV_TZ_NONEXISTENT) {
    if (std::string_view(zone) == "UCT") {
      // UCT's skipped hour reads as summer time. The conversion refuses a
      // local time that does not exist, so the summer offset is applied here.
      std::int16_t summerOffset = 0;
      st =
          MV_TZGetYearRule(rules, zone, year, nullptr, nullptr, nullptr, nullptr, &summerOffset, nullptr, nullptr);
      if (st != 0) return st;
      // The sum is taken in 64 signed bits so that a negative offset close to minute 0 shows as
      // negative instead of wrapping.
      const std::int64_t utc = static_cast<std::int64_t>(local) + summerOffset;
      if (utc < 0 || utc > UINT32_MAX) return MV_TZ_NO_RULE;
      *universal = static_cast<std::uint32_t>(utc);
      return 0;
    }
    // In other zones a skipped time is read one hour earlier: 2:30 in a gap from 2:00 to 3:00
    // becomes 1:30. The check keeps the unsigned subtraction from wrapping in the first hour of
    // 1991.
    if (local < kMinutesPerHour) return st;
    local -= kMinutesPerHour;
    // The type is asked for again since the hint must belong to the shifted time. If that one does
    // not exist either, its status is returned below.
    st = MV_TZGetTimeType(rules, zone, &type, local);
  }
  if (st == MV_LIST_NOT_FOUND) return MV_TZ_UNKNOWN_ZONE;
  if (st != 0) return st;
  // The hour that comes twice reads as its first occurrence, still in summer
  // time, as the clock on the wall shows it first.
  const std::uint16_t hint = type == MV_TZ_REPEATED ? static_cast<std::uint16_t>(MV_TZ_DAYLIGHT) : type;
  return MV_TZFromLocalToUTCTime(rules, zone, universal, local, hint);
}

// "DATE = " and the local time in the C library's ctime form, line end
// included.
void DateLine(char* out, std::size_t size) {
  // The names are fixed here because strftime would take them from the locale.
  static constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  int millis = 0;
  // The two indexes are checked before they reach the name tables. The fallback text ends its line
  // too, so the report around it keeps its layout.
  if (!pl::local_time_now(tm, millis) || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) {
    std::snprintf(out, size, "DATE = unavailable\n");
    return;
  }
  std::snprintf(out, size, "DATE = %s %s %2d %02d:%02d:%02d %d\n", kWeekdays[tm.tm_wday], kMonths[tm.tm_mon],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

}  // namespace

// The five fields may come in any order, but all must be there; a null text reads as empty and so
// fails with XF_DATE_KEY_MISSING. *engineTime is written only on success.
MV_Status DateToKalapiTime(const char* text, MV_TZRulesHandle rules, std::uint32_t* engineTime) {
  if (engineTime == nullptr) return MV_DATE_NULL;
  std::array<std::optional<std::string_view>, kKeyCount> values;
  MV_Status st =
      ForEachField(text != nullptr ? text : "", [&values](char key, std::string_view value) -> MV_Status {
        const std::optional<Key> k = KeyOf(key);
        if (!k) return XF_DATE_UNKNOWN_KEY;
        // A key given twice keeps its last value. The views point into the caller's text, which is
        // not copied.
        values[*k] = value;
        return 0;
      });
  if (st != 0) return st;
  for (const auto& v : values) {
    if (!v) return XF_DATE_KEY_MISSING;
  }

  std::uint16_t month = 0;
  if ((st = ParseMonth(*values[kMonth], &month)) != 0) return st;
  std::uint32_t day = 0;
  // An empty day reads as 0 and goes on to MV_DateSet, as does a day of up to 31 that the month
  // may not have.
  if (!ParseDecimal(*values[kDay], &day)) return MV_DATE_BAD_DAY;
  std::uint16_t year = 0;
  if ((st = ParseYear(*values[kYear], &year)) != 0) return st;
  MV_Date date;
  // Refused before the 16-bit date layer could see 65541 as day 5.
  if (day > 31) return MV_DATE_BAD_DAY;
  if ((st = MV_DateSet(&date, static_cast<std::uint16_t>(day), month, year)) != 0) return st;

  std::uint32_t hours = 0;
  std::uint32_t minutes = 0;
  std::uint32_t seconds = 0;
  if ((st = ParseTime(*values[kTime], &hours, &minutes, &seconds)) != 0) return st;
  DateTime local;
  if ((st = DateTimeSet(&local, &date, hours, minutes, seconds)) != 0) return st;
  std::uint32_t localSeconds = 0;
  if ((st = DateTimeToSeconds(&local, &localSeconds)) != 0) return st;

  // Zone keys are short; a longer value must not match one by its prefix.
  const std::string_view zoneValue = *values[kZone];
  if (zoneValue.size() >= kTZKeySize) return MV_TZ_UNKNOWN_ZONE;
  // Zero-filled, and the value is shorter than the array, so the key always ends in a NUL. Upper
  // case lets "uct" match the comparison in LocalToUniversal.
  char zone[kTZKeySize] = {};
  for (std::size_t i = 0; i < zoneValue.size(); ++i) zone[i] = Upper(zoneValue[i]);

  std::uint32_t universal = 0;
  // The engine counts minutes, so the division drops the seconds: 10:15:59 becomes 10:15.
  if ((st = LocalToUniversal(rules, zone, year, localSeconds / 60, &universal)) != 0) return st;
  *engineTime = universal;
  return 0;
}

// The words are day, month and year in that order. With 5, mar and 95 the text built is
// "Y=1995/M=mar/D=5" followed by the defaults' T and Z fields.
MV_Status DateFieldDefaults(int count, const char* const* words, std::uint32_t* engineTime, const char* defaults,
                            MV_TZRulesHandle rules) {
  const std::string_view text = defaults != nullptr ? defaults : "";
  // Counted apart from the reading below so that a wrong count is reported
  // as such even when a field also lacks its "=".
  std::size_t pieces = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '/') {
      ++pos;
      continue;
    }
    ++pieces;
    pos = std::min(text.find('/', pos), text.size());
  }
  // The defaults must hold five fields although only the time and the zone are used.
  if (pieces != 5) return XF_DATE_DEFAULTS_FIELDS;

  std::optional<std::string_view> time;
  std::optional<std::string_view> zone;
  MV_Status st = ForEachField(text, [&time, &zone](char key, std::string_view value) -> MV_Status {
    const std::optional<Key> k = KeyOf(key);
    if (!k) return XF_DATE_UNKNOWN_KEY;
    // The defaults' day, month and year are checked for a known key and then dropped, since the
    // words replace them.
    if (*k == kTime) time = value;
    if (*k == kZone) zone = value;
    return 0;
  });
  if (st != 0) return st;
  if (!time || !zone) return XF_DATE_KEY_MISSING;

  // A missing or null word reads as empty, and the parser of that field then decides: an empty
  // month is unknown, an empty year fails its range.
  const auto word = [count, words](int i) -> std::string_view {
    return (words != nullptr && i < count && words[i] != nullptr) ? words[i] : "";
  };
  const std::string_view day = word(0);
  const std::string_view month = word(1);
  const std::string_view year = word(2);
  // A word is one value: a "/" in it would add fields of its own.
  if (day.find('/') != std::string_view::npos) return MV_DATE_BAD_DAY;
  if (month.find('/') != std::string_view::npos) return XF_DATE_UNKNOWN_MONTH;
  if (year.find('/') != std::string_view::npos) return XF_DATE_BAD_YEAR;

  std::string built;
  // A failed allocation is turned into a status, so no bad_alloc from building the text reaches
  // the caller.
  try {
    built.append("Y=");
    // One or two digits mean the 1900s, so 91 to 99 work while "05" becomes 1905 and is refused.
    // Years from 2000 on must be written in full.
    if (year.size() < 3) built.append("19");
    built.append(year).append("/M=").append(month).append("/D=").append(day);
    built.append("/T=").append(*time).append("/Z=").append(*zone);
  } catch (const std::bad_alloc&) {
    return XF_DATE_NO_MEMORY;
  }
  return DateToKalapiTime(built.c_str(), rules, engineTime);
}

// Only the time of day is checked here; the date is copied as it is. 14:30:05 is stored as 52205
// seconds since midnight.
MV_Status DateTimeSet(DateTime* record, const MV_Date* date, std::uint32_t hours, std::uint32_t minutes,
                      std::uint32_t seconds) {
  if (record == nullptr || date == nullptr) return MV_DATE_NULL;
  if (hours >= 24) return DT_HOUR_RANGE;
  if (minutes >= 60) return DT_MINUTE_RANGE;
  if (seconds >= 60) return DT_SECOND_RANGE;
  record->date = *date;
  record->seconds = hours * 3600 + minutes * 60 + seconds;
  return 0;
}

// Each output may be null when it is not wanted. 52205 gives back 14, then 1805 / 60 = 30, then 5.
MV_Status DateTimeGet(const DateTime* record, MV_Date* date, std::uint32_t* hours, std::uint32_t* minutes,
                      std::uint32_t* seconds) {
  if (record == nullptr) return MV_DATE_NULL;
  if (date != nullptr) *date = record->date;
  if (hours != nullptr) *hours = record->seconds / 3600;
  if (minutes != nullptr) *minutes = record->seconds % 3600 / 60;
  if (seconds != nullptr) *seconds = record->seconds % 60;
  return 0;
}

MV_Status DateTimeFromSeconds(DateTime* record, std::uint32_t seconds) {
  if (record == nullptr) return MV_DATE_NULL;
  MV_Date date;
  // Months count from 0, so this is 1 January 1991. Second 135000 is one day and 48600 seconds
  // later: 2 January, 13:30.
  MV_Status st = MV_DateSet(&date, 1, 0, kFirstYear);
  // The 32-bit offset: a 16-bit day count would turn negative after 2080.
  if (st == 0) st = MV_DateOffset32(&date, static_cast<std::int32_t>(seconds / kSecondsPerDay));
  if (st != 0) return st;
  record->date = date;
  record->seconds = seconds % kSecondsPerDay;
  return 0;
}

// On any failure *seconds is 0, which is also a valid time, so callers must look at the status.
MV_Status DateTimeToSeconds(const DateTime* record, std::uint32_t* seconds) {
  if (seconds != nullptr) *seconds = 0;
  if (record == nullptr || seconds == nullptr) return MV_DATE_NULL;
  // Day numbers mean nothing before 1991 and wrap after their 16 bits.
  if (record->date.year < kFirstYear || record->date.year > kLastYear) return DT_OUT_OF_RANGE;
  MV_Date date;
  MV_Status st = MV_DateSet(&date, record->date.day, record->date.month, record->date.year);
  std::uint16_t dayId = 0;
  if (st == 0) st = MV_DateGetDayId(&date, &dayId);
  if (st != 0) return st;
  // Day id 1 is 1 January 1991. The product needs 64 bits: day 60001 gives 5184000000 seconds,
  // which is past the 32-bit limit and is refused instead of wrapping.
  const std::uint64_t total =
      static_cast<std::uint64_t>(dayId - 1u) * kSecondsPerDay + static_cast<std::uint64_t>(record->seconds);
  if (total > UINT32_MAX) return DT_OUT_OF_RANGE;
  *seconds = static_cast<std::uint32_t>(total);
  return 0;
}

// Going through seconds carries over midnight and month ends: 23:59:50 plus 20 is 0:00:10 on the
// next day. The record stays as it was when the sum is out of range.
MV_Status DateTimeAddSeconds(DateTime* record, std::int32_t seconds) {
  std::uint32_t now = 0;
  if (MV_Status st = DateTimeToSeconds(record, &now); st != 0) return st;
  const std::int64_t sum = static_cast<std::int64_t>(now) + seconds;
  if (sum < 0 || sum > UINT32_MAX) return DT_OUT_OF_RANGE;
  return DateTimeFromSeconds(record, static_cast<std::uint32_t>(sum));
}

// The kind chooses the layout: 0 prints nothing, 1 prints just the detail and leaves the text out,
// 2 prints the full block without a code, and any other value is itself printed as the hexadecimal
// error code.
void UtilErrorReport(const char* text, std::uint32_t kind, const char* detail) {
  if (kind == 0) return;
  if (text == nullptr) text = "";
  if (detail == nullptr) detail = "";
  if (kind == 1) {
    std::fprintf(stderr, "1\n%s\n", detail);
    return;
  }
  static constexpr const char* kDashes =
      "-------------------------------------------------------------------------------";
  static_assert(std::char_traits<char>::length(kDashes) == 79);
  char date[64];
  DateLine(date, sizeof date);
  char thread[32];
  std::snprintf(thread, sizeof thread, "PID = %u", pl::current_thread_id());
  if (kind == 2) {
    // The date line brings its own line end, so no newline stands between it and the PID text.
    std::fprintf(stderr, "2\n%s\n%s%s\n%s\n%s\n", kDashes, date, thread, text, detail);
  } else {
    std::fprintf(stderr, "%s\n%s%s\n%s\nERROR: 0x%x\n%s\n", kDashes, date, thread, text, kind, detail);
  }
}
