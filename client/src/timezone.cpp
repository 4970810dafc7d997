// Time zones: the engine's rules in the base library's form, an item's
// zone, the zone table, and conversions.

#include "client/timezone.h"

#include <cstring>
#include <string>

#include "base/log.h"
#include "base/mv_date.h"
#include "client/signon.h"
#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

// Rule dates travel as day offsets from the first day of the date layer.
constexpr std::uint16_t kEpochDay = 1, kEpochMonth = 0, kEpochYear = 1991;
// What a time in the hour skipped at the start of daylight time is moved by.
constexpr std::uint32_t kSkippedHour = 60;
// The version from which the engine answers the zone request with two names.
constexpr const char* kTwoNamesVersion = "A.02.53";
constexpr std::uint32_t kZoneTextSize = 81;

// A rule's date: day 0 is 1 January 1991.
MV_Status DayDate(std::uint16_t day, MV_Date* date, const char* setText, const char* offsetText) {
  // The month counts from 0, so month 0 is January. Day 6209, for example, gives 1 January 2008:
  // 17 years of 365 days and 4 leap days after the first day.
  if (MV_Status st = MV_DateSet(date, kEpochDay, kEpochMonth, kEpochYear)) return Fail(st, setText);
  if (MV_Status st = MV_DateOffset32(date, day)) return Fail(st, offsetText);
  return 0;
}

// Reads count rules into a new list of the base library's shape (ids of
// one byte, the rules as data, in the engine's order).
MV_Status GetTZEntryList(TrHandle trh, MV_ListHandle* list, std::uint16_t count) {
  // The list is built under a local handle, and *list is set once at the end: to the finished
  // list, or to null after a failure.
  MV_ListHandle made = nullptr;
  const MV_Status st = [&]() -> MV_Status {
    if (MV_ListCreate(&made, 1, sizeof(MV_TZRule), 0, nullptr, nullptr) != 0) {
      made = nullptr;
      (void)AbortTr(trh);
      return Fail(KAL_BAD_LIST, "GetTZEntryList: MV_ListCreate");
    }
    std::uint32_t packed = 0;
    // A rule is five 16-bit fields, so the rest of the answer must hold five packed fields for
    // each rule announced. With 2 packed bytes a field, 3 rules need 30 bytes. The product is
    // taken in 64 bits so that it cannot wrap.
    if (GetTrStructSiz(trh, I_U16, &packed) != 0 || std::uint64_t{packed} * 5 * count > trh->datleft)
      return kalclient::BadReply(trh, "GetTZEntryList: GetTrDataFVarg(TZ_ENTRY)");
    for (std::uint16_t i = 0; i < count; ++i) {
      std::uint16_t from = 0, to = 0, minute = 0, weekday = 0, offset = 0;
      if (MV_Status s = GetTrDataFVarg(trh, TrGetStruct<I_U16>(&from), TrGetStruct<I_U16>(&to),
                                       TrGetStruct<I_U16>(&minute), TrGetStruct<I_U16>(&weekday),
                                       TrGetStruct<I_U16>(&offset)))
        return Fail(s, "GetTZEntryList: GetTrDataFVarg(TZ_ENTRY)");
      MV_TZRule rule{};
      if (MV_Status s = DayDate(from, &rule.firstDate, "GetTZEntryList: MV_DateSet(tzentry.from)",
                                "GetTZEntryList: MV_DateOffset(fromDay)"))
        return s;
      if (MV_Status s = DayDate(to, &rule.lastDate, "GetTZEntryList: MV_DateSet(tzentry.to)",
                                "GetTZEntryList: MV_DateOffset(toDay)"))
        return s;
      rule.minuteOfDay = minute;
      rule.weekday = weekday;
      // The offset travels as an unsigned number, and the cast brings back its sign: 65476 becomes
      // -60.
      rule.offset = static_cast<std::int16_t>(offset);
      // Added at the end, because the engine's order of the rules has to be kept.
      if (MV_ListAddLast(made, nullptr, &rule) != 0) {
        (void)AbortTr(trh);
        return Fail(KAL_LIST_ADD_FAILED, "GetTZEntryList: Cant add to list");
      }
    }
    return 0;
  }();
  // The one place that frees a half-built list, so the returns inside the lambda need not do it.
  if (st != 0 && made != nullptr) (void)MV_ListDestroy(&made);
  *list = st == 0 ? made : nullptr;
  return st;
}

}  // namespace

