// Internals of the key-file index shared by the file layer (ndx_file.cpp) and
// the tree operations (ndx_ops.cpp): the on-disk layout, the two buffer
// caches of a handle and the block operations. Tests reach these directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "base/zvx_ndx.h"
#include "pl/bytes.h"
#include "pl/fs.h"

namespace ndx {

inline constexpr std::uint32_t kBlockSize = 2048;
// One add or delete keeps its whole path pinned, plus a new node, a
// neighbour and the header, so the index operations first grow a smaller block
// cache to this many buffers: with fewer, such an operation could run out
// half-way, after some of its nodes were changed, and leave the tree damaged.
inline constexpr std::uint16_t kMinBlockBuffers = 24;
inline constexpr std::uint32_t kMagic = 0xA1B2C3D4;
inline constexpr std::uint16_t kMaxIndexes = 55;
inline constexpr std::uint16_t kCursorCount = 100;
inline constexpr std::uint16_t kMaxKey = 70;
inline constexpr std::uint16_t kMaxData = 60;
inline constexpr std::uint16_t kMaxEntry = 1 + kMaxKey + kMaxData;
inline constexpr std::uint16_t kCbSize = 36;

// Header block.
inline constexpr std::uint32_t kHdrIcbaddr = 20;
inline constexpr std::uint32_t kHdrFree = 24;
inline constexpr std::uint32_t kHdrMagic = 28;

// Control-block table block.
inline constexpr std::uint32_t kTblSlotsInUse = 2016;
static_assert((kMaxIndexes + 1) * kCbSize == kTblSlotsInUse);

// Control block.
inline constexpr std::uint32_t kCbIndexNo = 4;
inline constexpr std::uint32_t kCbEntryLen = 6;
inline constexpr std::uint32_t kCbKeyLen = 8;
inline constexpr std::uint32_t kCbDataLen = 10;
inline constexpr std::uint32_t kCbKeyData = 12;
inline constexpr std::uint32_t kCbLeafCap = 14;
inline constexpr std::uint32_t kCbInnerCap = 16;
inline constexpr std::uint32_t kCbThreshold = 18;
inline constexpr std::uint32_t kCbKeyCmp = 20;
inline constexpr std::uint32_t kCbKeyType = 21;
inline constexpr std::uint32_t kCbDataCmp = 22;
inline constexpr std::uint32_t kCbDataType = 23;
inline constexpr std::uint32_t kCbRoot = 24;
inline constexpr std::uint32_t kCbFirst = 28;
inline constexpr std::uint32_t kCbLast = 32;
static_assert(kCbLast + 4 == kCbSize);

// Node block.
inline constexpr std::uint32_t kNodeNext = 0;
inline constexpr std::uint32_t kNodePrev = 4;
inline constexpr std::uint32_t kNodeRight = 8;
inline constexpr std::uint32_t kNodeLeft = 12;
inline constexpr std::uint32_t kNodeLeftmost = 16;
inline constexpr std::uint32_t kNodeKind = 20;
inline constexpr std::uint32_t kNodeCount = 22;
inline constexpr std::uint32_t kNodeSlots = 24;
inline constexpr std::uint8_t kLeaf = 0;
inline constexpr std::uint8_t kInner = 1;

// Class bytes of an entry.
inline constexpr std::uint8_t kLowSentinel = 0x00;
inline constexpr std::uint8_t kStored = 0x01;
inline constexpr std::uint8_t kHighSentinel = 0xFF;

// Capacities that follow from the node layout (24-byte head, a 16-bit slot
// offset per position, positions of L bytes in a leaf and L + 4 in an inner node).
inline std::uint16_t leaf_capacity(std::uint16_t entryLen) {
  return static_cast<std::uint16_t>(2024 / (entryLen + 2));
}
inline std::uint16_t inner_capacity(std::uint16_t entryLen) {
  return static_cast<std::uint16_t>(2024 / (entryLen + 6));
}

// ---- Buffer cache: fixed buffers on an LRU in-use list with pin counts. ----

struct CacheDesc {
  std::uint32_t key = 0;
  std::uint8_t changed = 0;
  std::uint8_t pins = 0;
  std::uint8_t* buffer = nullptr;
  std::int32_t prev = -1;  // towards the head (more recently used)
  std::int32_t next = -1;
  std::int32_t hashNext = -1;  // lookup chain of buffers in use
  // Set by the tree code once the buffer has been checked as a node of one
  // entry length and kind; 0 whenever the buffer gets another block.
  std::uint32_t nodeTag = 0;
};

struct Cache {
  std::uint16_t count = 0;
  std::uint16_t size = 0;
  std::unique_ptr<CacheDesc[]> descs;
  std::unique_ptr<std::uint8_t[]> memory;
  std::int32_t head = -1;  // most recently used
  std::int32_t tail = -1;  // least recently used
  std::int32_t freeHead = -1;
  std::unique_ptr<std::int32_t[]> buckets;
  std::uint32_t bucketMask = 0;
};

[[nodiscard]] MV_Status cache_allocate(std::uint16_t count, std::uint16_t size, Cache** out);
[[nodiscard]] MV_Status cache_remove(Cache** cache);
// Pins the buffer for key; *hit tells whether it already held that key. A new
// buffer's content is undefined.
[[nodiscard]] MV_Status cache_get(Cache* cache, std::uint32_t key, std::uint8_t** buffer, bool* hit);
// Takes back one pin; at 0 pins *buffer becomes null.
[[nodiscard]] MV_Status cache_release(Cache* cache, std::uint8_t** buffer);
// Gives a buffer pinned exactly once back to the free list; *buffer becomes null.
[[nodiscard]] MV_Status cache_discard(Cache* cache, std::uint8_t** buffer);
std::uint32_t cache_count_pinned(const Cache* cache);
[[nodiscard]] MV_Status cache_lookup(Cache* cache, std::uint32_t key, CacheDesc** desc);
// The least recently used buffer with no pin, or null.
CacheDesc* cache_victim(Cache* cache);
bool cache_has_free(const Cache* cache);
// The descriptor of one of the cache's buffers, or null.
CacheDesc* cache_desc_of(Cache* cache, const std::uint8_t* buffer);

}  // namespace ndx

