/*
 * Stamps event and task records with the time, and events also with the persons, of their creation
 * and last change, and supplies the comparators that order id structures. The stamping functions
 * test the mode and the clock before they write, so a failing call leaves the record as it was.
 * The comparators copy both ids out of raw memory and compare them field by field through one
 * helper.
 */
#include "caldb/sessions.h"

#include <cstring>
#include <initializer_list>

#include "base/clock1991.h"
#include "caldb/status.h"
#include "stamps_internal.h"

using namespace kalvor;

namespace {

constexpr std::uint16_t kHolidayOp = 6;
// Item ids below this are the reserved operators, never a person.
constexpr std::uint16_t kFirstUserItem = 256;

// A signed-on item 300 is recorded itself; with a signed-on item below 256 the acting item is
// recorded instead.
XItemId Designate(const SessionContext& ctx) {
  return ctx.signedOnItem.itemId >= kFirstUserItem ? ctx.signedOnItem : ctx.actingItem;
}

// Copied bytewise because the list may hand over a pointer that is not aligned for T.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The first differing pair decides, so earlier fields weigh more: {1, 9} comes before {2, 0}. Both
// lists must have the same length, as only the end of the first is tested.
int Order(std::initializer_list<std::uint32_t> a, std::initializer_list<std::uint32_t> b) {
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (*i != *j) return *i < *j ? -1 : 1;
  }
  return 0;
}

}  // namespace

MV_Status EventLastModifySet(SessionContext& ctx, EventRec* rec, std::int32_t mode) {
  if (mode != 0 && mode != 1) return 1;
  const std::uint32_t now = SecondsSince1991();
  if (now == 0) return CAL_CLOCK_OUT_OF_RANGE;
  const XItemId who = Designate(ctx);
  if (mode == 0) {
    rec->created = now;
    // A holiday event belongs to the reserved operator whoever enters it, while the creator still
    // names the person.
    const bool holiday = rec->eventClass == 1 || rec->eventClass == 2;
    rec->owner = holiday ? XItemId{kHolidayOp, ctx.nodeId} : ctx.actingItem;
    rec->creator = who;
  }
  rec->modified = now;
  rec->modifier = who;
  return 0;
}

MV_Status TskLastModifySet(SessionContext& /*ctx*/, TskRec* rec, std::int32_t mode) {
  if (mode != 0 && mode != 1) return 1;
  const std::uint32_t now = SecondsSince1991();
  if (now == 0) return CAL_CLOCK_OUT_OF_RANGE;
  if (mode == 0) rec->created = now;
  rec->modified = now;
  return 0;
}

int NodeIdCompare(const void* a, const void* b, std::uint32_t /*n*/) {
  return Order({Load<std::uint16_t>(a)}, {Load<std::uint16_t>(b)});
}

int XItemIdByNodeCompare(const void* a, const void* b, std::uint32_t /*n*/) {
  const auto x = Load<XItemId>(a), y = Load<XItemId>(b);
  return Order({x.nodeId, x.itemId}, {y.nodeId, y.itemId});
}

int XInstanceIdCompare(const void* a, const void* b, std::uint32_t /*n*/) {
  const auto x = Load<XInstanceId>(a), y = Load<XInstanceId>(b);
  return Order({x.xEventId.nodeId, x.xEventId.eventId, x.instanceId},
               {y.xEventId.nodeId, y.xEventId.eventId, y.instanceId});
}

int XAttendeeIdCompare(const void* a, const void* b, std::uint32_t /*n*/) {
  const auto x = Load<XAttendeeId>(a), y = Load<XAttendeeId>(b);
  const XInstanceId &i = x.xInstanceId, &j = y.xInstanceId;
  return Order({i.xEventId.nodeId, i.xEventId.eventId, i.instanceId, x.xItemId.nodeId, x.xItemId.itemId},
               {j.xEventId.nodeId, j.xEventId.eventId, j.instanceId, y.xItemId.nodeId, y.xItemId.itemId});
}

// Sorts by grantor, then security type, then grantee, so the entries of one grantor lie together,
// grouped by type.
int SecurityKeyCompare(const void* a, const void* b, std::uint32_t /*n*/) {
  const auto x = Load<SecurityKey>(a), y = Load<SecurityKey>(b);
  return Order({x.grantor.nodeId, x.grantor.itemId, x.securityType, x.grantee.nodeId, x.grantee.itemId},
               {y.grantor.nodeId, y.grantor.itemId, y.securityType, y.grantee.nodeId, y.grantee.itemId});
}
