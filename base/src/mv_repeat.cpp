// Expansion of a repeat pattern into the list of its dates.
//
// The pattern is validated as a whole before the output list is created or
// emptied, so a rejected pattern leaves a reused list untouched. Every step
// must move the current date forward: an interval of 0 (or one whose day count
// does not fit the signed 16-bit step) expands the start period once instead
// of repeating it for ever.
#include <cstdint>

#include "base/mv_date.h"
#include "base/mv_list.h"

namespace {

enum : std::uint32_t { kCreateList = 1, kReuseList = 2, kUseExceptions = 4 };

// Ids of the output list are the running counter, its data a date record.
constexpr std::uint32_t kOutIdSize = sizeof(std::uint16_t);
constexpr std::uint32_t kOutDataSize = sizeof(MV_Date);

// A list given to the expansion must have the size the expansion reads and
// writes; a different size would make the list copy past our values.
[[nodiscard]] MV_Status CheckIdSize(MV_ListHandle list, std::uint32_t wanted) {
  std::uint32_t size = 0;
  if (MV_ListGetIdSize(list, &size) != 0) return MV_DATE_REPEAT_LIST_SIZE;
  return size == wanted ? MV_Status{0} : MV_Status{MV_DATE_REPEAT_LIST_WRONG_SIZE};
}

bool Contains(MV_ListHandle list, std::uint16_t value) {
  return list != nullptr && MV_ListGet(list, &value, nullptr) == 0;
}

bool After(const MV_Date& a, const MV_Date& b) {
  std::int16_t d = 0;
  (void)MV_DateCompare(&a, &b, &d);  // fails only on null dates
  return d > 0;
}

class Expansion {
 public:
  Expansion(const MV_RepeatPattern& p, MV_ListHandle out, std::uint32_t maxCount, bool useExceptions)
      : p_(p), out_(out), max_(maxCount), exceptions_(useExceptions ? p.exceptionDates : nullptr) {}

  [[nodiscard]] MV_Status Run() {
    MV_Date current = p_.start;
    while (!After(current, p_.end) && !Full()) {
      if (MV_Status st = Period(current); st != 0) return st;
      if (Full()) break;
      MV_Date next{};
      if (!Advance(current, next)) break;
      if (!After(next, current)) break;
      current = next;
    }
    return 0;
  }

 private:
  bool Full() const { return max_ != 0 && added_ >= max_; }

  bool Advance(const MV_Date& current, MV_Date& next) const {
    if (p_.kind == MV_REPEAT_YEARLY) {
      next = current;
      next.year = static_cast<std::uint16_t>(next.year + p_.interval);
      next.flags = 0;
      return true;
    }
    static constexpr std::uint16_t kUnit[6] = {
        0, MV_DATE_UNIT_DAYS, MV_DATE_UNIT_WEEKS, MV_DATE_UNIT_MONTHS, MV_DATE_UNIT_MONTHS, 0};
    return MV_DateAdd(&current, p_.interval, kUnit[p_.kind], &next) == 0;
  }

  // Candidates of the period that starts at `current`; MV_REPEAT_MONTH_WEEKS may move
  // `current` onto its first match.
  [[nodiscard]] MV_Status Period(MV_Date& current) {
    switch (p_.kind) {
      case MV_REPEAT_DAILY: return Candidate(current);
      case MV_REPEAT_WEEKDAYS: {
        MV_Date d = current;
        for (int i = 0; i < 7 && !After(d, p_.end) && !Full(); ++i) {
          std::uint16_t wd = 0;
          if (MV_Status st = MV_DateGetWeekDay(&d, &wd); st != 0) return st;
          if (Contains(p_.dayList, wd)) {
            if (MV_Status st = Candidate(d); st != 0) return st;
          }
          if (MV_Status st = MV_DateNextDay(&d); st != 0) return st;
        }
        return 0;
      }
      case MV_REPEAT_MONTH_DAYS: {
        MV_Date last{};
        if (MV_Status st = MonthAfter(current, last); st != 0) return st;
        for (MV_Date d = current; !After(d, last) && !Full();) {
          if (Contains(p_.dayList, static_cast<std::uint16_t>(d.day - 1))) {
            if (MV_Status st = Candidate(d); st != 0) return st;
          }
          if (MV_Status st = MV_DateNextDay(&d); st != 0) return st;
        }
        return 0;
      }
      case MV_REPEAT_MONTH_WEEKS: return firstAdded_ ? MonthCodes(current) : FirstMonthCode(current);
      case MV_REPEAT_YEARLY:
        if (current.day == 29 && current.month == 1 && current.year % 4 != 0) return 0;
        return Candidate(current);
      default: return MV_DATE_REPEAT_BAD_KIND;
    }
  }

  // The day before the same day one month later, not after the end date.
  [[nodiscard]] MV_Status MonthAfter(const MV_Date& from, MV_Date& last) const {
    if (MV_Status st = MV_DateAdd(&from, 1, MV_DATE_UNIT_MONTHS, &last); st != 0) return st;
    if (MV_Status st = MV_DatePrevDay(&last); st != 0) return st;
    if (After(last, p_.end)) last = p_.end;
    return 0;
  }

  // Week code of a day: its week of the month and weekday; a day among the
  // last seven of its month also stands for "the last such weekday".
  [[nodiscard]] MV_Status MatchesCode(MV_Date& d, bool& match) const {
    std::uint16_t wd = 0, length = 0;
    if (MV_Status st = MV_DateGetWeekDay(&d, &wd); st != 0) return st;
    if (MV_Status st = MV_DateDaysInMonth(d.month, d.year, &length); st != 0) return st;
    match = Contains(p_.dayList, static_cast<std::uint16_t>((d.day - 1) / 7 * 7 + wd)) ||
            (d.day + 7 > length && Contains(p_.dayList, static_cast<std::uint16_t>(28 + wd)));
    return 0;
  }