// The open-file handle.
struct ZVX_NdxFile {
  pl::File file;
  ndx::Cache* cbCache = nullptr;
  ndx::Cache* blockCache = nullptr;
  std::uint8_t* curCb = nullptr;  // pinned control block of the current index during an operation
  std::uint16_t curIndex = 0;
  std::uint8_t writeBack = 0;
  std::uint64_t fileSize = 0;  // kept by this handle, the only writer of the file
  std::uint8_t cursors[ndx::kCursorCount][ndx::kMaxEntry] = {};
};

namespace ndx {

// Raw block I/O.
[[nodiscard]] MV_Status read_block(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t* buf);
[[nodiscard]] MV_Status write_block(ZVX_NdxFile* h, std::uint32_t addr, const std::uint8_t* buf);
// True when addr is a whole block inside the file.
bool valid_block_address(const ZVX_NdxFile* h, std::uint32_t addr);

// Blocks through the block cache.
[[nodiscard]] MV_Status ndxb_get(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t** buf);
// Writes every changed block that write-back mode holds only in the cache.
[[nodiscard]] MV_Status ndxb_write_changed(ZVX_NdxFile* h);
// Replaces a block cache of fewer than minBuffers buffers (none pinned) by
// one of minBuffers, after writing what it held only in memory.
[[nodiscard]] MV_Status ndxb_reserve(ZVX_NdxFile* h, std::uint16_t minBuffers);
[[nodiscard]] MV_Status ndxb_release(ZVX_NdxFile* h, std::uint8_t** buf);
[[nodiscard]] MV_Status ndxb_mark(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t* buf);
[[nodiscard]] MV_Status ndxb_mark_release(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t** buf);
[[nodiscard]] MV_Status ndxb_alloc(ZVX_NdxFile* h, std::uint32_t* addr);
[[nodiscard]] MV_Status ndxb_get_new_at_eof(ZVX_NdxFile* h, std::uint32_t* addr);
// Puts a pinned block at the head of the free-block chain; the caller marks it changed.
[[nodiscard]] MV_Status ndxb_free(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t* buf);
// Puts a pinned block at the head of the current index's block chain.
[[nodiscard]] MV_Status ndxb_link(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t* buf);
// Takes a pinned block out of the current index's block chain.
[[nodiscard]] MV_Status ndxb_unlink(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t* buf);

// The header block.
[[nodiscard]] MV_Status ndxh_get(ZVX_NdxFile* h, std::uint8_t** buf);
[[nodiscard]] MV_Status ndxh_release(ZVX_NdxFile* h, std::uint8_t** buf);
[[nodiscard]] MV_Status ndxh_mark(ZVX_NdxFile* h, std::uint8_t* buf);
[[nodiscard]] MV_Status ndxh_mark_release(ZVX_NdxFile* h, std::uint8_t** buf);

// The current index's control block (h->curCb while pinned). A loaded slot
// whose root is not 0 is checked against its own lengths.
[[nodiscard]] MV_Status ndxc_pin(ZVX_NdxFile* h);
[[nodiscard]] MV_Status ndxc_store(ZVX_NdxFile* h);
[[nodiscard]] MV_Status ndxc_unpin(ZVX_NdxFile* h);

}  // namespace ndx
