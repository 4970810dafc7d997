// Orders of the qualified identifiers and the typed lists.

#include "client/ids.h"

namespace {

// Fits a typed comparison to the list's untyped callback. The size argument is ignored because Id
// already fixes it.
template <class Id, int (*Compare)(const Id&, const Id&)>
int ListOrder(const void* a, const void* b, std::uint32_t) {
  // The ids are copied out first, as the list's memory need not be aligned for Id.
  Id x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return Compare(x, y);
}

// A record's content: byte order stands for member order, which only has
// to tell equal records from different ones.
int Bytes(const void* a, const void* b, std::uint32_t n) { return std::memcmp(a, b, n); }

// A data size of zero makes a list of ids alone, which the list library must be told by
// MV_LIST_NODATA.
MV_Status Make(MV_ListHandle* list, std::uint32_t idSize, std::uint32_t dataSize, MV_ListCompareFn id,
               MV_ListCompareFn data) {
  return MV_ListCreate(list, idSize, dataSize, dataSize == 0 ? std::uint32_t{MV_LIST_NODATA} : 0u, id, data);
}

// Compares the member first and its group last, so one item in two groups gives two different
// records.
int GroupMemberOrder(const void* a, const void* b, std::uint32_t) {
  KalMember x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  if (int c = XItemIdCompare(x.member, y.member)) return c;
  if (int c = UnsignedCompare(x.l0, y.l0)) return c;
  if (int c = UnsignedCompare(x.l4, y.l4)) return c;
  return XEventIdCompare(x.group, y.group);
}

}  // namespace

// The item number decides before the node: item 5 on node 2 comes before item 6 on node 1.
int XItemIdCompare(const XItemId& a, const XItemId& b) {
  if (int c = UnsignedCompare(a.itemId, b.itemId)) return c;
  return UnsignedCompare(a.nodeId, b.nodeId);
}

int XEventIdCompare(const XEventId& a, const XEventId& b) {
  if (int c = UnsignedCompare(a.id, b.id)) return c;
  return UnsignedCompare(a.nodeId, b.nodeId);
}

// Here the node decides first, the reverse of the item and event orders.
int XGroupIdCompare(const XGroupId& a, const XGroupId& b) {
  if (int c = UnsignedCompare(a.nodeId, b.nodeId)) return c;
  return a.id == b.id ? 0 : a.id > b.id ? 1 : -1;
}

int XInstanceIdCompare(const XInstanceId& a, const XInstanceId& b) {
  if (int c = XEventIdCompare(a.event, b.event)) return c;
  return UnsignedCompare(a.instanceId, b.instanceId);
}

int XAttendeeIdCompare(const XAttendeeId& a, const XAttendeeId& b) {
  if (int c = XInstanceIdCompare(a.instance, b.instance)) return c;
  return XItemIdCompare(a.item, b.item);
}

MV_Status ItemListCreate(MV_ListHandle* l) {
  return Make(l, sizeof(XItemId), sizeof(KalItem), ListOrder<XItemId, XItemIdCompare>, Bytes);
}
MV_Status EventListCreate(MV_ListHandle* l) {
  return Make(l, sizeof(XEventId), sizeof(KalEvent), ListOrder<XEventId, XEventIdCompare>, Bytes);
}
MV_Status EventInstanceListCreate(MV_ListHandle* l) {
  return Make(l, sizeof(XInstanceId), sizeof(KalInstance), ListOrder<XInstanceId, XInstanceIdCompare>, Bytes);
}
MV_Status EventAttendListCreate(MV_ListHandle* l) {
  return Make(l, sizeof(XAttendeeId), sizeof(KalEventAttend), ListOrder<XAttendeeId, XAttendeeIdCompare>, Bytes);
}
MV_Status GroupListCreate(MV_ListHandle* l) {
  return Make(l, sizeof(XGroupId), sizeof(KalGroup), ListOrder<XGroupId, XGroupIdCompare>, Bytes);
}
// The key is the item id alone; the group counts only in the data order.
MV_Status GroupMemberListCreate(MV_ListHandle* l) {
  return Make(l, sizeof(XItemId), sizeof(KalMember), ListOrder<XItemId, XItemIdCompare>, GroupMemberOrder);
}
// The ids have KalXId's size but are compared as XEventId, so the two types must keep the same
// layout.
MV_Status ProjectListCreate(MV_ListHandle* l) {
  return Make(l, sizeof(KalXId), sizeof(KalProject), ListOrder<XEventId, XEventIdCompare>, Bytes);
}
// Byte order is not numeric order on a little-endian machine: a 16-bit 256 (00 01) sorts before 1
// (01 00).
MV_Status TaskListCreate(MV_ListHandle* l) { return Make(l, sizeof(KalXId), sizeof(KalTsk), Bytes, Bytes); }
MV_Status InstanceIdListCreate(MV_ListHandle* l) { return Make(l, sizeof(XInstanceId), 0, Bytes, nullptr); }
