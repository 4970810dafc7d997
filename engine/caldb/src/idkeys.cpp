/*
 * Packs identifiers into search keys by appending each part at size_, so the order of the chained
 * calls is the byte order of the key. The longest key built here, type plus object id, takes 20 of
 * the 24 bytes; the appenders leave staying within that to their callers.
 */
#include "idkeys.h"

#include <cstring>

#include "pl/bytes.h"

IdKey& IdKey::u16(std::uint16_t v) {
  pl::put_le16(bytes_.data() + size_, v);
  size_ += 2;
  return *this;
}

IdKey& IdKey::u32(std::uint32_t v) {
  pl::put_le32(bytes_.data() + size_, v);
  size_ += 4;
  return *this;
}

IdKey& IdKey::bytes(const void* p, std::size_t n) {
  std::memcpy(bytes_.data() + size_, p, n);
  size_ += n;
  return *this;
}

// The arguments come item first, the key node first: item 0x0102 of node 3 becomes 03 00 02 01.
IdKey XItemIdKey(std::uint16_t item, std::uint16_t node) { return IdKey().u16(node).u16(item); }

IdKey IdNodeKey(std::uint32_t id, std::uint16_t node) { return IdKey().u16(node).u32(id); }

IdKey XInstanceIdKey(std::uint32_t event, std::uint16_t node, std::uint16_t instance) {
  return IdKey().u16(node).u32(event).u16(instance);
}

IdKey XAttendeeIdKey(std::uint32_t event, std::uint16_t node, std::uint16_t instance, std::uint16_t item,
                     std::uint16_t itemNode) {
  return IdKey().u16(node).u32(event).u16(instance).u16(itemNode).u16(item);
}

IdKey SecurityIdKey(std::uint16_t grantorItem, std::uint16_t grantorNode, std::uint16_t granteeItem,
                    std::uint16_t granteeNode, std::uint32_t type) {
  return IdKey().u16(grantorNode).u16(grantorItem).u16(granteeNode).u16(granteeItem).u32(type);
}

IdKey TimeStampIdKey(std::uint32_t type, const std::uint8_t (&object)[16]) {
  return IdKey().u32(type).bytes(object, sizeof object);
}
