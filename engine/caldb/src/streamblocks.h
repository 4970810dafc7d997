// Block records of the stream store: a u32 link to the next block (0 in the
// last) followed by the class's data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "recorddb/db.h"
#include "schema/kalvor.h"

// The five block classes, largest first: data bytes of one block.
inline constexpr std::uint32_t kBlockSizes[5] = {30000, 6000, 1200, 240, 48};

// One block of a planned chain, in data order.
struct StreamBlockPlan {
  std::uint8_t blockClass;  // 0 (30000 bytes) to 4 (48 bytes)
  std::uint32_t bytes;      // data bytes it receives now
};

inline constexpr std::size_t kBlockLinkSize = 4;
inline constexpr std::size_t kBlockBufferMax = kBlockLinkSize + 30000;

// Class 0 is kalvor::BLOCK30000REC (the last block record type), class 4 kalvor::BLOCK48REC.
inline std::int32_t BlockRecord(std::uint8_t blockClass) { return kalvor::BLOCK30000REC - blockClass; }
inline std::int32_t BlockLinkField(std::uint8_t blockClass) {
  static_assert(kalvor::BLOCK30000REC_next - kalvor::BLOCK48REC_next == 4000, "block link fields 1000 apart");
  return kalvor::BLOCK30000REC_next - 1000 * blockClass;
}
inline std::size_t BlockBufferSize(std::uint8_t blockClass) { return kBlockLinkSize + kBlockSizes[blockClass]; }

inline bool BlockClassOf(std::int32_t recordType, std::uint8_t* blockClass) {
  if (recordType < kalvor::BLOCK48REC || recordType > kalvor::BLOCK30000REC) return false;
  *blockClass = static_cast<std::uint8_t>(kalvor::BLOCK30000REC - recordType);
  return true;
}

// The link is stored as the engine stores a database address: in host order.
inline void StoreBlockLink(std::byte* block, DB_ADDRESS link) { std::memcpy(block, &link, sizeof link); }
inline DB_ADDRESS BlockLink(const std::byte* block) {
  DB_ADDRESS link = 0;
  std::memcpy(&link, block, sizeof link);
  return link;
}

std::vector<StreamBlockPlan> StreamPlanBlocks(std::uint64_t stored, std::uint64_t remaining, std::uint32_t data);