// Fetches zones with their begin and end rules; a null zoneKey is sent as an empty string. After a
// client-side failure *rules is null. When the engine itself reports an error, *rules still holds
// the list that was read, so the caller destroys it with MV_TZRulesListDestroy in that case too.
MV_Status TimeZoneRulesGet(BaseAccess* ba, std::uint32_t mode, MV_ListHandle* rules, const char* zoneKey) {
  TrHandle trh = Trh(ba);
  MV_ListHandle zones = nullptr;
  if (MV_ListCreate(&zones, kTZKeySize, sizeof(MV_TZZone), MV_LIST_STRING_ID | MV_LIST_UNIQUE, nullptr, nullptr) !=
      0) {
    *rules = nullptr;
    return Fail(KAL_BAD_LIST, "TimeZoneRulesGet: MV_ListCreate()");
  }
  MV_Status engine = 0;
  const MV_Status own = [&]() -> MV_Status {
    if (MV_Status s = kalclient::RequestSend(trh, REQ_TimeZoneRulesGet, TrPutStruct(I_MODE, &mode),
                                             TrPutString(zoneKey != nullptr ? zoneKey : "")))
      return Fail(s, "TimeZoneRulesGet: PutTrRequestVarg");
    std::uint16_t count = 0;
    if (MV_Status s = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U16>(&count)))
      return Fail(s, "TimeZoneRulesGet: GetTrResponseVarg(apicode)");
    for (std::uint16_t i = 0; i < count; ++i) {
      char key[kTZKeySize] = {};
      MV_TZZone zone{};
      std::uint16_t nb = 0, ne = 0;
      if (MV_Status s = GetTrDataFVarg(trh, TrGetString(key), TrGetString(zone.name, kZoneTextSize),
                                       TrGetString(zone.country, kZoneTextSize), TrGetStruct<I_U16>(&nb),
                                       TrGetStruct<I_U16>(&ne)))
        return Fail(s, "TimeZoneRulesGet: GetTrDataFVarg(TZ_RULE)");
      // Until the zone is in the list, its two rule lists belong to this loop. When this call
      // fails it has already freed its own list, so there is nothing to destroy yet.
      if (MV_Status s = GetTZEntryList(trh, &zone.beginRules, nb))
        return Fail(s, "TimeZoneRulesGet: GetTZEntryList(beginList)");
      // The begin rules exist by now and no list holds them, so a failure here has to free them.
      if (MV_Status s = GetTZEntryList(trh, &zone.endRules, ne)) {
        (void)MV_ListDestroy(&zone.beginRules);
        return Fail(s, "TimeZoneRulesGet: GetTZEntryList(endList)");
      }
      // A zone that was not added still owns both rule lists, so both go here. Once added, they
      // are left to the MV_TZRulesListDestroy call at the end.
      if (MV_ListAddTo(zones, key, &zone) != 0) {
        (void)MV_ListDestroy(&zone.beginRules);
        (void)MV_ListDestroy(&zone.endRules);
        (void)AbortTr(trh);
        return Fail(KAL_LIST_ADD_FAILED, "TimeZoneRulesGet: Cant add to list");
      }
    }
    return 0;
  }();
  // own tells how the exchange went and engine is what the engine answered. A broken exchange
  // outweighs the engine's status and discards the list.
  if (own != 0) {
    (void)MV_TZRulesListDestroy(&zones);
    *rules = nullptr;
    return own;
  }
  *rules = zones;
  return engine;
}

