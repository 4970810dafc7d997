// Small facts about the identifiers every operation shares: the reserved
// operator items, the foreign-item pseudo-nodes and "nobody".
#pragma once

#include <cstdint>

#include "schema/records.h"

// Item ids of the reserved operator items of every node.
enum : std::uint16_t {
  kSysopItem = 1,
  kZwsopItem = 2,
  kStreamopItem = 3,
  kForeignopItem = 4,
  kSynchopItem = 5,
  kHolidayopItem = 6,
};

// Node ids of the foreign-item pseudo-nodes.
inline constexpr std::uint16_t kFirstForeignNode = 60000;
inline constexpr std::uint16_t kLastForeignNode = 60015;

[[nodiscard]] constexpr bool IsForeignNode(std::uint16_t node) {
  return node >= kFirstForeignNode && node <= kLastForeignNode;
}
// Neither the local node nor a pseudo-node (0 included: it is nobody's node
// but names no local item either).
[[nodiscard]] constexpr bool IsRemoteNode(std::uint16_t node, std::uint16_t localNode) {
  return node != localNode && !IsForeignNode(node);
}
[[nodiscard]] constexpr bool SameItem(kalvor::XItemId a, kalvor::XItemId b) {
  return a.itemId == b.itemId && a.nodeId == b.nodeId;
}
// (0, 0): nobody, and as a grantee or a criterion everybody.
[[nodiscard]] constexpr bool IsNobody(kalvor::XItemId a) { return a.itemId == 0 && a.nodeId == 0; }
// The local SYSOP or ZWSOP: the operators that administer the node.
[[nodiscard]] constexpr bool IsLocalOperator(kalvor::XItemId a, std::uint16_t localNode) {
  return a.nodeId == localNode && (a.itemId == kSysopItem || a.itemId == kZwsopItem);
}
