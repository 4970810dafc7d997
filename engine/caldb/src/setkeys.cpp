// Set classes and their member keys. A member key holds the fields of the
// record's identity key in key order (node id first), each big-endian and
// without padding, then zeros: compared bytewise, member keys order like the
// numbers they hold, also above 255. The identity key's own value (what
// d_keyfind and d_crread use) holds the same fields in the same order,
// little-endian, so one turns into the other field by field.
#include <algorithm>
#include <cstring>

#include "schema/kalvor.h"
#include "setkeys.h"

namespace {

// One field of an identity: where it lies in the in-memory identity, and its
// width; `bytes` fields are copied as they are (already in key order).
struct Component {
  std::uint8_t offset;
  std::uint8_t width;
  bool bytes = false;
};

struct ClassLayout {
  SetClassInfo info;
  std::uint8_t count;
  Component parts[5];
};

// In-memory identities: XItemId {item u16, node u16}; XEventId, XGroupId,
// XTskId, XNoteId, XProjectId {id u32, node u16, pad}; XInstanceId {XEventId,
// instance u16, pad}; XAttendeeId {XInstanceId's first 10 bytes, item u16 at
// 12, node u16 at 14}; SecurityKey {grantor XItemId, grantee XItemId, type
// u32}; TimeStampId {type u32, 16 bytes packed id}.
constexpr ClassLayout kClasses[] = {
    {{SETCLASS_ITEM, kalvor::ITEMREC, kalvor::ITEMREC_itemKey, kalvor::ITEMREC_SIZE, 4}, 2, {{2, 2}, {0, 2}}},
    {{SETCLASS_ATTENDEE, kalvor::ATTENDEEREC, kalvor::ATTENDEEREC_attendeeKey, kalvor::ATTENDEEREC_SIZE, 16},
     5,
     {{4, 2}, {0, 4}, {8, 2}, {14, 2}, {12, 2}}},
    {{SETCLASS_GROUP, kalvor::GROUPREC, kalvor::GROUPREC_groupKey, kalvor::GROUPREC_SIZE, 8}, 2, {{4, 2}, {0, 4}}},
    {{SETCLASS_EVENT, kalvor::EVENTREC, kalvor::EVENTREC_eventKey, kalvor::EVENTREC_SIZE, 8}, 2, {{4, 2}, {0, 4}}},
    {{SETCLASS_NODE, kalvor::REMOTENODEREC, kalvor::REMOTENODEREC_RN_NODEID, kalvor::REMOTENODEREC_SIZE, 2},
     1,
     {{0, 2}}},
    {{SETCLASS_REQUEST, kalvor::REQUESTREC, kalvor::REQUESTREC_RequestId, kalvor::REQUESTREC_SIZE, 4}, 1, {{0, 4}}},
    {{SETCLASS_TIMESTAMP, kalvor::TIMESTAMPREC, kalvor::TIMESTAMPREC_timeStampKey, kalvor::TIMESTAMPREC_SIZE, 20},
     2,
     {{0, 4}, {4, 16, true}}},
    {{SETCLASS_SECURITY, kalvor::SECURITYREC, kalvor::SECURITYREC_grantorKey, kalvor::SECURITYREC_SIZE, 12},
     5,
     {{2, 2}, {0, 2}, {6, 2}, {4, 2}, {8, 4}}},
    {{SETCLASS_TSK, kalvor::TSKREC, kalvor::TSKREC_tskKey, kalvor::TSKREC_SIZE, 8}, 2, {{4, 2}, {0, 4}}},
    {{SETCLASS_NOTE, kalvor::NOTEREC, kalvor::NOTEREC_noteKey, kalvor::NOTEREC_SIZE, 8}, 2, {{4, 2}, {0, 4}}},
    {{SETCLASS_PROJECT, kalvor::PROJECTREC, kalvor::PROJECTREC_projectKey, kalvor::PROJECTREC_SIZE, 8},
     2,
     {{4, 2}, {0, 4}}},
    {{SETCLASS_INSTANCE, kalvor::INSTANCEREC, kalvor::INSTANCEREC_instanceKey, kalvor::INSTANCEREC_SIZE, 12},
     3,
     {{4, 2}, {0, 4}, {8, 2}}},
};

const ClassLayout* layout_of(std::uint16_t setClass) {
  for (const ClassLayout& c : kClasses) {
    if (c.info.setClass == setClass) return &c;
  }
  return nullptr;
}

// Agenda time stamps are members by their item alone: the window that
// follows the item in the packed id is left out of the member key.
constexpr std::uint32_t kAgendaStamp = 6;
constexpr std::size_t kAgendaKeyBytes = 8;  // type and XItemId

std::uint32_t stamp_type(const std::uint8_t* memberKey) {
  return (std::uint32_t{memberKey[0]} << 24) | (std::uint32_t{memberKey[1]} << 16) |
         (std::uint32_t{memberKey[2]} << 8) | memberKey[3];
}

// Host-order bytes of a field, most significant first, and back.
void put_be(const std::uint8_t* host, std::size_t width, std::uint8_t* out) {
  std::uint32_t v = 0;
  if (width == 2) {
    std::uint16_t h = 0;
    std::memcpy(&h, host, 2);
    v = h;
  } else {
    std::memcpy(&v, host, 4);
  }
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}

void get_be(const std::uint8_t* in, std::size_t width, std::uint8_t* host) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | in[i];
  if (width == 2) {
    const auto h = static_cast<std::uint16_t>(v);
    std::memcpy(host, &h, 2);
  } else {
    std::memcpy(host, &v, 4);
  }
}

}  // namespace