MV_Status TimeZoneForItemGet(BaseAccess* ba, std::uint32_t mode, const XItemId* item, char* zone) {
  char name[KAL_TZ_NAME_SIZE] = {};
  const MV_Status st = Request(Trh(ba), REQ_dbTimeZoneForItemGet,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item)}, {TrGetString(name)},
                               "TimeZoneForItemGet: PutTrRequestVarg", "TimeZoneForItemGet: GetTrResponseVarg");
  // Written on success only, so a failed call leaves the caller's text as it was. The buffer needs
  // KAL_TZ_NAME_SIZE bytes.
  if (st == 0 && zone != nullptr) std::memcpy(zone, name, sizeof name);
  return st;
}

MV_Status do_TimeZoneForItemGetExt(TrHandle trh, std::uint32_t mode, const XItemId* item, char* zone,
                                   char* second) {
  // Assumes the request that answers with two names and falls back to the older one only when the
  // version check says KAL_VERSION_OLDER. Another non-zero result of that check is a failure and
  // ends the call.
  kalclient::RequestCode code = REQ_dbTimeZoneForItemGet_481;
  const MV_Status version = do_CurrentVersionAtLeast(trh, 0, KAL_VERSION_ENGINE, kTwoNamesVersion);
  if (version == KAL_VERSION_OLDER) code = REQ_dbTimeZoneForItemGet;
  else if (version != 0) return Fail(version, "do_TimeZoneForItemGetExt: do_CurrentVersionAtLeast");
  char name[KAL_TZ_NAME_SIZE] = {}, other[KAL_TZ_NAME_SIZE] = {};
  // The fields fetched must match the request that was sent: the older request answers with one
  // name, the newer with two. Both arrays point at the same local buffers.
  const TrGetItem one[] = {TrGetString(name)};
  const TrGetItem two[] = {TrGetString(name), TrGetString(other)};
  const TrPutItem in[] = {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item)};
  const MV_Status st = Request(trh, code, in,
                               code == REQ_dbTimeZoneForItemGet_481 ? std::span<const TrGetItem>(two)
                                                                    : std::span<const TrGetItem>(one),
                               "do_TimeZoneForItemGetExt: PutTrRequestVarg",
                               "do_TimeZoneForItemGetExt: GetTrResponseVarg(1)");
  if (st != 0) return st;
  // The older answer has a single name, which then stands for both, so callers need not know which
  // request was used.
  if (code == REQ_dbTimeZoneForItemGet) std::memcpy(other, name, sizeof name);
  if (zone != nullptr) std::memcpy(zone, name, sizeof name);
  if (second != nullptr) std::memcpy(second, other, sizeof other);
  return 0;
}
MV_Status TimeZoneForItemGetExt(BaseAccess* ba, std::uint32_t mode, const XItemId* item, char* zone,
                                char* second) {
  return do_TimeZoneForItemGetExt(Trh(ba), mode, item, zone, second);
}