  [[nodiscard]] MV_Status FirstMonthCode(MV_Date& current) {
    MV_Date last{};
    if (MV_Status st = MonthAfter(current, last); st != 0) return st;
    for (MV_Date d = current; !After(d, last);) {
      bool match = false;
      if (MV_Status st = MatchesCode(d, match); st != 0) return st;
      if (match) {
        current = d;
        return Candidate(d);
      }
      if (MV_Status st = MV_DateNextDay(&d); st != 0) return st;
    }
    return 0;
  }

  [[nodiscard]] MV_Status MonthCodes(const MV_Date& current) {
    MV_Date d = current, last = current;
    if (MV_Status st = MV_DateFirstDayOfMonth(&d); st != 0) return st;
    if (MV_Status st = MV_DateLastDayOfMonth(&last); st != 0) return st;
    if (After(last, p_.end)) last = p_.end;
    while (!After(d, last) && !Full()) {
      bool match = false;
      if (MV_Status st = MatchesCode(d, match); st != 0) return st;
      if (match) {
        if (MV_Status st = Candidate(d); st != 0) return st;
      }
      if (MV_Status st = MV_DateNextDay(&d); st != 0) return st;
    }
    return 0;
  }

  bool IsException(const MV_Date& d) const {
    if (exceptions_ == nullptr) return false;
    // Compared by day, month and year: the records' cached fields may differ.
    MV_Date e{};
    std::uint16_t equal = 0;
    for (MV_Status st = MV_ListGetFirst(exceptions_, &e, nullptr); st == 0;
         st = MV_ListGetNext(exceptions_, &e, nullptr)) {
      if (MV_DateIsEqual(&e, &d, &equal) == 0 && equal == 1) return true;
    }
    return false;
  }

  [[nodiscard]] MV_Status Candidate(MV_Date d) {
    std::uint16_t wd = 0;
    if (MV_Status st = MV_DateGetWeekDay(&d, &wd); st != 0) return st;
    if (Contains(p_.excludedWeekdays, wd) || IsException(d)) return 0;
    MV_Status st = MV_ListAddLast(out_, &counter_, &d);
    if (st == MV_LIST_ADDLAST_SORTED) st = MV_ListAddTo(out_, &counter_, &d);
    if (st != 0) return st;
    ++counter_;
    ++added_;
    firstAdded_ = true;
    return 0;
  }

  const MV_RepeatPattern& p_;
  MV_ListHandle out_;
  std::uint32_t max_;
  MV_ListHandle exceptions_;
  std::uint16_t counter_ = 1;
  std::uint32_t added_ = 0;
  bool firstAdded_ = false;
};

[[nodiscard]] MV_Status CheckPattern(const MV_RepeatPattern& p, bool useExceptions) {
  if (p.kind < MV_REPEAT_DAILY || p.kind > MV_REPEAT_YEARLY) return MV_DATE_REPEAT_BAD_KIND;
  if (p.kind >= MV_REPEAT_WEEKDAYS && p.kind <= MV_REPEAT_MONTH_WEEKS) {
    if (p.dayList == nullptr) return MV_DATE_REPEAT_NO_DAYLIST;
    if (MV_Status st = CheckIdSize(p.dayList, sizeof(std::uint16_t)); st != 0) return st;
  }
  if (p.excludedWeekdays != nullptr) {
    if (MV_Status st = CheckIdSize(p.excludedWeekdays, sizeof(std::uint16_t)); st != 0) return st;
  }
  if (useExceptions && p.exceptionDates != nullptr) {
    if (MV_Status st = CheckIdSize(p.exceptionDates, sizeof(MV_Date)); st != 0) return st;
  }
  if (MV_Status st = MV_DateSet(nullptr, p.start.day, p.start.month, p.start.year); st != 0) return st;
  return MV_DateSet(nullptr, p.end.day, p.end.month, p.end.year);
}

}  // namespace

[[nodiscard]] MV_Status MV_DateRepeatExpand(std::uint32_t flags, const MV_RepeatPattern* pattern,
                                            MV_ListHandle* list, std::uint32_t maxCount) {
  const bool create = (flags & kCreateList) != 0;
  if (!create && (flags & kReuseList) == 0) return MV_DATE_REPEAT_NO_LIST_MODE;
  if (pattern == nullptr || list == nullptr) return MV_DATE_NULL;
  if (!create) {
    std::uint32_t size = 0;
    if (MV_ListGetDataSize(*list, &size) != 0) return MV_DATE_REPEAT_LIST_SIZE;
    if (size != kOutDataSize) return MV_DATE_REPEAT_LIST_WRONG_SIZE;
    if (MV_Status st = CheckIdSize(*list, kOutIdSize); st != 0) return st;
  }
  const bool useExceptions = (flags & kUseExceptions) != 0;
  if (MV_Status st = CheckPattern(*pattern, useExceptions); st != 0) return st;

  MV_ListHandle out = nullptr;
  if (create) {
    if (MV_Status st = MV_ListCreate(&out, kOutIdSize, kOutDataSize, 0, nullptr, nullptr); st != 0) return st;
  } else {
    out = *list;
    if (MV_Status st = MV_ListDeleteAll(out); st != 0) return st;
  }

  Expansion expansion(*pattern, out, maxCount, useExceptions);
  MV_Status st = expansion.Run();
  if (create) {
    if (st != 0) (void)MV_ListDestroy(&out);  // the failure above is the one reported
    else *list = out;
  }
  return st;
}
