// Identity key values in the form the engine searches them: the key's
// components one after the other without padding, little-endian, the node id
// first. Built from the identifier's parts, so that nobody hands the engine a
// padded structure whose layout only happens to match.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class IdKey {
 public:
  IdKey& u16(std::uint16_t v);
  IdKey& u32(std::uint32_t v);
  IdKey& bytes(const void* p, std::size_t n);
  const void* data() const { return bytes_.data(); }
  std::size_t size() const { return size_; }

 private:
  std::array<std::byte, 24> bytes_{};
  std::size_t size_ = 0;
};

// (node, item): the item key.
IdKey XItemIdKey(std::uint16_t item, std::uint16_t node);
// (node, id): the event, task, group, project and note keys.
IdKey IdNodeKey(std::uint32_t id, std::uint16_t node);
// (node, event, instance).
IdKey XInstanceIdKey(std::uint32_t event, std::uint16_t node, std::uint16_t instance);
// (event node, event, instance, attending node, attending item).
IdKey XAttendeeIdKey(std::uint32_t event, std::uint16_t node, std::uint16_t instance, std::uint16_t item,
                     std::uint16_t itemNode);
// (grantor node, grantor item, grantee node, grantee item, type).
IdKey SecurityIdKey(std::uint16_t grantorItem, std::uint16_t grantorNode, std::uint16_t granteeItem,
                    std::uint16_t granteeNode, std::uint32_t type);
// (type, the 16 bytes of the packed object id).
IdKey TimeStampIdKey(std::uint32_t type, const std::uint8_t (&object)[16]);
