// Identifiers qualified by their node, their orders, and the typed lists
// that the request calls create or accept. Plain values and list
// constructors; nothing here blocks.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/mv_list.h"
#include "base/status.h"
#include "protocol/kal_structs.h"

using XItemId = KalXItemId;
using XEventId = KalXId;  // and the other qualified 32-bit ids
using XGroupId = KalXId;
using XInstanceId = KalXInstanceId;
using XAttendeeId = KalXAttendeeId;

// First number that counts as ordinary. XItemIdIsReserved compares with a strict less-than, so 254
// is reserved and 255 is not.
inline constexpr std::uint16_t KAL_FIRST_ORDINARY_ITEM = 255;

// Three-way result by comparison, not subtraction: for a = 0 and b = 0xFFFFFFFF it gives -1, where
// the wrapped difference would be 1 and reverse the order.
inline int UnsignedCompare(std::uint32_t a, std::uint32_t b) { return a > b ? 1 : a < b ? -1 : 0; }

// The arguments come node first, but the braces fill the record item first. XItemIdSet(&id, 7,
// 300) stores itemId 300 and nodeId 7. Both are 16 bits wide, so swapped arguments compile
// unnoticed.
inline void XItemIdSet(XItemId* id, std::uint16_t nodeId, std::uint16_t item) { *id = {item, nodeId}; }
inline void XItemIdSetNull(XItemId* id) { *id = {0, 0}; }
inline XItemId* XItemIdInit(XItemId* id) {
  XItemIdSetNull(id);
  return id;
}
inline XItemId XItemIdNull() { return {0, 0}; }
// Both halves must be zero: item 0 on node 5 is not null.
inline bool XItemIdIsNull(const XItemId& id) { return id.itemId == 0 && id.nodeId == 0; }
inline std::uint16_t XItemIdItemGet(const XItemId& id) { return id.itemId; }
inline std::uint16_t XItemIdNodeGet(const XItemId& id) { return id.nodeId; }
// Takes the bare item number, so the answer does not depend on the node; pass XItemIdItemGet(id)
// for a qualified id.
inline bool XItemIdIsReserved(std::uint16_t item) { return item < KAL_FIRST_ORDINARY_ITEM; }
int XItemIdCompare(const XItemId& a, const XItemId& b);
inline bool XItemIdEqual(const XItemId& a, const XItemId& b) { return XItemIdCompare(a, b) == 0; }

inline void XEventIdSet(XEventId* id, std::uint16_t nodeId, std::uint32_t event) { *id = {event, nodeId}; }
inline void XEventIdSetNull(XEventId* id) { *id = {0, 0}; }
inline bool XEventIdIsNull(const XEventId& id) { return id.id == 0 && id.nodeId == 0; }
int XEventIdCompare(const XEventId& a, const XEventId& b);
inline bool XEventIdEqual(const XEventId& a, const XEventId& b) { return XEventIdCompare(a, b) == 0; }

inline void XGroupIdSet(XGroupId* id, std::uint16_t nodeId, std::uint32_t group) { *id = {group, nodeId}; }
inline void XGroupIdSetNull(XGroupId* id) { *id = {0, 0}; }
// Can borrow the event test because XGroupId and XEventId are aliases of the same KalXId. For the
// same reason the compiler accepts an event id where a group id is meant.
inline bool XGroupIdIsNull(const XGroupId& id) { return XEventIdIsNull(id); }
inline XGroupId XGroupIdNull() { return {0, 0}; }
int XGroupIdCompare(const XGroupId& a, const XGroupId& b);
inline bool XGroupIdEqual(const XGroupId& a, const XGroupId& b) { return XGroupIdCompare(a, b) == 0; }

inline void XInstanceIdSet(XInstanceId* id, std::uint16_t nodeId, std::uint32_t event, std::uint16_t instance) {
  *id = {{event, nodeId}, instance};
}
inline void XInstanceIdSetNull(XInstanceId* id) { *id = {{0, 0}, 0}; }
// Instance number 0 alone does not make the id null: event 12 on node 3 with instance 0 is a real
// value here, since its event part is not zero.
inline bool XInstanceIdIsNull(const XInstanceId& id) { return XEventIdIsNull(id.event) && id.instanceId == 0; }
inline XInstanceId XInstanceIdNull() { return {{0, 0}, 0}; }
int XInstanceIdCompare(const XInstanceId& a, const XInstanceId& b);
inline bool XInstanceIdEqual(const XInstanceId& a, const XInstanceId& b) { return XInstanceIdCompare(a, b) == 0; }

// The item is copied with its own node, so the attendee's node may differ from the event's node
// given in nodeId.
inline void XAttendeeIdSet(XAttendeeId* id, std::uint16_t nodeId, std::uint32_t event, std::uint16_t instance,
                           const XItemId& item) {
  *id = {{{event, nodeId}, instance}, item};
}
inline void XAttendeeIdSetNull(XAttendeeId* id) { *id = {{{0, 0}, 0}, {0, 0}}; }
inline bool XAttendeeIdIsNull(const XAttendeeId& id) {
  return XInstanceIdIsNull(id.instance) && XItemIdIsNull(id.item);
}
inline XAttendeeId XAttendeeIdNull() { return {{{0, 0}, 0}, {0, 0}}; }
int XAttendeeIdCompare(const XAttendeeId& a, const XAttendeeId& b);

// Zeroes the key member alone; any other member of the record keeps its value.
inline void SynchKeyClear(KalSynchKey* key) { std::memset(key->key, 0, sizeof key->key); }
inline void XEventIdCopy(XEventId* to, const XEventId& from) { *to = from; }
inline void XInstanceIdCopy(XInstanceId* to, const XInstanceId& from) { *to = from; }

// The typed lists (unsorted: new elements go to the head; ids need not be unique).
[[nodiscard]] MV_Status ItemListCreate(MV_ListHandle* list);
// Since new elements go to the head, adding A, B and C gives the order C, B, A on a walk from the
// head.
[[nodiscard]] MV_Status EventListCreate(MV_ListHandle* list);
[[nodiscard]] MV_Status EventInstanceListCreate(MV_ListHandle* list);
[[nodiscard]] MV_Status EventAttendListCreate(MV_ListHandle* list);
[[nodiscard]] MV_Status GroupListCreate(MV_ListHandle* list);
[[nodiscard]] MV_Status GroupMemberListCreate(MV_ListHandle* list);
[[nodiscard]] MV_Status ProjectListCreate(MV_ListHandle* list);
[[nodiscard]] MV_Status TaskListCreate(MV_ListHandle* list);
[[nodiscard]] MV_Status InstanceIdListCreate(MV_ListHandle* list);