MV_Status TimeZoneTableGet(BaseAccess* ba, std::uint32_t mode, MV_ListHandle* table) {
  TrHandle trh = Trh(ba);
  MV_ListHandle list = nullptr;
  MV_Status engine = 0;
  const MV_Status own = [&]() -> MV_Status {
    if (MV_Status s = kalclient::RequestSend(trh, REQ_TimeZoneTableGet, TrPutStruct(I_MODE, &mode)))
      return Fail(s, "TimeZoneTableGet: PutTrRequestVarg");
    std::uint32_t count = 0;
    if (MV_Status s = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&count)))
      return Fail(s, "TimeZoneTableGet: GetTrResponseVarg");
    // An empty table makes no list: *table becomes null, and the result is the engine's status,
    // which may well be success.
    if (count == 0) return 0;
    // Each slot carries at least its index and an empty name.
    std::uint32_t word = 0;
    // With a 4-byte index, 3 slots need at least 3 * (4 + 2) = 18 bytes. The check comes before
    // the list is made, so an impossible count costs no work.
    if (GetTrStructSiz(trh, I_U32, &word) != 0 || std::uint64_t{word + 2} * count > trh->datleft)
      return kalclient::BadReply(trh, "TimeZoneTableGet: GetTrDataFVarg");
    if (MV_ListCreate(&list, sizeof(std::uint32_t), KAL_TZ_NAME_SIZE, 0, nullptr, nullptr) != 0) {
      list = nullptr;
      (void)AbortTr(trh);
      return Fail(KAL_BAD_LIST, "TimeZoneTableGet: MV_ListCreate");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t slot = 0;
      char name[KAL_TZ_NAME_SIZE] = {};
      if (MV_Status s = GetTrDataFVarg(trh, TrGetStruct<I_U32>(&slot), TrGetString(name)))
        return Fail(s, "TimeZoneTableGet: GetTrDataFVarg");
      // The slot number is the id and the name is the data, added in the order the engine sent
      // them.
      if (MV_Status s = MV_ListAddLast(list, &slot, name)) {
        (void)AbortTr(trh);
        return Fail(s, "TimeZoneTableGet: MV_ListAddLast");
      }
    }
    return 0;
  }();
  if (own != 0) {
    if (list != nullptr) (void)MV_ListDestroy(&list);
    if (table != nullptr) *table = nullptr;
    return own;
  }
  // Without a table pointer nobody would own the list, so it is destroyed and the caller gets just
  // the status.
  if (table != nullptr) *table = list;
  else if (list != nullptr) (void)MV_ListDestroy(&list);
  return engine;
}

// local must not be null: it is set to 0 on failure. type may be null and is written on success
// only.
MV_Status TimeFromUTCToLocal(MV_ListHandle rules, const char* zoneKey, std::uint32_t* local, std::uint16_t* type,
                             std::uint32_t utc) {
  MV_TZRules table{rules};
  std::uint16_t t = 0;
  const MV_Status st = MV_TZFromUTCToLocalTime(&table, zoneKey, local, &t, utc, nullptr, 0);
  if (st != 0) {
    *local = 0;
    return Fail(st, "TimeFromUTCToLocal: Cannot convert time");
  }
  if (type != nullptr) *type = t;
  return 0;
}

MV_Status TimeFromLocalToUTC(MV_ListHandle rules, const char* zoneKey, std::uint32_t* utc, std::uint32_t local,
                             std::uint16_t type) {
  MV_TZRules table{rules};
  MV_Status st = 0;
  // Type 0 asks this function to find out whether standard or daylight time applies. A time in the
  // skipped hour has no type, so it is moved back 60 minutes and asked again: 02:30 becomes 01:30.
  // The moved time is also the one converted below.
  if (type == 0) {
    st = MV_TZGetTimeType(&table, zoneKey, &type, local);
    if (st == MV_TZ_NONEXISTENT) {
      local -= kSkippedHour;
      st = MV_TZGetTimeType(&table, zoneKey, &type, local);
    }
  }
  // A local time that occurs twice is ambiguous, and the daylight reading, which is the earlier of
  // the two, is taken. This also holds for a caller who passes MV_TZ_REPEATED.
  if (type == MV_TZ_REPEATED) type = MV_TZ_DAYLIGHT;
  if (st != 0) return Fail(st, "TimeFromLocalToUTC: Cannot get the time type (standard time or daylight time?)");
  st = MV_TZFromLocalToUTCTime(&table, zoneKey, utc, local, type);
  // A type given by the caller skips the search above, so a time in the skipped hour shows up
  // here. It is converted as the standard time one hour earlier.
  if (st == MV_TZ_NONEXISTENT)
    st = MV_TZFromLocalToUTCTime(&table, zoneKey, utc, local - kSkippedHour, MV_TZ_STANDARD);
  if (st != 0) return Fail(st, "TimeFromLocalToUTC: Cannot convert time");
  return 0;
}