const SetClassInfo* SetClassFind(std::uint16_t setClass) {
  const ClassLayout* c = layout_of(setClass);
  return c == nullptr ? nullptr : &c->info;
}

bool SetMemberKeyFromIdentity(std::uint16_t setClass, const void* identity, std::uint8_t* memberKey) {
  const ClassLayout* c = layout_of(setClass);
  if (c == nullptr) return false;
  const auto* id = static_cast<const std::uint8_t*>(identity);
  std::memset(memberKey, 0, kMemberKeySize);
  std::size_t at = 0;
  for (std::size_t i = 0; i < c->count; ++i) {
    const Component& p = c->parts[i];
    if (p.bytes) {
      std::memcpy(memberKey + at, id + p.offset, p.width);
    } else {
      put_be(id + p.offset, p.width, memberKey + at);
    }
    at += p.width;
  }
  if (setClass == SETCLASS_TIMESTAMP && stamp_type(memberKey) == kAgendaStamp) {
    std::memset(memberKey + kAgendaKeyBytes, 0, kMemberKeySize - kAgendaKeyBytes);
  }
  return true;
}

bool SetIdentityFromMemberKey(std::uint16_t setClass, const std::uint8_t* memberKey, void* identity) {
  const ClassLayout* c = layout_of(setClass);
  if (c == nullptr) return false;
  auto* id = static_cast<std::uint8_t*>(identity);
  std::memset(id, 0, c->info.identitySize);
  std::size_t at = 0;
  for (std::size_t i = 0; i < c->count; ++i) {
    const Component& p = c->parts[i];
    if (p.bytes) {
      std::memcpy(id + p.offset, memberKey + at, p.width);
    } else {
      get_be(memberKey + at, p.width, id + p.offset);
    }
    at += p.width;
  }
  return true;
}

std::size_t SetKeyValueFromMemberKey(std::uint16_t setClass, const std::uint8_t* memberKey, std::uint8_t* value) {
  const ClassLayout* c = layout_of(setClass);
  if (c == nullptr) return 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < c->count; ++i) {
    const Component& p = c->parts[i];
    if (p.bytes) {
      std::memcpy(value + at, memberKey + at, p.width);
    } else {
      std::reverse_copy(memberKey + at, memberKey + at + p.width, value + at);
    }
    at += p.width;
  }
  return at;
}

std::size_t SetKeyCompareLength(std::uint16_t setClass, const std::uint8_t* memberKey) {
  const ClassLayout* c = layout_of(setClass);
  if (c == nullptr) return 0;
  if (setClass == SETCLASS_TIMESTAMP && stamp_type(memberKey) == kAgendaStamp) return kAgendaKeyBytes;
  std::size_t n = 0;
  for (std::size_t i = 0; i < c->count; ++i) n += c->parts[i].width;
  return n;
}

bool SetMemberIsAgenda(std::uint16_t setClass, const std::uint8_t* memberKey) {
  return setClass == SETCLASS_TIMESTAMP && stamp_type(memberKey) == kAgendaStamp;
}
